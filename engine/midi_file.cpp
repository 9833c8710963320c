#include "engine/midi_file.h"

#include <algorithm>
#include <bit>
#include <new>
#include <optional>

#include "platform/byte_reader.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/progress.h"
#include "platform/text_encoding.h"

namespace sevrak {

namespace {

constexpr uint32_t kHeaderMinLength = 6;   // format, tracks, division
constexpr int kPumpInterval = 20;          // events between two message pumps
constexpr uint32_t kSmpteTempo = 500000;   // microseconds per quarter: 120 beats per minute
constexpr uint32_t kMicrosecondsPerMinute = 60000000;

constexpr uint8_t kMetaTrackName = 0x03;
constexpr uint8_t kMetaEndOfTrack = 0x2F;
constexpr uint8_t kMetaSetTempo = 0x51;

// XG keeps its drum kits in bank 127, on whichever channel selects it.
constexpr uint8_t kXGDrumBank = 127;

enum ChannelKind : int {
    kAftertouch = 0xA,
    kChannelPressure = 0xD,
};

bool IsChunkId(std::span<const uint8_t> id)
{
    return std::all_of(id.begin(), id.end(), [](uint8_t c) { return c >= 0x20 && c <= 0x7E; });
}

// Ticks per quarter note of a real-time division, at 120 beats per minute:
// ticks per second / 2. 29 stands for 29.97 frames per second (drop frame).
uint32_t SmpteTicksPerQuarter(uint16_t division)
{
    const int fps = -static_cast<int8_t>(division >> 8);
    const uint32_t ticksPerFrame = division & 0xFF;
    if (ticksPerFrame == 0) return 0;
    switch (fps) {
    case 24:
    case 25:
    case 30: return (fps * ticksPerFrame + 1) / 2;
    case 29: return (2997 * ticksPerFrame + 100) / 200;
    default: return 0;
    }
}

} // namespace

const std::vector<MIDIEvent>& EventBlock::Row(int row) const
{
    static const std::vector<MIDIEvent> kEmpty;
    return rows_ ? (*rows_)[row] : kEmpty;
}

std::vector<MIDIEvent>& EventBlock::MutableRow(int row)
{
    if (!rows_) rows_ = std::make_unique<std::array<std::vector<MIDIEvent>, kRowsPerPattern>>();
    return (*rows_)[row];
}

std::array<bool, kMidiChannels> DrumPartsAtStart(int drumChannel)
{
    std::array<bool, kMidiChannels> drums{};
    for (int c = 1; c <= kMidiChannels; ++c) drums[c - 1] = c == drumChannel;
    return drums;
}

void FollowDrumParts(const MIDIEvent& e, int drumChannel, std::array<bool, kMidiChannels>& drums)
{
    if (drumChannel == 0) return;
    if (e.kind() == MIDIEvent::kDrumPart) drums[e.channel() - 1] = e.data1 != 0;
    if (e.kind() == MIDIEvent::kPartsReset) drums = DrumPartsAtStart(drumChannel);
}

MIDIfile::MIDIfile(const ConvSettings& settings) : settings_(settings) {}

void MIDIfile::Reset()
{
    error_ = kNoError;
    stats_ = {};
    blocks_.clear();
    songName_.clear();
    moduleName_.clear();
    trackNames_.clear();
    wholeTrackNames_.clear();
    tempoMap_.clear();
    anchors_ = {};
    bankDrums_ = {};
    channelMask_ = 0;
    headerTracks_ = 0;
    division_ = 0;
    ticksPerPattern_ = 0;
    halfRow_ = 0;
    smpte_ = false;
    longestTrack_ = 0;
    songRows_ = 0;
    eventsRead_ = 0;
}

bool MIDIfile::Fail(Error code)
{
    error_ = code;
    return false;
}

bool MIDIfile::Load()
{
    Reset();
    std::vector<uint8_t> data;
    switch (ReadWholeFile(settings_.MIDIFileName, kMaxMIDIFileSize, data)) {
    case ReadResult::kRead: break;
    case ReadResult::kCantRead: return Fail(kCantOpen);
    case ReadResult::kTooLarge:
    case ReadResult::kNoMemory: return Fail(kNoMemory);
    }
    if (LoadBytes(data)) return true;
    if (error_ == kUnexpectedEnd) NoteShortFile(settings_.MIDIFileName);
    return false;
}

bool MIDIfile::LoadBytes(std::span<const uint8_t> data)
{
    Reset();
    try {
        std::optional<ProgInt> progress;
        if (!quiet_) progress.emplace(static_cast<int32_t>(data.size() / 16), "Loading MIDI File");
        ByteReader file(data);
        if (!ReadHeader(file)) return false;
        blocks_.emplace_back();
        while (ReadTrack(file, progress ? &*progress : nullptr)) {
        }
        if (error_ != kAllTracksRead) return false;
        if (!EndSong()) return false;
        // Tracks are read one after another; at equal times the later track wins.
        std::stable_sort(tempoMap_.begin(), tempoMap_.end(),
                         [](const TempoPoint& a, const TempoPoint& b) { return a.tick < b.tick; });
        stats_.bars = static_cast<int32_t>(longestTrack_ / (4 * uint64_t{division_}) + 1);
        stats_.channels = std::popcount(channelMask_);
        return true;
    } catch (const std::bad_alloc&) {
        return Fail(kNoMemory);
    }
}

bool MIDIfile::MeasureBytes(std::span<const uint8_t> data)
{
    measuring_ = true;
    const bool loaded = LoadBytes(data);
    measuring_ = false;
    return loaded;
}

bool MIDIfile::CheckBytes(std::span<const uint8_t> data)
{
    quiet_ = true;
    const bool loaded = MeasureBytes(data);
    quiet_ = false;
    return loaded;
}

bool MIDIfile::ReadHeader(ByteReader& file)
{
    std::span<const uint8_t> id;
    if (!file.bytes(kMidiHeaderId.size(), id) || !std::equal(id.begin(), id.end(), kMidiHeaderId.begin()))
        return Fail(kNotMidi);

    uint32_t length;
    if (!file.be32(length)) return Fail(kUnexpectedEnd);
    if (length < kHeaderMinLength) return Fail(kNotMidi);
    // Later versions of the format may lengthen the header: honour its size.
    ByteReader header = file.sub(length);
    uint16_t format, tracks, division;
    if (!header.be16(format) || !header.be16(tracks) || !header.be16(division))
        return Fail(kUnexpectedEnd);
    stats_.format = format;
    if (format > 1) return Fail(kBadFormat);
    if (header.size() < length) return Fail(kUnexpectedEnd);
    stats_.tracks = tracks;
    headerTracks_ = tracks;

    if (division & 0x8000) {
        smpte_ = true;
        division_ = SmpteTicksPerQuarter(division);
    } else {
        division_ = division;
    }
    if (division_ == 0) return Fail(kBadDivision);

    ticksPerPattern_ = division_ * kRowsPerPattern / settings_.RowsPerQuarter();  // exact: 16, 8 or 4 rows
    // Notes that keep their tick start from the row they fall in, and so
    // does every other event, so that none passes a note of its own time.
    halfRow_ = settings_.RoundDown || settings_.NoteDelay ? 0 : ticksPerPattern_ >> 7;
    return true;
}

// Reads a variable-length number of at most four bytes.
static MIDIfile::Error ReadNumber(ByteReader& in, uint32_t& value)
{
    switch (ReadVarLen(in, value)) {
    case VarLen::kRead: return MIDIfile::kNoError;
    case VarLen::kEnd: return MIDIfile::kUnexpectedEnd;
    case VarLen::kTooLong: break;
    }
    return MIDIfile::kNumberTooLong;
}

bool MIDIfile::Place(uint64_t time, Position& at)
{
    const uint64_t t = halfRow_ + time;
    const uint64_t pattern = t / ticksPerPattern_;
    if (pattern >= kMaxEventBlocks) return Fail(kTooLong);
    if (pattern >= blocks_.size()) blocks_.resize(pattern + 1);
    at.pattern = static_cast<uint32_t>(pattern);
    const uint64_t inPattern = t % ticksPerPattern_ * kRowsPerPattern;
    at.row = static_cast<int>(inPattern / ticksPerPattern_);
    at.offset = static_cast<uint8_t>(inPattern % ticksPerPattern_ * 256 / ticksPerPattern_);
    return true;
}

// The end of the longest track, on the nearest row. What was placed at or
// past that row (the last half row before the end, where the final note-offs
// usually fall) goes into the last row, so that it is not lost, and no block
// is kept past the end; a song whose end falls on a block's end keeps whole
// blocks.
bool MIDIfile::EndSong()
{
    songRows_ = std::max<uint64_t>(
        (longestTrack_ * kRowsPerPattern + ticksPerPattern_ / 2) / ticksPerPattern_, 1);
    const size_t lastBlock = (songRows_ - 1) / kRowsPerPattern;
    // The nearest row may lie past the row the end was placed on.
    if (lastBlock >= kMaxEventBlocks) return Fail(kTooLong);
    const int lastRow = static_cast<int>((songRows_ - 1) % kRowsPerPattern);
    for (size_t b = lastBlock; b < blocks_.size(); ++b) {
        if (blocks_[b].Empty()) continue;
        for (int r = b == lastBlock ? lastRow + 1 : 0; r < kRowsPerPattern; ++r) {
            std::vector<MIDIEvent>& past = blocks_[b].MutableRow(r);
            if (past.empty()) continue;
            std::vector<MIDIEvent>& last = blocks_[lastBlock].MutableRow(lastRow);
            last.insert(last.end(), past.begin(), past.end());
            past.clear();
        }
    }
    blocks_.resize(lastBlock + 1);
    return true;
}

int MIDIfile::BlockRows(size_t block) const
{
    if (block + 1 < blocks_.size() || songRows_ == 0) return kRowsPerPattern;
    return static_cast<int>((songRows_ - 1) % kRowsPerPattern) + 1;
}

bool MIDIfile::ReadTrack(ByteReader& file, ProgInt* progress)
{
    if (trackNames_.size() == headerTracks_) return Fail(kAllTracksRead);

    // Chunks of other kinds may stand between tracks; they are skipped.
    uint32_t length;
    for (;;) {
        if (file.atEnd()) return Fail(kTrackExpected);
        std::span<const uint8_t> id;
        if (!file.bytes(4, id) || !file.be32(length)) return Fail(kUnexpectedEnd);
        if (std::equal(id.begin(), id.end(), kMidiTrackId.begin())) break;
        if (!IsChunkId(id)) return Fail(kTrackExpected);
        if (!file.skip(length)) return Fail(kUnexpectedEnd);
    }
    if (length > file.left()) return Fail(kUnexpectedEnd);
    const size_t trackStart = file.pos();
    ByteReader track = file.sub(length);

    TrackState state;
    state.first = trackNames_.empty();
    trackNames_.emplace_back();
    wholeTrackNames_.emplace_back();
    for (auto& channel : merge_)
        for (auto& slot : channel) slot.valid = false;
    rpnState_ = 0;
    rpnNumber_ = -1;

    if (smpte_ && state.first) {
        // Real-time files play at the fixed tempo their ticks were converted with.
        Position at;
        Place(0, at);
        ++stats_.tempo;
        StoreTempo(0, at, kSmpteTempo);
    }

    for (;;) {
        if (progress && ++eventsRead_ % kPumpInterval == 0) {
            PumpMessages();
            progress->SetPosition(static_cast<int32_t>((trackStart + track.pos()) / 16));
        }
        if (!ReadEvent(track, state)) return false;
        if (state.ended) {
            longestTrack_ = std::max(longestTrack_, state.time);
            return true;
        }
    }
}

bool MIDIfile::ReadEvent(ByteReader& track, TrackState& state)
{
    uint32_t delta;
    if (const Error e = ReadNumber(track, delta); e != kNoError) return Fail(e);
    state.time += delta;
    Position at;
    if (!Place(state.time, at)) return false;

    uint8_t status;
    if (!track.u8(status)) return Fail(kUnexpectedEnd);
    if (status == 0xFF) return ReadMeta(track, state, at);
    if (status == 0xF0 || status == 0xF7) {
        uint32_t size;
        if (const Error e = ReadNumber(track, size); e != kNoError) return Fail(e);
        std::span<const uint8_t> body;
        if (!track.bytes(size, body)) return Fail(kUnexpectedEnd);
        // A continued (F7) packet is no message of its own.
        if (status == 0xF0 && !measuring_) ReadSysEx(body, state.time, at);
        return true;
    }
    if (status >= 0xF1 && status <= 0xF3) {
        // Time code, song position and song select have data bytes on the
        // wire but no place in a file: skipping the status alone would read
        // their data as times and scramble the song.
        return Fail(kSystemMessage);
    }
    if (status > 0xF0) return true;  // the other system bytes carry no data

    uint8_t data1 = status;
    if (status >= 0x80) {
        state.running = true;
        state.kind = status >> 4;
        state.channel = (status & 0x0F) + 1;
        if (!track.u8(data1)) return Fail(kUnexpectedEnd);
    }
    // Without any status yet, data bytes are read in pairs and dropped.
    const bool oneDataByte =
        state.running && (state.kind == MIDIEvent::kProgram || state.kind == kChannelPressure);
    uint8_t data2 = 0;
    if (!oneDataByte && !track.u8(data2)) return Fail(kUnexpectedEnd);

    if (!state.running || state.kind == kAftertouch || state.kind == kChannelPressure) return true;
    if (state.kind == MIDIEvent::kController) TrackRpn(data1, data2);
    if (!settings_.ChanOff[state.channel - 1] && !measuring_)
        Store(state.time, at, state.channel, state.kind, data1, data2);
    return true;
}

// Meta events leave the running status as it is.
bool MIDIfile::ReadMeta(ByteReader& track, TrackState& state, const Position& at)
{
    uint8_t type;
    uint32_t size;
    if (!track.u8(type)) return Fail(kUnexpectedEnd);
    if (const Error e = ReadNumber(track, size); e != kNoError) return Fail(e);
    std::span<const uint8_t> body;
    if (!track.bytes(size, body)) return Fail(kUnexpectedEnd);

    switch (type) {
    case kMetaTrackName:
        if (state.first && songName_.empty()) {
            songName_ = MetaText(body, kModuleNameSize);
            moduleName_ = SingleByteText(MetaBytes(body), kModuleNameSize);
        }
        // An empty name, as some writers put first, leaves room for a later one.
        if (!state.named) {
            trackNames_.back() = MetaText(body, kTrackNameMax);
            wholeTrackNames_.back() = MetaText(body, kTrackNameTipMax);
            state.named = !trackNames_.back().empty();
        }
        break;
    case kMetaEndOfTrack: state.ended = true; break;
    case kMetaSetTempo:
        if (body.size() >= 3 && !smpte_) {
            const uint32_t microseconds = uint32_t{body[0]} << 16 | body[1] << 8 | body[2];
            if (microseconds == 0) return Fail(kZeroTempo);
            ++stats_.tempo;
            StoreTempo(state.time, at, microseconds);
        }
        break;
    default: break;
    }
    return true;
}

// The system exclusive messages that decide which channels play drums:
// - GS's part assignment, 41 dev 42 12 40 1x 15 mm sum F7, part x in GS's
//   order (part 0 is channel 10, 1..9 channels 1..9, A..F channels 11..16),
//   mm 0 for programs, 1 or 2 for a drum map;
// - the resets that give every part its default back: GS Reset and GS's
//   mode set (41 dev 42 12 40 00 7F mm sum), XG System On (43 1n 4C 00 00
//   7E 00) and GM System On (7E dev 09 01, or 03 for GM2).
// A GS message whose checksum fails is dropped, as a GS device drops it.
void MIDIfile::ReadSysEx(std::span<const uint8_t> body, uint64_t tick, const Position& at)
{
    const auto starts = [&body](std::initializer_list<int> bytes) {
        size_t i = 0;
        for (const int b : bytes) {
            if (i >= body.size() || (b >= 0 && body[i] != b)) return false;
            ++i;
        }
        return true;
    };
    constexpr int kAny = -1;
    const bool xgOn = starts({0x43, kAny, 0x4C, 0x00, 0x00, 0x7E, 0x00}) && (body[1] & 0xF0) == 0x10;
    const bool gmOn = starts({0x7E, kAny, 0x09}) && body.size() > 3 && (body[3] == 0x01 || body[3] == 0x03);
    if (xgOn || gmOn) return StoreDrumPartsReset(tick, at);

    if (body.size() < 9 || body[0] != 0x41 || body[2] != 0x42 || body[3] != 0x12 || body[4] != 0x40) return;
    if ((body[4] + body[5] + body[6] + body[7] + body[8]) % 128 != 0) return;
    if (body[5] == 0x00 && body[6] == 0x7F) return StoreDrumPartsReset(tick, at);
    if ((body[5] & 0xF0) != 0x10 || body[6] != 0x15) return;
    const int part = body[5] & 0x0F;
    const int channel = part == 0 ? 10 : part <= 9 ? part : part + 1;
    if (settings_.ChanOff[channel - 1]) return;
    StoreDrumPart(tick, at, channel, body[7] != 0);
}

void MIDIfile::StoreDrumPartsReset(uint64_t tick, const Position& at)
{
    const size_t index = PlaceInRow(tick, at, 1, MIDIEvent::kPartsReset, 0, 0);
    std::vector<MIDIEvent>& row = blocks_[at.pattern].MutableRow(at.row);
    row.insert(row.begin() + static_cast<std::ptrdiff_t>(index), MIDIEvent::Make(MIDIEvent::kPartsReset, 1, 0, 0));
}

void MIDIfile::StoreDrumPart(uint64_t tick, const Position& at, int channel, bool drums)
{
    const size_t index = PlaceInRow(tick, at, channel, MIDIEvent::kDrumPart, drums, 0);
    std::vector<MIDIEvent>& row = blocks_[at.pattern].MutableRow(at.row);
    row.insert(row.begin() + static_cast<std::ptrdiff_t>(index),
               MIDIEvent::Make(MIDIEvent::kDrumPart, channel, drums, 0));
}

// Follows the registered parameter selected by controllers 101 and 100, so
// that data entry for parameter 0 can set the pitch-wheel range.
void MIDIfile::TrackRpn(uint8_t number, uint8_t value)
{
    if (number == MIDIEvent::kRpnHigh) {
        // A new selection starts even when one is complete: files set the
        // range for one channel after another without anything between.
        rpnState_ = 1;
        rpnNumber_ = static_cast<int16_t>(value * 256);
    } else if (rpnState_ != 0) {
        if (number == MIDIEvent::kRpnLow && rpnState_ == 1) {
            rpnState_ = 2;
            rpnNumber_ = static_cast<int16_t>((rpnNumber_ & 0xFF00) | value);
        } else if (number != MIDIEvent::kDataEntry) {
            rpnState_ = 0;
            rpnNumber_ = -1;
        }
    }
}

void MIDIfile::StoreTempo(uint64_t tick, const Position& at, uint32_t microsecondsPerQuarter)
{
    if (measuring_) return;
    tempoMap_.push_back({tick, microsecondsPerQuarter});
    const uint32_t rowsPerQuarter = settings_.RowsPerQuarter();
    // Over 65535 rows per minute no module tempo can follow; keep the
    // fastest that the event can hold instead of a wrapped slow one.
    const uint32_t rowsPerMinute =
        std::min<uint32_t>(rowsPerQuarter * kMicrosecondsPerMinute / microsecondsPerQuarter, 0xFFFF);
    blocks_[at.pattern].MutableRow(at.row).push_back(
        MIDIEvent::Make(MIDIEvent::kTempo, 1, static_cast<uint8_t>(rowsPerMinute >> 8),
                        static_cast<uint8_t>(rowsPerMinute & 0xFF)));
}

void MIDIfile::Store(uint64_t tick, const Position& at, int channel, int kind, uint8_t data1, uint8_t data2)
{
    int merge = kMergeKinds;
    if (kind == MIDIEvent::kController) {
        // A byte past 127 is no bank number, though it plays as 127 elsewhere.
        const bool drumBank = data2 == kXGDrumBank;
        data2 = std::min<uint8_t>(data2, 127);
        switch (data1) {
        case MIDIEvent::kBankSelect:
            if (drumBank) {
                bankDrums_[channel - 1] = true;
                StoreDrumPart(tick, at, channel, true);
            } else if (bankDrums_[channel - 1]) {
                bankDrums_[channel - 1] = false;
                StoreDrumPart(tick, at, channel, false);
            }
            return;
        case MIDIEvent::kModulationWheel:
            if (!settings_.Modulation) return;
            ++stats_.modulation;
            merge = kMergeModulation;
            break;
        case MIDIEvent::kDataEntry:
            if (rpnNumber_ != 0) return;
            kind = MIDIEvent::kPitchRange;
            data1 = 0;
            break;
        case MIDIEvent::kChannelVolume:
            if (!settings_.Volume) return;
            ++stats_.volume;
            break;
        case MIDIEvent::kPanController:
            if (!settings_.Pan) return;
            ++stats_.pan;
            merge = kMergePan;
            break;
        case MIDIEvent::kExpression:
            if (!settings_.Expression) return;
            ++stats_.expression;
            break;
        case MIDIEvent::kHoldPedal:
            if (!settings_.Hold) return;
            ++stats_.hold;
            break;
        case MIDIEvent::kAllSoundOff:
        case MIDIEvent::kResetAllControllers:
        case MIDIEvent::kAllNotesOff: break;
        default: return;
        }
    } else if (kind == MIDIEvent::kNoteOn && data2 != 0) {
        ++stats_.notes;
    } else if (kind == MIDIEvent::kPitchWheel) {
        if (!settings_.Pitch) return;
        ++stats_.pitch;
        merge = kMergePitch;
    }
    channelMask_ |= static_cast<uint16_t>(1u << (channel - 1));

    std::vector<MIDIEvent>& row = blocks_[at.pattern].MutableRow(at.row);
    if (merge != kMergeKinds) {
        MergeSlot& slot = merge_[channel - 1][merge];
        if (slot.valid && slot.at.pattern == at.pattern && slot.at.row == at.row) {
            // Only the last value of the row survives, in the place of the first.
            if (merge == kMergePitch) row[slot.index].data1 = data1;
            row[slot.index].data2 = data2;
            return;
        }
    }
    const size_t index = PlaceInRow(tick, at, channel, kind, data1, data2);
    if (merge != kMergeKinds) merge_[channel - 1][merge] = {true, at, index};
    const bool note = kind == MIDIEvent::kNoteOn || kind == MIDIEvent::kNoteOff;
    row.insert(row.begin() + static_cast<std::ptrdiff_t>(index),
               MIDIEvent::Make(kind, channel, data1, data2, note ? at.offset : 0));
}

// Where an event goes in its row's list: at the end, except that what sets
// a channel's state at the tick of its note-on acts before the note starts,
// so the note starts with the pitch, level and pan of that tick's end.
size_t MIDIfile::PlaceInRow(uint64_t tick, const Position& at, int channel, int kind, uint8_t data1, uint8_t data2)
{
    const size_t end = blocks_[at.pattern].Row(at.row).size();
    auto sameRow = [&at](const Position& p) { return p.pattern == at.pattern && p.row == at.row; };
    NoteAnchor& anchor = anchors_[channel - 1];
    const bool anchored = anchor.valid && anchor.tick == tick && sameRow(anchor.at);

    const bool noteOn = kind == MIDIEvent::kNoteOn && data2 != 0;
    if (noteOn) {
        if (!anchored) anchor = {true, at, tick, end};
        return end;
    }
    // Note-offs and the all-off messages keep their place: they end notes.
    const bool endsNotes = kind == MIDIEvent::kController &&
                           (data1 == MIDIEvent::kAllSoundOff || data1 == MIDIEvent::kAllNotesOff);
    const bool setsState = (kind == MIDIEvent::kProgram || kind == MIDIEvent::kDrumPart ||
                            kind == MIDIEvent::kPartsReset || kind == MIDIEvent::kPitchWheel ||
                            kind == MIDIEvent::kPitchRange || kind == MIDIEvent::kController) &&
                           !endsNotes;
    if (!anchored || !setsState) return end;
    const size_t index = anchor.index;
    for (NoteAnchor& a : anchors_)
        if (a.valid && sameRow(a.at) && a.index >= index) ++a.index;
    for (auto& slots : merge_)
        for (MergeSlot& m : slots)
            if (m.valid && sameRow(m.at) && m.index >= index) ++m.index;
    return index;
}

std::string MIDIfile::MIDIErrorText() const
{
    switch (error_) {
    case kCantOpen: return "Can't open the file";
    case kNotMidi: return "The file is not a MIDI file";
    case kBadFormat: return "SEVRAK does not recognize format " + std::to_string(stats_.format) + " MIDI files";
    case kTrackExpected: return "A track was expected";
    case kAllTracksRead: return "All tracks have been read";
    case kUnexpectedEnd: return "Unexpected end of file";
    case kNoMemory: return "Insufficient memory to load the file";
    case kBadDivision: return "The file has an invalid time division";
    case kZeroTempo: return "The file sets a tempo of 0";
    case kTooLong: return "The file is too long to convert";
    case kNumberTooLong: return "The file holds a number longer than 4 bytes";
    case kSystemMessage: return "The file holds a system message that has no place in a MIDI file";
    default: return "?";
    }
}

} // namespace sevrak
