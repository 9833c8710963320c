/*
 * Pins down how the settings file is found, read, kept in range and saved. Text goes through
 * Profile::Parse and ReadSettings into a ConvSettings and back through WriteSettings;
 * LoadSettingsFile and SaveSettingsFile do the same for a file in a temporary folder. The start-up
 * tests work one level higher: LoadStartupSettings returns a SettingsLocation, which
 * SaveClosingSettings later needs to know where to write. Working folder and environment belong to
 * the whole process, so these tests change them through scoped objects, and a save without rights
 * runs in a child process.
 */
#include "app/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "app/settings_keys.h"
#include "platform/file_failure.h"
#include "platform/profile.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using test::PrintTo;

// Reads settings from text in memory, starting from a default ConvSettings, so a test can give
// just the lines it is about.
ConvSettings Read(const std::string& ini)
{
    ConvSettings settings;
    ReadSettings(Profile::Parse(ini), settings);
    return settings;
}

TEST(SettingsFile, AbsentKeysTakeTheirDefaults)
{
    ConvSettings scrambled;
    // No field may keep this -7: it stands in for settings left from earlier use, so a key that
    // the reader skips when absent shows up below.
    for (const IntegerKey& key : kIntegerKeys) scrambled.*key.field = -7;
    scrambled.ChanMask.fill(3);
    scrambled.ChanOff.fill(1);
    scrambled.PatchConfigFile = "x";
    ReadSettings(Profile::Parse("[Other]\nQuantize=2\n"), scrambled);

    ConvSettings defaults;
    // The one integer key whose default in a file differs from that of a plain ConvSettings, which
    // starts at 0 (64th). Without this line the comparison of Quantize would fail.
    defaults.Quantize = ConvSettings::kQuantizeAuto;
    for (const IntegerKey& key : kIntegerKeys) EXPECT_EQ(scrambled.*key.field, defaults.*key.field) << key.name;
    EXPECT_EQ(scrambled.ChanMask, defaults.ChanMask);
    EXPECT_EQ(scrambled.ChanOff, defaults.ChanOff);
    EXPECT_EQ(scrambled.PatchConfigFile, "gm.svp");
}

// Ties two sources of defaults together: a default changed in NewUserSettings but not in the
// reader, or the other way round, fails here under the name of its key.
TEST(SettingsFile, NewUserSettingsAreWhatAFreshFileReads)
{
    const ConvSettings fresh = NewUserSettings();
    const ConvSettings read = Read("");
    for (const IntegerKey& key : kIntegerKeys) EXPECT_EQ(fresh.*key.field, read.*key.field) << key.name;
    EXPECT_EQ(fresh.Quantize, ConvSettings::kQuantizeAuto);
    EXPECT_EQ(fresh.ChanMask, read.ChanMask);
    EXPECT_EQ(fresh.ChanOff, read.ChanOff);
}

struct QuantizeCase {
    const char* name;
    std::string ini;
    int16_t quantize;
};

// Auto is stored as -1 and 64th as 0, so an absent key must stay distinct from a stored 0; a
// reader that took a missing number as 0 would turn new users' Auto into 64th.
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
    // False means that no file was read, yet the settings are filled in all the same, so a caller
    // can go on with them.
    EXPECT_FALSE(LoadSettingsFile(dir.Path("SEVRAK.INI"), s));
    EXPECT_EQ(s.Quantize, ConvSettings::kQuantizeAuto);
    ASSERT_TRUE(SaveSettingsFile(dir.Path("SEVRAK.INI"), s));
    // rfind with position 0 can match at the very start and nowhere else, so this is a test for a
    // prefix.
    EXPECT_EQ(dir.Read("SEVRAK.INI").rfind("[Config]\nQuantize=-1\n", 0), 0u);
}

// A number outside what the option pages and --set allow reads as the
// nearest value they allow; the reader takes the leading digits, none as 0.
struct RangeCase {
    const char* name;
    const char* line;
    // A pointer to member lets one test body check whichever field the row names.
    int16_t ConvSettings::*field;
    int16_t value;
};

class SettingsRangeTest : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SettingsRangeTest, ReadsInsideTheRangeTheOptionsAllow)
{
    const RangeCase& c = GetParam();
    const ConvSettings s = Read(std::string("[Config]\n") + c.line + "\n");
    EXPECT_EQ(s.*c.field, c.value);
    std::string error;
    ConvSettings set;
    // The key is the part of the line before '=', "Channels" of "Channels=7". The value just read,
    // here 8, goes back in through SetSettingByKey, which must accept it: the reader and --set
    // have to agree on the range.
    EXPECT_TRUE(SetSettingByKey(set, std::string_view(c.line).substr(0, std::string_view(c.line).find('=')),
                                std::to_string(s.*c.field), error))
        << error;
}

// Some rows guard the order of the steps, not just the bounds. DefTempo=65656 would become 120 if
// cut to 16 bits first, a valid tempo, so the clamp must work on the wider number.
// Optimization=40000 would likewise turn negative and end at 0 instead of 0x7FFF. Switches are not
// clamped by size: a nonzero number is on, so Pan=-1 reads as 1 and not as the nearer 0.
const RangeCase kRangeCases[] = {
    {"QuantizeBelow", "Quantize=-5", &ConvSettings::Quantize, ConvSettings::kQuantizeAuto},
    {"QuantizeAuto", "Quantize=-1", &ConvSettings::Quantize, ConvSettings::kQuantizeAuto},
    {"QuantizeTop", "Quantize=2", &ConvSettings::Quantize, ConvSettings::kQuantize16th},
    {"QuantizeAbove", "Quantize=9", &ConvSettings::Quantize, ConvSettings::kQuantize16th},
    {"QuantizeNotANumber", "Quantize=loud", &ConvSettings::Quantize, ConvSettings::kQuantize64th},
    {"ChannelsBelow", "Channels=-1", &ConvSettings::Channels, 0},
    {"ChannelsAuto", "Channels=0", &ConvSettings::Channels, 0},
    {"ChannelsOneGoesToAPair", "Channels=1", &ConvSettings::Channels, 2},
    {"ChannelsOddGoesUp", "Channels=7", &ConvSettings::Channels, 8},
    {"ChannelsTop", "Channels=32", &ConvSettings::Channels, 32},
    {"ChannelsAbove", "Channels=33", &ConvSettings::Channels, 32},
    {"ChannelsFarAbove", "Channels=70000", &ConvSettings::Channels, 32},
    {"SwitchOff", "Pan=0", &ConvSettings::Pan, 0},
    {"SwitchOn", "Pan=1", &ConvSettings::Pan, 1},
    {"SwitchNegativeIsOn", "Pan=-1", &ConvSettings::Pan, 1},
    {"SwitchAboveIsOn", "RoundDown=5", &ConvSettings::RoundDown, 1},
    {"SwitchNotANumberIsOff", "NoteDelay=yes", &ConvSettings::NoteDelay, 0},
    {"DefTempoBelow", "DefTempo=9", &ConvSettings::DefTempo, 10},
    {"DefTempoBottom", "DefTempo=10", &ConvSettings::DefTempo, 10},
    {"DefTempoTop", "DefTempo=300", &ConvSettings::DefTempo, 300},
    {"DefTempoAbove", "DefTempo=500", &ConvSettings::DefTempo, 300},
    {"DefTempoPast16Bits", "DefTempo=65656", &ConvSettings::DefTempo, 300},
    {"DefVolumeBelow", "DefVolume=0", &ConvSettings::DefVolume, 1},
    {"DefVolumeAbove", "DefVolume=128", &ConvSettings::DefVolume, 127},
    {"DefExpressionBelow", "DefExpression=-3", &ConvSettings::DefExpression, 1},
    {"DefExpressionAbove", "DefExpression=200", &ConvSettings::DefExpression, 127},
    {"PitchRangeBelow", "PitchRange=-3", &ConvSettings::PitchRange, 1},
    {"PitchRangeAbove", "PitchRange=13", &ConvSettings::PitchRange, 12},
    {"VolumeBoostBelow", "VolumeBoost=-1000", &ConvSettings::VolumeBoost, 0},
    {"VolumeBoostBottom", "VolumeBoost=0", &ConvSettings::VolumeBoost, 0},
    {"VolumeBoostTop", "VolumeBoost=100", &ConvSettings::VolumeBoost, 100},
    {"VolumeBoostAbove", "VolumeBoost=101", &ConvSettings::VolumeBoost, 100},
    {"OptimizationBelow", "Optimization=-1", &ConvSettings::Optimization, 0},
    {"OptimizationAbove", "Optimization=40000", &ConvSettings::Optimization, 0x7FFF},
    {"ResampleBelow", "Resample=10", &ConvSettings::Resample, 25},
    {"ResampleBottom", "Resample=25", &ConvSettings::Resample, 25},
    {"ResampleInside", "Resample=26", &ConvSettings::Resample, 26},
    {"ResampleAbove", "Resample=300", &ConvSettings::Resample, 100},
};

INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsRangeTest, ::testing::ValuesIn(kRangeCases), test::CaseName());

// What a file may hold, each key at both ends of its range and past them,
// reads as a value --set takes.
TEST(SettingsFile, EveryKeyReadsInsideItsRange)
{
    for (const IntegerKey& key : kIntegerKeys) {
        // The sums key.min - 1 and key.max + 1 are int, so int{} brings the plain bounds to the
        // same type, as the list needs. The values of 70000 either way do not fit in 16 bits and
        // catch a number that is narrowed before it is clamped.
        for (const int value : {-70000, key.min - 1, int{key.min}, int{key.max}, key.max + 1, 70000}) {
            ConvSettings s;
            ReadSettings(Profile::Parse("[Config]\n" + std::string(key.name) + "=" + std::to_string(value) + "\n"),
                         s);
            std::string error;
            ConvSettings set;
            // A fresh ConvSettings takes the value, so acceptance depends on the number read and
            // not on what the other keys hold.
            EXPECT_TRUE(SetSettingByKey(set, key.name, std::to_string(s.*key.field), error)) << error;
        }
    }
}

// One Cflags1 text and the masks it must give. The list may be shorter than the line's eight
// masks; the test checks as many as it holds.
struct MaskCase {
    const char* name;
    const char* cflags1;
    std::vector<uint32_t> first;  // masks 0.. that are checked
};

class CflagsTest : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CflagsTest, GroupsParseOnTheirOwn)
{
    // Cflags1 is 64 hex digits, eight for each of masks 0 to 7, with mask 0 first. Mask 8 is the
    // first one of Cflags2, which is absent here and must not be touched by a bad Cflags1.
    const ConvSettings s = Read(std::string("[Config]\nCflags1=") + GetParam().cflags1 + "\n");
    for (size_t i = 0; i < GetParam().first.size(); ++i) EXPECT_EQ(s.ChanMask[i], GetParam().first[i]) << i;
    EXPECT_EQ(s.ChanMask[8], 0xFFFFFFFFu) << "Cflags2 keeps its default";
}

// A group counts by its leading hex digits: "0000001x" stops at the x and gives 1, while
// "zzzzzzzz" has none and gives 0. Neither shifts the groups after it. In the short value "ff" the
// first group is 255, and the groups past the end of the text are 0, not their default of all
// ones.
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
    // The digit at index 9 is the flag of the tenth channel. The comparison i == 9 gives 1 there
    // and 0 elsewhere, so the digits to both sides are checked too.
    for (int i = 0; i < kMidiChannels; ++i) EXPECT_EQ(s.ChanOff[i], i == 9) << i;
    const ConvSettings shortValue = Read("[Config]\nChanOff=1\n");
    // Positions count from the left: a lone "1" belongs to the first channel, and the missing
    // digits read as 0.
    EXPECT_EQ(EncodeChanOff(shortValue.ChanOff), "1000000000000000");
}

TEST(SettingsFile, SavedInOrderWithEveryKey)
{
    ConvSettings s;
    // The changes sit at the edges of their fields, so the expected text shows the direction: mask
    // 0 is the leftmost group of Cflags1, and channel 15 the rightmost digit of ChanOff.
    s.ChanMask[0] = 1;
    s.ChanOff[15] = 1;
    s.PatchConfigFile = "";
    Profile file;
    WriteSettings(s, file);
    // The whole text is compared, so a new key, a changed default or another order has to be
    // entered here as well. Quantize is 0 because the settings come from a plain ConvSettings, not
    // from a read. An empty patch file name still gets its line, which keeps it apart from an
    // absent key that would read as gm.svp.
    const std::string expected =
        "[Config]\n"
        "Quantize=0\nRoundDown=0\nChannels=0\nTempo=1\nPan=1\nHold=1\nHoldDrums=0\nVolume=1\nExpression=1\n"
        "Pitch=1\nModulation=1\nDefTempo=120\nDefVolume=100\nDefExpression=127\nPitchRange=2\nVolumeBoost=20\n"
        "Optimization=3\nIgnoreZeroVol=0\nResample=100\nVolumeCurve=1\nVibratoCurve=1\nNoteDelay=1\nPatchConfigFile=\n"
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
    s.DefTempo = 250;
    // One mask from each line: number 3 is stored in Cflags1, number 12 in Cflags2 as its fifth
    // group.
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
    // The comment and the foreign [Window] section must stand unchanged before [Config], and
    // Quantize must be replaced in its old place, not added at the end.
    EXPECT_EQ(text.rfind("; my notes\n[Window]\nLeft=10\n[Config]\nQuantize=2\n", 0), 0u) << text;
}

TEST(SettingsFile, StartupWithAMissingPatchSetReportsItAndForgetsIt)
{
    test::TempDir dir;
    dir.Write("SEVRAK.INI", "[Config]\nDefTempo=90\nDefVolume=90\nPatchConfigFile=absent-set.svp\n");
    // The file lies in the folder the program starts in, so start-up picks it up from there. The
    // object also returns to the former folder when the test ends.
    test::InDirectory here(dir.path());
    std::vector<std::string> messages;
    ConvSettings s;
    const SettingsLocation where = LoadStartupSettings(
        s, [&](std::string_view text, std::string_view caption) { messages.push_back(std::string(caption) + ": " + std::string(text)); });

    EXPECT_EQ(messages, std::vector<std::string>{"Patch File Load Error: Patch file - absent-set.svp does not exist"});
    EXPECT_EQ(s.DefTempo, 90);
    EXPECT_EQ(s.DefVolume, 90) << "a stored volume outlasts the default of 100";
    // The name is dropped after the message. Keeping it would store it again on closing and bring
    // the same message at the next start.
    EXPECT_EQ(s.PatchConfigFile, "");
    // DrumChan and ModSens have no key in the file, so these values have to come from the start-up
    // itself.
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

struct EncodingCase {
    const char* name;
    const char* text;
};

// Files other editors save: each reads as its keys say.
const EncodingCase kEncodingCases[] = {
    {"Lf", "[Config]\nChannels=12\nDefTempo=90\n"},
    {"Utf8ByteOrderMark", "\xEF\xBB\xBF[Config]\r\nChannels=12\r\nDefTempo=90\r\n"},
    {"CrLineEnds", "[Config]\rChannels=12\rDefTempo=90\r"},
    {"CrLineEndsAfterAByteOrderMark", "\xEF\xBB\xBF[Config]\rChannels=12\rDefTempo=90"},
};

class SettingsEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

// Both ways matter: a mark or line end that hides [Config] would let the defaults through, and a
// save that does not find the old keys again would add a second set, so the file is read once more
// after saving.
TEST_P(SettingsEncodingTest, ReadsTheKeysAndSavesThemBackAlike)
{
    test::TempDir dir;
    const std::string path = dir.Write("SEVRAK.INI", GetParam().text);
    ConvSettings s;
    ASSERT_TRUE(LoadSettingsFile(path, s));
    EXPECT_EQ(s.Channels, 12);
    EXPECT_EQ(s.DefTempo, 90);
    s.Channels = 8;
    ASSERT_TRUE(SaveSettingsFile(path, s));
    ConvSettings back;
    ASSERT_TRUE(LoadSettingsFile(path, back));
    EXPECT_EQ(back.Channels, 8);
    EXPECT_EQ(back.DefTempo, 90);
    // Twelve bytes reach just past the first line end in the longest case: 3 for the mark, 8 for
    // [Config] and 1 for the CR. With CR LF the LF is the 13th byte and lies outside this check.
    EXPECT_EQ(dir.Read("SEVRAK.INI").rfind(std::string(GetParam().text).substr(0, 12), 0), 0u)
        << "the mark and the first line end stay";
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsEncodingTest, ::testing::ValuesIn(kEncodingCases), test::CaseName());

TEST(SettingsFile, StartupSaysThatAUtf16FileCannotBeReadAndKeepsIt)
{
    test::TempDir dir;
    // "[Config]\nChannels=12\n" as UTF-16LE.
    std::string utf16 = "\xFF\xFE";
    // Plain ASCII becomes UTF-16LE by putting a zero byte after each character. The braces build a
    // string of two characters, so the zero is kept and does not end the text.
    for (const char c : std::string("[Config]\nChannels=12\n")) utf16 += std::string{c, '\0'};
    const std::string path = dir.Write("SEVRAK.INI", utf16);
    test::InDirectory here(dir.path());
    std::vector<std::string> messages;
    ConvSettings s;
    // As the desktop shows it: the shell adds the noted file and reason.
    const SettingsLocation where = LoadStartupSettings(s, [&](std::string_view text, std::string_view caption) {
        messages.push_back(std::string(caption) + ": " + WithFileFailure(text));
    });
    // An assertion that stops the test, because messages[0] below must exist.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages[0], "Settings File Error: Can't read the settings file - " + path +
                               " (the file is in UTF-16; save it as UTF-8)");
    EXPECT_EQ(where.path, path);
    // Closing does not put the defaults over it.
    EXPECT_FALSE(SaveClosingSettings(where, s, nullptr));
    // The comparison is byte for byte: a refused save must not leave a shortened or converted file
    // behind either.
    EXPECT_EQ(dir.Read("SEVRAK.INI"), utf16);
}

TEST(SettingsFile, ASavedFileKeepsOneKeyWithTheValueInUse)
{
    test::TempDir dir;
    // Duplicates in one section and again in a section spelled [config]. The first value, 12, is
    // in use; a reader that let the last one win would get 99 or a number clamped from -5.
    const std::string path = dir.Write("SEVRAK.INI", "[Config]\nChannels=12\nChannels=99\n[config]\nChannels=-5\n");
    ConvSettings s;
    ASSERT_TRUE(LoadSettingsFile(path, s));
    EXPECT_EQ(s.Channels, 12);
    ASSERT_TRUE(SaveSettingsFile(path, s));
    const std::string text = dir.Read("SEVRAK.INI");
    // The first and the last match are the same when the key occurs once, but also when it is
    // missing, since both searches then give npos. The next check rules out the second case.
    EXPECT_EQ(text.find("Channels="), text.rfind("Channels=")) << text;
    EXPECT_NE(text.find("Channels=12\n"), std::string::npos) << text;
}

// Sets or clears an environment variable while the test runs.
class ScopedEnv {
public:
    // An empty optional clears the variable. The old value is copied into a string before the
    // change, because the pointer from getenv need not outlive a setenv of the same name.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is unset again, not left as an empty string, which getenv
    // would report as present.
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the old value a second time, at a moment when another scope may rely on
    // its own.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Just the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A user's home, the program started from it as a menu starts it, with
// XDG_CONFIG_HOME as the case gives it ("%h" = the home folder).
class StartedFromHome {
public:
    // Members are set up in the order of their declaration. The home has to be made before here_
    // can enter it, and at the end they go in reverse: the folder is left first, then
    // XDG_CONFIG_HOME and HOME get their old values.
    StartedFromHome(const std::filesystem::path& home, const char* xdg)
        : made_(std::filesystem::create_directories(home)), home_("HOME", home.string()),
          xdg_("XDG_CONFIG_HOME", Expand(home, xdg)), here_(home)
    {
    }
    // Null stays "no value", which makes ScopedEnv clear the variable. Otherwise the first %h is
    // replaced: with the home /tmp/t/home, "%h/xdg" becomes /tmp/t/home/xdg, while "xdg" stays
    // relative. The save failure test uses it for its expected messages too, hence static and
    // public.
    static std::optional<std::string> Expand(const std::filesystem::path& home, const char* text)
    {
        if (text == nullptr) return std::nullopt;
        std::string value = text;
        if (const size_t at = value.find("%h"); at != std::string::npos) value.replace(at, 2, home.string());
        return value;
    }

private:
    // Holds the result of create_directories so that the call runs as part of the member order,
    // ahead of here_.
    bool made_;
    ScopedEnv home_;
    ScopedEnv xdg_;
    test::InDirectory here_;
};

// Every settings file under the folder, relative to it.
std::vector<std::string> SettingsFilesUnder(const std::filesystem::path& folder)
{
    // The order of a directory walk is not specified, so comparing the result with a list is sound
    // for at most one file, as the callers do.
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename() == kSettingsFileName) found.push_back(entry.path().lexically_relative(folder).string());
    return found;
}

struct WhereCase {
    const char* name;
    const char* xdg;       // XDG_CONFIG_HOME; nullptr: unset
    const char* existing;  // the settings file before the start, under the home; "" for none
    const char* written;   // where EXIT writes, under the home
};

// The rows cover which place wins: a file that already exists stays in use, even with a usable
// XDG_CONFIG_HOME as in the start folder case. With no file, an absolute XDG_CONFIG_HOME decides,
// and .config under the home takes over when it is unset or relative.
const WhereCase kWhereCases[] = {
    {"AFreshHomeWritesIntoXdgConfigHome", "%h/xdg", "", "xdg/sevrak/SEVRAK.INI"},
    {"AFreshHomeWithoutXdgConfigHomeWritesIntoDotConfig", nullptr, "", ".config/sevrak/SEVRAK.INI"},
    {"ARelativeXdgConfigHomeCountsAsUnset", "xdg", "", ".config/sevrak/SEVRAK.INI"},
    {"AFileInTheStartFolderStaysInUse", "%h/xdg", "SEVRAK.INI", "SEVRAK.INI"},
    {"AFileInXdgConfigHomeStaysInUse", "%h/xdg", "xdg/sevrak/SEVRAK.INI", "xdg/sevrak/SEVRAK.INI"},
    {"AFileInDotConfigStaysInUse", nullptr, ".config/sevrak/SEVRAK.INI", ".config/sevrak/SEVRAK.INI"},
};

class SettingsWhereTest : public ::testing::TestWithParam<WhereCase> {};

TEST_P(SettingsWhereTest, ExitWritesWhereTheFileWasFoundElseIntoTheSettingsFolder)
{
    const WhereCase& c = GetParam();
    test::TempDir dir;
    const std::filesystem::path home = dir.path() / "home";
    // Declared after dir, so the working folder and the environment are restored before the
    // temporary folder goes.
    StartedFromHome started(home, c.xdg);
    if (*c.existing) {
        std::filesystem::create_directories((home / c.existing).parent_path());
        dir.Write(std::string("home/") + c.existing, "[Config]\nDefTempo=90\n");
    }

    ConvSettings s;
    const SettingsLocation where = LoadStartupSettings(s, nullptr);
    EXPECT_EQ(s.DefTempo, *c.existing ? 90 : 120);
    // The path is settled at the start, even when no file exists there yet; closing writes to it
    // without searching again.
    EXPECT_EQ(where.path, (home / c.written).string());
    s.Quantize = 2;
    std::vector<std::string> messages;
    EXPECT_TRUE(SaveClosingSettings(where, s, [&](std::string_view text, std::string_view) {
        messages.push_back(std::string(text));
    }));
    EXPECT_EQ(messages, std::vector<std::string>{});
    // Exactly one file: neither a second copy in the settings folder beside the one found, nor a
    // stray one in the start folder.
    EXPECT_EQ(SettingsFilesUnder(home), std::vector<std::string>{c.written});
    ConvSettings back;
    EXPECT_TRUE(LoadSettingsFile((home / c.written).string(), back));
    EXPECT_EQ(back.Quantize, 2);
    EXPECT_EQ(back.DefTempo, *c.existing ? 90 : 120);
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsWhereTest, ::testing::ValuesIn(kWhereCases), test::CaseName());

// The save as a user without rights to what root may write: the message it
// shows, "" when it saved.
std::string SaveAsAUser(const SettingsLocation& where, const ConvSettings& settings)
{
    // Rights once given up cannot be taken back, so the save runs in a child process and the test
    // keeps its own. The child sends the message it was shown through the pipe.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        constexpr uid_t kNobody = 65534;
        // The group goes first, since setgid needs the rights that setuid gives up. When the tests
        // already run as an ordinary user, nothing changes. The child leaves by _exit, as a normal
        // return would run the test's destructors in it and clear the temporary folder the parent
        // is still using.
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        std::string shown;
        SaveClosingSettings(where, settings, [&](std::string_view text, std::string_view caption) {
            shown = std::string(caption) + ": " + std::string(text);
        });
        const bool written = write(pipeEnds[1], shown.data(), shown.size()) == static_cast<ssize_t>(shown.size());
        _exit(written ? 0 : 3);
    }
    // The parent must close its own writing end, or the read below would wait for an end of data
    // that cannot come.
    close(pipeEnds[1]);
    std::string shown;
    char buffer[256];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    // Waiting comes after reading, so a child blocked on a full pipe could not hold up both. Exit
    // codes 2 and 3 turn into a fixed text, so an empty result is not mistaken for a successful
    // save.
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? shown : "the save did not run";
}

struct SaveFailureCase {
    const char* name;
    const char* blocker;  // under the home: a file where the folder goes, or a folder made read-only
    bool file;
    const char* message;  // %h = the home folder
};

// In the first case xdg is a file, so no sevrak folder can be made below it. In the second the
// folder exists but takes no new file; root would pass over those permission bits, which is why
// the save runs as another user.
const SaveFailureCase kSaveFailureCases[] = {
    {"AFileWhereTheFolderGoes", "xdg", true,
     "Settings File Error: Can't write the settings file - %h/xdg/sevrak/SEVRAK.INI (Not a directory)"},
    {"AReadOnlyFolder", "xdg/sevrak", false,
     "Settings File Error: Can't write the settings file - %h/xdg/sevrak/SEVRAK.INI (Permission denied)"},
};

class SettingsSaveFailureTest : public ::testing::TestWithParam<SaveFailureCase> {};

TEST_P(SettingsSaveFailureTest, SaysWhichFileAndWhy)
{
    const SaveFailureCase& c = GetParam();
    test::TempDir dir;
    const std::filesystem::path home = dir.path() / "home";
    StartedFromHome started(home, "%h/xdg");
    const std::filesystem::path blocker = home / c.blocker;
    if (c.file) {
        dir.Write(std::string("home/") + c.blocker, "");
    } else {
        std::filesystem::create_directories(blocker);
        // Reading and entering stay allowed for everyone, so the search below can still list the
        // folder; what is missing is the right to write.
        std::filesystem::permissions(blocker, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    }
    ConvSettings s;
    const SettingsLocation where = LoadStartupSettings(s, nullptr);
    // The location was found with the test's own rights; just the save is tried without them.
    // Expand puts the real home into the expected message.
    EXPECT_EQ(SaveAsAUser(where, s), *StartedFromHome::Expand(home, c.message));
    EXPECT_EQ(SettingsFilesUnder(home), std::vector<std::string>{});
    // Gives the owner full access again before the temporary folder is cleared. The add option
    // leaves the other bits alone, and the path exists in both cases, as a file or as a folder.
    std::filesystem::permissions(blocker, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
}

INSTANTIATE_TEST_SUITE_P(SettingsFile, SettingsSaveFailureTest, ::testing::ValuesIn(kSaveFailureCases),
                         test::CaseName());

} // namespace
} // namespace sevrak
