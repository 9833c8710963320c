/*
 * Splits off the keys of a program that its one volume envelope serves badly. Envelopes become
 * curves of decibels at fixed moments, PlanKeyRanges picks runs of keys from the differences of
 * those curves, and BuildKeyRangeXIs gives each run the program's samples and the envelope of one
 * of its keys. LeaveToRanges afterwards drops from the program the samples that only those runs
 * need. It has to come last, since RangeXIOf copies samples out of the program by its original key
 * map.
 */
#include "patches/sf2_ranges.h"

#include <algorithm>
#include <cmath>
#include <utility>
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
            // Here at lies from p[i - 1].x up to but not including p[i].x, so the divisor is above
            // zero even where two points share a position.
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
    // Without a valid sustain point the hold is out of reach and the envelope runs on while the
    // key is down. With one at tick 20, a release at tick 50 and a look at tick 60, the position
    // is 20 + 10 = 30.
    const double hold = sustains ? xi.volume[static_cast<size_t>(xi.sustain)].x : std::numeric_limits<double>::max();
    // The position stops at the sustain point while the key is down.
    const double at = t < release ? std::min(t, hold) : std::min(release, hold) + (t - release);
    double level = EnvelopeAt(xi, at) / kXIFullLevel;
    // The fadeout falls once a whole tick after the release: at a fadeout of 1024, 8 ticks leave 1
    // - 8192 / 32768 = 0.75 of the level and 32 ticks leave none.
    if (t >= release) level *= std::max(0.0, 1 - xi.fadeout * std::floor(t - release) / kFadeoutUnits);
    // Silence has no logarithm, so it is given the floor, which also bounds the very quiet levels
    // below.
    if (level <= 0) return kEnvelopeFloorDb;
    return std::max(kEnvelopeFloorDb, 20 * std::log10(level));
}

namespace {

// The envelope's levels at the moments two envelopes are held against
// each other: through a note held 1.5 s and its release, and through the
// release of a short note.
std::vector<double> LevelCurve(const XiInstrument& xi)
{
    // The moments do not depend on the envelope, so any two curves have the same length and can be
    // compared entry by entry.
    std::vector<double> levels;
    for (double t = 0.05; t < kLongNoteSeconds + 1.0; t += 0.05) levels.push_back(ShapedLevelDb(xi, kLongNoteSeconds, t));
    for (double t = kShortNoteSeconds; t < kShortNoteSeconds + 0.5; t += 0.05)
        levels.push_back(ShapedLevelDb(xi, kShortNoteSeconds, t));
    return levels;
}

// Takes curves of one length, as LevelCurve makes them: b is read at each index of a.
double LargestDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double largest = 0;
    for (size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::abs(a[i] - b[i]));
    return largest;
}

} // namespace

double EnvelopeDistanceDb(const XiInstrument& a, const XiInstrument& b)
{
    return LargestDifference(LevelCurve(a), LevelCurve(b));
}

// Solves the split by dynamic programming: first the loss of each key under each other key's
// envelope, then the best shaping key of every run, then the least loss for the keys below i with
// exactly j runs. The choices kept in each Step are followed back from the top key to recover the
// runs.
std::vector<KeySpan> PlanKeyRanges(const std::array<XiInstrument, kSf2KeyCount>& shaped, int mainKey)
{
    constexpr int n = kSf2KeyCount;
    constexpr size_t ranges = kMaxKeyRanges;
    // What a key loses played with another key's envelope: how far it is
    // beyond close.
    std::vector<std::vector<double>> curves;
    // Each curve is worked out once here, as it is compared with those of all the other keys.
    for (const XiInstrument& xi : shaped) curves.push_back(LevelCurve(xi));
    std::vector<std::array<double, n>> miss(n);
    // The difference is the same both ways, so the half below the diagonal is copied from rows
    // already filled. Envelopes 5 dB apart miss by 2, those within 3 dB by 0.
    for (int k = 0; k < n; ++k)
        for (int s = 0; s < n; ++s)
            miss[k][s] = s < k ? miss[s][k]
                               : std::max(0.0, LargestDifference(curves[static_cast<size_t>(k)],
                                                                 curves[static_cast<size_t>(s)]) - kCloseEnvelopeDb);
    // Songs play the keys of the middle octaves most: the outer ones weigh less.
    const auto weight = [](int k) { return k >= kMostPlayedLow && k <= kMostPlayedHigh ? 1.0 : kOuterKeyWeight; };
    // along[s][k]: the loss of keys 0..k-1 played with key s's envelope.
    std::vector<std::array<double, n + 1>> along(n);
    // Running sums make the loss of keys a..b under key s a single subtraction, along[s][b + 1] -
    // along[s][a].
    for (int s = 0; s < n; ++s)
        for (int k = 0; k < n; ++k) along[s][k + 1] = along[s][k] + weight(k) * miss[k][s];
    // own[a][b]: the loss of keys a..b with the best key of them to shape
    // them by, and that key.
    std::vector<std::array<std::pair<double, int>, n>> own(n);
    for (int a = 0; a < n; ++a)
        for (int b = a; b < n; ++b) {
            std::pair<double, int> best{std::numeric_limits<double>::max(), a};
            // Pairs compare by loss first and then by key, so equal losses go to the lowest key.
            for (int s = a; s <= b; ++s) best = std::min(best, {along[s][b + 1] - along[s][a], s});
            own[a][b] = best;
        }

    // The fewest loss over keys 0..i-1 with j ranges, each range costing
    // kRangeCost besides: the last key in the program's XI, or the end of a
    // range from `from`.
    constexpr double kUnreached = std::numeric_limits<double>::max() / 4;
    struct Step {
        double loss = kUnreached;
        int from = -1;  // -1: key i-1 plays the program's XI
        int shapeKey = 0;
    };
    // best[i][j] covers keys 0..i-1 with j ranges; entries that cannot be reached keep kUnreached
    // and are passed over.
    std::vector<std::array<Step, ranges + 1>> best(n + 1);
    best[0][0].loss = 0;
    for (int i = 1; i <= n; ++i)
        for (size_t j = 0; j <= ranges; ++j) {
            Step& here = best[i][j];
            if (best[i - 1][j].loss < kUnreached)
                here = {best[i - 1][j].loss + weight(i - 1) * miss[i - 1][mainKey], -1, 0};
            if (j == 0) continue;
            // The run grows downwards from key i-1 and stops short of the main key, so no range
            // contains or crosses it: with main key 60 and i = 64, a goes from 63 to 61.
            for (int a = i - 1; a >= 0 && a != mainKey; --a) {
                if (best[a][j - 1].loss >= kUnreached) continue;
                const auto [loss, shapeKey] = own[a][i - 1];
                // A range has to win outright over the program's envelope. Five middle keys that
                // each miss by 2 lose 10, so a range that fits them exactly, at a cost of 8, is
                // taken; four such keys lose 8 and stay.
                if (const double total = best[a][j - 1].loss + loss + kRangeCost; total < here.loss)
                    here = {total, a, shapeKey};
            }
        }
    // No ranges at all is a plan that can be reached, and more are used only where they lower the
    // loss.
    size_t used = 0;
    for (size_t j = 1; j <= ranges; ++j)
        if (best[n][j].loss < best[n][used].loss) used = j;
    std::vector<KeySpan> spans;
    // From the top down: a key on the program's XI steps back by one, a range steps back to its
    // first key and uses up one of the count.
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

XiInstrument RangeXIOf(const XiInstrument& program, int low, int high)
{
    constexpr int kMapKeys = static_cast<int>(kXIKeys);
    XiInstrument r;
    r.name = program.name;
    r.modSens = program.modSens;
    // A range above the key map shrinks to the map's top key, so it still has a sample to play.
    const int first = std::min(low, kMapKeys - 1), last = std::min(high, kMapKeys - 1);
    std::vector<int> slotHere(program.samples.size(), -1);
    for (int k = first; k <= last; ++k) {
        const uint8_t slot = program.keyMap[static_cast<size_t>(k)];
        if (slot >= program.samples.size()) continue;
        // Slots are numbered anew in the order the keys first use them, and a sample shared by
        // several keys is copied once.
        if (slotHere[slot] < 0) {
            slotHere[slot] = static_cast<int>(r.samples.size());
            r.samples.push_back(program.samples[slot]);
        }
        r.keyMap[static_cast<size_t>(k)] = static_cast<uint8_t>(slotHere[slot]);
    }
    for (int k = 0; k < first; ++k) r.keyMap[static_cast<size_t>(k)] = r.keyMap[static_cast<size_t>(first)];
    for (int k = last + 1; k < kMapKeys; ++k) r.keyMap[static_cast<size_t>(k)] = r.keyMap[static_cast<size_t>(last)];
    return r;
}

void LeaveToRanges(XiInstrument& program, const std::vector<RangeXI>& ranges)
{
    constexpr int kMapKeys = static_cast<int>(kXIKeys);
    std::array<bool, kXIKeys> own;
    own.fill(true);
    for (const RangeXI& range : ranges)
        for (int k = range.low; k <= std::min(range.high, kMapKeys - 1); ++k) own[static_cast<size_t>(k)] = false;
    // With no key left to the program there is no neighbour to borrow from, so it stays as it is.
    if (std::none_of(own.begin(), own.end(), [](bool o) { return o; })) return;
    const XIKeyMap given = program.keyMap;
    for (int k = 0; k < kMapKeys; ++k) {
        if (own[static_cast<size_t>(k)]) continue;
        // Searches outwards, the lower side first: key 64 between own keys 62 and 66 takes the
        // sample of 62.
        for (int d = 1; d < kMapKeys; ++d) {
            if (k - d >= 0 && own[static_cast<size_t>(k - d)]) {
                program.keyMap[static_cast<size_t>(k)] = given[static_cast<size_t>(k - d)];
                break;
            }
            if (k + d < kMapKeys && own[static_cast<size_t>(k + d)]) {
                program.keyMap[static_cast<size_t>(k)] = given[static_cast<size_t>(k + d)];
                break;
            }
        }
    }
    // Samples some key still plays move to new slots in order of first use; slotNow keeps a shared
    // one from being moved twice, and the rest are dropped.
    std::vector<int> slotNow(program.samples.size(), -1);
    std::vector<XiSample> kept;
    for (uint8_t& slot : program.keyMap) {
        if (slot >= program.samples.size()) continue;
        if (slotNow[slot] < 0) {
            slotNow[slot] = static_cast<int>(kept.size());
            kept.push_back(std::move(program.samples[slot]));
        }
        slot = static_cast<uint8_t>(slotNow[slot]);
    }
    program.samples = std::move(kept);
}

std::vector<RangeXI> BuildKeyRangeXIs(const SoundFont& font, const Sf2Preset& preset, const XiInstrument& program)
{
    constexpr int kMapKeys = static_cast<int>(kXIKeys);
    const std::vector<Sf2Region> regions = font.Regions(preset);
    Loudness loudness(font, regions);
    // The zone each key's envelope comes from, as BuildProgramXI chooses
    // them over the key map, and above it the one the font plays there.
    std::array<int, kXIKeys> choice;
    for (int k = 0; k < kMapKeys; ++k) choice[static_cast<size_t>(k)] = ChooseRegion(font, regions, k, loudness);
    // Where no key of the map has a zone, the lowest key any region covers lends its zone to the
    // whole map; without regions there are no ranges.
    if (std::all_of(choice.begin(), choice.end(), [](int c) { return c < 0; })) {
        int lowest = kSf2KeyCount;
        for (const Sf2Region& r : regions) lowest = std::min<int>(lowest, r.keyLow);
        if (lowest >= kSf2KeyCount) return {};
        choice.fill(ChooseRegion(font, regions, lowest, loudness));
        if (choice[0] < 0) return {};
    }
    FillGaps(choice);
    std::array<int, kSf2KeyCount> zoneOf{};
    // Key 0 must have a zone by now: a key without one takes that of the key below it.
    for (int k = 0; k < kSf2KeyCount; ++k) {
        const int chosen = k < kMapKeys ? choice[static_cast<size_t>(k)] : ChooseRegion(font, regions, k, loudness);
        zoneOf[static_cast<size_t>(k)] = chosen >= 0 ? chosen : zoneOf[static_cast<size_t>(k) - 1];
    }
    // A key outside its zone is shaped as the zone's nearest key: key 55 on a zone of 40..50 gets
    // the envelope of key 50.
    const auto shape = [&](int key, XiInstrument& into) {
        const Sf2Region& zone = regions[static_cast<size_t>(zoneOf[static_cast<size_t>(key)])];
        ShapeEnvelope(zone, std::clamp(key, int{zone.keyLow}, int{zone.keyHigh}), into);
        ShapeVibrato(zone, into);
    };
    std::array<XiInstrument, kSf2KeyCount> shaped;
    for (int k = 0; k < kSf2KeyCount; ++k) shape(k, shaped[static_cast<size_t>(k)]);

    std::vector<RangeXI> ranges;
    // RangeXIOf brings the samples but no envelope, so shape has to follow it. The plan compares
    // volume envelopes and fadeouts only; the vibrato comes along with the shaping key.
    for (const KeySpan& span : PlanKeyRanges(shaped, kRangesMainKey)) {
        RangeXI range{span.low, span.high, RangeXIOf(program, span.low, span.high)};
        shape(span.shapeKey, range.xi);
        ranges.push_back(std::move(range));
    }
    return ranges;
}

} // namespace sevrak::sf2import
