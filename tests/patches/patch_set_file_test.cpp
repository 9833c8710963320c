#include "patches/patch_set_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "platform/file_failure.h"
#include "platform/profile.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using Messages = std::vector<std::string>;
using test::PrintTo;

MessageBoxFn Recorder(Messages& messages)
{
    return [&messages](std::string_view text, std::string_view caption) {
        messages.push_back(std::string(caption) + ": " + std::string(text));
    };
}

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

void ExpectSameSet(const ConvSettings& a, const ConvSettings& b)
{
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Inst, b.Inst);
    EXPECT_EQ(a.ModSens, b.ModSens);
    EXPECT_EQ(a.DrumChan, b.DrumChan);
    EXPECT_EQ(a.DrumInst, b.DrumInst);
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

class PatchSetReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PatchSetReadTest, ReadsOrSaysWhyNot)
{
    const ReadCase& c = GetParam();
    test::TempDir dir;
    const std::string path = c.path[0] == '/' ? c.path : c.content ? dir.Write(c.path, c.content) : dir.Path(c.path);
    ClearFileFailure();
    ConvSettings s = SampleSet();
    EXPECT_EQ(LoadPatchSetFile(path, s), c.result);
    if (c.result != PatchSetRead::kRead) {
        ExpectSameSet(s, SampleSet());
        std::string text = c.text;
        text.replace(text.find("%s"), 2, path);
        EXPECT_EQ(PatchSetReadText(c.result, path), text);
        ASSERT_TRUE(LastFileFailure().has_value());
        EXPECT_EQ(LastFileFailure()->reason, c.reason);

        Messages messages;
        EXPECT_FALSE(LoadPatchSetCommand(path, s, Recorder(messages)));
        EXPECT_EQ(messages, Messages{"Patch File Load Error: Patch file - " + path + " does not exist"});
    } else {
        EXPECT_EQ(s.DrumChan, 3);
    }
}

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
    EXPECT_EQ(text.rfind("[Patches]\nName0=Grand Piano\nInst0=xi/piano.xi\nModSens0=1\nName1=\nInst1=\nModSens1=0\n", 0), 0u);
    EXPECT_NE(text.find("Name5=Electric Piano 2\nInst5=\nModSens5=9\n"), std::string::npos);
    const std::string tail = "ModSens127=0\nDrumChan=0\nDrumInst1=drums/kit.xi\nDrumInst2=\nDrumInst3=\nDrumInst4=drums/extra.xi\n";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(std::count(text.begin(), text.end(), '='), 389);
}

TEST(PatchSetFile, WriteThenReadGivesTheSameSetAndKeepsOtherSections)
{
    test::TempDir dir;
    const std::string path = dir.Write("mine.svp", "[Notes]\n; kept\nAuthor=me\n[Patches]\nName0=old\n");
    ASSERT_TRUE(WritePatchSetFile(path, SampleSet()));
    ConvSettings back;
    ASSERT_TRUE(ReadPatchSetFile(path, back));
    ExpectSameSet(back, SampleSet());
    EXPECT_EQ(dir.Read("mine.svp").rfind("[Notes]\n; kept\nAuthor=me\n[Patches]\nName0=Grand Piano\n", 0), 0u);
    EXPECT_EQ(back.PatchSetDirectory, dir.path().string());
}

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
    EXPECT_FALSE(LoadPatchSetCommand(dir.Path("none.svp"), s, Recorder(messages)));
    EXPECT_EQ(messages, Messages{"Patch File Load Error: Patch file - " + dir.Path("none.svp") + " does not exist"});
    EXPECT_EQ(s.PatchConfigFile, "current.svp");
    ExpectSameSet(s, SampleSet());

    EXPECT_TRUE(LoadPatchSetCommand(path, s, Recorder(messages)));
    EXPECT_EQ(s.PatchConfigFile, path);  // the case of the name stays
    EXPECT_EQ(s.Name[1], "Bright");
    EXPECT_EQ(s.Name[0], "");
}

TEST(PatchSetFile, SaveCommandAddsTheExtensionWhenTheNameHasNone)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "my.sets");
    struct Case {
        std::string chosen, written;
    };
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
        ExpectSameSet(back, SampleSet());
    }
}

TEST(PatchSetFile, SaveCommandReportsAFailedWrite)
{
    ConvSettings s = SampleSet();
    EXPECT_FALSE(SavePatchSetCommand("/nonexistent/folder/mine", s));
}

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

} // namespace
} // namespace sevrak
