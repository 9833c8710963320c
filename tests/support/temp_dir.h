// A fresh folder per test, removed afterwards. ctest runs tests side by side
// as separate processes, so the folder is named after the test and the pid.
// Every module left in it is held against the format before it goes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

#include "tests/support/xm_check.h"

namespace sevrak::test {

// Each problem of the module at `path` becomes a test failure that names it.
inline void ExpectSoundModule(const std::filesystem::path& path)
{
    for (const std::string& problem : CheckXMFile(path)) ADD_FAILURE() << path.string() << ": " << problem;
}

// Each problem of each module (a regular file named *.xm) under `folder`
// becomes a test failure that names the file; `notModules` are the files,
// relative to `folder`, that a test made as something else on purpose.
inline void ExpectSoundModulesIn(const std::filesystem::path& folder, const std::set<std::string>& notModules = {})
{
    namespace fs = std::filesystem;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension != ".xm" || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        if (notModules.count(fs::relative(it->path(), folder, ec).string()) != 0) continue;
        ExpectSoundModule(it->path());
    }
}

class TempDir {
public:
    TempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("sevrak-") + info->test_suite_name() + "-" + info->name() + "-" +
                           std::to_string(getpid());
        for (char& c : name)
            if (c == '/') c = '-';
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        ExpectSoundModulesIn(path_, notModules_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string Path(const std::string& name) const { return (path_ / name).string(); }
    // A file named like a module that the test made as something else.
    void NotAModule(const std::string& name) { notModules_.insert(name); }
    const std::filesystem::path& path() const { return path_; }

    std::string Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path path_;
    std::set<std::string> notModules_;
};

// The bytes of any file; empty when it cannot be read.
inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the test from inside a folder and comes back afterwards.
class InDirectory {
public:
    explicit InDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(previous_); }
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

} // namespace sevrak::test
