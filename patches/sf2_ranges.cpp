#include "patches/sf2_ranges.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sevrak::sf2import {

namespace {

constexpr double kFadeoutUnits = 32768.0;  // a fadeout of f silences a note in 32768 / f ticks
constexpr double kLongNoteSeconds = 1.5;
constexpr double kShortNoteSeconds = 0.3;
constexpr int kMostPlayedLow = 24, kMostPlayedHigh = 96;
constexpr double kOuterKeyWeight = 0.2;

// The envelope's level (0..64) at tick position `at`.
double EnvelopeAt(const XiInstrument& xi, double at)
{
    const std::vector<XIEnvelopePoint>& p = xi.volume;
    if (p.empty()) return kXIFullLevel;
    if (at <= p.front().x) return p.front().y;
    for (size_t i = 1; i < p.size(); ++i)
        if (at < p[i].x) {
            const double share = (at - p[i - 1].x) / (p[i].x - p[i - 1].x);
            return p[i - 1].y + share * (p[i].y - p[i - 1].y);
        }
    return p.back().y;
}

} // namespace

double ShapedLevelDb(const XiInstrument& xi, double releaseSeconds, double seconds)
{
    const double tick = kXIReferenceTickSeconds;
    const double t = seconds / tick, release = releaseSeconds / tick;
    const bool sustains = xi.sustain >= 0 && static_cast<size_t>(xi.sustain) < xi.volume.size();
    const double hold = sustains ? xi.volume[static_cast<size_t>(xi.sustain)].x : std::numeric_limits<double>::max();
    // The position stops at the sustain point while the key is down.
    const double at = t < release ? std::min(t, hold) : std::min(release, hold) + (t - release);
    double level = EnvelopeAt(xi, at) / kXIFullLevel;
    if (t >= release) level *= std::max(0.0, 1 - xi.fadeout * std::floor(t - release) / kFadeoutUnits);
    if (level <= 0) return kEnvelopeFloorDb;
    return std::max(kEnvelopeFloorDb, 20 * std::log10(level));
}

double EnvelopeDistanceDb(const XiInstrument& a, const XiInstrument& b)
{
    double largest = 0;
    const auto compare = [&](double release, double seconds) {
        largest = std::max(largest, std::abs(ShapedLevelDb(a, release, seconds) - ShapedLevelDb(b, release, seconds)));
    };
    for (double t = 0.05; t < kLongNoteSeconds + 1.0; t += 0.05) compare(kLongNoteSeconds, t);
    for (double t = kShortNoteSeconds; t < kShortNoteSeconds + 0.5; t += 0.05) compare(kShortNoteSeconds, t);
    return largest;
}

std::vector<KeySpan> PlanKeyRanges(const std::array<XiInstrument, kSf2KeyCount>& shaped, int mainKey)
{
    constexpr int n = kSf2KeyCount;
    constexpr size_t ranges = kMaxKeyRanges;
    // What a key loses played with another key's envelope: how far it is
    // beyond close.
    std::vector<std::array<double, n>> miss(n);
    for (int k = 0; k < n; ++k)
        for (int s = 0; s < n; ++s)
            miss[k][s] = s < k ? miss[s][k]
                               : std::max(0.0, EnvelopeDistanceDb(shaped[static_cast<size_t>(k)],
                                                                  shaped[static_cast<size_t>(s)]) - kCloseEnvelopeDb);
    // Songs play the keys of the middle octaves most: the outer ones weigh less.
    const auto weight = [](int k) { return k >= kMostPlayedLow && k <= kMostPlayedHigh ? 1.0 : kOuterKeyWeight; };
    // along[s][k]: the loss of keys 0..k-1 played with key s's envelope.
    std::vector<std::array<double, n + 1>> along(n);
    for (int s = 0; s < n; ++s)
        for (int k = 0; k < n; ++k) along[s][k + 1] = along[s][k] + weight(k) * miss[k][s];
    // The best key to shape keys a..b by, and their loss with it.
    const auto own = [&](int a, int b) {
        std::pair<double, int> best{std::numeric_limits<double>::max(), a};
        for (int s = a; s <= b; ++s) best = std::min(best, {along[s][b + 1] - along[s][a], s});
        return best;
    };

    // The fewest loss over keys 0..i-1 with j ranges, each range costing
    // kRangeCost besides: the last key in the program's XI, or the end of a
    // range from `from`.
    constexpr double kUnreached = std::numeric_limits<double>::max() / 4;
    struct Step {
        double loss = kUnreached;
        int from = -1;  // -1: key i-1 plays the program's XI
        int shapeKey = 0;
    };
    std::vector<std::array<Step, ranges + 1>> best(n + 1);
    best[0][0].loss = 0;
    for (int i = 1; i <= n; ++i)
        for (size_t j = 0; j <= ranges; ++j) {
            Step& here = best[i][j];
            if (best[i - 1][j].loss < kUnreached)
                here = {best[i - 1][j].loss + weight(i - 1) * miss[i - 1][mainKey], -1, 0};
            if (j == 0) continue;
            for (int a = i - 1; a >= 0 && a != mainKey; --a) {
                if (best[a][j - 1].loss >= kUnreached) continue;
                const auto [loss, shapeKey] = own(a, i - 1);
                if (const double total = best[a][j - 1].loss + loss + kRangeCost; total < here.loss)
                    here = {total, a, shapeKey};
            }
        }
    size_t used = 0;
    for (size_t j = 1; j <= ranges; ++j)
        if (best[n][j].loss < best[n][used].loss) used = j;
    std::vector<KeySpan> spans;
    for (int i = n; i > 0;) {
        const Step& step = best[i][used];
        if (step.from < 0) {
            --i;
            continue;
        }
        spans.push_back({step.from, i - 1, step.shapeKey});
        i = step.from;
        --used;
    }
    std::reverse(spans.begin(), spans.end());
    return spans;
}

} // namespace sevrak::sf2import
