#include "patches/sf2_layers.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "patches/sf2_mix_loop.h"

namespace sevrak::sf2import {

namespace {

constexpr int kPanRange = 500;
constexpr double kCentreGain = std::numbers::sqrt2 / 2;  // each side's, of a centred voice
// What a mix's lead and loop take at most, 128 kB a sample (2 MB a program
// of 16), past what the main zone's own start of loop and loop hold.
constexpr uint32_t kMostMixPoints = 1u << 16;
constexpr double kCrossfadeSeconds = 0.005;
constexpr uint32_t kLeastCrossfade = 16;   // points
constexpr double kShortestLoopSeconds = 0.1;  // long enough to average over the layers' own loops
constexpr uint32_t kLongestWindow = 2048;  // points the loop's ends are compared over
constexpr double kMostRetune = 0.01;       // a layer's whole loop moves its pitch a few cents at most

// One layer's points, rendered alone, and where they lie in the mix.
struct Take {
    const Sound* sound = nullptr;
    XiSample sample;
    double ratio = 1;       // mix points per point of its own: the grid's tuning between it and the main
    bool loop = false;
    uint32_t loopStart = 0, loopLength = 0, length = 0;  // its own points
    double mono = 1, side = 0;  // its share of the mix and of the side, by its pan
};

// A layer's envelope against the main one's, as the mix takes it.
double EnvelopeRatio(const VolumeEnvelope& main, const VolumeEnvelope& layer, double t)
{
    const double m = EnvelopeGain(main, t), l = EnvelopeGain(layer, t);
    return m > 0 ? std::min(kMostEnvelopeRatio, l / m) : (l > 0 ? kMostEnvelopeRatio : 0);
}

// Seconds after which the ratio stays within a decibel of where it stands at
// `bound` (a layer this far below the main one counts as gone): two decays
// of different speed part for ever, but slowly.
double SettledAfter(const VolumeEnvelope& main, const VolumeEnvelope& layer, double bound)
{
    static constexpr double kStep = 0.005, kSettledDb = 1, kGoneDb = -60;
    const auto db = [](double ratio) { return ratio > 0 ? std::max(kGoneDb, 20 * std::log10(ratio)) : kGoneDb; };
    const double end = db(EnvelopeRatio(main, layer, bound));
    for (double t = bound; t > 0; t -= kStep)
        if (std::abs(db(EnvelopeRatio(main, layer, t)) - end) > kSettledDb) return std::min(bound, t + kStep);
    return 0;
}

double Semitones(const XISampleHeader& h)
{
    return h.relativeNote + h.finetune / double{kFinetuneSteps};
}

// Its points at the mix's tuning, `count` of them: through its loop for ever,
// else silent past its end.
std::vector<int16_t> Unrolled(const Take& t, uint32_t count)
{
    if (t.ratio == 1) {
        std::vector<int16_t> out(count);
        for (uint32_t j = 0; j < count; ++j) {
            uint32_t i = j;
            if (i >= t.length) {
                if (!t.loop) break;
                i = t.loopStart + (i - t.loopStart) % t.loopLength;
            }
            out[j] = t.sample.points[i];
        }
        return out;
    }
    if (t.loop)
        return Resample(t.sample.points, true, t.loopStart, t.ratio, count,
                        static_cast<uint32_t>(std::lround(t.loopStart * t.ratio)));
    std::vector<int16_t> out = Resample(t.sample.points, false, 0, t.ratio,
                                        std::min<uint32_t>(count, static_cast<uint32_t>(std::ceil(t.length * t.ratio))), 0);
    out.resize(count);
    return out;
}

} // namespace

PanGains PanGainsOf(int pan)
{
    const double at = std::clamp(pan, -kPanRange, kPanRange);
    return {std::sin(std::numbers::pi / 2 * (kPanRange - at) / (2 * kPanRange)),
            std::sin(std::numbers::pi / 2 * (kPanRange + at) / (2 * kPanRange))};
}

StereoImage ImageOfOne(int pan)
{
    const PanGains g = PanGainsOf(pan);
    return {(g.left - g.right) / (g.left + g.right), 0, 0};
}

uint8_t PanningOfSide(double side)
{
    return static_cast<uint8_t>(std::clamp<long>(std::lround(kXICentrePanning * (1 - std::clamp(side, -1.0, 1.0))), 0, 255));
}

bool MixLayers(const SoundFont& font, const Sound& sound, XiSample& out, StereoImage* image)
{
    Sound alone = sound;
    alone.layers.clear();
    std::vector<Take> takes(1);
    takes[0].sound = &sound;
    if (!RenderLayer(font, alone, takes[0].sample)) return false;
    for (const Sound& layer : sound.layers) {
        Take t;
        t.sound = &layer;
        if (RenderLayer(font, layer, t.sample)) takes.push_back(std::move(t));
    }
    const double mainSemitones = Semitones(takes[0].sample.header);
    for (Take& t : takes) {
        const XISampleHeader& h = t.sample.header;
        t.ratio = std::exp2((mainSemitones - Semitones(h)) / 12);  // from one grid tuning to the other
        if (std::abs(t.ratio - 1) < 1e-12) t.ratio = 1;
        t.length = std::min<uint32_t>(h.length / kSf2PointSize, static_cast<uint32_t>(t.sample.points.size()));
        t.loop = (h.type & XISampleHeader::kLoopTypeMask) != 0 && h.loopLength >= kMinLoopPoints * kSf2PointSize &&
                 (h.loopStart + h.loopLength) / kSf2PointSize <= t.length;
        if (t.loop) {
            t.loopStart = h.loopStart / kSf2PointSize;
            t.loopLength = h.loopLength / kSf2PointSize;
            t.length = t.loopStart + t.loopLength;
        }
        t.sample.points.resize(t.length);
        const PanGains g = PanGainsOf(t.sound->pan);
        t.mono = (g.left + g.right) / (2 * kCentreGain);
        t.side = (g.left - g.right) / (2 * kCentreGain);
    }
    const double pps = std::max(1.0, sound.pointsPerSecond);
    const auto points = [&](double seconds) { return std::min<double>(kMostMixPoints, seconds * pps); };

    const bool loops = std::any_of(takes.begin(), takes.end(), [](const Take& t) { return t.loop; });
    // One period for all when every loop is one length at one pitch: a
    // stereo pair, a zone doubled. Else the mix loops on its own, and each
    // layer plays its pitch exactly: rendered alone it keeps a loop of whole
    // points, a fraction of a cent off, which would beat against the others.
    const Take* looped = nullptr;
    bool one = true;
    for (const Take& t : takes) {
        if (!t.loop) continue;
        if (looped == nullptr) looped = &t;
        else one = one && t.loopLength == looped->loopLength && t.ratio == looped->ratio;
    }
    one = one && looped != nullptr && looped->ratio == 1;
    if (loops && !one)
        for (Take& t : takes) {
            const double exact = std::exp2((mainSemitones - t.sound->shift) / 12) / t.sound->ratio;
            if (std::abs(exact / t.ratio - 1) < kMostRetune) t.ratio = exact;
        }

    // Where the mix settles: every loop begun, every layer that plays once
    // over and every envelope at its ratio to the main one, as far as the
    // bound; past it a layer's ratio holds and what plays once fades out.
    double settle = 0, loopsFrom = 0, longest = 0;
    for (const Take& t : takes) {
        if (t.loop) loopsFrom = std::max(loopsFrom, std::ceil(t.loopStart * t.ratio));
        else settle = std::max(settle, std::ceil(t.length * t.ratio));
        if (!(t.sound->envelope == sound.envelope))
            settle = std::max(settle, points(SettledAfter(sound.envelope, t.sound->envelope, kMostMixLeadSeconds)));
        longest = std::max(longest, std::ceil(t.length * t.ratio));
    }
    const auto fade = static_cast<uint32_t>(std::max<double>(kLeastCrossfade, kCrossfadeSeconds * pps));
    uint32_t start = 0, length = 0, rendered = 0;
    uint32_t shortest = 0, window = 0;  // of the search for the loop, where it is searched
    if (!loops) {
        rendered = static_cast<uint32_t>(std::min<double>(longest, kMaxSamplePoints));
    } else {
        start = static_cast<uint32_t>(
            std::max({loopsFrom, std::min(settle, points(kMostMixLeadSeconds)), static_cast<double>(fade)}));
        start = std::min(start, kMaxSamplePoints / 2);
        if (one) {
            length = looped->loopLength;
            rendered = start + length;
        } else {
            const auto longestLoop = static_cast<uint32_t>(std::max(2.0, points(kMostMixLoopSeconds)));
            shortest = std::min(longestLoop, static_cast<uint32_t>(points(kShortestLoopSeconds)));
            window = std::clamp<uint32_t>(longestLoop / 8, 2, kLongestWindow);
            rendered = start + longestLoop + window;
            length = longestLoop;
            if (takes[0].loop && takes[0].loopLength > longestLoop)
                rendered = std::max(rendered, std::min(start + takes[0].loopLength, kMaxSamplePoints));
        }
    }

    std::vector<float> mix(rendered), side(rendered);
    const uint32_t settled = loops ? start : rendered;
    for (Take& t : takes) {
        const std::vector<int16_t> unrolled = Unrolled(t, rendered);
        const VolumeEnvelope& own = t.sound->envelope;
        const bool same = own == sound.envelope;
        const uint32_t ends = t.loop ? rendered : std::min<uint32_t>(rendered, static_cast<uint32_t>(std::ceil(t.length * t.ratio)));
        for (uint32_t j = 0; j < ends; ++j) {
            double g = 1;
            if (!same) g = EnvelopeRatio(sound.envelope, own, std::min(j, settled) / pps);
            // What plays once is gone by the loop, faded out before it.
            if (loops && !t.loop && j + fade >= settled) g *= j >= settled ? 0 : double(settled - j) / fade;
            mix[j] += static_cast<float>(g * t.mono * unrolled[j]);
            side[j] += static_cast<float>(g * t.side * unrolled[j]);
        }
    }
    if (window > 0) {
        // Layers that beat repeat after whole beats: near one, where the
        // points then match best; a beat past the bound is cut where they do.
        const uint32_t beat = SwingPeriod(mix, start, length + window);
        const uint32_t near = beat / 16 + window / 8;
        if (beat > 0 && beat <= length)
            length = BestRepeat(mix, start, std::max(shortest, beat - std::min(beat, near)), std::min(length, beat + near),
                                window);
        else if (beat == 0 && takes[0].loop && takes[0].loopLength > length)
            length = std::min(takes[0].loopLength, rendered - start);  // the main zone's own, longer than the bound
        else
            length = BestRepeat(mix, start, beat > length ? length / 2 : shortest, length, window);
    }
    if (loops) {
        mix.resize(size_t{start} + length);
        side.resize(mix.size());
        if (window > 0) CrossfadeLoop(mix, start, length, std::min(fade, length / 4));  // else it repeats exactly
    }

    out.header = takes[0].sample.header;
    StereoImage own;
    {
        double mm = 0, ms = 0, ss = 0;
        for (size_t j = 0; j < mix.size(); ++j) {
            mm += double{mix[j]} * mix[j];
            ms += double{mix[j]} * side[j];
            ss += double{side[j]} * side[j];
        }
        own.side = mm > 0 ? ms / mm : 0;
        own.width = mm > 0 ? std::sqrt(std::max(0.0, ss - ms * ms / mm) / mm) : 0;
        own.energy = mix.empty() ? 0 : mm / double(mix.size());
    }
    if (image != nullptr) *image = own;
    float peak = 0;
    for (float p : mix) peak = std::max(peak, std::abs(p));
    const double scale = peak > 32767 ? 32767 / peak : 1;  // XM has no gain above full: the mix fits
    out.points.resize(mix.size());
    for (size_t j = 0; j < mix.size(); ++j)
        out.points[j] = static_cast<int16_t>(std::clamp<long>(std::lround(mix[j] * scale), INT16_MIN, INT16_MAX));
    XISampleHeader& h = out.header;
    h.length = static_cast<uint32_t>(out.points.size()) * kSf2PointSize;
    h.loopStart = loops ? start * kSf2PointSize : 0;
    h.loopLength = loops ? length * kSf2PointSize : 0;
    h.type = static_cast<uint8_t>((h.type & ~XISampleHeader::kLoopTypeMask) | (loops ? XISampleHeader::kLoopForward : 0));
    h.panning = PanningOfSide(own.side);
    return true;
}

void SpreadAcrossKeys(const std::vector<StereoImage>& images, const XIKeyMap& keyMap, std::vector<XiSample>& samples)
{
    double weighed = 0, energy = 0;
    for (const StereoImage& i : images) {
        weighed += i.energy * i.width;
        energy += i.energy;
    }
    const double width = energy > 0 ? weighed / energy : 0;
    if (width < kLeastSpreadWidth) return;
    // Notes spread evenly over [-d, d] have a width of d / sqrt(3) together.
    const double reach = std::min(1.0, std::sqrt(3.0) * width);
    for (size_t slot = 0; slot < samples.size() && slot < images.size(); ++slot) {
        int first = -1, last = -1;
        for (size_t k = 0; k < keyMap.size(); ++k)
            if (keyMap[k] == slot) {
                if (first < 0) first = static_cast<int>(k);
                last = static_cast<int>(k);
            }
        if (first < 0) continue;
        const double at = std::clamp(((first + last) / 2.0 - kSpreadCentreKey) / kSpreadHalfKeys, -1.0, 1.0);
        samples[slot].header.panning = PanningOfSide(images[slot].side - reach * at);  // low keys to the left
    }
}

} // namespace sevrak::sf2import
