#include "engine/xm_writer.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/conv_xm.h"
#include "engine/instrument_cache.h"
#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "platform/byte_reader.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/progress.h"
#include "platform/safe_replace.h"

namespace sevrak {

namespace {

constexpr char kModuleSignature[] = "Extended Module: ";
// Nineteen characters and the NUL fill the 20-byte tracker field exactly. The copy takes the whole
// array, so a longer text would run past the field.
constexpr char kModuleTracker[] = "Converted by SEVRAK";
constexpr uint16_t kModuleVersion = 0x0104;
constexpr uint32_t kModuleHeaderSize = 276;  // from offset 60
// The pitch arithmetic below relies on this mode, where equal steps of relative note and finetune
// are equal musical intervals.
constexpr uint16_t kLinearFrequencies = 1;
constexpr int kMinPitch = -6144;  // four octaves down, in 1/128 semitones
constexpr int kOctavePitch = 1536;  // 12 semitones of 128
// Players sound no note above B-9 (note + relative note 119), so a sample
// played at B-7 must not be tuned more than 23 semitones up.
constexpr int kMaxPitchAtTopNote = 23 * 128 + 127;

struct XMModuleHeader {
    char signature[17];
    char name[kModuleNameSize];
    uint8_t marker;  // 0x1A
    char tracker[20];
    le16 version;
    le32 headerSize;
    le16 songLength, restart, channels, patterns, instruments, flags, speed, bpm;
    uint8_t order[kOrderTableSize];
};
// The struct goes out as raw bytes, so padding between fields would shift what follows; the size
// check catches that.
static_assert(sizeof(XMModuleHeader) == kXMHeaderSize);

struct XMPatternHeader {
    le32 headerSize;  // 9
    uint8_t packing;  // 0
    le16 rows;
    le16 packedSize;  // bytes
};
static_assert(sizeof(XMPatternHeader) == kXMPatternHeaderSize);

constexpr size_t kXIInstrumentBlock = 208;  // key map through fadeout, copied once clamped
constexpr size_t kXIInstrumentBlockOffset = 66;

// The sizes add up to the declared 263: 4 + 22 + 1 + 2 + 4 before the block, 208 in it and 22
// after it.
struct XMInstrumentHeader {
    le32 headerSize;  // 263
    char name[22];
    uint8_t type;     // 0
    le16 samples;
    le32 sampleHeaderSize;  // 40
    uint8_t block[kXIInstrumentBlock];
    uint8_t reserved[22];
};
static_assert(sizeof(XMInstrumentHeader) == kXMInstrumentHeaderSize);

// How many octaves of an instrument copy tuned `octaves` up are made by
// halving its sample rather than by its tuning: as many as keep its top
// note within what players sound.
int Halvings(int pitch, int octaves, uint32_t length)
{
    int halvings = 0;
    while (halvings < octaves && pitch + (octaves - halvings) * kOctavePitch > kMaxPitchAtTopNote &&
           (length >> halvings) > 2)
        ++halvings;
    return halvings;
}

int ResamplePitch(int resample)
{
    return static_cast<int>(std::trunc(1536 * std::log2(100.0 / resample)));
}

// Output that remembers whether any write failed.
class ModuleFile {
public:
    explicit ModuleFile(std::FILE* file) : file_(file) {}

    void Write(const void* data, size_t size)
    {
        // Once a write fails, later ones are skipped, so nothing lands behind a gap. An empty
        // vector may have a null data pointer, hence the size test.
        if (ok_ && size > 0 && std::fwrite(data, 1, size, file_) != size) ok_ = false;
    }
    // True means only that the stream took the bytes; they may still be in its buffer.
    bool ok() const { return ok_; }

private:
    std::FILE* file_;
    bool ok_ = true;
};

// What the options make of one sample of an instrument.
struct SamplePlan {
    XISampleHeader written{};
    uint32_t sourceBytes = 0;
    uint32_t frames = 0;
    bool source16 = false;
    bool dropped = false;
    bool convert = false;
    long double step = 1;  // source points per written point
    // A halved copy made exactly (WriteHalved): the source's loop, repeated
    // and moved on until each halving keeps it whole, in source points.
    int halvings = 0;
    int doublings = 0;  // an upsampled copy (WriteDoubled)
    bool exactHalving = false;
    uint32_t loopStart = 0, loopLength = 0;          // the source's, 0 length for none
    uint32_t unrolledLoopStart = 0, unrolledFrames = 0;
    int quietHalvings = 0;  // times the points' level is halved: a quieter copy
};

class InstrumentWriter {
public:
    InstrumentWriter(ModuleFile& out, const ConvSettings& settings, InstrumentCache& cache, double tickSeconds)
        : out_(out), settings_(settings), cache_(cache), tickSeconds_(tickSeconds)
    {
    }

    static bool ShortFile(const std::string& path)
    {
        // The path is noted separately because the error below is set without one.
        NoteShortFile(path);
        return SetError(ConvXM::kUnexpectedEnd);
    }

    // `octaves` tunes every sample up: the copy that plays keys above the XI's map.
    // `doublings` upsamples every sample instead, at the same notes (the copy
    // for notes below C-0), or halves them where it is negative (above B-9).
    bool Write(const std::string& path, uint8_t entry, int octaves, int doublings, const ConvStats& stats)
    {
        const CachedFile& cached = cache_.Read(path);
        const std::vector<uint8_t>& file = cached.bytes;
        switch (cached.result) {
        case ReadResult::kRead: break;
        case ReadResult::kCantRead:
        case ReadResult::kTooLarge: return SetError(ConvXM::kCantOpenInstrument, path);
        case ReadResult::kNoMemory: return SetError(ConvXM::kNoMemory);
        }
        XIHeader xi{};
        std::memcpy(&xi, file.data(), std::min(file.size(), sizeof xi));
        const uint16_t sampleCount = xi.sampleCount;
        if (!IsValidXIHeader(xi)) return SetError(ConvXM::kNotAnInstrument, path);
        if (file.size() < kXIHeaderSize + size_t{sampleCount} * kXISampleHeaderSize) return ShortFile(path);

        ClampXIHeader(xi);
        ClearMissingSampleKeys(xi.keyMap, sampleCount);
        RetimeXIHeader(xi, tickSeconds_);

        XMInstrumentHeader header{};
        header.headerSize = kXMInstrumentHeaderSize;
        std::memcpy(header.name, xi.name, sizeof header.name);
        header.samples = sampleCount;
        header.sampleHeaderSize = kXISampleHeaderSize;
        std::memcpy(header.block, reinterpret_cast<const uint8_t*>(&xi) + kXIInstrumentBlockOffset, kXIInstrumentBlock);
        for (size_t key = 0; octaves > 0 && key < kXIKeys; ++key) header.block[key] = xi.keyMap[CopyKey(key, octaves)];

        const bool drum = entry >= kFirstDrumEntry;
        std::vector<SamplePlan> plans(sampleCount);
        size_t dataBytes = 0;
        for (uint16_t u = 0; u < sampleCount; ++u) {
            XISampleHeader sample;
            std::memcpy(&sample, file.data() + kXIHeaderSize + u * kXISampleHeaderSize, sizeof sample);
            ClampXISample(sample);
            bool used = !drum || stats.drumSampleUse[entry - kFirstDrumEntry][u] != 0 ||
                        !(settings_.Optimization & ConvSettings::kRemoveUnusedDrumSamples);
            if (copyKeys_) {
                used = false;
                for (size_t key = 0; key < kXIKeys && !used; ++key) used = (*copyKeys_)[key] && header.block[key] == u;
            }
            if (!Plan(sample, used, octaves, doublings, plans[u])) return SetError(ConvXM::kCantResample, path);
            plans[u].quietHalvings = quietHalvings_;
            dataBytes += plans[u].sourceBytes;
        }
        const size_t dataStart = kXIHeaderSize + size_t{sampleCount} * kXISampleHeaderSize;
        if (file.size() - dataStart < dataBytes) return ShortFile(path);

        out_.Write(&header, sizeof header);
        for (const SamplePlan& plan : plans) out_.Write(&plan.written, sizeof plan.written);
        ByteReader data(std::span<const uint8_t>(file).subspan(dataStart, dataBytes));
        for (const SamplePlan& plan : plans) {
            ByteReader source = data.sub(plan.sourceBytes);
            if (plan.dropped) continue;
            if (plan.doublings > 0)
                WriteDoubled(plan, source);
            else if (plan.exactHalving)
                WriteHalved(plan, source);
            else if (plan.convert)
                WriteConverted(plan, source);
            else
                Emit(plan, std::span<const uint8_t>(file).subspan(dataStart + (data.pos() - plan.sourceBytes),
                                                                  plan.written.length));
        }
        return true;
    }

private:
    // The percentage of points to keep. It is held at kResampleMin or above because the callers
    // divide by it.
    int Resample() const { return std::max<int>(settings_.Resample, kResampleMin); }

    // A pitch in 1/128 semitones as relative note and finetune; the relative
    // note is a signed byte, so a sample tuned higher is held at its top.
    static void SetPitch(XISampleHeader& h, int pitch)
    {
        // Division cuts toward zero, so both parts have the pitch's sign: -200 gives relative note
        // -1 and finetune -72, and 200 gives 1 and 72.
        h.relativeNote = static_cast<int8_t>(std::min(pitch / 128, 127));
        h.finetune = static_cast<int8_t>(pitch - 128 * (pitch / 128));
    }

    // false when resampling would tune the sample too low. `octaves` tunes
    // it up: the copy of an instrument that plays keys above its key map. A
    // sample that no note plays (`used` false) is left without points.
    bool Plan(const XISampleHeader& source, bool used, int octaves, int doublings, SamplePlan& plan) const
    {
        plan.written = source;
        plan.sourceBytes = source.length;
        plan.source16 = (source.type & XISampleHeader::k16Bit) != 0;
        plan.frames = plan.source16 ? source.length / 2 : source.length;
        XISampleHeader& h = plan.written;
        // The odd last byte of 16-bit data is half a point, after which
        // players disagree where the next sample starts: it is left out.
        if (plan.source16) h.length = h.length & ~uint32_t{1};

        if (!used) {
            h = {};
            plan.dropped = true;
            return true;
        }
        const bool to8 = (settings_.Optimization & ConvSettings::kConvert16To8Bit) && plan.source16;
        if (to8) {
            h.length = h.length / 2;
            h.loopStart = h.loopStart / 2;
            h.loopLength = h.loopLength / 2;
            h.type = static_cast<uint8_t>(h.type & ~XISampleHeader::k16Bit);
        }
        const bool resample = (settings_.Optimization & ConvSettings::kResample) && plan.frames > 0 && doublings == 0;
        if (resample) {
            const int b = (h.type & XISampleHeader::k16Bit) ? 1 : 0;
            const auto scale = [&](uint32_t v) { return ((v >> b) * static_cast<uint32_t>(Resample()) / 100) << b; };
            h.length = scale(h.length);
            h.loopStart = scale(h.loopStart);
            h.loopLength = scale(h.loopLength);
            const int pitch = h.relativeNote * 128 + h.finetune - ResamplePitch(Resample());
            if (pitch < kMinPitch) return false;
            SetPitch(h, pitch);
            plan.step = 100.0L / Resample();
        }
        const bool halved = TuneUp(h, octaves, doublings < 0 ? -doublings : 0, !resample, plan);
        if (doublings > 0 && plan.frames > 0) {
            // Twice the points an octave up, as often as asked: the same pitch.
            SetPitch(h, h.relativeNote * 128 + h.finetune + doublings * kOctavePitch);
            h.length = uint32_t{h.length} << doublings;
            h.loopStart = uint32_t{h.loopStart} << doublings;
            h.loopLength = uint32_t{h.loopLength} << doublings;
            plan.doublings = doublings;
            plan.convert = true;
            return true;
        }
        plan.convert = plan.frames > 0 && (resample || to8 || halved);
        // Shortening keeps the loop inside but may leave it without length.
        ClampXILoop(h);
        return true;
    }

    // Raises the sample by whole octaves; where that would pass the highest
    // note a player sounds, it keeps every second point instead of one
    // octave of tuning. True when points are dropped.
    // `same` halvings at the same notes instead: the copy for notes above B-9.
    static bool TuneUp(XISampleHeader& h, int octaves, int same, bool exact, SamplePlan& plan)
    {
        if (octaves == 0 && same == 0) return false;
        const int halvings = same > 0 ? same : Halvings(h.relativeNote * 128 + h.finetune, octaves, h.length);
        SetPitch(h, h.relativeNote * 128 + h.finetune + (octaves - halvings) * kOctavePitch);
        if (halvings == 0 || plan.frames == 0) return false;
        const int b = (h.type & XISampleHeader::k16Bit) ? 1 : 0;
        const uint32_t loopType = h.type & XISampleHeader::kLoopTypeMask;
        if (exact && (loopType == 0 || (loopType == XISampleHeader::kLoopForward && h.loopLength >> b > 0))) {
            // A loop of odd length or start would be rounded, a pitch error
            // of its own: it is repeated until its length halves whole, and
            // moved on by what its start lacks.
            const uint32_t unit = 1u << halvings;
            plan.halvings = halvings;
            plan.exactHalving = true;
            if (loopType == 0) {
                plan.unrolledFrames = plan.frames;
            } else {
                plan.loopStart = h.loopStart >> b;
                plan.loopLength = h.loopLength >> b;
                uint32_t length = plan.loopLength;
                while (length % unit != 0) length *= 2;
                plan.unrolledLoopStart = plan.loopStart + (unit - plan.loopStart % unit) % unit;
                plan.unrolledFrames = plan.unrolledLoopStart + length;
                h.loopStart = (plan.unrolledLoopStart >> halvings) << b;
                h.loopLength = (length >> halvings) << b;
            }
            h.length = (plan.unrolledFrames >> halvings) << b;
            return true;
        }
        const auto halve = [&](uint32_t v) { return ((v >> b) >> halvings) << b; };
        h.length = halve(h.length);
        h.loopStart = halve(h.loopStart);
        h.loopLength = halve(h.loopLength);
        plan.step *= 1 << halvings;
        return true;
    }

    // The source's points, decoded from their differences.
    static std::vector<double> Decode(const SamplePlan& plan, ByteReader& source)
    {
        std::vector<double> points(plan.frames);
        int32_t value = 0;
        for (double& p : points) {
            uint8_t lo = 0, hi = 0;
            source.u8(lo);
            if (plan.source16) {
                source.u8(hi);
                value = static_cast<int16_t>(value + static_cast<int16_t>(lo | hi << 8));
            } else {
                value = static_cast<int8_t>(value + static_cast<int8_t>(lo));
            }
            p = value;
        }
        return points;
    }

    // Points in the written format, as differences, padded to the declared length.
    void Encode(const SamplePlan& plan, const std::vector<double>& layout)
    {
        const bool to8 = plan.source16 && !(plan.written.type & XISampleHeader::k16Bit);
        const bool out16 = plan.source16 && !to8;
        const double scale = std::ldexp(to8 ? 1.0 / 256 : 1.0, -plan.quietHalvings);
        const int32_t high = out16 ? INT16_MAX : INT8_MAX, low = out16 ? INT16_MIN : INT8_MIN;
        std::vector<uint8_t> out;
        out.reserve(plan.written.length);
        int32_t last = 0;
        for (double v : layout) {
            const auto point = std::clamp<int32_t>(static_cast<int32_t>(std::lround(v * scale)), low, high);
            const int32_t d = point - last;
            last = point;
            out.push_back(static_cast<uint8_t>(d & 0xFF));
            if (out16) out.push_back(static_cast<uint8_t>((d >> 8) & 0xFF));
        }
        out.resize(plan.written.length, 0);
        out_.Write(out.data(), out.size());
    }

    // The copy of a sample `doublings` octaves longer: each point between two
    // of the source's by a windowed sinc of its band, through the loop where
    // it goes on, so that the loop stays seamless at twice its length.
    void WriteDoubled(const SamplePlan& plan, ByteReader& source)
    {
        constexpr int kTaps = 16;  // either side
        const std::vector<double> points = Decode(plan, source);
        const auto size = static_cast<int64_t>(points.size());
        const uint32_t loopType = plan.written.type & XISampleHeader::kLoopTypeMask;
        const int64_t loopLength = loopType == XISampleHeader::kLoopForward ? (plan.written.loopLength >> (plan.written.type & XISampleHeader::k16Bit ? 1 : 0)) >> plan.doublings : 0;
        const int64_t loopStart = loopLength > 0 ? (plan.written.loopStart >> (plan.written.type & XISampleHeader::k16Bit ? 1 : 0)) >> plan.doublings : 0;
        const int64_t end = loopLength > 0 ? std::min(size, loopStart + loopLength) : size;
        const auto at = [&](int64_t i) {
            if (i < 0) return 0.0;
            if (i >= end) {
                if (loopLength == 0) return 0.0;
                i = loopStart + (i - loopStart) % loopLength;
            }
            return points[static_cast<size_t>(i)];
        };
        const int64_t factor = int64_t{1} << plan.doublings;
        std::vector<double> layout(static_cast<size_t>(end * factor));
        for (int64_t j = 0; j < static_cast<int64_t>(layout.size()); ++j) {
            const int64_t base = j / factor;
            const double phase = double(j % factor) / double(factor);
            if (phase == 0) {
                layout[static_cast<size_t>(j)] = at(base);
                continue;
            }
            double sum = 0, weights = 0;
            for (int64_t i = base - kTaps + 1; i <= base + kTaps; ++i) {
                const double d = double(base - i) + phase;
                const double w = std::sin(std::numbers::pi * d) / (std::numbers::pi * d) *
                                 std::pow(0.5 * (1 + std::cos(std::numbers::pi * d / kTaps)), 2);
                sum += w * at(i);
                weights += w;
            }
            layout[static_cast<size_t>(j)] = sum / weights;
        }
        Encode(plan, layout);
    }

    // The copy of a sample a halving or more shorter: each halving filters
    // out what the shorter sample cannot hold (a windowed sinc at half the
    // band, through the loop where it goes on) and keeps every second point.
    void WriteHalved(const SamplePlan& plan, ByteReader& source)
    {
        constexpr int kTaps = 48;            // either side
        constexpr double kCutoff = 0.24;     // of the source's rate, a little below the halved band's edge (0.25)
        static const std::vector<double> filter = [] {
            std::vector<double> f(2 * kTaps + 1);
            double sum = 0;
            for (int k = -kTaps; k <= kTaps; ++k) {
                const double x = std::numbers::pi * k;
                const double sinc = k == 0 ? 2 * kCutoff : std::sin(2 * kCutoff * x) / x;
                const double w = 0.5 * (1 + std::cos(x / (kTaps + 1)));
                f[static_cast<size_t>(k + kTaps)] = sinc * w;
                sum += sinc * w;
            }
            for (double& v : f) v /= sum;
            return f;
        }();
        const std::vector<double> points = Decode(plan, source);
        uint32_t loopStart = plan.unrolledLoopStart;
        uint32_t loopLength = plan.loopLength > 0 ? plan.unrolledFrames - plan.unrolledLoopStart : 0;
        std::vector<double> layout(plan.unrolledFrames);
        for (uint32_t i = 0; i < plan.unrolledFrames; ++i) {
            uint64_t at = i;
            if (plan.loopLength > 0 && at >= uint64_t{plan.loopStart} + plan.loopLength)
                at = plan.loopStart + (at - plan.loopStart) % plan.loopLength;
            layout[i] = at < points.size() ? points[at] : 0;
        }
        for (int n = 0; n < plan.halvings; ++n) {
            const auto size = static_cast<int64_t>(layout.size());
            const auto at = [&](int64_t i) {
                if (i < 0) return 0.0;
                if (i >= size) {
                    if (loopLength == 0) return 0.0;
                    i = loopStart + (i - loopStart) % loopLength;
                }
                return layout[static_cast<size_t>(i)];
            };
            std::vector<double> half(layout.size() / 2);
            for (size_t j = 0; j < half.size(); ++j) {
                double sum = 0;
                const auto centre = static_cast<int64_t>(2 * j);
                for (int k = -kTaps; k <= kTaps; ++k) sum += filter[static_cast<size_t>(k + kTaps)] * at(centre + k);
                half[j] = sum;
            }
            layout = std::move(half);
            loopStart /= 2;
            loopLength /= 2;
        }
        Encode(plan, layout);
    }

    // Each output point takes the source value at its own position; the
    // differences between two output points are summed, so the delta coding
    // stays exact, and what does not fit is carried into the next one.
    void WriteConverted(const SamplePlan& plan, ByteReader& source)
    {
        const bool to8 = plan.source16 && !(plan.written.type & XISampleHeader::k16Bit);
        const long double step = plan.step;
        const int32_t range = plan.source16 ? 32768 : 128;
        const uint32_t declared = plan.written.length;

        std::vector<uint8_t> out;
        out.reserve(declared);
        long double pos = 0;
        uint32_t read = 0;
        int32_t carry = 0, acc = 0, last = 0;
        while (pos + step <= plan.frames && out.size() < declared) {
            int32_t sum = 0;
            while (pos + step > read) {
                if (plan.source16) {
                    uint8_t lo = 0, hi = 0;
                    source.u8(lo);
                    source.u8(hi);
                    sum += static_cast<int16_t>(lo | hi << 8);
                } else {
                    uint8_t byte = 0;
                    source.u8(byte);
                    sum += static_cast<int8_t>(byte);
                }
                ++read;
            }
            sum += carry;
            carry = 0;
            if (sum > range - 1) {
                carry = sum - (range - 1);
                sum = range - 1;
            } else if (sum < -range) {
                carry = sum + range;
                sum = -range;
            }
            if (to8) {
                acc += sum;
                const int32_t d = std::clamp((acc >> 8) - last, -128, 127);
                last += d;
                out.push_back(static_cast<uint8_t>(d));
            } else if (plan.source16) {
                out.push_back(static_cast<uint8_t>(sum & 0xFF));
                out.push_back(static_cast<uint8_t>((sum >> 8) & 0xFF));
            } else {
                out.push_back(static_cast<uint8_t>(sum & 0xFF));
            }
            pos += step;
        }
        out.resize(declared, 0);  // pad to the length the header declares
        Emit(plan, out);
    }

    // The delta-coded points as written, halved `plan.quietHalvings` times, to
    // the nearest.
    void Emit(const SamplePlan& plan, std::span<const uint8_t> bytes)
    {
        if (plan.quietHalvings == 0) {
            out_.Write(bytes.data(), bytes.size());
            return;
        }
        const bool is16 = (plan.written.type & XISampleHeader::k16Bit) != 0;
        const double gain = std::ldexp(1.0, -plan.quietHalvings);
        std::vector<uint8_t> out(bytes.begin(), bytes.end());
        int32_t value = 0, last = 0;
        if (is16) {
            for (size_t i = 0; i + 1 < out.size(); i += 2) {
                value = static_cast<int16_t>(value + static_cast<int16_t>(out[i] | out[i + 1] << 8));
                const auto scaled = static_cast<int32_t>(std::lround(value * gain));
                const auto d = static_cast<uint16_t>(scaled - last);
                last = scaled;
                out[i] = static_cast<uint8_t>(d & 0xFF);
                out[i + 1] = static_cast<uint8_t>(d >> 8);
            }
        } else {
            for (uint8_t& byte : out) {
                value = static_cast<int8_t>(value + static_cast<int8_t>(byte));
                const auto scaled = static_cast<int32_t>(std::lround(value * gain));
                byte = static_cast<uint8_t>(scaled - last);
                last = scaled;
            }
        }
        out_.Write(out.data(), out.size());
    }

public:
    // The halvings of the next instrument's points (ConvStats::instrumentHalvings, pointsHalved).
    void SetQuietHalvings(int halvings) { quietHalvings_ = halvings; }
    // The keys the next instrument's notes play, where it is a copy whose
    // other samples are left out; nullptr keeps every sample.
    void SetCopyKeys(const std::bitset<kXIKeys>* keys) { copyKeys_ = keys; }

private:

    int quietHalvings_ = 0;
    const std::bitset<kXIKeys>* copyKeys_ = nullptr;
    ModuleFile& out_;
    const ConvSettings& settings_;
    InstrumentCache& cache_;
    double tickSeconds_;
};

// A module without instruments is one that libmikmod refuses (it wants a
// sample header): a song without notes gets one instrument whose one sample
// has no points, which every player loads and none sounds.
uint16_t WrittenInstruments(const XMHeaderFields& fields)
{
    return std::max<uint16_t>(fields.instruments, 1);
}

void WriteSoundlessInstrument(ModuleFile& out)
{
    XMInstrumentHeader header{};
    header.headerSize = kXMInstrumentHeaderSize;
    header.samples = 1;
    header.sampleHeaderSize = kXISampleHeaderSize;
    const XISampleHeader sample{};
    out.Write(&header, sizeof header);
    out.Write(&sample, sizeof sample);
}

void WriteHeader(ModuleFile& out, const XMHeaderFields& fields)
{
    XMModuleHeader h{};
    std::memcpy(h.signature, kModuleSignature, sizeof h.signature);
    std::memcpy(h.name, fields.name.data(), std::min(fields.name.size(), kModuleNameSize));
    h.marker = 0x1A;
    std::memcpy(h.tracker, kModuleTracker, sizeof kModuleTracker);
    h.version = kModuleVersion;
    h.headerSize = kModuleHeaderSize;
    h.songLength = fields.songLength;
    h.restart = 0;
    h.channels = fields.channels;
    h.patterns = fields.patterns;
    h.instruments = WrittenInstruments(fields);
    h.flags = kLinearFrequencies;
    h.speed = fields.defaultSpeed;
    h.bpm = fields.defaultBpm;
    std::copy(fields.order.begin(), fields.order.end(), h.order);
    out.Write(&h, sizeof h);
}

} // namespace

std::string XIPathOf(uint8_t entry, const ConvSettings& settings)
{
    const std::string& path = entry >= kFirstDrumEntry ? DrumXIPath(settings, entry - kFirstDrumEntry) : settings.Inst[entry - 1];
    return ResolvePatchPath(settings, path);
}

std::string XIPathOf(const ConvStats& stats, int n, const ConvSettings& settings)
{
    const uint8_t entry = stats.instrumentTable[n];
    const int range = stats.instrumentKeyRange[n];
    if (range == 0 || entry < 1 || entry > kPrograms) return XIPathOf(entry, settings);
    const std::vector<KeyRange>& ranges = settings.Ranges[entry - 1];
    return static_cast<size_t>(range) <= ranges.size() ? ResolvePatchPath(settings, ranges[range - 1].xi) : std::string();
}

std::array<KeySample, kXIKeys> KeySamples(const std::string& path, InstrumentCache& cache)
{
    std::array<KeySample, kXIKeys> samples{};
    const CachedFile& cached = cache.Read(path);
    if (cached.result != ReadResult::kRead || cached.bytes.size() < kXIHeaderSize) return samples;
    XIHeader xi;
    std::memcpy(&xi, cached.bytes.data(), sizeof xi);
    const uint16_t sampleCount = xi.sampleCount;
    if (!IsValidXIHeader(xi) || cached.bytes.size() < kXIHeaderSize + size_t{sampleCount} * kXISampleHeaderSize)
        return samples;
    ClearMissingSampleKeys(xi.keyMap, sampleCount);
    for (size_t key = 0; key < kXIKeys; ++key) {
        if (xi.keyMap[key] >= sampleCount) continue;
        XISampleHeader sample;
        std::memcpy(&sample, cached.bytes.data() + kXIHeaderSize + xi.keyMap[key] * kXISampleHeaderSize, sizeof sample);
        // Players hold a sample's volume at full.
        samples[key] = {std::min(sample.volume, kXIFullLevel), sample.panning, sample.relativeNote, sample.finetune,
                        sample.length};
    }
    return samples;
}

std::string XIProblem(const std::string& path, InstrumentCache& cache)
{
    // The read notes the file's failure; a later message of the conversion
    // is about something else.
    const std::optional<FileFailure> noted = LastFileFailure();
    const CachedFile& cached = cache.Read(path);
    if (noted)
        NoteFileFailure(noted->path, noted->reason);
    else
        ClearFileFailure();
    const std::vector<uint8_t>& file = cached.bytes;
    switch (cached.result) {
    case ReadResult::kRead: break;
    case ReadResult::kCantRead:
    case ReadResult::kTooLarge: {
        const std::string text = "Can't open the instrument file - " + path;
        return cached.failure && !cached.failure->reason.empty() ? text + " (" + cached.failure->reason + ")" : text;
    }
    case ReadResult::kNoMemory: return "Can't allocate the required memory";
    }
    // The checks InstrumentWriter::Write makes before it writes a byte.
    XIHeader xi{};
    std::memcpy(&xi, file.data(), std::min(file.size(), sizeof xi));
    if (!IsValidXIHeader(xi)) return "The file - " + path + " - is not an XI instrument file";
    const uint16_t sampleCount = xi.sampleCount;
    const size_t dataStart = kXIHeaderSize + size_t{sampleCount} * kXISampleHeaderSize;
    const std::string shortText = "Unexpected end of file - " + path;
    if (file.size() < dataStart) return shortText;
    size_t dataBytes = 0;
    for (uint16_t u = 0; u < sampleCount; ++u) {
        XISampleHeader sample;
        std::memcpy(&sample, file.data() + kXIHeaderSize + u * kXISampleHeaderSize, sizeof sample);
        dataBytes += sample.length;
    }
    return file.size() - dataStart < dataBytes ? shortText : std::string();
}

size_t CopyKey(size_t key, int octaves)
{
    return octaves > 0 ? std::min(key + size_t(octaves) * 12, kXIKeys - 1) : key;
}

int PlayedNote(const KeySample& sample, int note, int octaves, int doublings, const ConvSettings& settings)
{
    int pitch = sample.relativeNote * 128 + sample.finetune;
    // An upsampled copy is not resampled again.
    const bool resampled = doublings == 0 && (settings.Optimization & ConvSettings::kResample) && sample.length > 0;
    const bool retuned = octaves > 0 || doublings != 0 || resampled;
    if (resampled) pitch -= ResamplePitch(std::max<int>(settings.Resample, kResampleMin));
    const int halvings = Halvings(pitch, octaves, sample.length);
    pitch += (octaves - halvings + doublings) * kOctavePitch;
    // As SetPitch writes it: the relative note a signed byte, held at its top.
    const int relative = retuned ? std::min(pitch / 128, 127) : sample.relativeNote;
    return note + relative;
}

// Packs the cells in their stored order, row by row. A cell with only note 49 and instrument 1
// becomes 0x83, 49, 1, and an empty cell becomes the single byte 0x80.
std::vector<uint8_t> PackPattern(const Pattern& pattern)
{
    // A cell takes at most five bytes: all five fields, or the flags and four.
    std::vector<uint8_t> packed(pattern.cells().size() * 5);
    uint8_t* out = packed.data();
    for (const XMCell& cell : pattern.cells()) {
        const uint8_t flags = static_cast<uint8_t>((cell.note != 0) | (cell.instrument != 0) << 1 |
                                                   (cell.volume != 0) << 2 | (cell.effect != 0) << 3 |
                                                   (cell.param != 0) << 4);
        // A full cell needs no flag byte: notes go up to 97, so a first byte without the high bit
        // is read as a note.
        if (flags == 0x1F) {
            *out++ = cell.note;
            *out++ = cell.instrument;
            *out++ = cell.volume;
            *out++ = cell.effect;
            *out++ = static_cast<uint8_t>(cell.param - 1);
            continue;
        }
        *out++ = static_cast<uint8_t>(0x80 | flags);
        if (cell.note != 0) *out++ = cell.note;
        if (cell.instrument != 0) *out++ = cell.instrument;
        if (cell.volume != 0) *out++ = cell.volume;
        if (cell.effect != 0) *out++ = cell.effect;
        // Cells store the parameter plus one, so 1 is written as 0, and a parameter of zero stays
        // distinct from none.
        if (cell.param != 0) *out++ = static_cast<uint8_t>(cell.param - 1);
    }
    packed.resize(static_cast<size_t>(out - packed.data()));
    return packed;
}

namespace {

// The module into `file`; a stream that fails to take the bytes is `streamError`.
bool WriteModuleInto(std::FILE* file, ConvXM::Error streamError, const XMHeaderFields& header,
                     std::span<const Pattern> patterns, const ConvStats& stats, const ConvSettings& settings,
                     InstrumentCache& instrumentCache)
{
    ModuleFile out(file);
    ProgInt progress(header.patterns + header.instruments + 1, "Writing XM File");
    WriteHeader(out, header);
    progress.Step();

    for (const Pattern& pattern : patterns) {
        PumpMessages();
        const std::vector<uint8_t> packed = PackPattern(pattern);
        XMPatternHeader ph{};
        ph.headerSize = kXMPatternHeaderSize;
        ph.packing = 0;
        ph.rows = static_cast<uint16_t>(pattern.rows());
        ph.packedSize = static_cast<uint16_t>(packed.size());
        out.Write(&ph, sizeof ph);
        out.Write(packed.data(), packed.size());
        progress.Step();
    }

    InstrumentWriter instruments(out, settings, instrumentCache, header.tickSeconds);
    for (int n = 1; n <= header.instruments; ++n) {
        PumpMessages();
        const uint8_t entry = stats.instrumentTable[n];
        instruments.SetQuietHalvings(stats.instrumentHalvings[n] + (stats.pointsHalved ? 1 : 0));
        // A program with key ranges plays the samples only they hold from their XIs.
        const bool ranged = entry >= 1 && entry <= kPrograms && !settings.Ranges[entry - 1].empty();
        instruments.SetCopyKeys(stats.IsCopy(n) || ranged ? &stats.keysPlayed[n] : nullptr);
        if (!instruments.Write(XIPathOf(stats, n, settings), entry, stats.instrumentOctaves[n],
                               stats.instrumentDoublings[n], stats))
            return false;
        progress.Step();
    }
    if (header.instruments == 0) WriteSoundlessInstrument(out);
    return out.ok() || SetError(streamError);
}

} // namespace

bool WriteModule(const std::string& path, const XMHeaderFields& header, std::span<const Pattern> patterns,
                 const ConvStats& stats, const ConvSettings& settings, InstrumentCache& instrumentCache)
{
    // A failure leaves no partial module and an older one intact.
    const ReplaceResult result = ReplaceFileWith(path, [&](std::FILE* file) {
        return WriteModuleInto(file, ConvXM::kCantWrite, header, patterns, stats, settings, instrumentCache);
    });
    switch (result) {
    case ReplaceResult::kOk: return true;
    case ReplaceResult::kWriteFailed: return false;  // the writing said why
    case ReplaceResult::kCantSync: return SetError(ConvXM::kCantWrite);
    case ReplaceResult::kCantCreate:
    case ReplaceResult::kCantRename: return SetError(ConvXM::kCantCreate);
    }
    // Reached only if the result matches none of the cases.
    return SetError(ConvXM::kCantCreate);
}

// `bytes` is replaced only on success and keeps its old contents after a failure. A stream that
// can't take more counts as kNoMemory here, not as a failed file write.
bool WriteModuleToMemory(std::vector<uint8_t>& bytes, const XMHeaderFields& header,
                         std::span<const Pattern> patterns, const ConvStats& stats, const ConvSettings& settings,
                         InstrumentCache& instrumentCache)
{
    // The same writer as for a file, over a stream that grows in memory.
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    if (!stream) return SetError(ConvXM::kNoMemory);
    const bool written =
        WriteModuleInto(stream, ConvXM::kNoMemory, header, patterns, stats, settings, instrumentCache);
    // The buffer and its size are final only once the stream is closed.
    const bool closed = std::fclose(stream) == 0;
    // The buffer came from the C library and must be released with free. Taking ownership before
    // the tests frees it on each return below.
    const std::unique_ptr<char, decltype(&std::free)> owned(buffer, &std::free);
    // Tested first, so that an error set during writing is not overwritten by the one for closing.
    if (!written) return false;
    if (!closed) return SetError(ConvXM::kNoMemory);
    bytes.assign(buffer, buffer + size);
    return true;
}

} // namespace sevrak
