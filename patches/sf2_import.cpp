#include "patches/sf2_import.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include <stdlib.h>
#include <sys/stat.h>

#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/file_search.h"
#include "platform/note_name.h"
#include "platform/progress.h"
#include "platform/safe_replace.h"

namespace sevrak {

namespace {

constexpr int kXIKeyCount = static_cast<int>(kXIKeys);
constexpr int kMinRelativeNote = -96;
constexpr int kMaxRelativeNote = 95;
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

// The volume envelope, as FluidSynth plays it: attack rises linearly in
// amplitude, decay and release fall linearly in decibels, this far in their
// time, and the sustain level is that share of it.
constexpr double kEnvelopeRangeDb = 96.0;
constexpr int32_t kMinReleaseTimecents = -7200;   // even an instant release takes 16 ms, against clicks
constexpr int kEnvelopeKey = 60;                  // the zone of this key shapes the program's envelope
constexpr int kKeynumCentre = 60;                 // keynum-to-envelope generators count keys from here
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
    uint8_t vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;  // a sine
    int16_t modSens = kDefaultModSens;    // the patch set's, for the program
    std::vector<XiSample> samples;
};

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

// Writes into `path`; the message names `shown`, where the file ends up.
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

// The folder a set's XIs are written into, beside the one they end up in,
// so that a failed import leaves no half-written set: it goes with its
// owner unless moved in.
class StagingFolder {
public:
    StagingFolder(const std::string& folder, const std::string& name)
    {
        std::string pattern = JoinPath(folder, "." + name + ".sevrak-XXXXXX");
        if (::mkdtemp(pattern.data()) != nullptr) path_ = std::move(pattern);
    }
    ~StagingFolder() { Remove(path_); Remove(aside_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool Made() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

    // Puts the written folder at `target`; a folder there goes aside until
    // Keep() or the end. Noted with the reason when a rename fails.
    bool MoveTo(const std::string& target)
    {
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0) {
            const std::string aside = path_ + ".old";
            if (::rename(target.c_str(), aside.c_str()) != 0) {
                NoteFileFailure(target, errno);
                return false;
            }
            aside_ = aside;
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            NoteFileFailure(target, errno);
            PutBack(target);
            return false;
        }
        path_ = target;  // removed at the end unless kept
        target_ = target;
        return true;
    }
    // Undoes MoveTo: the new folder goes, the one that was there comes back.
    void PutBack(const std::string& target)
    {
        if (!target_.empty()) Remove(std::exchange(path_, {}));
        if (!aside_.empty() && ::rename(aside_.c_str(), target.c_str()) == 0) aside_.clear();
        target_.clear();
    }
    // The import is complete: what the old folder held besides the set's
    // own files joins the new one, and the rest of the old folder goes.
    void Keep()
    {
        if (!aside_.empty()) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(aside_, ec)) {
                const std::filesystem::path into = std::filesystem::path(target_) / entry.path().filename();
                if (!std::filesystem::exists(std::filesystem::symlink_status(into, ec)))
                    std::filesystem::rename(entry.path(), into, ec);
            }
        }
        path_.clear();
    }

private:
    static void Remove(const std::string& path)
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }

    std::string path_;    // the written folder, wherever it is now
    std::string aside_;   // the folder that was at the target
    std::string target_;  // where the written folder was moved
};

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

    bool operator==(const SamplePlan&) const = default;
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

ExactTuning ExactTuningFor(double shift, const SamplePlan& p)
{
    ExactTuning t;
    const uint32_t points = p.end - p.start;
    const double grid = std::ceil(shift * kPlayedFinetuneSteps - 1e-9);
    // More points at a grid tuning a little higher play the shift exactly.
    const auto ratioAt = [&](double steps) { return std::exp2((steps / kPlayedFinetuneSteps - shift) / 12.0); };
    t.semitones = grid / kPlayedFinetuneSteps;
    t.ratio = ratioAt(grid);
    if (std::abs(t.ratio - 1) < 1e-12) {
        t.ratio = 1;
        t.length = points;
        if (p.loop) {
            t.loopStart = p.loopStart - p.start;
            t.loopLength = p.loopEnd - p.loopStart;
        }
        return t;
    }
    if (!p.loop) {
        t.length = std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(points * t.ratio)));
        return t;
    }
    const uint32_t loop = p.loopEnd - p.loopStart;
    double bestCents = 1e9;
    uint32_t bestLoop = 0;
    for (uint32_t repeats = 1; repeats == 1 || repeats * loop <= kMaxUnrolledLoop; ++repeats) {
        for (const double steps : {grid, grid - 1, grid + 1}) {
            const double want = ratioAt(steps);
            const auto length = static_cast<uint32_t>(std::lround(want * repeats * loop));
            if (length < kMinLoopPoints) continue;
            const double ratio = double(length) / (double(repeats) * loop);
            const double cents = std::abs(1200 * std::log2(ratio / want));
            if (cents < bestCents) {
                bestCents = cents;
                bestLoop = length;
                t.ratio = ratio;
                t.semitones = steps / kPlayedFinetuneSteps;
            }
        }
        if (bestCents <= kLoopToleranceCents) break;
    }
    t.loopStart = static_cast<uint32_t>(std::lround((p.loopStart - p.start) * t.ratio));
    t.loopLength = bestLoop;
    t.length = t.loopStart + t.loopLength;
    return t;
}

// Windowed sinc, kSincTaps points either side, tabulated at kSincPhases
// steps of a point; the cut-off is the source's own band, as the ratio is
// within a fraction of a percent of 1.
constexpr int kSincTaps = 16;
constexpr int kSincPhases = 512;

const std::vector<float>& SincTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t((kSincPhases + 1) * 2 * kSincTaps);
        for (int phase = 0; phase <= kSincPhases; ++phase)
            for (int tap = 0; tap < 2 * kSincTaps; ++tap) {
                // Weight of source point (floor(x) - kSincTaps + 1 + tap) at x = floor(x) + phase / kSincPhases.
                const double d = double(tap - kSincTaps + 1) - double(phase) / kSincPhases;
                const double sinc = d == 0 ? 1 : std::sin(std::numbers::pi * d) / (std::numbers::pi * d);
                const double w = 0.5 * (1 + std::cos(std::numbers::pi * std::clamp(d / kSincTaps, -1.0, 1.0)));
                t[static_cast<size_t>(phase * 2 * kSincTaps + tap)] = static_cast<float>(sinc * w * w);
            }
        return t;
    }();
    return table;
}

// `points` at `ratio` times as many points a second: `length` points, point
// j of which lies at source position loopStart + (j - outLoopStart) / ratio.
// A looped sample's points go on through its loop for ever; points outside
// a sample are silence.
std::vector<int16_t> Resample(const std::vector<int16_t>& points, bool loop, uint32_t loopStart, double ratio,
                              uint32_t length, uint32_t outLoopStart)
{
    const auto size = static_cast<int64_t>(points.size());
    const int64_t loopLength = loop ? size - loopStart : 0;
    const auto at = [&](int64_t i) -> float {
        if (i < 0) return 0;
        if (i >= size) {
            if (!loop || loopLength <= 0) return 0;
            i = loopStart + (i - loopStart) % loopLength;
        }
        return points[static_cast<size_t>(i)];
    };
    const std::vector<float>& table = SincTable();
    std::vector<int16_t> out(length);
    for (uint32_t j = 0; j < length; ++j) {
        const double x = loop ? double(loopStart) + (double(j) - double(outLoopStart)) / ratio : double(j) / ratio;
        const double base = std::floor(x);
        const double phase = (x - base) * kSincPhases;
        const auto p0 = std::min(static_cast<int>(phase), kSincPhases - 1);
        const auto blend = static_cast<float>(phase - p0);
        const float* a = &table[static_cast<size_t>(p0 * 2 * kSincTaps)];
        const float* b = a + 2 * kSincTaps;
        const auto first = static_cast<int64_t>(base) - kSincTaps + 1;
        double sum = 0, weights = 0;
        for (int tap = 0; tap < 2 * kSincTaps; ++tap) {
            const float w = a[tap] + (b[tap] - a[tap]) * blend;
            sum += double{w} * at(first + tap);
            weights += w;
        }
        out[j] = static_cast<int16_t>(std::clamp<long>(std::lround(sum / weights), INT16_MIN, INT16_MAX));
    }
    return out;
}

// A sample of one region, with the other half of its stereo pair mixed in.
struct Sound {
    int region = -1;
    int partner = -1;
    int key = 0;  // tuned for this key
    SamplePlan plan;
    SamplePlan partnerPlan;
    XISampleHeader header{};
    double ratio = 1;  // points of the XI per point of the font: the rest of the tuning
    double gain = 1;   // the zone's attenuation, put into the points

    // Plays the same stretch of the same sample, and of its partner.
    bool samePoints(const Sound& o) const
    {
        return plan == o.plan && (partner >= 0) == (o.partner >= 0) && (partner < 0 || partnerPlan == o.partnerPlan);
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

// ---- Which region plays a key ------------------------------------------------------

// Cents above the sample's own pitch at which the region plays `key`: the
// root key (overridingRootKey first, and the default for a sample that
// names no valid key), scale tuning, coarse and fine tune and the sample's
// pitch correction.
double PlayedCents(const Sf2Region& r, const Sf2Sample& s, int key)
{
    const int32_t overriding = r[Sf2Gen::kOverridingRootKey];
    const int root = overriding >= 0 && overriding < kSf2Keys ? overriding
                     : s.originalPitch < kSf2Keys               ? s.originalPitch
                                                                : kSf2DefaultRootKey;
    return double(key - root) * r[Sf2Gen::kScaleTuning] + r[Sf2Gen::kCoarseTune] * 100.0 + r[Sf2Gen::kFineTune] +
           s.pitchCorrection;
}

// Running sums of the squared points a plan plays, so that the energy of
// any stretch of playing, loops included, takes a few look-ups.
class PlayedEnergy {
public:
    PlayedEnergy(const SoundFont& font, const SamplePlan& plan) : plan_(plan)
    {
        std::vector<int16_t> points;
        if (!font.ReadPoints(plan.start, plan.end, points)) plan_.loop = false;  // silent, then
        sums_.resize(points.size() + 1);
        for (size_t i = 0; i < points.size(); ++i) sums_[i + 1] = sums_[i] + static_cast<double>(points[i]) * points[i];
    }

    // Of points [from, to) in the order they play: through the loop again
    // and again once they reach its end, or silence past the end of a
    // sample that does not loop.
    double Between(uint64_t from, uint64_t to) const
    {
        const uint64_t size = sums_.size() - 1;
        const uint64_t loopEnd = plan_.loop ? plan_.loopEnd - plan_.start : size;
        if (!plan_.loop || to <= loopEnd) return Sum(std::min(from, size), std::min(to, size));
        const uint64_t loopStart = plan_.loopStart - plan_.start;
        const uint64_t length = loopEnd - loopStart;
        double energy = 0;
        if (from < loopEnd) {
            energy += Sum(from, loopEnd);
            from = loopEnd;
        }
        energy += double((to - from) / length) * Sum(loopStart, loopEnd);
        const uint64_t at = loopStart + (from - loopStart) % length;
        const uint64_t left = (to - from) % length;
        if (at + left <= loopEnd) return energy + Sum(at, at + left);
        return energy + Sum(at, loopEnd) + Sum(loopStart, loopStart + (at + left - loopEnd));
    }

private:
    double Sum(uint64_t from, uint64_t to) const { return to > from ? sums_[to] - sums_[from] : 0; }

    SamplePlan plan_;
    std::vector<double> sums_;
};

// A zone's volume envelope for a key, in seconds, and the sustain level in
// decibels below full.
struct VolumeEnvelope {
    double delay = 0, attack = 0, hold = 0, decay = 0, sustainDb = 0, release = 0;
};

VolumeEnvelope EnvelopeOf(const Sf2Region& r, int key)
{
    const int fromMiddle = kKeynumCentre - key;
    VolumeEnvelope e;
    e.delay = Seconds(r[Sf2Gen::kDelayVolEnv]);
    e.attack = Seconds(r[Sf2Gen::kAttackVolEnv]);
    e.hold = Seconds(r[Sf2Gen::kHoldVolEnv] + fromMiddle * r[Sf2Gen::kKeynumToVolEnvHold]);
    e.decay = Seconds(r[Sf2Gen::kDecayVolEnv] + fromMiddle * r[Sf2Gen::kKeynumToVolEnvDecay]);
    e.sustainDb = std::clamp<int>(r[Sf2Gen::kSustainVolEnv], 0, kSf2MaxSustain) * kEnvelopeRangeDb / kSf2MaxSustain;
    e.release = Seconds(std::max(r[Sf2Gen::kReleaseVolEnv], kMinReleaseTimecents));
    return e;
}

// The volume envelope's gain `t` seconds into a note of `key`.
double EnvelopeGain(const Sf2Region& r, int key, double t)
{
    const VolumeEnvelope e = EnvelopeOf(r, key);
    if (t < e.delay) return 0;
    t -= e.delay;
    if (t < e.attack) return t / e.attack;
    t -= e.attack + e.hold;
    if (t < 0) return 1;
    const double db = e.decay > 0 ? std::min(e.sustainDb, kEnvelopeRangeDb * t / e.decay) : e.sustainDb;
    return std::pow(10.0, -db / 20.0);
}

// How loud each region plays a key over the first beat of a note: its
// sample's own level at the rate the key plays it, the volume envelope, and
// the attenuation as players apply it. A player sounds every layer of a key;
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

    Level Of(int region, int key)
    {
        constexpr double kBeatSeconds = 0.5;  // at 120 BPM
        constexpr int kSteps = 50;
        constexpr int kEndSteps = kSteps / 5;
        const Sf2Region& r = regions_[static_cast<size_t>(region)];
        const Sf2Sample& s = font_.Samples()[static_cast<size_t>(r.sample)];
        const PlayedEnergy& energy = EnergyOf(PlanSample(r, s, quiet_));
        // A font may tune a region millions of cents up, more points a beat
        // than 64 bits count; far below that a beat already passes the
        // whole sample and its loop, so the rate is held there.
        constexpr double kMaxPointsPerSecond = 0x1p40;
        const double pointsPerSecond =
            std::min(s.sampleRate * std::exp2(PlayedCents(r, s, key) / 1200.0), kMaxPointsPerSecond);
        const double step = kBeatSeconds / kSteps;
        double beat = 0, end = 0;
        for (int i = 0; i < kSteps; ++i) {
            const auto from = static_cast<uint64_t>(i * step * pointsPerSecond);
            const auto to = static_cast<uint64_t>((i + 1) * step * pointsPerSecond);
            const double gain = EnvelopeGain(r, key, (i + 0.5) * step);
            const double power = gain * gain * energy.Between(from, to);
            beat += power;
            if (i >= kSteps - kEndSteps) end += power;
        }
        const double points = kBeatSeconds * pointsPerSecond;
        const int attenuation = std::clamp<int>(r[Sf2Gen::kInitialAttenuation], 0, kSf2MaxAttenuation);
        const double attenuationDb = attenuation * kAttenuationScale / 10.0;
        return {Decibels(beat / points) - attenuationDb, Decibels(end * kSteps / kEndSteps / points) - attenuationDb};
    }

private:
    static constexpr double kSilentPower = 1e-12;

    static double Decibels(double power) { return 10 * std::log10(std::max(power, kSilentPower)); }

    const PlayedEnergy& EnergyOf(const SamplePlan& plan)
    {
        const auto key = std::make_tuple(plan.start, plan.end, plan.loopStart, plan.loopEnd, plan.loop);
        auto found = energies_.find(key);
        if (found == energies_.end()) found = energies_.emplace(key, PlayedEnergy(font_, plan)).first;
        return found->second;
    }

    const SoundFont& font_;
    const std::vector<Sf2Region>& regions_;
    Sf2WarningFn none_;
    Warner quiet_{none_};  // the chosen region's plan warns when it is read
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, bool>, PlayedEnergy> energies_;
};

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

int VelocityDistance(const Sf2Region& r)
{
    if (r.coversVelocity(kSf2MiddleVelocity)) return 0;
    return std::min(std::abs(r.velLow - kSf2MiddleVelocity), std::abs(r.velHigh - kSf2MiddleVelocity));
}

// The region that plays `key`: of those at the middle velocity (else the
// layer nearest it), the loudest, and of those that still sound at the end
// of the beat if some do: a short layer over a sustained one would leave
// the note silent after its first moment. The right half of a stereo pair
// is mixed with its left half, which stands for the pair.
int ChooseRegion(const SoundFont& font, const std::vector<Sf2Region>& regions, int key, Loudness& loudness)
{
    constexpr double kOverDb = 40;            // an end this far below the layer's beat: it is over by then
    constexpr double kAudibleBesideDb = 30;   // a lasting layer this far below the loudest still counts
    std::vector<int> nearest;
    int nearestDistance = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Sf2Region& r = regions[i];
        if (!r.coversKey(key)) continue;
        const int distance = VelocityDistance(r);
        if (nearest.empty() || distance < nearestDistance) {
            nearest.clear();
            nearestDistance = distance;
        }
        if (distance == nearestDistance) nearest.push_back(static_cast<int>(i));
    }
    const auto pairedRight = [&](int i) {
        const Sf2Sample& s = font.Samples()[static_cast<size_t>(regions[static_cast<size_t>(i)].sample)];
        return s.stereoRight() && !s.stereoLeft() && FindPartner(font, regions, i, key) >= 0;
    };
    if (nearest.size() > 1) nearest.erase(std::remove_if(nearest.begin(), nearest.end(), pairedRight), nearest.end());
    if (nearest.size() < 2) return nearest.empty() ? -1 : nearest.front();
    std::vector<Loudness::Level> levels;
    for (int i : nearest) levels.push_back(loudness.Of(i, key));
    double loudestBeat = levels.front().beatDb;
    for (const Loudness::Level& l : levels) loudestBeat = std::max(loudestBeat, l.beatDb);
    const auto lasts = [&](const Loudness::Level& l) {
        return l.endDb >= l.beatDb - kOverDb && l.beatDb >= loudestBeat - kAudibleBesideDb;
    };
    const bool someLast = std::any_of(levels.begin(), levels.end(), lasts);
    int best = -1;
    double bestDb = 0;
    for (size_t n = 0; n < nearest.size(); ++n) {
        if (someLast && !lasts(levels[n])) continue;
        if (best < 0 || levels[n].beatDb > bestDb) {
            best = nearest[n];
            bestDb = levels[n].beatDb;
        }
    }
    return best;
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
    return std::clamp(kXICentrePanning + pan * kXICentrePanning / kSf2PanRange, 0, int{kXIPanRight});
}

double GainOf(const Sf2Region& r)
{
    const int attenuation = std::clamp<int>(r[Sf2Gen::kInitialAttenuation], 0, kSf2MaxAttenuation);
    return std::pow(10.0, -attenuation * kAttenuationScale / 200.0);
}

// Zones of one sample at different attenuations are different sounds, told
// apart by this level; the gain itself goes into the points (ReadSound), so
// that a note's volume column keeps its whole range for velocity and the
// channel's volume and expression.
uint8_t VolumeOf(const Sf2Region& r)
{
    return static_cast<uint8_t>(std::lround(kXIFullLevel * GainOf(r)));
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
    if (sound.plan.end - sound.plan.start > kMaxPlannedPoints) {
        warn("sample '" + s.name + "' is longer than " + std::to_string(kMaxPlannedPoints) + " points; cut");
        sound.plan.end = sound.plan.start + kMaxPlannedPoints;
        sound.partner = -1;
        if (sound.plan.loopEnd > sound.plan.end) sound.plan.loop = false;
    }

    XISampleHeader& h = sound.header;
    const SamplePlan& p = sound.plan;
    const double shift = RegionPitchShift(r, s, key);
    XITuning tuning;
    const ExactTuning exact = ExactTuningFor(shift, p);
    if (!TuningForShift(exact.semitones, tuning)) {
        warn("sample '" + s.name + "' is tuned beyond the range of a relative note; clamped");
        tuning.relativeNote = static_cast<int8_t>(shift < 0 ? kMinRelativeNote : kMaxRelativeNote);
        tuning.finetune = 0;
        h.length = (p.end - p.start) * kSf2PointSize;
        if (p.loop) {
            h.loopStart = (p.loopStart - p.start) * kSf2PointSize;
            h.loopLength = (p.loopEnd - p.loopStart) * kSf2PointSize;
        }
    } else {
        sound.ratio = exact.ratio;
        h.length = exact.length * kSf2PointSize;
        h.loopStart = exact.loopStart * kSf2PointSize;
        h.loopLength = exact.loopLength * kSf2PointSize;
    }
    h.volume = VolumeOf(r);
    sound.gain = GainOf(r);
    h.finetune = tuning.finetune;
    h.type = static_cast<uint8_t>(XISampleHeader::k16Bit | (p.loop ? XISampleHeader::kLoopForward : 0));
    h.panning = static_cast<uint8_t>(PanOf(regions, sound));
    h.relativeNote = tuning.relativeNote;
    SetXIName(h.name, s.name);
    return sound;
}

// The points of a sound as the font holds them, its partner mixed in.
bool ReadMixed(const SoundFont& font, const Sound& sound, XiSample& out)
{
    out.header = sound.header;
    out.header.volume = kXIFullLevel;
    if (!font.ReadPoints(sound.plan.start, sound.plan.end, out.points)) return false;
    std::vector<int16_t> other;
    const SamplePlan& pp = sound.partnerPlan;
    const bool pair =
        sound.partner >= 0 && font.ReadPoints(pp.start, pp.start + static_cast<uint32_t>(out.points.size()), other);
    const double gain = pair ? sound.gain / 2 : sound.gain;
    for (size_t i = 0; i < out.points.size(); ++i) {
        const double sum = pair ? static_cast<double>(out.points[i]) + other[i] : static_cast<double>(out.points[i]);
        out.points[i] = static_cast<int16_t>(std::clamp(std::lround(sum * gain), -32768L, 32767L));
    }
    return true;
}

bool ReadSound(const SoundFont& font, const Sound& sound, XiSample& out)
{
    if (!ReadMixed(font, sound, out)) return false;
    if (sound.ratio == 1 && out.header.length == out.points.size() * kSf2PointSize) return true;
    const SamplePlan& p = sound.plan;
    out.points = Resample(out.points, p.loop, p.loop ? p.loopStart - p.start : 0, sound.ratio,
                          out.header.length / kSf2PointSize, out.header.loopStart / kSf2PointSize);
    return true;
}

// ---- The volume envelope and fadeout ---------------------------------------------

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

// The zone's volume envelope in ticks of the reference BPM: delay, attack
// (a linear rise), hold, and the decay's fall in decibels to the sustain
// level, which the envelope holds while the key is down. After the sustain
// point the release falls in decibels as the font's does, to silence; the
// fadeout that ends what remains is taken out of those points, so that a
// note released once it holds sounds as in the font. A sound whose sustain
// is silent, or comes late, is released from wherever its decay stands,
// which the fadeout alone follows.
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

// The zone's vibrato LFO as the instrument's auto-vibrato: a sine, the
// nearest of a module's shapes to the font's triangle and the one players
// agree on, of the same peak and rate, reaching full depth when the font's
// delay ends. A player moves it once a tick, 256 steps a cycle, by the rate.
// Where the vibrato LFO does not move the pitch, the modulation LFO's swing
// is the vibrato, as bowed and blown programs have it. The rate is kept even
// where neither swings, for the modulation wheel's vibrato, which the
// converter times by it: the vibrato LFO's, as a SoundFont player's wheel
// goes, but where the modulation LFO makes the vibrato, its own.
void ShapeVibrato(const Sf2Region& r, XiInstrument& xi)
{
    constexpr double kCentsPerDepth = 100.0 / 64;  // the peak swing of a unit: a 64th of a semitone
    constexpr long kMaxDepth = 15;                 // the most a tracker sets
    constexpr double kLfoBaseHz = 8.176;           // at 0 absolute cents
    constexpr int kLfoLowestCents = -16000, kLfoHighestCents = 4500;
    constexpr long kMaxSweep = 255;
    const bool modLfo = r[Sf2Gen::kVibLfoToPitch] == 0 && r[Sf2Gen::kModLfoToPitch] != 0;
    const Sf2Gen::Op toPitch = modLfo ? Sf2Gen::kModLfoToPitch : Sf2Gen::kVibLfoToPitch;
    const Sf2Gen::Op frequency = modLfo ? Sf2Gen::kFreqModLfo : Sf2Gen::kFreqVibLfo;
    const Sf2Gen::Op delay = modLfo ? Sf2Gen::kDelayModLfo : Sf2Gen::kDelayVibLfo;
    const long depth = std::min(std::lround(std::abs(r[toPitch]) / kCentsPerDepth), kMaxDepth);
    const double hz = kLfoBaseHz * std::exp2(std::clamp<int>(r[frequency], kLfoLowestCents, kLfoHighestCents) / 1200.0);
    const double steps = hz * kXIReferenceTickSeconds * 256;
    if (steps < 0.5) return;
    xi.vibratoRate = static_cast<uint8_t>(std::clamp<long>(std::lround(steps), 1, kXIMaxVibratoRate));
    if (depth == 0) return;
    xi.vibratoDepth = static_cast<uint8_t>(depth);
    xi.vibratoSweep = static_cast<uint8_t>(
        std::clamp<long>(std::lround(Seconds(r[delay]) / kXIReferenceTickSeconds), 0, kMaxSweep));
}

// How far the wheel takes the program's vibrato: the font's routing of it to
// the vibrato LFO's pitch depth (a default one unless the font disables it),
// in ModSens units, to the nearest.
int16_t ModSensOf(const Sf2Region& r)
{
    constexpr long kMostModSens = 100;
    const long cents = std::abs(long{r.ModAmount(Sf2Mod::kModulationWheel, Sf2Gen::kVibLfoToPitch)});
    return static_cast<int16_t>(std::min(kMostModSens, (cents + kModSensCents / 2) / kModSensCents));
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

// An instrument holds 16 samples: while more sounds are mapped, the one
// with the fewest keys (the farthest from middle C among equals) hands its
// keys to the nearest other sound. Each sound keeps its own tuning, so a
// key it takes over sounds as the font's zone of that sound would play it.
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

// The key a sound is tuned for: the middle of the keys it plays, kept
// inside its region's range.
int TuningKey(const std::array<int, kXIKeys>& choice, int sound, const Sf2Region& r)
{
    int first = -1, last = -1;
    for (int k = 0; k < kXIKeyCount; ++k)
        if (choice[k] == sound) {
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

// The sounds the keys play, each chosen region's sample: tuned once when
// the region moves a semitone a key as a module does, else once for each
// run of six keys, sixteen runs over the key map, since a sample is right
// at one key only then; regions that play the same points the same way
// share one. `choice` becomes each key's sound.
std::vector<Sound> PlanKeySounds(const SoundFont& font, const std::vector<Sf2Region>& regions,
                                 std::array<int, kXIKeys>& choice, Warner& warn)
{
    std::vector<Sound> sounds;
    constexpr int kScaleRunKeys = kXIKeyCount / kXIMaxSamples;
    std::map<std::pair<int, int>, int> soundOf;  // by region and run of keys, -1 for all keys
    for (int k = 0; k < kXIKeyCount; ++k) {
        const int region = choice[k];
        const bool perKey = regions[static_cast<size_t>(region)][Sf2Gen::kScaleTuning] != kSemitoneCents;
        const auto [at, added] = soundOf.emplace(std::make_pair(region, perKey ? k / kScaleRunKeys : -1), 0);
        if (added) {
            const Sound sound = PlanSound(font, regions, region, k, warn);  // retuned once the keys are known
            const auto same =
                std::find_if(sounds.begin(), sounds.end(), [&](const Sound& o) { return o.sameAs(sound); });
            at->second = static_cast<int>(same - sounds.begin());
            if (same == sounds.end()) sounds.push_back(sound);
        }
        choice[k] = at->second;
    }
    return sounds;
}

// A sound whose region does not move a semitone a key is right at one key
// only: once it plays several, it is tuned for the middle of them.
void RetuneForTheirKeys(const SoundFont& font, const std::vector<Sf2Region>& regions,
                        const std::array<int, kXIKeys>& choice, std::vector<Sound>& sounds, Warner& warn)
{
    for (size_t i = 0; i < sounds.size(); ++i) {
        const Sf2Region& r = regions[static_cast<size_t>(sounds[i].region)];
        if (r[Sf2Gen::kScaleTuning] == kSemitoneCents) continue;
        if (std::find(choice.begin(), choice.end(), static_cast<int>(i)) == choice.end()) continue;
        sounds[i] = PlanSound(font, regions, sounds[i].region, TuningKey(choice, static_cast<int>(i), r), warn);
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
    for (int k = 0; k < kXIKeyCount; ++k) {
        const auto sound = static_cast<size_t>(choice[k]);
        if (slotOf[sound] < 0) {
            XiSample sample;
            if (!ReadSound(font, sounds[sound], sample)) return false;
            slotOf[sound] = static_cast<int>(xi.samples.size());
            xi.samples.push_back(std::move(sample));
        }
        xi.keyMap[static_cast<size_t>(k)] = static_cast<uint8_t>(slotOf[sound]);
    }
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
    return ReleaseFadeout(sorted[sorted.size() / 2]);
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
// first in priority; the keys still left over are dropped.
DrumSounds KeepDrumSounds(const std::vector<std::pair<int, Sound>>& planned, Warner& warn)
{
    constexpr size_t kRoom = size_t{kDrumXIs} * kDrumXISounds;
    std::vector<Sound> distinct;
    // A lambda takes the sound by a plain reference: clang 14 cannot capture
    // a structured binding.
    for (const auto& entry : planned) {
        const Sound& sound = entry.second;
        if (std::none_of(distinct.begin(), distinct.end(), [&](const Sound& o) { return o.sameAs(sound); }))
            distinct.push_back(sound);
    }
    const bool loose = distinct.size() > kRoom;
    std::vector<Sound> kept;
    DrumSounds soundOf;
    std::vector<int> dropped;
    for (const auto& [key, binding] : planned) {
        const Sound& sound = binding;
        const auto same = std::find_if(kept.begin(), kept.end(),
                                       [&](const Sound& o) { return loose ? o.playsLike(sound) : o.sameAs(sound); });
        if (same != kept.end()) {
            soundOf[static_cast<size_t>(key)] = *same;
        } else if (kept.size() < kRoom) {
            kept.push_back(sound);
            soundOf[static_cast<size_t>(key)] = sound;
        } else {
            dropped.push_back(key);
        }
    }
    if (!dropped.empty()) {
        std::sort(dropped.begin(), dropped.end());
        warn("drum keys " + KeyList(dropped) + " do not fit " + std::to_string(kDrumXIs) + " drum XIs; not mapped");
    }
    return soundOf;
}

// The kept keys in key order over as few drum XIs of 15 sounds as hold
// them; a key whose sound is already in an XI maps to it there.
bool BuildDrumXIs(const SoundFont& font, const Sf2Preset& kit, std::vector<XiInstrument>& out, int& keys,
                  Warner& warn)
{
    const std::vector<Sf2Region> regions = RegionsOf(font, kit, warn);
    const DrumSounds soundOf = KeepDrumSounds(PlanDrumSounds(font, kit, regions, warn), warn);
    struct Kit {
        XiInstrument xi;
        std::vector<Sound> sounds;  // of samples 1..
        std::vector<double> releases;
    };
    std::vector<Kit> kits;
    for (int key = 0; key < kXIKeyCount; ++key) {
        const std::optional<Sound>& sound = soundOf[static_cast<size_t>(key)];
        if (!sound) continue;
        Kit* target = nullptr;
        int slot = -1;
        for (Kit& k : kits)
            for (size_t i = 0; i < k.sounds.size() && slot < 0; ++i)
                if (k.sounds[i].sameAs(*sound)) {
                    target = &k;
                    slot = static_cast<int>(i) + 1;
                }
        if (slot < 0) {
            XiSample sample;
            if (!ReadSound(font, *sound, sample)) continue;
            if (kits.empty() || kits.back().sounds.size() == kDrumXISounds) {
                kits.emplace_back();
                kits.back().xi.samples.emplace_back();  // sample 0 stays empty
            }
            target = &kits.back();
            target->sounds.push_back(*sound);
            target->releases.push_back(EnvelopeOf(regions[static_cast<size_t>(sound->region)], key).release);
            target->xi.samples.push_back(std::move(sample));
            slot = static_cast<int>(target->sounds.size());
        }
        target->xi.keyMap[static_cast<size_t>(key)] = static_cast<uint8_t>(slot);
        ++keys;
    }
    for (Kit& k : kits) {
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
    return 12.0 * std::log2(s.sampleRate / kXIBaseRate) + (kXMBaseKey - key) + PlayedCents(r, s, key) / 100.0;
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
    error = "Can't create the folder - " + xiFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        NoteFileFailure(folder, ec.value());
        return false;
    }
    StagingFolder staging(folder, options.name);
    if (!staging.Made()) {
        NoteFileFailure(xiFolder, errno);
        return false;
    }
    error.clear();

    Warner warn(warnFn);
    PatchSet set;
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
        if (!WriteXI(JoinPath(staging.Path(), ProgramFileName(p)), JoinPath(folder, relative), xi, summary.bytes,
                     error))
            return false;
        set.Inst[p] = relative;
        set.ModSens[p] = xi.modSens;
        ++summary.programs;
        progress.Step();
    }

    std::vector<XiInstrument> drums;
    if (const Sf2Preset* kit = FindDrumKit(font))
        BuildDrumXIs(font, *kit, drums, summary.drumKeys, warn);
    else
        warn("no percussion preset (bank 128); the patch set has no drum XIs");
    for (size_t n = 0; n < drums.size(); ++n) {
        const std::string file = "drums-" + std::to_string(n + 1) + ".xi";
        const std::string relative = options.name + "/" + file;
        if (!WriteXI(JoinPath(staging.Path(), file), JoinPath(folder, relative), drums[n], summary.bytes, error))
            return false;
        set.DrumInst[n] = relative;
        ++summary.drumXIs;
    }
    progress.Step();

    // Written last, so that a build sees it newer than every XI it names.
    summary.patchSetPath = JoinPath(folder, options.name + std::string(kPatchFileExtension));
    if (!staging.MoveTo(xiFolder)) {
        error = "Can't create the folder - " + xiFolder;
        return false;
    }
    if (!WritePatchSetFile(summary.patchSetPath, set)) {
        staging.PutBack(xiFolder);
        error = "Can't create the file - " + summary.patchSetPath;
        return false;
    }
    staging.Keep();
    return true;
}

} // namespace sevrak
