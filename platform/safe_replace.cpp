#include "platform/safe_replace.h"

#include <cerrno>
#include <climits>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr std::string_view kTempMark = ".sevrak-";
constexpr size_t kTempRandom = 6;  // mkstemp's XXXXXX

std::string TempFolder(const std::filesystem::path& target)
{
    return target.has_parent_path() ? target.parent_path().string() : ".";
}

// ".NAME.sevrak-" with as much of NAME as lets the six random characters
// still fit a name of the folder's file system.
std::string TempPrefix(const std::filesystem::path& target)
{
    const long limit = ::pathconf(TempFolder(target).c_str(), _PC_NAME_MAX);
    const size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    const size_t fixed = 1 + kTempMark.size() + kTempRandom;
    const std::string name = target.filename().string();
    return "." + name.substr(0, nameMax > fixed ? nameMax - fixed : 0) + std::string(kTempMark);
}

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

std::string ReplaceTempPattern(const std::string& path)
{
    const std::filesystem::path target(ReplaceTarget(path));
    return TempFolder(target) + "/" + TempPrefix(target) + std::string(kTempRandom, 'X');
}

ReplaceResult ReplaceFileWith(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    const std::filesystem::path target(ReplaceTarget(path));
    // In the target's own folder, so that rename() stays on one file system.
    TempFile temp = TempFile::CreateIn(TempFolder(target), TempPrefix(target));
    if (!temp.ok()) {
        NoteFileFailure(target.string(), errno);  // the name users know, not the temporary one
        return ReplaceResult::kCantCreate;
    }
    TakeOwnerAndPermissions(temp.file(), target.string());
    if (!write(temp.file())) {
        // Only a failure of our own file: `write` notes what it read.
        if (std::ferror(temp.file())) NoteFileFailure(target.string(), errno);
        return ReplaceResult::kWriteFailed;
    }
    // Synced first: after a crash the name must not point at data that never reached the disk.
    if (!FlushToDisk(temp.file()) || !temp.Close()) {
        NoteFileFailure(target.string(), errno);
        return ReplaceResult::kCantSync;
    }
    if (std::rename(temp.path().c_str(), target.c_str()) != 0) {
        NoteFileFailure(target.string(), errno);
        return ReplaceResult::kCantRename;
    }
    temp.Keep();  // it is the target now
    return ReplaceResult::kOk;
}

} // namespace sevrak
