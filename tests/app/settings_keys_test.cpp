/*
 * Checks how conversion settings travel between text and the ConvSettings record. SetSettingByKey
 * takes key and value as strings and either stores the result or returns false with a message,
 * while the Encode and Decode functions turn channel masks and channel-off flags into fixed-width
 * strings and back. Setting by key refuses malformed text; the Decode functions keep what they can
 * use. Integer fields are reached through the member pointers in kIntegerKeys.
 */
#include "app/settings_keys.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <string>

namespace sevrak {
namespace {

using test::PrintTo;

TEST(SettingsDefaults, MatchTheKeyTable)
{
    // A new settings file converts at the finest grid that fits; the record
    // alone (the command line without --quantize) at 1/64.
    const ConvSettings s;
    for (const IntegerKey& key : kIntegerKeys)
        if (key.field != &ConvSettings::Quantize) EXPECT_EQ(s.*key.field, key.defaultValue) << key.name;
    EXPECT_EQ(s.Quantize, ConvSettings::kQuantize64th);
    for (uint32_t mask : s.ChanMask) EXPECT_EQ(mask, 0xFFFFFFFFu);
    EXPECT_EQ(EncodeChanOff(s.ChanOff), "0000000000000000");
    EXPECT_EQ(s.PatchConfigFile, "gm.svp");
    EXPECT_EQ(s.DrumChan, 10);
}

struct SetCase {
    const char* name;
    const char* key;
    const char* value;
    bool ok;
    // Refused rows leave this null; the test dereferences it only in the ok branch.
    int16_t ConvSettings::*field;  // checked when ok
    int16_t expected;
};

class SetSettingTest : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetSettingTest, SetsOrNamesTheFault)
{
    const SetCase& c = GetParam();
    ConvSettings s;
    const ConvSettings before;
    std::string error;
    EXPECT_EQ(SetSettingByKey(s, c.key, c.value, error), c.ok) << error;
    if (c.ok) {
        EXPECT_EQ(s.*c.field, c.expected);
    } else {
        EXPECT_TRUE(error.find(c.value) != std::string::npos || error.find(c.key) != std::string::npos) << error;
        // A refused value must leave the record as it was, so the integer fields are compared with
        // an untouched copy.
        for (const IntegerKey& key : kIntegerKeys) EXPECT_EQ(s.*key.field, before.*key.field);
    }
}

// Channels takes 0 for automatic; 7 is refused as odd, while 34 is even and so can only fail on
// the upper limit.
const SetCase kSetCases[] = {
    {"Quantize", "Quantize", "1", true, &ConvSettings::Quantize, 1},
    {"KeysIgnoreCase", "defTEMPO", "200", true, &ConvSettings::DefTempo, 200},
    {"EvenChannels", "Channels", "8", true, &ConvSettings::Channels, 8},
    {"AutoChannels", "Channels", "0", true, &ConvSettings::Channels, 0},
    {"OddChannels", "Channels", "7", false, nullptr, 0},
    {"TooManyChannels", "Channels", "34", false, nullptr, 0},
    {"QuantizeAuto", "Quantize", "-1", true, &ConvSettings::Quantize, ConvSettings::kQuantizeAuto},
    {"QuantizeOutOfRange", "Quantize", "3", false, nullptr, 0},
    {"QuantizeBelowAuto", "Quantize", "-2", false, nullptr, 0},
    {"NotANumber", "DefVolume", "loud", false, nullptr, 0},
    {"TrailingText", "DefVolume", "90x", false, nullptr, 0},
    {"ResampleBelowRange", "Resample", "10", false, nullptr, 0},
    {"UnknownKey", "Loudness", "1", false, nullptr, 0},
};

INSTANTIATE_TEST_SUITE_P(Settings, SetSettingTest, ::testing::ValuesIn(kSetCases),
                         test::CaseName());

TEST(SettingsMasks, CflagsGroupsParseOnTheirOwn)
{
    ConvSettings s;
    std::string error;
    // A value is 64 hex digits, eight for each of eight masks: the first group gives 0x0f = 15 and
    // the 56 f's fill the other seven.
    ASSERT_TRUE(SetSettingByKey(s, "Cflags1", "0000000f" + std::string(56, 'f'), error)) << error;
    EXPECT_EQ(s.ChanMask[0], 15u);  // XM channels 0 to 3 for MIDI channel 1
    EXPECT_EQ(s.ChanMask[1], 0xFFFFFFFFu);
    // Cflags2 holds masks 8 to 15, so its last group lands in ChanMask[15].
    ASSERT_TRUE(SetSettingByKey(s, "Cflags2", std::string(56, '0') + "00000001", error));
    EXPECT_EQ(s.ChanMask[15], 1u);
    EXPECT_FALSE(SetSettingByKey(s, "Cflags2", "fff", error));
    // The length is right here, but g is no hex digit.
    EXPECT_FALSE(SetSettingByKey(s, "Cflags2", std::string(63, 'f') + "g", error));
}

TEST(SettingsMasks, EncodedAsLowerCaseZeroPaddedGroups)
{
    const uint32_t masks[8] = {1, 0xABCDEF01, 0, 0xFFFFFFFF, 2, 3, 4, 5};
    EXPECT_EQ(EncodeChanMasks(std::span<const uint32_t, 8>(masks)),
              "00000001abcdef0100000000ffffffff00000002000000030000000400000005");
}

TEST(SettingsMasks, GroupThatDoesNotParseKeepsItsMask)
{
    uint32_t masks[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    // Sixteen characters make two groups; the bad first one is skipped without stopping the
    // second.
    DecodeChanMasks("zzzzzzzz0000000f", std::span<uint32_t, 8>(masks));
    EXPECT_EQ(masks[0], 7u);
    EXPECT_EQ(masks[1], 15u);
    EXPECT_EQ(masks[2], 7u);  // past the end of a short value
}

TEST(SettingsChanOff, OnePerChannel)
{
    ConvSettings s;
    std::string error;
    ASSERT_TRUE(SetSettingByKey(s, "ChanOff", "0000000001000000", error));
    for (int i = 0; i < kMidiChannels; ++i) EXPECT_EQ(s.ChanOff[i], i == 9) << i;
    EXPECT_EQ(EncodeChanOff(s.ChanOff), "0000000001000000");
    EXPECT_FALSE(SetSettingByKey(s, "ChanOff", "00001", error));

    // Any character but "1" is on; a short value leaves the rest on.
    DecodeChanOff("1x1", s.ChanOff);
    // The flag set for index 9 above is gone too: a short value clears the rest.
    EXPECT_EQ(EncodeChanOff(s.ChanOff), "1010000000000000");
}

} // namespace
} // namespace sevrak
