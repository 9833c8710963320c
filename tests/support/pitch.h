// How loud a rendered note is and at what pitch it sounds, measured on the
// samples alone, so that two renderers can be compared by ear-like figures.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace sevrak::test {

inline double Rms(const std::vector<float>& x, size_t from, size_t length)
{
    double sum = 0;
    const size_t end = std::min(x.size(), from + length);
    for (size_t i = from; i < end; ++i) sum += double{x[i]} * x[i];
    return end > from ? std::sqrt(sum / double(end - from)) : 0;
}

inline double Cents(double hz, double reference)
{
    return 1200 * std::log2(hz / reference);
}

// In-place radix-2 transform of re + i im; the size is a power of two.
// Written out in reals: complex products with their checks for infinities
// would take most of a test's time.
inline void Fft(std::vector<double>& re, std::vector<double>& im, bool inverse)
{
    const size_t n = re.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    std::vector<double> cosine(n / 2), sine(n / 2);
    for (size_t k = 0; k < n / 2; ++k) {
        cosine[k] = std::cos(2 * std::numbers::pi * double(k) / double(n));
        sine[k] = (inverse ? 1 : -1) * std::sin(2 * std::numbers::pi * double(k) / double(n));
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const size_t stride = n / len;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const double wr = cosine[k * stride], wi = sine[k * stride];
                const size_t a = i + k, b = i + k + len / 2;
                const double vr = re[b] * wr - im[b] * wi, vi = re[b] * wi + im[b] * wr;
                re[b] = re[a] - vr;
                im[b] = im[a] - vi;
                re[a] += vr;
                im[a] += vi;
            }
    }
}

// The normalized square difference of x[from, from + length) with itself
// shifted by each lag up to length / 2: 1 where the wave repeats exactly.
inline std::vector<double> SquareDifference(const std::vector<float>& x, size_t from, size_t length)
{
    size_t size = 1;
    while (size < 2 * length) size <<= 1;
    std::vector<double> re(size), im(size);
    for (size_t i = 0; i < length; ++i) re[i] = x[from + i];
    Fft(re, im, false);
    for (size_t i = 0; i < size; ++i) {
        re[i] = re[i] * re[i] + im[i] * im[i];
        im[i] = 0;
    }
    Fft(re, im, true);
    const size_t lags = length / 2;
    std::vector<double> nsdf(lags);
    double energy = 0;
    for (size_t i = 0; i < length; ++i) energy += 2.0 * x[from + i] * x[from + i];
    for (size_t lag = 0; lag < lags; ++lag) {
        if (lag > 0) {
            energy -= double{x[from + lag - 1]} * x[from + lag - 1];
            energy -= double{x[from + length - lag]} * x[from + length - lag];
        }
        nsdf[lag] = energy > 0 ? 2 * re[lag] / double(size) / energy : 0;
    }
    return nsdf;
}

// The local maximum at most `reach` points from `lag`, to a fraction of a
// point; 0 when there is none.
inline double PeakNear(const std::vector<double>& nsdf, size_t lag, size_t reach)
{
    size_t peak = 0;
    for (size_t l = lag > reach ? lag - reach : 1; l <= lag + reach && l + 1 < nsdf.size(); ++l)
        if (nsdf[l] >= nsdf[l - 1] && nsdf[l] >= nsdf[l + 1] && (peak == 0 || nsdf[l] > nsdf[peak])) peak = l;
    if (peak == 0) return 0;
    const double before = nsdf[peak - 1], at = nsdf[peak], after = nsdf[peak + 1];
    const double bend = before - 2 * at + after;
    return double(peak) + (bend != 0 ? 0.5 * (before - after) / bend : 0);
}

// How a stretch of a note repeats: its square difference at each lag, and
// the period it is heard at, in points (0 for none).
struct Periodicity {
    std::vector<double> nsdf;
    double best = 0;    // the highest peak past the first dip
    double period = 0;

    // The period near `lag` (within `cents`) at which the stretch repeats
    // at least `share` as well as at its best, or 0 when it does not.
    double RepeatsNear(double lag, double cents, double share) const
    {
        const double ratio = std::exp2(cents / 1200);
        const auto low = static_cast<size_t>(std::floor(lag / ratio));
        const auto high = static_cast<size_t>(std::ceil(lag * ratio));
        if (lag <= 0 || high + 1 >= nsdf.size()) return 0;
        const double peak = PeakNear(nsdf, (low + high) / 2, (high - low) / 2 + 1);
        return peak > 0 && nsdf[static_cast<size_t>(std::lround(peak))] >= share * best ? peak : 0;
    }
};

// The first lag whose square difference comes near the best one's is the
// period (later peaks are its multiples, earlier ones the overtones'); the
// peaks at twice, four times... the period then give it to a small
// fraction of a point.
inline Periodicity MeasurePeriod(const std::vector<float>& x, size_t from, size_t length)
{
    constexpr double kNearBest = 0.9;
    constexpr double kPeriodic = 0.5;  // below this, noise rather than a tone
    constexpr size_t kRefineLag = 1500;
    Periodicity p;
    if (from + length > x.size()) return p;
    p.nsdf = SquareDifference(x, from, length);
    const std::vector<double>& nsdf = p.nsdf;
    // Peaks of the lobes above zero, past the first dip below it.
    std::vector<size_t> peaks;
    size_t lag = 1;
    while (lag < nsdf.size() && nsdf[lag] > 0) ++lag;
    while (lag < nsdf.size()) {
        while (lag < nsdf.size() && nsdf[lag] <= 0) ++lag;
        size_t peak = lag;
        for (; lag < nsdf.size() && nsdf[lag] > 0; ++lag)
            if (nsdf[lag] > nsdf[peak]) peak = lag;
        if (lag < nsdf.size()) peaks.push_back(peak);
    }
    for (size_t peak : peaks) p.best = std::max(p.best, nsdf[peak]);
    if (p.best < kPeriodic) return p;
    size_t first = 0;
    for (size_t peak : peaks)
        if (nsdf[peak] >= kNearBest * p.best) {
            first = peak;
            break;
        }
    double period = PeakNear(nsdf, first, 0);
    const size_t limit = std::min(kRefineLag, nsdf.size() - 2);
    for (size_t multiple = 2; period * double(multiple) + 2 < double(limit); multiple *= 2) {
        const double peak = PeakNear(nsdf, static_cast<size_t>(std::lround(period * double(multiple))), 2);
        if (peak == 0) break;
        period = peak / double(multiple);
    }
    p.period = period;
    return p;
}

// The fundamental in Hz, or 0 for no periodic stretch.
inline double Fundamental(const std::vector<float>& x, size_t from, size_t length, double rate)
{
    const Periodicity p = MeasurePeriod(x, from, length);
    return p.period > 0 ? rate / p.period : 0;
}

} // namespace sevrak::test
