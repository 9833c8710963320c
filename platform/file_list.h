// The folder browser's list: the drives, the folders of the current path
// under its drive, then the current folder's sub-folders and the files a
// page can take, each indented one level below the path. A widget draws the
// items; what a double click does is decided here too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/drives.h"

namespace sevrak {

enum class FileItemKind {
    kRemovableDrive = 1, kFixedDrive = 2, kNetworkDrive = 3,  // the values of DriveKind
    kPathFolder = 4, kSubFolder = 5, kFile = 6,
};

struct FileItem {
    FileItemKind kind;
    int level;          // indentation: 0 drives, 1.. the folders of the path, then the folder's contents
    std::string name;   // as shown: a drive's mount point, a folder's or file's name
    std::string path;   // the full path the item stands for

    bool operator==(const FileItem&) const = default;
};

// Whether a page takes a file (a MIDI file, a WAV, an XI); given the full path.
using FileTest = std::function<bool(const std::string& path)>;

// The items of the list for `directory`, in display order. The directory is
// normalised lexically first; one that cannot be read gives the drives and
// its path only. Hidden entries (names beginning with ".") are left out, and
// links are followed. Names sort by their bytes and keep their case.
std::vector<FileItem> FillFileList(const std::string& directory, const std::vector<Drive>& drives,
                                   const FileTest& accept);

struct FileListAction {
    enum What { kNothing, kChangeDirectory, kChooseFile } what = kNothing;
    std::string path;

    bool operator==(const FileListAction&) const = default;
};

// What a double click on an item does, the page's directory being
// `directory`. A drive opens at its mount point: Linux keeps no current
// folder per drive.
FileListAction ActivateFileItem(const FileItem& item, const std::string& directory);

// The keys a folder browser hands its page, on the list's current item.
enum class ListKey { kEnter, kSpace };

// Whether the key acts on the current item as a double click does, as in a
// file dialog. Enter does, but where several rows are selected (a batch of
// files): it leaves them chosen and goes on to the window. Space does too,
// but with Ctrl, which adds the item to the selection or takes it out.
// Inline: the lists of the controls library ask it, which links no core.
constexpr bool KeyActivatesItem(ListKey key, bool ctrl, size_t selectedRows)
{
    return selectedRows < 2 && (key == ListKey::kEnter || !ctrl);
}

// ---- The choosers of the WAV and XI files --------------------------------------

// A folder that can be listed and whose files can be opened.
bool CanEnterFolder(const std::string& folder);

// Where a chooser opened on `path` (a folder and "/", optionally followed by
// a file name) starts. The process's current directory never moves: relative
// patch-set paths and the settings file are found from it. A folder that
// cannot be entered, or a path without one, starts in the current directory
// with no file proposed; so does a folder without a file name.
struct ChooserStart {
    std::string directory;  // absolute, normalised
    std::string path;       // the proposed file in it, or empty

    bool operator==(const ChooserStart&) const = default;
};
ChooserStart EnterChooserFolder(const std::string& path);

// A double click in a chooser: as ActivateFileItem, except that a drive that
// cannot be entered (an empty card reader) changes nothing.
FileListAction ActivateChooserItem(const FileItem& item, const std::string& directory);

} // namespace sevrak
