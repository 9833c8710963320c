#include "instruments/wav_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include <sys/types.h>

#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "platform/file_io.h"
#include "platform/progress.h"
#include "platform/safe_replace.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr uint16_t kNewSampleFadeout = 2048;
constexpr int kUnitsPerSemitone = 64;   // of the tuning value w
constexpr int kUnitsPerOctave = 768;
constexpr int kBaseUnits = 3072;        // w of a sample at 8363 Hz (C4)
constexpr int kMinRelativeNote = -48;
constexpr int kMaxRelativeNote = 47;

using Block = std::array<int32_t, kPointsPerProgressStep>;

uint32_t PointSize(bool sixteenBit)
{
    return sixteenBit ? 2 : 1;
}

int32_t MaxPoint(bool sixteenBit)
{
    return sixteenBit ? INT16_MAX : INT8_MAX;
}

int32_t MinPoint(bool sixteenBit)
{
    return sixteenBit ? INT16_MIN : INT8_MIN;
}

bool IdIs(const char (&id)[kRiffIdSize], std::string_view name)
{
    return std::memcmp(id, name.data(), kRiffIdSize) == 0;
}

bool Seek(std::FILE* file, uint64_t pos)
{
    return pos <= static_cast<uint64_t>(INT64_MAX) && fseeko(file, static_cast<off_t>(pos), SEEK_SET) == 0;
}

// A record read whole at `pos`, or false.
template <class Record>
bool ReadRecord(std::FILE* file, uint64_t pos, Record& record)
{
    record = {};
    return Seek(file, pos) && std::fread(&record, 1, sizeof record, file) == sizeof record;
}

// Reads points of one width, a block of one progress step at a time.
class PointReader {
public:
    PointReader(std::FILE* file, bool sixteenBit) : file_(file), sixteenBit_(sixteenBit) {}

    bool Read(uint64_t pos, size_t count, Block& points)
    {
        const size_t size = count * PointSize(sixteenBit_);
        if (pos != next_ && !Seek(file_, pos)) return false;
        next_ = kUnknown;
        if (std::fread(bytes_.data(), 1, size, file_) != size) return false;
        next_ = pos + size;
        ByteReader reader({bytes_.data(), size});
        for (size_t i = 0; i < count; ++i) points[i] = NextPoint(reader);
        return true;
    }

private:
    static constexpr uint64_t kUnknown = UINT64_MAX;

    int32_t NextPoint(ByteReader& reader) const
    {
        if (sixteenBit_) {
            uint16_t value = 0;
            reader.le16(value);
            return static_cast<int16_t>(value);
        }
        uint8_t value = 0;
        reader.u8(value);
        return int32_t{value} - 128;
    }

    std::FILE* file_;
    bool sixteenBit_;
    uint64_t next_ = kUnknown;  // where the file stands after the last read
    std::array<uint8_t, 2 * kPointsPerProgressStep> bytes_;
};

// The progress of one pass over sample data: a step, and the message pump,
// after every full block of 512 points.
class Pass {
public:
    Pass(int32_t total, std::string_view caption) : progress_(total, caption) {}

    void Done(size_t points)
    {
        if (points < kPointsPerProgressStep) return;
        progress_.Step();
        PumpMessages();
    }

private:
    ProgInt progress_;
};

// Points at or beyond a level, in percent of full scale, either way.
class Trigger {
public:
    Trigger(int level, bool sixteenBit)
        : upper_(int64_t{level} * MaxPoint(sixteenBit) / 100), lower_(-(int64_t{level} * -MinPoint(sixteenBit)) / 100)
    {
    }
    bool Fires(int32_t point) const { return point >= upper_ || point <= lower_; }

private:
    int64_t upper_;
    int64_t lower_;
};

uint32_t PointCount(const WAVInfo& info)
{
    return info.dataLength / PointSize(info.sixteenBit);
}

size_t BlockPoints(uint32_t pointsLeft)
{
    return std::min<size_t>(pointsLeft, kPointsPerProgressStep);
}

// The kept range starts at the first point that reaches the level.
bool CutStart(PointReader& points, int level, WAVInfo& info)
{
    Pass pass(0, "Calculating Sample Start Trigger Point");
    const Trigger trigger(level, info.sixteenBit);
    const uint32_t size = PointSize(info.sixteenBit);
    const uint32_t total = PointCount(info);
    const uint64_t end = uint64_t{info.dataOffset} + info.dataLength;
    Block block;
    for (uint32_t done = 0; done < total;) {
        const size_t count = BlockPoints(total - done);
        const uint64_t at = info.dataOffset + uint64_t{done} * size;
        if (!points.Read(at, count, block)) return false;
        for (size_t i = 0; i < count; ++i) {
            if (!trigger.Fires(block[i])) continue;
            const uint64_t start = at + i * size;
            info.startCut = static_cast<uint32_t>(start - info.dataOffset);
            info.dataOffset = static_cast<uint32_t>(start);
            info.dataLength = static_cast<uint32_t>(end - start);
            return true;
        }
        done += static_cast<uint32_t>(count);
        pass.Done(count);
    }
    return true;
}

// The kept range ends with the last point that reaches the level; with
// none, nothing is kept.
bool CutEnd(PointReader& points, int level, WAVInfo& info)
{
    Pass pass(0, "Calculating Sample End Trigger Point");
    const Trigger trigger(level, info.sixteenBit);
    const uint32_t size = PointSize(info.sixteenBit);
    Block block;
    for (uint32_t left = PointCount(info); left > 0;) {
        const size_t count = BlockPoints(left);
        left -= static_cast<uint32_t>(count);
        const uint64_t at = info.dataOffset + uint64_t{left} * size;
        if (!points.Read(at, count, block)) return false;
        for (size_t i = count; i-- > 0;) {
            if (!trigger.Fires(block[i])) continue;
            const uint32_t kept = (left + static_cast<uint32_t>(i) + 1) * size;
            info.endCut = info.dataLength - kept;
            info.dataLength = kept;
            return true;
        }
        pass.Done(count);
    }
    info.endCut = info.dataLength;
    info.dataLength = 0;
    return true;
}

// The factor that brings the kept range's peak to full scale. Silence keeps
// a scale of 1: there is no peak to bring up.
bool FindVolumeScale(PointReader& points, WAVInfo& info)
{
    Pass pass(0, "Calculating Maximum Volume Scale");
    const uint32_t total = PointCount(info);
    int32_t peak = 0;
    Block block;
    for (uint32_t done = 0; done < total;) {
        const size_t count = BlockPoints(total - done);
        if (!points.Read(info.dataOffset + uint64_t{done} * PointSize(info.sixteenBit), count, block)) return false;
        for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(block[i]));
        done += static_cast<uint32_t>(count);
        pass.Done(count);
    }
    const int32_t full = MaxPoint(info.sixteenBit);
    peak = std::min(peak, full);
    info.volumeScale = peak > 0 ? static_cast<double>(full) / peak : 1.0;
    return true;
}

bool IsChunkId(const char (&id)[kRiffIdSize])
{
    return std::all_of(id, id + kRiffIdSize, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Odd-sized chunks are followed by a pad byte. Some writers leave it out; the
// next chunk is taken from the unpadded place only when just that one has a
// readable id.
uint64_t NextChunk(std::FILE* file, uint64_t body, uint32_t size)
{
    const uint64_t unpadded = body + size;
    if (size % 2 == 0) return unpadded;
    RiffChunkHeader padded, bare;
    if (ReadRecord(file, unpadded + 1, padded) && IsChunkId(padded.id)) return unpadded + 1;
    if (ReadRecord(file, unpadded, bare) && IsChunkId(bare.id)) return unpadded;
    return unpadded + 1;
}

bool ReadFormat(std::FILE* file, const std::string& path, uint64_t body, uint32_t size, WAVInfo& info)
{
    // The 14-byte form of the oldest files stops before the bits per sample.
    if (size < sizeof(WaveFormat)) return SetError(XIError::kWavUnsupported);
    WaveFormat format;
    if (!ReadRecord(file, body, format)) return FileEndsEarly(path);
    if (format.formatTag != kWaveFormatPCM) return SetError(XIError::kWavUnsupported);
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16) return SetError(XIError::kWavUnsupported);
    if (format.channels != 1) return SetError(XIError::kWavNotMono);
    info.rate = format.sampleRate;
    info.sixteenBit = format.bitsPerSample == 16;
    info.signedData = info.sixteenBit;
    return true;
}

bool TakeData(const std::string& path, uint64_t body, uint32_t size, uint64_t fileSize, WAVInfo& info)
{
    if (info.rate == 0) return SetError(XIError::kWavUnsupported);  // no format before the data
    if (body + size > fileSize) return FileEndsEarly(path);
    if (body + size > UINT32_MAX) return SetError(XIError::kWavUnsupported);  // past what a RIFF can hold
    info.chunkLength = size;
    info.dataOffset = static_cast<uint32_t>(body);
    // A 16-bit chunk of odd size ends in half a point, which nothing uses.
    info.dataLength = size - size % PointSize(info.sixteenBit);
    return true;
}

// Walks the chunks to the format and the data.
bool ReadChunks(std::FILE* file, const std::string& path, WAVInfo& info)
{
    RiffHeader riff;
    if (!ReadRecord(file, 0, riff) || !IdIs(riff.id, kRiffId) || !IdIs(riff.form, kWaveFormId))
        return NotOfKind(XIError::kNotWav, file, path);
    // Writers that stream leave a RIFF size larger than the file; the file's
    // end is the real one.
    const uint64_t fileSize = FileSize(file);
    const uint64_t riffEnd = std::min<uint64_t>(uint64_t{riff.size} + kRiffChunkHeaderSize, fileSize);
    for (uint64_t at = kRiffHeaderSize; at < riffEnd;) {
        RiffChunkHeader chunk;
        if (!ReadRecord(file, at, chunk)) break;
        const uint64_t body = at + kRiffChunkHeaderSize;
        if (IdIs(chunk.id, kFormatChunkId) && !ReadFormat(file, path, body, chunk.size, info)) return false;
        if (IdIs(chunk.id, kDataChunkId)) return TakeData(path, body, chunk.size, fileSize, info);
        at = NextChunk(file, body, chunk.size);
    }
    return SetError(XIError::kWavUnsupported);
}

// ---- Writing ------------------------------------------------------------------------

uint32_t SampleBytes(const WAVInfo& info)
{
    return PointCount(info) * PointSize(info.sixteenBit);
}

// The file name of the path, at most its last 22 characters.
std::string_view NameFromPath(std::string_view path)
{
    std::string_view base = path.substr(path.rfind('/') + 1);
    if (base.size() > kXINameSize) base.remove_prefix(base.size() - kXINameSize);
    return base;
}

XIHeader NewHeader(std::string_view wavPath, bool withSample)
{
    XIHeader header = NewXIHeader(NameFromPath(wavPath), 1);
    header.volumeEnvelope[0].y = kXIFullLevel;
    header.volumePoints = 1;
    header.volumeType = XIHeader::kEnvelopeOn;
    header.fadeout = withSample ? kNewSampleFadeout : 0;
    return header;
}

XISampleHeader NewSampleHeader(const WAVInfo& info, std::string_view wavPath, XITuning tuning)
{
    XISampleHeader sample{};
    sample.length = SampleBytes(info);
    sample.volume = kXIFullLevel;
    sample.finetune = tuning.finetune;
    sample.type = info.sixteenBit ? XISampleHeader::k16Bit : 0;
    sample.panning = kXICentrePanning;
    sample.relativeNote = tuning.relativeNote;
    SetXIName(sample.name, NameFromPath(wavPath));
    return sample;
}

// Scaled and truncated; a scale of the caller's own may not leave the
// width, and must not make the conversion undefined.
int32_t ScalePoint(int32_t point, double scale, bool sixteenBit)
{
    const double scaled = std::trunc(point * scale);
    if (std::isnan(scaled)) return 0;
    return static_cast<int32_t>(std::clamp<double>(scaled, MinPoint(sixteenBit), MaxPoint(sixteenBit)));
}

// The WAV, checked to still hold the data that `info` describes.
UniqueFile OpenSampleSource(const std::string& wavPath, const WAVInfo& info)
{
    UniqueFile wav = OpenFile(wavPath, "rb");
    if (!wav) {
        SetError(XIError::kCantOpen, wavPath);
        return wav;
    }
    if (uint64_t{info.dataOffset} + SampleBytes(info) > FileSize(wav.get())) {
        FileEndsEarly(wavPath);
        wav.reset();
    }
    return wav;
}

// The kept points, scaled, as XI deltas: each the difference to the scaled
// point before, one byte or two (low first), wrapping.
bool WriteSampleData(std::FILE* wav, const std::string& wavPath, const WAVInfo& info, std::FILE* out)
{
    const uint32_t count = PointCount(info);
    Pass pass(static_cast<int32_t>(count / kPointsPerProgressStep), "Adding Sample to XI");
    PointReader points(wav, info.sixteenBit);
    const uint32_t size = PointSize(info.sixteenBit);
    Block block;
    XIDeltaEncoder encoder(info.sixteenBit);
    std::vector<uint8_t> bytes;
    bytes.reserve(2 * kPointsPerProgressStep);
    uint64_t at = info.dataOffset;
    for (uint32_t left = count; left > 0;) {
        const size_t n = std::min<size_t>(left, kPointsPerProgressStep);
        if (!points.Read(at, n, block)) return FileEndsEarly(wavPath);
        bytes.clear();
        for (size_t i = 0; i < n; ++i) encoder.Append(ScalePoint(block[i], info.volumeScale, info.sixteenBit), bytes);
        if (!WriteWhole(out, bytes.data(), bytes.size())) return SetError(XIError::kCantCreate);
        at += n * size;
        left -= static_cast<uint32_t>(n);
        pass.Done(n);
    }
    return true;
}

// Builds the file beside its destination and puts it in place only when it
// is complete, so that a failure leaves neither half an instrument nor a
// damaged earlier file.
bool WriteNewXI(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    switch (ReplaceFileWith(path, write)) {
    case ReplaceResult::kOk: return true;
    case ReplaceResult::kWriteFailed: return false;  // `write` said why
    default: return SetError(XIError::kCantCreate);
    }
}

bool ValidKey(int key)
{
    return key >= 0 && key < static_cast<int>(kXIKeys);
}

} // namespace

bool IsWAVFile(const std::string& path)
{
    UniqueFile file = OpenFile(path, "rb");
    RiffHeader riff;
    return file && ReadRecord(file.get(), 0, riff) && IdIs(riff.id, kRiffId) && IdIs(riff.form, kWaveFormId);
}

bool ReadWAVInfo(const std::string& path, WAVInfo& info, int startLevel, int endLevel, bool maximize)
{
    info = {};
    UniqueFile file = OpenFile(path, "rb");
    if (!file) return SetError(XIError::kCantOpen, path);
    WAVInfo found;
    if (!ReadChunks(file.get(), path, found)) return false;
    PointReader points(file.get(), found.sixteenBit);
    if (startLevel > 0 && !CutStart(points, startLevel, found)) return FileEndsEarly(path);
    if (endLevel > 0 && !CutEnd(points, endLevel, found)) return FileEndsEarly(path);
    found.volumeScale = 1.0;
    if (maximize && !FindVolumeScale(points, found)) return FileEndsEarly(path);
    info = found;
    return true;
}

std::optional<XITuning> TuneSample(uint32_t rate, int key)
{
    if (rate == 0 || !ValidKey(key)) return std::nullopt;
    const double w = kUnitsPerOctave * (std::log(static_cast<double>(rate) / kXIBaseRate) / std::log(2.0)) + kBaseUnits;
    const int semitones = static_cast<int>(w / kUnitsPerSemitone);  // truncated toward zero
    const int relativeNote = semitones - key;
    if (relativeNote < kMinRelativeNote || relativeNote > kMaxRelativeNote) return std::nullopt;
    const int finetune = static_cast<int>(2 * w - 2.0 * kUnitsPerSemitone * semitones);
    return XITuning{static_cast<int8_t>(relativeNote), static_cast<int8_t>(finetune)};
}

std::optional<int> ReadWAVRootKey(const std::string& path)
{
    UniqueFile file = OpenFile(path, "rb");
    if (!file) return std::nullopt;
    RiffHeader riff;
    if (!ReadRecord(file.get(), 0, riff) || !IdIs(riff.id, kRiffId) || !IdIs(riff.form, kWaveFormId))
        return std::nullopt;
    const uint64_t fileSize = FileSize(file.get());
    const uint64_t riffEnd = std::min<uint64_t>(uint64_t{riff.size} + kRiffChunkHeaderSize, fileSize);
    // Writers put "smpl" before the data or after it.
    for (uint64_t at = kRiffHeaderSize; at < riffEnd;) {
        RiffChunkHeader chunk;
        if (!ReadRecord(file.get(), at, chunk)) break;
        const uint64_t body = at + kRiffChunkHeaderSize;
        if (IdIs(chunk.id, kSamplerChunkId)) {
            // manufacturer, product, sample period, then the unity note
            struct { le32 manufacturer, product, samplePeriod, unityNote; } sampler;
            if (chunk.size < sizeof sampler || !ReadRecord(file.get(), body, sampler)) return std::nullopt;
            const uint32_t note = sampler.unityNote;
            if (note >= kXIKeys) return std::nullopt;
            return static_cast<int>(note);
        }
        at = NextChunk(file.get(), body, chunk.size);
    }
    return std::nullopt;
}

SampleKeys KeysForSample(uint32_t rate, std::optional<int> root, const XIKeyMap* keyMap)
{
    SampleKeys offered;
    for (int key = 0; key < static_cast<int>(kXIKeys); ++key) {
        if (keyMap && (*keyMap)[static_cast<size_t>(key)] != 0) continue;
        if (rate != 0 && !TuneSample(rate, key)) continue;
        offered.keys.push_back(key);
    }
    const auto has = [&](int key) {
        return std::find(offered.keys.begin(), offered.keys.end(), key) != offered.keys.end();
    };
    if (root && has(*root))
        offered.initial = *root;
    else if (has(kDefaultSampleKey))
        offered.initial = kDefaultSampleKey;
    else if (!offered.keys.empty())
        offered.initial = offered.keys.front();
    return offered;
}

SampleKeys KeysForWAV(const std::string& path, const XIKeyMap* keyMap)
{
    WAVInfo info;
    const int16_t keptError = LastError();
    const std::string keptName = ErrorName();
    const bool read = ReadWAVInfo(path, info, 0, 0, false);
    LastError() = keptError;
    ErrorName() = keptName;
    return KeysForSample(read ? info.rate : 0, ReadWAVRootKey(path), keyMap);
}

bool CreateXIFromWAV(const std::string& xiPath, const std::string& wavPath, const WAVInfo& info, int key)
{
    if (key == kEmptyDrumXIKey) {
        return WriteNewXI(xiPath, [&](std::FILE* out) {
            const XISampleHeader empty[1]{};
            std::vector<uint8_t> bytes;
            AppendXIHeaders(NewHeader(wavPath, false), empty, bytes);
            return WriteWhole(out, bytes.data(), bytes.size()) || SetError(XIError::kCantCreate);
        });
    }
    // Everything that can refuse is checked before a file is made.
    const std::optional<XITuning> tuning = TuneSample(info.rate, key);
    if (!tuning) return SetError(XIError::kWavKeyOutOfRange);
    UniqueFile wav = OpenSampleSource(wavPath, info);
    if (!wav) return false;
    return WriteNewXI(xiPath, [&](std::FILE* out) {
        const XISampleHeader sample[1] = {NewSampleHeader(info, wavPath, *tuning)};
        std::vector<uint8_t> bytes;
        AppendXIHeaders(NewHeader(wavPath, true), sample, bytes);
        if (!WriteWhole(out, bytes.data(), bytes.size())) return SetError(XIError::kCantCreate);
        return WriteSampleData(wav.get(), wavPath, info, out);
    });
}

bool AddWAVToXI(const std::string& xiPath, int slot, const std::string& wavPath, const WAVInfo& info, int key)
{
    // Outside these the key map entry or the sample count would overrun.
    if (!ValidKey(key) || slot < 1 || slot >= kXIMaxSamples) return SetError(XIError::kWavKeyOutOfRange);
    UniqueFile xi = OpenFile(xiPath, "rb");
    if (!xi) return SetError(XIError::kCantOpen, xiPath);

    // Read and check everything before the first byte is written.
    XILayout layout;
    if (!ReadXILayout(xi.get(), xiPath, layout)) return false;
    XIHeader& header = layout.header;
    const auto& samples = layout.samples;
    const uint16_t oldCount = header.sampleCount;
    const std::optional<XITuning> tuning = TuneSample(info.rate, key);
    if (!tuning) return SetError(XIError::kWavKeyOutOfRange);
    UniqueFile wav = OpenSampleSource(wavPath, info);
    if (!wav) return false;

    SetTrackerName(header);
    header.keyMap[key] = static_cast<uint8_t>(slot);
    const uint16_t count = std::max<uint16_t>(oldCount, static_cast<uint16_t>(slot + 1));
    header.sampleCount = count;
    return RewriteXI(xiPath, [&](std::FILE* out) {
        if (!WriteWhole(out, &header, sizeof header)) return SetError(XIError::kCantCreate);
        std::array<uint32_t, kXIMaxSamples> oldLengths{};  // data bytes of each sample in the XI
        for (uint16_t i = 0; i < count; ++i) {
            oldLengths[i] = samples[i].length;
            const XISampleHeader written = i == slot ? NewSampleHeader(info, wavPath, *tuning) : samples[i];
            if (!WriteWhole(out, &written, sizeof written)) return SetError(XIError::kCantCreate);
        }
        BlockCopier copier;
        for (uint16_t i = 0; i < count; ++i) {
            PumpMessages();
            // A sample that was in the slot gives way to the new one.
            switch (copier.Move(xi.get(), i == slot ? nullptr : out, oldLengths[i])) {
            case BlockCopier::Result::kOk: break;
            case BlockCopier::Result::kShortRead: return FileEndsEarly(xiPath);
            case BlockCopier::Result::kShortWrite: return SetError(XIError::kCantCreate);
            }
            if (i == slot && !WriteSampleData(wav.get(), wavPath, info, out)) return false;
        }
        return true;
    });
}

} // namespace sevrak
