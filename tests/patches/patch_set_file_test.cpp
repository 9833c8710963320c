/*
 * Checks reading, writing, starting up with, loading and saving patch sets, INI-style text that
 * holds XI paths and settings per program. The expected results come from small in-code sets, most
 * often put in a temporary folder, taken through the loader or saver and compared field by field.
 * Message texts are caught by a recording callback, while the reason for a refused file is read
 * from a last-failure record that outlives the call, so some tests clear it first. The save tests
 * load from one folder, write to another and then compare the files the paths open, since the path
 * texts themselves may change.
 */
#include "patches/patch_set_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/conv_settings.h"
#include "platform/file_failure.h"
#include "platform/profile.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_conversion.h"

namespace sevrak {
namespace {

using Messages = std::vector<std::string>;
using test::PrintTo;

// The returned function holds a reference to the vector, so the vector must outlive it. Caption
// and text are joined as "caption: text", which lets one string comparison check both.
MessageBoxFn Recorder(Messages& messages)
{
    return [&messages](std::string_view text, std::string_view caption) {
        messages.push_back(std::string(caption) + ": " + std::string(text));
    };
}

// Indexes here count from 0 while the drum keys in the file count from 1, so DrumInst[3] is
// written as DrumInst4. The set has neither key ranges nor extra kits, which makes it the base
// that the section tests compare against. Programs left unset keep ModSens 0, not the 2 that
// reading a file without the key gives.
ConvSettings SampleSet()
{
    ConvSettings s;
    s.Name[0] = "Grand Piano";
    s.Inst[0] = "xi/piano.xi";
    s.ModSens[0] = 1;
    s.Name[5] = "Electric Piano 2";
    s.ModSens[5] = 9;  // more than the page offers; kept as it is
    s.Inst[127] = "/usr/share/sevrak/xi/Gunshot.xi";
    s.DrumChan = 0;
    s.DrumInst[0] = "drums/kit.xi";
    s.DrumInst[3] = "drums/extra.xi";
    return s;
}

// PatchConfigFile and PatchSetDirectory are left out on purpose of the comparison: two sets with
// the same contents may come from different files. Tests that care about those two fields check
// them on their own.
void ExpectSameSet(const ConvSettings& a, const ConvSettings& b)
{
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Inst, b.Inst);
    EXPECT_EQ(a.ModSens, b.ModSens);
    EXPECT_EQ(a.DrumChan, b.DrumChan);
    EXPECT_EQ(a.DrumInst, b.DrumInst);
    EXPECT_EQ(a.Ranges, b.Ranges);
    EXPECT_EQ(a.Kits, b.Kits);
}

// What is read as a patch set, what is refused and why; a refused file
// changes nothing, and the desktop's LOAD keeps its one text.
struct ReadCase {
    const char* name;
    const char* content;  // nullptr: the path is given as it stands
    const char* path;     // under the test's folder, or absolute
    PatchSetRead result;
    const char* text;     // for the command line, %s = the path
    const char* reason;   // the noted reason, "" for none
};

// Each row runs through both the plain loader and the LOAD command when the file is refused, so
// that the two can't drift apart in what they say.
class PatchSetReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PatchSetReadTest, ReadsOrSaysWhyNot)
{
    const ReadCase& c = GetParam();
    test::TempDir dir;
    // An absolute path is used as it is, a row with content gets its file written first, and a row
    // without content names something under the folder that is not created here. With "." that is
    // the temporary folder itself.
    const std::string path = c.path[0] == '/' ? c.path : c.content ? dir.Write(c.path, c.content) : dir.Path(c.path);
    // The last failure is shared between calls. Without this, a reason left by an earlier case
    // could pass for the one expected here.
    ClearFileFailure();
    ConvSettings s = SampleSet();
    EXPECT_EQ(LoadPatchSetFile(path, s), c.result);
    if (c.result != PatchSetRead::kRead) {
        ExpectSameSet(s, SampleSet());
        std::string text = c.text;
        // Each refused row needs a "%s" in its text: without one, find gives npos and replace
        // throws instead of failing the comparison.
        text.replace(text.find("%s"), 2, path);
        EXPECT_EQ(PatchSetReadText(c.result, path), text);
        ASSERT_TRUE(LastFileFailure().has_value());
        EXPECT_EQ(LastFileFailure()->reason, c.reason);

        // The same file goes through LOAD with the set still unchanged from the first attempt. The
        // command must return false and send exactly one message.
        Messages messages;
        EXPECT_FALSE(LoadPatchSetCommand(path, s, Recorder(messages)));
        // LOAD says the same: a file that is there is not called missing.
        EXPECT_EQ(messages, Messages{"Patch File Load Error: " + text});
    } else {
        // The sample set has DrumChan 0, so a 3 here can only have come from the file.
        EXPECT_EQ(s.DrumChan, 3);
    }
}

// The rows separate three refusals: nothing at the path, something there that can't be read as a
// file, and a readable file without a [Patches] section. /dev/null would read as empty, so its
// reason shows that the kind of file is looked at before the content; the Empty row is a regular
// file of no bytes and gets the other result.
const ReadCase kReadCases[] = {
    {"PatchSet", "[Patches]\nDrumChan=3\n", "a.svp", PatchSetRead::kRead, "", ""},
    {"Missing", nullptr, "none.svp", PatchSetRead::kMissing, "Patch file - %s does not exist", "No such file or directory"},
    {"Folder", nullptr, ".", PatchSetRead::kCantRead, "Can't read the patch file - %s", "Is a directory"},
    {"Device", nullptr, "/dev/null", PatchSetRead::kCantRead, "Can't read the patch file - %s", "not a regular file"},
    {"Empty", "", "empty.svp", PatchSetRead::kNotAPatchSet, "The file - %s - is not a patch file",
     "it has no [Patches] section"},
    {"Binary", "MThd\x01\x02\xff\n\x7fELF", "song.mid", PatchSetRead::kNotAPatchSet,
     "The file - %s - is not a patch file", "it has no [Patches] section"},
    {"OtherSection", "[Config]\nQuantize=1\n", "SEVRAK.INI", PatchSetRead::kNotAPatchSet,
     "The file - %s - is not a patch file", "it has no [Patches] section"},
};
INSTANTIATE_TEST_SUITE_P(PatchSetFile, PatchSetReadTest, ::testing::ValuesIn(kReadCases), test::CaseName());

// Starting from a filled set shows that reading replaces it whole: a key the file lacks falls back
// to the reader's default, not to the value held before. Those defaults are ModSens 2 and DrumChan
// 10, whereas a newly made set has ModSens 0.
TEST(PatchSetFile, HeaderAloneGivesBlankProgramsWithDefaults)
{
    ConvSettings s = SampleSet();
    ReadPatchSet(Profile::Parse("[Patches]\n"), s);
    for (int p = 0; p < kPrograms; ++p) {
        EXPECT_EQ(s.Name[p], "");
        EXPECT_EQ(s.Inst[p], "");
        EXPECT_EQ(s.ModSens[p], 2);
    }
    EXPECT_EQ(s.DrumChan, 10);
    for (const std::string& drum : s.DrumInst) EXPECT_EQ(drum, "");
}

// Section and key names are matched whatever their case, as [patches], name3 and INST3 show. The
// 40-character name comes back with 29, the 100-character path in full. Numbers are not forced
// into a range either: ModSens -4 and DrumChan 0 are kept.
TEST(PatchSetFile, NamesAreCutTo29CharactersAndPathsKeptWhole)
{
    const std::string longName(40, 'n');
    const std::string longPath = "/" + std::string(99, 'p');
    ConvSettings s;
    ReadPatchSet(Profile::Parse("[patches]\nname3=" + longName + "\nINST3=" + longPath + "\nDrumInst2=" + longPath +
                                "\nDrumChan=0\nModSens3=-4\n"),
                 s);
    EXPECT_EQ(s.Name[3], std::string(29, 'n'));
    EXPECT_EQ(s.Inst[3], longPath);
    EXPECT_EQ(s.DrumInst[1], longPath);
    EXPECT_EQ(s.DrumChan, 0);
    EXPECT_EQ(s.ModSens[3], -4);
}

TEST(PatchSetFile, WritesAll389KeysInOrder)
{
    Profile file;
    WritePatchSet(SampleSet(), file);
    const std::string text = file.Text();
    // rfind with a start of 0 can match only at the very beginning, so a result of 0 means the
    // text starts with these lines. Blank programs are written too, with empty values.
    EXPECT_EQ(text.rfind("[Patches]\nName0=Grand Piano\nInst0=xi/piano.xi\nModSens0=1\nName1=\nInst1=\nModSens1=0\n", 0), 0u);
    EXPECT_NE(text.find("Name5=Electric Piano 2\nInst5=\nModSens5=9\n"), std::string::npos);
    const std::string tail = "ModSens127=0\nDrumChan=0\nDrumInst1=drums/kit.xi\nDrumInst2=\nDrumInst3=\nDrumInst4=drums/extra.xi\n";
    // Keeps the subtraction on the next line from wrapping round, which would make substr throw on
    // a text that is too short.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // 128 programs with 3 keys each give 384, and DrumChan and 4 drum XIs make 389. Counting "="
    // works because no name or path in the sample set contains one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 389);
}

// Writing goes into the file that is already there: the foreign section, its comment line and its
// place before [Patches] survive, while the old Name0 is replaced where it stood.
TEST(PatchSetFile, WriteThenReadGivesTheSameSetAndKeepsOtherSections)
{
    test::TempDir dir;
    const std::string path = dir.Write("mine.svp", "[Notes]\n; kept\nAuthor=me\n[Patches]\nName0=old\n");
    ASSERT_TRUE(WritePatchSetFile(path, SampleSet()));
    ConvSettings back;
    ASSERT_TRUE(ReadPatchSetFile(path, back));
    ExpectSameSet(back, SampleSet());
    EXPECT_EQ(dir.Read("mine.svp").rfind("[Notes]\n; kept\nAuthor=me\n[Patches]\nName0=Grand Piano\n", 0), 0u);
    // Reading also records the folder of the file. ResolvePatchPath looks there first for relative
    // XI paths, so a set without it would open other files.
    EXPECT_EQ(back.PatchSetDirectory, dir.path().string());
}

// A program's key ranges as the file's line reads.
struct KeyRangeTextCase {
    const char* name;
    const char* text;
    std::vector<KeyRange> ranges;
};

// Ranges that can't be used are dropped one by one without spoiling the rest. In "40-60; 50-70;
// 10-20; 61-61" the second starts inside the first and the third lies below it, but 61 is just
// past 60 and stays, so the kept ranges rise and never overlap. After three kept ranges a fourth
// is dropped. The semicolon inside "low;1.xi" belongs to the path, while the one before "84-127"
// ends an entry.
const KeyRangeTextCase kKeyRangeTexts[] = {
    {"None", "", {}},
    {"One", "84-127 gm/005-keys-84-127.xi", {{84, 127, "gm/005-keys-84-127.xi"}}},
    {"Two", "0-47 gm/low.xi; 84-127 gm/high.xi", {{0, 47, "gm/low.xi"}, {84, 127, "gm/high.xi"}}},
    {"PathsWithBlanksAndSemicolons", "0-47  my xis/low;1.xi;  84-127 /abs/high.xi ",
     {{0, 47, "my xis/low;1.xi"}, {84, 127, "/abs/high.xi"}}},
    {"OutOfKeysOrBackwardsOrWithoutXI", "0-128 a.xi; 50-40 b.xi; 60-70 ; 90-95 c.xi", {{90, 95, "c.xi"}}},
    {"OverlappingOrOutOfOrder", "40-60 a.xi; 50-70 b.xi; 10-20 c.xi; 61-61 d.xi",
     {{40, 60, "a.xi"}, {61, 61, "d.xi"}}},
    {"MoreThanASetHolds", "0-9 a.xi; 10-19 b.xi; 20-29 c.xi; 30-39 d.xi",
     {{0, 9, "a.xi"}, {10, 19, "b.xi"}, {20, 29, "c.xi"}}},
    {"NotARange", "gm/high.xi", {}},
};

class KeyRangeTextTest : public ::testing::TestWithParam<KeyRangeTextCase> {};

TEST_P(KeyRangeTextTest, ReadsTheRangesItCanUse)
{
    EXPECT_EQ(ParseKeyRanges(GetParam().text), GetParam().ranges);
    // The way back starts from the expected ranges, not from the row's text, since extra blanks
    // and dropped entries are not meant to come back.
    EXPECT_EQ(ParseKeyRanges(KeyRangesText(GetParam().ranges)), GetParam().ranges);
}

INSTANTIATE_TEST_SUITE_P(PatchSetFile, KeyRangeTextTest, ::testing::ValuesIn(kKeyRangeTexts), test::CaseName());

// Program 0 has a gap from key 36 to 83 that no range covers; there the program's own Inst plays.
// Program 127 is the last one, so both ends of the program list are tried.
ConvSettings SetWithRanges()
{
    ConvSettings s = SampleSet();
    s.Ranges[0] = {{0, 35, "xi/piano-low.xi"}, {84, 127, "xi/piano-high.xi"}};
    s.Ranges[127] = {{96, 127, "/usr/share/sevrak/xi/Gunshot-high.xi"}};
    return s;
}

// The ranges go into a section of their own: the Patches section is what
// it is without them, a whole set for a reader that knows no other, and a
// program that has lost its ranges loses its line's value.
TEST(PatchSetFile, KeyRangesAreASectionThatOlderReadersPassOver)
{
    test::TempDir dir;
    const std::string path = dir.Path("ranged.svp");
    ASSERT_TRUE(WritePatchSetFile(path, SetWithRanges()));
    ConvSettings back;
    ASSERT_TRUE(ReadPatchSetFile(path, back));
    ExpectSameSet(back, SetWithRanges());
    const std::string text = dir.Read("ranged.svp");
    // Programs without ranges get no line in a newly written section, so Inst127 follows straight
    // after Inst0.
    EXPECT_NE(text.find("\n[KeyRanges]\nInst0=0-35 xi/piano-low.xi; 84-127 xi/piano-high.xi\n"
                        "Inst127=96-127 /usr/share/sevrak/xi/Gunshot-high.xi\n"),
              std::string::npos);

    Profile plain;
    WritePatchSet(SampleSet(), plain);
    const size_t section = text.find("[KeyRanges]");
    ASSERT_NE(section, std::string::npos);
    EXPECT_EQ(text.substr(0, section), plain.Text() + "\n");  // a blank line before the new section
    // Reading just the part before the new section stands for a reader that knows nothing of
    // ranges: it must get the complete plain set.
    ConvSettings old;
    ReadPatchSet(Profile::Parse(text.substr(0, section)), old);
    ExpectSameSet(old, SampleSet());

    // This writes over the file that still has program 0's ranges, so its line must be emptied or
    // the old ranges would return on the next read. As back still holds them from the first read,
    // the comparison also shows that reading clears them.
    ConvSettings fewer = SetWithRanges();
    fewer.Ranges[0].clear();
    ASSERT_TRUE(WritePatchSetFile(path, fewer));
    ASSERT_TRUE(ReadPatchSetFile(path, back));
    ExpectSameSet(back, fewer);
    EXPECT_NE(dir.Read("ranged.svp").find("[KeyRanges]\nInst0=\nInst127=96-127"), std::string::npos);
}

// The kits besides the standard one go into a section of their own: the
// Patches section, with its four drum XIs the standard kit, is what it is
// without them; a kit that went loses its keys' values; a kit of program 0
// (the standard kit's) or without an XI is none.
TEST(PatchSetFile, DrumKitsAreASectionThatOlderReadersPassOver)
{
    test::TempDir dir;
    const std::string path = dir.Path("kits.svp");
    ConvSettings kits = SampleSet();
    // The first kit fills one of its four XI places and the second fills all four, so empty places
    // have to survive the trip too.
    kits.Kits = {{8, "Room", {"drums/room-1.xi", "", "", ""}}, {25, "TR 808", {"a.xi", "b.xi", "c.xi", "d.xi"}}};
    ASSERT_TRUE(WritePatchSetFile(path, kits));
    ConvSettings back;
    ASSERT_TRUE(ReadPatchSetFile(path, back));
    ExpectSameSet(back, kits);
    // DrumKitOf gives the kit's place counted from 1, so program 25, second in the list, is 2. 0
    // is the standard kit, and a program with no kit of its own, such as 9, gets it as well.
    EXPECT_EQ(DrumKitOf(back, 25), 2);
    EXPECT_EQ(DrumKitOf(back, 0), 0);
    EXPECT_EQ(DrumKitOf(back, 9), 0);
    // The drum XIs are numbered in one run, four to a kit, with the standard kit first. Number 4
    // is thus the first XI of kit 1, and 11 = 2 * 4 + 3 is the last XI of kit 2. One past the end
    // gives an empty path.
    EXPECT_EQ(DrumXIPath(back, 3), "drums/extra.xi");
    EXPECT_EQ(DrumXIPath(back, 4), "drums/room-1.xi");
    EXPECT_EQ(DrumXIPath(back, 11), "d.xi");
    EXPECT_EQ(DrumXIPath(back, 12), "");
    const std::string text = dir.Read("kits.svp");
    EXPECT_NE(text.find("\n[DrumKits]\nKit8=Room\nKit8Inst1=drums/room-1.xi\nKit8Inst2=\nKit8Inst3=\nKit8Inst4=\n"
                        "Kit25=TR 808\nKit25Inst1=a.xi\n"),
              std::string::npos);
    Profile plain;
    WritePatchSet(SampleSet(), plain);
    const size_t section = text.find("[DrumKits]");
    ASSERT_NE(section, std::string::npos);
    EXPECT_EQ(text.substr(0, section), plain.Text() + "\n");

    // Kit 8 goes while kit 25 stays, so kit 25 moves up to first place. The file's keys carry the
    // program number, not the place, and so its lines still fit.
    ConvSettings fewer = kits;
    fewer.Kits.erase(fewer.Kits.begin());
    ASSERT_TRUE(WritePatchSetFile(path, fewer));
    ASSERT_TRUE(ReadPatchSetFile(path, back));
    ExpectSameSet(back, fewer);
    EXPECT_NE(dir.Read("kits.svp").find("[DrumKits]\nKit8=\nKit8Inst1=\n"), std::string::npos);

    // Kit 5 has a name but no XI and is passed over; kit 9 has no name but one XI, and that is
    // enough. The kit that back held before is gone, so the list is replaced rather than added to.
    ReadPatchSet(Profile::Parse("[Patches]\n[DrumKits]\nKit0=Standard\nKit0Inst1=x.xi\nKit5=Empty\nKit9Inst2=y.xi\n"), back);
    ASSERT_EQ(back.Kits.size(), 1u);
    EXPECT_EQ(back.Kits[0], (DrumKit{9, "", {"", "y.xi", "", ""}}));
}

// SAVE names each kit's XIs from the new file's folder, as it does the drum XIs.
TEST(PatchSetFile, SaveElsewhereRewritesTheKitsPaths)
{
    test::TempDir dir;
    for (const char* folder : {"set/gm", "new"}) std::filesystem::create_directories(dir.path() / folder);
    dir.Write("set/gm/drums-025-1.xi", "x");
    dir.Write("set/set.svp", "[Patches]\n[DrumKits]\nKit25=TR 808\nKit25Inst1=gm/drums-025-1.xi\n");
    ConvSettings s;
    ASSERT_TRUE(LoadPatchSetCommand(dir.Path("set/set.svp"), s, nullptr));
    ASSERT_TRUE(SavePatchSetCommand(dir.Path("new/copy"), s));
    Profile file;
    ASSERT_TRUE(Profile::Load(dir.Path("new/copy.svp"), file));
    // The XI lies outside new/, so its path becomes absolute. Left as "gm/drums-025-1.xi" it would
    // be looked for under new/, where there is no such file.
    EXPECT_EQ(file.Get(kDrumKitSection, "Kit25Inst1"), dir.path().string() + "/set/gm/drums-025-1.xi");
    EXPECT_EQ(file.Get(kDrumKitSection, "Kit25"), "TR 808");
}

// A program's XI set by hand plays every key: its ranges go with the old XI.
TEST(PatchSetFile, ANewXIForAProgramDropsItsRanges)
{
    ConvSettings s = SetWithRanges();
    // Setting the text that is already there must count as no change, or merely leaving the page
    // would throw the ranges away.
    SetProgramXI(s, 0, "xi/piano.xi");  // the page puts the same text back
    EXPECT_EQ(s.Ranges[0].size(), 2u);
    // KeyRangeOf counts a program's ranges from 1 and gives 0 for a key that none covers. Key 35
    // is the last of the first range, 36 falls in the gap and 84 starts the second range.
    EXPECT_EQ(KeyRangeOf(s, 0, 35), 1);
    EXPECT_EQ(KeyRangeOf(s, 0, 36), 0);
    EXPECT_EQ(KeyRangeOf(s, 0, 84), 2);
    SetProgramXI(s, 0, "mine/piano.xi");
    EXPECT_EQ(s.Inst[0], "mine/piano.xi");
    EXPECT_TRUE(s.Ranges[0].empty());
    EXPECT_EQ(KeyRangeOf(s, 0, 100), 0);
    EXPECT_EQ(s.Ranges[127].size(), 1u);
}

// Declared early because the next test needs it; the definition stands with the save tests further
// down.
std::string Opened(const PatchSet& set, const std::string& xiPath);

// SAVE names each range's XI from the new file's folder, as it does Inst's.
TEST(PatchSetFile, SaveElsewhereRewritesTheRangesPaths)
{
    test::TempDir dir;
    const std::string root = dir.path().string();
    for (const char* folder : {"set/gm", "new", "elsewhere"}) std::filesystem::create_directories(dir.path() / folder);
    for (const char* xi : {"set/gm/piano.xi", "set/gm/piano-high.xi", "new/low.xi"}) dir.Write(xi, "x");
    // One range is absolute but points into the folder to be saved to, the other is relative to
    // the old one. After the save they have swapped forms: "low.xi" is now relative and
    // piano-high.xi absolute.
    dir.Write("set/set.svp", "[Patches]\nInst0=gm/piano.xi\n[KeyRanges]\nInst0=0-40 " + root +
                                 "/new/low.xi; 84-127 gm/piano-high.xi\n");
    test::InDirectory here(dir.path() / "elsewhere");
    ConvSettings s;
    ASSERT_TRUE(LoadPatchSetCommand(dir.Path("set/set.svp"), s, nullptr));
    // Saving changes s itself, both its paths and its folder, so the state that the old paths
    // belong to has to be copied first.
    const ConvSettings before = s;
    ASSERT_TRUE(SavePatchSetCommand(dir.Path("new/copy"), s));
    Profile file;
    ASSERT_TRUE(Profile::Load(dir.Path("new/copy.svp"), file));
    EXPECT_EQ(file.Get(kKeyRangeSection, "Inst0"), "0-40 low.xi; 84-127 " + root + "/set/gm/piano-high.xi");
    ConvSettings back;
    ASSERT_TRUE(LoadPatchSetCommand(dir.Path("new/copy.svp"), back, nullptr));
    ExpectSameSet(s, back);
    ASSERT_EQ(back.Ranges[0].size(), 2u);
    for (size_t r = 0; r < 2; ++r)
        EXPECT_EQ(Opened(back, back.Ranges[0][r].xi), Opened(before, before.Ranges[0][r].xi)) << r;
}

// The file gives no ModSens7, so the reader's default of 2 shows that startup goes through the
// same reading as the other paths. The configured name stays when the load succeeds.
TEST(PatchSetFile, StartupReadsTheNamedFile)
{
    test::TempDir dir;
    dir.Write("set.svp", "[Patches]\nInst7=clav.xi\n");
    ConvSettings s;
    s.PatchConfigFile = dir.Path("set.svp");
    Messages messages;
    LoadStartupPatchSet(s, Recorder(messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(s.Inst[7], "clav.xi");
    EXPECT_EQ(s.ModSens[7], 2);
    EXPECT_EQ(s.PatchConfigFile, dir.Path("set.svp"));
}

// The bare name must stay as it was given, not turn into a full path, even though the file was
// found through the current folder.
TEST(PatchSetFile, StartupFindsABareNameInTheCurrentFolder)
{
    test::TempDir dir;
    dir.Write("bare-name-set.svp", "[Patches]\nDrumChan=16\n");
    test::InDirectory here(dir.path());
    ConvSettings s;
    s.PatchConfigFile = "bare-name-set.svp";
    LoadStartupPatchSet(s, nullptr);
    EXPECT_EQ(s.DrumChan, 16);
    EXPECT_EQ(s.PatchConfigFile, "bare-name-set.svp");
}

// Unlike LOAD, which keeps the current name, startup clears the name of a set it could not load.
// ModSens 0 shows that the set was left as newly made: reading even an empty [Patches] section
// would have given 2.
TEST(PatchSetFile, StartupWithAMissingFileReportsItAndLeavesTheSetBlank)
{
    ConvSettings s;
    s.PatchConfigFile = "/nonexistent/gm.svp";
    Messages messages;
    LoadStartupPatchSet(s, Recorder(messages));
    EXPECT_EQ(messages, Messages{"Patch File Load Error: Patch file - /nonexistent/gm.svp does not exist"});
    EXPECT_EQ(s.PatchConfigFile, "");
    EXPECT_EQ(s.DrumChan, 10);
    EXPECT_EQ(s.ModSens[0], 0);
}

// A named set that is there but is no regular file is said as what it is.
struct StartupCase {
    const char* name;
    const char* path;  // in the work folder unless absolute
    const char* reason;
};

class StartupPatchSetTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupPatchSetTest, SaysWhyTheNamedFileIsNoPatchSet)
{
    const StartupCase& c = GetParam();
    test::TempDir dir;
    // Made for all rows, though only the Fifo row names it; the Folder row uses the temporary
    // folder itself.
    ASSERT_EQ(::mkfifo(dir.Path("fifo.svp").c_str(), 0600), 0);
    ConvSettings s;
    s.PatchConfigFile = c.path[0] == '/' ? c.path : dir.Path(c.path);
    const std::string named = s.PatchConfigFile;
    Messages messages;
    LoadStartupPatchSet(s, Recorder(messages));
    EXPECT_EQ(messages, Messages{"Patch File Load Error: Can't read the patch file - " + named});
    ASSERT_TRUE(LastFileFailure().has_value());
    EXPECT_EQ(LastFileFailure()->reason, c.reason);
    EXPECT_EQ(s.PatchConfigFile, "");
}

// /dev/zero never ends and a FIFO without a writer may never begin, so a loader that tried to read
// them would hang. Both have to be refused by their kind before any reading.
const StartupCase kStartupCases[] = {
    {"Folder", ".", "Is a directory"},
    {"Device", "/dev/zero", "not a regular file"},
    {"Fifo", "fifo.svp", "not a regular file"},
};
INSTANTIATE_TEST_SUITE_P(PatchSetFile, StartupPatchSetTest, ::testing::ValuesIn(kStartupCases), test::CaseName());

// No name is an ordinary state and not a failed load, so no message may appear. DrumChan 10 is
// what a new set starts with.
TEST(PatchSetFile, StartupWithoutANameDoesNothing)
{
    ConvSettings s;
    s.PatchConfigFile = "";
    Messages messages;
    LoadStartupPatchSet(s, Recorder(messages));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(s.DrumChan, 10);
}

TEST(PatchSetFile, LoadCommandReplacesOrReportsAndKeeps)
{
    test::TempDir dir;
    const std::string path = dir.Write("Other.svp", "[Patches]\nName1=Bright\n");
    ConvSettings s = SampleSet();
    s.PatchConfigFile = "current.svp";
    Messages messages;
    // A failed LOAD must leave both the set and its file name alone, so that the user can go on
    // working with what was loaded before.
    EXPECT_FALSE(LoadPatchSetCommand(dir.Path("none.svp"), s, Recorder(messages)));
    EXPECT_EQ(messages, Messages{"Patch File Load Error: Patch file - " + dir.Path("none.svp") + " does not exist"});
    EXPECT_EQ(s.PatchConfigFile, "current.svp");
    ExpectSameSet(s, SampleSet());

    EXPECT_TRUE(LoadPatchSetCommand(path, s, Recorder(messages)));
    EXPECT_EQ(s.PatchConfigFile, path);  // the case of the name stays
    EXPECT_EQ(s.Name[1], "Bright");
    // The file names only program 1, so the sample's program 0 must come back blank: LOAD replaces
    // the set and doesn't merge into it.
    EXPECT_EQ(s.Name[0], "");
}

TEST(PatchSetFile, SaveCommandAddsTheExtensionWhenTheNameHasNone)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "my.sets");
    struct Case {
        std::string chosen, written;
    };
    // Only the last part of the path counts: the dot in the folder "my.sets" is no extension, so
    // "mine" there still gets one. An extension that is present is kept, whatever its case and
    // even if it is not svp.
    const Case cases[] = {
        {dir.Path("mine"), dir.Path("mine.svp")},
        {dir.Path("my.sets/mine"), dir.Path("my.sets/mine.svp")},
        {dir.Path("MINE.SVP"), dir.Path("MINE.SVP")},
        {dir.Path("strings.set"), dir.Path("strings.set")},
    };
    for (const Case& c : cases) {
        ConvSettings s = SampleSet();
        EXPECT_TRUE(SavePatchSetCommand(c.chosen, s));
        EXPECT_EQ(s.PatchConfigFile, c.written);
        ConvSettings back;
        EXPECT_TRUE(ReadPatchSetFile(c.written, back)) << c.written;
        // The relative XI paths are not compared, as saving may rewrite them for the new folder.
        // Inst[127] is absolute and lies outside that folder, so it must come back unchanged.
        EXPECT_EQ(back.Name, SampleSet().Name);
        EXPECT_EQ(back.ModSens, SampleSet().ModSens);
        EXPECT_EQ(back.Inst[127], SampleSet().Inst[127]);
    }
}

// The paths are rewritten for the new folder as part of a save, yet none of that may show in the
// set when the write fails. Otherwise its relative paths would belong to a folder in which nothing
// was saved.
TEST(PatchSetFile, SaveCommandReportsAFailedWriteAndChangesNothing)
{
    ConvSettings s = SampleSet();
    s.PatchConfigFile = "current.svp";
    EXPECT_FALSE(SavePatchSetCommand("/nonexistent/folder/mine", s));
    EXPECT_EQ(s.PatchConfigFile, "current.svp");
    EXPECT_EQ(s.PatchSetDirectory, "");
    ExpectSameSet(s, SampleSet());
}

// The file a patch-set path opens, as one name for it.
std::string Opened(const PatchSet& set, const std::string& xiPath)
{
    // weakly_canonical also takes paths whose last parts don't exist, so a missing XI can be
    // compared too. It resolves links and "..", which lets a relative and an absolute spelling of
    // the same file come out equal.
    return std::filesystem::weakly_canonical(ResolvePatchPath(set, xiPath)).string();
}

// A set loaded from DIR/set/set.svp, program 3 given an XI of the user's,
// saved elsewhere: what each path reads in the new file (%d = DIR).
struct SaveElsewhereCase {
    const char* name;
    const char* chosen;  // under DIR
    const char* piano;   // Inst0, gm/piano.xi beside the set
    const char* organ;   // Inst1, absolute in the set
    const char* gone;    // Inst2, gm/gone.xi, found nowhere
    const char* mine;    // Inst3, DIR/new/mine/strings.xi as the XI chooser gives it
    const char* drums;   // DrumInst1, gm/drums-1.xi beside the set
};

// An XI at or below the new file's folder is named relative to it, any other by its absolute path;
// no "../" is used. Saving to new/mine.svp turns DIR/new/mine/strings.xi into "mine/strings.xi",
// while DIR/set/gm/piano.xi stays outside and is written in full. The missing gone.xi follows the
// same rule, placed beside the old set.
const SaveElsewhereCase kSaveElsewhereCases[] = {
    {"IntoAnotherFolder", "new/mine", "%d/set/gm/piano.xi", "%d/other/organ.xi", "%d/set/gm/gone.xi",
     "mine/strings.xi", "%d/set/gm/drums-1.xi"},
    {"BesideTheSet", "set/copy", "gm/piano.xi", "%d/other/organ.xi", "gm/gone.xi", "%d/new/mine/strings.xi",
     "gm/drums-1.xi"},
    {"IntoTheSetsXIFolder", "set/gm/copy", "piano.xi", "%d/other/organ.xi", "gone.xi", "%d/new/mine/strings.xi",
     "drums-1.xi"},
    {"AboveEveryXI", "mine", "set/gm/piano.xi", "other/organ.xi", "set/gm/gone.xi", "new/mine/strings.xi",
     "set/gm/drums-1.xi"},
};

class SaveElsewhereTest : public ::testing::TestWithParam<SaveElsewhereCase> {};

TEST_P(SaveElsewhereTest, EveryPathNamesTheSameXIFromTheNewFolder)
{
    const SaveElsewhereCase& c = GetParam();
    test::TempDir dir;
    const std::string root = dir.path().string();
    for (const char* folder : {"set/gm", "other", "new/mine", "elsewhere"})
        std::filesystem::create_directories(dir.path() / folder);
    for (const char* xi : {"set/gm/piano.xi", "set/gm/drums-1.xi", "other/organ.xi", "new/mine/strings.xi"})
        dir.Write(xi, "x");
    dir.Write("set/set.svp", "[Patches]\nInst0=gm/piano.xi\nInst1=" + root +
                                 "/other/organ.xi\nInst2=gm/gone.xi\nDrumInst1=gm/drums-1.xi\n");
    // The current folder holds none of them, so it finds nothing by chance.
    test::InDirectory here(dir.path() / "elsewhere");

    ConvSettings s;
    ASSERT_TRUE(LoadPatchSetCommand(dir.Path("set/set.svp"), s, nullptr));
    s.Inst[3] = dir.Path("new/mine/strings.xi");
    // Keeps the old folder together with the old paths, since the save below rewrites both in s.
    const ConvSettings before = s;
    ASSERT_TRUE(SavePatchSetCommand(dir.Path(c.chosen), s));

    const std::string saved = dir.Path(std::string(c.chosen) + ".svp");
    // Replaces the first %d only, which is enough as no expected path has more than one; texts
    // without it pass through unchanged.
    const auto expand = [&root](std::string text) {
        if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, root);
        return text;
    };
    Profile file;
    ASSERT_TRUE(Profile::Load(saved, file));
    EXPECT_EQ(file.Get(kPatchSection, "Inst0"), expand(c.piano));
    EXPECT_EQ(file.Get(kPatchSection, "Inst1"), expand(c.organ));
    EXPECT_EQ(file.Get(kPatchSection, "Inst2"), expand(c.gone));
    EXPECT_EQ(file.Get(kPatchSection, "Inst3"), expand(c.mine));
    EXPECT_EQ(file.Get(kPatchSection, "DrumInst1"), expand(c.drums));
    // An empty path means no XI and must stay empty rather than become the folder's own path.
    EXPECT_EQ(file.Get(kPatchSection, "Inst4"), "");

    // The set in hand is the saved one, and the saved one read back opens
    // every XI the set opened before.
    ConvSettings back;
    ASSERT_TRUE(LoadPatchSetCommand(saved, back, nullptr));
    ExpectSameSet(s, back);
    EXPECT_EQ(s.PatchSetDirectory, back.PatchSetDirectory);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(Opened(s, s.Inst[p]), Opened(back, back.Inst[p])) << p;
        // Program 2's XI exists nowhere, so before the save its relative path resolves from the
        // current folder, to elsewhere/gm/gone.xi. The saved path may be absolute and name
        // set/gm/gone.xi instead, so the two need not agree.
        if (p != 2) {
            EXPECT_EQ(Opened(back, back.Inst[p]), Opened(before, before.Inst[p])) << p;
        }
    }
    EXPECT_EQ(Opened(back, back.DrumInst[0]), Opened(before, before.DrumInst[0]));
}

INSTANTIATE_TEST_SUITE_P(PatchSetFile, SaveElsewhereTest, ::testing::ValuesIn(kSaveElsewhereCases), test::CaseName());

// The shipped set with one program of the user's, saved into the user's
// folder: it converts from there, drums and all.
TEST(PatchSetFile, TheShippedSetSavedElsewhereConverts)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "elsewhere");
    test::InDirectory here(dir.path() / "elsewhere");
    ConvSettings s;
    ASSERT_TRUE(LoadPatchSetCommand(SEVRAK_SHIPPED_PATCH_SET, s, nullptr));
    const ConvSettings shipped = s;
    // The user's XI is a copy of one from the shipped set, so that the conversion at the end has a
    // real instrument to read.
    std::filesystem::copy_file(ResolvePatchPath(s, s.Inst[1]), dir.path() / "mine.xi");
    s.Inst[0] = dir.Path("mine.xi");
    ASSERT_TRUE(SavePatchSetCommand(dir.Path("mine.svp"), s));

    ConvSettings back;
    ASSERT_TRUE(ReadPatchSetFile(dir.Path("mine.svp"), back));
    EXPECT_EQ(back.Inst[0], "mine.xi");
    // Starts at 1 because program 0 is the one that was replaced; the others must still open the
    // shipped files.
    for (int p = 1; p < kPrograms; ++p)
        EXPECT_EQ(Opened(back, back.Inst[p]), Opened(shipped, shipped.Inst[p])) << p;
    for (int n = 0; n < kDrumXIs; ++n)
        EXPECT_EQ(Opened(back, back.DrumInst[n]), Opened(shipped, shipped.DrumInst[n])) << n;

    smf::Track t;
    // The first argument of each call is the time since the event before. One note plays program
    // 0, the user's XI, and two keys sound on channel 10, so both kinds of path have to resolve
    // from the new folder.
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).noteOn(0, 10, 36, 100).noteOn(0, 10, 42, 100);
    t.noteOff(480, 1, 60).noteOff(0, 10, 36).noteOff(0, 10, 42);
    ASSERT_TRUE(smf::WriteFile(dir.Path("song.mid"), smf::File(0, 480, {t.end()})));
    EXPECT_EQ(test::ConvertWithPatchSet(dir.Path("mine.svp"), dir.Path("song.mid"), dir.Path("song.xm")), "");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "song.xm"));
}

// A relative path is joined to the set's folder only if the file is there; otherwise the text
// comes back unchanged and so counts from the current folder. That is why organ.xi, which exists
// in neither place, keeps its short form. Absolute and empty paths are passed through.
TEST(PatchSetFile, RelativeXiPathsStartBesideThePatchSet)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "sets" / "xi");
    dir.Write("sets/xi/piano.xi", "x");
    ConvSettings s;
    s.PatchSetDirectory = dir.Path("sets");
    EXPECT_EQ(ResolvePatchPath(s, "xi/piano.xi"), dir.Path("sets") + "/xi/piano.xi");
    EXPECT_EQ(ResolvePatchPath(s, "xi/organ.xi"), "xi/organ.xi");  // else from the current folder
    EXPECT_EQ(ResolvePatchPath(s, "/abs/piano.xi"), "/abs/piano.xi");
    EXPECT_EQ(ResolvePatchPath(s, ""), "");
}

// The desktop's LOAD on a FIFO no one writes to: refused at once rather than
// waiting for a writer.
TEST(PatchSetFile, AFifoIsRefusedWithoutWaiting)
{
    test::TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("set.svp").c_str(), 0644), 0);
    ClearFileFailure();
    ConvSettings s = SampleSet();
    // A blocking open of a FIFO for reading waits until some process opens it for writing. None
    // does here, so a loader that opened it that way would hang the test instead of failing it.
    EXPECT_EQ(LoadPatchSetFile(dir.Path("set.svp"), s), PatchSetRead::kCantRead);
    ExpectSameSet(s, SampleSet());
    ASSERT_TRUE(LastFileFailure().has_value());
    EXPECT_EQ(LastFileFailure()->reason, "not a regular file");
}

} // namespace
} // namespace sevrak
