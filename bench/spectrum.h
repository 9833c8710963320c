// The fidelity report's measures of colour, taken on renders alone: the
// spectral centroid of a note, the band energies of a song on 24 Bark bands
// with the distance between two renders' bands, and the stereo width of a
// render. Header only, without GoogleTest, so that the tests share it
// (tests/bench/spectrum_test.cpp).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace sevrak::bench {

// In place, radix 2; the size is a power of two.
inline void Fft(std::vector<std::complex<double>>& x)
{
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2 * std::numbers::pi / static_cast<double>(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> a = x[i + k], b = x[i + k + len / 2] * w;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

// The power per bin 0..size/2 of `length` points from `from` under a Hann
// window, zero-padded to `size` (a power of two); points past the wave are 0.
inline std::vector<double> PowerSpectrum(const std::vector<float>& wave, size_t from, size_t length, size_t size)
{
    std::vector<std::complex<double>> x(size);
    for (size_t i = 0; i < length && i < size; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) / length);
        x[i] = from + i < wave.size() ? w * wave[from + i] : 0.0;
    }
    Fft(x);
    std::vector<double> power(size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k) power[k] = std::norm(x[k]);
    return power;
}

// The spectral centroid in Hz of the wave's first `seconds`: the power
// spectra of 4096-point Hann frames, half overlapped, summed (so that loud
// frames weigh as much as they are loud), and the mean frequency of that
// power. The DC bin is left out. 0 for silence.
inline double SpectralCentroid(const std::vector<float>& wave, double rate, double seconds)
{
    constexpr size_t kSize = 4096, kHop = kSize / 2;
    const size_t end = std::min(wave.size(), static_cast<size_t>(seconds * rate));
    std::vector<double> sum(kSize / 2 + 1, 0.0);
    for (size_t from = 0; from < end; from += kHop) {
        const std::vector<double> p = PowerSpectrum(wave, from, std::min(kSize, end - from), kSize);
        for (size_t k = 0; k < sum.size(); ++k) sum[k] += p[k];
    }
    double weighted = 0, total = 0;
    for (size_t k = 1; k < sum.size(); ++k) {
        weighted += sum[k] * static_cast<double>(k) * rate / kSize;
        total += sum[k];
    }
    return total > 0 ? weighted / total : 0;
}

// Zwicker's critical bands: 24 between these 25 edges in Hz.
inline constexpr std::array<double, 25> kBarkEdges = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                                      1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                                      4400, 5300, 6400, 7700, 9500, 12000, 15500};
inline constexpr size_t kBarkBands = kBarkEdges.size() - 1;
using BandFrame = std::array<double, kBarkBands>;

inline constexpr double kBandSilenceDb = -300;

// Per frame of `frameLength` points (the last one whole or left out), the
// energy of each Bark band in dB (kBandSilenceDb where it has none), from a
// Hann window over the frame zero-padded to a power of two.
inline std::vector<BandFrame> BarkBandsDb(const std::vector<float>& wave, double rate, size_t frameLength)
{
    size_t size = 1;
    while (size < frameLength) size <<= 1;
    std::vector<BandFrame> frames;
    for (size_t from = 0; from + frameLength <= wave.size(); from += frameLength) {
        const std::vector<double> p = PowerSpectrum(wave, from, frameLength, size);
        BandFrame bands{};
        for (size_t k = 1; k < p.size(); ++k) {
            const double hz = static_cast<double>(k) * rate / static_cast<double>(size);
            const auto at = std::upper_bound(kBarkEdges.begin(), kBarkEdges.end(), hz);
            if (at == kBarkEdges.begin() || at == kBarkEdges.end()) continue;
            bands[static_cast<size_t>(at - kBarkEdges.begin() - 1)] += p[k];
        }
        for (double& b : bands) b = b > 0 ? 10 * std::log10(b) : kBandSilenceDb;
        frames.push_back(bands);
    }
    return frames;
}

inline double MedianOf(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline constexpr double kBandFloorDb = 60;  // below the song's loudest band-frame

struct BandDistance {
    double distanceDb = 0;  // the median over frames of the mean |difference| over the bands
    double offsetDb = 0;    // ours against theirs, taken out first
    int frames = 0;         // frames compared: those where either side sounds above the floor
    BandFrame signedDb{};   // per band, the mean of ours - theirs over those frames
};

// Two renders' bands frame by frame over the frames both have. Their level
// offset is the median of ours - theirs over the cells where both lie within
// kBandFloorDb of their own loudest, so that one band off does not move it;
// after it is taken out, both are floored at kBandFloorDb below the louder
// side's loudest band-frame. Frames where both are at the floor in every
// band are left out.
inline BandDistance CompareBands(const std::vector<BandFrame>& ours, const std::vector<BandFrame>& theirs)
{
    BandDistance d;
    const size_t frames = std::min(ours.size(), theirs.size());
    auto loudest = [&](const std::vector<BandFrame>& side) {
        double top = kBandSilenceDb;
        for (size_t t = 0; t < frames; ++t)
            for (double b : side[t]) top = std::max(top, b);
        return top;
    };
    const double oursTop = loudest(ours), theirsTop = loudest(theirs);
    if (oursTop <= kBandSilenceDb || theirsTop <= kBandSilenceDb) return d;
    std::vector<double> offsets;
    for (size_t t = 0; t < frames; ++t)
        for (size_t b = 0; b < kBarkBands; ++b)
            if (ours[t][b] > oursTop - kBandFloorDb && theirs[t][b] > theirsTop - kBandFloorDb)
                offsets.push_back(ours[t][b] - theirs[t][b]);
    d.offsetDb = offsets.empty() ? oursTop - theirsTop : MedianOf(offsets);
    const double floor = std::max(oursTop - d.offsetDb, theirsTop) - kBandFloorDb;
    std::vector<double> perFrame;
    BandFrame sums{};
    for (size_t t = 0; t < frames; ++t) {
        double sum = 0;
        bool sounds = false;
        BandFrame diff{};
        for (size_t b = 0; b < kBarkBands; ++b) {
            const double o = std::max(floor, ours[t][b] - d.offsetDb), th = std::max(floor, theirs[t][b]);
            sounds = sounds || o > floor || th > floor;
            diff[b] = o - th;
            sum += std::fabs(diff[b]);
        }
        if (!sounds) continue;
        perFrame.push_back(sum / kBarkBands);
        for (size_t b = 0; b < kBarkBands; ++b) sums[b] += diff[b];
    }
    d.frames = static_cast<int>(perFrame.size());
    d.distanceDb = MedianOf(perFrame);
    for (size_t b = 0; b < kBarkBands; ++b) d.signedDb[b] = d.frames ? sums[b] / d.frames : 0;
    return d;
}

// The stereo width of interleaved stereo over its first `frames`: the RMS of
// the side (L - R) / 2 against that of the mid (L + R) / 2. 0 for mono, 1
// for two unrelated channels of one level, large for channels in
// opposition; 0 for silence.
inline double StereoWidth(const std::vector<float>& stereo, size_t frames)
{
    double mid = 0, side = 0;
    for (size_t i = 0; i < frames && 2 * i + 1 < stereo.size(); ++i) {
        const double l = stereo[2 * i], r = stereo[2 * i + 1];
        mid += (l + r) * (l + r) / 4;
        side += (l - r) * (l - r) / 4;
    }
    return mid > 0 ? std::sqrt(side / mid) : 0;
}

} // namespace sevrak::bench
