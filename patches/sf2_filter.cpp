#include "patches/sf2_filter.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "patches/fft.h"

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
// spectral centroid.
constexpr double kHeardDb = 0.5;
constexpr double kHeardCents = 30;
// The filter has settled once its state is this near the loop's steady
// state, in points.
constexpr double kSettledPoints = 4;
// A sweep is rendered while it still changes the level or the centroid by
// this much; it is looked at this often.
constexpr double kSweepDb = 1;
constexpr double kSweepCents = 50;
constexpr double kSweepLook = 0.01;  // seconds

// What a run of keys that shares one filtered sample may change at its ends.
constexpr double kRunDb = 1.5;
constexpr double kRunCents = 100;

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

// Whether two filters make points sound apart by more than `db` in level
// or `cents` in spectral centroid.
bool Differ(const PointsSpectrum::Heard& a, const PointsSpectrum::Heard& b, double db, double cents)
{
    if (a.power <= 0 || a.centroid <= 0) return b.power > 0;
    if (b.power <= 0 || b.centroid <= 0) return true;
    return std::abs(10 * std::log10(b.power / a.power)) > db || std::abs(1200 * std::log2(b.centroid / a.centroid)) > cents;
}

Biquad CutoffAt(const ZoneFilter& f, double cents, double rate, double gain = 1)
{
    return LowPass(CentsToHz(cents), f.Q(), gain, rate);
}

// How a sample renders the cutoff's sweep: as the envelope moves it until
// `end`, then held where the envelope settles (or where it stands
// kMaxSweepSeconds in). The sweep is rendered no longer than it still
// changes what one hears of the points against the held cutoff, which
// spares the points of a slow sweep or of one above their band.
struct SweepRender {
    double end = 0;           // seconds
    double heldCents = 0;

    double CentsAt(const ZoneFilter& f, double t) const { return t < end ? f.CutoffCentsAt(t) : heldCents; }
};

SweepRender PlanSweep(const ZoneFilter& f, const PointsSpectrum& points, double rate)
{
    SweepRender r;
    const double held = f.Sweeps() ? std::min(f.envelope.SettledAt(), kMaxSweepSeconds) : 0;
    r.heldCents = f.CutoffCentsAt(held);
    if (!f.Sweeps()) return r;
    const PointsSpectrum::Heard at = points.Through(CutoffAt(f, r.heldCents, rate), rate);
    for (double t = held - kSweepLook; t > 0; t -= kSweepLook)
        if (Differ(at, points.Through(CutoffAt(f, f.CutoffCentsAt(t), rate), rate), kSweepDb, kSweepCents)) {
            r.end = std::min(held, t + kSweepLook);
            break;
        }
    return r;
}

// The lowest cutoff the rendered sample plays for long: at the sweep's
// peak or where the loop holds it, not the instant the envelope starts
// from, nor where a sweep longer than the render would end.
double HeardLowestCents(const ZoneFilter& f, const PointsSpectrum& points, double rate)
{
    const SweepRender sweep = PlanSweep(f, points, rate);
    if (sweep.end <= 0) return sweep.heldCents;
    const ModEnvelope& e = f.envelope;
    return std::min(sweep.heldCents, f.CutoffCentsAt(std::min(e.delay + e.attack, sweep.end)));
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

PointsSpectrum::PointsSpectrum(const std::vector<int16_t>& points)
    : power_(kSpectrumSize / 2 + 1, 0.0), cos1_(power_.size()), cos2_(power_.size())
{
    for (size_t k = 0; k < power_.size(); ++k) {
        cos1_[k] = std::cos(2 * std::numbers::pi * double(k) / kSpectrumSize);
        cos2_[k] = std::cos(4 * std::numbers::pi * double(k) / kSpectrumSize);
    }
    std::vector<std::complex<double>> x(kSpectrumSize);
    // Frames half overlapped over the points, at most kMostFrames spread over them.
    const size_t span = points.size() - std::min(points.size(), kSpectrumSize);
    const size_t frames = std::min(kMostFrames, span / (kSpectrumSize / 2) + 1 + (span % (kSpectrumSize / 2) != 0));
    const double step = frames > 1 ? double(span) / double(frames - 1) : 0;
    for (size_t frame = 0; frame < frames; ++frame) {
        const auto from = static_cast<size_t>(std::lround(double(frame) * step));
        for (size_t i = 0; i < kSpectrumSize; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double(i) + 0.5) / kSpectrumSize);
            x[i] = from + i < points.size() ? w * points[from + i] : 0.0;
        }
        Fft(x);
        for (size_t k = 0; k < power_.size(); ++k) power_[k] += std::norm(x[k]);
    }
}

PointsSpectrum::Heard PointsSpectrum::Through(const Biquad& f, double rate) const
{
    Heard h;
    double weighted = 0, rest = 0;
    // |H|^2 of a biquad at a bin from its cosines.
    const double n0 = f.b0 * f.b0 + f.b1 * f.b1 + f.b2 * f.b2, n1 = 2 * (f.b0 * f.b1 + f.b1 * f.b2), n2 = 2 * f.b0 * f.b2;
    const double d0 = 1 + f.a1 * f.a1 + f.a2 * f.a2, d1 = 2 * (f.a1 + f.a1 * f.a2), d2 = 2 * f.a2;
    for (size_t k = 0; k < power_.size(); ++k) {
        const double hz = double(k) * rate / kSpectrumSize;
        const double den = d0 + d1 * cos1_[k] + d2 * cos2_[k];
        const double p = den > 0 ? power_[k] * (n0 + n1 * cos1_[k] + n2 * cos2_[k]) / den : 0;
        h.power += p;
        if (k > 0) {
            weighted += p * hz;
            rest += p;
        }
    }
    h.centroid = rest > 0 ? weighted / rest : 0;
    return h;
}

double FilterPowerShare(const ZoneFilter& f, double rate, const PointsSpectrum& points)
{
    if (!f.Shapes() || rate <= 0) return 1;
    const Biquad open;
    const double before = points.Through(open, rate).power;
    if (before <= 0) return 1;
    const double heard = HeardLowestCents(f, points, rate);
    return points.Through(CutoffAt(f, heard, rate, f.ResonanceGain()), rate).power / before;
}

bool FilterMatters(const ZoneFilter& f, double rate, const std::vector<int16_t>& points)
{
    if (!f.Shapes() || points.size() < 2 || rate <= 0) return false;
    const PointsSpectrum spectrum(points);
    const Biquad open;  // passes the points as they are
    return Differ(spectrum.Through(open, rate),
                  spectrum.Through(CutoffAt(f, HeardLowestCents(f, spectrum, rate), rate), rate), kHeardDb, kHeardCents);
}

bool CutoffShiftHeard(const ZoneFilter& f, double rate, const std::vector<int16_t>& points, double semitones)
{
    if (!f.Shapes() || points.size() < 2 || rate <= 0) return false;
    const PointsSpectrum spectrum(points);
    const double cents = HeardLowestCents(f, spectrum, rate);
    const PointsSpectrum::Heard at = spectrum.Through(CutoffAt(f, cents, rate), rate);
    for (const double shift : {-semitones, semitones}) {
        const double moved = std::clamp(cents + 100 * shift, kLowestCutoffCents, kOpenCutoffCents);
        if (Differ(at, spectrum.Through(CutoffAt(f, moved, rate), rate), kRunDb, kRunCents)) return true;
    }
    return false;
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
    // The cutoff holds where the sweep is when the unrolled attack ends.
    const SweepRender render = PlanSweep(f, PointsSpectrum(in), rate);
    const double sweepEnd = render.end;
    const bool sweeps = sweepEnd > 0;
    const auto at = [&](size_t n) { return LowPass(CentsToHz(render.CentsAt(f, double(n) / rate)), q, gain, rate); };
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
