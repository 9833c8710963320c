#include "engine/midi_probe.h"

#include <algorithm>
#include <new>

#include "engine/midi_file.h"
#include "platform/byte_reader.h"
#include "platform/file_io.h"
#include "platform/temp_file.h"
#include "platform/text_encoding.h"

namespace sevrak {

namespace {

constexpr size_t kFileHeaderSize = 14;      // "MThd", length, format, tracks, division
constexpr size_t kDivisionSize = 2;
constexpr uint16_t kLastSongFormat = 1;     // format 2 holds separate sequences, not one song

struct FileHeader {
    bool midi = false;  // starts with "MThd"
    uint16_t format = 0;
    uint16_t tracks = 0;
};

bool IsId(std::span<const uint8_t> bytes, std::string_view id)
{
    return std::equal(bytes.begin(), bytes.end(), id.begin(), id.end());
}

// The fixed first 14 bytes of a Standard MIDI File, all the file list's
// probe reads.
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

TrackList ListTracks(const std::string& path)
{
    const auto with = [](std::string_view note) {
        const std::vector<std::string> lines = ListWith(note);
        return TrackList{lines, lines};
    };
    // No file chosen yet (a fresh start) is nothing to complain of.
    if (path.empty()) return TrackList{{std::string(kTrackListHeader)}, {std::string(kTrackListHeader)}};
    try {
        std::vector<uint8_t> data;
        switch (ReadWholeFile(path, kMaxMIDIFileSize, data)) {
        case ReadResult::kRead: break;
        case ReadResult::kCantRead: return with(kCantOpenFileLine);
        case ReadResult::kTooLarge:
        case ReadResult::kNoMemory: return with(kCorruptFileLine);
        }
        // The converter's own reader says whether the file loads, so that
        // the page marks as corrupt exactly the files a conversion refuses.
        // It starts at the finest grid, where a song is longest.
        ConvSettings settings;
        settings.Quantize = ConvSettings::kQuantize64th;
        MIDIfile midi(settings);
        if (!midi.CheckBytes(data)) return with(kCorruptFileLine);
        TrackList list{{std::string(kTrackListHeader)}, {std::string(kTrackListHeader)}};
        for (size_t track = 0; track < midi.TrackNames().size(); ++track)
            if (!midi.TrackNames()[track].empty()) {
                list.lines.push_back(midi.TrackNames()[track]);
                list.tips.push_back(midi.WholeTrackNames()[track]);
            }
        return list;
    } catch (const std::bad_alloc&) {
        // Without the names there is no list.
        return with(kCorruptFileLine);
    }
}

std::vector<std::string> ListTrackNames(const std::string& path)
{
    return ListTracks(path).lines;
}

bool IsTrackListNote(std::string_view line)
{
    return line == kCantOpenFileLine || line == kCorruptFileLine;
}

} // namespace sevrak
