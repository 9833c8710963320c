#include "instruments/sf2_import.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include "app/note_name.h"
#include "app/progress.h"
#include "engine/conv_settings.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "platform/file_search.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr int kXIKeyCount = static_cast<int>(kXIKeys);
constexpr uint8_t kXIMarker = 0x1A;
constexpr uint16_t kXIVersion = 0x0102;
constexpr uint8_t kLoopForward = 1;
constexpr int kMinRelativeNote = -96;
constexpr int kMaxRelativeNote = 95;
constexpr uint8_t kXIFullVolume = 64;
constexpr uint8_t kXIPanCentre = 128;
constexpr uint8_t kXIPanRight = 255;

constexpr int32_t kSf2CoarseOffsetUnit = 32768;  // points per unit of a coarse address offset
constexpr int kSf2PanRange = 500;                 // 0.1 % either side
constexpr int kSf2MaxAttenuation = 1440;          // centibels
constexpr int kSf2MaxSustain = 1000;              // centibels: 100 dB, silence
constexpr int kSf2MinTimecents = -12000;
constexpr int kSf2MaxTimecents = 8000;
constexpr int kSf2NoTime = -32768;                // timecents that mean "none at all"
// Fonts are voiced for the hardware they were made on, which applied about
// 40 % of the stated attenuation; at full value most programs come out quiet.
constexpr double kAttenuationScale = 0.4;

// The envelope is counted in ticks, whose length the song's tempo sets; we
// shape it for the tick of a module at 125 BPM.
constexpr double kEnvelopeTickSeconds = 0.02;
constexpr int kEnvelopeKey = 60;                  // the zone of this key shapes the program's envelope
constexpr uint16_t kEnvelopeFull = 64;
constexpr uint16_t kMaxEnvelopeTick = 32767;      // players keep envelope positions as signed 16-bit
constexpr double kEnvelopeRangeDb = 100.0;        // the fall that decay and release times are given for
constexpr double kDecayStepDb = 6.0;              // a linear segment per halving of the level
constexpr double kSilentDb = 48.0;                // 64 levels below this round to 0
// A linear fade sounds as long as a fall in decibels that has gone about
// this far, so the release's time to fall that far becomes the fadeout.
constexpr double kReleaseFadeDb = 30.0;
constexpr double kFadeoutUnits = 32768.0;         // a fadeout of f silences a note in 32768 / f ticks
constexpr uint16_t kMaxFadeout = 4095;            // the largest a tracker lets one set

// Longer samples are cut, so that one XI of 16 samples stays within what
// the module writer reads: no program needs more than a minute of one note.
constexpr uint32_t kMaxSamplePoints = 1u << 22;
constexpr uint32_t kMinLoopPoints = 2;

constexpr std::string_view kGeneralMidiNames[kPrograms] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute",
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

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

// An instrument as we write it.
struct XiSample {
    XISampleHeader header{};
    std::vector<int16_t> points;
};

struct XiInstrument {
    std::string name;
    XIKeyMap keyMap{};
    std::vector<XIEnvelopePoint> volume;  // at most kXIEnvelopePoints
    int sustain = -1;                     // point index, -1 for none
    uint16_t fadeout = 0;
    std::vector<XiSample> samples;
};

// ---- Writing an XI ---------------------------------------------------------------

void CopyName(std::string_view text, char (&field)[kXINameSize])
{
    std::memset(field, 0, kXINameSize);
    std::memcpy(field, text.data(), std::min(text.size(), kXINameSize));
}

XIHeader HeaderOf(const XiInstrument& in)
{
    XIHeader h{};
    std::memcpy(h.signature, kXISignature.data(), kXISignatureSize);
    CopyName(in.name, h.name);
    h.marker = kXIMarker;
    std::memcpy(h.trackerName, kXITrackerName.data(), kXITrackerName.size());
    h.version = kXIVersion;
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
    h.sampleCount = static_cast<uint16_t>(in.samples.size());
    return h;
}

// The difference from the point before, modulo 65536, low byte first.
void DeltaCode(const std::vector<int16_t>& points, std::vector<uint8_t>& out)
{
    out.resize(points.size() * kSf2PointSize);
    uint16_t previous = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        const auto point = static_cast<uint16_t>(points[i]);
        const auto delta = static_cast<uint16_t>(point - previous);
        out[2 * i] = static_cast<uint8_t>(delta);
        out[2 * i + 1] = static_cast<uint8_t>(delta >> 8);
        previous = point;
    }
}

bool WriteXI(const std::string& path, const XiInstrument& in, uint64_t& bytes, std::string& error)
{
    UniqueFile file = OpenFile(path, "wb");
    if (!file) {
        error = "Can't create the file - " + path;
        return false;
    }
    bool ok = true;
    const auto put = [&](const void* data, size_t size) {
        ok = ok && (size == 0 || std::fwrite(data, 1, size, file.get()) == size);
        bytes += size;
    };
    const XIHeader header = HeaderOf(in);
    put(&header, sizeof header);
    for (const XiSample& s : in.samples) put(&s.header, sizeof s.header);
    std::vector<uint8_t> coded;
    for (const XiSample& s : in.samples) {
        DeltaCode(s.points, coded);
        put(coded.data(), coded.size());
    }
    ok = std::fclose(file.release()) == 0 && ok;
    if (!ok) error = "Couldn't write the file (disk full?) - " + path;
    return ok;
}

// ---- One sample ---------------------------------------------------------------------

double Seconds(int32_t timecents)
{
    if (timecents <= kSf2NoTime) return 0;
    return std::exp2(std::clamp(timecents, kSf2MinTimecents, kSf2MaxTimecents) / 1200.0);
}

// Which points of the font a region plays, and how it loops.
struct SamplePlan {
    uint32_t start = 0, end = 0;          // points in smpl
    uint32_t loopStart = 0, loopEnd = 0;
    bool loop = false;
};

uint32_t Offset(uint32_t base, const Sf2Region& r, Sf2Gen::Op fine, Sf2Gen::Op coarse, uint32_t low, uint32_t high)
{
    const int64_t at = int64_t{base} + r[fine] + int64_t{r[coarse]} * kSf2CoarseOffsetUnit;
    return static_cast<uint32_t>(std::clamp<int64_t>(at, low, high));
}

SamplePlan PlanSample(const Sf2Region& r, const Sf2Sample& s, Warner& warn)
{
    SamplePlan p;
    // Offsets may move the sample's bounds only within the sample itself.
    p.start = Offset(s.start, r, Sf2Gen::kStartAddrsOffset, Sf2Gen::kStartAddrsCoarseOffset, s.start, s.end - 1);
    p.end = Offset(s.end, r, Sf2Gen::kEndAddrsOffset, Sf2Gen::kEndAddrsCoarseOffset, p.start + 1, s.end);
    const int mode = r[Sf2Gen::kSampleModes] & 3;
    p.loop = mode == Sf2Gen::kLoopContinuously || mode == Sf2Gen::kLoopUntilRelease;
    if (!p.loop) return p;

    const int64_t wantStart = int64_t{s.loopStart} + r[Sf2Gen::kStartloopAddrsOffset] +
                              int64_t{r[Sf2Gen::kStartloopAddrsCoarseOffset]} * kSf2CoarseOffsetUnit;
    const int64_t wantEnd = int64_t{s.loopEnd} + r[Sf2Gen::kEndloopAddrsOffset] +
                            int64_t{r[Sf2Gen::kEndloopAddrsCoarseOffset]} * kSf2CoarseOffsetUnit;
    p.loopStart = static_cast<uint32_t>(std::clamp<int64_t>(wantStart, p.start, p.end));
    p.loopEnd = static_cast<uint32_t>(std::clamp<int64_t>(wantEnd, p.loopStart, p.end));
    if (s.loopPulledInside || p.loopStart != wantStart || p.loopEnd != wantEnd)
        warn("loop of sample '" + s.name + "' lay outside the sample; pulled inside");
    if (p.loopEnd - p.loopStart < kMinLoopPoints) {
        warn("loop of sample '" + s.name + "' is empty; the sample plays once");
        p.loop = false;
        return p;
    }
    p.end = p.loopEnd;  // what follows the loop never plays
    return p;
}

// A sample of one region, with the other half of its stereo pair mixed in.
struct Sound {
    int region = -1;
    int partner = -1;
    int key = 0;  // tuned for this key
    SamplePlan plan;
    SamplePlan partnerPlan;
    XISampleHeader header{};

    bool sameAs(const Sound& o) const
    {
        return region == o.region && partner == o.partner &&
               std::memcmp(&header, &o.header, sizeof header) == 0;
    }
};

// The region that plays `key`: one at the middle velocity, else the layer
// nearest it; the left or mono half of a stereo pair before the right.
int ChooseRegion(const SoundFont& font, const std::vector<Sf2Region>& regions, int key)
{
    int best = -1;
    int bestScore = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Sf2Region& r = regions[i];
        if (!r.coversKey(key)) continue;
        const int distance = r.coversVelocity(kSf2MiddleVelocity)
                                 ? 0
                                 : std::min(std::abs(r.velLow - kSf2MiddleVelocity), std::abs(r.velHigh - kSf2MiddleVelocity));
        const Sf2Sample& s = font.Samples()[static_cast<size_t>(r.sample)];
        const int score = distance * 2 + (s.stereoRight() && !s.stereoLeft() ? 1 : 0);
        if (best < 0 || score < bestScore) {
            best = static_cast<int>(i);
            bestScore = score;
        }
    }
    return best;
}

int ChosenVelocity(const Sf2Region& r)
{
    return std::clamp<int>(kSf2MiddleVelocity, r.velLow, r.velHigh);
}

// The other half of a stereo pair, as a region of the same key and
// velocity: the linked sample, else one of the other side, since some
// fonts leave every link at 0.
int FindPartner(const SoundFont& font, const std::vector<Sf2Region>& regions, int chosen, int key)
{
    const Sf2Region& r = regions[static_cast<size_t>(chosen)];
    const Sf2Sample& s = font.Samples()[static_cast<size_t>(r.sample)];
    if (s.stereoLeft() == s.stereoRight()) return -1;
    const int velocity = ChosenVelocity(r);
    int otherSide = -1;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Sf2Region& o = regions[i];
        if (o.sample == r.sample || !o.coversKey(key) || !o.coversVelocity(velocity)) continue;
        if (o.sample == s.link) return static_cast<int>(i);
        const Sf2Sample& os = font.Samples()[static_cast<size_t>(o.sample)];
        if (otherSide < 0 && os.stereoLeft() != os.stereoRight() && os.stereoLeft() == s.stereoRight())
            otherSide = static_cast<int>(i);
    }
    return otherSide;
}

// The regions that sound together at the key and velocity (stereo halves,
// layers, mono samples panned apart as a pair) become one mono sample,
// which sits where they sit on average.
int PanOf(const std::vector<Sf2Region>& regions, const Sound& sound)
{
    const int velocity = ChosenVelocity(regions[static_cast<size_t>(sound.region)]);
    int sum = 0, count = 0;
    for (const Sf2Region& o : regions) {
        if (!o.coversKey(sound.key) || !o.coversVelocity(velocity)) continue;
        sum += std::clamp<int>(o[Sf2Gen::kPan], -kSf2PanRange, kSf2PanRange);
        ++count;
    }
    const int pan = count > 0 ? sum / count : 0;
    return std::clamp(kXIPanCentre + pan * kXIPanCentre / kSf2PanRange, 0, int{kXIPanRight});
}

uint8_t VolumeOf(const Sf2Region& r)
{
    const int attenuation = std::clamp<int>(r[Sf2Gen::kInitialAttenuation], 0, kSf2MaxAttenuation);
    const double gain = std::pow(10.0, -attenuation * kAttenuationScale / 200.0);
    return static_cast<uint8_t>(std::lround(kXIFullVolume * gain));
}

// Plans the sound of region `chosen` at `key`: its points, its tuning and
// the rest of its header. The points are read later, once per sample kept.
Sound PlanSound(const SoundFont& font, const std::vector<Sf2Region>& regions, int chosen, int key, Warner& warn)
{
    Sound sound;
    sound.region = chosen;
    sound.key = key;
    const Sf2Region& r = regions[static_cast<size_t>(chosen)];
    const Sf2Sample& s = font.Samples()[static_cast<size_t>(r.sample)];
    sound.plan = PlanSample(r, s, warn);
    sound.partner = FindPartner(font, regions, chosen, key);
    if (sound.partner >= 0) {
        const Sf2Region& pr = regions[static_cast<size_t>(sound.partner)];
        sound.partnerPlan = PlanSample(pr, font.Samples()[static_cast<size_t>(pr.sample)], warn);
        // Halves of different lengths are not one recording; the left plays alone.
        if (sound.partnerPlan.end - sound.partnerPlan.start != sound.plan.end - sound.plan.start) sound.partner = -1;
    }
    if (sound.plan.end - sound.plan.start > kMaxSamplePoints) {
        warn("sample '" + s.name + "' is longer than " + std::to_string(kMaxSamplePoints) + " points; cut");
        sound.plan.end = sound.plan.start + kMaxSamplePoints;
        sound.partner = -1;
        if (sound.plan.loopEnd > sound.plan.end) sound.plan.loop = false;
    }

    XITuning tuning;
    if (!TuningForShift(RegionPitchShift(r, s, key), tuning)) {
        warn("sample '" + s.name + "' is tuned beyond the range of a relative note; clamped");
        const double shift = RegionPitchShift(r, s, key);
        tuning.relativeNote = static_cast<int8_t>(shift < 0 ? kMinRelativeNote : kMaxRelativeNote);
        tuning.finetune = 0;
    }
    XISampleHeader& h = sound.header;
    const SamplePlan& p = sound.plan;
    h.length = (p.end - p.start) * kSf2PointSize;
    if (p.loop) {
        h.loopStart = (p.loopStart - p.start) * kSf2PointSize;
        h.loopLength = (p.loopEnd - p.loopStart) * kSf2PointSize;
    }
    h.volume = VolumeOf(r);
    h.finetune = tuning.finetune;
    h.type = static_cast<uint8_t>(XISampleHeader::k16Bit | (p.loop ? kLoopForward : 0));
    h.panning = static_cast<uint8_t>(PanOf(regions, sound));
    h.relativeNote = tuning.relativeNote;
    CopyName(s.name, h.name);
    return sound;
}

bool ReadSound(const SoundFont& font, const Sound& sound, XiSample& out)
{
    out.header = sound.header;
    if (!font.ReadPoints(sound.plan.start, sound.plan.end, out.points)) return false;
    if (sound.partner < 0) return true;
    std::vector<int16_t> other;
    const SamplePlan& pp = sound.partnerPlan;
    if (!font.ReadPoints(pp.start, pp.start + static_cast<uint32_t>(out.points.size()), other)) return true;
    for (size_t i = 0; i < out.points.size(); ++i)
        out.points[i] = static_cast<int16_t>((int32_t{out.points[i]} + other[i]) / 2);
    return true;
}

// ---- The volume envelope and fadeout ---------------------------------------------

uint16_t Fadeout(double releaseSeconds)
{
    const double ticks = releaseSeconds * (kReleaseFadeDb / kEnvelopeRangeDb) / kEnvelopeTickSeconds;
    if (ticks <= kFadeoutUnits / kMaxFadeout) return kMaxFadeout;
    return static_cast<uint16_t>(std::clamp<long>(std::lround(kFadeoutUnits / ticks), 1, kMaxFadeout));
}

uint16_t LevelAt(double db)
{
    if (db >= kSilentDb) return 0;
    return static_cast<uint16_t>(std::lround(kEnvelopeFull * std::pow(10.0, -db / 20.0)));
}

// Delay, attack (a linear rise), hold, and the decay's fall in decibels to
// the sustain level, which the envelope holds until the key is released;
// the release becomes the fadeout.
void ShapeEnvelope(const Sf2Region& r, XiInstrument& xi)
{
    const double tick = kEnvelopeTickSeconds;
    const double delay = Seconds(r[Sf2Gen::kDelayVolEnv]);
    const double attack = Seconds(r[Sf2Gen::kAttackVolEnv]);
    const double hold = Seconds(r[Sf2Gen::kHoldVolEnv]);
    const double decay = Seconds(r[Sf2Gen::kDecayVolEnv]);
    const double sustainDb = std::clamp<int>(r[Sf2Gen::kSustainVolEnv], 0, kSf2MaxSustain) / 10.0;

    std::vector<XIEnvelopePoint>& points = xi.volume;
    points.clear();
    const auto add = [&](double seconds, uint16_t level) {
        if (points.size() >= kXIEnvelopePoints) return;
        long at = std::lround(seconds / tick);
        if (!points.empty()) at = std::max<long>(at, points.back().x + 1);
        if (at > kMaxEnvelopeTick) return;
        XIEnvelopePoint p;
        p.x = static_cast<uint16_t>(at);
        p.y = level;
        points.push_back(p);
    };
    const bool rises = delay + attack >= tick / 2;
    add(0, rises ? 0 : kEnvelopeFull);
    double t = delay;
    if (delay >= tick / 2) add(t, 0);
    t += attack;
    if (rises) add(t, kEnvelopeFull);
    t += hold;
    if (hold >= tick / 2) add(t, kEnvelopeFull);
    if (sustainDb > 0) {
        const double fall = std::min(sustainDb, kSilentDb);
        const size_t room = kXIEnvelopePoints - points.size();
        const int steps = static_cast<int>(std::clamp<size_t>(static_cast<size_t>(std::ceil(fall / kDecayStepDb)), 1, room));
        for (int i = 1; i <= steps; ++i) {
            const double db = fall * i / steps;
            add(t + decay * db / kEnvelopeRangeDb, LevelAt(db));
        }
    }
    xi.sustain = static_cast<int>(points.size()) - 1;
    xi.fadeout = Fadeout(Seconds(r[Sf2Gen::kReleaseVolEnv]));
}

// ---- Programs -----------------------------------------------------------------------

// Keys that no region covers play the nearest key's region.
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

// An instrument holds 16 samples: while more regions are mapped, the one
// with the fewest keys (the farthest from middle C among equals) hands its
// keys to the nearest other region.
void ReduceToSlots(std::array<int, kXIKeys>& choice, size_t slots)
{
    for (;;) {
        std::vector<int> regions(choice.begin(), choice.end());
        std::sort(regions.begin(), regions.end());
        regions.erase(std::unique(regions.begin(), regions.end()), regions.end());
        if (regions.size() <= slots) return;
        int victim = -1;
        long victimKeys = 0, victimDistance = 0;
        for (int r : regions) {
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

// The key a sample is tuned for: the middle of the keys it plays, kept
// inside its own range (it matters only when a region's scale tuning is not
// 100 cents a key).
int TuningKey(const std::array<int, kXIKeys>& choice, int region, const Sf2Region& r)
{
    int first = -1, last = -1;
    for (int k = 0; k < kXIKeyCount; ++k)
        if (choice[k] == region) {
            if (first < 0) first = k;
            last = k;
        }
    return std::clamp((first + last) / 2, int{r.keyLow}, int{r.keyHigh});
}

std::vector<Sf2Region> RegionsOf(const SoundFont& font, const Sf2Preset& preset, Warner& warn)
{
    std::vector<Sf2Region> regions = font.Regions(preset);
    if (regions.size() == kSf2MaxRegions)
        warn("preset " + SoundFont::Describe(preset) + " has more than " + std::to_string(kSf2MaxRegions) +
             " zones; the rest are dropped");
    return regions;
}

bool BuildProgramXI(const SoundFont& font, const Sf2Preset& preset, XiInstrument& xi, Warner& warn)
{
    const std::vector<Sf2Region> regions = RegionsOf(font, preset, warn);
    std::array<int, kXIKeys> choice;
    for (int k = 0; k < kXIKeyCount; ++k) choice[k] = ChooseRegion(font, regions, k);
    if (std::all_of(choice.begin(), choice.end(), [](int c) { return c < 0; })) {
        // Only keys above the key map: the lowest of them plays every key.
        int lowest = kSf2Keys;
        for (const Sf2Region& r : regions) lowest = std::min<int>(lowest, r.keyLow);
        if (lowest >= kSf2Keys) return false;
        choice.fill(ChooseRegion(font, regions, lowest));
        if (choice[0] < 0) return false;
    }
    FillGaps(choice);
    ReduceToSlots(choice, kXIMaxSamples);

    xi = {};
    xi.name = preset.name;
    std::vector<int> slotOf(regions.size(), -1);
    for (int k = 0; k < kXIKeyCount; ++k) {
        const int region = choice[k];
        if (slotOf[static_cast<size_t>(region)] < 0) {
            const Sf2Region& r = regions[static_cast<size_t>(region)];
            const Sound sound = PlanSound(font, regions, region, TuningKey(choice, region, r), warn);
            XiSample sample;
            if (!ReadSound(font, sound, sample)) return false;
            slotOf[static_cast<size_t>(region)] = static_cast<int>(xi.samples.size());
            xi.samples.push_back(std::move(sample));
        }
        xi.keyMap[static_cast<size_t>(k)] = static_cast<uint8_t>(slotOf[static_cast<size_t>(region)]);
    }
    ShapeEnvelope(regions[static_cast<size_t>(choice[kEnvelopeKey])], xi);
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

// The kit's releases differ by sound and an instrument has one fadeout:
// the middle one of its sounds.
uint16_t DrumFadeout(const std::vector<double>& releases)
{
    if (releases.empty()) return 0;
    std::vector<double> sorted = releases;
    std::sort(sorted.begin(), sorted.end());
    return Fadeout(sorted[sorted.size() / 2]);
}

// Keys 35..81, in order, over at most four XIs of 15 sounds; each sound is
// tuned for its own key, and keys that play the same sound the same way
// share its sample.
bool BuildDrumXIs(const SoundFont& font, const Sf2Preset& kit, std::vector<XiInstrument>& out, int& keys,
                  Warner& warn)
{
    const std::vector<Sf2Region> regions = RegionsOf(font, kit, warn);
    struct Kit {
        XiInstrument xi;
        std::vector<Sound> sounds;  // of samples 1..
        std::vector<double> releases;
    };
    std::vector<Kit> kits;
    for (int key = kGmFirstDrumKey; key <= kGmLastDrumKey; ++key) {
        const int chosen = ChooseRegion(font, regions, key);
        if (chosen < 0) {
            warn("drum key " + std::to_string(key) + " (" + NoteName(key) + ") has no sound in preset " +
                 SoundFont::Describe(kit) + "; not mapped");
            continue;
        }
        const Sound sound = PlanSound(font, regions, chosen, key, warn);
        Kit* target = kits.empty() ? nullptr : &kits.back();
        int slot = -1;
        if (target)
            for (size_t i = 0; i < target->sounds.size(); ++i)
                if (target->sounds[i].sameAs(sound)) slot = static_cast<int>(i) + 1;
        if (slot < 0) {
            XiSample sample;
            if (!ReadSound(font, sound, sample)) continue;
            if (!target || target->sounds.size() == kDrumXISounds) {
                if (kits.size() == kDrumXIs) {
                    warn("drum keys from " + std::to_string(key) + " on do not fit " + std::to_string(kDrumXIs) +
                         " drum XIs; not mapped");
                    break;
                }
                kits.emplace_back();
                target = &kits.back();
                target->xi.samples.emplace_back();  // sample 0 stays empty
            }
            target->sounds.push_back(sound);
            target->releases.push_back(Seconds(regions[static_cast<size_t>(chosen)][Sf2Gen::kReleaseVolEnv]));
            target->xi.samples.push_back(std::move(sample));
            slot = static_cast<int>(target->sounds.size());
        }
        target->xi.keyMap[static_cast<size_t>(key)] = static_cast<uint8_t>(slot);
        ++keys;
    }
    for (Kit& k : kits) {
        XIEnvelopePoint full;
        full.x = 0;
        full.y = kEnvelopeFull;
        k.xi.volume = {full};
        k.xi.fadeout = DrumFadeout(k.releases);
        k.xi.name = DrumXIName(k.xi);
        out.push_back(std::move(k.xi));
    }
    return true;
}

// ---- The set ------------------------------------------------------------------------

// "000-acoustic-grand-piano.xi": sorted by program, and a name any shell
// takes without quotes.
std::string ProgramFileName(int program)
{
    char number[8];
    std::snprintf(number, sizeof number, "%03d", program);
    std::string name = number;
    bool dash = true;
    for (char c : GeneralMidiProgramName(program)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (dash) name += '-';
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            dash = false;
        } else {
            dash = true;
        }
    }
    return name + ".xi";
}

bool ValidSetName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

std::string_view GeneralMidiProgramName(int program)
{
    return program >= 0 && program < kPrograms ? kGeneralMidiNames[program] : std::string_view{};
}

bool TuningForShift(double semitones, XITuning& tuning)
{
    long steps = std::lround(semitones * kFinetuneSteps);
    long note = steps >= 0 ? steps / kFinetuneSteps : -((-steps + kFinetuneSteps - 1) / kFinetuneSteps);
    const long fine = steps - note * kFinetuneSteps;
    if (note < kMinRelativeNote || note > kMaxRelativeNote) return false;
    tuning.relativeNote = static_cast<int8_t>(note);
    tuning.finetune = static_cast<int8_t>(fine);
    return true;
}

double RegionPitchShift(const Sf2Region& r, const Sf2Sample& s, int key)
{
    const int32_t overriding = r[Sf2Gen::kOverridingRootKey];
    const int root = overriding >= 0 && overriding < kSf2Keys ? overriding
                     : s.originalPitch < kSf2Keys               ? s.originalPitch
                                                                : kSf2DefaultRootKey;
    const double cents = double(key - root) * r[Sf2Gen::kScaleTuning] + r[Sf2Gen::kCoarseTune] * 100.0 +
                         r[Sf2Gen::kFineTune] + s.pitchCorrection;
    return 12.0 * std::log2(s.sampleRate / kXMBaseRate) + (kXMBaseKey - key) + cents / 100.0;
}

bool ImportSoundFont(const SoundFont& font, const std::string& folder, const Sf2ImportOptions& options,
                     Sf2ImportSummary& summary, const Sf2WarningFn& warnFn, std::string& error)
{
    summary = {};
    if (!ValidSetName(options.name)) {
        error = "the patch-set name '" + options.name + "' is not a file name";
        return false;
    }
    const auto inBank = [&](const Sf2Preset& p) { return p.bank == options.bank; };
    if (std::none_of(font.Presets().begin(), font.Presets().end(), inBank)) {
        error = "the SoundFont has no preset in bank " + std::to_string(options.bank);
        return false;
    }
    const std::string xiFolder = JoinPath(folder, options.name);
    std::error_code ec;
    std::filesystem::create_directories(xiFolder, ec);
    if (ec) {
        error = "Can't create the folder - " + xiFolder;
        return false;
    }

    Warner warn(warnFn);
    ConvSettings set;
    set.ModSens.fill(kDefaultModSens);
    set.DrumChan = kDefaultDrumChan;
    ProgInt progress(kPrograms + 1, "Importing SoundFont");
    for (int p = 0; p < kPrograms; ++p) {
        PumpMessages();
        set.Name[p] = std::string(GeneralMidiProgramName(p));
        const Sf2Preset* preset = font.FindPreset(options.bank, static_cast<uint16_t>(p));
        XiInstrument xi;
        if (preset == nullptr || !BuildProgramXI(font, *preset, xi, warn)) {
            warn("program " + std::to_string(p) + " (" + set.Name[p] + ") has no preset " +
                 std::to_string(options.bank) + ":" + std::to_string(p) + "; left blank");
            summary.missingPrograms.push_back(p);
            progress.Step();
            continue;
        }
        const std::string relative = options.name + "/" + ProgramFileName(p);
        if (!WriteXI(JoinPath(folder, relative), xi, summary.bytes, error)) return false;
        set.Inst[p] = relative;
        ++summary.programs;
        progress.Step();
    }

    std::vector<XiInstrument> drums;
    if (const Sf2Preset* kit = FindDrumKit(font))
        BuildDrumXIs(font, *kit, drums, summary.drumKeys, warn);
    else
        warn("no percussion preset (bank 128); the patch set has no drum XIs");
    for (size_t n = 0; n < drums.size(); ++n) {
        const std::string relative = options.name + "/drums-" + std::to_string(n + 1) + ".xi";
        if (!WriteXI(JoinPath(folder, relative), drums[n], summary.bytes, error)) return false;
        set.DrumInst[n] = relative;
        ++summary.drumXIs;
    }
    progress.Step();

    // Written last, so that a build sees it newer than every XI it names.
    summary.patchSetPath = JoinPath(folder, options.name + std::string(kPatchFileExtension));
    if (!WritePatchSetFile(summary.patchSetPath, set)) {
        error = "Can't create the file - " + summary.patchSetPath;
        return false;
    }
    return true;
}

} // namespace sevrak
