#include "platform/temp_file.h"

#include <array>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include <cstddef>
#include <cstdint>
#include <iterator>

#include <fcntl.h>
#include <sys/syscall.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sevrak {

int OpenRegularFile(const std::string& path, int access)
{
    // O_NONBLOCK so that a FIFO opens at once (to be refused) rather than
    // waiting for a writer; it is cleared again for the reads.
    const int fd = ::open(path.c_str(), access | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        NoteFileFailure(path, errno);
        return -1;
    }
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        NoteFileFailure(path, errno);
    } else if (!S_ISREG(info.st_mode)) {
        NoteFileFailure(path, S_ISDIR(info.st_mode) ? std::string(std::strerror(EISDIR)) : "not a regular file");
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

UniqueFile OpenFile(const std::string& path, const char* mode)
{
    if (mode[0] != 'r') {
        UniqueFile file(std::fopen(path.c_str(), mode));
        if (!file) NoteFileFailure(path, errno);
        return file;
    }
    const int fd = OpenRegularFile(path, std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY);
    if (fd < 0) return nullptr;
    UniqueFile file(::fdopen(fd, mode));
    if (!file) {
        NoteFileFailure(path, errno);
        ::close(fd);
    }
    return file;
}

namespace {

constexpr mode_t kNewFileMode = 0666;  // before the umask, as open() would create it
constexpr mode_t kFallbackUmask = 022;
constexpr mode_t kPermissionBits = 07777;

// umask() can only be read by setting it, which races with other threads
// that create files; the kernel shows it here.
mode_t ProcessUmask()
{
    std::ifstream status("/proc/self/status");
    constexpr std::string_view kField = "Umask:";
    constexpr int kOctal = 8;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(kField))
            return static_cast<mode_t>(std::strtoul(line.c_str() + kField.size(), nullptr, kOctal));
    }
    return kFallbackUmask;
}

// The files owned right now, for the signal handler to remove. A handler may
// only do what is async-signal-safe, so the paths sit in fixed buffers that
// an atomic flag marks live. The buffers come in chunks, added as needed and
// never freed, so that any number of jobs is covered.
struct LiveFile {
    std::atomic<bool> taken{false};
    std::atomic<bool> live{false};
    bool folder = false;  // a folder whose files go with it
    char path[PATH_MAX];
};
constexpr size_t kChunkFiles = 64;
struct LiveChunk {
    std::array<LiveFile, kChunkFiles> files;
    std::atomic<LiveChunk*> next{nullptr};
};
LiveChunk g_liveFiles;

// A file is created (or renamed away) and its slot changed as one step that
// the handler waits for, whichever thread it runs in: the step counts itself
// in `g_changing` with the signals blocked in its own thread, and once the
// handler has set `g_stopping` no new step begins.
std::atomic<int> g_changing{0};
std::atomic<bool> g_stopping{false};

// Every signal whose default action ends the process and that a handler
// may catch: those a user or a pipe sends, the resource limits, the timers,
// and the faults (a sanitizer that handles them keeps them). SIGXFSZ is
// ignored instead, so that a file-size limit fails the write with EFBIG and
// is reported like any other write failure.
constexpr int kFixedCleanupSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV, SIGUSR2,
    SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,  SIGSYS,
};

struct CleanupSignals {
    std::vector<int> signals;
    sigset_t set;
    CleanupSignals()
    {
        signals.assign(std::begin(kFixedCleanupSignals), std::end(kFixedCleanupSignals));
        for (int rt = SIGRTMIN; rt <= SIGRTMAX; ++rt) signals.push_back(rt);
        sigemptyset(&set);
        for (int signal : signals) sigaddset(&set, signal);
    }
};

const CleanupSignals& Cleanup()
{
    static const CleanupSignals* cleanup = new CleanupSignals;  // never destroyed: handlers use it to the end
    return *cleanup;
}

int RegisterLive(const std::string& path, bool folder = false)
{
    if (path.size() >= PATH_MAX) return -1;
    int index = 0;
    for (LiveChunk* chunk = &g_liveFiles;; index += static_cast<int>(kChunkFiles)) {
        for (size_t i = 0; i < kChunkFiles; ++i) {
            LiveFile& file = chunk->files[i];
            bool expected = false;
            if (!file.taken.compare_exchange_strong(expected, true)) continue;
            std::memcpy(file.path, path.c_str(), path.size() + 1);
            file.folder = folder;
            file.live.store(true);
            return index + static_cast<int>(i);
        }
        LiveChunk* next = chunk->next.load();
        if (!next) {
            auto* added = new LiveChunk;
            if (chunk->next.compare_exchange_strong(next, added)) next = added;
            else delete added;  // another thread added one first: `next` is it
        }
        chunk = next;
    }
}

LiveFile& LiveSlot(int slot)
{
    LiveChunk* chunk = &g_liveFiles;
    for (; static_cast<size_t>(slot) >= kChunkFiles; slot -= static_cast<int>(kChunkFiles)) chunk = chunk->next.load();
    return chunk->files[static_cast<size_t>(slot)];
}

void UnregisterLive(int slot)
{
    if (slot < 0) return;
    LiveFile& file = LiveSlot(slot);
    file.live.store(false);
    file.taken.store(false);
}

// A folder's files (it holds no folders) and then the folder, with calls a
// signal handler may make: the entries are read straight from the kernel.
void RemoveFolderInHandler(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char entries[4096];
        // Removing while reading may skip names: read again until a pass
        // removes none (a bounded number of times: a handler must end).
        constexpr int kMostPasses = 64;
        bool removed = true;
        for (int pass = 0; removed && pass < kMostPasses; ++pass) {
            removed = false;
            ::lseek(fd, 0, SEEK_SET);
            for (long got; (got = ::syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0;) {
                for (long at = 0; at < got;) {
                    struct Entry {
                        uint64_t inode;
                        int64_t offset;
                        unsigned short length;
                        unsigned char type;
                        char name[1];
                    };
                    const auto* entry = reinterpret_cast<const Entry*>(entries + at);
                    at += entry->length;
                    const char* name = entries + (at - entry->length) + offsetof(Entry, name);
                    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
                    if (::unlinkat(fd, name, 0) == 0) removed = true;
                }
            }
        }
        ::close(fd);
    }
    ::rmdir(path);
}

extern "C" void RemoveLiveFilesAndStop(int signal)
{
    g_stopping.store(true);
    while (g_changing.load() > 0) {
        // Another thread is between creating a file and recording it: a step of a few system calls.
    }
    for (LiveChunk* chunk = &g_liveFiles; chunk; chunk = chunk->next.load())
        for (LiveFile& file : chunk->files)
            if (file.live.load() && !file.folder) ::unlink(file.path);
    for (LiveChunk* chunk = &g_liveFiles; chunk; chunk = chunk->next.load())
        for (LiveFile& file : chunk->files)
            if (file.live.load() && file.folder) RemoveFolderInHandler(file.path);
    // The handler was reset on entry: once it returns, the signal ends the process.
    std::raise(signal);
}

// One step that creates or renames a file and records it: the signals are
// blocked in this thread and the handler in any other waits for its end.
class LiveChange {
public:
    LiveChange()
    {
        pthread_sigmask(SIG_BLOCK, &Cleanup().set, &old_);
        g_changing.fetch_add(1);
        // A handler already at work may have counted the steps: the process is stopping.
        allowed_ = !g_stopping.load();
        if (!allowed_) g_changing.fetch_sub(1);
    }
    ~LiveChange()
    {
        if (allowed_) g_changing.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    LiveChange(const LiveChange&) = delete;
    LiveChange& operator=(const LiveChange&) = delete;

    bool allowed() const { return allowed_; }

private:
    sigset_t old_;
    bool allowed_ = false;
};

} // namespace

void RemoveTempFilesOnSignals()
{
    const CleanupSignals& cleanup = Cleanup();
    for (int signal : cleanup.signals) {
        struct sigaction old {};
        // A signal the caller ignores (nohup) stays ignored, and one that
        // another part handles (a sanitizer's faults) stays theirs.
        if (sigaction(signal, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = RemoveLiveFilesAndStop;
        action.sa_mask = cleanup.set;
        action.sa_flags = SA_RESETHAND;
        sigaction(signal, &action, nullptr);
    }
    struct sigaction old {};
    if (sigaction(SIGXFSZ, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL)
        std::signal(SIGXFSZ, SIG_IGN);
}

TempFolder TempFolder::Create(std::string_view prefix)
{
    TempFolder made;
    std::string pattern = std::string(prefix) + "XXXXXX";
    const LiveChange change;
    if (!change.allowed()) {
        errno = EINTR;
        return made;
    }
    if (::mkdtemp(pattern.data()) == nullptr) return made;
    made.path_ = std::move(pattern);
    made.slot_ = RegisterLive(made.path_, true);
    return made;
}

TempFolder::TempFolder(TempFolder&& other) noexcept
    : path_(std::move(other.path_)), slot_(std::exchange(other.slot_, -1))
{
}

TempFolder::~TempFolder()
{
    Release();
}

void TempFolder::Release()
{
    UnregisterLive(std::exchange(slot_, -1));
}

unsigned ReplacementMode(const std::string& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) return info.st_mode & kPermissionBits;
    return kNewFileMode & ~ProcessUmask();
}

TempFile TempFile::CreateIn(std::string_view folder, std::string_view prefix)
{
    TempFile temp;
    temp.path_ = std::string(folder);
    if (temp.path_.empty() || temp.path_.back() != '/') temp.path_ += '/';
    temp.path_ += prefix;
    temp.path_ += "XXXXXX";

    std::vector<char> pattern(temp.path_.begin(), temp.path_.end());
    pattern.push_back('\0');
    const LiveChange change;
    if (!change.allowed()) {
        errno = EINTR;
        return temp;
    }
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return temp;
    temp.path_ = pattern.data();
    temp.owned_ = true;
    temp.slot_ = RegisterLive(temp.path_);
    temp.file_.reset(fdopen(fd, "w+b"));
    if (!temp.file_) {
        close(fd);
        temp.Discard();
        return temp;
    }
    temp.created_ = true;
    return temp;
}

TempFile::TempFile(TempFile&& other) noexcept
    : path_(std::move(other.path_)),
      file_(std::move(other.file_)),
      created_(std::exchange(other.created_, false)),
      owned_(std::exchange(other.owned_, false)),
      slot_(std::exchange(other.slot_, -1))
{
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        Discard();
        path_ = std::move(other.path_);
        file_ = std::move(other.file_);
        created_ = std::exchange(other.created_, false);
        owned_ = std::exchange(other.owned_, false);
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

TempFile::~TempFile()
{
    Discard();
}

bool TempFile::Close()
{
    if (!file_) return true;
    const bool flushed = std::fflush(file_.get()) == 0;
    const bool closed = std::fclose(file_.release()) == 0;
    return flushed && closed;
}

bool TempFile::RenameTo(const std::string& target)
{
    Close();
    const LiveChange change;
    if (!change.allowed()) {
        errno = EINTR;
        return false;
    }
    if (std::rename(path_.c_str(), target.c_str()) != 0) return false;
    // Within the step: a handler must not remove the name, which is the target's now.
    owned_ = false;
    UnregisterLive(std::exchange(slot_, -1));
    return true;
}

std::string TempFile::Keep()
{
    Close();
    owned_ = false;
    UnregisterLive(std::exchange(slot_, -1));
    return path_;
}

void TempFile::Discard()
{
    file_.reset();
    if (owned_) std::remove(path_.c_str());
    owned_ = false;
    UnregisterLive(std::exchange(slot_, -1));
}

} // namespace sevrak
