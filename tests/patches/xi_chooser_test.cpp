/*
 * Builds a small tree of good, odd and damaged XI files and checks how the chooser opens, lists
 * and walks it. XIFolder makes the tree afresh for a test and expands "@" in the case tables to
 * its top folder, while Drives hands the chooser a fixed list of drives in place of the machine's
 * own. Two tables cover the starting folder and the sample list of a file. The later tests find a
 * row with RowOf, pass it to Activate and check the change it reports along with the folder, path
 * and samples that result.
 */
#include "patches/xi_chooser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {

// Stands outside the unnamed namespace because GoogleTest finds PrintTo by argument-dependent
// lookup, which does not search there. A list for Bell prints as {"Bell", "Samples" "Ding"}.
void PrintTo(const XISampleList& list, std::ostream* os)
{
    *os << "{\"" << list.instrumentName << "\",";
    for (const std::string& line : list.lines) *os << " \"" << line << "\"";
    *os << "}";
}

namespace {

namespace fs = std::filesystem;
using test::PrintTo;

// An instrument with its samples named; "" is a sample without a name.
xi::Instrument Named(const std::string& name, const std::vector<std::string>& samples)
{
    xi::Instrument instrument{.name = name};
    for (const std::string& sample : samples) instrument.samples.push_back({.name = sample, .points = {0, 40, -40}});
    return instrument;
}

// A patch folder as a user keeps one: XIs whatever their names, files that
// only look like XIs, a damaged XI and a folder below. The tests run in the
// top folder, which holds one XI of its own.
struct XIFolder {
    // Both members exist before this body runs, so the files go into a folder that is already
    // there.
    XIFolder()
    {
        fs::create_directories(dir.path() / "xi" / "sub");
        Write("top.xi", Named("Top", {"Only"}));
        Write("xi/grand.xi", Named("Grand Piano", {"Soft", "", "Hard"}));
        Write("xi/organ.dat", Named("Organ", {"Pipe"}));
        dir.Write("xi/piano.xi", "Extended Instrument? no, a text file");
        xi::Instrument cut = Named("Short", {"One", "Two"});
        cut.cutAt = 298 + 40 + 10;  // the second sample header stops after 10 bytes
        Write("xi/short.xi", cut);
        Write("xi/empty.xi", Named("Empty Kit", {}));
        // The count is set by hand with no samples behind it. Such a file is treated as no XI at
        // all: the folder list leaves it out and its sample list has no instrument name, whereas
        // short.xi keeps both.
        xi::Instrument crowded = Named("Crowded", {});
        crowded.sampleCount = 17;  // one more than an instrument holds
        Write("xi/crowded.xi", crowded);
        Write("xi/sub/bell.xi", Named("Bell", {"Ding"}));
    }

    void Write(const std::string& name, const xi::Instrument& instrument) const
    {
        // The string is built from a range and not from a pointer, so zero bytes in the XI do not
        // end it early.
        const xi::Bytes bytes = xi::Build(instrument);
        dir.Write(name, std::string(bytes.begin(), bytes.end()));
    }

    // "@" at the start of a path stands for the top folder.
    std::string At(const std::string& path) const
    {
        // "@/xi" becomes the top folder followed by "/xi", and "@" alone the top folder itself.
        // Other paths, the empty one included, pass unchanged, which lets a case use a relative
        // path.
        return path.starts_with('@') ? dir.path().string() + path.substr(1) : path;
    }

    // Must be declared before inside, whose initialiser reads its path. Members are destroyed in
    // reverse order, so inside is gone before the folder is.
    test::TempDir dir;
    test::InDirectory inside{dir.path()};
};

const Drive kRootDrive = {DriveKind::kFixed, "/"};

// The lambda keeps its own copy of the drives, so the chooser may call it after the argument is
// gone and gets the same list again.
XIChooser::DriveLister Drives(std::vector<Drive> drives)
{
    return [drives] { return drives; };
}

struct StartCase {
    const char* name;
    const char* proposed;
    const char* folder;
    const char* path;
    const char* instrument;  // shown for the file proposed
};

// A missing folder drops the file as well, but a missing or unsuitable file in a good folder stays
// proposed. The folder comes out absolute and normalised while the path keeps the form it was
// given: "xi/grand.xi" opens "@/xi" and is still "xi/grand.xi".
const StartCase kStartCases[] = {
    {"ExistingXIIsProposedInItsFolder", "@/xi/grand.xi", "@/xi", "@/xi/grand.xi", "Grand Piano"},
    {"MissingFolderGivesTheCurrentDirectoryAndNoFile", "@/none/grand.xi", "@", "", ""},
    {"FolderWithSlashProposesNoFile", "@/xi/", "@/xi", "", ""},
    {"FileThatIsNotXIIsStillProposed", "@/xi/piano.xi", "@/xi", "@/xi/piano.xi", ""},
    {"MissingFileInAnExistingFolderIsProposed", "@/xi/gone.xi", "@/xi", "@/xi/gone.xi", ""},
    {"FileInPlaceOfAFolderGivesTheCurrentDirectory", "@/xi/grand.xi/x.xi", "@", "", ""},
    {"RootFolder", "/", "/", "", ""},
    {"RelativePathStartsAtTheCurrentDirectory", "xi/grand.xi", "@/xi", "xi/grand.xi", "Grand Piano"},
    {"BareNameIsInTheCurrentDirectory", "top.xi", "@", "top.xi", "Top"},
    {"FolderIsNormalisedAndThePathKeptAsWritten", "@/xi/sub/../grand.xi", "@/xi", "@/xi/sub/../grand.xi",
     "Grand Piano"},
    {"EmptyPathGivesTheCurrentDirectory", "", "@", "", ""},
};

class XIChooserStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(XIChooserStartTest, OpensInItsFolderWithItsFile)
{
    const StartCase& c = GetParam();
    // Has to come before the chooser, since the relative cases are resolved against the current
    // directory that it sets up.
    const XIFolder folder;
    const XIChooser chooser(folder.At(c.proposed), Drives({kRootDrive}));
    EXPECT_EQ(chooser.Folder(), folder.At(c.folder));
    EXPECT_EQ(chooser.Path(), folder.At(c.path));
    EXPECT_EQ(chooser.Samples(), ListXISamples(chooser.Path()));
    EXPECT_EQ(chooser.Samples().instrumentName, c.instrument);
    EXPECT_EQ(fs::current_path(), folder.dir.path());  // never changed
}

INSTANTIATE_TEST_SUITE_P(XIChooser, XIChooserStartTest, ::testing::ValuesIn(kStartCases), test::CaseName());

struct SampleCase {
    const char* name;
    const char* path;
    XISampleList expected;
};

// Three kinds of trouble look different. A file that is no XI gives an error line and no name, a
// missing file gives the header without an error, and one cut short in its sample headers keeps
// its name but lists none of its samples, not even "One", whose header is whole. The unnamed
// sample of grand.xi is left out.
const SampleCase kSampleCases[] = {
    {"GoodXIListsItsNamedSamples", "@/xi/grand.xi", {"Grand Piano", {"Samples", "Soft", "Hard"}}},
    {"XIByContentWhateverItsName", "@/xi/organ.dat", {"Organ", {"Samples", "Pipe"}}},
    {"NoSamplesGivesTheHeaderAlone", "@/xi/empty.xi", {"Empty Kit", {"Samples"}}},
    {"NotAnXIShowsTheError", "@/xi/piano.xi", {"", {"Samples", "** ERROR **"}}},
    {"TooManySamplesIsNoXI", "@/xi/crowded.xi", {"", {"Samples", "** ERROR **"}}},
    {"MissingFileShowsTheHeaderAlone", "@/xi/gone.xi", {"", {"Samples"}}},
    {"NoFileShowsTheHeaderAlone", "", {"", {"Samples"}}},
    {"SampleHeadersEndingEarlyAreCorrupt", "@/xi/short.xi", {"Short", {"Samples", "** CORRUPT FILE **"}}},
};

class XISampleListTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(XISampleListTest, ShowsWhatTheFileHolds)
{
    const XIFolder folder;
    EXPECT_EQ(ListXISamples(folder.At(GetParam().path)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(XIChooser, XISampleListTest, ::testing::ValuesIn(kSampleCases), test::CaseName());

// Matches the kind as well as the name, as path folders, subfolders, files and drives share one
// list. With no match it records a failure and returns the list's size, a row for which Activate
// reports no change, so the test can run on. FAIL() would not compile here, since it returns no
// value.
size_t RowOf(const XIChooser& chooser, FileItemKind kind, const std::string& name)
{
    const std::vector<FileItem>& items = chooser.Items();
    for (size_t row = 0; row < items.size(); ++row)
        if (items[row].kind == kind && items[row].name == name) return row;
    ADD_FAILURE() << "no item " << name;
    return items.size();
}

TEST(XIChooser, ListsOnlyXIFilesWhateverTheirNames)
{
    const XIFolder folder;
    const XIChooser chooser(folder.At("@/xi/"), Drives({kRootDrive}));
    std::vector<std::string> contents;
    // Path folders and drives are in the same list and depend on where the temporary folder lies,
    // so they are skipped.
    for (const FileItem& item : chooser.Items())
        if (item.kind == FileItemKind::kSubFolder || item.kind == FileItemKind::kFile) contents.push_back(item.name);
    // The order counts too: the subfolder, then the files by name. The text file piano.xi and the
    // overfull crowded.xi are missing, while organ.dat is listed for its contents.
    EXPECT_EQ(contents, (std::vector<std::string>{"sub", "empty.xi", "grand.xi", "organ.dat", "short.xi"}));
}

TEST(XIChooser, DoubleClicksWalkFoldersAndChooseFiles)
{
    const XIFolder folder;
    XIChooser chooser(folder.At("@/xi/grand.xi"), Drives({kRootDrive}));

    // The row is looked up again before each step, because a change of folder replaces the list
    // and old row numbers no longer fit.
    EXPECT_EQ(chooser.Activate(RowOf(chooser, FileItemKind::kSubFolder, "sub")), XIChooser::Change::kFolder);
    EXPECT_EQ(chooser.Folder(), folder.At("@/xi/sub"));
    EXPECT_EQ(chooser.Path(), folder.At("@/xi/grand.xi"));  // a folder alone chooses nothing

    EXPECT_EQ(chooser.Activate(RowOf(chooser, FileItemKind::kFile, "bell.xi")), XIChooser::Change::kFile);
    EXPECT_EQ(chooser.Path(), folder.At("@/xi/sub/bell.xi"));
    EXPECT_EQ(chooser.Samples(), (XISampleList{"Bell", {"Samples", "Ding"}}));

    // The last folder of the path is the one shown.
    EXPECT_EQ(chooser.Activate(RowOf(chooser, FileItemKind::kPathFolder, "sub")), XIChooser::Change::kNothing);
    EXPECT_EQ(chooser.Folder(), folder.At("@/xi/sub"));
    EXPECT_EQ(chooser.Activate(RowOf(chooser, FileItemKind::kPathFolder, "xi")), XIChooser::Change::kFolder);
    EXPECT_EQ(chooser.Folder(), folder.At("@/xi"));
    // One past the last row, which must be harmless.
    EXPECT_EQ(chooser.Activate(chooser.Items().size()), XIChooser::Change::kNothing);
    EXPECT_EQ(fs::current_path(), folder.dir.path());
}

TEST(XIChooser, DriveOpensAtItsMountPointUnlessItCannotBeListed)
{
    const XIFolder folder;
    const Drive stick = {DriveKind::kRemovable, folder.At("@")};
    // Nothing creates "@/card", so this drive has a mount point that cannot be listed, like a card
    // reader with no card in it.
    const Drive emptyReader = {DriveKind::kRemovable, folder.At("@/card")};
    XIChooser chooser(folder.At("@/xi/sub/bell.xi"), Drives({kRootDrive, stick, emptyReader}));
    // A copy, so that it still holds the old list if the chooser changes its own.
    const std::vector<FileItem> before = chooser.Items();

    // A drive that fails to open must leave both the folder and the list as they were, not an
    // empty view.
    EXPECT_EQ(chooser.Activate(RowOf(chooser, FileItemKind::kRemovableDrive, emptyReader.mountPoint)),
              XIChooser::Change::kNothing);
    EXPECT_EQ(chooser.Folder(), folder.At("@/xi/sub"));
    EXPECT_EQ(chooser.Items(), before);

    EXPECT_EQ(chooser.Activate(RowOf(chooser, FileItemKind::kRemovableDrive, stick.mountPoint)),
              XIChooser::Change::kFolder);
    EXPECT_EQ(chooser.Folder(), stick.mountPoint);
    EXPECT_EQ(chooser.Activate(RowOf(chooser, FileItemKind::kFile, "top.xi")), XIChooser::Change::kFile);
    // The mount point has no slash at its end, so one is put between it and the file name.
    EXPECT_EQ(chooser.Path(), stick.mountPoint + "/top.xi");

    // For the root just the folder is checked, since its contents differ from one machine to
    // another.
    EXPECT_EQ(chooser.Activate(RowOf(chooser, FileItemKind::kFixedDrive, "/")), XIChooser::Change::kFolder);
    EXPECT_EQ(chooser.Folder(), "/");
}

} // namespace
} // namespace sevrak
