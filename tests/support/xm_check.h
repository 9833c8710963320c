// A structural check of an XM module, read here byte by byte from the
// offsets of the format and sharing no code with our writer, so that every
// module a test leaves behind is held against the format itself: the
// header and its counts, every pattern's packed data, every instrument and
// sample header, that each reference (order entry, note cell, key map
// entry, loop, envelope point) lands inside what the module holds, and that
// every field players read their own ways when out of range (volumes,
// envelope levels, positions and order, loop and vibrato types, vibrato
// depth and rate, fadeout) is in range, and that no bit or byte the format
// leaves undefined is set (envelope and sample type bits, the sample's
// reserved byte, which players take for ADPCM data, the instrument's
// reserved bytes, the odd byte of 16-bit data).
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sevrak::test {

namespace xm_check {

// The size stated here includes its own four bytes, so the first pattern starts at 60 plus that
// size: a header with room for 256 orders states 20 + 256 = 276, and its patterns begin at 336.
inline constexpr size_t kHeaderSizeOffset = 60;   // the header's size counts from here
inline constexpr size_t kMinHeaderSize = 20;      // song length through BPM
inline constexpr size_t kOrderOffset = 80;
inline constexpr size_t kMaxOrders = 256;
inline constexpr size_t kMinPatternHeaderSize = 9;
inline constexpr int kMaxRows = 256;
inline constexpr int kMinChannels = 2, kMaxChannels = 32;
inline constexpr int kMaxPatterns = 256;
inline constexpr int kMaxInstruments = 128;
inline constexpr int kMaxSamples = 16;
inline constexpr size_t kMinInstrumentHeaderSize = 29;  // through the sample count
// Counts the 22 reserved bytes that begin at offset 241. CheckInstrument also accepts a header
// that stops just before them, at 263 - 22 = 241 bytes.
inline constexpr size_t kFullInstrumentHeaderSize = 263;
inline constexpr size_t kSampleHeaderSize = 40;
inline constexpr size_t kKeys = 96;
inline constexpr int kEnvelopePoints = 12;
inline constexpr int kFullLevel = 64;  // of a sample's volume and an envelope point
inline constexpr int kLastVibratoType = 3;
inline constexpr int kMaxVibratoDepth = 15, kMaxVibratoRate = 63;
inline constexpr int kMaxFadeout = 4095;
inline constexpr int kMaxEnvelopeTick = 32767;  // positions some players keep signed
inline constexpr int kEnvelopeTypeBits = 0x07;  // on, sustain, loop
inline constexpr int kSampleTypeBits = 0x13;    // loop type, 16-bit
inline constexpr size_t kInstrumentReservedOffset = 241, kInstrumentReservedSize = 22;
inline constexpr int kKeyOff = 97;
inline constexpr int kLastEffect = 35;  // 'Z'

// Little-endian reads that see zeros past the end, so that a short record
// reads as a zero-filled one; callers check the sizes first.
class Bytes {
public:
    explicit Bytes(std::span<const uint8_t> data) : data_(data) {}
    size_t size() const { return data_.size(); }
    // The other reads are built on this bound, so a wrong offset yields zeros instead of a read
    // outside the span.
    uint8_t u8(size_t at) const { return at < data_.size() ? data_[at] : 0; }
    uint16_t le16(size_t at) const { return static_cast<uint16_t>(u8(at) | u8(at + 1) << 8); }
    uint32_t le32(size_t at) const { return le16(at) | static_cast<uint32_t>(le16(at + 2)) << 16; }
    // Subtracts instead of adding at and n, since a sum of two large values could wrap and seem to
    // fit. With 100 bytes, at 90 and n 20 the test is 20 <= 10, which fails; n 0 right at the end
    // passes.
    bool Has(uint64_t at, uint64_t n) const { return at <= data_.size() && n <= data_.size() - at; }

private:
    std::span<const uint8_t> data_;
};

// Walks the module once from front to back. Only the header has a fixed place: each pattern or
// instrument check returns the offset where the next one begins, so the checks must run in file
// order. A value that is merely out of range is recorded and the walk goes on; one that hides
// where the next record starts ends it. The bytes are viewed, not copied, and must outlive the
// call to Run.
class Checker {
public:
    explicit Checker(std::span<const uint8_t> data) : in_(data) {}

    // Moves the list of problems out, so a checker serves for one run.
    std::vector<std::string> Run()
    {
        if (CheckHeader()) {
            // Held in 64 bits, so that adding 32-bit sizes taken from the file cannot wrap round
            // to an offset that looks valid.
            uint64_t at = kHeaderSizeOffset + headerSize_;
            for (int p = 0; p < patterns_ && at != kFailed; ++p) at = CheckPattern(p, at);
            // Instruments count from 1, as the note cells number them; there 0 stands for no
            // instrument.
            for (int i = 1; i <= instruments_ && at != kFailed; ++i) at = CheckInstrument(i, at);
        }
        return std::move(problems_);
    }

private:
    // No real offset can have this value, so it can share the return type with the offsets.
    static constexpr uint64_t kFailed = UINT64_MAX;

    void Problem(std::string text) { problems_.push_back(std::move(text)); }

    // Fills in the header size and the counts that the later checks rely on. False means the
    // patterns cannot be walked, not that a problem was found: a wrong version or tempo is
    // recorded and still gives true.
    bool CheckHeader()
    {
        static constexpr std::string_view kSignature = "Extended Module: ";
        if (!in_.Has(0, kHeaderSizeOffset + 4 + kMinHeaderSize)) {
            Problem("file of " + std::to_string(in_.size()) + " bytes is shorter than a module header");
            return false;
        }
        for (size_t i = 0; i < kSignature.size(); ++i) {
            if (in_.u8(i) == static_cast<uint8_t>(kSignature[i])) continue;
            Problem("no \"Extended Module: \" signature");
            return false;
        }
        if (in_.u8(37) != 0x1A) Problem("byte 37 is " + std::to_string(in_.u8(37)) + ", not 0x1A");
        if (in_.le16(58) != 0x0104) Problem("version " + std::to_string(in_.le16(58)) + " is not 0x0104");
        headerSize_ = in_.le32(kHeaderSizeOffset);
        // The lower bound also protects the subtraction of kMinHeaderSize further down, which is
        // unsigned and would wrap for a smaller size.
        if (headerSize_ < kMinHeaderSize || !in_.Has(kHeaderSizeOffset, headerSize_)) {
            Problem("header size " + std::to_string(headerSize_) + " does not fit the file");
            return false;
        }
        const int songLength = in_.le16(64), restart = in_.le16(66);
        channels_ = in_.le16(68);
        patterns_ = in_.le16(70);
        instruments_ = in_.le16(72);
        const int speed = in_.le16(76), bpm = in_.le16(78);
        // The order table fills what the header has left after its fixed fields, up to 256
        // entries. A header size of 30 leaves room for 10 orders, so a song length of 11 is a
        // problem.
        const size_t orders = std::min(kMaxOrders, headerSize_ - kMinHeaderSize);
        if (songLength < 1 || static_cast<size_t>(songLength) > orders)
            Problem("song length " + std::to_string(songLength) + " outside 1.." + std::to_string(orders));
        // With a song length of 0 the limit becomes 1, so a restart position of 0 does not add a
        // second problem to the one about the length.
        if (restart >= std::max(songLength, 1)) Problem("restart position " + std::to_string(restart) + " >= song length");
        if (channels_ < kMinChannels || channels_ > kMaxChannels || channels_ % 2 != 0)
            Problem("channel count " + std::to_string(channels_) + " is not even within 2..32");
        if (patterns_ > kMaxPatterns) Problem("pattern count " + std::to_string(patterns_) + " > 256");
        if (instruments_ > kMaxInstruments) Problem("instrument count " + std::to_string(instruments_) + " > 128");
        if (speed < 1 || speed > 31) Problem("speed " + std::to_string(speed) + " outside 1..31");
        if (bpm < 32 || bpm > 255) Problem("BPM " + std::to_string(bpm) + " outside 32..255");
        // Stops at the end of the table as well as at the song length, so that pattern bytes
        // behind a short header are not taken for orders.
        for (int i = 0; i < songLength && static_cast<size_t>(i) < orders; ++i) {
            const int pattern = in_.u8(kOrderOffset + static_cast<size_t>(i));
            if (pattern >= patterns_)
                Problem("order " + std::to_string(i) + " plays pattern " + std::to_string(pattern) + " >= " +
                        std::to_string(patterns_) + " patterns");
        }
        // One channel or an odd count was recorded above but still lets the cells be counted, so
        // the walk continues. Counts beyond the limits end it here, which also keeps the loops
        // over patterns and instruments short.
        return channels_ >= 1 && channels_ <= kMaxChannels && patterns_ <= kMaxPatterns && instruments_ <= kMaxInstruments;
    }

    // The offset after the pattern, or kFailed when what follows cannot be found.
    uint64_t CheckPattern(int p, uint64_t at)
    {
        const std::string name = "pattern " + std::to_string(p);
        if (!in_.Has(at, kMinPatternHeaderSize)) {
            Problem(name + ": header runs past the end of the file");
            return kFailed;
        }
        const uint32_t headerLength = in_.le32(at);
        const int rows = in_.le16(at + 5);
        const uint32_t packedSize = in_.le16(at + 7);
        if (headerLength < kMinPatternHeaderSize) Problem(name + ": header length " + std::to_string(headerLength) + " < 9");
        if (in_.u8(at + 4) != 0) Problem(name + ": packing type " + std::to_string(in_.u8(at + 4)) + " is not 0");
        if (rows < 1 || rows > kMaxRows) Problem(name + ": " + std::to_string(rows) + " rows outside 1..256");
        // A stated length below 9 is already recorded; the walk then takes 9, the size of the
        // fields just read. A longer header is skipped by its stated length.
        const uint64_t data = at + std::max<uint32_t>(headerLength, kMinPatternHeaderSize);
        if (!in_.Has(data, packedSize)) {
            Problem(name + ": packed data of " + std::to_string(packedSize) + " bytes runs past the end of the file");
            return kFailed;
        }
        // A packed size of 0 is how the format stores a pattern with nothing in it, so there are
        // no cells to expect.
        if (packedSize > 0) CheckCells(name, data, data + packedSize, rows);
        // Uses the stated size and not the place where the cells ended, so bad cells in one
        // pattern do not shift the patterns after it.
        return data + packedSize;
    }

    // Unpacks the cells row by row, channel by channel, and expects rows times channels of them to
    // use up the packed bytes exactly. It stops at the first cell that runs out of data.
    void CheckCells(const std::string& name, uint64_t at, uint64_t end, int rows)
    {
        const long cells = static_cast<long>(rows) * channels_;
        for (long cell = 0; cell < cells; ++cell) {
            const std::string where = name + " row " + std::to_string(cell / channels_) + " channel " +
                                      std::to_string(cell % channels_);
            if (at >= end) {
                Problem(name + ": packed data ends after " + std::to_string(cell) + " of " + std::to_string(cells) + " cells");
                return;
            }
            // A first byte with the high bit set is a mask whose low five bits tell which fields
            // follow. Any other first byte is itself the note, so it is not consumed here and all
            // five fields are read. For example 0x83 0x31 0x02 is note 49 with instrument 2, and
            // 0x80 alone is an empty cell.
            uint8_t flags = 0x1F;
            if (in_.u8(at) & 0x80) flags = in_.u8(at++) & 0x1F;
            // Fields the mask leaves out stay 0, which passes each check below. The fifth field,
            // the effect's parameter, is read to step over it and is not checked.
            uint8_t bytes[5] = {};
            for (int i = 0; i < 5; ++i) {
                if (!(flags >> i & 1)) continue;
                if (at >= end) {
                    Problem(where + ": cell runs past the packed data");
                    return;
                }
                bytes[i] = in_.u8(at++);
            }
            const int note = bytes[0], instrument = bytes[1], volume = bytes[2], effect = bytes[3];
            if (note > kKeyOff) Problem(where + ": note " + std::to_string(note) + " > 97");
            if (instrument > instruments_)
                Problem(where + ": instrument " + std::to_string(instrument) + " > " + std::to_string(instruments_) +
                        " instruments");
            // 0 is an empty column, 0x10 to 0x50 set the volume to 0 to 64, and effects start at
            // 0x60. The two gaps between these are refused.
            if ((volume >= 0x01 && volume < 0x10) || (volume > 0x50 && volume < 0x60))
                Problem(where + ": volume column byte " + std::to_string(volume) + " means nothing");
            if (effect > kLastEffect) Problem(where + ": effect " + std::to_string(effect) + " > 35");
        }
        if (at != end) Problem(name + ": " + std::to_string(end - at) + " bytes of packed data after the last cell");
    }

    uint64_t CheckInstrument(int n, uint64_t at)
    {
        const std::string name = "instrument " + std::to_string(n);
        // The order of the tests matters: the size field must be inside the file before its value
        // is used, and the header must reach the sample count, which ends at byte 29, before that
        // is read.
        if (!in_.Has(at, 4) || in_.le32(at) < kMinInstrumentHeaderSize || !in_.Has(at, in_.le32(at))) {
            Problem(name + ": header runs past the end of the file or is shorter than 29 bytes");
            return kFailed;
        }
        const uint32_t headerSize = in_.le32(at);
        const int samples = in_.le16(at + 27);
        if (samples > kMaxSamples) {
            Problem(name + ": sample count " + std::to_string(samples) + " > 16");
            return kFailed;
        }
        // Without samples the instrument ends with its header: no sample headers or data follow,
        // and the key map and envelopes are not looked at.
        if (samples == 0) return at + headerSize;
        if (headerSize < kFullInstrumentHeaderSize - 22) {
            Problem(name + ": header of " + std::to_string(headerSize) + " bytes lacks the key map and envelopes");
            return kFailed;
        }
        // A size other than 40 is recorded, yet the stated size is still the step from one sample
        // header to the next.
        const uint32_t sampleHeaderSize = in_.le32(at + 29);
        if (sampleHeaderSize != kSampleHeaderSize)
            Problem(name + ": sample header size " + std::to_string(sampleHeaderSize) + " is not 40");
        // The map holds one byte for each key and numbers samples from 0, so with 2 samples the
        // values 0 and 1 are valid.
        for (size_t key = 0; key < kKeys; ++key) {
            const int sample = in_.u8(at + 33 + key);
            if (sample >= samples)
                Problem(name + ": key " + std::to_string(key) + " plays sample " + std::to_string(sample) + " of " +
                        std::to_string(samples));
        }
        // The layout follows from the sizes: the key map ends at 33 + 96 = 129, each envelope
        // takes 12 points of 4 bytes, so panning starts at 129 + 48 = 177 and the point counts at
        // 225.
        CheckEnvelope(name + ": volume envelope", at + 129, in_.u8(at + 225), in_.u8(at + 227), in_.u8(at + 228),
                      in_.u8(at + 229), in_.u8(at + 233));
        CheckEnvelope(name + ": panning envelope", at + 177, in_.u8(at + 226), in_.u8(at + 230), in_.u8(at + 231),
                      in_.u8(at + 232), in_.u8(at + 234));
        if (const int vibrato = in_.u8(at + 235); vibrato > kLastVibratoType)
            Problem(name + ": vibrato type " + std::to_string(vibrato) + " > 3");
        if (const int depth = in_.u8(at + 237); depth > kMaxVibratoDepth)
            Problem(name + ": vibrato depth " + std::to_string(depth) + " > 15");
        if (const int rate = in_.u8(at + 238); rate > kMaxVibratoRate)
            Problem(name + ": vibrato rate " + std::to_string(rate) + " > 63");
        if (const int fadeout = in_.le16(at + 239); fadeout > kMaxFadeout)
            Problem(name + ": fadeout " + std::to_string(fadeout) + " > 4095");
        if (const int type = in_.u8(at + 26); type != 0) Problem(name + ": instrument type " + std::to_string(type) + " is not 0");
        // Bounded by the stated header size too, since a 241-byte header has no reserved bytes and
        // the next bytes belong to the first sample header.
        for (size_t i = kInstrumentReservedOffset; i < std::min<size_t>(headerSize, kInstrumentReservedOffset + kInstrumentReservedSize); ++i)
            if (in_.u8(at + i) != 0)
                Problem(name + ": reserved byte " + std::to_string(i) + " is " + std::to_string(in_.u8(at + i)) + ", not 0");

        uint64_t header = at + headerSize;
        const uint64_t headersEnd = header + uint64_t{static_cast<uint32_t>(samples)} * sampleHeaderSize;
        if (!in_.Has(header, headersEnd - header)) {
            Problem(name + ": sample headers run past the end of the file");
            return kFailed;
        }
        uint64_t data = 0;
        // All sample headers come first and the data of all samples follows in one run, so the
        // lengths are added up before the data is held against the file. The 64-bit sum has room
        // for 16 lengths of 32 bits.
        for (int s = 0; s < samples; ++s, header += sampleHeaderSize) data += CheckSample(name + " sample " + std::to_string(s), header);
        if (!in_.Has(headersEnd, data)) {
            Problem(name + ": sample data of " + std::to_string(data) + " bytes runs past the end of the file");
            return kFailed;
        }
        return headersEnd + data;
    }

    // The flags and point numbers are held to the points whether or not the
    // envelope is on: a tracker that turns it on finds them as they are.
    void CheckEnvelope(const std::string& name, uint64_t pointsAt, int points, int sustain, int loopStart, int loopEnd,
                       int type)
    {
        if (points > kEnvelopePoints) Problem(name + ": " + std::to_string(points) + " points > 12");
        if (type & ~kEnvelopeTypeBits) Problem(name + ": type bits " + std::to_string(type & ~kEnvelopeTypeBits) + " undefined");
        if ((type & 1) && points == 0) Problem(name + ": on without points");
        // Point numbers count from 0, so with 3 points the last valid number is 2. The loop below
        // may start and end on the same point.
        if ((type & 2) && sustain >= points) Problem(name + ": sustain point " + std::to_string(sustain) + " of " + std::to_string(points));
        if ((type & 4) && (loopStart > loopEnd || loopEnd >= points))
            Problem(name + ": loop " + std::to_string(loopStart) + ".." + std::to_string(loopEnd) + " of " +
                    std::to_string(points) + " points");
        // Point numbers, on or off, name a point (0 where there is none).
        const int highest = std::max(std::min(points, kEnvelopePoints), 1) - 1;
        // The last nameable point is 2 for 3 points, 0 for none, and 11 for any count above 12, as
        // no more than 12 are stored.
        if (sustain > highest)
            Problem(name + ": sustain number " + std::to_string(sustain) + " names no point of " + std::to_string(points));
        if (loopStart > loopEnd || loopEnd > highest)
            Problem(name + ": loop numbers " + std::to_string(loopStart) + ".." + std::to_string(loopEnd) +
                    " name no points of " + std::to_string(points));
        // Visits all 12 stored slots, not just those in use, because the unused ones must be
        // zeros. Each slot is a tick and then a level, two bytes each.
        for (int i = 0; i < kEnvelopePoints; ++i) {
            const uint64_t point = pointsAt + 4 * static_cast<uint64_t>(i);
            const int x = in_.le16(point), y = in_.le16(point + 2);
            if (i >= points) {
                if (x != 0 || y != 0) Problem(name + ": point " + std::to_string(i) + " past the count is not zeros");
                continue;
            }
            if (y > kFullLevel) Problem(name + ": point " + std::to_string(i) + " level " + std::to_string(y) + " > 64");
            if (x > kMaxEnvelopeTick) Problem(name + ": point " + std::to_string(i) + " at " + std::to_string(x) + " > 32767");
            // Ticks must strictly rise, so 0, 10, 10 is a problem at the third point. The first
            // point has none before it; four bytes back would lie outside this envelope.
            if (i > 0 && x <= in_.le16(point - 4))
                Problem(name + ": point " + std::to_string(i) + " at " + std::to_string(x) + " does not pass " +
                        std::to_string(in_.le16(point - 4)));
        }
    }

    // The sample's data bytes.
    uint32_t CheckSample(const std::string& name, uint64_t at)
    {
        const uint32_t length = in_.le32(at), loopStart = in_.le32(at + 4), loopLength = in_.le32(at + 8);
        const int volume = in_.u8(at + 12), type = in_.u8(at + 14);
        const bool sixteenBit = (type & 0x10) != 0;
        if (volume > kFullLevel) Problem(name + ": volume " + std::to_string(volume) + " > 64");
        // Added in 64 bits, as a start of 0xFFFFFFFF and a length of 2 would wrap to 1 in 32 bits
        // and pass. The range is checked even when the loop type is 0.
        if (uint64_t{loopStart} + loopLength > length)
            Problem(name + ": loop " + std::to_string(loopStart) + "+" + std::to_string(loopLength) +
                    " runs past its length " + std::to_string(length));
        // Loop positions are in bytes and a 16-bit point takes two, so an odd value would split a
        // point.
        if (sixteenBit && (loopStart % 2 != 0 || loopLength % 2 != 0))
            Problem(name + ": 16-bit loop " + std::to_string(loopStart) + "+" + std::to_string(loopLength) +
                    " is not on whole points");
        if ((type & 0x03) == 0x03) Problem(name + ": loop type 3");
        if (type & ~kSampleTypeBits) Problem(name + ": type bits " + std::to_string(type & ~kSampleTypeBits) + " undefined");
        if (sixteenBit && length % 2 != 0) Problem(name + ": 16-bit data of an odd " + std::to_string(length) + " bytes");
        if (const int reserved = in_.u8(at + 17); reserved != 0)
            Problem(name + ": reserved byte " + std::to_string(reserved) + ", not 0");
        if ((type & 0x03) != 0 && loopLength == 0) Problem(name + ": loop type " + std::to_string(type & 0x03) + " without length");
        // Returned whatever problems were found, since CheckInstrument needs the stated length to
        // find the next instrument.
        return length;
    }

    Bytes in_;
    std::vector<std::string> problems_;
    size_t headerSize_ = 0;
    int channels_ = 0, patterns_ = 0, instruments_ = 0;
};

} // namespace xm_check

// Every problem found in the module's bytes; none for a sound module.
inline std::vector<std::string> CheckXM(std::span<const uint8_t> module)
{
    return xm_check::Checker(module).Run();
}

// A file that cannot be opened gives a problem of its own, so it is not mistaken for a sound
// module; an empty file is reported by the header check.
inline std::vector<std::string> CheckXMFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return {"cannot be read"};
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return CheckXM(bytes);
}

} // namespace sevrak::test
