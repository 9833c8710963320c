// Reads a Standard MIDI File (format 0 or 1) onto the grid of 64-row
// patterns, the last cut where the song ends: each kept event lands in the
// row list of its pattern, repeated pitch-wheel, pan and modulation values
// within a row are merged, and the figures of the report are counted on the
// way.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/midi_probe.h"
#include "engine/xm_pattern.h"

namespace sevrak {

class ByteReader;
class ProgInt;

constexpr uint32_t kMaxEventBlocks = 65535;
constexpr size_t kMaxMIDIFileSize = 256u << 20;  // a larger file is refused before it fills memory

struct MIDIStats {
    // Counts are 32-bit: long files pass 32767 notes.
    int32_t format = 0;
    int32_t tracks = 0;      // from the header
    int32_t channels = 0;    // MIDI channels with stored events
    int32_t bars = 0;        // 4/4 assumed
    int32_t notes = 0;
    int32_t pan = 0;
    int32_t volume = 0;
    int32_t expression = 0;
    int32_t pitch = 0;
    int32_t tempo = 0;
    int32_t modulation = 0;
    int32_t hold = 0;
};

struct MIDIEvent {
    enum Kind : uint8_t {
        kNoteOff = 8,
        kNoteOn = 9,         // velocity 0 stays a note on
        kController = 11,    // data1 = number, data2 = value (0..127)
        kProgram = 12,       // data1 = program
        kPitchWheel = 14,    // data1 = low 7 bits, data2 = high 7 bits
        kTempo = 15,         // data1, data2 = high, low byte of rows per minute
        kPitchRange = 16,    // data2 = semitones (data entry for RPN 0)
        kDrumPart = 17,      // data1 = 1: the channel plays the drum kit from here, 0: its programs
        kPartsReset = 18,    // a GM, GS or XG reset: only the drum channel plays drums from here
    };

    // Controller numbers (data1 of kController) that the converter reads.
    enum Controller : uint8_t {
        kBankSelect = 0,
        kModulationWheel = 1,
        kDataEntry = 6,
        kChannelVolume = 7,
        kPanController = 10,
        kExpression = 11,
        kHoldPedal = 64,
        kRpnLow = 100,
        kRpnHigh = 101,
        kAllSoundOff = 120,
        kResetAllControllers = 121,
        kAllNotesOff = 123,
    };

    uint8_t status = 0;  // high nibble kind - 8, low nibble channel - 1
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    // Of note-ons and note-offs: how far into its row the event falls, in
    // 256ths of the row, from where rounding to the nearest row puts it.
    uint8_t offset = 0;

    static MIDIEvent Make(int kind, int channel, uint8_t data1, uint8_t data2, uint8_t offset = 0)
    {
        return {static_cast<uint8_t>((kind - 8) << 4 | (channel - 1)), data1, data2, offset};
    }
    int kind() const { return (status >> 4) + 8; }
    int channel() const { return (status & 0x0F) + 1; }  // 1..16; 1 for tempo
};

// The channels that play the drum kit (entry c - 1 for channel c) after `e`,
// given those before it: a drum part message sets its channel, a reset leaves
// the drum channel the only one. Without a drum channel (0) none plays drums.
void FollowDrumParts(const MIDIEvent& e, int drumChannel, std::array<bool, kMidiChannels>& drums);
// Those at the song's start: the drum channel only.
std::array<bool, kMidiChannels> DrumPartsAtStart(int drumChannel);

// One pattern's worth of time. Rows hold their events in the order of
// reading: track after track, and by time within a track.
class EventBlock {
public:
    const std::vector<MIDIEvent>& Row(int row) const;
    bool Empty() const { return rows_ == nullptr; }

private:
    friend class MIDIfile;
    std::vector<MIDIEvent>& MutableRow(int row);

    // Allocated with the first event, so that the empty patterns of a
    // sparse file cost almost nothing.
    std::unique_ptr<std::array<std::vector<MIDIEvent>, kRowsPerPattern>> rows_;
};

// A Set Tempo event at its exact time, before it is put on the grid.
struct TempoPoint {
    uint64_t tick = 0;
    uint32_t microsecondsPerQuarter = 0;
};

class MIDIfile {
public:
    enum Error : int16_t {
        kNoError = 0,
        kCantOpen = 1,
        kNotMidi = 2,
        kBadFormat = 3,
        kTrackExpected = 4,
        kAllTracksRead = 5,   // the normal end of reading
        kUnexpectedEnd = 6,
        kNoMemory = 7,
        kBadDivision = 8,
        kZeroTempo = 9,
        kTooLong = 10,
        kNumberTooLong = 11,
        kSystemMessage = 12,
    };

    explicit MIDIfile(const ConvSettings& settings);

    // Reads the file named by MIDIFileName.
    bool Load();
    // The same reading over a file already in memory.
    bool LoadBytes(std::span<const uint8_t> file);
    // Reads as LoadBytes does, with the same errors and BlockCount(), but
    // keeps no event: how long the song is on the grid, at a fraction of
    // the cost.
    bool MeasureBytes(std::span<const uint8_t> file);
    // Measures as MeasureBytes does, without showing progress or handling
    // window events: the check the MIDI file page makes when a file is
    // clicked, so that the page and the conversion read a file alike.
    bool CheckBytes(std::span<const uint8_t> file);

    int16_t ErrorCode() const { return error_; }
    std::string MIDIErrorText() const;

    const MIDIStats& Stats() const { return stats_; }
    const std::vector<EventBlock>& Blocks() const { return blocks_; }
    uint16_t BlockCount() const { return static_cast<uint16_t>(blocks_.size()); }
    // The first track's first name, up to kModuleNameSize characters, as
    // the program shows it (UTF-8, MetaText).
    const std::string& SongName() const { return songName_; }
    // The same name as the module's header holds it: one byte a character,
    // as players read it (SingleByteText).
    const std::string& ModuleName() const { return moduleName_; }
    // The first name that is not empty of each track read, up to
    // kTrackNameMax characters, as the program shows it; empty for a track
    // without one.
    const std::vector<std::string>& TrackNames() const { return trackNames_; }
    // The same names up to kTrackNameTipMax characters, for the list's tool tips.
    const std::vector<std::string>& WholeTrackNames() const { return wholeTrackNames_; }
    uint16_t ChannelMask() const { return channelMask_; }
    uint32_t Division() const { return division_; }          // ticks per quarter note
    uint32_t TicksPerPattern() const { return ticksPerPattern_; }
    // Where the song ends: the end of its longest track, in ticks, and in
    // rows of the grid, rounded to the nearest row and at least one. The
    // last block holds the rows up to there, so that a song played in a
    // loop comes round in time.
    uint64_t EndTick() const { return longestTrack_; }
    uint64_t SongRows() const { return songRows_; }
    // Rows of block `block`: 64 but in the last.
    int BlockRows(size_t block) const;
    // Every tempo the file sets, in time order (the fixed tempo of a
    // real-time file included), so that the module can follow the exact
    // tempo map instead of the rows it was placed on.
    const std::vector<TempoPoint>& TempoMap() const { return tempoMap_; }

private:
    struct Position {
        uint32_t pattern = 0;
        int row = 0;
        uint8_t offset = 0;  // into the row, in 256ths
    };
    // The last pitch-wheel, pan or modulation event of a channel in the
    // current row, found by its index in the row's list.
    struct MergeSlot {
        bool valid = false;
        Position at;
        size_t index = 0;
    };
    enum MergeKind { kMergePitch, kMergePan, kMergeModulation, kMergeKinds };
    // The first note-on of a channel at one tick, which the channel's
    // controllers of that tick are put in front of.
    struct NoteAnchor {
        bool valid = false;
        Position at;
        uint64_t tick = 0;
        size_t index = 0;
    };
    struct TrackState {
        bool first = false;    // the first track: it names the song
        bool named = false;
        bool ended = false;
        bool running = false;  // a running status exists
        int kind = 0;          // of the running status
        int channel = 0;       // 1..16
        uint64_t time = 0;     // ticks
    };

    void Reset();
    bool Fail(Error code);
    bool ReadHeader(ByteReader& file);
    bool ReadTrack(ByteReader& file, ProgInt* progress);  // progress: none when quiet
    bool ReadEvent(ByteReader& track, TrackState& state);
    bool ReadMeta(ByteReader& track, TrackState& state, const Position& at);
    void ReadSysEx(std::span<const uint8_t> body, uint64_t tick, const Position& at);
    void StoreDrumPart(uint64_t tick, const Position& at, int channel, bool drums);
    void StoreDrumPartsReset(uint64_t tick, const Position& at);
    bool Place(uint64_t time, Position& at);
    bool EndSong();
    void TrackRpn(uint8_t number, uint8_t value);
    void StoreTempo(uint64_t tick, const Position& at, uint32_t microsecondsPerQuarter);
    void Store(uint64_t tick, const Position& at, int channel, int kind, uint8_t data1, uint8_t data2);
    size_t PlaceInRow(uint64_t tick, const Position& at, int channel, int kind, uint8_t data1, uint8_t data2);

    const ConvSettings& settings_;
    Error error_ = kNoError;
    MIDIStats stats_;
    std::vector<EventBlock> blocks_;
    std::string songName_;
    std::string moduleName_;
    std::vector<std::string> trackNames_;
    std::vector<std::string> wholeTrackNames_;
    std::vector<TempoPoint> tempoMap_;
    uint16_t channelMask_ = 0;
    uint16_t headerTracks_ = 0;
    uint32_t division_ = 0;
    uint32_t ticksPerPattern_ = 0;
    uint32_t halfRow_ = 0;        // ticks added before placing, to round to the nearest row
                                  // (none when notes keep their tick: NoteDelay)
    bool smpte_ = false;          // real-time division: fixed 120 beats per minute
    uint64_t longestTrack_ = 0;   // ticks
    uint64_t songRows_ = 0;
    uint32_t eventsRead_ = 0;
    bool measuring_ = false;      // MeasureBytes: events are placed, not kept
    bool quiet_ = false;          // CheckBytes: no progress, no message pump
    int16_t rpnNumber_ = -1;
    int16_t rpnState_ = 0;
    std::array<std::array<MergeSlot, kMergeKinds>, kMidiChannels> merge_{};
    std::array<NoteAnchor, kMidiChannels> anchors_{};
    // Channels that bank select MSB 127 made drum parts: another bank
    // gives them back their programs.
    std::array<bool, kMidiChannels> bankDrums_{};
};

} // namespace sevrak
