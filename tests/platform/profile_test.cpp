/*
 * Exercises the INI reader and editor on text in memory first, then on real files in a temporary
 * folder. The text tests are table-driven: each parses a string, reads or sets one key, and
 * compares the value or the whole resulting text. The failure tests take a snapshot of the folder
 * once the awkward target exists, try to load or save, and compare with a second snapshot, so a
 * changed file or a stray temporary one shows up. The last tests use the free functions on a path,
 * which open the file anew at each call, and check permissions and links too.
 */
#include "platform/profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_failure.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using test::PrintTo;

// Differs from every value in the tables, so getting it back proves that the key was not found.
constexpr const char* kDefault = "(default)";

struct GetStringCase {
    const char* name;
    const char* ini;
    const char* section;
    const char* key;
    size_t bufferSize;  // terminator included
    const char* expected;
};

// Lookup stops at the first section of the name: with j only in the second [a], the answer is the
// default. The buffer size counts the terminator, so size 4 cuts "abcd" to "abc" and the default
// to "(de", and size 0 gives an empty string.
const GetStringCase kGetStringCases[] = {
    {"SectionAndKeyIgnoreCase", "[CoNfIg]\nPaTh=a\n", "config", "PATH", 80, "a"},
    {"BlanksAroundNamesAndValuesAreTrimmed", "  [ Config ]  \n\t Path \t=  a b  \n", "Config", "Path", 80, "a b"},
    {"ValueKeepsLaterEqualsSigns", "[A]\nk=x=y\n", "A", "k", 80, "x=y"},
    {"TextAfterTheHeaderIsIgnored", "[A] ; about A\nk=1\n", "A", "k", 80, "1"},
    {"FirstKeyWins", "[A]\nk=1\nK=2\n", "A", "k", 80, "1"},
    {"FirstSectionWins", "[A]\nk=1\n[a]\nk=2\n", "A", "k", 80, "1"},
    {"LaterSameSectionIsNotSearched", "[A]\nk=1\n[a]\nj=2\n", "A", "j", 80, kDefault},
    {"MissingSectionGivesTheDefault", "[A]\nk=1\n", "B", "k", 80, kDefault},
    {"MissingKeyGivesTheDefault", "[A]\nk=1\n[B]\nj=2\n", "A", "j", 80, kDefault},
    {"KeysBeforeAnySectionAreNeverMatched", "k=1\n[A]\n", "A", "k", 80, kDefault},
    {"CommentsAndJunkAreNotKeys", "[A]\n;k=1\n#k=2\nk\n[k=3\n", "A", "k", 80, kDefault},
    {"EmptyValueIsAValue", "[A]\nk=\n", "A", "k", 80, ""},
    {"CrlfLeavesNoCarriageReturn", "[A]\r\nk=1\r\n", "A", "k", 80, "1"},
    {"LastLineWithoutLineEnd", "[A]\nk=1", "A", "k", 80, "1"},
    {"AfterAByteOrderMark", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", 80, "1"},
    {"CrLineEnds", "[A]\rj=2\rk=1\r", "A", "k", 80, "1"},
    {"CrLineEndsAfterAByteOrderMark", "\xEF\xBB\xBF[A]\rk=1", "A", "k", 80, "1"},
    {"ValueIsCutToTheBuffer", "[A]\nk=abcd\n", "A", "k", 4, "abc"},
    {"DefaultIsCutToTheBuffer", "", "A", "k", 4, "(de"},
    {"ZeroBufferGivesNothing", "[A]\nk=abcd\n", "A", "k", 0, ""},
};

class GetStringTest : public ::testing::TestWithParam<GetStringCase> {};

TEST_P(GetStringTest, ReadsTheValue)
{
    const GetStringCase& c = GetParam();
    EXPECT_EQ(Profile::Parse(c.ini).GetString(c.section, c.key, kDefault, c.bufferSize), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Profile, GetStringTest, ::testing::ValuesIn(kGetStringCases), test::CaseName());

struct GetIntCase {
    const char* name;
    const char* ini;
    int expected;  // read from [A] k with the default 42
};

// Not zero, so that a missing key (42) can be told from a key that is there without a number (0).
constexpr int kIntDefault = 42;

// A key that is present doesn't fall back to the default. Reading stops at the first character
// that can't continue a decimal number: "12abc" gives 12, and "0x10" stops at the x and gives 0.
// Values out of range clamp, so -2147483649, one below the smallest int, gives -2147483648.
const GetIntCase kGetIntCases[] = {
    {"Negative", "[A]\nk = -5\n", -5},
    {"PlusSign", "[A]\nk=+7\n", 7},
    {"TrailingJunkIsIgnored", "[A]\nk=12abc\n", 12},
    {"NoDigitsGiveZero", "[A]\nk=abc\n", 0},
    {"EmptyValueGivesZero", "[A]\nk=\n", 0},
    {"SignAloneGivesZero", "[A]\nk=-\n", 0},
    {"HexIsNotRead", "[A]\nk=0x10\n", 0},
    {"OverflowClampsToTheLargestInt", "[A]\nk=99999999999999999999\n", std::numeric_limits<int>::max()},
    {"SmallestIntIsExact", "[A]\nk=-2147483648\n", std::numeric_limits<int>::min()},
    {"UnderflowClampsToTheSmallestInt", "[A]\nk=-2147483649\n", std::numeric_limits<int>::min()},
    {"MissingKeyGivesTheDefault", "[A]\nj=1\n", kIntDefault},
};

class GetIntTest : public ::testing::TestWithParam<GetIntCase> {};

TEST_P(GetIntTest, ReadsTheLeadingNumber)
{
    const GetIntCase& c = GetParam();
    EXPECT_EQ(Profile::Parse(c.ini).GetInt("A", "k", kIntDefault), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Profile, GetIntTest, ::testing::ValuesIn(kGetIntCases), test::CaseName());

struct SetCase {
    const char* name;
    const char* ini;
    const char* section;
    const char* key;
    const char* value;
    const char* expected;  // the whole text afterwards
};

// A replaced line keeps its indent, its spelling of the key and the blanks around the equals sign,
// and loses only trailing blanks: "  Key = old  " set through "KEY" becomes "  Key = new". A key
// missing from the first section of the name is added there even if a later section of that name
// has it, because reading looks no further than the first.
const SetCase kSetCases[] = {
    {"ReplacesInPlaceKeepingEveryOtherLine", "; head\n[A]\n  Key = old  \n# note\njunk\n\n[B]\nkey=b\n", "a", "KEY",
     "new", "; head\n[A]\n  Key = new\n# note\njunk\n\n[B]\nkey=b\n"},
    // Only the first is read: the copies would keep values not in use.
    {"ReplacesTheFirstMatchAndDropsTheOthers", "[A]\nk=1\nK=2\n[a]\nk=3\n[B]\nk=4\n", "A", "k", "9",
     "[A]\nk=9\n[a]\n[B]\nk=4\n"},
    {"DropsACopyOnALastLineWithoutLineEnd", "[A]\nk=1\nk=2", "A", "k", "9", "[A]\nk=9\n"},
    {"DropsACopyInALaterSectionOfTheName", "[A]\nx=1\n[a]\nk=2\n", "A", "k", "9", "[A]\nx=1\nk=9\n[a]\n"},
    {"CrLineEndsAreKept", "[A]\rk=1\r", "A", "j", "2", "[A]\rk=1\rj=2\r"},
    {"ByteOrderMarkIsKept", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
    {"AppendsAfterTheLastKeyOfTheSection", "[A]\nx=1\n; about B\n\n[B]\ny=2\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n; about B\n\n[B]\ny=2\n"},
    {"AppendsRightAfterAHeaderWithoutKeys", "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
    {"KeyBeforeAnySectionIsLeftAlone", "k=1\n[A]\n", "A", "k", "2", "k=1\n[A]\nk=2\n"},
    {"NewSectionGoesToTheEndAfterABlankLine", "[A]\nx=1\n", "B", "k", "v", "[A]\nx=1\n\n[B]\nk=v\n"},
    {"NoSecondBlankLineBeforeANewSection", "[A]\nx=1\n\n", "B", "k", "v", "[A]\nx=1\n\n[B]\nk=v\n"},
    {"EmptyFileGetsJustTheSection", "", "B", "k", "v", "[B]\nk=v\n"},
    {"LastLineWithoutLineEndStaysSoWhenReplaced", "[A]\nx=1", "A", "x", "2", "[A]\nx=2"},
    {"LastLineWithoutLineEndGetsOneBeforeAnAppend", "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2\n"},
    {"CrlfIsKeptForAddedLines", "[A]\r\nx=1\r\n", "B", "k", "v", "[A]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n"},
    {"LineBreakEndsTheValue", "[A]\nk=1\n", "A", "k", "a\n[B]\nk=2", "[A]\nk=a\n"},
};

class SetTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetTest, RewritesOnlyWhatItMust)
{
    const SetCase& c = GetParam();
    Profile profile = Profile::Parse(c.ini);
    profile.Set(c.section, c.key, c.value);
    EXPECT_EQ(profile.Text(), c.expected);
    // Reading finds what was written.
    const std::string value(c.value);
    // A value with a line break is stored only up to the break, so "a\n[B]\nk=2" must read back as
    // "a" and can't add a section. Without a break find gives npos, and substr then keeps the
    // whole value.
    EXPECT_EQ(profile.GetString(c.section, c.key, kDefault, 80), value.substr(0, value.find('\n')));
}

INSTANTIATE_TEST_SUITE_P(Profile, SetTest, ::testing::ValuesIn(kSetCases), test::CaseName());

// Reads the bytes unchanged, NULs and carriage returns included. The file must exist, since
// file_size throws otherwise.
std::string Contents(const std::filesystem::path& path)
{
    std::string text(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// Every entry under `root`, with the contents of the files.
std::set<std::pair<std::string, std::string>> Tree(const std::filesystem::path& root)
{
    std::set<std::pair<std::string, std::string>> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        // Only regular files are opened: opening a FIFO that has no writer would block the test
        // for good.
        tree.emplace(relative, entry.is_regular_file() ? Contents(entry.path()) : "(not a file)");
    }
    return tree;
}

// The inner folder keeps the target from being empty, so a plain remove can't clear it away, and
// its loss would show in the tree.
void MakeFolder(const test::TempDir& dir, const std::string& name)
{
    std::filesystem::create_directories(dir.path() / name / "inside");
}

// A failed ASSERT leaves only this helper; the test that called it carries on.
void MakeFifo(const test::TempDir& dir, const std::string& name)
{
    ASSERT_EQ(mkfifo(dir.Path(name).c_str(), 0644), 0);
}

void MakeHugeFile(const test::TempDir& dir, const std::string& name)
{
    dir.Write(name, "[A]\nk=1\n");
    // One byte more than 16 MiB, 16777217 in all, with zeros after the text. The start is still
    // valid INI, so a reader that took the file would find k=1 instead of the default.
    std::filesystem::resize_file(dir.Path(name), (std::size_t{16} << 20) + 1);  // sparse: costs no disk
}

// Each case starts from a folder holding "SEVRAK.INI"; `make` adds the rest.
struct FileFailureCase {
    const char* name;
    const char* target;  // within the folder
    // Called with the folder and `target`; nullptr where the path fails without anything being
    // added.
    void (*make)(const test::TempDir&, const std::string&);
};

const FileFailureCase kFailedSaveCases[] = {
    {"IntoAMissingFolder", "missing/SEVRAK.INI", nullptr},
    {"UnderAPlainFile", "SEVRAK.INI/SEVRAK.INI", nullptr},
    {"OverAFolder", "folder", MakeFolder},
};

class FailedSaveTest : public ::testing::TestWithParam<FileFailureCase> {};

TEST_P(FailedSaveTest, LeavesNoTraceBehind)
{
    const FileFailureCase& c = GetParam();
    test::TempDir dir;
    dir.Write("SEVRAK.INI", "[A]\nk=1\n");
    if (c.make) c.make(dir, c.target);
    // Taken after `make`, so that only what Save does can differ. Save would write k=2 where
    // SEVRAK.INI holds k=1, so a write to the wrong file shows as well.
    const auto before = Tree(dir.path());

    EXPECT_FALSE(Profile::Parse("[A]\nk=2\n").Save(dir.Path(c.target)));
    EXPECT_EQ(Tree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Profile, FailedSaveTest, ::testing::ValuesIn(kFailedSaveCases), test::CaseName());

// A literal with the NULs inside it.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    // N counts the terminator the compiler adds, and N - 1 drops it. Building the string from the
    // pointer alone would stop at the first NUL inside.
    return std::string(text, N - 1);
}

// "[A]\nk=1\n" in UTF-16 with its byte-order mark.
void MakeUtf16Le(const test::TempDir& dir, const std::string& name)
{
    // The literal is split before the 1 because "\01" would be read as a single octal escape. The
    // last \0 is written out, being the high byte of the line feed: 2 bytes of mark and 8
    // characters make 18 bytes.
    dir.Write(name, Bytes("\xFF\xFE[\0A\0]\0\n\0k\0=\0" "1\0\n\0"));
}

void MakeUtf16Be(const test::TempDir& dir, const std::string& name)
{
    dir.Write(name, Bytes("\xFE\xFF\0[\0A\0]\0\n\0k\0=\0" "1\0\n"));
}

const FileFailureCase kUnreadableCases[] = {
    {"Utf16LittleEndian", "utf16le.ini", MakeUtf16Le},
    {"Utf16BigEndian", "utf16be.ini", MakeUtf16Be},
    {"TooBig", "huge.ini", MakeHugeFile},
    {"Fifo", "fifo.ini", MakeFifo},
    {"Folder", "folder", MakeFolder},
};

class UnreadableFileTest : public ::testing::TestWithParam<FileFailureCase> {};

TEST_P(UnreadableFileTest, ReadsAsEmptyAndIsNotOverwritten)
{
    const FileFailureCase& c = GetParam();
    test::TempDir dir;
    dir.Write("SEVRAK.INI", "[A]\nk=1\n");
    // Called without a null check, so every row of kUnreadableCases needs a `make`.
    c.make(dir, c.target);
    const auto before = Tree(dir.path());
    const std::string path = dir.Path(c.target);

    // Starts with content so that the empty text below proves that a failed Load clears the
    // profile.
    Profile profile = Profile::Parse("[A]\nk=1\n");
    EXPECT_FALSE(Profile::Load(path, profile));
    EXPECT_EQ(profile.Text(), "");
    EXPECT_EQ(GetPrivateProfileInt("A", "k", kIntDefault, path), kIntDefault);
    // Since the file reads as empty, a write that went ahead would leave just the new section and
    // key and lose the rest.
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "2", path));
    EXPECT_EQ(Tree(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Profile, UnreadableFileTest, ::testing::ValuesIn(kUnreadableCases), test::CaseName());

TEST(ProfileFile, Utf16IsRefusedWithTheReason)
{
    test::TempDir dir;
    for (const auto make : {MakeUtf16Le, MakeUtf16Be}) {
        make(dir, "SEVRAK.INI");
        // The last failure outlives the call that noted it; without this the second round could
        // pass on the first one's record.
        ClearFileFailure();
        Profile profile;
        EXPECT_FALSE(Profile::Load(dir.Path("SEVRAK.INI"), profile));
        ASSERT_TRUE(LastFileFailure().has_value());
        EXPECT_EQ(LastFileFailure()->path, dir.Path("SEVRAK.INI"));
        EXPECT_EQ(LastFileFailure()->reason, "the file is in UTF-16; save it as UTF-8");
    }
}

// Follows links and keeps only the permission bits. It uses EXPECT because ASSERT needs a function
// returning void; if stat fails, the zeroed struct gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(ProfileFile, FreeFunctionsCreateReadAndRewriteAFile)
{
    test::TempDir dir;
    const std::string path = dir.Path("SEVRAK.INI");
    EXPECT_EQ(GetPrivateProfileInt("Config", "Quantize", kIntDefault, path), kIntDefault);
    EXPECT_EQ(GetPrivateProfileString("Config", "Name", "none", 80, path), "none");

    ASSERT_TRUE(WritePrivateProfileString("Config", "Quantize", "3", path));
    EXPECT_EQ(dir.Read("SEVRAK.INI"), "[Config]\nQuantize=3\n");
    // The mask can only be read by setting it, so it is put back at once. A new file should have
    // 0666 less the mask, for example 0644 under 022.
    const mode_t umaskNow = umask(0);
    umask(umaskNow);
    EXPECT_EQ(ModeOf(path), 0666 & ~umaskNow);

    dir.Write("SEVRAK.INI", "; mine\r\n[config]\r\nquantize = 1\r\n");
    // A mode that a newly created file would not have under the common mask 022, so finding it
    // after two writes shows that rewriting keeps the permissions.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(WritePrivateProfileString("Config", "Quantize", "4", path));
    ASSERT_TRUE(WritePrivateProfileString("Config", "Name", "Sevrak demo song", path));
    EXPECT_EQ(dir.Read("SEVRAK.INI"), "; mine\r\n[config]\r\nquantize = 4\r\nName=Sevrak demo song\r\n");
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_EQ(GetPrivateProfileInt("CONFIG", "QUANTIZE", kIntDefault, path), 4);
    // Seven includes the terminator, which leaves six characters of "Sevrak demo song".
    EXPECT_EQ(GetPrivateProfileString("Config", "Name", "none", 7, path), "Sevrak");

    Profile loaded;
    EXPECT_TRUE(Profile::Load(path, loaded));
    EXPECT_EQ(loaded.Text(), dir.Read("SEVRAK.INI"));
    EXPECT_EQ(Tree(dir.path()).size(), 1u) << "no temporary file is left";
}

TEST(ProfileFile, SaveThroughALinkRewritesTheFileItPointsTo)
{
    test::TempDir dir;
    dir.Write("real.ini", "[A]\nk=1\n");
    std::filesystem::create_symlink("real.ini", dir.path() / "link.ini");

    ASSERT_TRUE(WritePrivateProfileString("A", "k", "2", dir.Path("link.ini")));
    // Renaming a new file onto the link's own path would turn the link into a regular file and
    // leave real.ini with k=1.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "link.ini"));
    EXPECT_EQ(dir.Read("real.ini"), "[A]\nk=2\n");
}

} // namespace
} // namespace sevrak
