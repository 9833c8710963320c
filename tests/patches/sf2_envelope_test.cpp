// A SoundFont instrument's volume envelope, imported and converted, must
// sound as FluidSynth plays the font, held and released, whatever the MIDI
// tempo: the module's envelope counts ticks, whose length the tempo sets.
// Each font holds one looped wave whose only zone shapes its envelope.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/contour.h"
#include "tests/support/imported_set.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using test::PrintTo;

constexpr int kPeriodPoints = 100;  // 441 Hz at 44.1 kHz, root key 60
constexpr int kLoopPeriods = 20;
constexpr double kHeldSeconds = 1.5;
constexpr double kTempi[] = {60, 200};
constexpr double kToleranceDb = 3;

// Timecents of a time in seconds, as the envelope generators take it.
int Timecents(double seconds)
{
    return static_cast<int>(std::lround(1200 * std::log2(seconds)));
}

struct EnvelopeCase {
    const char* name;
    std::vector<sf2::Gen> envelope;
};

const EnvelopeCase kCases[] = {
    {"FastAttack", {sf2::Value(sf2::kAttackVolEnv, -12000)}},
    {"SlowAttack", {sf2::Value(sf2::kAttackVolEnv, Timecents(0.5))}},
    // Silence is 100 dB down: the decay reaches the floor of the contour 0.4 s after the hold.
    {"LongHoldThenDecay", {sf2::Value(sf2::kHoldVolEnv, Timecents(0.6)), sf2::Value(sf2::kDecayVolEnv, 0),
                           sf2::Value(sf2::kSustainVolEnv, 1000)}},
    {"DecayToSustain", {sf2::Value(sf2::kDecayVolEnv, Timecents(2)), sf2::Value(sf2::kSustainVolEnv, 200)}},
    {"LongRelease", {sf2::Value(sf2::kReleaseVolEnv, Timecents(2.5))}},
    {"ShortRelease", {sf2::Value(sf2::kReleaseVolEnv, Timecents(0.2))}},
};

// A fundamental and its third harmonic, looped whole.
std::string WriteFont(const test::TempDir& dir, const std::vector<sf2::Gen>& envelope)
{
    std::vector<int16_t> points(kPeriodPoints * kLoopPeriods);
    for (size_t i = 0; i < points.size(); ++i) {
        const double phase = 2 * std::numbers::pi * static_cast<double>(i) / kPeriodPoints;
        points[i] = static_cast<int16_t>(std::lround(12000 * std::sin(phase) + 4000 * std::sin(3 * phase)));
    }
    std::vector<sf2::Gen> zone = envelope;
    zone.push_back(sf2::Value(sf2::kSampleModes, 1));
    zone.push_back(sf2::Value(sf2::kSampleId, 0));  // the last of an instrument zone
    sf2::Font font;
    font.samples = {{.name = "wave", .points = points, .loopStart = 0,
                     .loopEnd = static_cast<uint32_t>(points.size()), .rate = 44100, .root = 60}};
    font.instruments = {{"wave", {{zone}}}};
    font.presets = {{"wave", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}}}}};
    const sf2::Bytes bytes = sf2::Build(font);
    return dir.Write("envelope.sf2", std::string(bytes.begin(), bytes.end()));
}

class Sf2Envelope : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(Sf2Envelope, SoundsAsFluidSynthPlaysItAtAnyTempo)
{
    test::TempDir dir;
    const std::string font = WriteFont(dir, GetParam().envelope);
    const test::ImportedSet set(font);
    ASSERT_EQ(set.problem, "");
    test::FluidSongs fluid(font);
    ASSERT_TRUE(fluid.Loaded());
    for (double bpm : kTempi) {
        const test::OneNoteSong song{.bpm = bpm, .heldSeconds = kHeldSeconds};
        const test::NoteContours c = test::MeasureNote(song, set.PatchSetPath(), fluid, dir.path());
        ASSERT_EQ(c.error, "") << bpm << " BPM";
        const test::ContourDifference& d = c.difference;
        const std::string at = std::to_string(static_cast<int>(bpm));
        RecordProperty("held_db_" + at, std::to_string(d.heldDb));
        RecordProperty("released_db_" + at, std::to_string(d.releasedDb));
        EXPECT_LE(d.heldDb, kToleranceDb) << "held at " << at << " BPM, " << d.heldFrames << " frames";
        EXPECT_LE(d.releasedDb, kToleranceDb) << "released at " << at << " BPM, " << d.releasedFrames << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Envelopes, Sf2Envelope, ::testing::ValuesIn(kCases), test::CaseName());

} // namespace
} // namespace sevrak
