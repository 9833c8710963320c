#include "platform/safe_replace.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <vector>
#include <string_view>

#include <signal.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr std::string_view kTempMark = ".sevrak-";
constexpr size_t kTempRandom = 6;  // mkstemp's XXXXXX
constexpr size_t kPidDigits = 10;  // the most a pid_t has, so that NAME is cut the same for every writer

std::string FolderOf(const std::filesystem::path& target)
{
    return target.has_parent_path() ? target.parent_path().string() : ".";
}

// ".NAME.sevrak-" with as much of NAME as lets the writer's process id, a
// dash and the six random characters still fit a name of the folder's file
// system.
std::string TempMarkedName(const std::filesystem::path& target)
{
    const long limit = ::pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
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

// Stale names in one folder, read once per run: a batch writes thousands of
// modules into a folder that may hold a hundred thousand files, and reading
// it for each would make every module cost as much as the folder is large.
// A kill -9 can only have left names that were there before this process
// first wrote into the folder; the ones of each target are kept here by its
// marked name until a write to that target removes them.
struct StaleNames {
    std::mutex lock;
    std::set<std::string> readFolders;
    std::map<std::string, std::vector<std::string>> byMarked;  // "FOLDER/.NAME.sevrak-" -> whole names
};

StaleNames& Stale()
{
    static StaleNames* names = new StaleNames;  // never destroyed: a writer may run while the process exits
    return *names;
}

// ".NAME.sevrak-" of a name that is ".NAME.sevrak-PID-XXXXXX", else empty.
std::string_view MarkedPart(std::string_view name)
{
    const size_t dash = name.size() >= kTempRandom + 1 ? name.size() - kTempRandom - 1 : std::string_view::npos;
    if (dash == std::string_view::npos || name[dash] != '-') return {};
    size_t digits = dash;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    if (digits == dash || digits < kTempMark.size() + 1) return {};
    const std::string_view marked = name.substr(0, digits);
    if (!marked.ends_with(kTempMark) || marked[0] != '.') return {};
    return TempWriter(name, marked) != 0 ? marked : std::string_view();
}

void ReadFolderOnce(const std::string& folder)
{
    StaleNames& stale = Stale();
    {
        const std::lock_guard guard(stale.lock);
        if (!stale.readFolders.insert(folder).second) return;
    }
    std::map<std::string, std::vector<std::string>> found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] != '.') continue;
        const std::string_view marked = MarkedPart(name);
        if (!marked.empty()) found[folder + "/" + std::string(marked)].push_back(name);
    }
    const std::lock_guard guard(stale.lock);
    for (auto& [marked, names] : found) {
        auto& into = stale.byMarked[marked];
        into.insert(into.end(), names.begin(), names.end());
    }
}

} // namespace

void RemoveStaleTempFiles(const std::string& target)
{
    const std::filesystem::path path(target);
    const std::string folder = FolderOf(path);
    ReadFolderOnce(folder);
    const std::string marked = TempMarkedName(path);
    std::vector<std::string> names;
    {
        StaleNames& stale = Stale();
        const std::lock_guard guard(stale.lock);
        const auto it = stale.byMarked.find(folder + "/" + marked);
        if (it == stale.byMarked.end()) return;
        names = std::move(it->second);
        stale.byMarked.erase(it);
    }
    for (const std::string& name : names) {
        const pid_t writer = TempWriter(name, marked);
        if (writer == 0 || writer == ::getpid()) continue;
        if (::kill(writer, 0) == -1 && errno == ESRCH) {
            // A file of a replace, or the folder of an import.
            std::error_code error;
            std::filesystem::remove_all(std::filesystem::path(folder) / name, error);
        }
    }
}

namespace {

// The replacement takes the old file's owner, where we may, and its
// permissions. File systems without them (FAT) refuse; the file is still good.
void TakeOwnerAndPermissions(std::FILE* file, const std::string& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) static_cast<void>(::fchown(fileno(file), info.st_uid, info.st_gid));
    static_cast<void>(::fchmod(fileno(file), ReplacementMode(target)));
}

} // namespace

namespace {

constexpr int kMostLinks = 40;  // the kernel's own limit on a path's links

// What a write to `path` meets: nothing yet or a regular file (to replace,
// at `file`), a device or FIFO to write into, or something refused, with the
// reason noted.
enum class TargetKind { kReplace, kWriteInto, kRefused };

struct Target {
    TargetKind kind = TargetKind::kRefused;
    std::string file;
};

Target Refuse(const std::string& path, int error)
{
    NoteFileFailure(path, error);
    return {};
}

Target Refuse(const std::string& path, std::string reason)
{
    NoteFileFailure(path, std::move(reason));
    return {};
}

// The file a dangling link names, following the chain of links to its end.
Target DanglingLinkEnd(const std::string& path)
{
    std::filesystem::path at(path);
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat info {};
        if (::lstat(at.c_str(), &info) != 0) {
            if (errno == ENOENT) return {TargetKind::kReplace, at.string()};
            return Refuse(path, errno);
        }
        if (!S_ISLNK(info.st_mode)) return Refuse(path, ENOENT);  // a folder on the way is missing
        std::error_code error;
        const std::filesystem::path next = std::filesystem::read_symlink(at, error);
        if (error) return Refuse(path, error.value());
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return Refuse(path, ELOOP);
}

// A file of the kernel's own file systems can't be replaced (nothing new
// can be made beside it), however it looks.
const char* KernelFileSystem(const std::string& folder)
{
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return nullptr;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    default: return nullptr;
    }
}

Target ResolveTarget(const std::string& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return DanglingLinkEnd(path);
        if (error == ENOENT) return {TargetKind::kReplace, path};
        return Refuse(path, error);  // a loop of links among them
    }
    if (S_ISDIR(info.st_mode)) return Refuse(path, EISDIR);
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return {TargetKind::kWriteInto, path};
    if (S_ISSOCK(info.st_mode)) return Refuse(path, "a socket, not a regular file");
    if (S_ISBLK(info.st_mode)) return Refuse(path, "a block device, not a regular file");
    if (!S_ISREG(info.st_mode)) return Refuse(path, "not a regular file");
    const std::string file = ReplaceTarget(path);
    if (const char* system = KernelFileSystem(FolderOf(std::filesystem::path(file))))
        return Refuse(path, std::string("a file of the kernel's ") + system + " file system, which can't be replaced");
    return {TargetKind::kReplace, file};
}

// The bytes go straight into a device or FIFO: it is what the user named
// (-o /dev/stdout, -o /dev/null), and replacing it would take it away. A
// FIFO that no process reads is refused rather than waited on.
ReplaceResult WriteInto(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO) NoteFileFailure(path, "a FIFO that no process reads");
        else NoteFileFailure(path, errno);
        return ReplaceResult::kCantCreate;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        NoteFileFailure(path, errno);
        ::close(fd);
        return ReplaceResult::kCantCreate;
    }
    UniqueFile file(::fdopen(fd, "wb"));
    if (!file) {
        NoteFileFailure(path, errno);
        ::close(fd);
        return ReplaceResult::kCantCreate;
    }
    if (!write(file.get())) {
        if (std::ferror(file.get())) NoteFileFailure(path, errno);
        return ReplaceResult::kWriteFailed;
    }
    if (std::fflush(file.get()) != 0 || std::fclose(file.release()) != 0) {
        NoteFileFailure(path, errno);
        return ReplaceResult::kCantSync;
    }
    return ReplaceResult::kOk;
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
    return FolderOf(target) + "/" + TempPrefix(target) + std::string(kTempRandom, 'X');
}

std::string TempNamePrefix(const std::string& target)
{
    const std::filesystem::path path(target);
    return FolderOf(path) + "/" + TempPrefix(path);
}

ReplaceResult ReplaceFileWith(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    const Target resolved = ResolveTarget(path);
    if (resolved.kind == TargetKind::kRefused) return ReplaceResult::kCantCreate;
    if (resolved.kind == TargetKind::kWriteInto) return WriteInto(path, write);
    const std::filesystem::path target(resolved.file);
    RemoveStaleTempFiles(target.string());
    // In the target's own folder, so that rename() stays on one file system.
    TempFile temp = TempFile::CreateIn(FolderOf(target), TempPrefix(target));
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
