#include "platform/safe_replace.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <limits>
#include <string_view>

#include <signal.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr std::string_view kTempMark = ".sevrak-";
constexpr size_t kTempRandom = 6;  // mkstemp's XXXXXX
constexpr size_t kPidDigits = 10;  // the most a pid_t has, so that NAME is cut the same for every writer

std::string TempFolder(const std::filesystem::path& target)
{
    return target.has_parent_path() ? target.parent_path().string() : ".";
}

// ".NAME.sevrak-" with as much of NAME as lets the writer's process id, a
// dash and the six random characters still fit a name of the folder's file
// system.
std::string TempMarkedName(const std::filesystem::path& target)
{
    const long limit = ::pathconf(TempFolder(target).c_str(), _PC_NAME_MAX);
    const size_t nameMax = limit > 0 ? static_cast<size_t>(limit) : NAME_MAX;
    const size_t fixed = 1 + kTempMark.size() + kPidDigits + 1 + kTempRandom;
    const std::string name = target.filename().string();
    return "." + name.substr(0, nameMax > fixed ? nameMax - fixed : 0) + std::string(kTempMark);
}

std::string TempPrefix(const std::filesystem::path& target)
{
    return TempMarkedName(target) + std::to_string(::getpid()) + "-";
}

bool IsTempRandom(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The writer's process id in `name` when it is exactly `marked` + digits +
// "-" + six of mkstemp's characters, else 0.
pid_t TempWriter(std::string_view name, std::string_view marked)
{
    if (!name.starts_with(marked)) return 0;
    name.remove_prefix(marked.size());
    const size_t dash = name.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > kPidDigits) return 0;
    if (name.size() != dash + 1 + kTempRandom) return 0;
    long long pid = 0;
    for (char c : name.substr(0, dash)) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    for (char c : name.substr(dash + 1))
        if (!IsTempRandom(c)) return 0;
    return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? static_cast<pid_t>(pid) : 0;
}

// A writer stopped by kill -9 could not remove its file: the next write to
// the same target does, once no process has that writer's id any more.
void RemoveStaleTempFiles(const std::filesystem::path& target)
{
    const std::string marked = TempMarkedName(target);
    std::error_code error;
    for (std::filesystem::directory_iterator it(TempFolder(target), error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        const pid_t writer = TempWriter(name, marked);
        if (writer == 0 || writer == ::getpid()) continue;
        if (::kill(writer, 0) == -1 && errno == ESRCH) ::unlink(it->path().c_str());
    }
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
    RemoveStaleTempFiles(target);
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
    if (!temp.RenameTo(target.string())) {
        NoteFileFailure(target.string(), errno);
        return ReplaceResult::kCantRename;
    }
    return ReplaceResult::kOk;
}

} // namespace sevrak
