// The SoundFont importer's filter: a zone's low-pass filter (sf2_zone_filter)
// baked into the points of its rendered sample, as FluidSynth's biquad
// plays it at the key the sample is tuned for. A player's filter stays in Hz
// while a module's sample moves with the key, so a sample is right for the
// keys near that one; xi_builder gives filtered regions a sample per run of
// keys. Internal to patches/.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "instruments/sf2_file.h"
#include "patches/sf2_render.h"
#include "patches/sf2_zone_filter.h"

namespace sevrak::sf2import {

// A sweep of the cutoff is rendered into the sample ahead of its loop for at
// most this long, then the loop holds the cutoff it reached; and the passes
// that let the filter settle into the loop's steady state stay within the
// room sf2_render leaves a sample.
constexpr double kMaxSweepSeconds = 0.5;
constexpr uint32_t kMaxFilterUnroll = kMaxSamplePoints / 64;  // points

// The normalized biquad of FluidSynth's low-pass (the cookbook's, its gain
// put into the numerator): y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// At `cutoffHz` for points played `rate` a second. A cutoff at or above the
// points' own band leaves them as they are (but for the gain).
Biquad LowPass(double cutoffHz, double q, double gain, double rate);

// The filter's magnitude at `hz`, for points played `rate` a second.
double Magnitude(const Biquad& f, double hz, double rate);

// The points' power spectrum (Hann frames of kSpectrumSize points, half
// overlapped, at most kMostFrames spread over them, summed), so that what a
// filter makes of their level and spectral centroid takes its response at
// each bin instead of a pass through them.
class PointsSpectrum {
public:
    explicit PointsSpectrum(const std::vector<int16_t>& points);

    struct Heard {
        double power = 0, centroid = 0;  // centroid in Hz, the DC bin left out
    };
    // Through `f`, the points played `rate` a second.
    Heard Through(const Biquad& f, double rate) const;

private:
    static constexpr size_t kSpectrumSize = 2048;
    static constexpr size_t kMostFrames = 64;

    std::vector<double> power_, cos1_, cos2_;
};

// The share of their power the zone's filter leaves points played `rate` a
// second, the level its resonance takes included: what the filter takes
// from a layer's loudness.
double FilterPowerShare(const ZoneFilter& f, double rate, const PointsSpectrum& points);

// Whether the zone's filter changes these points, played `rate` a second,
// by more than one hears: their level or their spread of frequencies (the
// RMS frequency, from the energy of their differences) at the lowest cutoff
// the note reaches. The resonance's own level is the sound's gain instead.
bool FilterMatters(const ZoneFilter& f, double rate, const std::vector<int16_t>& points);

// Whether playing these points a few keys away from the key they were
// filtered for is heard: the filter `semitones` higher and lower against
// them, as the player's cutoff stays put while the sample moves, changes
// their level or spread of frequencies by more than a run of keys may.
bool CutoffShiftHeard(const ZoneFilter& f, double rate, const std::vector<int16_t>& points, double semitones);

// The sample's points filtered as the zone plays them, the points played
// `rate` a second. A looped sample plays the filter's steady state in its
// loop, and the passes through the loop before it (while the cutoff sweeps,
// and until the filter settles into that state) are unrolled ahead of it:
// the length and loop start change, the loop's length does not.
void FilterSample(const ZoneFilter& f, double rate, XiSample& sample);

// The same for one region's rendered sample (ReadSound's points) at the key
// it is tuned for: its filter at kFilterVelocity, unless it would leave the
// sample as it is.
void FilterRegionSample(const Sf2Region& r, int key, double rate, XiSample& sample);

} // namespace sevrak::sf2import
