/*
 * Keeps a folder, its listing, a chosen path and that file's sample lines in step. The constructor
 * settles the folder before it fills the list. After that Activate has ActivateFileItem interpret
 * a double click, then either moves to a folder and refills the list, or takes a file and reads
 * its samples again.
 */
#include "patches/xi_chooser.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "platform/file_search.h"

namespace sevrak {

namespace fs = std::filesystem;

namespace {

bool IsDrive(FileItemKind kind)
{
    return kind == FileItemKind::kRemovableDrive || kind == FileItemKind::kFixedDrive ||
           kind == FileItemKind::kNetworkDrive;
}

// The browser compares and joins folders as text, so each is kept in one
// form: absolute, normalised, without a trailing "/" but at the root.
std::string AbsoluteFolder(const std::string& folder)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec);
    // "/a/b/../c/" normalises to "/a/c/" and then loses its slash; the size test keeps "/" itself.
    std::string normal = (ec ? fs::path(folder) : absolute).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// A path that ends in "/" gives an empty name, which the constructor takes as no file proposed.
std::string_view NameOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

XISampleList ListXISamples(const std::string& path)
{
    XISampleList list{{}, {std::string(kSampleListHeader)}};
    XIName name;
    if (!OpenXI(path, name)) {
        if (LastError() != XIError::kCantOpen) list.lines.emplace_back(kSampleListErrorLine);
        return list;
    }
    list.instrumentName = name.data();
    XIName sample;
    // NextSampleName is given no path, so it depends on the OpenXI call above. The code it stops
    // with decides whether the names gathered are kept or replaced.
    while (NextSampleName(sample))
        if (sample[0] != '\0') list.lines.emplace_back(sample.data());
    // Code 10 is the normal end; anything else left the headers unread.
    if (LastError() != XIError::kNoMoreSamples)
        list.lines = {std::string(kSampleListHeader), std::string(kSampleListCorruptLine)};
    return list;
}

XIChooser::XIChooser(const std::string& proposed, DriveLister drives) : drives_(std::move(drives))
{
    folder_ = AbsoluteFolder(FolderOf(proposed));
    if (!CanEnterFolder(folder_))
        folder_ = AbsoluteFolder(CurrentDirectory());
    else if (!NameOf(proposed).empty())
        path_ = proposed;
    Refill();
    samples_ = ListXISamples(path_);
}

void XIChooser::Refill()
{
    // The drives are asked for again at each refill, so the list follows mounts made since.
    items_ = FillFileList(folder_, drives_(), IsXIFile);
}

XIChooser::Change XIChooser::Activate(size_t row)
{
    if (row >= items_.size()) return Change::kNothing;
    // Refers into items_, which Refill replaces, so it must not be used after that call.
    const FileItem& item = items_[row];
    const FileListAction action = ActivateFileItem(item, folder_);
    switch (action.what) {
    case FileListAction::kNothing: return Change::kNothing;
    case FileListAction::kChangeDirectory:
        if (IsDrive(item.kind) && !CanEnterFolder(action.path)) return Change::kNothing;
        // path_ and samples_ are left alone, so browsing does not drop the chosen file.
        folder_ = action.path;
        Refill();
        return Change::kFolder;
    case FileListAction::kChooseFile:
        path_ = action.path;
        samples_ = ListXISamples(path_);
        return Change::kFile;
    }
    return Change::kNothing;
}

} // namespace sevrak
