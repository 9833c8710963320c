// SoundFont 2 files: the RIFF "sfbk" layout, the records of its hydra (the
// "pdta" list), and a reader that resolves a preset into the regions that
// play it: one sample over a key and velocity range, with the generators of
// preset and instrument combined.
//
// A SoundFont is RIFF "sfbk" { LIST INFO { ifil, INAM, ... },
// LIST sdta { smpl (16-bit mono points) }, LIST pdta { phdr pbag pmod pgen
// inst ibag imod igen shdr } }. All numbers are little-endian.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/riff.h"

namespace sevrak {

inline constexpr size_t kSf2NameSize = 20;           // preset, instrument and sample names
inline constexpr size_t kSf2PresetHeaderSize = 38;
inline constexpr size_t kSf2BagSize = 4;
inline constexpr size_t kSf2ModulatorSize = 10;
inline constexpr size_t kSf2GeneratorSize = 4;
inline constexpr size_t kSf2InstrumentHeaderSize = 22;
inline constexpr size_t kSf2SampleHeaderSize = 46;
inline constexpr size_t kSf2PointSize = 2;           // bytes of one 16-bit point
inline constexpr int kSf2Keys = 128;
inline constexpr int kSf2MaxVelocity = 127;
inline constexpr uint16_t kSf2DrumBank = 128;
inline constexpr uint8_t kSf2DefaultRootKey = 60;
// Zones multiply (each preset zone by each zone of its instrument), so a
// hostile font could ask for billions of regions; real presets have tens.
inline constexpr size_t kSf2MaxRegions = 1 << 16;
inline constexpr size_t kSf2MaxZonePairs = 1 << 22;

struct Sf2PresetHeader {  // phdr
    char name[kSf2NameSize];
    le16 preset;    // MIDI program 0..127
    le16 bank;      // 128 = percussion
    le16 bagIndex;  // first pbag of the preset
    le32 library, genre, morphology;
};
static_assert(sizeof(Sf2PresetHeader) == kSf2PresetHeaderSize);

struct Sf2Bag {  // pbag, ibag: one zone
    le16 generatorIndex;
    le16 modulatorIndex;
};
static_assert(sizeof(Sf2Bag) == kSf2BagSize);

struct Sf2Modulator {  // pmod, imod
    le16 source, destination;
    le16 amount;  // signed
    le16 amountSource, transform;
};
static_assert(sizeof(Sf2Modulator) == kSf2ModulatorSize);

// A modulator as a zone holds it: `amount` of `source` (a controller, its
// curve and polarity in one word, as the format packs it), times
// `amountSource`, added to generator `destination`.
struct Sf2Mod {
    // Sources as the format packs them: controller index, CC flag (0x80),
    // direction (0x100), polarity (0x200), curve (from 0x400).
    enum Source : uint16_t {
        kNoController = 0,
        kNoteOnVelocity = 0x0002,
        kChannelPressure = 0x000D,
        kPitchWheel = 0x000E,
        kPitchWheelSensitivity = 0x0010,
        kModulationWheel = 0x0081,  // CC 1, linear, unipolar, rising
    };

    uint16_t source = kNoController;
    uint16_t destination = 0;
    int16_t amount = 0;
    uint16_t amountSource = kNoController;
    uint16_t transform = 0;  // 0 linear

    // The same modulator but for its amount: a later one replaces or adds to it.
    bool sameAs(const Sf2Mod& o) const
    {
        return source == o.source && destination == o.destination && amountSource == o.amountSource &&
               transform == o.transform;
    }
};

// The modulators every zone has before its own: velocity to attenuation and
// filter, pressure and the wheel to vibrato depth, volume, pan, expression,
// the effect sends and the pitch wheel.
const std::vector<Sf2Mod>& Sf2DefaultModulators();

struct Sf2Gen {  // pgen, igen
    // Generator operators, as numbered by the format.
    enum Op : uint16_t {
        kStartAddrsOffset = 0,
        kEndAddrsOffset = 1,
        kStartloopAddrsOffset = 2,
        kEndloopAddrsOffset = 3,
        kStartAddrsCoarseOffset = 4,
        kModLfoToPitch = 5,
        kVibLfoToPitch = 6,
        kModEnvToPitch = 7,
        kInitialFilterFc = 8,
        kInitialFilterQ = 9,
        kModLfoToFilterFc = 10,
        kModEnvToFilterFc = 11,
        kEndAddrsCoarseOffset = 12,
        kModLfoToVolume = 13,
        kChorusEffectsSend = 15,
        kReverbEffectsSend = 16,
        kPan = 17,                    // 0.1 % left (-500) .. right (500)
        kDelayModLfo = 21,
        kFreqModLfo = 22,
        kDelayVibLfo = 23,
        kFreqVibLfo = 24,
        kDelayModEnv = 25,
        kAttackModEnv = 26,
        kHoldModEnv = 27,
        kDecayModEnv = 28,
        kSustainModEnv = 29,
        kReleaseModEnv = 30,
        kKeynumToModEnvHold = 31,
        kKeynumToModEnvDecay = 32,
        kDelayVolEnv = 33,            // timecents
        kAttackVolEnv = 34,           // timecents
        kHoldVolEnv = 35,             // timecents
        kDecayVolEnv = 36,            // timecents for a fall of 100 dB
        kSustainVolEnv = 37,          // centibels below full
        kReleaseVolEnv = 38,          // timecents for a fall of 100 dB
        kKeynumToVolEnvHold = 39,     // timecents per key from key 60
        kKeynumToVolEnvDecay = 40,
        kInstrument = 41,             // ends a preset zone
        kKeyRange = 43,               // low byte lowest, high byte highest key
        kVelRange = 44,
        kStartloopAddrsCoarseOffset = 45,
        kKeynum = 46,
        kVelocity = 47,
        kInitialAttenuation = 48,     // centibels
        kEndloopAddrsCoarseOffset = 50,
        kCoarseTune = 51,             // semitones
        kFineTune = 52,               // cents
        kSampleId = 53,               // ends an instrument zone
        kSampleModes = 54,            // LoopMode
        kScaleTuning = 56,            // cents per key
        kExclusiveClass = 57,
        kOverridingRootKey = 58,      // -1 = the sample's own
        kEndOper = 60,
        kCount = 61,
    };
    // Values of kSampleModes.
    enum LoopMode : int16_t { kNoLoop = 0, kLoopContinuously = 1, kLoopUntilRelease = 3 };

    le16 op;
    le16 amount;  // signed, unsigned, or two range bytes, by operator
};
static_assert(sizeof(Sf2Gen) == kSf2GeneratorSize);

struct Sf2InstrumentHeader {  // inst
    char name[kSf2NameSize];
    le16 bagIndex;  // first ibag of the instrument
};
static_assert(sizeof(Sf2InstrumentHeader) == kSf2InstrumentHeaderSize);

struct Sf2SampleHeader {  // shdr
    enum Type : uint16_t { kMono = 1, kRight = 2, kLeft = 4, kLinked = 8, kRom = 0x8000 };

    char name[kSf2NameSize];
    le32 start, end;           // points in smpl; end is the first point after the sample
    le32 startLoop, endLoop;   // points in smpl; endLoop is the first point after the loop
    le32 sampleRate;           // Hz
    uint8_t originalPitch;     // MIDI key of the recorded pitch; 255 for none
    int8_t pitchCorrection;    // cents
    le16 sampleLink;           // the other sample of a stereo pair
    le16 sampleType;           // Type
};
static_assert(sizeof(Sf2SampleHeader) == kSf2SampleHeaderSize);

namespace Sf2Error {
inline constexpr int16_t kNone = 0;
inline constexpr int16_t kCantOpen = 1;
inline constexpr int16_t kNotRiff = 2;
inline constexpr int16_t kNotSoundFont = 3;
inline constexpr int16_t kChunkOverrunsParent = 4;
inline constexpr int16_t kChunkSizeNotRecordMultiple = 5;
inline constexpr int16_t kMissingChunk = 6;
inline constexpr int16_t kUnsupportedVersion = 7;
inline constexpr int16_t kIndexGoesDown = 8;
inline constexpr int16_t kIndexPastEnd = 9;
inline constexpr int16_t kNoPresets = 10;
inline constexpr int16_t kOddSampleData = 11;
inline constexpr int16_t kReadFailed = 12;  // the file could not be read, or changed while it was
} // namespace Sf2Error

// What a read says of a font that shrank or was written to while it was open.
inline constexpr std::string_view kSf2ChangedText = "the file changed while it was read";

// A failed read: the code and a text that names the chunk or field and the
// value that broke it.
struct Sf2Status {
    int16_t code = Sf2Error::kNone;
    std::string text;

    bool ok() const { return code == Sf2Error::kNone; }
};

// The value of every generator a zone sets.
struct Sf2Zone {
    std::bitset<Sf2Gen::kCount> set;
    std::array<int16_t, Sf2Gen::kCount> value{};
    int link = -1;  // instrument (preset zone) or sample (instrument zone); -1 for a global zone
    std::vector<Sf2Mod> mods;  // in file order; of identical ones only the first
};

struct Sf2Instrument {
    std::string name;
    std::optional<Sf2Zone> global;
    std::vector<Sf2Zone> zones;
};

struct Sf2Preset {
    std::string name;
    uint16_t program = 0;
    uint16_t bank = 0;
    std::optional<Sf2Zone> global;
    std::vector<Sf2Zone> zones;
};

struct Sf2Sample {
    std::string name;
    uint32_t start = 0, end = 0;          // points in smpl
    uint32_t loopStart = 0, loopEnd = 0;  // points in smpl, inside start..end
    uint32_t sampleRate = 0;              // Hz
    uint8_t originalPitch = kSf2DefaultRootKey;
    int8_t pitchCorrection = 0;           // cents
    uint16_t link = 0;
    uint16_t type = Sf2SampleHeader::kMono;
    bool playable = false;                // inside the sample data, in RAM, with a rate
    bool loopPulledInside = false;        // the file's loop reached outside the sample

    bool stereoLeft() const { return (type & Sf2SampleHeader::kLeft) != 0; }
    bool stereoRight() const { return (type & Sf2SampleHeader::kRight) != 0; }
};

// One sample as a preset plays it over a key and velocity range. The values
// are those of the instrument zone (or its global zone, or the default),
// plus those of the preset zone for the generators that add.
struct Sf2Region {
    uint8_t keyLow = 0, keyHigh = kSf2Keys - 1;
    uint8_t velLow = 0, velHigh = kSf2MaxVelocity;
    int sample = 0;
    std::array<int32_t, Sf2Gen::kCount> value{};
    // The default modulators with the instrument's replacing identical ones
    // (its zone's over its global zone's), then the preset's added.
    std::vector<Sf2Mod> mods;

    int32_t operator[](Sf2Gen::Op op) const { return value[op]; }
    // The amount by which `source` alone, linear, moves `destination` at full scale.
    int32_t ModAmount(uint16_t source, Sf2Gen::Op destination) const;
    bool coversKey(int key) const { return keyLow <= key && key <= keyHigh; }
    bool coversVelocity(int velocity) const { return velLow <= velocity && velocity <= velHigh; }
};

// The value a generator has when no zone sets it.
int16_t Sf2DefaultValue(Sf2Gen::Op op);

class SoundFont {
public:
    SoundFont();
    ~SoundFont();
    SoundFont(SoundFont&&) noexcept;
    SoundFont& operator=(SoundFont&&) noexcept;

    // Opens the file and reads its structure; the sample data is read from
    // the open file when it is asked for. `out` changes only on success.
    static Sf2Status Load(const std::string& path, SoundFont& out);
    static Sf2Status LoadBytes(std::vector<uint8_t> bytes, SoundFont& out);

    const std::string& Name() const { return name_; }  // INAM
    const std::string& Path() const;                    // empty for a font from memory
    const std::vector<Sf2Preset>& Presets() const { return presets_; }
    const std::vector<Sf2Instrument>& Instruments() const { return instruments_; }
    const std::vector<Sf2Sample>& Samples() const { return samples_; }
    // What was odd but readable: presets skipped, loops pulled inside their
    // sample, zones that name what is not there.
    const std::vector<std::string>& Warnings() const { return warnings_; }

    const Sf2Preset* FindPreset(uint16_t bank, uint16_t program) const;
    // The samples the preset plays, in zone order: at most `limit`, from at
    // most kSf2MaxZonePairs pairs of preset and instrument zones.
    std::vector<Sf2Region> Regions(const Sf2Preset& preset, size_t limit = kSf2MaxRegions) const;

    // Points [first, end) of the sample data; false, leaving `out` empty,
    // when they are not all there, or the file no longer holds them.
    bool ReadPoints(uint32_t first, uint32_t end, std::vector<int16_t>& out) const;
    uint32_t PointCount() const { return static_cast<uint32_t>(sampleBytes_ / kSf2PointSize); }
    // Why a read of the sample data failed, the first time one did: the file
    // shrank or was written to since it was opened (kSf2ChangedText), or the
    // system's reason. What was built from the points since then is not the font's.
    std::optional<std::string> ReadFailure() const;

    // "000:042 'Cello'", as warnings name a preset.
    static std::string Describe(const Sf2Preset& preset);

private:
    class Image;
    class Loader;

    std::unique_ptr<Image> image_;  // the open file, or the bytes given
    uint64_t sampleOffset_ = 0, sampleBytes_ = 0;  // of the 'smpl' chunk's points
    std::string name_;
    std::vector<Sf2Preset> presets_;
    std::vector<Sf2Instrument> instruments_;
    std::vector<Sf2Sample> samples_;
    std::vector<std::string> warnings_;
};

} // namespace sevrak
