/*
 * Tests how a file is found by name in a list of folders, which folders the program searches, and
 * the small path functions that go with this. The search tests build their folders in a temporary
 * directory.
 */
#include "platform/file_search.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

TEST(FileSearch, BareNameIsFoundInTheFirstFolderThatHasIt)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "a");
    std::filesystem::create_directories(dir.path() / "b");
    // Stands in a folder that is searched before b, so the search has to pass over it to reach the
    // real file.
    std::filesystem::create_directories(dir.path() / "c" / "SEVRAK.INI");  // a folder is no file
    dir.Write("b/SEVRAK.INI", "");
    const std::vector<std::string> folders = {dir.Path("a"), dir.Path("c"), dir.Path("b")};
    EXPECT_EQ(FindFile("SEVRAK.INI", folders), dir.Path("b") + "/SEVRAK.INI");
    EXPECT_EQ(FindFile("sevrak.ini", folders), std::nullopt) << "names keep their case";
    // An empty name joined to a folder would be the folder itself, which is not a file.
    EXPECT_EQ(FindFile("", folders), std::nullopt);
}

TEST(FileSearch, NameWithAFolderIsTakenAsItStands)
{
    test::TempDir dir;
    dir.Write("set.svp", "");
    // The folder list plays no part once the name has a folder of its own.
    EXPECT_EQ(FindFile(dir.Path("set.svp"), {"/nonexistent"}), dir.Path("set.svp"));
    EXPECT_EQ(FindFile(dir.Path("none.svp"), {dir.path().string()}), std::nullopt);
}

TEST(FileSearch, SearchPathsStartInTheCurrentFolder)
{
    const std::vector<std::string> data = DataSearchPath();
    // Guards the three index accesses below.
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0], CurrentDirectory());
    EXPECT_EQ(data[1], ProgramDirectory());
    EXPECT_EQ(std::filesystem::path(data[2]).filename(), "sevrak");
    EXPECT_EQ(SettingsSearchPath().front(), CurrentDirectory());
}

TEST(FileSearch, PathPieces)
{
    EXPECT_EQ(JoinPath("/a", "b"), "/a/b");
    EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
    EXPECT_EQ(FolderOf("/a/b.svp"), "/a");
    // The root keeps its slash; cutting at the last slash would leave an empty string.
    EXPECT_EQ(FolderOf("/b.svp"), "/");
    EXPECT_EQ(FolderOf("b.svp"), ".");
    EXPECT_TRUE(IsBareName("gm.svp"));
    EXPECT_FALSE(IsBareName("./gm.svp"));
}

} // namespace
} // namespace sevrak
