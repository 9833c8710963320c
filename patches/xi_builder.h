// The SoundFont importer's XI builder: a program's zones, or the
// percussion kit's, made into XIs: which sound each key plays and the 16
// slots they share, the volume envelope and fadeout, the auto-vibrato and
// ModSens, and the file. Internal to patches/.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "instruments/sf2_file.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "patches/sf2_render.h"
#include "patches/sf2_zone.h"

namespace sevrak::sf2import {

// An instrument as we write it.
struct XiInstrument {
    std::string name;
    XIKeyMap keyMap{};
    std::vector<XIEnvelopePoint> volume;  // at most kXIEnvelopePoints
    int sustain = -1;                     // point index, -1 for none
    uint16_t fadeout = 0;
    uint8_t vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;  // a sine
    int16_t modSens = kDefaultModSens;    // the patch set's, for the program
    std::vector<XiSample> samples;
};

// ---- Writing an XI ---------------------------------------------------------------

// Writes into `path`; the message names `shown`, where the file ends up.
bool WriteXI(const std::string& path, const std::string& shown, const XiInstrument& in, uint64_t& bytes,
             std::string& error);

// ---- The volume envelope and fadeout ---------------------------------------------

// The zone's volume envelope in ticks of the reference BPM: delay, attack
// (a linear rise), hold, and the decay's fall in decibels to the sustain
// level, which the envelope holds while the key is down. After the sustain
// point the release falls in decibels as the font's does, to silence; the
// fadeout that ends what remains is taken out of those points, so that a
// note released once it holds sounds as in the font. A sound whose sustain
// is silent, or comes late, is released from wherever its decay stands,
// which the fadeout alone follows.
void ShapeEnvelope(const Sf2Region& r, int key, XiInstrument& xi);

// The zone's vibrato LFO (VibratoOf) as the instrument's auto-vibrato: a
// sine, the nearest of a module's shapes to the font's triangle and the one
// players agree on, of the same peak and rate, reaching full depth when the
// font's delay ends. A player moves it once a tick, 256 steps a cycle, by
// the rate.
void ShapeVibrato(const Sf2Region& r, XiInstrument& xi);

// ---- Programs -----------------------------------------------------------------------

// Keys that no region covers play the nearest key's region.
void FillGaps(std::array<int, kXIKeys>& choice);

// An instrument holds 16 samples: while more sounds are mapped, the one
// with the fewest keys (the farthest from middle C among equals) hands its
// keys to the nearest other sound. Each sound keeps its own tuning, so a
// key it takes over sounds as the font's zone of that sound would play it.
void ReduceToSlots(std::array<int, kXIKeys>& choice, size_t slots);

// The sounds the keys play, each chosen region's sample: tuned once when
// the region moves a semitone a key as a module does and has no filter,
// else once for each run of six keys, sixteen runs over the key map, since a
// sample is right at one key only then (the player's cutoff stays in Hz);
// regions that play the same points the same way share one, as do the runs
// whose filter leaves the points as they are. `choice` becomes each key's
// sound.
std::vector<Sound> PlanKeySounds(const SoundFont& font, const std::vector<Sf2Region>& regions,
                                 std::array<int, kXIKeys>& choice, Warner& warn);

// A sound whose region does not move a semitone a key, or that is
// filtered, is right at one key only: once it plays several, it is tuned
// and filtered for the middle of them.
void RetuneForTheirKeys(const SoundFont& font, const std::vector<Sf2Region>& regions,
                        const std::array<int, kXIKeys>& choice, std::vector<Sound>& sounds, Warner& warn);

// The preset as one XI: each key's region, its sounds in at most 16
// slots, and the envelope, vibrato and ModSens of the zone middle C plays.
// False when no key has a sound or its points cannot be read.
bool BuildProgramXI(const SoundFont& font, const Sf2Preset& preset, XiInstrument& xi, Warner& warn);

// ---- Drums --------------------------------------------------------------------------

// The standard kit of the percussion bank, else its first preset; null
// when the font has none.
const Sf2Preset* FindDrumKit(const SoundFont& font);

// A drum XI has one envelope and one fadeout for its 15 sounds. Each key's
// volume envelope (delay, attack, hold, decay to the sustain level) goes
// into its sample's points instead: a loop is repeated until the envelope
// stops moving, so that it plays on at the sustain level, and a sound whose
// sustain is silent ends where it reaches the floor, its loop dropped. Such
// a sound, whose release is slower than its decay, falls as the release
// does after a short note's length, as the font plays the hit that most
// drum notes are. The XI's envelope stays flat.
void BakeEnvelope(const VolumeEnvelope& e, double pointsPerSecond, XiSample& s);

// The release a drum sound's fade should follow, in seconds for 96 dB: the
// XI's fadeout comes on top of the decay baked into the points, which goes
// on after the key-off where the font's release takes over, so only what
// the release falls faster than the decay; a fade much longer than a sample
// that ends of itself is as good as none.
double FadeRelease(const Sound& sound, const XiSample& baked, bool envelopeBaked);

// A mix whose layers' envelopes differ from its main zone's keeps them
// against the main one's (sf2_layers), so that baking the main one in would
// silence a layer that outlasts it: such a sound is left as it is mixed.
bool MixesOtherEnvelopes(const Sound& sound);

// The drum XIs (at most kDrumXIs of kDrumXISounds each) that sounds of
// these releases (FadeRelease) go into: sorted by release and cut where the
// widest spread of one XI's releases is least, with the fewest XIs whose
// releases are all alike, since each XI's fadeout follows the middle of its own.
std::vector<int> GroupByRelease(const std::vector<double>& releases);

// The kept keys over as few drum XIs of 15 sounds as keep each XI's
// releases alike (GroupByRelease); each key plays its own zone's envelope
// (BakeEnvelope), pan and level, and a key whose sound is already in an
// XI maps to it there.
bool BuildDrumXIs(const SoundFont& font, const Sf2Preset& kit, std::vector<XiInstrument>& out, int& keys,
                  Warner& warn);

} // namespace sevrak::sf2import
