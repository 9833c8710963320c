// Each drum key plays its own zone's envelope, release, pan and level, as
// FluidSynth plays the kit: a drum XI holds one envelope and one fadeout for
// its 15 sounds, so the keys' decays go into their samples and the keys are
// grouped by release. The kit's keys share one looped wave and differ only
// in those, so any key that sounds like another's is the fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "patches/sf2_import.h"
#include "patches/xi_builder.h"
#include "tests/support/drum_note.h"
#include "tests/support/imported_set.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

constexpr int kPeriodPoints = 100;  // 441 Hz at 44.1 kHz
constexpr int kLoopPeriods = 40;
constexpr double kLengthRatio = 1.5;
constexpr double kLevelDb = 3;
constexpr double kBalanceDb = 3;

int Timecents(double seconds)
{
    return static_cast<int>(std::lround(1200 * std::log2(seconds)));
}

struct DrumKey {
    int key;
    double decay, release;  // seconds for the full fall
    int sustainCb;          // below full; 1000 is silent
    int pan;                // -500 left .. 500 right
    int attenuationCb;
    double heldSeconds;     // of the note that tests it
};

// A short kick, a ringing cymbal and a choked one, a long release after a
// short decay, a tone that holds, both sides and the middle.
const DrumKey kKeys[] = {
    {36, 0.4, 0.4, 1000, 0, 0, 0.1},
    {38, 1.0, 1.0, 1000, -350, 60, 0.1},
    {42, 0.3, 3.0, 1000, 350, 0, 0.1},
    {46, 5.0, 5.0, 1000, -200, 30, 0.1},
    {49, 6.0, 0.3, 1000, 0, 0, 0.5},
    {51, 0.5, 1.5, 150, 250, 100, 1.0},
    {53, 2.0, 2.0, 1000, 300, 0, 0.1},
};

std::string WriteKit(const test::TempDir& dir)
{
    std::vector<int16_t> points(kPeriodPoints * kLoopPeriods);
    for (size_t i = 0; i < points.size(); ++i) {
        const double phase = 2 * std::numbers::pi * static_cast<double>(i) / kPeriodPoints;
        points[i] = static_cast<int16_t>(std::lround(12000 * std::sin(phase) + 4000 * std::sin(3 * phase)));
    }
    sf2::Font font;
    font.samples = {{.name = "wave", .points = points, .loopStart = 0,
                     .loopEnd = static_cast<uint32_t>(points.size()), .rate = 44100, .root = 60}};
    sf2::Instrument kit{"kit", {}};
    for (const DrumKey& k : kKeys)
        kit.zones.push_back({{sf2::Range(sf2::kKeyRange, k.key, k.key), sf2::Value(sf2::kDecayVolEnv, Timecents(k.decay)),
                              sf2::Value(sf2::kSustainVolEnv, k.sustainCb),
                              sf2::Value(sf2::kReleaseVolEnv, Timecents(k.release)),
                              sf2::Value(sf2::kPan, k.pan), sf2::Value(sf2::kInitialAttenuation, k.attenuationCb),
                              sf2::Value(sf2::kScaleTuning, 0), sf2::Value(sf2::kSampleModes, 1),
                              sf2::Value(sf2::kSampleId, 0)}});
    // The importer takes no font without a melodic preset.
    const sf2::Instrument tone{"tone", {{{sf2::Value(sf2::kSampleModes, 1), sf2::Value(sf2::kSampleId, 0)}}}};
    font.instruments = {kit, tone};
    font.presets = {{"kit", 0, 128, {{{sf2::Value(sf2::kInstrument, 0)}}}},
                    {"tone", 0, 0, {{{sf2::Value(sf2::kInstrument, 1)}}}}};
    const sf2::Bytes bytes = sf2::Build(font);
    return dir.Write("kit.sf2", std::string(bytes.begin(), bytes.end()));
}

TEST(Sf2DrumKeys, EachKeyRingsSitsAndSoundsAsFluidSynthPlaysIt)
{
    test::TempDir dir;
    const std::string font = WriteKit(dir);
    const test::ImportedSet set(font);
    ASSERT_EQ(set.problem, "");
    std::vector<test::DrumComparison> results;
    std::vector<double> levels;
    for (const DrumKey& k : kKeys) {
        const test::DrumNoteSong song{.key = k.key, .heldSeconds = k.heldSeconds, .tailSeconds = 6};
        results.push_back(test::CompareDrum(song, set.PatchSetPath(), font, dir.path()));
        ASSERT_EQ(results.back().error, "") << "key " << k.key;
        levels.push_back(results.back().module.peakDb - results.back().fluid.peakDb);
    }
    std::vector<double> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (size_t i = 0; i < results.size(); ++i) {
        const test::DrumComparison& c = results[i];
        SCOPED_TRACE("key " + std::to_string(kKeys[i].key));
        const double ratio = c.module.seconds / c.fluid.seconds;
        EXPECT_LE(ratio, kLengthRatio) << c.module.seconds << " s against " << c.fluid.seconds;
        EXPECT_GE(ratio, 1 / kLengthRatio) << c.module.seconds << " s against " << c.fluid.seconds;
        EXPECT_NEAR(levels[i], median, kLevelDb);
        EXPECT_NEAR(c.module.balanceDb, c.fluid.balanceDb, kBalanceDb);
    }
}

// The grouping alone: releases alike share an XI, the fewest XIs that keep
// them so, and no XI holds more than its 15 sounds.
TEST(Sf2DrumKeys, GroupsReleasesAlikeIntoTheFewestXIs)
{
    using sf2import::GroupByRelease;
    EXPECT_EQ(GroupByRelease({1.0, 1.1, 1.05}), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(GroupByRelease({0.2, 3.0, 0.21, 3.1}), (std::vector<int>{0, 1, 0, 1}));
    // Four far apart take the four XIs, one each.
    const std::vector<int> four = GroupByRelease({8.0, 0.1, 2.0, 0.5});
    EXPECT_EQ(four, (std::vector<int>{3, 0, 2, 1}));
    // Thirty alike still need two XIs of at most 15.
    const std::vector<int> thirty = GroupByRelease(std::vector<double>(30, 1.0));
    EXPECT_EQ(std::count(thirty.begin(), thirty.end(), 0), 15);
    EXPECT_EQ(std::count(thirty.begin(), thirty.end(), 1), 15);
}

} // namespace
} // namespace sevrak
