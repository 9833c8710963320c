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
#include "tests/support/pitch_track.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using test::PrintTo;

constexpr int kPeriodPoints = 100;  // 441 Hz at 44.1 kHz, root key 60
constexpr int kLoopPeriods = 20;
constexpr double kHeldSeconds = 1.5;
constexpr double kTempi[] = {120, 200};  // module ticks of 15.6 and 12.5 ms, against 20 in the XI
constexpr double kToleranceDb = 3;

// Timecents of a time in seconds, as the envelope generators take it.
int Timecents(double seconds)
{
    return static_cast<int>(std::lround(1200 * std::log2(seconds)));
}

struct EnvelopeCase {
    const char* name;
    std::vector<sf2::Gen> envelope;
    double releasedBoundDb = kToleranceDb;
};

// Without a release of its own a note ends in 16 ms in FluidSynth, and in
// a tick or two in a module, which a 50 ms frame tells apart: the cases
// about the rest of the envelope release over half a second.
const sf2::Gen kHalfSecondRelease = sf2::Value(sf2::kReleaseVolEnv, Timecents(0.5));

const EnvelopeCase kCases[] = {
    {"FastAttack", {sf2::Value(sf2::kAttackVolEnv, -12000), kHalfSecondRelease}},
    {"SlowAttack", {sf2::Value(sf2::kAttackVolEnv, Timecents(0.5)), kHalfSecondRelease}},
    // Silence is 100 dB down: the decay reaches the floor of the contour 0.4 s after the hold.
    {"LongHoldThenDecay", {sf2::Value(sf2::kHoldVolEnv, Timecents(0.6)), sf2::Value(sf2::kDecayVolEnv, 0),
                           sf2::Value(sf2::kSustainVolEnv, 1000)}},
    {"DecayToSustain",
     {sf2::Value(sf2::kDecayVolEnv, Timecents(2)), sf2::Value(sf2::kSustainVolEnv, 200), kHalfSecondRelease}},
    {"LongRelease", {sf2::Value(sf2::kReleaseVolEnv, Timecents(2.5))}},
    // 48 dB in 0.1 s is six or eight ticks of the module, each a step of
    // its own, over the two frames the release lasts.
    {"ShortRelease", {sf2::Value(sf2::kReleaseVolEnv, Timecents(0.2))}, 4.5},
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
        EXPECT_LE(d.releasedDb, GetParam().releasedBoundDb) << "released at " << at << " BPM, " << d.releasedFrames << " frames";
    }
}

INSTANTIATE_TEST_SUITE_P(Envelopes, Sf2Envelope, ::testing::ValuesIn(kCases), test::CaseName());

// The zone's vibrato LFO becomes the instrument's auto-vibrato: the same
// swing at the same rate once the font's delay is over, at either tempo.
TEST(Sf2Vibrato, SwingsAsFluidSynthPlaysItAtAnyTempo)
{
    constexpr double kDelay = 0.3, kHz = 5.0, kCents = 20;
    test::TempDir dir;
    const std::string font = WriteFont(dir, {sf2::Value(sf2::kDelayVibLfo, Timecents(kDelay)),
                                             sf2::Value(sf2::kFreqVibLfo, static_cast<int>(std::lround(1200 * std::log2(kHz / 8.176)))),
                                             sf2::Value(sf2::kVibLfoToPitch, static_cast<int>(kCents))});
    const test::ImportedSet set(font);
    ASSERT_EQ(set.problem, "");
    test::FluidSongs fluid(font);
    ASSERT_TRUE(fluid.Loaded());
    for (double bpm : kTempi) {
        SCOPED_TRACE(std::to_string(static_cast<int>(bpm)) + " BPM");
        const test::OneNoteSong song{.bpm = bpm, .heldSeconds = kHeldSeconds, .tailSeconds = 0.5};
        const std::string midiPath = dir.Path("vibrato.mid"), modulePath = dir.Path("vibrato.xm");
        ASSERT_TRUE(smf::WriteFile(midiPath, song.Midi()));
        ASSERT_EQ(test::ConvertWithPatchSet(set.PatchSetPath(), midiPath, modulePath), "");
        // From when the module's sweep has reached full depth to the note-off.
        const double from = kDelay + 0.1, to = kHeldSeconds;
        const test::Modulation ours = test::MeasureModulation(
            test::PitchTrack(test::RenderModuleOnce(test::ReadModule(modulePath), to), test::kContourRate), from, to);
        const test::Modulation theirs =
            test::MeasureModulation(test::PitchTrack(fluid.Render(song.Midi(), to), test::kContourRate), from, to);
        EXPECT_NEAR(theirs.hz, kHz, 0.1);
        EXPECT_NEAR(ours.hz, theirs.hz, 0.05 * kHz);
        // A unit of depth swings 1.56 cents; the measure reads a triangle's apex a little low.
        EXPECT_NEAR(ours.peakCents, theirs.peakCents, 3);
    }
}

} // namespace
} // namespace sevrak
