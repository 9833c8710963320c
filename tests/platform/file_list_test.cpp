/*
 * Builds real folders on disk and checks the file list made from them, then what activating an
 * item does. A list is made of the drives, the folders leading from the innermost drive to the
 * directory shown, and that directory's contents, each item with a level for its depth. Activating
 * an item turns it into an action: change directory, choose a file or nothing. The chooser tests
 * add the starting folder and drives that cannot be entered, and need the current directory to be
 * the fixture's own temporary folder. The last test covers which keys count as a double click.
 */
#include "platform/file_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_search.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {

// These printers make failed comparisons readable. GoogleTest finds them by the namespace of the
// argument's type, so they have to stay outside the unnamed namespace below, where that lookup
// would not see them.
void PrintTo(const FileItem& item, std::ostream* os)
{
    *os << "{" << static_cast<int>(item.kind) << ", " << item.level << ", \"" << item.name << "\", \"" << item.path
        << "\"}";
}

void PrintTo(const ChooserStart& start, std::ostream* os)
{
    *os << "{\"" << start.directory << "\", \"" << start.path << "\"}";
}

void PrintTo(const FileListAction& action, std::ostream* os)
{
    *os << "{" << static_cast<int>(action.what) << ", \"" << action.path << "\"}";
}

namespace {

namespace fs = std::filesystem;
using test::PrintTo;

// Short names keep the tables of expected items readable.
constexpr FileItemKind kRemovableDrive = FileItemKind::kRemovableDrive;
constexpr FileItemKind kFixedDrive = FileItemKind::kFixedDrive;
constexpr FileItemKind kNetworkDrive = FileItemKind::kNetworkDrive;
constexpr FileItemKind kPathFolder = FileItemKind::kPathFolder;
constexpr FileItemKind kSubFolder = FileItemKind::kSubFolder;
constexpr FileItemKind kFile = FileItemKind::kFile;

constexpr int kDeepFolders = 11;  // past nine, where a level no longer fits one digit

// What the MIDI file page takes: the file has to be opened by its full path.
bool IsMidi(const std::string& path)
{
    // Zeroed first, so a file that cannot be opened or is shorter than four bytes fails the
    // comparison instead of matching leftover memory. The array has no terminator, hence the
    // explicit length below.
    char magic[4] = {};
    std::ifstream(path, std::ios::binary).read(magic, sizeof magic);
    return std::string_view(magic, sizeof magic) == "MThd";
}

// A folder with a bit of everything a user's music folder holds.
struct Tree {
    Tree()
    {
        // The folder .git and the files .secret.mid and .draft.mid are there to be left out: no
        // expected list names them.
        for (const char* folder : {"Songs", "a", "B", ".git", "empty"}) fs::create_directory(dir.path() / folder);
        for (const char* midi : {"A.mid", "Tune.MID", "b.mid", ".secret.mid", "Songs/Intro.mid", "Songs/.draft.mid",
                                 "B/Zed.mid"})
            dir.Write(midi, "MThd");
        // One file has a MIDI name without the MIDI header, the other has neither. Both must be
        // missing from the lists, which shows that the filter's answer decides and not the
        // extension.
        dir.Write("fake.mid", "RIFF");
        dir.Write("notes.txt", "text");
        // Link targets are relative to the folder that holds the link, so these resolve inside the
        // tree wherever it is created. The first must be listed as a folder, the second as a file,
        // and the broken one not at all.
        fs::create_directory_symlink("Songs", dir.path() / "link");
        fs::create_symlink("b.mid", dir.path() / "song-link.mid");
        fs::create_symlink("missing", dir.path() / "broken");
        fs::path deep = dir.path() / "deep";
        // Builds deep/d1/d2 and so on down to d11, with one file at the bottom.
        for (int i = 1; i <= kDeepFolders; ++i) deep /= "d" + std::to_string(i);
        fs::create_directories(deep);
        // The temporary stream closes at the end of this statement, so the header is on disk
        // before a test reads it.
        std::ofstream(deep / "end.mid") << "MThd";
    }

    // "@" at the start of a path stands for the tree's folder.
    std::string At(const std::string& path) const
    {
        // With the mark, "@/Songs" becomes the tree's folder followed by "/Songs"; a path without
        // it, such as "/", comes back unchanged.
        return path.starts_with('@') ? dir.path().string() + path.substr(1) : path;
    }

    test::TempDir dir;
};

// Paths are written with "@" because the tree's folder is not known until the test runs.
struct FillCase {
    const char* name;
    std::vector<Drive> drives;
    const char* directory;
    std::vector<FileItem> expected;
};

const Drive kRootDrive = {DriveKind::kFixed, "/"};
const Drive kTreeDrive = {DriveKind::kRemovable, "@"};

// Drives stand at level 0 in the order given. Path folders count up from the innermost drive that
// holds the directory, and the contents stand one level below the last of them: for "@/Songs" the
// drive is 0, Songs is 1 and Intro.mid is 2. Contents follow their path at once, before any later
// drive, with folders ahead of files and each group in byte order. A directory that is missing, or
// is really a file, still gets its path items but no contents; one on no listed drive gets its
// contents at level 1 without path items.
const FillCase kFillCases[] = {
    {"MountPointListsItsContentsAtLevelOne",
     {kRootDrive, kTreeDrive},
     "@",
     {{kFixedDrive, 0, "/", "/"},
      {kRemovableDrive, 0, "@", "@"},
      {kSubFolder, 1, "B", "@/B"},  // bytes: capitals first
      {kSubFolder, 1, "Songs", "@/Songs"},
      {kSubFolder, 1, "a", "@/a"},
      {kSubFolder, 1, "deep", "@/deep"},
      {kSubFolder, 1, "empty", "@/empty"},
      {kSubFolder, 1, "link", "@/link"},
      {kFile, 1, "A.mid", "@/A.mid"},
      {kFile, 1, "Tune.MID", "@/Tune.MID"},
      {kFile, 1, "b.mid", "@/b.mid"},
      {kFile, 1, "song-link.mid", "@/song-link.mid"}}},
    {"FolderBelowTheMountPointIsAPathItem",
     {kRootDrive, kTreeDrive},
     "@/Songs",
     {{kFixedDrive, 0, "/", "/"},
      {kRemovableDrive, 0, "@", "@"},
      {kPathFolder, 1, "Songs", "@/Songs"},
      {kFile, 2, "Intro.mid", "@/Songs/Intro.mid"}}},
    {"LinkedFolderKeepsItsOwnPath",
     {kRootDrive, kTreeDrive},
     "@/link",
     {{kFixedDrive, 0, "/", "/"},
      {kRemovableDrive, 0, "@", "@"},
      {kPathFolder, 1, "link", "@/link"},
      {kFile, 2, "Intro.mid", "@/link/Intro.mid"}}},
    {"DirectoryIsNormalised",
     {kRootDrive, kTreeDrive},
     "@/a/../Songs/./",
     {{kFixedDrive, 0, "/", "/"},
      {kRemovableDrive, 0, "@", "@"},
      {kPathFolder, 1, "Songs", "@/Songs"},
      {kFile, 2, "Intro.mid", "@/Songs/Intro.mid"}}},
    {"EmptyFolderGivesItsPathOnly",
     {kRootDrive, kTreeDrive},
     "@/empty",
     {{kFixedDrive, 0, "/", "/"}, {kRemovableDrive, 0, "@", "@"}, {kPathFolder, 1, "empty", "@/empty"}}},
    {"MissingFolderGivesItsPathOnly",
     {kRootDrive, kTreeDrive},
     "@/none/deeper",
     {{kFixedDrive, 0, "/", "/"},
      {kRemovableDrive, 0, "@", "@"},
      {kPathFolder, 1, "none", "@/none"},
      {kPathFolder, 2, "deeper", "@/none/deeper"}}},
    {"FileIsNoFolder",
     {kRootDrive, kTreeDrive},
     "@/notes.txt",
     {{kFixedDrive, 0, "/", "/"}, {kRemovableDrive, 0, "@", "@"}, {kPathFolder, 1, "notes.txt", "@/notes.txt"}}},
    {"ContentsComeBeforeTheNextDrive",
     {kRootDrive, {DriveKind::kRemovable, "@/B"}, {DriveKind::kNetwork, "@/a"}},
     "@/B",
     {{kFixedDrive, 0, "/", "/"},
      {kRemovableDrive, 0, "@/B", "@/B"},
      {kFile, 1, "Zed.mid", "@/B/Zed.mid"},
      {kNetworkDrive, 0, "@/a", "@/a"}}},
    {"InnermostDriveTakesThePath",
     {kRootDrive, kTreeDrive, {DriveKind::kNetwork, "@/Songs"}},
     "@/Songs",
     {{kFixedDrive, 0, "/", "/"},
      {kRemovableDrive, 0, "@", "@"},
      {kNetworkDrive, 0, "@/Songs", "@/Songs"},
      {kFile, 1, "Intro.mid", "@/Songs/Intro.mid"}}},
    {"NoDriveGivesNoPathItems",
     {{DriveKind::kNetwork, "@/a"}},
     "@/B",
     {{kNetworkDrive, 0, "@/a", "@/a"}, {kFile, 1, "Zed.mid", "@/B/Zed.mid"}}},
};

class FillFileListTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillFileListTest, ListsTheItems)
{
    const FillCase& c = GetParam();
    const Tree tree;
    std::vector<Drive> drives = c.drives;
    // The parameter is const and shared, so copies of the drives and expected items are expanded.
    // Names are expanded as well as paths, since a drive's name is its mount point.
    for (Drive& drive : drives) drive.mountPoint = tree.At(drive.mountPoint);
    std::vector<FileItem> expected = c.expected;
    for (FileItem& item : expected) {
        item.name = tree.At(item.name);
        item.path = tree.At(item.path);
    }
    EXPECT_EQ(FillFileList(tree.At(c.directory), drives, IsMidi), expected);
}

INSTANTIATE_TEST_SUITE_P(FileList, FillFileListTest, ::testing::ValuesIn(kFillCases), test::CaseName());

// The folder deep is level 1, so d1 is level 2, d11 is level 12 and end.mid is level 13. The
// expected list is built in step with the path to cover levels of two digits.
TEST(FileList, DeepPathCountsEveryLevel)
{
    const Tree tree;
    std::vector<FileItem> expected = {{kFixedDrive, 0, "/", "/"}, {kRemovableDrive, 0, tree.At("@"), tree.At("@")},
                                      {kPathFolder, 1, "deep", tree.At("@/deep")}};
    std::string directory = tree.At("@/deep");
    // The directory grows by one name per turn, so each item holds the path cut off after its own
    // folder; after the loop it is the full directory to list.
    for (int level = 2; level <= kDeepFolders + 1; ++level) {
        const std::string name = "d" + std::to_string(level - 1);
        directory += "/" + name;
        expected.push_back({kPathFolder, level, name, directory});
    }
    expected.push_back({kFile, kDeepFolders + 2, "end.mid", directory + "/end.mid"});
    const std::vector<FileItem> items =
        FillFileList(directory, {{DriveKind::kFixed, "/"}, {DriveKind::kRemovable, tree.At("@")}}, IsMidi);
    EXPECT_EQ(items, expected);

    // A double click on any item but the folder shown goes where the item points.
    for (const FileItem& item : items) {
        // Changing directory is the common answer. Files override it, and the folder already shown
        // overrides it with the empty action, so opening it again does nothing.
        FileListAction action = {FileListAction::kChangeDirectory, item.path};
        if (item.kind == kFile) action.what = FileListAction::kChooseFile;
        if (item.path == directory) action = {};
        EXPECT_EQ(ActivateFileItem(item, directory), action) << item.name;
    }
}

// This lists the real root of the machine, whose contents differ from one to the next. It
// therefore checks rules that hold for each item, with a filter that takes all files, and names a
// single folder, usr, that has to exist there.
TEST(FileList, RootDirectoryJoinsNamesWithOneSlash)
{
    const std::vector<FileItem> items =
        FillFileList("/", {{DriveKind::kFixed, "/"}}, [](const std::string&) { return true; });
    // Must stop the test when the list is empty: front() and begin() + 1 below need at least one
    // item.
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items.front(), (FileItem{kFixedDrive, 0, "/", "/"}));
    for (auto item = items.begin() + 1; item != items.end(); ++item) {
        EXPECT_TRUE(item->kind == kSubFolder || item->kind == kFile) << item->name;
        EXPECT_EQ(item->level, 1) << item->name;
        // The root already ends in a slash, so plain joining would give "//usr" where "/usr" is
        // wanted.
        EXPECT_EQ(item->path, "/" + item->name);
        EXPECT_FALSE(item->name.starts_with('.'));
    }
    EXPECT_NE(std::find(items.begin(), items.end(), FileItem{kSubFolder, 1, "usr", "/usr"}), items.end());
}

struct ActivateCase {
    const char* name;
    FileItem item;
    const char* directory;
    FileListAction expected;
};

constexpr FileListAction::What kNothing = FileListAction::kNothing;
constexpr FileListAction::What kChangeDirectory = FileListAction::kChangeDirectory;
constexpr FileListAction::What kChooseFile = FileListAction::kChooseFile;

// These paths are not created by the test; the expected action follows from the item and the
// directory alone. A path folder does nothing if it is the directory shown, and a trailing slash
// on the directory must not hide that: "/home/user/" still matches "/home/user". Slashes must not
// double up either, so a file in "//" is chosen as "/x.xi".
const ActivateCase kActivateCases[] = {
    {"FixedDriveOpensAtItsRoot", {kFixedDrive, 0, "/", "/"}, "/home/user", {kChangeDirectory, "/"}},
    {"RemovableDriveOpensAtItsMountPoint",
     {kRemovableDrive, 0, "/media/user/MY STICK", "/media/user/MY STICK"},
     "/home/user",
     {kChangeDirectory, "/media/user/MY STICK"}},
    {"NetworkDriveOpensAtItsMountPoint",
     {kNetworkDrive, 0, "/srv/nfs", "/srv/nfs"},
     "/",
     {kChangeDirectory, "/srv/nfs"}},
    {"DriveOfTheDirectoryOpensAtItsRootAgain",
     {kFixedDrive, 0, "/home", "/home"},
     "/home/user",
     {kChangeDirectory, "/home"}},
    {"PathFolderOpensThePathCutAfterIt",
     {kPathFolder, 1, "home", "/home"},
     "/home/user/Music",
     {kChangeDirectory, "/home"}},
    {"LastPathFolderDoesNothing", {kPathFolder, 2, "user", "/home/user"}, "/home/user", {kNothing, ""}},
    {"LastPathFolderDoesNothingWithATrailingSlash",
     {kPathFolder, 2, "user", "/home/user"},
     "/home/user/",
     {kNothing, ""}},
    {"SubFolderIsJoinedToTheDirectory",
     {kSubFolder, 3, "Songs", "/home/user/Songs"},
     "/home/user",
     {kChangeDirectory, "/home/user/Songs"}},
    {"SubFolderOfTheRoot", {kSubFolder, 1, "usr", "/usr"}, "/", {kChangeDirectory, "/usr"}},
    {"SubFolderOfADirectoryWithATrailingSlash",
     {kSubFolder, 2, "B", "/data/B"},
     "/data/",
     {kChangeDirectory, "/data/B"}},
    {"FileIsChosen",
     {kFile, 3, "Tune.MID", "/home/user/Tune.MID"},
     "/home/user",
     {kChooseFile, "/home/user/Tune.MID"}},
    {"FileInTheRoot", {kFile, 1, "a b.mid", "/a b.mid"}, "/", {kChooseFile, "/a b.mid"}},
    {"FileInARootWrittenWithSlashes", {kFile, 1, "x.xi", "/x.xi"}, "//", {kChooseFile, "/x.xi"}},
};

class ActivateFileItemTest : public ::testing::TestWithParam<ActivateCase> {};

TEST_P(ActivateFileItemTest, DecidesTheAction)
{
    const ActivateCase& c = GetParam();
    EXPECT_EQ(ActivateFileItem(c.item, c.directory), c.expected);
}

INSTANTIATE_TEST_SUITE_P(FileList, ActivateFileItemTest, ::testing::ValuesIn(kActivateCases), test::CaseName());

// ---- The choosers ----------------------------------------------------------

class ChooserFolderTest : public ::testing::Test {
protected:
    // Members are initialised in the order declared, so dir_ exists before its path is passed on.
    // They are destroyed in reverse, so inside_ goes before the folder it points into; swapping
    // the declarations would break both.
    ChooserFolderTest() : inside_(dir_.path())
    {
        std::filesystem::create_directories(dir_.path() / "wavs" / "kit");
        dir_.Write("wavs/snare.wav", "RIFF");
    }
    std::string At(const std::string& name) const { return dir_.Path(name); }

    test::TempDir dir_;
    test::InDirectory inside_;  // every test comes back to where it started
};

TEST_F(ChooserFolderTest, FolderWithAFileProposesTheFileAndLeavesTheCurrentDirectory)
{
    const std::string before = CurrentDirectory();
    // The folder part becomes the start directory and the whole path the proposed file. With a
    // trailing slash, as in the next check, the whole path is the folder, and the slash is dropped
    // from the result.
    EXPECT_EQ(EnterChooserFolder(At("wavs/snare.wav")), (ChooserStart{At("wavs"), At("wavs/snare.wav")}));
    EXPECT_EQ(EnterChooserFolder(At("wavs/kit/")), (ChooserStart{At("wavs/kit"), ""}));  // no file proposed
    EXPECT_EQ(CurrentDirectory(), before);
}

TEST_F(ChooserFolderTest, RelativeFolderIsMadeWhole)
{
    // Relies on the fixture's current directory. The dot goes, kit and the two dots cancel out,
    // and what is left is joined to that directory.
    EXPECT_EQ(EnterChooserFolder("wavs/./kit/../snare.wav"), (ChooserStart{At("wavs"), At("wavs/snare.wav")}));
}

TEST_F(ChooserFolderTest, RootFolder)
{
    EXPECT_EQ(EnterChooserFolder("/"), (ChooserStart{"/", ""}));
    // No test creates /x.wav, yet it is proposed: the folder has to exist, the file does not.
    EXPECT_EQ(EnterChooserFolder("/x.wav"), (ChooserStart{"/", "/x.wav"}));
}

TEST_F(ChooserFolderTest, MissingFolderStartsInTheCurrentDirectoryWithNoFile)
{
    const std::string before = CurrentDirectory();
    // A missing folder drops the file name too, since proposing snare.wav in another folder would
    // point to a different file.
    EXPECT_EQ(EnterChooserFolder(At("nowhere/snare.wav")), (ChooserStart{before, ""}));
    EXPECT_EQ(EnterChooserFolder("snare.wav"), (ChooserStart{before, ""}));  // no folder at all
    EXPECT_EQ(EnterChooserFolder(""), (ChooserStart{before, ""}));
    EXPECT_EQ(CurrentDirectory(), before);
}

TEST_F(ChooserFolderTest, AnotherDriveOpensAtItsRoot)
{
    const std::string before = CurrentDirectory();
    const FileItem stick{kRemovableDrive, 0, At("wavs"), At("wavs")};
    // The directory shown lies on this drive, below its mount point; the answer is still the mount
    // point, not the folder last seen there.
    EXPECT_EQ(ActivateChooserItem(stick, At("wavs/kit")), (FileListAction{kChangeDirectory, At("wavs")}));
    const FileItem kit{kSubFolder, 1, "kit", At("wavs/kit")};
    EXPECT_EQ(ActivateChooserItem(kit, At("wavs")), (FileListAction{kChangeDirectory, At("wavs/kit")}));
    EXPECT_EQ(CurrentDirectory(), before);
}

TEST_F(ChooserFolderTest, DriveThatCannotBeEnteredChangesNothing)
{
    // The fixture never creates this folder, so entering it fails and the answer is the empty
    // action. The plain ActivateFileItem gives a drive's mount point even if it does not exist.
    const FileItem gone{kRemovableDrive, 0, At("gone"), At("gone")};
    EXPECT_EQ(ActivateChooserItem(gone, At("wavs")), FileListAction{});
    // Other items act as in any list.
    const FileItem file{kFile, 2, "snare.wav", At("wavs/snare.wav")};
    EXPECT_EQ(ActivateChooserItem(file, At("wavs")), (FileListAction{kChooseFile, At("wavs/snare.wav")}));
}

} // namespace
TEST(FileListKeys, EnterAndSpaceActAsADoubleClickButOnABatchAndCtrlSpace)
{
    struct Case {
        ListKey key;
        bool ctrl;
        size_t selected;
        bool acts;
    };
    // With none or one selected, Enter acts with or without Ctrl, while Space acts without it.
    // From two selected on, neither key acts; 2 is the boundary and 30 a larger batch.
    const Case cases[] = {
        {ListKey::kEnter, false, 0, true},  {ListKey::kEnter, false, 1, true},  {ListKey::kEnter, true, 1, true},
        {ListKey::kEnter, false, 2, false}, {ListKey::kEnter, false, 30, false}, {ListKey::kSpace, false, 0, true},
        {ListKey::kSpace, false, 1, true},  {ListKey::kSpace, true, 1, false},  {ListKey::kSpace, false, 2, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyActivatesItem(c.key, c.ctrl, c.selected), c.acts)
            << (c.key == ListKey::kEnter ? "Enter" : "Space") << (c.ctrl ? " with Ctrl" : "") << ", " << c.selected
            << " selected";
}

} // namespace sevrak
