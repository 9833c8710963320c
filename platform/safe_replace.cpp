#include "platform/safe_replace.h"

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr size_t kMaxTempStem = 200;  // of the target's name, so the temporary name fits a directory entry

// The replacement takes the old file's owner, where we may, and its
// permissions. File systems without them (FAT) refuse; the file is still good.
void TakeOwnerAndPermissions(std::FILE* file, const std::string& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) static_cast<void>(::fchown(fileno(file), info.st_uid, info.st_gid));
    static_cast<void>(::fchmod(fileno(file), ReplacementMode(target)));
}

} // namespace

std::string ReplaceTarget(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    return error ? path : real.string();
}

ReplaceResult ReplaceFileWith(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    const std::filesystem::path target(ReplaceTarget(path));
    // In the target's own folder, so that rename() stays on one file system.
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    TempFile temp = TempFile::CreateIn(folder, "." + target.filename().string().substr(0, kMaxTempStem) + ".");
    if (!temp.ok()) return ReplaceResult::kCantCreate;
    TakeOwnerAndPermissions(temp.file(), target.string());
    if (!write(temp.file())) return ReplaceResult::kWriteFailed;
    // Synced first: after a crash the name must not point at data that never reached the disk.
    if (!FlushToDisk(temp.file()) || !temp.Close()) return ReplaceResult::kCantSync;
    if (std::rename(temp.path().c_str(), target.c_str()) != 0) return ReplaceResult::kCantRename;
    temp.Keep();  // it is the target now
    return ReplaceResult::kOk;
}

} // namespace sevrak
