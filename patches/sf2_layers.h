// The zones that sound together at a key (the halves of a stereo pair,
// layers, detuned copies) mixed into one sample as a SoundFont player sums
// their voices: each at its own pitch, gain and pan's share of the mono
// mix, with its own volume envelope against the one the instrument plays
// (the main zone's) until their ratio settles, and the mix looped where it
// repeats best. Internal to patches/.
#pragma once

#include <cstdint>
#include <vector>

#include "instruments/sf2_file.h"
#include "patches/sf2_render.h"

namespace sevrak::sf2import {

// What a mix holds at most past the main zone's own start of loop: the rise
// of a slower layer (string sections take up to 1.2 s) or the end of one
// that plays once. Its loop holds a whole beat of layers a few cents apart
// (6 cents at middle C beat in 1.1 s); a mix plays the keys around the one
// it is tuned for and a beat is as many points at any key, so 2 s there
// holds one at the keys above. Both stay within kMostMixPoints (sf2_layers.cpp).
constexpr double kMostMixLeadSeconds = 1.25;
constexpr double kMostMixLoopSeconds = 2.0;
// A layer's envelope against the main one's is held to this, for layers
// that rise before it does.
constexpr double kMostEnvelopeRatio = 4;

// A player's pan law: each side's gain of a voice at `pan` (-500..500).
struct PanGains {
    double left = 0, right = 0;
};
PanGains PanGainsOf(int pan);

// The image of one zone alone: a mono voice at its pan.
StereoImage ImageOfOne(int pan);

// The XI panning that places a mono sound where `side` says (a tracker
// pans linearly, keeping left and right's sum).
uint8_t PanningOfSide(double side);

// `sound` and its layers, each rendered alone (RenderLayer) and mixed into
// `out` as the main zone's sample: its tuning and header, its points the
// mix. False when the main zone's points cannot be read; a layer whose
// points cannot be read is left out.
bool MixLayers(const SoundFont& font, const Sound& sound, XiSample& out, StereoImage* image);

// XM plays a note on one channel from one mono sample: a program whose
// layers are wide (their halves differ) keeps its width across its keys
// instead, each sample panned by the middle of its keys, low keys to the
// left and high ones to the right, over keys 36 to 96, so that chords and
// parts are as wide as a note of the font; a program narrower than this
// keeps its samples' own places.
constexpr double kLeastSpreadWidth = 0.05;
constexpr double kSpreadCentreKey = 66;
constexpr double kSpreadHalfKeys = 30;
void SpreadAcrossKeys(const std::vector<StereoImage>& images, const XIKeyMap& keyMap, std::vector<XiSample>& samples);

} // namespace sevrak::sf2import
