// The pitch of a rendered sine tone from moment to moment, and the vibrato
// it carries: how far it swings in cents, how often and from when, so that
// an instrument's auto-vibrato in a module can be held against what a
// SoundFont player makes of the font's vibrato LFO.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace sevrak::test {

struct PitchPoint {
    double seconds = 0;  // the middle of the period measured
    double hz = 0;
};

// One point per period of the wave: the time between two rising zero
// crossings, each placed between its two frames on a straight line. The
// wave must have gone below -`floor` since the last crossing, so that noise
// near zero makes no crossings of its own. Each point is the mean over one
// period, so the apex of a triangle vibrato reads low by about
// depth * vibrato Hz / tone Hz.
inline std::vector<PitchPoint> PitchTrack(const std::vector<float>& x, double rate, double floor = 1e-3)
{
    std::vector<PitchPoint> track;
    double last = -1;
    bool below = false;
    for (size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < -floor) below = true;
        if (!(below && x[i - 1] < 0 && x[i] >= 0)) continue;
        const double at = (double(i - 1) + double(x[i - 1]) / (double(x[i - 1]) - double(x[i]))) / rate;
        if (last >= 0) track.push_back({(last + at) / 2, 1 / (at - last)});
        last = at;
        below = false;
    }
    return track;
}

// The frequency of the loudest partial of x over [from, to) seconds, among
// 80..2000 Hz on steps of a sixteenth of a semitone: a vibrato swings every
// partial by the same cents, so that a tone rich in harmonics is followed on
// its strongest one.
inline double LoudestPartialHz(const std::vector<float>& x, double rate, double from, double to)
{
    const auto first = static_cast<size_t>(std::max(0.0, from * rate));
    const auto end = std::min(x.size(), static_cast<size_t>(to * rate));
    double best = 0, bestPower = 0;
    for (double hz = 80; hz < 2000; hz *= std::exp2(1.0 / 192)) {
        // Goertzel
        const double k = 2 * std::cos(2 * std::numbers::pi * hz / rate);
        double s1 = 0, s2 = 0;
        for (size_t i = first; i < end; ++i) {
            const double s = x[i] + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

// x through two band-passes of quality q at `hz`, which leave that partial
// and take its neighbours and the noise of a sampled instrument down far
// enough that each period crosses zero once. A narrower band would round a
// triangle vibrato's apex: at q 8 one of 49 cents reads 41, at 3 about 46.
inline std::vector<float> BandPassed(const std::vector<float>& x, double rate, double hz, double q = 3)
{
    const double w = 2 * std::numbers::pi * hz / rate;
    const double alpha = std::sin(w) / (2 * q);
    const double a0 = 1 + alpha, a1 = -2 * std::cos(w) / a0, a2 = (1 - alpha) / a0;
    const double b0 = alpha / a0;
    std::vector<float> y = x;
    for (int pass = 0; pass < 2; ++pass) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (float& v : y) {
            const double in = v;
            const double out = b0 * in - b0 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = in;
            y2 = y1;
            y1 = out;
            v = static_cast<float>(out);
        }
    }
    return y;
}

// The pitch track of a sampled instrument's note: of its loudest partial
// over [from, to) seconds, so measured in cents as the note's own.
inline std::vector<PitchPoint> PartialPitchTrack(const std::vector<float>& x, double rate, double from, double to)
{
    const double hz = LoudestPartialHz(x, rate, from, to);
    if (hz <= 0) return {};
    const std::vector<float> y = BandPassed(x, rate, hz);
    float peak = 0;
    for (float v : y) peak = std::max(peak, std::abs(v));
    return PitchTrack(y, rate, peak * 1e-2f);
}

struct Modulation {
    double centreHz = 0;          // midway between the lowest and the highest pitch, in cents
    double peakCents = 0;         // half the distance between them
    double hz = 0;                // how often the pitch passes the centre upwards; 0 for fewer than two passes
    double firstRise = -1;        // when it first does, in seconds
    double fundamentalCents = 0;  // the amplitude of the sine at `hz` nearest the cents, by least squares
};

// The vibrato of the track's points in [from, to) seconds. A pass upwards
// counts once the pitch has been a third of the peak below the centre, and
// at least half a cent, so that a steady tone has none.
inline Modulation MeasureModulation(const std::vector<PitchPoint>& track, double from, double to)
{
    constexpr double kLeastSwing = 0.5;
    Modulation m;
    std::vector<PitchPoint> inWindow;
    for (const PitchPoint& p : track)
        if (p.seconds >= from && p.seconds < to && p.hz > 0) inWindow.push_back(p);
    if (inWindow.empty()) return m;
    const auto [low, high] = std::minmax_element(inWindow.begin(), inWindow.end(),
                                                 [](const PitchPoint& a, const PitchPoint& b) { return a.hz < b.hz; });
    m.centreHz = std::sqrt(low->hz * high->hz);
    m.peakCents = 600 * std::log2(high->hz / low->hz);
    std::vector<double> cents;
    for (const PitchPoint& p : inWindow) cents.push_back(1200 * std::log2(p.hz / m.centreHz));

    std::vector<double> rises;
    bool armed = false;
    for (size_t i = 1; i < inWindow.size(); ++i) {
        if (cents[i - 1] < -std::max(m.peakCents / 3, kLeastSwing)) armed = true;
        if (armed && cents[i - 1] < 0 && cents[i] >= 0) {
            const double share = -cents[i - 1] / (cents[i] - cents[i - 1]);
            rises.push_back(inWindow[i - 1].seconds + (inWindow[i].seconds - inWindow[i - 1].seconds) * share);
            armed = false;
        }
    }
    if (rises.empty()) return m;
    m.firstRise = rises.front();
    if (rises.size() < 2) return m;
    m.hz = double(rises.size() - 1) / (rises.back() - rises.front());

    // cents = k + a cos(wt) + b sin(wt): the normal equations, solved by
    // elimination.
    const double w = 2 * std::numbers::pi * m.hz;
    std::array<std::array<double, 4>, 3> e{};
    for (size_t i = 0; i < inWindow.size(); ++i) {
        const std::array<double, 3> basis = {1, std::cos(w * inWindow[i].seconds), std::sin(w * inWindow[i].seconds)};
        for (size_t r = 0; r < 3; ++r) {
            for (size_t c = 0; c < 3; ++c) e[r][c] += basis[r] * basis[c];
            e[r][3] += basis[r] * cents[i];
        }
    }
    for (size_t p = 0; p < 3; ++p)
        for (size_t r = p + 1; r < 3; ++r) {
            const double f = e[r][p] / e[p][p];
            for (size_t c = p; c < 4; ++c) e[r][c] -= f * e[p][c];
        }
    std::array<double, 3> x{};
    for (size_t r = 3; r-- > 0;) {
        double v = e[r][3];
        for (size_t c = r + 1; c < 3; ++c) v -= e[r][c] * x[c];
        x[r] = v / e[r][r];
    }
    m.fundamentalCents = std::hypot(x[1], x[2]);
    return m;
}

} // namespace sevrak::test
