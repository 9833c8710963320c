// Files that instrument tests write and read back, and a TMPDIR of the
// test's own, so that a test sees every file an operation leaves behind.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>

namespace sevrak::test {

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The names in a folder, sorted.
inline std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Points TMPDIR somewhere else while the test runs; each test is its own
// process under ctest, so the environment is ours.
class ScopedTmpDir {
public:
    explicit ScopedTmpDir(const std::string& dir)
    {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    ScopedTmpDir(const ScopedTmpDir&) = delete;
    ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

private:
    std::optional<std::string> old_;
};

// For a child process (a death test): lets it open `more` files beyond those
// open now, so that the next open fails as with a full descriptor table. It
// stops root too, where a read-only folder would not.
inline void AllowOnlyMoreOpenFiles(int more)
{
    int fd = 0;
    for (int free = 0;; ++fd)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && free++ == more) break;
    const rlimit limit{static_cast<rlim_t>(fd), static_cast<rlim_t>(fd)};
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace sevrak::test
