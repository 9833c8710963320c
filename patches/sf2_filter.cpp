#include "patches/sf2_filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace sevrak::sf2import {

namespace {

// FluidSynth filters at its output rate and keeps the cutoff below 0.45 of it.
constexpr double kPlayerRate = 44100;
constexpr double kPlayerTopShare = 0.45;
constexpr double kLowestHz = 5;
// A sweep's cutoff is worked out afresh every this many points, as a
// player does once a block.
constexpr uint32_t kSweepStep = 16;
// What one does not hear of a filter: its change to the level and to the
// spread of the frequencies.
constexpr double kHeardDb = 0.25;
constexpr double kHeardCents = 25;
// The filter has settled once its state is this near the loop's steady
// state, in points.
constexpr double kSettledPoints = 0.5;

struct State {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

double Step(const Biquad& f, State& s, double x)
{
    const double y = f.b0 * x + f.b1 * s.x1 + f.b2 * s.x2 - f.a1 * s.y1 - f.a2 * s.y2;
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

int16_t Point(double y)
{
    return static_cast<int16_t>(std::clamp<long>(std::lround(y), INT16_MIN, INT16_MAX));
}

// One pass through points [from, to) at fixed coefficients, the state carried.
void Pass(const Biquad& f, State& s, const std::vector<int16_t>& in, size_t from, size_t to,
          std::vector<int16_t>* out)
{
    for (size_t i = from; i < to; ++i) {
        const double y = Step(f, s, in[i]);
        if (out) out->push_back(Point(y));
    }
}

// The state at the start of a loop pass that the pass brings back to itself:
// a pass is affine in the outputs it starts from, the inputs before it being
// the loop's end, so three passes from chosen outputs give it.
State SteadyState(const Biquad& f, const std::vector<int16_t>& in, size_t loopStart, size_t loopEnd)
{
    State from;
    from.x1 = in[loopEnd - 1];
    from.x2 = in[loopEnd - 2];
    const auto after = [&](double y1, double y2) {
        State s = from;
        s.y1 = y1;
        s.y2 = y2;
        Pass(f, s, in, loopStart, loopEnd, nullptr);
        return s;
    };
    const State c = after(0, 0), e1 = after(1, 0), e2 = after(0, 1);
    // (I - M) y = c, M's columns what a unit output adds.
    const double m11 = e1.y1 - c.y1, m21 = e1.y2 - c.y2, m12 = e2.y1 - c.y1, m22 = e2.y2 - c.y2;
    const double a = 1 - m11, b = -m12, d = -m21, e = 1 - m22;
    const double det = a * e - b * d;
    State steady = from;
    if (std::abs(det) < 1e-12) return c;  // a loop at the filter's own ring: no steady state to find
    steady.y1 = (c.y1 * e - b * c.y2) / det;
    steady.y2 = (a * c.y2 - d * c.y1) / det;
    return steady;
}

double Energy(const std::vector<double>& v, bool differences)
{
    double sum = 0;
    for (size_t i = differences ? 1 : 0; i < v.size(); ++i) {
        const double x = differences ? v[i] - v[i - 1] : v[i];
        sum += x * x;
    }
    return sum;
}

} // namespace

Biquad LowPass(double cutoffHz, double q, double gain, double rate)
{
    // The player's filter at its rate, as these points hear it: its
    // bilinear response matched where the points' band starts, which keeps
    // the cutoff where it is for points at the player's rate and an open
    // filter open at any rate.
    const double fc = std::clamp(cutoffHz, kLowestHz, kPlayerTopShare * kPlayerRate);
    const double warped = std::atan(kPlayerRate / rate * std::tan(std::numbers::pi * fc / kPlayerRate));
    const double omega = 2 * warped;
    const double alpha = std::sin(omega) / (2 * q);
    const double a0 = 1 + alpha;
    Biquad f;
    f.b1 = (1 - std::cos(omega)) / a0 * gain;
    f.b0 = f.b2 = f.b1 / 2;
    f.a1 = -2 * std::cos(omega) / a0;
    f.a2 = (1 - alpha) / a0;
    return f;
}

double Magnitude(const Biquad& f, double hz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * hz / rate);
    const std::complex<double> num = f.b0 + z1 * (f.b1 + z1 * f.b2);
    const std::complex<double> den = 1.0 + z1 * (f.a1 + z1 * f.a2);
    return std::abs(num / den);
}

bool FilterMatters(const ZoneFilter& f, double rate, const std::vector<int16_t>& points)
{
    if (!f.Shapes() || points.size() < 2 || rate <= 0) return false;
    const Biquad lowest = LowPass(CentsToHz(f.LowestCutoffCents()), f.Q(), 1, rate);
    std::vector<double> x(points.begin(), points.end()), y(points.size());
    State s;
    for (size_t i = 0; i < points.size(); ++i) y[i] = Step(lowest, s, x[i]);
    const double ex = Energy(x, false), dx = Energy(x, true), ey = Energy(y, false), dy = Energy(y, true);
    if (ex <= 0 || dx <= 0) return false;
    if (ey <= 0 || dy <= 0) return true;
    const double levelDb = 10 * std::log10(ey / ex);
    const double spreadCents = 600 * std::log2(dy * ex / (ey * dx));
    return std::abs(levelDb) > kHeardDb || std::abs(spreadCents) > kHeardCents;
}

void FilterSample(const ZoneFilter& f, double rate, XiSample& sample)
{
    const std::vector<int16_t>& in = sample.points;
    XISampleHeader& h = sample.header;
    const bool looped = (h.type & XISampleHeader::kLoopTypeMask) != 0 && h.loopLength >= kMinLoopPoints * kSf2PointSize;
    const size_t loopStart = looped ? h.loopStart / kSf2PointSize : 0;
    const size_t loopEnd = looped ? std::min(in.size(), loopStart + h.loopLength / kSf2PointSize) : in.size();
    if (in.empty() || rate <= 0 || (looped && loopEnd < loopStart + kMinLoopPoints)) return;

    const double q = f.Q(), gain = f.ResonanceGain();
    const bool sweeps = f.Sweeps();
    // The cutoff holds where the sweep is when the unrolled attack ends.
    const double sweepEnd = sweeps ? std::min(f.envelope.SettledAt(), kMaxSweepSeconds) : 0;
    const auto at = [&](size_t n) {
        return LowPass(CentsToHz(f.CutoffCentsAt(std::min(double(n) / rate, sweepEnd))), q, gain, rate);
    };
    std::vector<int16_t> out;
    out.reserve(loopEnd + (looped ? kMaxFilterUnroll : 0));
    State s;
    Biquad now = at(0);
    // Points [from, to) of the input, the n-th point written timing the sweep.
    const auto sweep = [&](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            if (sweeps && out.size() % kSweepStep == 0) now = at(out.size());
            out.push_back(Point(Step(now, s, in[i])));
        }
    };
    if (!looped) {
        sweep(0, in.size());
        sample.points = std::move(out);
        return;
    }
    const size_t loop = loopEnd - loopStart;
    const size_t room = loopStart + kMaxFilterUnroll;
    sweep(0, loopStart);
    while (sweeps && double(out.size()) / rate < sweepEnd && out.size() + 2 * loop <= room) sweep(loopStart, loopEnd);

    const Biquad held = at(out.size());
    const State steady = SteadyState(held, in, loopStart, loopEnd);
    while ((std::abs(s.y1 - steady.y1) > kSettledPoints || std::abs(s.y2 - steady.y2) > kSettledPoints) &&
           out.size() + 2 * loop <= room)
        Pass(held, s, in, loopStart, loopEnd, &out);
    s = steady;
    const size_t newLoopStart = out.size();
    Pass(held, s, in, loopStart, loopEnd, &out);
    h.loopStart = static_cast<uint32_t>(newLoopStart * kSf2PointSize);
    h.loopLength = static_cast<uint32_t>(loop * kSf2PointSize);
    h.length = static_cast<uint32_t>(out.size() * kSf2PointSize);
    sample.points = std::move(out);
}

void FilterRegionSample(const Sf2Region& r, int key, double rate, XiSample& sample)
{
    const ZoneFilter f = FilterOf(r, key);
    if (FilterMatters(f, rate, sample.points)) {
        FilterSample(f, rate, sample);
        return;
    }
    const double gain = f.ResonanceGain();
    if (gain != 1)
        for (int16_t& p : sample.points) p = Point(p * gain);
}

} // namespace sevrak::sf2import
