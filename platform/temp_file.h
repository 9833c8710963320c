// Unique temporary files: created with mkstemp, so no other process can
// take the name between choosing and opening it. A file removes itself when
// its owner goes away, unless the owner keeps it, and when the process is
// stopped by any signal whose default ends it (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, the timers and limits ...) once RemoveTempFilesOnSignals()
// ran; a temporary folder (TempFolder) goes with its files alike.
#pragma once

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_failure.h"

namespace sevrak {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// A file opened for reading ("r..." modes) must be a regular file: a FIFO
// would block the open (and a read) until a writer came, a device such as
// /dev/zero never ends, and a folder gives no bytes. They are refused with
// the reason noted; other modes open as fopen() does.
UniqueFile OpenFile(const std::string& path, const char* mode);
// The descriptor of the regular file at `path`, opened with `access`
// (O_RDONLY, O_RDWR) without blocking; -1 with the failure noted otherwise.
int OpenRegularFile(const std::string& path, int access);

// The permissions for a file that replaces `target`: those of the target, or
// for a new file those that creating it directly would give.
unsigned ReplacementMode(const std::string& target);

class TempFile {
public:
    // A new file `prefix` + six characters in `folder` (mode 0600).
    static TempFile CreateIn(std::string_view folder, std::string_view prefix);

    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    // Whether the file was created; when not, path() is the pattern tried.
    bool ok() const { return created_; }
    const std::string& path() const { return path_; }
    // Open for reading and writing until Close().
    std::FILE* file() const { return file_.get(); }

    // Flushes and closes the handle; false when buffered data could not be
    // written. The file stays on disk (still owned).
    bool Close();
    // Closes the file and renames it to `target`, no longer ours to remove
    // once it is there; false (errno set) when the rename failed.
    bool RenameTo(const std::string& target);
    // Hands the file on: it is closed and no longer removed by this object.
    std::string Keep();

private:
    TempFile() = default;
    void Discard();

    std::string path_;
    UniqueFile file_;
    bool created_ = false;
    bool owned_ = false;  // the file exists and is ours to remove
    int slot_ = -1;       // where a signal handler finds the path
};

// A new folder `prefix` + six characters (mkdtemp) that a signal removes,
// with the files in it, until Release(). Its owner removes it otherwise.
class TempFolder {
public:
    static TempFolder Create(std::string_view prefix);

    TempFolder(TempFolder&& other) noexcept;
    TempFolder& operator=(TempFolder&&) = delete;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // No longer removed by a signal (it was moved into place, or removed).
    void Release();

private:
    TempFolder() = default;

    std::string path_;
    int slot_ = -1;
};

// Installs handlers that remove every temporary file and folder still owned
// and then let the signal end the process as it would have, so that the exit
// status stays the signal's. Signals the caller ignores stay ignored. SIGXFSZ
// is ignored, so that a write past the file-size limit fails (EFBIG) and is
// reported as a failed write rather than ending the process.
void RemoveTempFilesOnSignals();

} // namespace sevrak
