#include "tests/support/pitch_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/case_name.h"

namespace sevrak {
namespace {

constexpr double kRate = 48000;
constexpr double kSeconds = 4;

struct VibratoCase {
    std::string name;
    double toneHz;
    double cents;  // the peak; below zero the pitch goes down first
    double vibratoHz;
    bool triangle;
    double startsAt;  // seconds of steady pitch before the vibrato
    // What the track shows from `startsAt` on.
    double peak, peakWithin;
    double fundamental;
    double firstRise;
};

const VibratoCase kCases[] = {
    {"Sine25CentsAt5Hz", 440, 25, 5, false, 0, 25, 0.05, 25, 0.2},
    {"Sine100CentsAt7Hz", 1000, 100, 7.5, false, 0, 100, 0.05, 100, 0.13333},
    {"Sine10CentsAt2Hz", 220, 10, 2, false, 0, 10, 0.05, 10, 0.5},
    // A triangle's fundamental is 8 / pi^2 of its peak; its apex is read
    // low by the period each point spans.
    {"Triangle50CentsAt8Hz", 441, 50, 8.176, true, 0, 50, 1.0, 40.53, 0.12231},
    {"AfterOneSecond", 440, 30, 6, false, 1, 30, 0.05, 30, 1.16667},
    {"DownwardsFirst", 440, -30, 6, false, 1, 30, 0.05, 30, 1.08333},
};

// A sine whose pitch swings around `toneHz` by `cents`, as a player would
// bend it, from `startsAt` on.
std::vector<float> FmTone(const VibratoCase& c)
{
    std::vector<float> x(static_cast<size_t>(kSeconds * kRate));
    double phase = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / kRate - c.startsAt;
        double swing = 0;
        if (t >= 0) {
            const double cycle = c.vibratoHz * t - std::floor(c.vibratoHz * t);
            swing = c.triangle ? (cycle < 0.25 ? 4 * cycle : cycle < 0.75 ? 2 - 4 * cycle : 4 * cycle - 4)
                               : std::sin(2 * std::numbers::pi * cycle);
        }
        x[i] = static_cast<float>(0.5 * std::sin(phase));
        phase += 2 * std::numbers::pi * c.toneHz * std::exp2(c.cents * swing / 1200) / kRate;
    }
    return x;
}

class PitchTrackTest : public ::testing::TestWithParam<VibratoCase> {};

TEST_P(PitchTrackTest, ShowsTheVibratoOfTheTone)
{
    const VibratoCase& c = GetParam();
    const test::Modulation m = test::MeasureModulation(test::PitchTrack(FmTone(c), kRate), c.startsAt, kSeconds);
    EXPECT_NEAR(1200 * std::log2(m.centreHz / c.toneHz), 0, 0.05);
    EXPECT_NEAR(m.peakCents, c.peak, c.peakWithin);
    EXPECT_NEAR(m.fundamentalCents, c.fundamental, 0.1);
    EXPECT_NEAR(m.hz, c.vibratoHz, 0.002);
    EXPECT_NEAR(m.firstRise, c.firstRise, 0.001);
}

INSTANTIATE_TEST_SUITE_P(PitchTrack, PitchTrackTest, ::testing::ValuesIn(kCases), test::CaseName());

TEST(PitchTrack, SteadyToneHasNoVibrato)
{
    const test::Modulation m = test::MeasureModulation(
        test::PitchTrack(FmTone({"Steady", 440, 0, 5, false, 0, 0, 0, 0, 0}), kRate), 0, kSeconds);
    EXPECT_NEAR(m.centreHz, 440, 0.01);
    EXPECT_LT(m.peakCents, 0.05);
    EXPECT_EQ(m.hz, 0);
}

} // namespace
} // namespace sevrak
