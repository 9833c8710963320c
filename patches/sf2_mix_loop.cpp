/*
 * Finds where a mix can loop and blends the seam. BestRepeat correlates a window at the start with
 * the points after each candidate length, by FFT rather than lag by lag; SwingPeriod looks for a
 * slower beat in the level alone. CrossfadeLoop then changes the points in place, while the other
 * two only read them.
 */
#include "patches/sf2_mix_loop.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "patches/fft.h"

namespace sevrak::sf2import {

namespace {

using Complex = std::complex<double>;

} // namespace

uint32_t BestRepeat(const std::vector<float>& points, uint32_t start, uint32_t shortest, uint32_t longest,
                    uint32_t window)
{
    constexpr double kHair = 1e-3;  // of a correlation: as good as the best
    // A shortest length beyond the longest is brought down to it, and 0 is raised to 1, as a loop
    // of no points would match itself perfectly.
    shortest = std::max<uint32_t>(1, std::min(shortest, longest));
    // The transform wraps round at its size, so that must exceed the furthest point a lag reaches,
    // longest + window - 1; otherwise the start would leak into the long lags.
    size_t size = 1;
    while (size < size_t{longest} + 2 * size_t{window}) size <<= 1;
    std::vector<Complex> a(size), b(size);
    for (uint32_t i = 0; i < window; ++i) a[i] = points[start + i];
    for (uint32_t i = 0; i < longest + window; ++i) b[i] = points[start + i];
    Fft(a);
    Fft(b);
    for (size_t i = 0; i < size; ++i) b[i] *= std::conj(a[i]);
    Fft(b, true);  // b[n]: the window against the points n later
    std::vector<double> sums(size_t{longest} + window + 1);
    // Running sums of squares give the power of the window at any lag n as sums[n + window] -
    // sums[n], without adding it up again.
    for (uint32_t i = 0; i < longest + window; ++i) sums[i + 1] = sums[i] + double{points[start + i]} * points[start + i];
    const double own = sums[window];
    std::vector<double> score(size_t{longest} + 1, -2);
    double best = -2;
    for (uint32_t n = shortest; n <= longest; ++n) {
        const double there = sums[n + window] - sums[n];
        // Dividing by both powers keeps a louder stretch from winning by level alone. Two silent
        // stretches match fully (1), silence against sound not at all (0).
        score[n] = own > 0 && there > 0 ? b[n].real() / std::sqrt(own * there) : (own == there ? 1 : 0);
        best = std::max(best, score[n]);
    }
    for (uint32_t n = shortest; n <= longest; ++n)
        if (score[n] >= best - kHair) return n;
    return longest;
}

uint32_t SwingPeriod(const std::vector<float>& points, uint32_t start, uint32_t span)
{
    constexpr uint32_t kFrame = 256;           // points a level is taken over
    constexpr double kSteadyShare = 0.03;      // a level's swing below this share of it is none
    constexpr double kLeastRepeat = 0.3;       // of the swing's own power, at the lag it repeats at
    std::vector<double> level;
    for (uint32_t at = start; at + kFrame <= start + span && at + kFrame <= points.size(); at += kFrame) {
        double sum = 0;
        for (uint32_t i = at; i < at + kFrame; ++i) sum += double{points[i]} * points[i];
        level.push_back(std::sqrt(sum / kFrame));
    }
    const size_t n = level.size();
    // Fewer than 8 frames, 2048 points, are too few to tell a swing from chance.
    if (n < 8) return 0;
    double mean = 0;
    for (double l : level) mean += l / double(n);
    double power = 0;
    for (double& l : level) {
        l -= mean;
        power += l * l / double(n);
    }
    if (mean <= 0 || std::sqrt(power) < kSteadyShare * mean) return 0;
    const auto repeat = [&](size_t lag) {
        double sum = 0;
        for (size_t i = 0; i + lag < n; ++i) sum += level[i] * level[i + lag];
        return sum / double(n - lag);
    };
    // Near lag 0 any slow swing resembles itself, so the search starts only once the repeat has
    // fallen to zero or below.
    size_t lag = 1;
    while (lag < n / 2 && repeat(lag) > 0) ++lag;
    size_t best = 0;
    double bestRepeat = kLeastRepeat * power;
    // Up to two thirds of the frames: with 30 frames the longest lag is 20, or 5120 points, judged
    // over the 10 pairs left.
    for (size_t l = lag; l <= n * 2 / 3; ++l)
        if (const double r = repeat(l); r > bestRepeat) {
            best = l;
            bestRepeat = r;
        }
    return static_cast<uint32_t>(best * kFrame);
}

void CrossfadeLoop(std::vector<float>& points, uint32_t start, uint32_t length, uint32_t fade)
{
    // The fade cannot reach before the first point, nor be longer than the loop, which also keeps
    // the points read before the start from being overwritten.
    fade = std::min({fade, start, length});
    const uint32_t end = start + length;
    for (uint32_t i = 0; i < fade; ++i) {
        // Equal power: the two stretches are alike but not one wave.
        const double t = (i + 1.0) / (fade + 1.0);
        const double into = std::sin(t * std::numbers::pi / 2), out = std::cos(t * std::numbers::pi / 2);
        const uint32_t at = end - fade + i;
        points[at] = static_cast<float>(out * points[at] + into * points[start - fade + i]);
    }
}

} // namespace sevrak::sf2import
