// The MIDI file page's two checks of a chosen file: whether it looks like a
// MIDI file of a kind the converter takes, by its header alone, and the
// names of its tracks for the page's list, read by the converter's own
// reader (MIDIfile), so that the page calls corrupt exactly the files a
// conversion refuses. Neither trusts the file. The pieces of the format that the
// full reader (engine/midi_file) reads the same way live here too, so that a
// number or a track name cannot mean one thing on the page and another in
// the conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sevrak {

class ByteReader;

constexpr std::string_view kTrackListHeader = "Tracks";
constexpr std::string_view kCantOpenFileLine = "** CAN'T OPEN FILE **";
constexpr std::string_view kCorruptFileLine = "** CORRUPT FILE **";
constexpr size_t kTrackNameMax = 29;  // characters shown of a track name
constexpr size_t kTrackNameTipMax = 255;  // characters of its tool tip

constexpr std::string_view kMidiHeaderId = "MThd";
constexpr std::string_view kMidiTrackId = "MTrk";

// The format allows variable-length numbers of up to four bytes (28 bits),
// so a value always fits in 32 bits; a fourth byte that still asks for more
// is refused rather than shifted past the top.
constexpr int kMaxVarLenBytes = 4;

enum class VarLen { kRead, kEnd, kTooLong };

// Reads one variable-length number (7 bits a byte, most significant first,
// the high bit set on every byte but the last). On failure the reader is
// left where it stopped.
VarLen ReadVarLen(ByteReader& in, uint32_t& value);

// The bytes of a name event up to a NUL, as some writers pad names with NULs.
std::string_view MetaBytes(std::span<const uint8_t> bytes);

// The text of a name event as the program shows it: UTF-8, its bytes read
// as UTF-8 or else as Windows-1252 (DecodeText), up to `maxCharacters`
// characters.
std::string MetaText(std::span<const uint8_t> bytes, size_t maxCharacters);

// Accepts a Standard MIDI File of format 0 or 1 by its first 14 bytes.
bool ProbeMIDIFile(const std::string& path);

// The lines of the MIDI file page's track list: the header, then the name of
// every named track, or a note of why the file has none: it can't be opened,
// or the converter does not load it. No path (no file chosen) lists the
// header alone.
std::vector<std::string> ListTrackNames(const std::string& path);

// The same lines with each one's tool tip: a track's whole name (up to
// kTrackNameTipMax characters) where the list cuts it at kTrackNameMax,
// else the line itself.
struct TrackList {
    std::vector<std::string> lines;
    std::vector<std::string> tips;

    bool operator==(const TrackList&) const = default;
};
TrackList ListTracks(const std::string& path);

// Whether a line of the track list is such a note rather than a track's name.
bool IsTrackListNote(std::string_view line);

} // namespace sevrak
