// The XI file chooser: where it opens for the path it is given, what a
// double click in its folder browser does, and what its sample list shows
// for the file chosen, so that the user sees what an XI holds before taking
// it. The browser lists only files that really are XIs, whatever their names.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.h"
#include "platform/file_list.h"

namespace sevrak {

constexpr std::string_view kSampleListHeader = "Samples";
constexpr std::string_view kSampleListErrorLine = "** ERROR **";           // not an XI
constexpr std::string_view kSampleListCorruptLine = "** CORRUPT FILE **";  // its sample headers end early

// The instrument's name and the lines of the sample list: the header, then
// every sample that has a name. A file that cannot be opened gives the header
// alone and one that is not an XI adds the error line; both leave the name
// empty, so that no name is shown beside a file it does not belong to.
struct XISampleList {
    std::string instrumentName;
    std::vector<std::string> lines;

    bool operator==(const XISampleList&) const = default;
};
XISampleList ListXISamples(const std::string& path);

class XIChooser {
public:
    using DriveLister = std::function<std::vector<Drive>()>;

    // `proposed` is the XI path the caller offers, or a folder followed by
    // "/" to offer no file. A relative path starts at the current directory,
    // which the chooser never changes: the rest of the program reads files
    // relative to it. A folder that cannot be shown gives way to the current
    // directory with no file proposed; a folder with no name after it
    // proposes no file either. A file proposed is kept as it was written, so
    // that taking it at once returns the same text.
    explicit XIChooser(const std::string& proposed, DriveLister drives = ListDrives);

    const std::string& Folder() const { return folder_; }   // absolute, no trailing "/" but at the root
    const std::string& Path() const { return path_; }       // the chosen file; empty when none
    const std::vector<FileItem>& Items() const { return items_; }  // what the folder browser shows
    const XISampleList& Samples() const { return samples_; }       // for Path()

    enum class Change { kNothing, kFolder, kFile };
    // A double click on the item in `row` of Items(). A drive whose mount
    // point cannot be listed (an empty card reader) leaves everything as it was.
    Change Activate(size_t row);

private:
    void Refill();

    DriveLister drives_;
    std::string folder_;
    std::string path_;
    std::vector<FileItem> items_;
    XISampleList samples_;
};

} // namespace sevrak
