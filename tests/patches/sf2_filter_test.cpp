// The zone's filter figures against values worked out by hand from how
// FluidSynth plays them, and the filter baked into a sample: the loop plays
// the filter's steady state, a sweep is rendered ahead of it, and a filter
// far above the points leaves them alone.
#include "patches/sf2_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "instruments/sf2_file.h"
#include "patches/sf2_zone_filter.h"
#include "tests/support/sf2_writer.h"

namespace sevrak {
namespace {

using namespace sf2import;

constexpr auto kInitialFilterFc = static_cast<sf2::Op>(8);
constexpr auto kInitialFilterQ = static_cast<sf2::Op>(9);
constexpr auto kModEnvToFilterFc = static_cast<sf2::Op>(11);
constexpr auto kDelayModEnv = static_cast<sf2::Op>(25);
constexpr auto kAttackModEnv = static_cast<sf2::Op>(26);
constexpr auto kHoldModEnv = static_cast<sf2::Op>(27);
constexpr auto kDecayModEnv = static_cast<sf2::Op>(28);
constexpr auto kSustainModEnv = static_cast<sf2::Op>(29);
constexpr auto kKeynumToModEnvDecay = static_cast<sf2::Op>(32);
constexpr double kRate = 44100;

int Timecents(double seconds)
{
    return static_cast<int>(std::lround(1200 * std::log2(seconds)));
}

// The one region of a font whose one zone has these generators and modulators.
Sf2Region RegionWith(std::vector<sf2::Gen> gens, std::vector<sf2::Mod> mods = {})
{
    gens.push_back(sf2::Value(sf2::kSampleId, 0));
    sf2::Font font;
    font.samples = {{.name = "s", .points = std::vector<int16_t>(100, 1000), .loopStart = 0, .loopEnd = 100,
                     .rate = 44100}};
    font.instruments = {{"i", {{gens, mods}}}};
    font.presets = {{"p", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}}}}};
    SoundFont loaded;
    EXPECT_TRUE(SoundFont::LoadBytes(sf2::Build(font), loaded).ok());
    const std::vector<Sf2Region> regions = loaded.Regions(loaded.Presets().front());
    return regions.empty() ? Sf2Region{} : regions.front();
}

TEST(Sf2FilterFigures, CentsAreHertzAboveMidiKeyZero)
{
    EXPECT_NEAR(CentsToHz(6900), 440.0, 1e-9);
    EXPECT_NEAR(CentsToHz(13500), 19912.1, 0.1);
}

TEST(Sf2FilterFigures, SourcesTakeTheirCurvesAtTheValuesBeforeAnyController)
{
    struct Case {
        uint16_t source;
        int key, velocity;
        double value;
    };
    const Case cases[] = {
        {0x0102, 60, 100, 1 - 100 / 128.0},  // velocity, linear, falling
        {0x0003, 64, 100, 0.5},              // key, linear
        {0x0C02, 60, 64, 1},                 // velocity switch
        {0x0C02, 60, 63, 0},
        {0x02CA, 60, 100, 0},                // CC74, bipolar: the middle
        {0x0087, 60, 100, 100 / 128.0},      // CC7 at 100
        {0x008B, 60, 100, 127 / 128.0},      // expression, full
        {0x0081, 60, 100, 0},                // the wheel at rest
        // Convex rising at 64/128: FluidSynth's table between 63 and 64,
        // 1 + 5/12 log10(i/127).
        {0x0802, 60, 64, (1 + 5.0 / 12 * std::log10(63 / 127.0) + 1 + 5.0 / 12 * std::log10(64 / 127.0)) / 2},
        // Concave falling at 127: between table steps 0 and 1 (-5/12 log10(126/127)).
        {0x0502, 60, 127, 127 / 128.0 * (-5.0 / 12 * std::log10(126 / 127.0))},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ModSourceValue(c.source, c.key, c.velocity), c.value, 1e-6)
            << std::hex << c.source << std::dec << " key " << c.key << " velocity " << c.velocity;
}

TEST(Sf2FilterFigures, CutoffTakesTheFontsModulatorsButNotTheDefaultVelocityOne)
{
    // FluidSynth gives the default velocity-to-cutoff modulator no effect.
    const ZoneFilter open = FilterOf(RegionWith({}), 60, 40);
    EXPECT_EQ(open.cutoffCents, kOpenCutoffCents);
    EXPECT_FALSE(open.Shapes());

    // A key-routed one: 2400 cents over the keys, half at key 64; and a
    // velocity-routed one to the envelope's swing, full at 127.
    const Sf2Region r = RegionWith({sf2::Value(kInitialFilterFc, 8000), sf2::Value(kModEnvToFilterFc, 1000)},
                                   {{.source = 0x0003, .destination = 8, .amount = 2400},
                                    {.source = 0x0002, .destination = 11, .amount = 1280}});
    const ZoneFilter f = FilterOf(r, 64, 100);
    EXPECT_NEAR(f.cutoffCents, 8000 + 1200, 1e-9);
    EXPECT_NEAR(f.envelopeCents, 1000 + 1280 * 100 / 128.0, 1e-9);
    EXPECT_TRUE(f.Shapes());
    EXPECT_NEAR(f.LowestCutoffCents(), 9200, 1e-9);
}

TEST(Sf2FilterFigures, ResonanceIsItsPeakOverAnUnresonantFilterAndTakesHalfItsLevel)
{
    const ZoneFilter none = FilterOf(RegionWith({sf2::Value(kInitialFilterFc, 9000)}), 60);
    EXPECT_NEAR(none.Q(), 1 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(none.ResonanceGain(), 1, 1e-12);
    // 10 dB: Q 10^((10 - 3.01) / 20), and 5 dB less level.
    const ZoneFilter ten =
        FilterOf(RegionWith({sf2::Value(kInitialFilterFc, 9000), sf2::Value(kInitialFilterQ, 100)}), 60);
    EXPECT_NEAR(ten.Q(), std::pow(10.0, (10 - 3.01) / 20), 1e-9);
    EXPECT_NEAR(20 * std::log10(ten.ResonanceGain()), -5.0, 0.01);
}

TEST(Sf2FilterFigures, ModulationEnvelopeRisesConvexAndFallsLinearlyToItsSustain)
{
    // Delay 0.1 s, attack 0.2, hold 0.1, decay 1 s for the whole fall, sustain 40 %.
    const Sf2Region r = RegionWith({sf2::Value(kInitialFilterFc, 8000), sf2::Value(kModEnvToFilterFc, 2400),
                                    sf2::Value(kDelayModEnv, Timecents(0.1)), sf2::Value(kAttackModEnv, Timecents(0.2)),
                                    sf2::Value(kHoldModEnv, Timecents(0.1)), sf2::Value(kDecayModEnv, Timecents(1)),
                                    sf2::Value(kSustainModEnv, 600)});
    const ModEnvelope e = FilterOf(r, 60).envelope;
    EXPECT_NEAR(e.At(0.05), 0, 1e-9);
    // Half way up the attack: the convex table at 63.5.
    EXPECT_NEAR(e.At(0.2), ModSourceValue(0x0802, 60, 64), 2e-3);
    EXPECT_NEAR(e.At(0.35), 1, 1e-9);
    EXPECT_NEAR(e.At(0.5), 0.9, 1e-3);
    EXPECT_NEAR(e.At(3), 0.4, 1e-9);
    EXPECT_NEAR(e.SettledAt(), 0.4 + 0.6, 1e-3);
    const ZoneFilter f = FilterOf(r, 60);
    EXPECT_TRUE(f.Sweeps());
    EXPECT_NEAR(f.CutoffCentsAt(0.5), 8000 + 0.9 * 2400, 3);
    // The decay follows the key: 100 timecents a key, an octave up halves it.
    const Sf2Region tracked = RegionWith({sf2::Value(kModEnvToFilterFc, 2400), sf2::Value(kDecayModEnv, Timecents(1)),
                                          sf2::Value(kKeynumToModEnvDecay, 100)});
    EXPECT_NEAR(ModEnvelopeOf(tracked, 72).decay, 0.5, 1e-3);
}

TEST(Sf2FilterDsp, LowPassIsTheCookbooksAtThePlayersRateAndMatchesItsBandAtOthers)
{
    const double q = 1 / std::sqrt(2.0);
    const Biquad f = LowPass(1000, q, 1, kRate);
    EXPECT_NEAR(Magnitude(f, 0, kRate), 1, 1e-9);
    EXPECT_NEAR(Magnitude(f, 1000, kRate), q, 1e-6);
    // Two poles: 24 dB an octave and more, two octaves up.
    EXPECT_LT(20 * std::log10(Magnitude(f, 4000, kRate)), -23);
    // The cookbook's resonant peak at the cutoff is Q itself.
    EXPECT_NEAR(Magnitude(LowPass(1000, 3, 1, kRate), 1000, kRate), 3, 1e-6);
    // Points played at half the rate hear the same filter below the cutoff.
    const Biquad half = LowPass(1000, q, 1, kRate / 2);
    for (double hz : {100.0, 300.0, 600.0})
        EXPECT_NEAR(20 * std::log10(Magnitude(half, hz, kRate / 2) / Magnitude(f, hz, kRate)), 0, 0.1) << hz;
    // A cutoff above the points' band leaves them nearly as they are.
    EXPECT_NEAR(Magnitude(LowPass(19000, q, 1, 8000), 2000, 8000), 1, 0.01);
}

// A looped wave: `periods` periods of a fundamental of 100 points and its
// ninth harmonic.
std::vector<int16_t> LoopedWave(int periods)
{
    std::vector<int16_t> points(static_cast<size_t>(100 * periods));
    for (size_t i = 0; i < points.size(); ++i) {
        const double phase = 2 * std::numbers::pi * static_cast<double>(i) / 100;
        points[i] = static_cast<int16_t>(std::lround(8000 * std::sin(phase) + 8000 * std::sin(9 * phase)));
    }
    return points;
}

XiSample Looped(std::vector<int16_t> points, uint32_t loopStart)
{
    XiSample s;
    s.header.type = XISampleHeader::k16Bit | XISampleHeader::kLoopForward;
    s.header.length = static_cast<uint32_t>(points.size() * 2);
    s.header.loopStart = loopStart * 2;
    s.header.loopLength = static_cast<uint32_t>((points.size() - loopStart) * 2);
    s.points = std::move(points);
    return s;
}

// What a filter at a fixed cutoff plays once it has run through the loop long enough.
std::vector<double> SteadyLoop(const Biquad& f, const std::vector<int16_t>& loop)
{
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<double> last(loop.size());
    for (int pass = 0; pass < 400; ++pass)
        for (size_t i = 0; i < loop.size(); ++i) {
            const double y = f.b0 * loop[i] + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
            x2 = x1;
            x1 = loop[i];
            y2 = y1;
            y1 = y;
            last[i] = y;
        }
    return last;
}

TEST(Sf2FilterDsp, LoopPlaysTheFiltersSteadyStateSeamlessly)
{
    ZoneFilter f;
    f.cutoffCents = 1200 * std::log2(1500 / 8.1757989156437073);  // 1.5 kHz: the 441 Hz stays, the 3969 Hz goes
    const std::vector<int16_t> wave = LoopedWave(4);
    const std::vector<int16_t> loop(wave.begin() + 100, wave.end());
    XiSample s = Looped(wave, 100);
    FilterSample(f, kRate, s);
    const size_t loopStart = s.header.loopStart / 2, loopLength = s.header.loopLength / 2;
    ASSERT_EQ(loopLength, loop.size());
    ASSERT_EQ(s.header.length / 2, s.points.size());
    ASSERT_EQ(loopStart + loopLength, s.points.size());
    EXPECT_EQ((loopStart - 100) % loopLength, 0u) << "whole passes unrolled ahead of the loop";
    const std::vector<double> steady = SteadyLoop(LowPass(CentsToHz(f.cutoffCents), f.Q(), 1, kRate), loop);
    double worst = 0;
    for (size_t i = 0; i < loopLength; ++i) worst = std::max(worst, std::abs(s.points[loopStart + i] - steady[i]));
    EXPECT_LE(worst, 1.0);
    // The harmonic is down by the filter's response, the fundamental barely.
    EXPECT_LT(20 * std::log10(Magnitude(LowPass(1500, f.Q(), 1, kRate), 3969, kRate)), -15);
}

TEST(Sf2FilterDsp, SweepIsRenderedAheadOfTheLoopWhichHoldsWhereItSettles)
{
    ZoneFilter f;
    f.cutoffCents = 1200 * std::log2(500 / 8.1757989156437073);
    f.envelopeCents = 3600;  // from 4 kHz at the peak down to 500 Hz
    f.envelope.decay = 0.3;
    f.envelope.sustain = 0;
    const std::vector<int16_t> wave = LoopedWave(2);
    XiSample s = Looped(wave, 0);
    FilterSample(f, kRate, s);
    const size_t loopStart = s.header.loopStart / 2, loopLength = s.header.loopLength / 2;
    ASSERT_EQ(loopLength, wave.size());
    EXPECT_EQ(loopStart % loopLength, 0u);
    // Rendered until the sweep no longer changes what one hears, within the bound.
    EXPECT_GT(loopStart, static_cast<size_t>(0.15 * kRate));
    EXPECT_LE(loopStart, static_cast<size_t>(kMaxSweepSeconds * kRate) + loopLength);
    EXPECT_LE(s.points.size(), kMaxFilterUnroll + loopLength);
    // The attack is brighter than the loop: the ninth harmonic is there early on.
    const auto harmonicLevel = [&](size_t from) {
        double c = 0, sn = 0;
        for (size_t i = 0; i < 100; ++i) {
            const double phase = 2 * std::numbers::pi * 9 * static_cast<double>(i) / 100;
            c += s.points[from + i] * std::cos(phase);
            sn += s.points[from + i] * std::sin(phase);
        }
        return std::hypot(c, sn);
    };
    EXPECT_GT(harmonicLevel(200), 4 * harmonicLevel(loopStart));
    const std::vector<int16_t> loop(wave.begin(), wave.end());
    const std::vector<double> steady = SteadyLoop(LowPass(CentsToHz(f.CutoffCentsAt(0.3)), f.Q(), 1, kRate), loop);
    double worst = 0;
    for (size_t i = 0; i < loopLength; ++i) worst = std::max(worst, std::abs(s.points[loopStart + i] - steady[i]));
    EXPECT_LE(worst, 1.0);
}

TEST(Sf2FilterDsp, FilterMattersOnlyWhereItChangesWhatOneHears)
{
    ZoneFilter f;
    f.cutoffCents = 1200 * std::log2(2000 / 8.1757989156437073);
    std::vector<int16_t> low(20000), noise(20000);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> uniform(-8000, 8000);
    for (size_t i = 0; i < low.size(); ++i) {
        low[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * std::numbers::pi * 100 * double(i) / kRate)));
        noise[i] = static_cast<int16_t>(uniform(random));
    }
    EXPECT_FALSE(FilterMatters(f, kRate, low));
    EXPECT_TRUE(FilterMatters(f, kRate, noise));
    // Noise is heard a few semitones from where it was filtered, a low sine is not.
    EXPECT_TRUE(CutoffShiftHeard(f, kRate, noise, 3));
    EXPECT_FALSE(CutoffShiftHeard(f, kRate, low, 24));
    // A region without a filter leaves its sample as it is; one whose
    // resonance sits above the points takes only the level it costs.
    XiSample s = Looped(low, 0);
    const std::vector<int16_t> before = s.points;
    FilterRegionSample(RegionWith({}), 60, kRate, s);
    EXPECT_EQ(s.points, before);
    FilterRegionSample(RegionWith({sf2::Value(kInitialFilterQ, 100)}), 60, kRate, s);
    EXPECT_EQ(s.points.size(), before.size());
    EXPECT_NEAR(s.points[25], before[25] * std::pow(10.0, -5.0 / 20), 1.0);
}

} // namespace
} // namespace sevrak
