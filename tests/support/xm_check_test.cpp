/*
 * Builds one small module in memory that the structural check accepts, then damages a fresh copy
 * for each row of a table and looks for the expected words among the problems reported. The
 * builder and the table's lambdas write through the same named offsets, so a change to the
 * module's layout moves both; the plain numbers added to those offsets are places within a header.
 * The last tests turn to the temporary directory, which holds the modules left in it to the same
 * check when it goes out of scope.
 */
#include "tests/support/xm_check.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using Bytes = std::vector<uint8_t>;

// A module of one pattern (one row, two channels: a note of instrument 1,
// then an empty cell) and one instrument whose only sample of 8 bytes
// loops forward over bytes 2..5.
constexpr size_t kPattern = 336;
// Each offset follows from the one before: 336 + 9 bytes of pattern header = 345, + 4 packed bytes
// = 349, + 263 bytes of instrument header = 612, + 40 of sample header = 652. With 8 bytes of
// sample data the module is 660 bytes long.
constexpr size_t kPackedData = kPattern + 9;
constexpr size_t kInstrument = kPackedData + 4;
constexpr size_t kKeyMap = kInstrument + 33;
constexpr size_t kSample = kInstrument + 263;
constexpr size_t kSampleData = kSample + 40;

// Low byte first: 0x0104 is stored as 04 01. Both `at` and `at + 1` must lie within the vector,
// since operator[] does not check them.
void Le16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// Low half first, so 276 (0x0114) is stored as 14 01 00 00.
void Le32(Bytes& b, size_t at, uint32_t v)
{
    Le16(b, at, static_cast<uint16_t>(v));
    Le16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

Bytes SoundModule()
{
    // Starting from zeros leaves the order list playing pattern 0, the key map sending its keys to
    // sample 0 and both envelopes off without points.
    Bytes b(kSampleData + 8, 0);
    const std::string signature = "Extended Module: ";
    std::copy(signature.begin(), signature.end(), b.begin());
    b[37] = 0x1A;
    Le16(b, 58, 0x0104);
    // The size counts from the field itself: 60 + 276 = 336, which is kPattern. The two have to
    // change together.
    Le32(b, 60, 276);
    Le16(b, 64, 1);    // song length
    Le16(b, 68, 2);    // channels
    Le16(b, 70, 1);    // patterns
    Le16(b, 72, 1);    // instruments
    Le16(b, 74, 1);
    Le16(b, 76, 6);    // speed
    Le16(b, 78, 125);  // BPM
    Le32(b, kPattern, 9);
    Le16(b, kPattern + 5, 1);  // rows
    Le16(b, kPattern + 7, 4);  // packed bytes
    // The high bit marks a packed cell and the low bits say which values follow: 0x83 brings a
    // note and an instrument, 0x80 brings nothing. So 4 bytes hold both cells of the row.
    const uint8_t cells[] = {0x83, 49, 1, 0x80};
    std::copy(std::begin(cells), std::end(cells), b.begin() + kPackedData);
    Le32(b, kInstrument, 263);
    Le16(b, kInstrument + 27, 1);  // samples
    Le32(b, kInstrument + 29, 40);
    Le32(b, kSample, 8);
    Le32(b, kSample + 4, 2);
    Le32(b, kSample + 8, 4);
    b[kSample + 12] = 64;
    b[kSample + 14] = 0x01;  // forward loop
    return b;
}

struct BrokenCase {
    const char* name;
    // Gets the bytes by reference, so it may also shorten or lengthen the module.
    std::function<void(Bytes&)> damage;
    std::string problem;  // a part of one of the problems found
};

class XmCheckTest : public ::testing::TestWithParam<BrokenCase> {};

// One piece of damage may raise several problems, so they are joined into one text and searched.
// Further problems do not fail the case, and a failure prints them all.
TEST_P(XmCheckTest, FindsTheDamage)
{
    Bytes module = SoundModule();
    GetParam().damage(module);
    const std::vector<std::string> problems = test::CheckXM(module);
    std::string all;
    for (const std::string& p : problems) all += p + "\n";
    EXPECT_NE(all.find(GetParam().problem), std::string::npos) << all;
}

// The numbers in the texts follow from the module: a loop length of 7 gives 2+7 = 9, past the 8
// bytes of the sample, and 3 packed bytes hold the first cell but not the second.
const BrokenCase kBrokenCases[] = {
    {"NotAModule", [](Bytes& b) { b[0] = 'e'; }, "no \"Extended Module: \" signature"},
    {"CutInTheHeader", [](Bytes& b) { b.resize(70); }, "shorter than a module header"},
    {"NoSongLength", [](Bytes& b) { Le16(b, 64, 0); }, "song length 0 outside 1..256"},
    {"OrderPastThePatterns", [](Bytes& b) { b[80] = 1; }, "order 0 plays pattern 1 >= 1 patterns"},
    {"OddChannelCount", [](Bytes& b) { Le16(b, 68, 3); }, "channel count 3 is not even within 2..32"},
    {"TooManyChannels", [](Bytes& b) { Le16(b, 68, 34); }, "channel count 34 is not even within 2..32"},
    {"SpeedZero", [](Bytes& b) { Le16(b, 76, 0); }, "speed 0 outside 1..31"},
    {"PackedDataPastTheFile", [](Bytes& b) { Le16(b, kPattern + 7, 2000); }, "pattern 0: packed data of 2000 bytes runs past"},
    {"PackedDataShortOfTheCells", [](Bytes& b) { Le16(b, kPattern + 7, 3); }, "packed data ends after 1 of 2 cells"},
    {"PackedDataAfterTheCells",
     [](Bytes& b) {
         // The extra byte shifts the instrument from 349 to 350. Raising the packed size from 4 to
         // 5 keeps the two in step; otherwise the instrument would be looked for one byte early.
         b.insert(b.begin() + kInstrument, 0x80);
         Le16(b, kPattern + 7, 5);
     },
     "1 bytes of packed data after the last cell"},
    {"CellPastThePackedData", [](Bytes& b) { b[kPackedData + 3] = 0x81; }, "row 0 channel 1: cell runs past the packed data"},
    {"CellOfAMissingInstrument", [](Bytes& b) { b[kPackedData + 2] = 2; }, "row 0 channel 0: instrument 2 > 1 instruments"},
    {"NoteAboveKeyOff", [](Bytes& b) { b[kPackedData + 1] = 98; }, "note 98 > 97"},
    {"TooManySamples", [](Bytes& b) { Le16(b, kInstrument + 27, 17); }, "instrument 1: sample count 17 > 16"},
    {"KeyOfAMissingSample", [](Bytes& b) { b[kKeyMap + 5] = 1; }, "instrument 1: key 5 plays sample 1 of 1"},
    {"EnvelopeOfTooManyPoints", [](Bytes& b) { b[kInstrument + 225] = 13; }, "volume envelope: 13 points > 12"},
    {"EnvelopeOnWithoutPoints", [](Bytes& b) { b[kInstrument + 233] = 1; }, "volume envelope: on without points"},
    {"SustainOfAnEnvelopeOff", [](Bytes& b) { b[kInstrument + 234] = 2; }, "panning envelope: sustain point 0 of 0"},
    {"EnvelopeLevelAbove64",
     [](Bytes& b) {
         // With the count left at 0, the level would belong to a point past the count, which is a
         // different problem.
         b[kInstrument + 225] = 1;
         Le16(b, kInstrument + 131, 65);
     },
     "volume envelope: point 0 level 65 > 64"},
    {"EnvelopeFalling",
     [](Bytes& b) {
         // A point takes 4 bytes, tick before level, so points 0 and 1 have their ticks at 177 and
         // 181. Both are 10: equal ticks are already refused.
         b[kInstrument + 226] = 2;
         Le16(b, kInstrument + 177, 10);
         Le16(b, kInstrument + 181, 10);
     },
     "panning envelope: point 1 at 10 does not pass 10"},
    {"VibratoType9", [](Bytes& b) { b[kInstrument + 235] = 9; }, "instrument 1: vibrato type 9 > 3"},
    {"VibratoDepth16", [](Bytes& b) { b[kInstrument + 237] = 16; }, "instrument 1: vibrato depth 16 > 15"},
    {"VibratoRate64", [](Bytes& b) { b[kInstrument + 238] = 64; }, "instrument 1: vibrato rate 64 > 63"},
    {"Fadeout4096", [](Bytes& b) { Le16(b, kInstrument + 239, 4096); }, "instrument 1: fadeout 4096 > 4095"},
    {"InstrumentType", [](Bytes& b) { b[kInstrument + 26] = 7; }, "instrument 1: instrument type 7 is not 0"},
    {"InstrumentReservedByte", [](Bytes& b) { b[kInstrument + 262] = 1; }, "instrument 1: reserved byte 262 is 1"},
    {"EnvelopeTypeBits", [](Bytes& b) { b[kInstrument + 233] = 0xF8; }, "volume envelope: type bits 248 undefined"},
    {"SustainNumberOff", [](Bytes& b) { b[kInstrument + 227] = 3; }, "volume envelope: sustain number 3 names no point of 0"},
    {"LoopNumbersOff", [](Bytes& b) { b[kInstrument + 232] = 1; }, "panning envelope: loop numbers 0..1 name no points of 0"},
    {"EnvelopePointPastTheLastTick",
     [](Bytes& b) {
         b[kInstrument + 225] = 1;
         Le16(b, kInstrument + 129, 40000);
     },
     "volume envelope: point 0 at 40000 > 32767"},
    {"PointPastTheCount", [](Bytes& b) { Le16(b, kInstrument + 177 + 8, 5); }, "panning envelope: point 2 past the count is not zeros"},
    {"SampleTypeStereo", [](Bytes& b) { b[kSample + 14] = 0x21; }, "sample 0: type bits 32 undefined"},
    {"SampleReservedADPCM", [](Bytes& b) { b[kSample + 17] = 0xAD; }, "sample 0: reserved byte 173, not 0"},
    {"SixteenBitOddLength",
     [](Bytes& b) {
         // 0x11 is the forward loop 0x01 with the 16-bit flag 0x10, so 7 bytes would make three
         // and a half points.
         b[kSample + 14] = 0x11;
         Le32(b, kSample, 7);
     },
     "sample 0: 16-bit data of an odd 7 bytes"},
    {"SampleVolume65", [](Bytes& b) { b[kSample + 12] = 65; }, "sample 0: volume 65 > 64"},
    {"LoopType3", [](Bytes& b) { b[kSample + 14] = 0x03; }, "sample 0: loop type 3"},
    {"LoopPastTheSample", [](Bytes& b) { Le32(b, kSample + 8, 7); }, "sample 0: loop 2+7 runs past its length 8"},
    {"LoopStartPastTheSample", [](Bytes& b) { Le32(b, kSample + 4, 9); }, "loop 9+4 runs past its length 8"},
    {"SixteenBitLoopOnHalfPoints",
     [](Bytes& b) {
         b[kSample + 14] = 0x11;
         Le32(b, kSample + 4, 3);
     },
     "16-bit loop 3+4 is not on whole points"},
    {"LoopWithoutLength", [](Bytes& b) { Le32(b, kSample + 8, 0); }, "loop type 1 without length"},
    {"SampleDataCut", [](Bytes& b) { b.resize(kSampleData + 7); }, "sample data of 8 bytes runs past the end"},
};

INSTANTIATE_TEST_SUITE_P(Xm, XmCheckTest, ::testing::ValuesIn(kBrokenCases), test::CaseName());

TEST(XmCheck, SoundModuleHasNoProblem)
{
    EXPECT_EQ(test::CheckXM(SoundModule()), std::vector<std::string>{});
}

// The stream is a temporary that closes at the end of its statement, so the file is complete when
// `dir` is destroyed on return and looks at it.
void LeaveModule(const Bytes& module, bool optOut)
{
    test::TempDir dir;
    const std::string path = dir.Path("sub/left.xm");
    std::filesystem::create_directories(dir.path() / "sub");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), static_cast<std::streamsize>(module.size()));
    if (optOut) dir.NotAModule("sub/left.xm");
}

// EXPECT_NONFATAL_FAILURE passes when the call raises exactly one such failure with this text in
// it, so the directory has to live and die inside LeaveModule.
TEST(XmCheck, TempDirFailsOnAModuleLeftBroken)
{
    EXPECT_NONFATAL_FAILURE(LeaveModule(Bytes{'n', 'o'}, false), "sub/left.xm: file of 2 bytes");
}

TEST(XmCheck, TempDirLetsThroughWhatATestSaysIsNoModule)
{
    LeaveModule(Bytes{'n', 'o'}, true);
    LeaveModule(SoundModule(), false);
}

} // namespace
} // namespace sevrak
