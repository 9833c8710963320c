// The colour measures of the fidelity report on signals whose answer is
// known by hand.
#include "bench/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace sevrak::bench {
namespace {

constexpr double kRate = 48000;
constexpr size_t kFrame = 2400;  // 50 ms

std::vector<float> Sines(const std::vector<std::pair<double, double>>& hzAndAmplitude, double seconds)
{
    std::vector<float> wave(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < wave.size(); ++i) {
        double v = 0;
        for (auto [hz, a] : hzAndAmplitude) v += a * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / kRate);
        wave[i] = static_cast<float>(v);
    }
    return wave;
}

double Cents(double a, double b)
{
    return 1200 * std::log2(a / b);
}

TEST(Spectrum, ASinesCentroidIsItsFrequencyAndTwoEqualSinesLieBetween)
{
    for (double hz : {65.4, 261.6, 1046.5, 4186.0}) {
        SCOPED_TRACE(hz);
        EXPECT_NEAR(Cents(SpectralCentroid(Sines({{hz, 0.5}}, 1.5), kRate, 1.0), hz), 0, 5);
    }
    // Power-weighted: equal sines at 500 and 1500 Hz centre at 1000 Hz, and
    // a second sine 3 times the amplitude (9 times the power) pulls it to
    // (500 + 9 * 1500) / 10.
    EXPECT_NEAR(SpectralCentroid(Sines({{500, 0.3}, {1500, 0.3}}, 1), kRate, 1.0), 1000, 2);
    EXPECT_NEAR(SpectralCentroid(Sines({{500, 0.1}, {1500, 0.3}}, 1), kRate, 1.0), 1400, 2);
    // Only the first second counts: a sine that starts after it is not there.
    std::vector<float> late = Sines({{440, 0.5}}, 1.5);
    const std::vector<float> high = Sines({{5000, 0.5}}, 1.5);
    for (size_t i = static_cast<size_t>(1.1 * kRate); i < late.size(); ++i) late[i] += high[i];
    EXPECT_NEAR(Cents(SpectralCentroid(late, kRate, 1.0), 440), 0, 5);
    EXPECT_EQ(SpectralCentroid(std::vector<float>(48000, 0.0f), kRate, 1.0), 0);
}

// One sine in the middle of each Bark band, so that a gain on one sine is a
// gain on one band.
std::vector<float> BandSines(size_t boosted, double gainDb, double level)
{
    std::vector<std::pair<double, double>> sines;
    for (size_t b = 0; b < kBarkBands; ++b)
        sines.push_back({(kBarkEdges[b] + kBarkEdges[b + 1]) / 2,
                         level * 0.02 * (b == boosted ? std::pow(10, gainDb / 20) : 1.0)});
    return Sines(sines, 1.0);
}

TEST(Spectrum, BandDistanceIsZeroForOneSignalAndShowsAGainOnOneBand)
{
    const std::vector<BandFrame> base = BarkBandsDb(BandSines(0, 0, 1), kRate, kFrame);
    ASSERT_EQ(base.size(), 20u);
    const BandDistance same = CompareBands(base, base);
    EXPECT_EQ(same.distanceDb, 0);
    EXPECT_EQ(same.frames, 20);

    // A 10 dB quieter copy is the same colour: the offset is taken out.
    const BandDistance quieter = CompareBands(BarkBandsDb(BandSines(0, 0, std::pow(10, -0.5)), kRate, kFrame), base);
    EXPECT_NEAR(quieter.offsetDb, -10, 0.01);
    EXPECT_NEAR(quieter.distanceDb, 0, 0.01);

    // 6 dB more in band 12 alone: that band 6 dB off, the mean over the 24
    // bands 6/24 dB, and the offset still 0.
    const BandDistance louder = CompareBands(BarkBandsDb(BandSines(12, 6, 1), kRate, kFrame), base);
    EXPECT_NEAR(louder.offsetDb, 0, 0.01);
    EXPECT_NEAR(louder.distanceDb, 6.0 / 24, 0.01);
    EXPECT_NEAR(louder.signedDb[12], 6, 0.05);
    EXPECT_NEAR(louder.signedDb[11], 0, 0.05);

    // Silence on both sides compares no frames.
    const std::vector<BandFrame> silent = BarkBandsDb(std::vector<float>(48000, 0.0f), kRate, kFrame);
    EXPECT_EQ(CompareBands(silent, silent).frames, 0);
}

TEST(Spectrum, StereoWidthIsZeroForMonoAndOneForUnrelatedChannels)
{
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0, 0.1f);
    std::vector<float> mono, unrelated, halfSide;
    for (int i = 0; i < 48000; ++i) {
        const float a = noise(random), b = noise(random);
        mono.insert(mono.end(), {a, a});
        unrelated.insert(unrelated.end(), {a, b});
        halfSide.insert(halfSide.end(), {a + 0.5f * b, a - 0.5f * b});  // mid a, side b/2
    }
    EXPECT_EQ(StereoWidth(mono, 48000), 0);
    EXPECT_NEAR(StereoWidth(unrelated, 48000), 1, 0.02);
    EXPECT_NEAR(StereoWidth(halfSide, 48000), 0.5, 0.02);
    // A voice panned hard left: L alone, mid and side of one level.
    std::vector<float> left;
    for (int i = 0; i < 48000; ++i) left.insert(left.end(), {noise(random), 0.0f});
    EXPECT_NEAR(StereoWidth(left, 48000), 1, 1e-9);
}

} // namespace
} // namespace sevrak::bench
