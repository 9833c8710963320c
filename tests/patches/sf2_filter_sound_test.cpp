// A SoundFont zone's low-pass filter, imported and converted, must colour
// the module's notes as FluidSynth's filter colours the font's: the
// spectral centroid within 200 cents and the level against key 60 within
// 3 dB at keys 36, 60 and 84, for a program and for the drum kit. Each font
// holds one bright looped wave whose only zone sets the filter.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bench/spectrum.h"
#include "tests/support/case_name.h"
#include "tests/support/contour.h"
#include "tests/support/imported_set.h"
#include "tests/support/module_timing.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_conversion.h"

namespace sevrak {
namespace {

using test::PrintTo;

// Generator numbers of the SoundFont 2 format, cast to the type the font writer takes.
constexpr auto kInitialFilterFc = static_cast<sf2::Op>(8);
constexpr auto kInitialFilterQ = static_cast<sf2::Op>(9);
constexpr auto kModEnvToFilterFc = static_cast<sf2::Op>(11);
constexpr auto kDecayModEnv = static_cast<sf2::Op>(28);
constexpr auto kSustainModEnv = static_cast<sf2::Op>(29);

constexpr int kPeriodPoints = 200;  // 220.5 Hz at 44.1 kHz, root key 60
constexpr int kLoopPeriods = 10;
// The top harmonic lies at 2205 Hz for key 36, 8820 Hz for key 60 and 35280 Hz for key 84, so one
// cutoff treats the three keys differently.
constexpr int kHarmonics = 40;
// Shorter than the 1.5 s the note is held, so the release stays out of both measures.
constexpr double kMeasuredSeconds = 1.0;
constexpr double kCentroidCents = 200;
constexpr double kLevelDb = 3;
constexpr int kKeys[] = {36, 60, 84};

// Absolute cents of a frequency, as initialFilterFc takes it.
int Cents(double hz)
{
    // The divisor is the frequency of MIDI key 0, so 440 Hz gives 6900 and 1500 Hz gives 9023.
    return static_cast<int>(std::lround(1200 * std::log2(hz / 8.1757989156437073)));
}

// One second is 0 and shorter times are negative: 0.4 s gives -1586.
int Timecents(double seconds)
{
    return static_cast<int>(std::lround(1200 * std::log2(seconds)));
}

struct FilterCase {
    const char* name;
    std::vector<sf2::Gen> filter;
    // Adds a kit preset to the font and plays the note on the drum channel.
    bool drums = false;
};

// 1.5 kHz lies near harmonic 27 of key 36 and 7 of key 60, and below the second of key 84. The
// sweep's swing is the difference of two pitches in cents, 11423 - 7704 = 3719.
const FilterCase kCases[] = {
    {"LowCutoff", {sf2::Value(kInitialFilterFc, Cents(1500))}},
    // A 12 dB peak amid the harmonics of keys 60 and 84, above those of key 36.
    {"Resonance", {sf2::Value(kInitialFilterFc, Cents(4000)), sf2::Value(kInitialFilterQ, 120)}},
    // From 6 kHz at the attack down to 700 Hz in 0.4 s.
    {"Sweep",
     {sf2::Value(kInitialFilterFc, Cents(700)), sf2::Value(kModEnvToFilterFc, Cents(6000) - Cents(700)),
      sf2::Value(kDecayModEnv, Timecents(0.4)), sf2::Value(kSustainModEnv, 1000)}},
    {"DrumKit", {sf2::Value(kInitialFilterFc, Cents(1500))}, true},
};

// A sawtooth of kHarmonics harmonics, looped whole.
std::string WriteFont(const test::TempDir& dir, const FilterCase& c)
{
    std::vector<int16_t> points(kPeriodPoints * kLoopPeriods);
    for (size_t i = 0; i < points.size(); ++i) {
        double sum = 0;
        for (int h = 1; h <= kHarmonics; ++h)
            sum += std::sin(2 * std::numbers::pi * h * static_cast<double>(i) / kPeriodPoints) / h;
        // The harmonics' sum peaks at about 1.85, so the points stay near 16700, well inside 16
        // bits.
        points[i] = static_cast<int16_t>(std::lround(9000 * sum));
    }
    std::vector<sf2::Gen> zone = c.filter;
    zone.push_back(sf2::Value(sf2::kSampleModes, 1));
    // The sample ID has to close an instrument zone, so the case's generators go in ahead of it.
    zone.push_back(sf2::Value(sf2::kSampleId, 0));
    sf2::Font font;
    font.samples = {{.name = "saw", .points = points, .loopStart = 0, .loopEnd = static_cast<uint32_t>(points.size()),
                     .rate = 44100, .root = 60}};
    font.instruments = {{"saw", {{zone}}}};
    font.presets = {{"saw", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}}}}};
    // The kit on bank 128 shares the instrument and joins the melodic preset, without which the
    // importer takes no font.
    if (c.drums) font.presets.push_back({"kit", 0, 128, {{{sf2::Value(sf2::kInstrument, 0)}}}});
    const sf2::Bytes bytes = sf2::Build(font);
    return dir.Write("filter.sf2", std::string(bytes.begin(), bytes.end()));
}

// Mean power in dB over at most the measured second. The floor of 1e-20 makes silence or an empty
// wave -200 dB instead of the logarithm of zero.
double LevelDb(const std::vector<float>& wave)
{
    double sum = 0;
    const size_t n = std::min(wave.size(), static_cast<size_t>(kMeasuredSeconds * test::kContourRate));
    for (size_t i = 0; i < n; ++i) sum += double{wave[i]} * wave[i];
    return 10 * std::log10(std::max(sum / std::max<size_t>(n, 1), 1e-20));
}

class Sf2Filter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(Sf2Filter, ColoursNotesAsFluidSynthDoes)
{
    test::TempDir dir;
    const std::string font = WriteFont(dir, GetParam());
    const test::ImportedSet set(font);
    ASSERT_EQ(set.problem, "");
    test::FluidSongs fluid(font);
    ASSERT_TRUE(fluid.Loaded());
    // Levels are kept until every key is rendered, because key 36 is compared with key 60, which
    // comes after it.
    double ourLevel[std::size(kKeys)] = {}, theirLevel[std::size(kKeys)] = {};
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        const int key = kKeys[i];
        SCOPED_TRACE("key " + std::to_string(key));
        test::OneNoteSong song{.key = key, .heldSeconds = 1.5, .tailSeconds = 0.5};
        if (GetParam().drums) song.channel = test::OneNoteSong::kDrumChannel;
        const std::string midiPath = dir.Path("note.mid"), modulePath = dir.Path("note.xm");
        ASSERT_TRUE(smf::WriteFile(midiPath, song.Midi()));
        ASSERT_EQ(test::ConvertWithPatchSet(set.PatchSetPath(), midiPath, modulePath), "");
        const std::vector<float> ours = test::RenderModuleOnce(test::ReadModule(modulePath), kMeasuredSeconds);
        const std::vector<float> theirs = fluid.Render(song.Midi(), kMeasuredSeconds);
        const double ourHz = bench::SpectralCentroid(ours, test::kContourRate, kMeasuredSeconds);
        const double theirHz = bench::SpectralCentroid(theirs, test::kContourRate, kMeasuredSeconds);
        // A centroid of zero would break the ratio and its logarithm below, so the test stops
        // here.
        ASSERT_GT(ourHz, 0);
        ASSERT_GT(theirHz, 0);
        // The 200 cents allowed are a factor of about 1.12, such as 1122 Hz against 1000.
        const double cents = 1200 * std::log2(ourHz / theirHz);
        RecordProperty("cents_" + std::to_string(key), std::to_string(cents));
        EXPECT_LE(std::abs(cents), kCentroidCents) << ourHz << " Hz against FluidSynth's " << theirHz << " Hz";
        ourLevel[i] = LevelDb(ours);
        theirLevel[i] = LevelDb(theirs);
    }
    const size_t middle = 1;  // key 60
    for (size_t i = 0; i < std::size(kKeys); ++i) {
        // Subtracting each player's own key 60 cancels any constant loudness difference between
        // them. If ours falls 6 dB from key 60 to key 84 and theirs 4, the result is -2, within
        // the bound; for key 60 itself it is zero.
        const double off = (ourLevel[i] - ourLevel[middle]) - (theirLevel[i] - theirLevel[middle]);
        RecordProperty("level_db_" + std::to_string(kKeys[i]), std::to_string(off));
        EXPECT_LE(std::abs(off), kLevelDb) << "key " << kKeys[i] << " against key 60";
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, Sf2Filter, ::testing::ValuesIn(kCases), test::CaseName());

} // namespace
} // namespace sevrak
