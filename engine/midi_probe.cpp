#include "engine/midi_probe.h"

#include <algorithm>
#include <new>

#include "platform/byte_reader.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"
#include "platform/text_encoding.h"

namespace sevrak {

namespace {

constexpr size_t kFileHeaderSize = 14;      // "MThd", length, format, tracks, division
constexpr size_t kDivisionSize = 2;
constexpr uint16_t kLastSongFormat = 1;     // format 2 holds separate sequences, not one song
// Real songs take a few hundred KiB; a file beyond this is not one, and
// reading it whole would only fill memory.
constexpr size_t kMaxFileSize = 64u << 20;

constexpr uint8_t kSysEx = 0xF0;
constexpr uint8_t kSysExEscape = 0xF7;
constexpr uint8_t kMeta = 0xFF;
constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaEndOfTrack = 0x2F;

struct FileHeader {
    bool midi = false;  // starts with "MThd"
    uint16_t format = 0;
    uint16_t tracks = 0;
};

bool IsId(std::span<const uint8_t> bytes, std::string_view id)
{
    return std::equal(bytes.begin(), bytes.end(), id.begin(), id.end());
}

// The fixed first 14 bytes of a Standard MIDI File. The length the header
// states is not used: the page has always read the tracks from byte 14 on.
bool ReadFileHeader(ByteReader& file, FileHeader& header)
{
    std::span<const uint8_t> id;
    uint32_t length;
    if (!file.bytes(kMidiHeaderId.size(), id) || !file.be32(length) || !file.be16(header.format) ||
        !file.be16(header.tracks) || !file.skip(kDivisionSize))
        return false;
    header.midi = IsId(id, kMidiHeaderId);
    return true;
}

// Program change and channel pressure carry one data byte, the other
// channel messages two.
size_t DataBytes(uint8_t status)
{
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Walks one track's events from just after its chunk header to its end
// event, keeping the first name that is not empty. The chunk length is not
// used: the events themselves say where the track ends.
bool ScanTrack(ByteReader& file, std::string& name)
{
    uint8_t running = 0;  // the track's last channel status; 0 before the first
    for (;;) {
        uint32_t delta;
        uint8_t status;
        if (ReadVarLen(file, delta) != VarLen::kRead || !file.u8(status)) return false;
        if (status < 0x80) {
            // Running status: this is the first data byte. Without a channel
            // status before it in the track nothing says how long the message
            // is, so the walk cannot go on.
            if (running == 0 || !file.skip(DataBytes(running) - 1)) return false;
        } else if (status < kSysEx) {
            running = status;
            if (!file.skip(DataBytes(status))) return false;
        } else if (status == kSysEx || status == kSysExEscape) {
            uint32_t size;
            if (ReadVarLen(file, size) != VarLen::kRead || !file.skip(size)) return false;
        } else if (status == kMeta) {
            uint8_t type;
            uint32_t size;
            std::span<const uint8_t> body;
            if (!file.u8(type) || ReadVarLen(file, size) != VarLen::kRead || !file.bytes(size, body)) return false;
            if (type == kMetaEndOfTrack) return true;
            if (type == kMetaTrackName && name.empty()) name = MetaText(body, kTrackNameMax);
        }
        // The other system bytes (F1 to FE) stand alone.
    }
}

// Appends the name of every named track; false when the walk does not reach
// the end of the last track the header declares.
bool ReadTrackNames(std::span<const uint8_t> data, std::vector<std::string>& lines)
{
    ByteReader file(data);
    FileHeader header;
    if (!ReadFileHeader(file, header)) return false;
    // The walk has always stopped when the count of tracks read reaches the
    // declared one; from 0 it never does, and the file runs out first.
    if (header.tracks == 0) return false;
    for (uint32_t read = 0; read < header.tracks; ++read) {
        std::span<const uint8_t> id;
        uint32_t length;
        if (!file.bytes(kMidiTrackId.size(), id) || !file.be32(length) || !IsId(id, kMidiTrackId)) return false;
        std::string name;
        if (!ScanTrack(file, name)) return false;
        if (!name.empty()) lines.push_back(std::move(name));
    }
    return true;
}

std::vector<std::string> ListWith(std::string_view line)
{
    return {std::string(kTrackListHeader), std::string(line)};
}

} // namespace

VarLen ReadVarLen(ByteReader& in, uint32_t& value)
{
    value = 0;
    for (int i = 0; i < kMaxVarLenBytes; ++i) {
        uint8_t byte;
        if (!in.u8(byte)) return VarLen::kEnd;
        value = value << 7 | (byte & 0x7F);
        if (!(byte & 0x80)) return VarLen::kRead;
    }
    return VarLen::kTooLong;
}

std::string_view MetaBytes(std::span<const uint8_t> bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(end - bytes.begin())};
}

std::string MetaText(std::span<const uint8_t> bytes, size_t maxCharacters)
{
    return DecodeText(MetaBytes(bytes), maxCharacters);
}

bool ProbeMIDIFile(const std::string& path)
{
    uint8_t bytes[kFileHeaderSize];
    size_t got = 0;
    {
        const UniqueFile file = OpenFile(path, "rb");
        if (!file) return false;
        got = std::fread(bytes, 1, sizeof bytes, file.get());
    }
    ByteReader in(std::span<const uint8_t>(bytes, got));
    FileHeader header;
    return ReadFileHeader(in, header) && header.midi && header.format <= kLastSongFormat;
}

std::vector<std::string> ListTrackNames(const std::string& path)
{
    try {
        std::vector<uint8_t> data;
        switch (ReadWholeFile(path, kMaxFileSize, data)) {
        case ReadResult::kRead: break;
        case ReadResult::kCantRead: return ListWith(kCantOpenFileLine);
        case ReadResult::kTooLarge:
        case ReadResult::kNoMemory: return ListWith(kCorruptFileLine);
        }
        std::vector<std::string> lines{std::string(kTrackListHeader)};
        if (!ReadTrackNames(data, lines)) return ListWith(kCorruptFileLine);
        return lines;
    } catch (const std::bad_alloc&) {
        // Only the names could run out of memory, and without them there is no list.
        return ListWith(kCorruptFileLine);
    }
}

bool IsTrackListNote(std::string_view line)
{
    return line == kCantOpenFileLine || line == kCorruptFileLine;
}

} // namespace sevrak
