// The SoundFont importer's key ranges: an XI has one volume envelope and one
// fadeout, so where a program's zones decay or release audibly differently
// from the zone of middle C, the keys they play get XIs of their own. Which
// keys go together, and how near two shaped envelopes sound. Internal to
// patches/.
#pragma once

#include <array>
#include <vector>

#include "patches/xi_builder.h"

namespace sevrak::sf2import {

inline constexpr int kSf2KeyCount = 128;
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
