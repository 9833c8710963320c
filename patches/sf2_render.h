// The SoundFont importer's sample renderer: a zone's sound planned (the
// points it plays, its tuning on the grid players keep, the rest of its XI
// sample header, and the zones that sound with it at its key) and rendered
// (the zone's gain put into the points, the rest of the tuning resampled,
// loops kept whole; the zones that sound with it mixed in by sf2_layers).
// Internal to patches/.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "instruments/sf2_file.h"
#include "instruments/xi_file.h"
#include "patches/sf2_zone.h"
#include "patches/sf2_zone_filter.h"

namespace sevrak::sf2import {

// Longer samples are cut, so that one XI of 16 samples stays within what
// the module writer reads: no program needs more than a minute of one note.
constexpr uint32_t kMaxSamplePoints = 1u << 22;

// Players apply a finetune in 1/16 semitone steps, rounded down: a tuning
// on that grid sounds as written, and the rest of a region's tuning goes
// into the points, resampled. A loop's length must come out whole, else its
// rounding is a pitch error of its own: the ratio is chosen so that it
// does, over the loop repeated where one pass is too short for that.
constexpr int kPlayedFinetuneSteps = 16;      // per semitone
constexpr double kLoopToleranceCents = 0.5;  // what a loop's whole length may leave of the tuning
constexpr uint32_t kMaxUnrolledLoop = 1u << 16;  // points
// A resampled sample and an unrolled loop stay within kMaxSamplePoints.
constexpr uint32_t kMaxPlannedPoints = kMaxSamplePoints - kMaxSamplePoints / 64 - kMaxUnrolledLoop;

struct ExactTuning {
    double semitones = 0;  // on the grid players keep
    double ratio = 1;      // points written per point of the font
    uint32_t length = 0, loopStart = 0, loopLength = 0;  // points written
};

// The tuning that plays `shift` semitones (RegionPitchShift) exactly: the
// grid's share of it and the ratio the points are resampled by, with the
// lengths that come out, the loop's whole.
ExactTuning ExactTuningFor(double shift, const SamplePlan& p);

// `points` at `ratio` times as many points a second: `length` points, point
// j of which lies at source position loopStart + (j - outLoopStart) / ratio.
// A looped sample's points go on through its loop for ever; points outside
// a sample are silence.
std::vector<int16_t> Resample(const std::vector<int16_t>& points, bool loop, uint32_t loopStart, double ratio,
                              uint32_t length, uint32_t outLoopStart);

// A sample as we write it.
struct XiSample {
    XISampleHeader header{};
    std::vector<int16_t> points;
};

// A sample of one region, with the regions that sound with it at its key
// (LayersWith) to be mixed in.
struct Sound {
    int region = -1;
    int key = 0;  // tuned for this key
    SamplePlan plan;
    XISampleHeader header{};
    double ratio = 1;  // points of the XI per point of the font: the rest of the tuning
    double gain = 1;   // the zone's attenuation, put into the points
    // The zone's filter, put into the points where it changes them, for
    // points played filterRate a second (at `key`).
    bool filtered = false;
    ZoneFilter filter;
    double filterRate = 0;
    VolumeEnvelope envelope;       // the zone's at the key
    int pan = 0;                   // the zone's, -500 (left) to 500
    double pointsPerSecond = 0;    // of the XI's points, as the key plays them
    double shift = 0;              // the semitones it plays at the key (RegionPitchShift), exactly
    std::vector<Sound> layers;     // each planned alone, tuned for the same key

    // Plays the same stretch of the same sample through the same filter, with the same layers.
    bool samePoints(const Sound& o) const
    {
        if (!(plan == o.plan) || layers.size() != o.layers.size()) return false;
        if (filtered != o.filtered || (filtered && !(filter == o.filter && filterRate == o.filterRate))) return false;
        if (layers.empty()) return true;
        if (!(envelope == o.envelope) || pan != o.pan) return false;
        for (size_t i = 0; i < layers.size(); ++i)
            if (!layers[i].sameAs(o.layers[i]) || !(layers[i].envelope == o.layers[i].envelope) ||
                layers[i].pan != o.layers[i].pan)
                return false;
        return true;
    }
    // Plays the same points the same way, whichever zones it came from.
    bool sameAs(const Sound& o) const
    {
        return samePoints(o) && ratio == o.ratio && std::memcmp(&header, &o.header, sizeof header) == 0;
    }
    // Plays the same points at the same pitch, perhaps at another volume or pan.
    bool playsLike(const Sound& o) const
    {
        return samePoints(o) && ratio == o.ratio && header.relativeNote == o.header.relativeNote &&
               header.finetune == o.header.finetune;
    }
};

// The sound without its filters (its own and its layers'): to tell sounds
// that play the same points the same way but for them.
Sound Unfiltered(Sound sound);

// Plans the sound of region `chosen` at `key`, and of each region that
// sounds with it: their points, tunings and the rest of the header. The
// points are read later, once per sample kept.
Sound PlanSound(const SoundFont& font, const std::vector<Sf2Region>& regions, int chosen, int key, Warner& warn);

// Where a sound sits between the speakers as the font plays it: `side` is
// the share of the mid that the side carries along (+1 all left, -1 all
// right), `width` what is left of the side against the mid, which only
// layers that differ make; `energy` the mix's, to weigh sounds by.
struct StereoImage {
    double side = 0;
    double width = 0;
    double energy = 0;
};

// The points of a sound of one region (its layers left out) as the XI plays
// them: at the zone's gain, resampled by the rest of its tuning, through the
// zone's filter. False when
// the font does not hold them.
bool RenderLayer(const SoundFont& font, const Sound& sound, XiSample& out);

// The sound's points as the XI plays them: its one region's
// (RenderLayer), or its layers mixed (MixLayers). False when the font does
// not hold the main region's points.
bool ReadSound(const SoundFont& font, const Sound& sound, XiSample& out, StereoImage* image = nullptr);

} // namespace sevrak::sf2import
