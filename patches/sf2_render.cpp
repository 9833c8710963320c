/*
 * Turns a chosen region of a font into an XI sample in two stages. PlanSound settles the tuning,
 * lengths, gain, filter and layers without keeping any points; ReadSound later reads the points
 * and renders them to that plan, through RenderLayer for a sound alone or MixLayers for one with
 * layers. The stages share the Sound: its ratio and header lengths say how Resample stretches the
 * points so that a coarse tuning step plays the exact pitch. Header lengths are in bytes, plan
 * positions in points.
 */
#include "patches/sf2_render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>

#include "patches/sf2_filter.h"
#include "patches/sf2_import.h"
#include "patches/sf2_layers.h"

namespace sevrak {

namespace {

constexpr int kMinRelativeNote = -96;
constexpr int kMaxRelativeNote = 95;

} // namespace

namespace sf2import {

namespace {

// Windowed sinc, kSincTaps points either side, tabulated at kSincPhases
// steps of a point; the cut-off is the source's own band, as the ratio is
// within a fraction of a percent of 1.
constexpr int kSincTaps = 16;
constexpr int kSincPhases = 512;

// Built on first use and shared by all later calls. It has one row more than there are phases, so
// that Resample can blend any row with the next.
const std::vector<float>& SincTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t((kSincPhases + 1) * 2 * kSincTaps);
        for (int phase = 0; phase <= kSincPhases; ++phase)
            for (int tap = 0; tap < 2 * kSincTaps; ++tap) {
                // Weight of source point (floor(x) - kSincTaps + 1 + tap) at x = floor(x) + phase / kSincPhases.
                const double d = double(tap - kSincTaps + 1) - double(phase) / kSincPhases;
                const double sinc = d == 0 ? 1 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
                // A squared raised cosine, 1 at the centre and 0 at 16 points away, so the sinc
                // ends without a step.
                const double w = 0.5 * (1 + std::cos(std::numbers::pi * std::clamp(d / kSincTaps, -1.0, 1.0)));
                t[static_cast<size_t>(phase * 2 * kSincTaps + tap)] = static_cast<float>(sinc * w * w);
            }
        return t;
    }();
    return table;
}

// The points of a sound as the font holds them, at the zone's gain.
bool ReadGained(const SoundFont& font, const Sound& sound, XiSample& out)
{
    // From here the points carry the level: the gain is multiplied into them and the header's
    // planned volume gives way to full.
    out.header = sound.header;
    out.header.volume = kXIFullLevel;
    if (!font.ReadPoints(sound.plan.start, sound.plan.end, out.points)) return false;
    // Held to 16 bits, as a gain above 1 would otherwise wrap: 20000 at a gain of 2 becomes 32767,
    // not a negative point.
    for (int16_t& point : out.points)
        point = static_cast<int16_t>(std::clamp(std::lround(point * sound.gain), -32768L, 32767L));
    return true;
}

// The zone's filter (that of its layer at kFilterVelocity), where it
// changes the sound at its key (FilterMatters, on the font's points);
// where it does not, the level its resonance takes
// is part of the sound's gain.
void PlanFilter(const SoundFont& font, const std::vector<Sf2Region>& regions, const Sf2Region& r,
                const Sf2Sample& s, Sound& sound)
{
    const ZoneFilter f = FilterOf(FilterRegion(regions, sound.region, sound.key), sound.key);
    if (!f.Shapes()) return;
    // The font's points played per second at this key: 44100 Hz played 1200 cents up gives 88200.
    const double fontRate = s.sampleRate * std::exp2(PlayedCents(r, s, sound.key) / 1200.0);
    std::vector<int16_t> points;
    if (font.ReadPoints(sound.plan.start, sound.plan.end, points) && FilterMatters(f, fontRate, points)) {
        sound.filtered = true;
        sound.filter = f;
        // The filter runs on the resampled points, of which there are ratio times as many per
        // second.
        sound.filterRate = fontRate * sound.ratio;
    } else {
        sound.gain *= f.ResonanceGain();
    }
}

} // namespace

// Finds a tuning step the player can hit and the stretch of the points that makes up the rest. A
// loop must also come out at a whole number of points, so it may be unrolled several times to make
// the rounding small enough.
ExactTuning ExactTuningFor(double shift, const SamplePlan& p)
{
    ExactTuning t;
    const uint32_t points = p.end - p.start;
    // Rounds up to the next step; the small allowance keeps a shift already on a step, give or
    // take rounding error, from going one higher.
    const double grid = std::ceil(shift * kPlayedFinetuneSteps - 1e-9);
    // More points at a grid tuning a little higher play the shift exactly.
    const auto ratioAt = [&](double steps) { return std::exp2((steps / kPlayedFinetuneSteps - shift) / 12.0); };
    t.semitones = grid / kPlayedFinetuneSteps;
    t.ratio = ratioAt(grid);
    // On a step already: the ratio is set to exactly 1, which RenderLayer tests for, so the points
    // stay as the font has them.
    if (std::abs(t.ratio - 1) < 1e-12) {
        t.ratio = 1;
        t.length = points;
        if (p.loop) {
            t.loopStart = p.loopStart - p.start;
            t.loopLength = p.loopEnd - p.loopStart;
        }
        return t;
    }
    if (!p.loop) {
        // Without a loop only the length is rounded, which does not touch the pitch: a step 0.05
        // semitones above the shift gives a ratio of 1.0029, and 1000 points become 1003.
        t.length = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(points * t.ratio)));
        return t;
    }
    const uint32_t loop = p.loopEnd - p.loopStart;
    double bestCents = 1e9;
    uint32_t bestLoop = 0;
    // Rounding weighs less on a longer loop. At a ratio of 1.0029, 100 points want 100.29 and
    // rounding to 100 is 5 cents off; 7 repeats want 702.03, and 702 is less than 0.1 cents off.
    // One repeat is tried even where the loop is longer than the limit.
    for (uint32_t repeats = 1; repeats == 1 || repeats * loop <= kMaxUnrolledLoop; ++repeats) {
        for (const double steps : {grid, grid - 1, grid + 1}) {
            const double want = ratioAt(steps);
            const auto length = static_cast<uint32_t>(std::lround(want * repeats * loop));
            if (length < kMinLoopPoints) continue;
            // The ratio is taken from the rounded length, so the loop is exact and what error
            // remains is in the pitch.
            const double ratio = double(length) / (double(repeats) * loop);
            const double cents = std::abs(1200 * std::log2(ratio / want));
            if (cents < bestCents) {
                bestCents = cents;
                bestLoop = length;
                t.ratio = ratio;
                t.semitones = steps / kPlayedFinetuneSteps;
            }
        }
        if (bestCents <= kLoopToleranceCents) break;
    }
    // The part before the loop is stretched by the same ratio, and the sample ends where its loop
    // does.
    t.loopStart = static_cast<uint32_t>(std::lround((p.loopStart - p.start) * t.ratio));
    t.loopLength = bestLoop;
    t.length = t.loopStart + t.loopLength;
    return t;
}

std::vector<int16_t> Resample(const std::vector<int16_t>& points, bool loop, uint32_t loopStart, double ratio,
                              uint32_t length, uint32_t outLoopStart)
{
    const auto size = static_cast<int64_t>(points.size());
    // The points must end at the end of the loop, as all of them from loopStart on count as the
    // loop.
    const int64_t loopLength = loop ? size - loopStart : 0;
    // Silence before the first point, and after the last unless looped. With 1000 points and a
    // loop from 900, point 1005 reads point 905.
    const auto at = [&](int64_t i) -> float {
        if (i < 0) return 0;
        if (i >= size) {
            if (!loop || loopLength <= 0) return 0;
            i = loopStart + (i - loopStart) % loopLength;
        }
        return points[static_cast<size_t>(i)];
    };
    const std::vector<float>& table = SincTable();
    std::vector<int16_t> out(length);
    for (uint32_t j = 0; j < length; ++j) {
        // A loop is measured from its start, so the output's loop start falls exactly on the
        // source's however outLoopStart was rounded; the remainder shifts the beginning by part of
        // a point instead.
        const double x = loop ? double(loopStart) + (double(j) - double(outLoopStart)) / ratio : double(j) / ratio;
        const double base = std::floor(x);
        const double phase = (x - base) * kSincPhases;
        // Just below a whole point the difference can round to 1, which would be one row too far;
        // the last pair of rows fully blended gives the same weights.
        const auto p0 = std::min(static_cast<int>(phase), kSincPhases - 1);
        const auto blend = static_cast<float>(phase - p0);
        const float* a = &table[static_cast<size_t>(p0 * 2 * kSincTaps)];
        const float* b = a + 2 * kSincTaps;
        const auto first = static_cast<int64_t>(base) - kSincTaps + 1;
        double sum = 0, weights = 0;
        for (int tap = 0; tap < 2 * kSincTaps; ++tap) {
            const float w = a[tap] + (b[tap] - a[tap]) * blend;
            sum += double{w} * at(first + tap);
            weights += w;
        }
        // Dividing by the sum of the weights keeps a steady level steady at every phase; the sinc
        // can overshoot the 16-bit range, hence the clamp.
        out[j] = static_cast<int16_t>(std::clamp<long>(std::lround(sum / weights), INT16_MIN, INT16_MAX));
    }
    return out;
}

namespace {

// A region planned alone: its points, tuning, header, envelope and pan.
Sound PlanAlone(const SoundFont& font, const std::vector<Sf2Region>& regions, int chosen, int key, Warner& warn)
{
    Sound sound;
    sound.region = chosen;
    sound.key = key;
    const Sf2Region& r = regions[static_cast<size_t>(chosen)];
    const Sf2Sample& s = font.Samples()[static_cast<size_t>(r.sample)];
    sound.plan = PlanSample(r, s, warn);
    if (sound.plan.end - sound.plan.start > kMaxPlannedPoints) {
        warn("sample '" + s.name + "' is longer than " + std::to_string(kMaxPlannedPoints) + " points; cut");
        sound.plan.end = sound.plan.start + kMaxPlannedPoints;
        // A loop that the cut goes through could not play whole, so the sound plays once.
        if (sound.plan.loopEnd > sound.plan.end) sound.plan.loop = false;
    }

    XISampleHeader& h = sound.header;
    const SamplePlan& p = sound.plan;
    const double shift = RegionPitchShift(r, s, key);
    XITuning tuning;
    const ExactTuning exact = ExactTuningFor(shift, p);
    // A pitch no relative note can reach keeps the font's own lengths and sits at the nearest end
    // of the range.
    if (!TuningForShift(exact.semitones, tuning)) {
        warn("sample '" + s.name + "' is tuned beyond the range of a relative note; clamped");
        tuning.relativeNote = static_cast<int8_t>(shift < 0 ? kMinRelativeNote : kMaxRelativeNote);
        tuning.finetune = 0;
        h.length = (p.end - p.start) * kSf2PointSize;
        if (p.loop) {
            h.loopStart = (p.loopStart - p.start) * kSf2PointSize;
            h.loopLength = (p.loopEnd - p.loopStart) * kSf2PointSize;
        }
    } else {
        sound.ratio = exact.ratio;
        h.length = exact.length * kSf2PointSize;
        h.loopStart = exact.loopStart * kSf2PointSize;
        h.loopLength = exact.loopLength * kSf2PointSize;
    }
    h.volume = VolumeOf(r);
    sound.gain = GainOf(r);
    h.finetune = tuning.finetune;
    h.type = static_cast<uint8_t>(XISampleHeader::k16Bit | (p.loop ? XISampleHeader::kLoopForward : 0));
    h.panning = static_cast<uint8_t>(PanOf(regions, sound.region, sound.key));
    h.relativeNote = tuning.relativeNote;
    SetXIName(h.name, s.name);
    // Needs the ratio and the gain set above: it scales the filter's rate by the one and may
    // multiply a resonance level into the other.
    PlanFilter(font, regions, r, s, sound);
    sound.envelope = EnvelopeOf(r, key);
    sound.shift = shift;
    sound.pan = std::clamp<int>(r[Sf2Gen::kPan], -500, 500);
    constexpr double kMostPointsPerSecond = 0x1p40;  // a font may tune a region millions of cents up
    sound.pointsPerSecond =
        std::min(s.sampleRate * std::exp2(PlayedCents(r, s, key) / 1200.0) * sound.ratio, kMostPointsPerSecond);
    return sound;
}

} // namespace

Sound PlanSound(const SoundFont& font, const std::vector<Sf2Region>& regions, int chosen, int key, Warner& warn)
{
    Sound sound = PlanAlone(font, regions, chosen, key, warn);
    // A sound tuned for a key past its region's (a filtered one, for the
    // middle of the keys it plays) keeps the layers of its region's own
    // keys: the regions beyond them are others' sounds, not its layers.
    const Sf2Region& r = regions[static_cast<size_t>(chosen)];
    // For a region of keys 40..50 and key 55, the layers are looked up at key 50 but tuned for 55
    // like the main sound. They are planned alone, so a layer has no layers of its own.
    const int own = std::clamp(key, int{r.keyLow}, int{r.keyHigh});
    for (int layer : LayersWith(regions, chosen, own)) sound.layers.push_back(PlanAlone(font, regions, layer, key, warn));
    return sound;
}

// Works on a sound passed by value and goes on into its layers, which would otherwise still be
// filtered when mixed.
Sound Unfiltered(Sound sound)
{
    sound.filtered = false;
    sound.filter = {};
    sound.filterRate = 0;
    for (Sound& layer : sound.layers) layer = Unfiltered(std::move(layer));
    return sound;
}

// The image is optional: a caller that does not need the place of the sound passes null.
bool ReadSound(const SoundFont& font, const Sound& sound, XiSample& out, StereoImage* image)
{
    if (!sound.layers.empty()) return MixLayers(font, sound, out, image);
    if (image != nullptr) *image = ImageOfOne(sound.pan);
    return RenderLayer(font, sound, out);
}

// The order matters: gain, then resampling, then the filter, whose rate counts the resampled
// points.
bool RenderLayer(const SoundFont& font, const Sound& sound, XiSample& out)
{
    if (!ReadGained(font, sound, out)) return false;
    if (sound.ratio != 1 || out.header.length != out.points.size() * kSf2PointSize) {
        const SamplePlan& p = sound.plan;
        out.points = Resample(out.points, p.loop, p.loop ? p.loopStart - p.start : 0, sound.ratio,
                              out.header.length / kSf2PointSize, out.header.loopStart / kSf2PointSize);
    }
    if (sound.filtered) FilterSample(sound.filter, sound.filterRate, out);
    return true;
}

} // namespace sf2import

bool TuningForShift(double semitones, XITuning& tuning)
{
    long steps = std::lround(semitones * kFinetuneSteps);
    // Rounds towards lower notes so that the finetune is never negative: -1 step becomes note -1
    // with a finetune of kFinetuneSteps - 1, where plain division would give note 0.
    long note = steps >= 0 ? steps / kFinetuneSteps : -((-steps + kFinetuneSteps - 1) / kFinetuneSteps);
    const long fine = steps - note * kFinetuneSteps;
    // Out of range, the tuning is left untouched for the caller to settle, as PlanAlone does.
    if (note < kMinRelativeNote || note > kMaxRelativeNote) return false;
    tuning.relativeNote = static_cast<int8_t>(note);
    tuning.finetune = static_cast<int8_t>(fine);
    return true;
}

} // namespace sevrak
