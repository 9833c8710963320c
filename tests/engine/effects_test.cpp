// Controllers, the pitch wheel and tempo as the cells and effects of the
// module, with figures worked out by hand from the conversion rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/conversion.h"
#include "tests/support/module_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

using smf::Track;
using test::Conversion;
using test::PrintTo;

constexpr uint16_t kDivision = 96;
constexpr uint32_t kQuarter = 96;  // 16 rows at 1/64, 8 at 1/32, 4 at 1/16

ConvSettings Plain()
{
    ConvSettings s;
    s.Channels = 8;
    s.DrumChan = 0;
    s.VolumeCurve = ConvSettings::kVolumeLinear;  // the volumes below are worked out by the linear rule
    s.Inst[0] = xi::EmptyXIPath("piano.xi");  // without samples: the effects are what these tests look at
    s.ModSens[0] = 2;
    return s;
}

// The song runs on for a pattern at 1/64 after its last event: the module
// ends where the MIDI file does, and the rows looked at lie before that.
smf::Bytes Song(Track t)
{
    return smf::File(0, kDivision, {t.end(4 * kQuarter)});
}

// ---- Speed and BPM search ----------------------------------------------------------

struct TempoCase {
    const char* name;
    int16_t defTempo;
    int16_t quantize;
    bool fine;  // pitch or modulation on: speeds 2..9
    int speed, bpm;
    const char* error;  // nullptr when it converts
};

class TempoSearchTest : public ::testing::TestWithParam<TempoCase> {};

TEST_P(TempoSearchTest, FindsASpeedWithinTheLimits)
{
    const TempoCase& k = GetParam();
    ConvSettings s = Plain();
    s.DefTempo = k.defTempo;
    s.Quantize = k.quantize;
    s.Pitch = k.fine;
    s.Modulation = k.fine;
    Conversion c(Song(Track().noteOn(0, 1, 60, 100)), s);
    if (k.error) {
        EXPECT_FALSE(c.Convert());
        EXPECT_EQ(c.error, k.error);
        return;
    }
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Header().defaultSpeed, k.speed);
    EXPECT_EQ(c.Header().defaultBpm, k.bpm);
}

constexpr const char* kTooFast = "A too FAST tempo is used, use a coarser quantization value (towards 1/16).";
constexpr const char* kTooSlow = "A too SLOW tempo is used, use a finer quantization value (towards 1/64).";

// Rows per minute R = tempo x rows per quarter; a pair plays 24 x BPM / speed.
// The header holds the speed and the BPM nearest to the tempo at that speed.
const TempoCase kTempoCases[] = {
    {"SixtyFourth140Fine", 140, 0, true, 2, 187, nullptr},  // R 2240: 186.7 BPM; speed 3 would be 280 BPM
    {"SixtyFourth300Fine", 300, 0, true, 0, 0, kTooFast},  // R 4800 > 3060
    {"SixtyFourth300Coarse", 300, 0, false, 1, 200, nullptr},  // R 4800: speed 2 would be 400 BPM
    {"Sixteenth10Fine", 10, 2, true, 0, 0, kTooSlow},  // R 40 < 86
    {"SixtyFourth100", 100, 0, true, 3, 200, nullptr},  // R 1600: 199 BPM plays it within 0.5 %; speed 2 needs 130 and 199
};

INSTANTIATE_TEST_SUITE_P(Effects, TempoSearchTest, ::testing::ValuesIn(kTempoCases), test::CaseName());

// A steady BPM loses at most 1/10000 of a tick to whole frames at 22.05,
// 44.1, 48 and 96 kHz: 2.5 x rate / BPM frames.
TEST(Effects, SteadyBpmsLoseLittleToWholeFrames)
{
    struct Case {
        int bpm;
        bool steady;
    };
    const Case cases[] = {
        {125, true},   // 441, 882, 960, 1920 frames
        {75, true},    // 735, 1470, 1600, 3200
        {199, true},   // 277.01 at 22.05 kHz: 0.004 % lost
        {80, true},    // 689.06 at 44.1 kHz: 0.009 %
        {120, false},  // 459.375 at 22.05 kHz: 0.08 %
        {160, false},  // 344.53 at 22.05 kHz: 0.15 %
        {150, false},  // 367.5 at 22.05 kHz
        {31, false},   // below the BPM range
    };
    for (const Case& k : cases) EXPECT_EQ(IsSteadyBpm(k.bpm), k.steady) << k.bpm;

    EXPECT_EQ(SteadyBpmsAround(160).slow, 130);
    EXPECT_EQ(SteadyBpmsAround(160).fast, 199);
    EXPECT_EQ(SteadyBpmsAround(125).slow, 125);
    EXPECT_EQ(SteadyBpmsAround(125).fast, 125);
    EXPECT_EQ(SteadyBpmsAround(240).fast, kHighestEffectBpm) << "no steady BPM above 212";
    EXPECT_EQ(SteadyBpmsAround(20).slow, kLowestBpm);
}

// ---- The module's clock against the MIDI file's ----------------------------------

struct ClockCase {
    const char* name;
    int16_t quantize;
    std::vector<std::pair<uint32_t, uint32_t>> tempos;  // tick, microseconds per quarter
    bool corrected;                                     // BPM steps are needed
};

class ModuleClockTest : public ::testing::TestWithParam<ClockCase> {};

// MIDI seconds at a tick, worked out from the tempo list alone.
double MidiSeconds(const ClockCase& k, double tick)
{
    double seconds = 0, at = 0, perTick = 500000 / 1e6 / kDivision;
    for (const auto& [t, us] : k.tempos) {
        if (t >= tick) break;
        seconds += (t - at) * perTick;
        at = t;
        perTick = us / 1e6 / kDivision;
    }
    return seconds + (tick - at) * perTick;
}

TEST_P(ModuleClockTest, EveryRowStaysWithinARowOfTheMidiTimeInEveryClock)
{
    const ClockCase& k = GetParam();
    Track t;
    uint32_t now = 0;
    for (const auto& [tick, us] : k.tempos) {
        t.tempo(tick - now, us);
        now = tick;
    }
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).noteOff(8 * 4 * kQuarter - now, 1, 60);
    ConvSettings s = Plain();
    s.Quantize = k.quantize;
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;

    // Replay the module exactly (2.5 / BPM s a tick) and as players mixing
    // at 22.05, 44.1, 48 and 96 kHz do: a speed or BPM effect rules its own
    // row, and a tick is a whole number of frames there.
    constexpr int kRates[] = {0, 22050, 44100, 48000, 96000};
    auto tickSeconds = [](int bpm, int rate) { return rate == 0 ? 2.5 / bpm : std::floor(rate * 2.5 / bpm) / rate; };
    int speed = c.Header().defaultSpeed, bpm = c.Header().defaultBpm, steps = 0;
    double seconds[std::size(kRates)] = {}, worstRows = 0, worstSeconds = 0;
    const double ticksPerRow = kQuarter / double(16 >> k.quantize);
    const auto& patterns = c.engine->Patterns();
    for (size_t p = 0; p < patterns.size(); ++p) {
        for (int row = 0; row < patterns[p].rows(); ++row) {
            const int tempoBpm = bpm;
            for (int d = 0; d < patterns[p].channels(); ++d) {
                const XMCell& cell = patterns[p].at(row, d);
                if (cell.effect != XMCell::kSpeedOrBpm) continue;
                (cell.param - 1 < 32 ? speed : bpm) = cell.param - 1;
            }
            if (bpm != tempoBpm) ++steps;
            const double midi = MidiSeconds(k, (p * kRowsPerPattern + row) * ticksPerRow);
            for (size_t r = 0; r < std::size(kRates); ++r) {
                worstRows = std::max(worstRows, std::abs(seconds[r] - midi) / (speed * 2.5 / bpm));
                worstSeconds = std::max(worstSeconds, std::abs(seconds[r] - midi));
                seconds[r] += speed * tickSeconds(bpm, kRates[r]);
            }
        }
    }
    EXPECT_LE(worstRows, 1.0) << "rows off at the worst row";
    if (k.corrected) {
        EXPECT_GT(steps, 0);
    } else {
        EXPECT_EQ(steps, 0) << "a tempo that a steady BPM plays needs no step";
        EXPECT_LT(worstSeconds, 1e-6) << "and keeps the MIDI time exactly";
    }
}

const ClockCase kClockCases[] = {
    {"MetByASteadyBpm", 0, {{0, 640000}}, false},  // R 1500: speed 2 at 125 BPM, whole frames at every rate
    {"FortyEighthOfAMinute", 0, {{0, 500000}}, true},  // R 1920: 160 BPM is whole at 48 kHz only
    {"NoPairMeets140Beats", 0, {{0, 428571}}, true},
    {"TempoChangeInsideARow", 2, {{0, 500000}, {36, 1000000}}, true},  // half way through a 1/16 row
    {"RitardandoEveryBeat", 0, {{0, 500000}, {96, 520000}, {192, 545000}, {288, 580000}, {384, 620000},
                                 {480, 700000}, {576, 900000}, {672, 7500000}}, true},  // a fermata at 8 beats
};
INSTANTIATE_TEST_SUITE_P(Effects, ModuleClockTest, ::testing::ValuesIn(kClockCases), test::CaseName());

TEST(Effects, TempoChangeWritesSpeedAndBpmEffects)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).tempo(kQuarter, 640000);  // 93.75 beats: R 1500, speed 2 at 125 BPM
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Header().defaultSpeed, 2);
    EXPECT_EQ(c.Header().defaultBpm, 160) << "the header keeps the tempo before the first note";
    // Row 16: the note's channel 0 has no effect there, so it takes the speed.
    EXPECT_EQ(c.Cell(0, 16, 0).effect, XMCell::kSpeedOrBpm);
    EXPECT_EQ(c.Cell(0, 16, 0).param, 2 + 1);
    EXPECT_EQ(c.Cell(0, 16, 1).effect, XMCell::kSpeedOrBpm);
    EXPECT_EQ(c.Cell(0, 16, 1).param, 125 + 1);
}

TEST(Effects, TempoOfAOneChannelModuleTakesSpeedThenBpm)
{
    ConvSettings s = Plain();
    s.Channels = 1;  // a hand-edited settings file may ask for it
    s.Pan = 0;
    Conversion c(Song(Track().program(0, 1, 0).noteOn(0, 1, 60, 100).tempo(kQuarter, 640000)), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, 16, 0), (XMCell{0, 0, 0, XMCell::kSpeedOrBpm, 2 + 1}));
    EXPECT_EQ(c.Cell(0, 17, 0), (XMCell{0, 0, 0, XMCell::kSpeedOrBpm, 125 + 1}));
}

// ---- Volume --------------------------------------------------------------------------

struct VolumeCase {
    const char* name;
    int volume, expression, velocity;
    int16_t boost;
    int written;  // the volume column's set-volume value
};

class StartVolumeTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(StartVolumeTest, ScalesVelocityByVolumeExpressionAndBoost)
{
    const VolumeCase& k = GetParam();
    ConvSettings s = Plain();
    s.VolumeBoost = k.boost;
    Track t;
    t.program(0, 1, 0).controller(0, 1, 7, k.volume).controller(0, 1, 11, k.expression).noteOn(0, 1, 60, k.velocity);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Cell(0, 0, 0).volume, XMCell::kSetVolume + k.written);
}

// f = (V+1)(E+1)(100 + boost) / 128 / 100, g = (velocity + 1) f / 128 capped at 128, written g / 2.
const VolumeCase kVolumeCases[] = {
    {"Defaults", 90, 127, 100, 20, 43},      // f 109, g 86
    {"FullUnboosted", 127, 127, 127, 0, 64},  // f 128, g 128
    {"Half", 64, 64, 64, 0, 8},               // f 33, g 16
    {"BoostCapped", 127, 127, 127, 100, 64},  // f 256, g 256 capped at 128
    {"SilentVolume", 0, 127, 127, 20, 0},     // f 1, g 1
};

INSTANTIATE_TEST_SUITE_P(Effects, StartVolumeTest, ::testing::ValuesIn(kVolumeCases), test::CaseName());

class GeneralMidiVolumeTest : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(GeneralMidiVolumeTest, ScalesBySquaresAsGeneralMidiPlayersDo)
{
    const VolumeCase& k = GetParam();
    ConvSettings s = Plain();
    s.VolumeCurve = ConvSettings::kVolumeGeneralMidi;
    s.VolumeBoost = k.boost;
    Track t;
    t.program(0, 1, 0).controller(0, 1, 7, k.volume).controller(0, 1, 11, k.expression).noteOn(0, 1, 60, k.velocity);
    t.controller(kQuarter, 1, 7, 127).controller(0, 1, 11, 127);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Cell(0, 0, 0).volume, XMCell::kSetVolume + k.written);
    // The controllers follow the same curve: at full volume the velocity alone counts.
    const int full = std::min(64, static_cast<int>(std::lround(64.0 * k.velocity * k.velocity / (127.0 * 127.0) *
                                                                  (100 + k.boost) / 100)));
    const uint8_t later = c.Cell(0, 16, 0).volume;
    EXPECT_EQ(later == 0 ? c.Cell(0, 0, 0).volume : later, XMCell::kSetVolume + full);
}

// level = 128 (velocity/127)^2 (volume/127)^2 (expression/127)^2 (100 + boost)/100, capped at
// 128; written level / 2, rounded once, to the nearest.
const VolumeCase kGeneralMidiVolumeCases[] = {
    {"Full", 127, 127, 127, 0, 64},
    {"HalfVelocity", 127, 127, 64, 0, 16},       // 32.5: 12 dB under full, not 6
    {"Typical", 100, 127, 100, 20, 30},          // 59.0
    {"HalfVolumeAndExpression", 64, 64, 127, 0, 4},  // 8.3
    {"SilentVolume", 0, 127, 127, 20, 0},
    {"BoostCapped", 127, 127, 127, 20, 64},      // 153.6 capped at 128
};
INSTANTIATE_TEST_SUITE_P(Effects, GeneralMidiVolumeTest, ::testing::ValuesIn(kGeneralMidiVolumeCases),
                         test::CaseName());

TEST(Effects, ExpressionChangesThePlayingNote)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 127).controller(kQuarter, 1, 11, 63).controller(kQuarter, 1, 11, 63);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert());
    // f = 101 * 64 * 120 / 128 / 100 = 60, the level 128 * 60 / 128 = 60: volume 30.
    EXPECT_EQ(c.Cell(0, 16, 0).volume, XMCell::kSetVolume + 30);
    EXPECT_EQ(c.Cell(0, 32, 0).volume, 0) << "the same level again writes nothing";
}

// ---- Pan -------------------------------------------------------------------------------

TEST(Effects, PanTakesTheEffectColumnOrElseTheVolumeColumn)
{
    ConvSettings s = Plain();
    s.Quantize = ConvSettings::kQuantize16th;
    s.DefTempo = 125;  // speed 6 at 125 BPM, so that a bend is a step of a few units
    Track t;
    t.program(0, 1, 0).controller(0, 1, 10, 0).noteOn(0, 1, 60, 100);
    t.pitchWheel(kQuarter, 1, 8191).controller(0, 1, 10, 127);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, 0, 0).effect, XMCell::kPanEffect);
    EXPECT_EQ(c.Cell(0, 0, 0).param, 0 + 1);
    // In row 4 the bend takes the effect column, the pan goes to the volume column.
    EXPECT_EQ(c.Cell(0, 4, 0).effect, XMCell::kPortamentoUp);
    EXPECT_EQ(c.Cell(0, 4, 0).volume, XMCell::kSetPanning + 127 / 8);
}

// ---- Modulation -------------------------------------------------------------------------

// Speed 2 at 160 BPM, an XI without an auto-vibrato, ModSens 2, wheel 64.
// As the SoundFont plays it: 5 Hz, with the effect moving on one tick of
// two, is 5 * 64 * 2.5 / 160 * 2 = 10; ModSens 2 is 50 cents at full wheel,
// 25 at 64, nearest depth 2 (23.4 cents). By the wheel: rate = sqrt(500 * 64
// / 320) = 10; depth 2 * 64 / 64 + 1 = 3.
TEST(Effects, ModulationBecomesVibratoScaledBySensitivity)
{
    const struct {
        int16_t curve;
        int param;
    } kCases[] = {{ConvSettings::kVibratoSoundFont, 10 * 16 + 2}, {ConvSettings::kVibratoByWheel, 10 * 16 + 3}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.curve);
        Track t;
        t.program(0, 1, 0).noteOn(0, 1, 60, 100).controller(kQuarter, 1, 1, 64).controller(kQuarter, 1, 1, 0);
        ConvSettings settings = Plain();
        settings.VibratoCurve = k.curve;
        Conversion c(Song(t), settings);
        ASSERT_TRUE(c.Convert());
        EXPECT_EQ(c.Cell(0, 16, 0).effect, XMCell::kVibratoEffect);
        EXPECT_EQ(c.Cell(0, 16, 0).param, k.param + 1);
        EXPECT_EQ(c.Cell(0, 17, 0), (XMCell{0, 0, 0, XMCell::kVibratoEffect, 0})) << "continued without a parameter";
        EXPECT_EQ(c.Cell(0, 31, 0).effect, XMCell::kVibratoEffect);
        EXPECT_EQ(c.Cell(0, 33, 0).effect, 0) << "modulation 0 stops continuing";
    }
}

TEST(Effects, VibratoGoesOnInTheVolumeColumnWhenTheEffectIsTaken)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).controller(kQuarter, 1, 1, 64).controller(kQuarter, 1, 10, 20);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Cell(0, 32, 0).effect, XMCell::kPanEffect);
    EXPECT_EQ(c.Cell(0, 32, 0).volume, XMCell::kVibrato);
}

// ---- Pitch wheel -----------------------------------------------------------------------

ConvSettings SpeedSix()
{
    ConvSettings s = Plain();
    s.Quantize = ConvSettings::kQuantize16th;
    s.DefTempo = 125;  // 500 rows per minute: speed 6 at 125 BPM, whole frames at every rate
    return s;
}

TEST(Effects, BendIsAPortamentoToTheNearestUnit)
{
    // Range 2 at speed 6: a unit is 5 * 8192 / 32 = 1280 wheel steps.
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100);
    t.pitchWheel(kQuarter, 1, 1919).pitchWheel(kQuarter, 1, 1920).pitchWheel(kQuarter, 1, -8192);
    Conversion c(Song(t), SpeedSix());
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, 4, 0).effect, XMCell::kPortamentoUp);  // (1919 + 640) / 1280 = 1
    EXPECT_EQ(c.Cell(0, 4, 0).param, 1 + 1);
    EXPECT_EQ(c.Cell(0, 8, 0).effect, XMCell::kPortamentoUp);  // 2, one more than before
    EXPECT_EQ(c.Cell(0, 8, 0).param, 1 + 1);
    EXPECT_EQ(c.Cell(0, 12, 0).effect, XMCell::kPortamentoDown);  // -6: eight units down
    EXPECT_EQ(c.Cell(0, 12, 0).param, 8 + 1);
}

TEST(Effects, BentNoteStartsTransposedWithTheRestAsPortamento)
{
    // Range 12 at speed 6: U = 40960 / 192 = 213. Wheel 3000: a = 3106, four
    // whole semitones (12 * 3106 / 8192), and 3106 - 4 * 8192 / 12 = 376, one unit.
    ConvSettings s = SpeedSix();
    s.PitchRange = 12;
    Track t;
    t.program(0, 1, 0).pitchWheel(0, 1, 3000).noteOn(0, 1, 60, 100);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, 0, 0).note, 61 + 4);
    EXPECT_EQ(c.Cell(0, 0, 0).effect, XMCell::kPortamentoUp);
    EXPECT_EQ(c.Cell(0, 0, 0).param, 1 + 1);
}

TEST(Effects, FullBendWithRangeTwelvePassesAtSpeedTwo)
{
    // U = 8192 / 192 = 42: 8191 is (8191 + 21) / 42 = 195 units.
    ConvSettings s = Plain();
    s.PitchRange = 12;
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).pitchWheel(kQuarter, 1, 8191);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, 16, 0).effect, XMCell::kPortamentoUp);
    EXPECT_EQ(c.Cell(0, 16, 0).param, 195 + 1);
}

TEST(Effects, ResetReturnsWheelVolumeAndPan)
{
    Track t;
    t.program(0, 1, 0).controller(0, 1, 7, 30).noteOn(0, 1, 60, 127);
    t.pitchWheel(kQuarter, 1, 8191).controller(kQuarter, 1, 121, 0);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert()) << c.error;
    // Row 32: back to the unbent note, default volume 100 and centre pan.
    EXPECT_EQ(c.Cell(0, 32, 0).effect, XMCell::kPortamentoDown);
    // f = 101 * 128 * 120 / 128 / 100 = 121; the level 128 * 121 / 128 = 121: volume 60.5, written 61.
    EXPECT_EQ(c.Cell(0, 32, 0).volume, XMCell::kSetVolume + 61);
    EXPECT_EQ(c.Cell(0, 33, 0).effect, XMCell::kPanEffect);
    EXPECT_EQ(c.Cell(0, 33, 0).param, 128 + 1);
}

// ---- Hold pedal -----------------------------------------------------------------------

TEST(Effects, HoldPedalKeepsNotesUntilReleased)
{
    Track t;
    t.program(0, 1, 0).controller(0, 1, 64, 127).noteOn(0, 1, 60, 100).noteOff(kQuarter, 1, 60);
    t.controller(kQuarter, 1, 64, 0);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Cell(0, 16, 0).note, 0);
    EXPECT_EQ(c.Cell(0, 32, 0).note, XMCell::kKeyOff);
}

// ---- Playing time ----------------------------------------------------------------------

TEST(Effects, ModulePlaysAsLongAsTheSong)
{
    test::TempDir dir;
    xi::Instrument tone;
    tone.samples = {{.name = "tone", .points = std::vector<int32_t>(400, 30), .loopType = 1, .loopLength = 400}};
    const xi::Bytes bytes = xi::Build(tone);
    ConvSettings s = Plain();
    s.Inst[0] = dir.Write("tone.xi", std::string(bytes.begin(), bytes.end()));
    // Four quarters at 120, four at 90, four at 150 beats per minute: 2 + 8/3 + 1.6 s.
    Track t;
    t.program(0, 1, 0).tempo(0, 500000).noteOn(0, 1, 60, 100).tempo(4 * kQuarter, 666666);
    t.tempo(4 * kQuarter, 400000).noteOff(4 * kQuarter - 12, 1, 60).end(12);
    Conversion c(smf::File(0, kDivision, {t}), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    const std::string path = dir.Path("time.xm");
    c.engine->SetOutputPath(path);
    ASSERT_TRUE(c.engine->WriteXM()) << c.engine->ConvErrorText();
    test::PlayedModule module(path);
    // One row at the slowest tempo is 1/24 s; three tempos may each lose one.
    EXPECT_NEAR(module.module().get_duration_seconds(), 2.0 + 8.0 / 3 + 1.6, 3.0 / 24);
}

} // namespace
} // namespace sevrak
