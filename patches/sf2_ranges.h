// The SoundFont importer's key ranges: an XI has one volume envelope and one
// fadeout, so where a program's zones decay or release audibly differently
// from the zone of middle C, the keys they play get XIs of their own. Which
// keys go together, and how near two shaped envelopes sound. Internal to
// patches/.
#pragma once

#include <array>
#include <vector>

#include "instruments/sf2_file.h"

#include "patches/xi_builder.h"

namespace sevrak::sf2import {

inline constexpr int kSf2KeyCount = 128;
// The key whose zone shapes the program's own XI (BuildProgramXI's).
inline constexpr int kRangesMainKey = 60;
// Envelopes that a player sounds this close at every moment of a held and
// a released note count as one.
inline constexpr double kCloseEnvelopeDb = 3.0;
// A key range pays for its XI where it brings its keys' envelopes this
// much nearer, in decibels beyond close summed over its keys.
inline constexpr double kRangeCost = 8.0;
// Below this a level counts as silence, as the shaped envelope has it.
inline constexpr double kEnvelopeFloorDb = -48.0;

// The level in decibels below full at `seconds` into a note released at
// `releaseSeconds`, as a player plays the XI's volume envelope and fadeout
// at the reference tick: held at the sustain point while the key is down.
double ShapedLevelDb(const XiInstrument& xi, double releaseSeconds, double seconds);

// The largest difference of the two envelopes' levels (each held at
// kEnvelopeFloorDb) over a note held 1.5 s and its release, and over a
// short note and its release.
double EnvelopeDistanceDb(const XiInstrument& a, const XiInstrument& b);

// An XI for MIDI keys low..high of a program.
struct RangeXI {
    int low = 0, high = 0;
    XiInstrument xi;
};

// One XI for each key range of the preset whose zones' envelopes, as
// ShapeEnvelope shapes them, the program's XI `program` (BuildProgramXI's,
// middle C's envelope) does not carry (PlanKeyRanges): the program's
// samples for those keys, the envelope, fadeout and vibrato of the zone of
// one of them. Keys past the key map play its top key's sample, as the
// program's octave copies do; keys outside the range play the nearest of it.
std::vector<RangeXI> BuildKeyRangeXIs(const SoundFont& font, const Sf2Preset& preset, const XiInstrument& program);

// The program's samples that keys low..high play, in an XI of their own.
XiInstrument RangeXIOf(const XiInstrument& program, int low, int high);

// The program's XI without the samples that only its key ranges' keys play:
// those keys play the nearest of its own keys' samples, each at its own
// tuning, so that a reader of the set that passes over the ranges still
// sounds every key, and no sample is stored twice.
void LeaveToRanges(XiInstrument& program, const std::vector<RangeXI>& ranges);

// Keys low..high that one range XI plays, with the envelope of `shapeKey`.
struct KeySpan {
    int low = 0, high = 0;
    int shapeKey = 0;
};

// From each key's envelope (`shaped[k]`, key `mainKey`'s the one the
// program's own XI carries): at most kMaxKeyRanges runs of keys, each
// shaped by one of its keys, that leave the least of the keys' envelopes
// beyond close to the one they play, each run costing kRangeCost. The
// main key plays the program's XI. In key order.
std::vector<KeySpan> PlanKeyRanges(const std::array<XiInstrument, kSf2KeyCount>& shaped, int mainKey);

} // namespace sevrak::sf2import
