// A program with key ranges: each note plays the XI of the range that holds
// its key, and the copies of its notes too, as libopenmpt hears it; a range
// never takes the room of a program the song has yet to play; and where the
// ranges are not played, or a hand-made XI replaced them, the module is the
// one a set without ranges gives, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "engine/xm_writer.h"
#include "patches/patch_set.h"
#include "scripts/smf_writer.h"
#include "tests/support/conversion.h"
#include "tests/support/module_audio.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

constexpr uint16_t kDivision = 96;  // ticks a beat: half a second at the default 120 BPM
constexpr int kHigh = 72;           // the range's first key

// A looped sine of this amplitude, 16-bit.
std::string WriteXI(const test::TempDir& dir, const std::string& name, int amplitude)
{
    xi::Sample sine;
    sine.sixteenBit = true;
    for (int i = 0; i < 3200; ++i)
        sine.points.push_back(static_cast<int32_t>(std::lround(amplitude * std::sin(i * 2 * std::numbers::pi / 32))));
    sine.loopType = 1;
    sine.loopLength = 3200 * 2;
    xi::Instrument instrument;
    instrument.name = name;
    instrument.samples = {sine};
    const xi::Bytes bytes = xi::Build(instrument);
    return dir.Write(name + ".xi", std::string(bytes.begin(), bytes.end()));
}

// Program 0 plays main.xi, and high.xi (a quarter as loud) from key 72 up;
// program 1 plays other.xi.
ConvSettings RangedSet(const test::TempDir& dir)
{
    ConvSettings s;
    s.Channels = 4;
    s.DrumChan = 0;
    s.Inst[0] = WriteXI(dir, "main", 20000);
    s.Ranges[0] = {{kHigh, 127, WriteXI(dir, "high", 5000)}};
    s.Inst[1] = WriteXI(dir, "other", 20000);
    return s;
}

// Keys one after another, half a second each, on channel 1 of `program`.
smf::Bytes Keys(int program, const std::vector<int>& keys, int velocity = 127)
{
    smf::Track t;
    t.program(0, 1, program);
    for (int key : keys) t.noteOn(0, 1, key, velocity).noteOff(kDivision, 1, key);
    return smf::File(0, kDivision, {t.end(kDivision)});
}

std::vector<uint8_t> Module(const smf::Bytes& song, const ConvSettings& settings)
{
    test::Conversion c(song, settings);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(c.Convert()) << c.error;
    EXPECT_TRUE(c.engine->WriteXMToMemory(bytes)) << c.engine->ConvErrorText();
    return bytes;
}

// RMS in dB of the stereo frames from..to seconds.
double LevelDb(const std::vector<float>& wave, double from, double to)
{
    double sum = 0;
    const auto first = static_cast<size_t>(from * kModuleRate) * test::kStereo;
    const auto last = std::min(wave.size(), static_cast<size_t>(to * kModuleRate) * test::kStereo);
    for (size_t i = first; i < last; ++i) sum += double{wave[i]} * wave[i];
    return 10 * std::log10(sum / static_cast<double>(std::max<size_t>(1, last - first)) + 1e-20);
}

TEST(KeyRanges, EachNotePlaysTheXIOfItsKeysRange)
{
    test::TempDir dir;
    const ConvSettings s = RangedSet(dir);
    // Middle C, a key of the range, one above the key map (an octave copy),
    // and a soft one of the range (a quiet copy).
    const smf::Bytes song = Keys(0, {60, 84, 100, 84}, 127);
    test::Conversion c(song, s);
    ASSERT_TRUE(c.Convert()) << c.error;
    const ConvStats& st = c.Stats();
    std::vector<std::string> played;
    for (const Pattern& p : c.engine->Patterns())
        for (const XMCell& cell : p.cells())
            if (cell.note >= 1 && cell.note <= XMCell::kMaxNote && cell.instrument != 0)
                played.push_back(std::filesystem::path(XIPathOf(st, cell.instrument, s)).filename().string());
    EXPECT_EQ(played, (std::vector<std::string>{"main.xi", "high.xi", "high.xi", "high.xi"}));

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(c.engine->WriteXMToMemory(bytes)) << c.engine->ConvErrorText();
    const std::vector<float> wave = test::RenderModule(bytes);
    const double middle = LevelDb(wave, 0.1, 0.4);
    const double quarter = 20 * std::log10(0.25);
    EXPECT_NEAR(LevelDb(wave, 0.6, 0.9) - middle, quarter, 1.0);
    EXPECT_NEAR(LevelDb(wave, 1.1, 1.4) - middle, quarter, 1.0);
}

TEST(KeyRanges, SoftNotesOfARangePlayItsQuietCopy)
{
    test::TempDir dir;
    const ConvSettings s = RangedSet(dir);
    test::Conversion c(Keys(0, {84}, 20), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    const ConvStats& st = c.Stats();
    bool quietRange = false;
    for (int n = 1; n <= st.instruments; ++n)
        quietRange = quietRange || (st.instrumentHalvings[n] != 0 && st.instrumentKeyRange[n] == 1);
    EXPECT_TRUE(quietRange);
}

// A program given an XI of the user's loses its ranges: every key plays
// that XI, and the module is the one of a set that never had ranges.
TEST(KeyRanges, AHandMadeXIPlaysEveryKeyAsASetWithoutRanges)
{
    test::TempDir dir;
    ConvSettings ranged = RangedSet(dir);
    const std::string mine = WriteXI(dir, "mine", 12000);
    SetProgramXI(ranged, 0, mine);
    ConvSettings plain = RangedSet(dir);
    plain.Ranges[0].clear();
    plain.Inst[0] = mine;
    const smf::Bytes song = Keys(0, {60, 84, 100});
    const std::vector<uint8_t> bytes = Module(song, ranged);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, Module(song, plain));
}

TEST(KeyRanges, ASongThatPlaysNoRangedProgramConvertsAsWithoutThem)
{
    test::TempDir dir;
    const ConvSettings ranged = RangedSet(dir);
    ConvSettings plain = ranged;
    plain.Ranges[0].clear();
    const smf::Bytes song = Keys(1, {60, 84, 100});
    const std::vector<uint8_t> bytes = Module(song, ranged);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, Module(song, plain));
}

// With every entry of the table wanted by the song's programs, a range's
// note plays the program's own XI rather than take one of them; with room
// to spare it has its own.
TEST(KeyRanges, ARangeTakesNoRoomThatAProgramStillNeeds)
{
    test::TempDir dir;
    ConvSettings s = RangedSet(dir);
    for (int p = 1; p < kPrograms; ++p) s.Inst[p] = WriteXI(dir, "program-" + std::to_string(p), 8000);
    for (const int programs : {kInstrumentTableSize - 1, 10}) {
        SCOPED_TRACE(std::to_string(programs) + " programs");
        smf::Track t;
        t.program(0, 1, 0).noteOn(0, 1, 84, 100).noteOff(kDivision, 1, 84);
        for (int p = 1; p < programs; ++p) t.program(0, 1, p).noteOn(0, 1, 60, 100).noteOff(kDivision / 4, 1, 60);
        test::Conversion c(smf::File(0, kDivision, {t.end(kDivision)}), s);
        ASSERT_TRUE(c.Convert()) << c.error;
        const ConvStats& st = c.Stats();
        EXPECT_EQ(st.lostInstruments, 0);
        int ranges = 0;
        for (int n = 1; n <= st.instruments; ++n) ranges += st.instrumentKeyRange[n] != 0;
        EXPECT_EQ(ranges, programs == 10 ? 1 : 0);
        EXPECT_EQ(st.instruments, programs + ranges);
    }
}

// A range's XI that is not there is said as a program's is.
TEST(KeyRanges, AMissingRangeXIIsSaidAsAMissingXIIs)
{
    test::TempDir dir;
    ConvSettings s = RangedSet(dir);
    s.Ranges[0][0].xi = dir.Path("gone.xi");
    test::Conversion c(Keys(0, {60, 84}), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(c.engine->WriteXMToMemory(bytes));
    EXPECT_EQ(c.engine->ConvErrorText(), "Can't open the instrument file - " + dir.Path("gone.xi"));
}

} // namespace
} // namespace sevrak
