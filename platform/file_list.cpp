/*
 * Turns a folder and the known drives into a flat, indented list, and turns a chosen item back
 * into an action. Nothing is remembered between calls: the caller passes the directory each time
 * and carries out the returned action itself. Both directions normalise the directory in the same
 * way, so paths made for the list can be compared with it later. The chooser functions add a check
 * that a folder can be entered.
 */
#include "platform/file_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <unistd.h>

#include "platform/file_search.h"

namespace sevrak {

namespace fs = std::filesystem;

namespace {

// "a/b/../c/" and "a/c" are one folder; a trailing slash would give every
// joined path a doubled one.
std::string NormalFolder(const std::string& directory)
{
    // Normalising keeps a trailing slash, so it is stripped afterwards; the size test keeps "/"
    // itself from becoming empty.
    std::string folder = fs::path(directory).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

FileItemKind ItemKindOf(DriveKind kind)
{
    switch (kind) {
    case DriveKind::kRemovable: return FileItemKind::kRemovableDrive;
    case DriveKind::kFixed: return FileItemKind::kFixedDrive;
    case DriveKind::kNetwork: return FileItemKind::kNetworkDrive;
    }
    return FileItemKind::kFixedDrive;
}

// The sorted names of the folder's visible sub-folders and accepted files.
// A folder that fails part way gives nothing rather than a list with holes.
bool ReadFolder(const std::string& folder, const FileTest& accept, std::vector<std::string>& folders,
                std::vector<std::string>& files)
{
    std::error_code ec;
    // The error code ends the loop when opening or advancing fails, and is looked at once more
    // below to tell that from a normal end.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with('.')) continue;
        // Kept apart from `ec`, so one entry that cannot be examined, such as a dangling link, is
        // skipped without ending the whole listing.
        std::error_code statEc;
        const fs::file_status status = fs::status(it->path(), statEc);  // through links
        if (fs::is_directory(status))
            folders.push_back(std::move(name));
        else if (fs::is_regular_file(status) && accept(JoinPath(folder, name)))
            files.push_back(std::move(name));
    }
    if (ec) return false;
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    return true;
}

} // namespace

std::vector<FileItem> FillFileList(const std::string& directory, const std::vector<Drive>& drives,
                                   const FileTest& accept)
{
    const std::string folder = NormalFolder(directory);
    std::vector<std::string> folders, files;
    const bool listed = ReadFolder(folder, accept, folders, files);
    std::vector<FileItem> items;
    const auto addContents = [&](int level) {
        if (!listed) return;
        for (const std::string& name : folders)
            items.push_back({FileItemKind::kSubFolder, level, name, JoinPath(folder, name)});
        for (const std::string& name : files)
            items.push_back({FileItemKind::kFile, level, name, JoinPath(folder, name)});
    };

    // Points into `drives`, so the loop can recognise this drive by its address.
    const Drive* home = DriveOf(drives, folder);
    for (const Drive& drive : drives) {
        items.push_back({ItemKindOf(drive.kind), 0, drive.mountPoint, drive.mountPoint});
        if (&drive != home) continue;
        // The folder's tree sits under its own drive, before the next one.
        int level = 1;
        // With drive "/home" and folder "/home/ann/music", `at` starts at 5. The first pass takes
        // "ann" with path "/home/ann" at level 1, the second "music" with the full path at level
        // 2, and the contents follow at level 3. When the folder is the mount point itself, the
        // loop adds nothing and the contents sit at level 1.
        for (size_t at = drive.mountPoint.size(); at < folder.size();) {
            const size_t start = folder.find_first_not_of('/', at);
            if (start == std::string::npos) break;
            const size_t end = std::min(folder.find('/', start), folder.size());
            items.push_back(
                {FileItemKind::kPathFolder, level++, folder.substr(start, end - start), folder.substr(0, end)});
            at = end;
        }
        addContents(level);
    }
    // A folder on no drive, such as a relative one, still shows its contents, after all the drives
    // and without path folders.
    if (!home) addContents(1);
    return items;
}

FileListAction ActivateFileItem(const FileItem& item, const std::string& directory)
{
    const std::string folder = NormalFolder(directory);
    switch (item.kind) {
    case FileItemKind::kRemovableDrive:
    case FileItemKind::kFixedDrive:
    case FileItemKind::kNetworkDrive: return {FileListAction::kChangeDirectory, item.path};
    // Earlier folders of the path lead upwards; choosing the last one must not trigger a pointless
    // change.
    case FileItemKind::kPathFolder:
        // The last folder of the path is the one already shown.
        if (NormalFolder(item.path) == folder) return {};
        return {FileListAction::kChangeDirectory, item.path};
    case FileItemKind::kSubFolder: return {FileListAction::kChangeDirectory, JoinPath(folder, item.name)};
    case FileItemKind::kFile: return {FileListAction::kChooseFile, JoinPath(folder, item.name)};
    }
    return {};
}

bool CanEnterFolder(const std::string& folder)
{
    std::error_code ec;
    // Reading permission lets the names be listed, and search permission lets the files in the
    // folder be reached.
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), R_OK | X_OK) == 0;
}

ChooserStart EnterChooserFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {CurrentDirectory(), {}};
    std::error_code ec;
    // Made absolute before normalising, so leading ".." parts are resolved against the current
    // directory. For "/kick.wav" the slash is at 0 and the part before it would be empty, hence
    // the explicit "/".
    const std::string folder = NormalFolder(fs::absolute(slash == 0 ? "/" : path.substr(0, slash), ec).string());
    if (ec || !CanEnterFolder(folder)) return {CurrentDirectory(), {}};
    const std::string name = path.substr(slash + 1);
    // The proposed file is not checked for existence; only its folder has been.
    return {folder, name.empty() ? std::string() : JoinPath(folder, name)};
}

FileListAction ActivateChooserItem(const FileItem& item, const std::string& directory)
{
    const FileListAction action = ActivateFileItem(item, directory);
    const bool drive = item.kind == FileItemKind::kRemovableDrive || item.kind == FileItemKind::kFixedDrive ||
                       item.kind == FileItemKind::kNetworkDrive;
    // Only drives are tested; sub-folders and path folders pass through even when they cannot be
    // entered.
    if (drive && !CanEnterFolder(action.path)) return {};
    return action;
}

} // namespace sevrak
