#include "patches/xi_builder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "patches/sf2_filter.h"
#include "patches/sf2_import.h"
#include "patches/sf2_layers.h"
#include "platform/file_io.h"
#include "platform/note_name.h"
#include "platform/safe_replace.h"

namespace sevrak::sf2import {

namespace {

constexpr int kXIKeyCount = static_cast<int>(kXIKeys);

constexpr int kEnvelopeKey = 60;                  // the zone of this key shapes the program's envelope
constexpr int kSemitoneCents = 100;               // the scale tuning of a module's instruments
constexpr double kDecayStepDb = 6.0;              // a linear segment per halving of the level
constexpr double kSilentDb = 48.0;                // 64 levels below this round to 0
constexpr double kFadeoutUnits = 32768.0;         // a fadeout of f silences a note in 32768 / f ticks
// A note released before its envelope holds falls by the fadeout, a linear
// fade: one of this share of the release time follows the release's fall
// in decibels most closely down to 40 dB below the note's peak.
constexpr double kReleaseFadeShare = 0.25;
// A release is heard most after a long note, two beats at 120 beats a
// minute: an envelope that holds by then is released from its sustain level.
constexpr double kSustainBySeconds = 1.0;
// A drum sound whose envelope falls this far is over: its sample ends there.
constexpr double kDrumFloorDb = 72.0;
// Releases this close share a drum XI's fadeout; shorter ones count as this.
constexpr double kLikeReleases = 1.25;
constexpr double kShortestRelease = 0.01;
constexpr double kDrumHeardDb = 40;  // how far down a drum's length is heard to
constexpr double kDrumHitSeconds = 0.1;  // a drum note's usual length: a sixteenth at 150 BPM

// ---- Writing an XI ---------------------------------------------------------------

XIHeader HeaderOf(const XiInstrument& in)
{
    XIHeader h = NewXIHeader(in.name, static_cast<uint16_t>(in.samples.size()));
    std::copy(in.keyMap.begin(), in.keyMap.end(), h.keyMap);
    const size_t points = std::min(in.volume.size(), kXIEnvelopePoints);
    std::copy_n(in.volume.begin(), points, h.volumeEnvelope);
    h.volumePoints = static_cast<uint8_t>(points);
    h.volumeType = XIHeader::kEnvelopeOn;
    if (in.sustain >= 0 && static_cast<size_t>(in.sustain) < points) {
        h.volumeSustain = static_cast<uint8_t>(in.sustain);
        h.volumeType |= XIHeader::kEnvelopeSustain;
    }
    h.fadeout = in.fadeout;
    h.vibratoSweep = in.vibratoSweep;
    h.vibratoDepth = in.vibratoDepth;
    h.vibratoRate = in.vibratoRate;
    return h;
}

} // namespace

bool WriteXI(const std::string& path, const std::string& shown, const XiInstrument& in, uint64_t& bytes,
             std::string& error)
{
    std::vector<XISampleHeader> headers;
    for (const XiSample& s : in.samples) headers.push_back(s.header);
    const ReplaceResult result = ReplaceFileWith(path, [&](std::FILE* file) {
        std::vector<uint8_t> coded;
        AppendXIHeaders(HeaderOf(in), headers, coded);
        bool ok = WriteWhole(file, coded.data(), coded.size());
        bytes += coded.size();
        for (const XiSample& s : in.samples) {
            coded.clear();
            XIDeltaEncoder encoder(true);
            for (int16_t point : s.points) encoder.Append(point, coded);
            ok = ok && WriteWhole(file, coded.data(), coded.size());
            bytes += coded.size();
        }
        return ok;
    });
    if (result == ReplaceResult::kCantCreate) error = "Can't create the file - " + shown;
    else if (result != ReplaceResult::kOk) error = "Couldn't write the file (disk full?) - " + shown;
    return result == ReplaceResult::kOk;
}

// ---- The volume envelope and fadeout ---------------------------------------------

namespace {

// The fadeout that silences a note in `ticks` of the reference tick, or as
// near as a tracker's range allows.
uint16_t FadeoutOver(double ticks)
{
    if (ticks <= kFadeoutUnits / kXIMaxFadeout) return kXIMaxFadeout;
    return static_cast<uint16_t>(std::clamp<long>(std::lround(kFadeoutUnits / ticks), 1, kXIMaxFadeout));
}

// The fadeout of a sound that releases from wherever its envelope stands.
uint16_t ReleaseFadeout(double releaseSeconds)
{
    return FadeoutOver(kReleaseFadeShare * releaseSeconds / kXIReferenceTickSeconds);
}

double LevelAt(double db)
{
    if (db >= kSilentDb) return 0;
    return kXIFullLevel * std::pow(10.0, -db / 20.0);
}

// Linear segments for a fall of `db` over `seconds`: one per halving of the
// level, but no more than the ticks it takes.
int StepsFor(double db, double seconds)
{
    if (db <= 0) return 0;
    const double ticks = std::max(1.0, std::floor(seconds / kXIReferenceTickSeconds));
    return static_cast<int>(std::min(std::ceil(db / kDecayStepDb), ticks));
}

} // namespace

void ShapeEnvelope(const Sf2Region& r, int key, XiInstrument& xi)
{
    const double tick = kXIReferenceTickSeconds;
    const VolumeEnvelope e = EnvelopeOf(r, key);

    std::vector<XIEnvelopePoint>& points = xi.volume;
    points.clear();
    // Where a point goes: its tick, after the one before.
    const auto place = [&](double seconds) {
        long at = std::lround(seconds / tick);
        if (!points.empty()) at = std::max<long>(at, points.back().x + 1);
        return at;
    };
    const auto put = [&](long at, double level) {
        if (points.size() >= kXIEnvelopePoints || at > kXIMaxEnvelopeTick) return;
        XIEnvelopePoint p;
        p.x = static_cast<uint16_t>(at);
        p.y = static_cast<uint16_t>(std::clamp<long>(std::lround(level), 0, kXIFullLevel));
        points.push_back(p);
    };
    const bool rises = e.delay + e.attack >= tick / 2;
    put(0, rises ? 0 : kXIFullLevel);
    double t = e.delay;
    if (e.delay >= tick / 2) put(place(t), 0);
    t += e.attack;
    if (rises) put(place(t), kXIFullLevel);
    t += e.hold;
    if (e.hold >= tick / 2) put(place(t), kXIFullLevel);

    // The decay and the release share the points left by how far they fall.
    const double decayFall = std::min(e.sustainDb, kSilentDb);
    const double releaseFall = kSilentDb - decayFall;
    const int room = static_cast<int>(kXIEnvelopePoints - points.size());
    int decaySteps = StepsFor(decayFall, e.decay * decayFall / kEnvelopeRangeDb);
    int releaseSteps = StepsFor(releaseFall, e.release * releaseFall / kEnvelopeRangeDb);
    if (decaySteps + releaseSteps > room) {
        const double share = decayFall / (decayFall + releaseFall);
        decaySteps = decaySteps > 0 ? std::clamp<int>(static_cast<int>(std::lround(room * share)), 1,
                                                      room - (releaseSteps > 0 ? 1 : 0))
                                    : 0;
        releaseSteps = releaseSteps > 0 ? room - decaySteps : 0;
    }
    // A player holds a tick's level for the whole tick, so a point on a
    // fall takes the level of the middle of its tick; the last one of a fall
    // is where it ends.
    const auto fallBy = [](double seconds, double time, double fall) {
        return time > 0 ? std::min(fall, kEnvelopeRangeDb * seconds / time) : fall;
    };
    for (int i = 1; i <= decaySteps; ++i) {
        const long at = place(t + e.decay * (decayFall * i / decaySteps) / kEnvelopeRangeDb);
        put(at, LevelAt(i == decaySteps ? decayFall : fallBy((at + 0.5) * tick - t, e.decay, decayFall)));
    }
    xi.sustain = static_cast<int>(points.size()) - 1;

    // Where the sustain comes late, most notes are released before it: the
    // fadeout follows their release, and the points after the sustain only
    // what it leaves of a note held that long.
    const long sustainAt = points.back().x;
    const bool fromSustain = releaseSteps > 0 && sustainAt * tick <= kSustainBySeconds;
    // To the envelope's floor, where the font's note ends, at least twice
    // as long as the points fall: what it takes off them is at most half.
    xi.fadeout = fromSustain ? FadeoutOver(e.release * (1 - e.sustainDb / kEnvelopeRangeDb) / tick)
                             : ReleaseFadeout(e.release);
    const double fadeTicks = kFadeoutUnits / xi.fadeout;
    for (int i = 1; i <= releaseSteps; ++i) {
        const long at = place(sustainAt * tick + e.release * (releaseFall * i / releaseSteps) / kEnvelopeRangeDb);
        const double after = (at - sustainAt + 0.5) * tick;
        const double fade = fromSustain ? std::max(0.5, 1 - after / tick / fadeTicks) : 1;
        put(at, LevelAt(decayFall + (i == releaseSteps ? releaseFall : fallBy(after, e.release, releaseFall))) / fade);
    }
}

void ShapeVibrato(const Sf2Region& r, XiInstrument& xi)
{
    constexpr double kCentsPerDepth = 100.0 / 64;  // the peak swing of a unit: a 64th of a semitone
    constexpr long kMaxDepth = 15;                 // the most a tracker sets
    constexpr long kMaxSweep = 255;
    const VibratoLfo lfo = VibratoOf(r);
    const long depth = std::min(std::lround(lfo.cents / kCentsPerDepth), kMaxDepth);
    const double steps = lfo.hz * kXIReferenceTickSeconds * 256;
    if (steps < 0.5) return;
    xi.vibratoRate = static_cast<uint8_t>(std::clamp<long>(std::lround(steps), 1, kXIMaxVibratoRate));
    if (depth == 0) return;
    xi.vibratoDepth = static_cast<uint8_t>(depth);
    xi.vibratoSweep = static_cast<uint8_t>(
        std::clamp<long>(std::lround(lfo.delaySeconds / kXIReferenceTickSeconds), 0, kMaxSweep));
}

// ---- Programs -----------------------------------------------------------------------

void FillGaps(std::array<int, kXIKeys>& choice)
{
    const std::array<int, kXIKeys> given = choice;
    for (int k = 0; k < kXIKeyCount; ++k) {
        if (given[k] >= 0) continue;
        for (int d = 1; d < kXIKeyCount; ++d) {
            if (k + d < kXIKeyCount && given[k + d] >= 0) {
                choice[k] = given[k + d];
                break;
            }
            if (k - d >= 0 && given[k - d] >= 0) {
                choice[k] = given[k - d];
                break;
            }
        }
    }
}

void ReduceToSlots(std::array<int, kXIKeys>& choice, size_t slots)
{
    for (;;) {
        std::vector<int> sounds(choice.begin(), choice.end());
        std::sort(sounds.begin(), sounds.end());
        sounds.erase(std::unique(sounds.begin(), sounds.end()), sounds.end());
        if (sounds.size() <= slots) return;
        int victim = -1;
        long victimKeys = 0, victimDistance = 0;
        for (int r : sounds) {
            long keys = 0, distance = 0;
            for (int k = 0; k < kXIKeyCount; ++k)
                if (choice[k] == r) {
                    ++keys;
                    distance = std::max<long>(distance, std::abs(k - kEnvelopeKey));
                }
            if (victim < 0 || keys < victimKeys || (keys == victimKeys && distance > victimDistance)) {
                victim = r;
                victimKeys = keys;
                victimDistance = distance;
            }
        }
        const std::array<int, kXIKeys> before = choice;
        for (int k = 0; k < kXIKeyCount; ++k) {
            if (before[k] != victim) continue;
            for (int d = 1; d < kXIKeyCount; ++d) {
                if (k + d < kXIKeyCount && before[k + d] != victim) {
                    choice[k] = before[k + d];
                    break;
                }
                if (k - d >= 0 && before[k - d] != victim) {
                    choice[k] = before[k - d];
                    break;
                }
            }
        }
    }
}

namespace {

// The key a sound is tuned for: the middle of the keys it plays, kept
// inside its region's range where `inside`.
int TuningKey(const std::array<int, kXIKeys>& choice, int sound, const Sf2Region& r, bool inside)
{
    int first = -1, last = -1;
    for (int k = 0; k < kXIKeyCount; ++k)
        if (choice[k] == sound) {
            if (first < 0) first = k;
            last = k;
        }
    const int middle = (first + last) / 2;
    return inside ? std::clamp(middle, int{r.keyLow}, int{r.keyHigh}) : middle;
}

// The widest run of keys (6, 12, 24 ... the whole map) over which one
// filtered sample stays near what the player's filter, fixed in Hz, makes
// of it: judged at the ends of the keys it plays (each a region and a key),
// each run's keys a half run from its middle.
int FilterRunKeys(const SoundFont& font, const std::vector<std::pair<const Sf2Region*, int>>& ends)
{
    constexpr int kFewestRunKeys = kXIKeyCount / kXIMaxSamples;
    const Sf2Region& r = *ends.front().first;
    const Sf2Sample& s = font.Samples()[static_cast<size_t>(r.sample)];
    Sf2WarningFn none;
    Warner quiet(none);  // the sound's own plan warns when it is read
    const SamplePlan plan = PlanSample(r, s, quiet);
    std::vector<int16_t> points;
    if (!font.ReadPoints(plan.start, plan.end, points)) return kFewestRunKeys;
    const auto heard = [&](int runKeys) {
        return std::any_of(ends.begin(), ends.end(), [&](const std::pair<const Sf2Region*, int>& end) {
            const auto& [region, key] = end;
            return CutoffShiftHeard(FilterOf(*region, key),
                                    s.sampleRate * std::exp2(PlayedCents(*region, s, key) / 1200.0), points,
                                    runKeys / 2.0);
        });
    };
    int keys = kFewestRunKeys;
    while (keys * 2 <= kXIKeyCount && !heard(keys * 2)) keys *= 2;
    return keys;
}

// Plays the same points the same way but for the filters.
bool SameUnfiltered(const Sound& a, const Sound& b)
{
    return Unfiltered(a).sameAs(Unfiltered(b));
}

std::vector<Sf2Region> RegionsOf(const SoundFont& font, const Sf2Preset& preset, Warner& warn)
{
    std::vector<Sf2Region> regions = font.Regions(preset);
    if (regions.size() == kSf2MaxRegions)
        warn("preset " + SoundFont::Describe(preset) + " has more than " + std::to_string(kSf2MaxRegions) +
             " zones; the rest are dropped");
    return regions;
}

} // namespace

namespace {

// A sound that does not move a semitone a key, or one of whose layers does
// not, is right at one key only.
bool TunedPerKey(const std::vector<Sf2Region>& regions, int region, int key)
{
    if (regions[static_cast<size_t>(region)][Sf2Gen::kScaleTuning] != kSemitoneCents) return true;
    for (int layer : LayersWith(regions, region, key))
        if (regions[static_cast<size_t>(layer)][Sf2Gen::kScaleTuning] != kSemitoneCents) return true;
    return false;
}

} // namespace

std::vector<Sound> PlanKeySounds(const SoundFont& font, const std::vector<Sf2Region>& regions,
                                 std::array<int, kXIKeys>& choice, Warner& warn)
{
    constexpr int kScaleRunKeys = kXIKeyCount / kXIMaxSamples;
    // The zones a key sounds: its region and the layers with it.
    using Zones = std::pair<int, std::vector<int>>;
    const auto zonesOf = [&](int k) { return Zones{choice[k], LayersWith(regions, choice[k], k)}; };
    // Zones that play the same points the same way, but for the filter,
    // are one family: each one's sound planned at its first key.
    std::vector<Sound> families;
    std::map<Zones, int> familyOf;
    for (int k = 0; k < kXIKeyCount; ++k) {
        const Zones zones = zonesOf(k);
        if (familyOf.count(zones) != 0) continue;
        const Sound sound = PlanSound(font, regions, choice[k], k, warn);
        const auto same =
            std::find_if(families.begin(), families.end(), [&](const Sound& o) { return SameUnfiltered(o, sound); });
        familyOf[zones] = static_cast<int>(same - families.begin());
        if (same == families.end()) families.push_back(sound);
    }
    // The keys of each family with a filter that can change it, in runs.
    std::map<int, std::vector<int>> familyKeys;
    for (int k = 0; k < kXIKeyCount; ++k)
        if (!TunedPerKey(regions, choice[k], k) && FilterOf(FilterRegion(regions, choice[k], k), k).Shapes())
            familyKeys[familyOf[zonesOf(k)]].push_back(k);
    std::map<int, int> runsOf;  // by family
    for (const auto& [family, keys] : familyKeys) {
        const auto end = [&](int k) { return std::make_pair(&FilterRegion(regions, choice[k], k), k); };
        const int runKeys = FilterRunKeys(font, {end(keys.front()), end(keys.back())});
        runsOf[family] = std::max(1, static_cast<int>(std::lround(double(keys.back() - keys.front() + 1) / runKeys)));
    }
    // Each key's group: a family's run of keys where it is in tune at one
    // key only, or where it is filtered, else its family.
    enum Kind { kFamily, kTuningRun, kFilterRun };
    std::array<std::tuple<int, int, int>, kXIKeys> groupOf;
    std::map<std::tuple<int, int, int>, std::vector<int>> groups;
    for (int k = 0; k < kXIKeyCount; ++k) {
        const int family = familyOf[zonesOf(k)];
        std::tuple<int, int, int> g{kFamily, family, 0};
        if (TunedPerKey(regions, choice[k], k)) {
            g = {kTuningRun, family, k / kScaleRunKeys};
        } else if (const auto runs = runsOf.find(family); runs != runsOf.end()) {
            const std::vector<int>& keys = familyKeys[family];
            if (std::binary_search(keys.begin(), keys.end(), k))
                g = {kFilterRun, family, (k - keys.front()) * runs->second / (keys.back() - keys.front() + 1)};
        }
        groupOf[static_cast<size_t>(k)] = g;
        groups[g].push_back(k);
    }
    std::vector<Sound> sounds;
    std::map<std::tuple<int, int, int>, int> soundOf;
    for (int k = 0; k < kXIKeyCount; ++k) {
        const auto g = groupOf[static_cast<size_t>(k)];
        const auto [at, added] = soundOf.emplace(g, 0);
        if (added) {
            // A family's run is filtered for its middle key; a region's run
            // is retuned once the keys are known.
            const std::vector<int>& keys = groups[g];
            const int middle = keys[keys.size() / 2];
            const Sound sound = std::get<0>(g) == kFamily     ? families[static_cast<size_t>(std::get<1>(g))]
                                : std::get<0>(g) == kFilterRun ? PlanSound(font, regions, choice[middle], middle, warn)
                                                               : PlanSound(font, regions, choice[k], k, warn);
            const auto same =
                std::find_if(sounds.begin(), sounds.end(), [&](const Sound& o) { return o.sameAs(sound); });
            at->second = static_cast<int>(same - sounds.begin());
            if (same == sounds.end()) sounds.push_back(sound);
        }
        choice[k] = at->second;
    }
    return sounds;
}

void RetuneForTheirKeys(const SoundFont& font, const std::vector<Sf2Region>& regions,
                        const std::array<int, kXIKeys>& choice, std::vector<Sound>& sounds, Warner& warn)
{
    for (size_t i = 0; i < sounds.size(); ++i) {
        const Sf2Region& r = regions[static_cast<size_t>(sounds[i].region)];
        // A mix times its layers' envelopes for the key it is tuned for.
        if (!TunedPerKey(regions, sounds[i].region, sounds[i].key) && sounds[i].layers.empty() && !sounds[i].filtered)
            continue;
        if (std::find(choice.begin(), choice.end(), static_cast<int>(i)) == choice.end()) continue;
        // A filtered sound keeps the middle of its keys even past its
        // region's, whose tuning does not move with the key.
        const int key = TuningKey(choice, static_cast<int>(i), r, !sounds[i].filtered);
        sounds[i] = PlanSound(font, regions, sounds[i].region, key, warn);
    }
}

bool BuildProgramXI(const SoundFont& font, const Sf2Preset& preset, XiInstrument& xi, Warner& warn)
{
    const std::vector<Sf2Region> regions = RegionsOf(font, preset, warn);
    Loudness loudness(font, regions);
    std::array<int, kXIKeys> choice;
    for (int k = 0; k < kXIKeyCount; ++k) choice[k] = ChooseRegion(font, regions, k, loudness);
    if (std::all_of(choice.begin(), choice.end(), [](int c) { return c < 0; })) {
        // Only keys above the key map: the lowest of them plays every key.
        int lowest = kSf2Keys;
        for (const Sf2Region& r : regions) lowest = std::min<int>(lowest, r.keyLow);
        if (lowest >= kSf2Keys) return false;
        choice.fill(ChooseRegion(font, regions, lowest, loudness));
        if (choice[0] < 0) return false;
    }
    FillGaps(choice);
    const Sf2Region& envelope = regions[static_cast<size_t>(choice[kEnvelopeKey])];
    std::vector<Sound> sounds = PlanKeySounds(font, regions, choice, warn);
    ReduceToSlots(choice, kXIMaxSamples);
    RetuneForTheirKeys(font, regions, choice, sounds, warn);

    xi = {};
    xi.name = preset.name;
    std::vector<int> slotOf(sounds.size(), -1);
    std::vector<StereoImage> images;
    for (int k = 0; k < kXIKeyCount; ++k) {
        const auto sound = static_cast<size_t>(choice[k]);
        if (slotOf[sound] < 0) {
            XiSample sample;
            StereoImage image;
            if (!ReadSound(font, sounds[sound], sample, &image)) return false;
            slotOf[sound] = static_cast<int>(xi.samples.size());
            xi.samples.push_back(std::move(sample));
            images.push_back(image);
        }
        xi.keyMap[static_cast<size_t>(k)] = static_cast<uint8_t>(slotOf[sound]);
    }
    SpreadAcrossKeys(images, xi.keyMap, xi.samples);
    ShapeEnvelope(envelope, std::clamp(kEnvelopeKey, int{envelope.keyLow}, int{envelope.keyHigh}), xi);
    ShapeVibrato(envelope, xi);
    xi.modSens = ModSensOf(envelope);
    return true;
}

// ---- Drums --------------------------------------------------------------------------

const Sf2Preset* FindDrumKit(const SoundFont& font)
{
    if (const Sf2Preset* kit = font.FindPreset(kSf2DrumBank, kGmDrumPreset)) return kit;
    for (const Sf2Preset& p : font.Presets())
        if (p.bank == kSf2DrumBank) return &p;
    return nullptr;
}

namespace {

std::string DrumXIName(const XiInstrument& xi)
{
    int first = -1, last = -1;
    for (int k = 0; k < kXIKeyCount; ++k)
        if (xi.keyMap[static_cast<size_t>(k)] != 0) {
            if (first < 0) first = k;
            last = k;
        }
    return "Drums " + NoteName(first) + "-" + NoteName(last) + " (" + std::to_string(first) + "-" +
           std::to_string(last) + ")";
}

// An instrument has one fadeout: for the middle of its sounds' releases
// (FadeRelease), which the drum XIs are grouped to keep close
// (GroupByRelease). A drum is heard for as long as it rings, mostly after a
// short note: the fade ends 40 dB below the note where that release does.
uint16_t DrumFadeout(const std::vector<double>& releases)
{
    constexpr double kFadeAtHeard = 1 - 0.01;  // a linear fade's share of its time at 40 dB down
    if (releases.empty()) return 0;
    const auto [low, high] = std::minmax_element(releases.begin(), releases.end());
    const double release = std::sqrt(*low * *high);  // the least ratio to either end
    return FadeoutOver(release * kDrumHeardDb / kEnvelopeRangeDb / kFadeAtHeard / kXIReferenceTickSeconds);
}

// Drum keys in the order they earn a place when the kit has more sounds
// than the drum XIs hold: the General MIDI ones, then outwards from them.
std::vector<int> DrumKeysByPriority()
{
    std::vector<int> keys;
    for (int k = kGmFirstDrumKey; k <= kGmLastDrumKey; ++k) keys.push_back(k);
    for (int d = 1; kGmFirstDrumKey - d >= 0 || kGmLastDrumKey + d < kXIKeyCount; ++d) {
        if (kGmFirstDrumKey - d >= 0) keys.push_back(kGmFirstDrumKey - d);
        if (kGmLastDrumKey + d < kXIKeyCount) keys.push_back(kGmLastDrumKey + d);
    }
    return keys;
}

std::string KeyList(const std::vector<int>& keys)
{
    std::string text;
    for (int k : keys) text += (text.empty() ? "" : ", ") + std::to_string(k);
    return text;
}

using DrumSounds = std::array<std::optional<Sound>, kXIKeys>;

// Each drum key's envelope is in its points (BakeEnvelope): keys share a
// sample only where their envelopes are the same too.
bool SameDrumSound(const Sound& a, const Sound& b)
{
    return a.sameAs(b) && a.envelope == b.envelope;
}
bool DrumPlaysLike(const Sound& a, const Sound& b)
{
    return a.playsLike(b) && a.envelope == b.envelope;
}

// Each key's sound, by priority, tuned for that key.
std::vector<std::pair<int, Sound>> PlanDrumSounds(const SoundFont& font, const Sf2Preset& kit,
                                                  const std::vector<Sf2Region>& regions, Warner& warn)
{
    Loudness loudness(font, regions);
    std::vector<std::pair<int, Sound>> planned;
    for (int key : DrumKeysByPriority()) {
        const int chosen = ChooseRegion(font, regions, key, loudness);
        if (chosen >= 0)
            planned.emplace_back(key, PlanSound(font, regions, chosen, key, warn));
        else if (key >= kGmFirstDrumKey && key <= kGmLastDrumKey)
            warn("drum key " + std::to_string(key) + " (" + NoteName(key) + ") has no sound in preset " +
                 SoundFont::Describe(kit) + "; not mapped");
    }
    return planned;
}

// The keys the drum XIs can hold, by priority: keys that play the same
// sound the same way share it. When the kit has more sounds than that, keys
// whose sounds differ only in volume or pan share one, that of the key
// first in priority, and then, nearest keys first, those that differ only
// in their filters (a key or two apart, a filter hardly moves); the keys
// still left over are dropped.
DrumSounds KeepDrumSounds(const std::vector<std::pair<int, Sound>>& planned, Warner& warn)
{
    constexpr size_t kRoom = size_t{kDrumXIs} * kDrumXISounds;
    // Each distinct sound, with the keys that play it, by priority.
    struct Shared {
        Sound sound, unfiltered;
        std::vector<int> keys;
    };
    std::vector<Shared> shared;
    const auto gather = [&](bool loose) {
        shared.clear();
        // A lambda takes the sound by a plain reference: clang 14 cannot
        // capture a structured binding.
        for (const auto& entry : planned) {
            const Sound& sound = entry.second;
            const auto same = std::find_if(shared.begin(), shared.end(), [&](const Shared& o) {
                return loose ? DrumPlaysLike(o.sound, sound) : SameDrumSound(o.sound, sound);
            });
            if (same != shared.end()) same->keys.push_back(entry.first);
            else shared.push_back({sound, Unfiltered(sound), {entry.first}});
        }
    };
    gather(false);
    if (shared.size() > kRoom) gather(true);
    while (shared.size() > kRoom) {
        size_t into = 0, from = 0;
        int nearest = kXIKeyCount;
        for (size_t i = 0; i < shared.size(); ++i)
            for (size_t j = i + 1; j < shared.size(); ++j)
                if (std::abs(shared[i].keys.front() - shared[j].keys.front()) < nearest &&
                    shared[i].unfiltered.playsLike(shared[j].unfiltered)) {
                    nearest = std::abs(shared[i].keys.front() - shared[j].keys.front());
                    into = i;
                    from = j;
                }
        if (nearest == kXIKeyCount) break;
        shared[into].keys.insert(shared[into].keys.end(), shared[from].keys.begin(), shared[from].keys.end());
        shared.erase(shared.begin() + static_cast<std::ptrdiff_t>(from));
    }
    DrumSounds soundOf;
    std::vector<int> dropped;
    for (size_t i = 0; i < shared.size(); ++i)
        for (int key : shared[i].keys) {
            if (i < kRoom) soundOf[static_cast<size_t>(key)] = shared[i].sound;
            else dropped.push_back(key);
        }
    if (!dropped.empty()) {
        std::sort(dropped.begin(), dropped.end());
        warn("drum keys " + KeyList(dropped) + " do not fit " + std::to_string(kDrumXIs) + " drum XIs; not mapped");
    }
    return soundOf;
}

} // namespace

namespace {

// A drum key's envelope as its sample plays it. Drum notes are mostly
// short: past the length of a hit, a sound whose release is slower than its
// decay falls as the release does, which the font plays once the key is up,
// since no fade can slow a fall baked into the points.
struct DrumEnvelope {
    VolumeEnvelope e;
    double fallSeconds = 0;  // for the full range past the hit; 0 where the plain decay goes on

    explicit DrumEnvelope(const VolumeEnvelope& envelope) : e(envelope)
    {
        if (FallsSilent() && e.release > e.decay) fallSeconds = e.release;
    }
    bool FallsSilent() const { return std::min(e.sustainDb, kEnvelopeRangeDb) >= kDrumFloorDb; }
    // Until the decay starts the points hold, as a held note does.
    double HoldsUntil() const { return e.delay + e.attack + e.hold; }
    double HitEnd() const { return std::max(kDrumHitSeconds, HoldsUntil()); }
    double Gain(double t) const
    {
        if (fallSeconds <= 0 || t <= HitEnd()) return EnvelopeGain(e, t);
        return EnvelopeGain(e, HitEnd()) * std::pow(10.0, -kEnvelopeRangeDb * (t - HitEnd()) / fallSeconds / 20);
    }
    // Where it stops moving: at the sustain level, or the floor.
    double Still() const
    {
        const double plain = HoldsUntil() + e.decay * std::min(e.sustainDb, kDrumFloorDb) / kEnvelopeRangeDb;
        if (fallSeconds <= 0 || plain <= HitEnd()) return plain;
        const double atHit = -20 * std::log10(std::max(EnvelopeGain(e, HitEnd()), 1e-9));
        return HitEnd() + std::max(0.0, kDrumFloorDb - atHit) * fallSeconds / kEnvelopeRangeDb;
    }
};

} // namespace

bool MixesOtherEnvelopes(const Sound& sound)
{
    return std::any_of(sound.layers.begin(), sound.layers.end(),
                       [&](const Sound& layer) { return !(layer.envelope == sound.envelope); });
}

double FadeRelease(const Sound& sound, const XiSample& baked, bool envelopeBaked)
{
    VolumeEnvelope plain = sound.envelope;
    if (!envelopeBaked) plain.sustainDb = 0;  // its points hold: the fade is the whole release
    const DrumEnvelope d(plain);
    const double release = std::max(d.e.release, kShortestRelease);
    const bool loops = (baked.header.type & XISampleHeader::kLoopTypeMask) != 0;
    // What the release falls beyond the fall in the points, both in
    // decibels a second; a decay that stops at a sustain level that sounds
    // falls no further.
    // Where the points hold past a short note, the fade is the whole release.
    double extra = 1 / release;
    if (d.FallsSilent() && d.HoldsUntil() <= kDrumHitSeconds)
        extra -= 1 / std::max({d.e.decay, d.fallSeconds, kShortestRelease});
    double wanted = extra > 1e-9 ? 1 / extra : std::numeric_limits<double>::infinity();
    // A fade much longer than the sound changes nothing of it.
    if (!loops && sound.pointsPerSecond > 0)
        wanted = std::min(wanted, static_cast<double>(baked.points.size()) / sound.pointsPerSecond * kEnvelopeRangeDb /
                                      kDrumHeardDb);
    return std::max(wanted, kShortestRelease);
}

void BakeEnvelope(const VolumeEnvelope& envelope, double pointsPerSecond, XiSample& s)
{
    if (pointsPerSecond <= 0 || s.points.empty()) return;
    const DrumEnvelope d(envelope);
    XISampleHeader& h = s.header;
    const uint32_t size = (h.type & XISampleHeader::k16Bit) != 0 ? 2 : 1;
    const bool loops = (h.type & XISampleHeader::kLoopTypeMask) != 0 && h.loopLength >= size;
    const bool fallsSilent = d.FallsSilent();
    const auto moves =
        static_cast<size_t>(std::min(std::ceil(d.Still() * pointsPerSecond), double{kMaxSamplePoints}));
    std::vector<int16_t>& p = s.points;
    size_t constantFrom = std::numeric_limits<size_t>::max();  // the loop plays at the sustain level from here
    if (loops) {
        const size_t start = std::min<size_t>(h.loopStart / size, p.size() - 1);
        const size_t length = std::min<size_t>(h.loopLength / size, p.size() - start);
        // The loop repeated until the envelope stops moving (or, for a sound
        // that falls silent, until it is silent), so that the loop itself
        // plays at one level.
        size_t repeats = moves > start ? (moves - start + length - 1) / length : 0;
        repeats = std::min(repeats, (kMaxSamplePoints - std::min<size_t>(kMaxSamplePoints, start + length)) / length);
        p.resize(start + length * (repeats + 1));
        for (size_t i = start + length; i < p.size(); ++i) p[i] = p[i - length];
        if (fallsSilent) {
            h.type = static_cast<uint8_t>(h.type & ~XISampleHeader::kLoopTypeMask);
            h.loopStart = 0;
            h.loopLength = 0;
        } else {
            h.loopStart = static_cast<uint32_t>((start + length * repeats) * size);
            constantFrom = start + length * repeats;
        }
    }
    if (fallsSilent) p.resize(std::min(p.size(), moves));
    const double constant = d.Gain((static_cast<double>(std::min(constantFrom, p.size())) + 0.5) / pointsPerSecond);
    for (size_t i = 0; i < p.size(); ++i) {
        const double gain = i < constantFrom ? d.Gain((static_cast<double>(i) + 0.5) / pointsPerSecond) : constant;
        p[i] = static_cast<int16_t>(std::clamp<long>(std::lround(p[i] * gain), -32768, 32767));
    }
    h.length = static_cast<uint32_t>(p.size() * size);
}

std::vector<int> GroupByRelease(const std::vector<double>& releases)
{
    const size_t n = releases.size();
    std::vector<int> group(n, 0);
    if (n == 0) return group;
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return releases[a] < releases[b]; });
    // How far a run of sorted releases [from, to) spreads, as a ratio's logarithm.
    const auto spread = [&](size_t from, size_t to) {
        const double low = std::max(releases[order[from]], kShortestRelease);
        const double high = std::max(releases[order[to - 1]], kShortestRelease);
        return std::log(high / low);
    };
    // best[g][i]: the least widest spread of the first i releases in g
    // groups of at most kDrumXISounds; cut[g][i] where the last group starts.
    constexpr double kNone = 1e300;
    const size_t most = kDrumXIs;
    std::vector<std::vector<double>> best(most + 1, std::vector<double>(n + 1, kNone));
    std::vector<std::vector<size_t>> cut(most + 1, std::vector<size_t>(n + 1, 0));
    best[0][0] = 0;
    for (size_t g = 1; g <= most; ++g)
        for (size_t i = 1; i <= n; ++i)
            for (size_t j = i > kDrumXISounds ? i - kDrumXISounds : 0; j < i; ++j) {
                if (best[g - 1][j] >= kNone) continue;
                const double worst = std::max(best[g - 1][j], spread(j, i));
                if (worst < best[g][i]) {
                    best[g][i] = worst;
                    cut[g][i] = j;
                }
            }
    // The fewest groups whose releases are alike, else the closest the XIs allow.
    size_t groups = 0;
    for (size_t g = 1; g <= most; ++g) {
        if (best[g][n] >= kNone) continue;
        if (groups == 0 || best[g][n] < best[groups][n] - 1e-12) groups = g;
        if (best[g][n] <= std::log(kLikeReleases)) break;
    }
    if (groups == 0) return group;  // more sounds than the XIs hold: the caller keeps no more than they do
    for (size_t g = groups, i = n; g > 0; i = cut[g][i], --g)
        for (size_t j = cut[g][i]; j < i; ++j) group[order[j]] = static_cast<int>(g - 1);
    return group;
}

bool BuildDrumXIs(const SoundFont& font, const Sf2Preset& kit, std::vector<XiInstrument>& out, int& keys,
                  Warner& warn)
{
    const std::vector<Sf2Region> regions = RegionsOf(font, kit, warn);
    const DrumSounds soundOf = KeepDrumSounds(PlanDrumSounds(font, kit, regions, warn), warn);
    // Each distinct sound once, with its points, its envelope in them.
    struct Kept {
        Sound sound;
        XiSample sample;
        std::vector<int> keys;
        bool baked = false;
    };
    std::vector<Kept> kept;
    for (int key = 0; key < kXIKeyCount; ++key) {
        const std::optional<Sound>& sound = soundOf[static_cast<size_t>(key)];
        if (!sound) continue;
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return SameDrumSound(k.sound, *sound); });
        if (same != kept.end()) {
            same->keys.push_back(key);
            continue;
        }
        XiSample sample;
        if (!ReadSound(font, *sound, sample)) continue;
        const bool baked = !MixesOtherEnvelopes(*sound);
        if (baked) BakeEnvelope(sound->envelope, sound->pointsPerSecond, sample);
        kept.push_back({*sound, std::move(sample), {key}, baked});
    }
    std::vector<double> releases;
    for (const Kept& k : kept) releases.push_back(FadeRelease(k.sound, k.sample, k.baked));
    const std::vector<int> groupOf = GroupByRelease(releases);
    struct Kit {
        XiInstrument xi;
        std::vector<double> releases;
    };
    std::vector<Kit> kits;
    for (size_t i = 0; i < kept.size(); ++i) {
        const auto g = static_cast<size_t>(groupOf[i]);
        while (kits.size() <= g) {
            kits.emplace_back();
            kits.back().xi.samples.emplace_back();  // sample 0 stays empty
        }
        Kit& k = kits[g];
        k.xi.samples.push_back(std::move(kept[i].sample));
        k.releases.push_back(releases[i]);
        for (int key : kept[i].keys) {
            k.xi.keyMap[static_cast<size_t>(key)] = static_cast<uint8_t>(k.xi.samples.size() - 1);
            ++keys;
        }
    }
    for (Kit& k : kits) {
        if (k.releases.empty()) continue;
        XIEnvelopePoint full;
        full.x = 0;
        full.y = kXIFullLevel;
        k.xi.volume = {full};
        k.xi.fadeout = DrumFadeout(k.releases);
        k.xi.name = DrumXIName(k.xi);
        out.push_back(std::move(k.xi));
    }
    return true;
}

} // namespace sevrak::sf2import
