#include "instruments/xi_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "instruments/last_error.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/progress.h"
#include "platform/safe_replace.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

// An empty `file` means closed. While reading, `next` counts the headers taken from the stream;
// during a rewrite it is the index in `rewrite->samples` where the next given header goes.
struct SequentialReader {
    UniqueFile file;
    std::string path;
    uint16_t count = 0;  // sample headers in the file
    uint16_t next = 0;   // index of the next one to read or write
    // A rewrite under way: the new header and the sample headers given so
    // far, written with the last one.
    std::optional<XILayout> rewrite;
};

// One per thread, so threads can each read an XI without a lock, but a sequence of calls must stay
// on the thread that started it.
thread_local SequentialReader tReader;

// A file shorter than the header leaves zeros, which fail the signature or
// count no samples. A read error does the same.
XIHeader ReadHeader(std::FILE* file)
{
    XIHeader header{};
    std::fread(&header, 1, sizeof header, file);
    return header;
}


// The field may use all 22 bytes without a NUL, so the search is bounded by its size. The target
// has 23 bytes and is zeroed first, which leaves a terminator even after a full name.
void CopyName(const char (&from)[kXINameSize], XIName& to)
{
    to.fill('\0');
    const char* end = std::find(from, from + kXINameSize, '\0');
    std::copy(from, end, to.begin());
}


// Starts the reader on `path`; false (with the error set) when the file is
// not an XI.
bool StartReader(const std::string& path, const char* mode, XIHeader& header)
{
    // Done before anything can fail, so that after a failed start the Next calls can't go on with
    // the previous file.
    CloseXI();
    UniqueFile file = OpenFile(path, mode);
    if (!file) return SetError(XIError::kCantOpen, path);
    header = ReadHeader(file.get());
    if (!IsValidXIHeader(header)) return NotOfKind(XIError::kNotXI, file.get(), path);
    ClampXIHeader(header);
    ClearMissingSampleKeys(header.keyMap, header.sampleCount);
    // Until here only the local holds the file, so the returns above leave the reader closed. The
    // stream now stands just past the instrument header, where the first sample header begins.
    tReader = {std::move(file), path, header.sampleCount, 0, std::nullopt};
    return true;
}

// Code 10 when no sample header is left; the reader is then closed.
bool ReaderHasNext()
{
    // A reader that was never started fails this test too and reports the same code 10.
    if (tReader.file && tReader.next < tReader.count) return true;
    CloseXI();
    return SetError(XIError::kNoMoreSamples);
}

// The rewritten headers, then everything after the old ones (the sample
// data and whatever a tracker left behind it), replacing the file whole.
bool CommitRewrite()
{
    // These refer into tReader, so the reader has to stay open until the replacement is done;
    // WriteSampleHeader closes it afterwards.
    const XILayout& layout = *tReader.rewrite;
    const std::string& path = tReader.path;
    std::FILE* from = tReader.file.get();
    const ReplaceResult replaced = ReplaceFileWith(path, [&](std::FILE* out) {
        std::vector<uint8_t> headers;
        AppendXIHeaders(layout.header, std::span(layout.samples).first(tReader.count), headers);
        if (!WriteWhole(out, headers.data(), headers.size())) return SetError(XIError::kCantCreate);
        // The count is unchanged, so the new headers are as long as the old ones and their size is
        // also where the old sample data starts: with 3 samples, 298 + 3 * 40 = 418.
        if (std::fseek(from, static_cast<long>(headers.size()), SEEK_SET) != 0)
            return FileEndsEarly(path);
        BlockCopier copier;
        switch (copier.CopyAll(from, out)) {
        case BlockCopier::Result::kOk: return true;
        case BlockCopier::Result::kShortRead: return FileEndsEarly(path);
        case BlockCopier::Result::kShortWrite: return SetError(XIError::kCantCreate);
        }
        return false;
    });
    switch (replaced) {
    case ReplaceResult::kOk: return true;
    case ReplaceResult::kWriteFailed: return false;  // the copy said why
    default: return SetError(XIError::kCantCreate);
    }
}

} // namespace

bool HasXISignature(const XIHeader& header)
{
    return std::memcmp(header.signature, kXISignature.data(), kXISignatureSize) == 0;
}

bool IsValidXIHeader(const XIHeader& header)
{
    // More samples than an instrument holds would overrun every per-sample
    // table, so such a file is not one of ours.
    return HasXISignature(header) && header.sampleCount <= kXIMaxSamples;
}

void ClampXILoop(XISampleHeader& sample)
{
    // For 16-bit data the mask drops the low bit. Length 101, loop start 51 and loop length 80
    // give start 50 and loop length 50. `sample.length` itself stays 101, because ClearXISample
    // moves that many bytes of data.
    const uint32_t align = (sample.type & XISampleHeader::k16Bit) ? ~uint32_t{1} : ~uint32_t{0};
    const uint32_t length = sample.length & align;
    const uint32_t start = std::min<uint32_t>(sample.loopStart, length) & align;
    sample.loopStart = start;
    // `start` is at most `length`, so the subtraction can't wrap. A loop that starts at or past
    // the end gets length 0 here and loses its loop bits below, while k16Bit stays.
    sample.loopLength = std::min<uint32_t>(sample.loopLength, length - start) & align;
    if (sample.loopLength == 0) sample.type = static_cast<uint8_t>(sample.type & ~XISampleHeader::kLoopTypeMask);
}

void ClampXISample(XISampleHeader& sample)
{
    sample.volume = std::min(sample.volume, kXIFullLevel);
    // Players give the other bits meanings of their own (0x20 stereo data),
    // and the reserved byte too (0xAD: ADPCM-packed data).
    sample.type = static_cast<uint8_t>(sample.type & (XISampleHeader::kLoopTypeMask | XISampleHeader::k16Bit));
    sample.reserved = 0;
    if ((sample.type & XISampleHeader::kLoopTypeMask) == XISampleHeader::kLoopTypeMask)
        sample.type = static_cast<uint8_t>((sample.type & ~XISampleHeader::kLoopTypeMask) | XISampleHeader::kLoopForward);
    ClampXILoop(sample);
}

namespace {

constexpr uint8_t kEnvelopeTypeBits = XIHeader::kEnvelopeOn | XIHeader::kEnvelopeSustain | XIHeader::kEnvelopeLoop;

// The flags and point numbers an envelope of `kept` points can hold: the
// sustain and loop off (and their numbers 0) where they name a point it
// lacks, the envelope off without points, the points past the last zeros.
void FitEnvelopeTo(XIEnvelopePoint (&points)[kXIEnvelopePoints], int kept, uint8_t& count, uint8_t& sustain,
                   uint8_t& loopStart, uint8_t& loopEnd, uint8_t& type)
{
    count = static_cast<uint8_t>(kept);
    for (int i = kept; i < static_cast<int>(kXIEnvelopePoints); ++i) points[i] = {};
    type = static_cast<uint8_t>(type & kEnvelopeTypeBits);
    if (sustain >= kept) {
        type = static_cast<uint8_t>(type & ~XIHeader::kEnvelopeSustain);
        sustain = 0;
    }
    if (loopStart > loopEnd || loopEnd >= kept) {
        type = static_cast<uint8_t>(type & ~XIHeader::kEnvelopeLoop);
        loopStart = loopEnd = 0;
    }
    if (kept == 0) type = static_cast<uint8_t>(type & ~XIHeader::kEnvelopeOn);
}

void ClampEnvelope(XIEnvelopePoint (&points)[kXIEnvelopePoints], uint8_t& count, uint8_t& sustain, uint8_t& loopStart,
                   uint8_t& loopEnd, uint8_t& type)
{
    int kept = std::min<int>(count, kXIEnvelopePoints);
    for (int i = 0; i < kept; ++i) {
        points[i].y = std::min<uint16_t>(points[i].y, kXIFullLevel);
        if (i > 0 && points[i].x <= points[i - 1].x) {
            if (points[i - 1].x >= kXIMaxEnvelopeTick) {
                kept = i;
                break;
            }
            points[i].x = static_cast<uint16_t>(points[i - 1].x + 1);
        }
        // Players that keep positions signed would go back to before the start.
        if (points[i].x > kXIMaxEnvelopeTick) {
            kept = i;
            break;
        }
    }
    FitEnvelopeTo(points, kept, count, sustain, loopStart, loopEnd, type);
}

} // namespace

void ClampXIHeader(XIHeader& h)
{
    ClampEnvelope(h.volumeEnvelope, h.volumePoints, h.volumeSustain, h.volumeLoopStart, h.volumeLoopEnd, h.volumeType);
    ClampEnvelope(h.panningEnvelope, h.panningPoints, h.panningSustain, h.panningLoopStart, h.panningLoopEnd,
                  h.panningType);
    if (h.vibratoType > kXILastVibratoType) h.vibratoType = 0;
    h.vibratoDepth = std::min(h.vibratoDepth, kXIMaxVibratoDepth);
    h.vibratoRate = std::min(h.vibratoRate, kXIMaxVibratoRate);
    h.fadeout = std::min<uint16_t>(h.fadeout, kXIMaxFadeout);
}

// With a count of 3, values 3 and up become 0; with a count of 0 every key does.
void ClearMissingSampleKeys(std::span<uint8_t, kXIKeys> keyMap, uint16_t sampleCount)
{
    for (uint8_t& sample : keyMap)
        if (sample >= sampleCount) sample = 0;
}

void SetXIName(char (&field)[kXINameSize], std::string_view text)
{
    // Zeroed first, so a short text is followed by NULs. A text of 22 bytes or more fills the
    // field and leaves no terminator.
    std::memset(field, 0, kXINameSize);
    std::memcpy(field, text.data(), std::min(text.size(), kXINameSize));
}

XIHeader NewXIHeader(std::string_view name, uint16_t sampleCount)
{
    // The fields not set below stay zero: both envelopes are off and every key names sample 0.
    XIHeader header{};
    std::memcpy(header.signature, kXISignature.data(), kXISignatureSize);
    SetXIName(header.name, name);
    header.marker = kXIMarker;
    SetTrackerName(header);
    header.version = kXIVersion;
    header.sampleCount = sampleCount;
    return header;
}

// The structs have the file's layout, held to 298 and 40 bytes by static_asserts, so their raw
// bytes are the encoding. What `out` already holds is kept in front.
void AppendXIHeaders(const XIHeader& header, std::span<const XISampleHeader> samples, std::vector<uint8_t>& out)
{
    const auto bytes = [&out](const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        out.insert(out.end(), p, p + size);
    };
    bytes(&header, sizeof header);
    for (const XISampleHeader& s : samples) bytes(&s, sizeof s);
}

void SetTrackerName(XIHeader& header)
{
    // The name is shorter than the field, so without this the tail of a longer old name would
    // remain.
    std::memset(header.trackerName, 0, kXITrackerNameSize);
    std::memcpy(header.trackerName, kXITrackerName.data(), kXITrackerName.size());
}

namespace {

void RetimeEnvelope(XIEnvelopePoint (&points)[kXIEnvelopePoints], uint8_t& count, uint8_t& sustain, uint8_t& loopStart,
                    uint8_t& loopEnd, uint8_t& type, double factor)
{
    const int given = std::min<int>(count, kXIEnvelopePoints);
    std::array<long, kXIEnvelopePoints> was{};
    for (int i = 0; i < given; ++i) was[i] = points[i].x;
    // A release is heard from the key-off, which finds the envelope at its
    // sustain point: the points after it keep their distance from it.
    const int from = (type & XIHeader::kEnvelopeSustain) && sustain < given ? sustain : given;
    int kept = 0;
    long last = -1;
    for (int i = 0; i < given; ++i) {
        long x = i > from ? points[from].x + std::lround((was[i] - was[from]) * factor) : std::lround(was[i] * factor);
        // Points keep rising (ClampXIHeader made them rise).
        if (i > 0) x = std::max(x, last + 1);
        if (x > kXIMaxEnvelopeTick) break;
        points[i].x = static_cast<uint16_t>(x);
        last = x;
        ++kept;
    }
    // A first point pushed past the last position leaves none: the envelope is off.
    FitEnvelopeTo(points, kept, count, sustain, loopStart, loopEnd, type);
}

// Scales a count of ticks, keeping one that was there at least 1.
long Scaled(long value, double factor, long highest)
{
    // Zero stays zero, while 1 at factor 0.4 rounds to 0 and is lifted to 1, so a slow fadeout or
    // vibrato does not stop altogether.
    if (value == 0) return 0;
    return std::clamp(std::lround(value * factor), 1L, highest);
}

} // namespace

void RetimeXIHeader(XIHeader& h, double tickSeconds)
{
    // Put as a negation so that NaN is refused too; the header then stays as it is.
    if (!(tickSeconds > 0) || !std::isfinite(tickSeconds)) return;
    // For ticks of 0.01 s the factor is 0.02 / 0.01 = 2: lengths counted in ticks double, and
    // amounts applied per tick halve.
    const double factor = kXIReferenceTickSeconds / tickSeconds;  // ticks of ours per reference tick
    if (factor == 1) return;
    RetimeEnvelope(h.volumeEnvelope, h.volumePoints, h.volumeSustain, h.volumeLoopStart, h.volumeLoopEnd, h.volumeType,
                   factor);
    RetimeEnvelope(h.panningEnvelope, h.panningPoints, h.panningSustain, h.panningLoopStart, h.panningLoopEnd,
                   h.panningType, factor);
    // A fadeout is taken off once a tick, a vibrato moves on once a tick.
    h.fadeout = static_cast<uint16_t>(Scaled(h.fadeout, 1 / factor, kXIMaxFadeout));
    h.vibratoRate = static_cast<uint8_t>(Scaled(h.vibratoRate, 1 / factor, kXIMaxVibratoRate));
    // A sweep is a length in ticks, so it takes the factor itself and not its inverse: at factor 2
    // a sweep of 20 becomes 40, while a fadeout of 400 becomes 200.
    h.vibratoSweep = static_cast<uint8_t>(Scaled(h.vibratoSweep, factor, 255));
}

bool IsXIFile(const std::string& path)
{
    // Opened apart from the thread's reader, here and in ReadXIHeader, so a sequential read under
    // way is not disturbed.
    UniqueFile file = OpenFile(path, "rb");
    return file && IsValidXIHeader(ReadHeader(file.get()));
}

bool ReadXIHeader(const std::string& path, XIHeader& header)
{
    UniqueFile file = OpenFile(path, "rb");
    if (!file) return SetError(XIError::kCantOpen, path);
    header = ReadHeader(file.get());
    if (!IsValidXIHeader(header)) return NotOfKind(XIError::kNotXI, file.get(), path);
    ClampXIHeader(header);
    ClearMissingSampleKeys(header.keyMap, header.sampleCount);
    return true;
}

bool OpenXI(const std::string& path, XIName& name)
{
    XIHeader header;
    if (!StartReader(path, "rb", header)) return false;
    // Reached only on success; after a failure `name` still holds what the caller had in it.
    CopyName(header.name, name);
    return true;
}

bool OpenXIWithMap(const std::string& path, XIName& name, XIKeyMap& keyMap)
{
    XIHeader header;
    if (!StartReader(path, "rb", header)) return false;
    CopyName(header.name, name);
    std::copy(std::begin(header.keyMap), std::end(header.keyMap), keyMap.begin());
    return true;
}

bool NextSampleHeader(XISampleHeader& header)
{
    if (!ReaderHasNext()) return false;
    if (std::fread(&header, 1, sizeof header, tReader.file.get()) != sizeof header) {
        // Copied first, because CloseXI clears the path along with the rest of the reader.
        const std::string path = tReader.path;
        CloseXI();
        return FileEndsEarly(path);
    }
    ClampXISample(header);
    ++tReader.next;
    return true;
}

bool NextSampleName(XIName& name)
{
    // Takes its header through NextSampleHeader, so name and header calls share one position and
    // can be mixed, each passing one sample.
    XISampleHeader header;
    if (!NextSampleHeader(header)) return false;
    CopyName(header.name, name);
    return true;
}

void CloseXI()
{
    // Replacing the reader with an empty one also drops a rewrite under way, before any of it has
    // reached the file.
    tReader = {};
}

uint16_t RewriteXIHeader(const std::string& path, const XIName& name, const XIKeyMap& keyMap)
{
    XIHeader header;
    if (!StartReader(path, "rb", header)) return 0;
    if (header.sampleCount == 0) {
        // Callers take 0 as failure.
        CloseXI();
        SetError(XIError::kNoMoreSamples, path);
        return 0;
    }
    // Everything is read and checked now; the file is written only as a
    // whole, when the last sample header has been given.
    XILayout layout;
    // StartReader has read past the instrument header, and ReadXILayout expects the start of the
    // file.
    std::rewind(tReader.file.get());
    if (!ReadXILayout(tReader.file.get(), path, layout)) {
        CloseXI();
        return 0;
    }
    SetTrackerName(layout.header);
    // All 22 bytes go in as given, even those after a NUL; the buffer's 23rd byte has no place in
    // the file.
    std::memcpy(layout.header.name, name.data(), kXINameSize);
    std::copy(keyMap.begin(), keyMap.end(), layout.header.keyMap);
    ClearMissingSampleKeys(layout.header.keyMap, header.sampleCount);
    // From here on WriteSampleHeader accepts headers. `next` is still 0, so the first one given
    // replaces sample 0's.
    tReader.rewrite = layout;
    return header.sampleCount;
}

bool WriteSampleHeader(const XISampleHeader& header)
{
    if (!ReaderHasNext()) return false;  // none past the last
    if (!tReader.rewrite) {
        // A reader started for reading only.
        const std::string path = tReader.path;
        CloseXI();
        return FileEndsEarly(path);
    }
    // The clamp works on this stored copy, so the caller's header is not changed.
    XISampleHeader& given = tReader.rewrite->samples[tReader.next++];
    given = header;
    ClampXISample(given);
    if (tReader.next < tReader.count) return true;
    // Kept in a variable because the reader must be open during the commit and closed afterwards,
    // whether it worked or not.
    const bool written = CommitRewrite();
    CloseXI();
    return written;
}

bool ReadXILayout(std::FILE* file, const std::string& path, XILayout& layout)
{
    layout = {};
    layout.header = ReadHeader(file);
    if (!IsValidXIHeader(layout.header)) return NotOfKind(XIError::kNotXI, file, path);
    const uint16_t count = layout.header.sampleCount;
    // Where the last sample's data ends. It is summed in 64 bits, since sixteen 32-bit lengths can
    // pass 32 bits. Two samples of 1000 and 500 bytes need 298 + 80 + 1500 = 1878 bytes.
    uint64_t end = kXIHeaderSize + uint64_t{count} * kXISampleHeaderSize;
    for (uint16_t i = 0; i < count; ++i) {
        XISampleHeader& sample = layout.samples[i];
        if (std::fread(&sample, 1, sizeof sample, file) != sizeof sample) return FileEndsEarly(path);
        end += sample.length;
        ClampXISample(sample);
    }
    ClampXIHeader(layout.header);
    ClearMissingSampleKeys(layout.header.keyMap, count);
    // A file longer than its headers announce passes; only a shorter one is refused.
    return end <= FileSize(file) || FileEndsEarly(path);
}

bool ClearXISample(const std::string& path, int sample)
{
    UniqueFile xi = OpenFile(path, "rb");
    if (!xi) return SetError(XIError::kCantOpen, path);

    // Read and check everything before the first byte is written.
    XILayout layout;
    if (!ReadXILayout(xi.get(), path, layout)) return false;
    XIHeader& header = layout.header;
    const auto& samples = layout.samples;
    const uint16_t count = header.sampleCount;

    SetTrackerName(header);
    // The range check guards the cast, which would turn 257 into 1 and take the keys of sample 1.
    // A number outside the instrument matches no index below either, so every sample is kept.
    if (sample >= 0 && sample <= UINT8_MAX)
        std::replace(std::begin(header.keyMap), std::end(header.keyMap), static_cast<uint8_t>(sample), uint8_t{0});
    return RewriteXI(path, [&](std::FILE* out) {
        if (!WriteWhole(out, &header, sizeof header)) return SetError(XIError::kCantCreate);
        for (uint16_t i = 0; i < count; ++i) {
            // The emptied sample keeps its slot, so the samples after it keep their numbers and
            // the key map stays right.
            const XISampleHeader written = i == sample ? XISampleHeader{} : samples[i];
            if (!WriteWhole(out, &written, sizeof written)) return SetError(XIError::kCantCreate);
        }
        BlockCopier copier;
        // ReadXILayout left `xi` at the first sample's data, so the moves follow header order
        // without a seek. The emptied sample's bytes are moved too, with no target, to bring `xi`
        // to the next sample. Bytes after the last sample are not carried over, unlike in
        // CommitRewrite.
        for (uint16_t i = 0; i < count; ++i) {
            PumpMessages();
            switch (copier.Move(xi.get(), i == sample ? nullptr : out, samples[i].length)) {
            case BlockCopier::Result::kOk: break;
            case BlockCopier::Result::kShortRead: return FileEndsEarly(path);
            case BlockCopier::Result::kShortWrite: return SetError(XIError::kCantCreate);
            }
        }
        return true;
    });
}

bool RewriteXI(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    switch (ReplaceFileWith(path, write)) {
    case ReplaceResult::kOk: return true;
    case ReplaceResult::kCantCreate: return SetError(XIError::kCantCreateTemp, ReplaceTempPattern(path));
    case ReplaceResult::kWriteFailed: return false;  // `write` said why
    // Neither is a failure of `write`, so no error has been set yet and the general one below
    // applies.
    case ReplaceResult::kCantSync:
    case ReplaceResult::kCantRename: break;
    }
    return SetError(XIError::kCantCreate);
}

bool FileEndsEarly(const std::string& path)
{
    // Code 11 counts as a file error, so InstrumentMessageText adds this note to the text.
    NoteShortFile(path);
    return SetError(XIError::kUnexpectedEnd, path);
}

namespace {
// Kept for IsFileError, which can't tell from the code alone whether the file was of another kind
// or could not be read.
thread_local bool tUnreadable = false;  // the last NotOfKind's read failed
} // namespace

bool NotOfKind(int16_t code, std::FILE* file, const std::string& path)
{
    // A short fread can mean the end of the file or a failure, and ferror tells them apart.
    // `errno` must still be the read's, so callers should come here directly after reading. Set on
    // every call, so an earlier failure does not linger.
    tUnreadable = std::ferror(file) != 0;
    if (tUnreadable) NoteFileFailure(path, errno);
    // Of the codes for a wrong kind of file, only kNotXI has a "%s" in its text to fill with the
    // path.
    return SetError(code, code == XIError::kNotXI ? std::string_view(path) : std::string_view());
}

bool IsFileError(int16_t code)
{
    if ((code == XIError::kNotXI || code == XIError::kNotWav) && tUnreadable) return true;
    return code == XIError::kCantCreate || code == XIError::kCantOpen || code == XIError::kUnexpectedEnd ||
           code == XIError::kCantCreateTemp;
}

std::string InstrumentErrorText()
{
    struct Text {
        int16_t code;
        std::string_view text;
    };
    static constexpr Text kTexts[] = {
        {XIError::kCantCreate, "Can't create the file"},
        {XIError::kCantOpen, "Can't open the file - %s"},
        {XIError::kNotXI, "The file - %s - is not an XI instrument file"},
        {XIError::kNoMemory, "Can't allocate the required memory"},
        {XIError::kWavKeyOutOfRange, "The WAV can't be assigned to the selected key/note."},
        {XIError::kUnexpectedEnd, "Unexpected end of file - %s"},
        {XIError::kCantCreateTemp, "Can't create temp file - %s"},
        {XIError::kWavUnsupported, "This WAVE has an unsupported format."},
        {XIError::kNotWav, "This file is not a WAVE file."},
        {XIError::kWavNotMono, "Only mono WAVEs are allowed. This WAVE is not mono."},
    };
    const int16_t code = LastError();
    for (const Text& t : kTexts) {
        if (t.code != code) continue;
        std::string text(t.text);
        // Replaced as plain text and not through a format call, so a percent sign in a file name
        // comes out unchanged.
        if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, ErrorName());
        return text;
    }
    // Code 10, the end of the samples, has no text above and reads "? (10)".
    return "? (" + std::to_string(code) + ")";
}

std::string InstrumentMessageText()
{
    const std::string text = InstrumentErrorText();
    // The note is added only to file errors; otherwise a reason left from another file could be
    // attached to, say, a stereo WAV.
    return IsFileError(LastError()) ? WithFileFailure(text) : text;
}

} // namespace sevrak
