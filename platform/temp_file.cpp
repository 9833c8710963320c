#include "platform/temp_file.h"

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace sevrak {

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

} // namespace

unsigned ReplacementMode(const std::string& target)
{
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) return info.st_mode & kPermissionBits;
    return kNewFileMode & ~ProcessUmask();
}

std::string TempDirectory()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

TempFile TempFile::Create()
{
    return CreateIn(TempDirectory(), kTempPrefix);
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
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return temp;
    temp.path_ = pattern.data();
    temp.owned_ = true;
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
      owned_(std::exchange(other.owned_, false))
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

std::string TempFile::Keep()
{
    Close();
    owned_ = false;
    return path_;
}

void TempFile::Discard()
{
    file_.reset();
    if (owned_) std::remove(path_.c_str());
    owned_ = false;
}

} // namespace sevrak
