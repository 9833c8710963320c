// The SoundFont importer's model of a zone's low-pass filter, as FluidSynth
// plays it: the cutoff (initialFilterFc and the modulators routed to it from
// the key and the velocity), the resonance and the level it takes away, and
// the modulation envelope that sweeps the cutoff. The DSP that bakes it into
// a sample is sf2_filter's. Internal to patches/.
#pragma once

#include <cstdint>
#include <vector>

#include "instruments/sf2_file.h"

namespace sevrak::sf2import {

// A module plays every note of a sample alike, so a sample carries the
// filter of one velocity: the one the fidelity measures play. FluidSynth
// leaves the default velocity-to-cutoff modulator out, so only a font's own
// velocity routings make it matter.
constexpr int kFilterVelocity = 100;

// The cutoff range players keep, absolute cents: 20 Hz .. 20 kHz. At the top
// the filter is open.
constexpr double kLowestCutoffCents = 1500;
constexpr double kOpenCutoffCents = 13500;

// Hz of absolute cents: 8.176 Hz (MIDI key 0) at 0.
double CentsToHz(double cents);

// The modulation envelope for a key, in seconds; the sustain as a share of
// full. Hold and decay follow the key as the volume envelope's do.
struct ModEnvelope {
    double delay = 0, attack = 0, hold = 0, decay = 0;
    double sustain = 1;  // 1 - sustainModEnv / 1000
    double release = 0;

    bool operator==(const ModEnvelope&) const = default;

    // Its value `t` seconds into a held note, 0..1: the attack a linear
    // rise mapped through the convex curve, as FluidSynth sweeps pitch and
    // cutoff with it, the decay a linear fall to the sustain.
    double At(double t) const;
    // When it holds still at its sustain.
    double SettledAt() const;
};

ModEnvelope ModEnvelopeOf(const Sf2Region& r, int key);

// A zone's filter for one key and velocity.
struct ZoneFilter {
    double cutoffCents = kOpenCutoffCents;  // before the envelope
    double envelopeCents = 0;               // the cutoff's swing at the envelope's peak
    double resonanceCb = 0;                 // initialFilterQ, centibels over the unresonant response
    ModEnvelope envelope;

    bool operator==(const ZoneFilter&) const = default;

    // The cutoff `t` seconds into a held note, absolute cents, held to the range players keep.
    double CutoffCentsAt(double t) const;
    // The lowest cutoff the note reaches, held or not.
    double LowestCutoffCents() const;
    // Whether the cutoff moves while the note is held.
    bool Sweeps() const;
    // The biquad's Q: the resonance over that of a filter without a peak (1/sqrt 2).
    double Q() const;
    // The level FluidSynth takes away for the resonance, against the filter
    // without resonance: half the height of its peak.
    double ResonanceGain() const;
    // Whether it can change a sound at all: a cutoff below the top or a resonance.
    bool Shapes() const;
};

// The value a modulator source gives before any note changes a controller:
// its curve, polarity and direction applied to the key, the velocity, or a
// controller at the value FluidSynth resets it to.
double ModSourceValue(uint16_t source, int key, int velocity);

// The sum the zone's modulators add to `destination` at a key and velocity,
// the default velocity-to-cutoff one left out as FluidSynth leaves it out.
double ModulatorSum(const Sf2Region& r, Sf2Gen::Op destination, int key, int velocity);

ZoneFilter FilterOf(const Sf2Region& r, int key, int velocity = kFilterVelocity);

// The region whose filter a sound of region `chosen` at `key` carries: the
// layer of the same sample at that key that kFilterVelocity plays, since
// fonts grade the brightness of velocities by layers of one sample that
// differ only in their filter; else `chosen` itself.
const Sf2Region& FilterRegion(const std::vector<Sf2Region>& regions, int chosen, int key);

} // namespace sevrak::sf2import
