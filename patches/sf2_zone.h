// The SoundFont importer's model of a zone, as the font plays it: which
// points a region plays and how it loops, which region plays a key, and its
// pitch, loudness, volume envelope, pan and LFO figures. The importer's
// other parts (sf2_render, xi_builder) read a zone's sound only through
// these. Internal to patches/.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "instruments/sf2_file.h"
#include "patches/sf2_import.h"

namespace sevrak::sf2import {

// The volume envelope, as FluidSynth plays it: attack rises linearly in
// amplitude, decay and release fall linearly in decibels, this far in their
// time, and the sustain level is that share of it.
constexpr double kEnvelopeRangeDb = 96.0;

constexpr uint32_t kMinLoopPoints = 2;

// Each text once: a sample that many programs share would repeat its
// warning for each.
class Warner {
public:
    explicit Warner(const Sf2WarningFn& warn) : warn_(warn) {}
    void operator()(const std::string& text)
    {
        if (warn_ && given_.insert(text).second) warn_(text);
    }

private:
    const Sf2WarningFn& warn_;
    std::set<std::string> given_;
};

// Seconds of a time generator's timecents, held to the range players keep;
// 0 for the value that means none at all.
double Seconds(int32_t timecents);

// ---- One sample ---------------------------------------------------------------------

// Which points of the font a region plays, and how it loops.
struct SamplePlan {
    uint32_t start = 0, end = 0;          // points in smpl
    uint32_t loopStart = 0, loopEnd = 0;
    bool loop = false;

    bool operator==(const SamplePlan&) const = default;
};

SamplePlan PlanSample(const Sf2Region& r, const Sf2Sample& s, Warner& warn);

// ---- Which region plays a key ------------------------------------------------------

// Cents above the sample's own pitch at which the region plays `key`: the
// root key (overridingRootKey first, and the default for a sample that
// names no valid key), scale tuning, coarse and fine tune and the sample's
// pitch correction.
double PlayedCents(const Sf2Region& r, const Sf2Sample& s, int key);

// Running sums of the squared points a plan plays, so that the energy of
// any stretch of playing, loops included, takes a few look-ups.
class PlayedEnergy {
public:
    PlayedEnergy(const SoundFont& font, const SamplePlan& plan);

    // Of points [from, to) in the order they play: through the loop again
    // and again once they reach its end, or silence past the end of a
    // sample that does not loop.
    double Between(uint64_t from, uint64_t to) const;

private:
    double Sum(uint64_t from, uint64_t to) const { return to > from ? sums_[to] - sums_[from] : 0; }

    SamplePlan plan_;
    std::vector<double> sums_;
};

// A zone's volume envelope for a key, in seconds, and the sustain level in
// decibels below full.
struct VolumeEnvelope {
    double delay = 0, attack = 0, hold = 0, decay = 0, sustainDb = 0, release = 0;

    bool operator==(const VolumeEnvelope&) const = default;
    // Seconds until it holds its sustain level.
    double SustainFrom() const { return delay + attack + hold + decay * std::min(sustainDb, kEnvelopeRangeDb) / kEnvelopeRangeDb; }
};

VolumeEnvelope EnvelopeOf(const Sf2Region& r, int key);

// The volume envelope's gain `t` seconds into a note of `key`.
double EnvelopeGain(const Sf2Region& r, int key, double t);
double EnvelopeGain(const VolumeEnvelope& e, double t);

class PointsSpectrum;

// How loud each region plays a key over the first beat of a note: its
// sample's own level at the rate the key plays it, the volume envelope, the
// level its filter takes (sf2_filter), and the attenuation as players apply
// it. A player sounds every layer of a key;
// the loudest is what one hears as the note, so that is the one we keep.
class Loudness {
public:
    Loudness(const SoundFont& font, const std::vector<Sf2Region>& regions) : font_(font), regions_(regions) {}

    // Over the whole beat, and over its last fifth, which tells a layer
    // that sustains from one that is over by then.
    struct Level {
        double beatDb = 0;
        double endDb = 0;
    };

    Level Of(int region, int key);

private:
    static constexpr double kSilentPower = 1e-12;

    static double Decibels(double power);

    const PlayedEnergy& EnergyOf(const SamplePlan& plan);
    const PointsSpectrum& SpectrumOf(const SamplePlan& plan);

    const SoundFont& font_;
    const std::vector<Sf2Region>& regions_;
    Sf2WarningFn none_;
    Warner quiet_{none_};  // the chosen region's plan warns when it is read
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, bool>, PlayedEnergy> energies_;
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const PointsSpectrum>> spectra_;
};

// The other half of a stereo pair, as a region of the same key and
// velocity: the linked sample, else one of the other side, since some
// fonts leave every link at 0.
int FindPartner(const SoundFont& font, const std::vector<Sf2Region>& regions, int chosen, int key);

// The region that plays `key`: of those at the middle velocity (else the
// layer nearest it), the loudest, and of those that still sound at the end
// of the beat if some do: a short layer over a sustained one would leave
// the note silent after its first moment. Of a stereo pair the left half
// is the main one, whose envelope the instrument plays; the other zones
// that sound at the key are mixed in (LayersWith). -1 when no region
// covers the key.
int ChooseRegion(const SoundFont& font, const std::vector<Sf2Region>& regions, int key, Loudness& loudness);

// The other regions a player sounds with region `chosen` at `key`, at the
// velocity the importer takes it at: the other half of a stereo pair,
// layers, detuned copies, in zone order.
std::vector<int> LayersWith(const std::vector<Sf2Region>& regions, int chosen, int key);

// ---- Pan and loudness ---------------------------------------------------------------

// The XI panning of region `chosen` playing `key`, where they sit on
// average with the regions that sound with it (a mix of several takes its
// place from the mix instead, sf2_layers).
int PanOf(const std::vector<Sf2Region>& regions, int chosen, int key);

// The zone's attenuation as a gain, as players apply it.
double GainOf(const Sf2Region& r);

// Zones of one sample at different attenuations are different sounds, told
// apart by this level; the gain itself goes into the points (ReadSound), so
// that a note's volume column keeps its whole range for velocity and the
// channel's volume and expression.
uint8_t VolumeOf(const Sf2Region& r);

// ---- LFOs and the wheel -------------------------------------------------------------

// The LFO that makes the zone's vibrato, as the font swings it. Where the
// vibrato LFO does not move the pitch, the modulation LFO's swing is the
// vibrato, as bowed and blown programs have it. The rate is kept even
// where neither swings, for the modulation wheel's vibrato, which the
// converter times by it: the vibrato LFO's, as a SoundFont player's wheel
// goes, but where the modulation LFO makes the vibrato, its own.
struct VibratoLfo {
    int cents = 0;             // the peak swing of the pitch, either way
    double hz = 0;
    double delaySeconds = 0;   // before it starts to swing
};

VibratoLfo VibratoOf(const Sf2Region& r);

// How far the wheel takes the program's vibrato: the font's routing of it to
// the vibrato LFO's pitch depth (a default one unless the font disables it),
// in ModSens units, to the nearest.
int16_t ModSensOf(const Sf2Region& r);

} // namespace sevrak::sf2import
