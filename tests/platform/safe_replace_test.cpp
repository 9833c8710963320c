#include "platform/safe_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>

#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

bool Put(std::FILE* file, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

size_t Entries(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SafeReplace, NewContentTakesTheOldFilesPermissions)
{
    test::TempDir dir;
    const std::string path = dir.Write("a.xm", "old");
    dir.NotAModule("a.xm");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(ReplaceFileWith(path, [](std::FILE* f) { return Put(f, "new"); }), ReplaceResult::kOk);
    EXPECT_EQ(dir.Read("a.xm"), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir.path()), 1u) << "no temporary file is left";
}

TEST(SafeReplace, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    test::TempDir dir;
    const std::string path = dir.Write("a.xi", "old");
    EXPECT_EQ(ReplaceFileWith(path, [](std::FILE* f) { return Put(f, "half") && false; }), ReplaceResult::kWriteFailed);
    EXPECT_EQ(dir.Read("a.xi"), "old");
    EXPECT_EQ(Entries(dir.path()), 1u);
    EXPECT_EQ(ReplaceFileWith(dir.Path("missing/a.xi"), [](std::FILE*) { return true; }), ReplaceResult::kCantCreate);
}

TEST(SafeReplace, ALinkIsWrittenThroughAndADanglingOneReplaced)
{
    // Every writer shares this: settings, patch sets, XIs and modules.
    test::TempDir dir;
    dir.Write("real.xm", "old");
    dir.NotAModule("real.xm");
    dir.NotAModule("dangling.xm");
    fs::create_symlink("real.xm", dir.path() / "link.xm");
    ASSERT_EQ(ReplaceFileWith(dir.Path("link.xm"), [](std::FILE* f) { return Put(f, "new"); }), ReplaceResult::kOk);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.xm"));
    EXPECT_EQ(dir.Read("real.xm"), "new");

    fs::create_symlink("nowhere.xm", dir.path() / "dangling.xm");
    ASSERT_EQ(ReplaceFileWith(dir.Path("dangling.xm"), [](std::FILE* f) { return Put(f, "x"); }), ReplaceResult::kOk);
    EXPECT_FALSE(fs::is_symlink(dir.path() / "dangling.xm"));
    EXPECT_EQ(dir.Read("dangling.xm"), "x");
}

} // namespace
} // namespace sevrak
