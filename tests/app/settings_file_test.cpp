#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/settings_keys.h"
#include "platform/profile.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using test::PrintTo;

ConvSettings Read(const std::string& ini)
{
    ConvSettings settings;
    ReadSettings(Profile::Parse(ini), settings);
    return settings;
}

TEST(SettingsFile, AbsentKeysTakeTheirDefaults)
{
    ConvSettings scrambled;
    for (const IntegerKey& key : kIntegerKeys) scrambled.*key.field = -7;
    scrambled.ChanMask.fill(3);
    scrambled.ChanOff.fill(1);
    scrambled.PatchConfigFile = "x";
    ReadSettings(Profile::Parse("[Other]\nQuantize=2\n"), scrambled);

    ConvSettings defaults;
    defaults.Quantize = ConvSettings::kQuantizeAuto;
    for (const IntegerKey& key : kIntegerKeys) EXPECT_EQ(scrambled.*key.field, defaults.*key.field) << key.name;
    EXPECT_EQ(scrambled.ChanMask, defaults.ChanMask);
    EXPECT_EQ(scrambled.ChanOff, defaults.ChanOff);
    EXPECT_EQ(scrambled.PatchConfigFile, "gm.svp");
}

TEST(SettingsFile, OddValuesAreKeptUntilAPageCorrectsThem)
{
    const ConvSettings s = Read("[Config]\nDefTempo=500\nResample=300\nChannels=7\nQuantize=loud\nPitchRange=-3\n");
    EXPECT_EQ(s.DefTempo, 500);
    EXPECT_EQ(s.Resample, 300);
    EXPECT_EQ(s.Channels, 7);
    EXPECT_EQ(s.Quantize, 0);  // not a number
    EXPECT_EQ(s.PitchRange, -3);
}

struct QuantizeCase {
    const char* name;
    std::string ini;
    int16_t quantize;
};

class QuantizeKeyTest : public ::testing::TestWithParam<QuantizeCase> {};

// A new user gets the finest grid that fits; what a file stores keeps its meaning.
TEST_P(QuantizeKeyTest, ReadsAsStoredOrAutoWhenAbsent)
{
    EXPECT_EQ(Read(GetParam().ini).Quantize, GetParam().quantize);
}

const QuantizeCase kQuantizeCases[] = {
    {"NewFile", "", ConvSettings::kQuantizeAuto},
    {"NoKey", "[Config]\nChannels=8\n", ConvSettings::kQuantizeAuto},
    {"Stored64th", "[Config]\nQuantize=0\n", ConvSettings::kQuantize64th},
    {"Stored32nd", "[Config]\nQuantize=1\n", ConvSettings::kQuantize32nd},
    {"Stored16th", "[Config]\nQuantize=2\n", ConvSettings::kQuantize16th},
    {"StoredAuto", "[Config]\nQuantize=-1\n", ConvSettings::kQuantizeAuto},
};

INSTANTIATE_TEST_SUITE_P(SettingsFile, QuantizeKeyTest, ::testing::ValuesIn(kQuantizeCases), test::CaseName());

TEST(SettingsFile, AMissingFileGivesAutoAndAutoIsSavedAsMinusOne)
{
    test::TempDir dir;
    ConvSettings s;
    EXPECT_FALSE(LoadSettingsFile(dir.Path("SEVRAK.INI"), s));
    EXPECT_EQ(s.Quantize, ConvSettings::kQuantizeAuto);
    ASSERT_TRUE(SaveSettingsFile(dir.Path("SEVRAK.INI"), s));
    EXPECT_EQ(dir.Read("SEVRAK.INI").rfind("[Config]\nQuantize=-1\n", 0), 0u);
}

TEST(SettingsFile, ResampleIsRaisedTo25)
{
    EXPECT_EQ(Read("[Config]\nResample=10\n").Resample, 25);
    EXPECT_EQ(Read("[Config]\nResample=25\n").Resample, 25);
    EXPECT_EQ(Read("[Config]\nResample=26\n").Resample, 26);
}

struct MaskCase {
    const char* name;
    const char* cflags1;
    std::vector<uint32_t> first;  // masks 0.. that are checked
};

class CflagsTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CflagsTest, GroupsParseOnTheirOwn)
{
    const ConvSettings s = Read(std::string("[Config]\nCflags1=") + GetParam().cflags1 + "\n");
    for (size_t i = 0; i < GetParam().first.size(); ++i) EXPECT_EQ(s.ChanMask[i], GetParam().first[i]) << i;
    EXPECT_EQ(s.ChanMask[8], 0xFFFFFFFFu) << "Cflags2 keeps its default";
}

const MaskCase kMaskCases[] = {
    {"FirstGroupFifteen", "0000000fffffffffffffffffffffffffffffffffffffffffffffffffffffffff", {15, 0xFFFFFFFF}},
    {"GroupThatDoesNotParseIsZero", "zzzzzzzz00000001ffffffffffffffffffffffffffffffffffffffffffffffff", {0, 1, 0xFFFFFFFF}},
    {"ShortValueLeavesTheRestZero", "ff", {255, 0, 0, 0, 0, 0, 0, 0}},
    {"HexDigitsThenJunkInAGroup", "0000001xffffffffffffffffffffffffffffffffffffffffffffffffffffffff", {1, 0xFFFFFFFF}},
};

INSTANTIATE_TEST_SUITE_P(SettingsFile, CflagsTest, ::testing::ValuesIn(kMaskCases),
                         test::CaseName());

TEST(SettingsFile, ChanOffFlagsByPosition)
{
    const ConvSettings s = Read("[Config]\nChanOff=0000000001000000\n");
    for (int i = 0; i < kMidiChannels; ++i) EXPECT_EQ(s.ChanOff[i], i == 9) << i;
    const ConvSettings shortValue = Read("[Config]\nChanOff=1\n");
    EXPECT_EQ(EncodeChanOff(shortValue.ChanOff), "1000000000000000");
}

TEST(SettingsFile, SavedInOrderWithEveryKey)
{
    ConvSettings s;
    s.ChanMask[0] = 1;
    s.ChanOff[15] = 1;
    s.PatchConfigFile = "";
    Profile file;
    WriteSettings(s, file);
    const std::string expected =
        "[Config]\n"
        "Quantize=0\nRoundDown=0\nChannels=0\nTempo=1\nPan=1\nHold=1\nHoldDrums=0\nVolume=1\nExpression=1\n"
        "Pitch=1\nModulation=1\nDefTempo=120\nDefVolume=90\nDefExpression=127\nPitchRange=2\nVolumeBoost=20\n"
        "Optimization=3\nIgnoreZeroVol=0\nResample=100\nVolumeCurve=1\nNoteDelay=1\nPatchConfigFile=\n"
        "Cflags1=00000001ffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
        "Cflags2=ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\n"
        "ChanOff=0000000000000001\n";
    EXPECT_EQ(file.Text(), expected);
}

TEST(SettingsFile, SaveAndLoadRoundTripKeepingOtherSections)
{
    test::TempDir dir;
    const std::string path = dir.Write("SEVRAK.INI", "; my notes\n[Window]\nLeft=10\n[Config]\nQuantize=1\n");
    ConvSettings s;
    s.Quantize = 2;
    s.Channels = 12;
    s.DefTempo = 500;
    s.ChanMask[3] = 0x0000F00F;
    s.ChanMask[12] = 0;
    s.ChanOff[4] = 1;
    s.PatchConfigFile = "/home/me/Sets/Strings.svp";
    ASSERT_TRUE(SaveSettingsFile(path, s));

    ConvSettings back;
    EXPECT_TRUE(LoadSettingsFile(path, back));
    for (const IntegerKey& key : kIntegerKeys) EXPECT_EQ(back.*key.field, s.*key.field) << key.name;
    EXPECT_EQ(back.ChanMask, s.ChanMask);
    EXPECT_EQ(back.ChanOff, s.ChanOff);
    EXPECT_EQ(back.PatchConfigFile, "/home/me/Sets/Strings.svp");  // paths keep their case
    const std::string text = dir.Read("SEVRAK.INI");
    EXPECT_EQ(text.rfind("; my notes\n[Window]\nLeft=10\n[Config]\nQuantize=2\n", 0), 0u) << text;
}

TEST(SettingsFile, StartupWithAMissingPatchSetReportsItAndForgetsIt)
{
    test::TempDir dir;
    dir.Write("SEVRAK.INI", "[Config]\nDefTempo=90\nPatchConfigFile=absent-set.svp\n");
    test::InDirectory here(dir.path());
    std::vector<std::string> messages;
    ConvSettings s;
    const SettingsLocation where = LoadStartupSettings(
        s, [&](std::string_view text, std::string_view caption) { messages.push_back(std::string(caption) + ": " + std::string(text)); });

    EXPECT_EQ(messages, std::vector<std::string>{"Patch File Load Error: Patch file - absent-set.svp does not exist"});
    EXPECT_EQ(s.DefTempo, 90);
    EXPECT_EQ(s.PatchConfigFile, "");
    EXPECT_EQ(s.DrumChan, 10);
    EXPECT_EQ(s.ModSens[0], 0);
    EXPECT_EQ(where.path, dir.Path("SEVRAK.INI"));

    // Closing stores the empty name, so the next start shows nothing.
    ASSERT_TRUE(SaveSettingsFile(where.path, s));
    messages.clear();
    ConvSettings next;
    LoadStartupSettings(next, [&](std::string_view text, std::string_view) { messages.push_back(std::string(text)); });
    EXPECT_TRUE(messages.empty());
    EXPECT_NE(dir.Read("SEVRAK.INI").find("PatchConfigFile=\n"), std::string::npos);
}

TEST(SettingsFile, WithoutASettingsFileTheFirstSaveGoesToTheStartFolder)
{
    test::TempDir dir;
    test::InDirectory here(dir.path());
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = config ? config : "";
    setenv("XDG_CONFIG_HOME", dir.Path("config").c_str(), 1);
    ConvSettings s;
    const SettingsLocation found = LoadStartupSettings(s, nullptr);
    if (config) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(found.startDirectory, std::filesystem::current_path().string());
    EXPECT_EQ(found.path, found.startDirectory + "/SEVRAK.INI");
}

} // namespace
} // namespace sevrak
