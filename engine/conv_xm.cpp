#include "engine/conv_xm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "engine/xm_writer.h"
#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "platform/file_failure.h"
#include "platform/file_identity.h"
#include "platform/file_io.h"
#include "platform/progress.h"

namespace sevrak {

namespace {

constexpr int kMaxPitchUnits = 255;
constexpr int kMaxEffectParam = 254;      // the cell stores parameter + 1 in a byte
constexpr int kWheelCentre = 8192;
constexpr int kOctave = 12;
constexpr int kMicrosecondsPerMinute = 60000000;
constexpr double kRowsPerMinuteSlack = 1e-6;  // what a double loses of an exact tempo
// Players mix every channel at the level its note asks for, and a dense
// song's loud notes add up past full scale in libopenmpt's and libxmp's
// default renders: the module plays at half the global volume (0..64).
constexpr int kModuleGlobalVolume = 32;
constexpr int kFullGlobalVolume = 64;
constexpr int kQuietHalvings = 3;     // a soft note's copy plays at 1/8, -18 dB
constexpr int kMaxQuietHalvings = 6;  // and a softer one's at 1/64
constexpr double kMaxLevel = 128;     // twice the XM volume
constexpr double kFineVolume = 6;     // from here up a step of the volume column is 1.4 dB or less
constexpr int kLookAheadRows = 4 * 64;  // how far a note is followed for the levels it reaches

// The tempo before the first tempo event.
uint32_t DefaultMicroseconds(const ConvSettings& settings)
{
    return kMicrosecondsPerMinute / std::max<int>(settings.DefTempo, 1);
}

// The speeds the pass chooses among: pitch and vibrato need at least two
// ticks a row.
struct SpeedRange {
    int lowest, highest;
};
SpeedRange SpeedsFor(const ConvSettings& settings)
{
    const bool fine = settings.Pitch || settings.Modulation;
    return fine ? SpeedRange{2, 9} : SpeedRange{1, 24};
}

bool IsProgramEntry(uint8_t entry)
{
    return entry >= 1 && entry <= kPrograms;
}

// Seconds that a one-shot sample plays at C-4.
double SampleSeconds(const XISampleHeader& sample)
{
    const double frames = (sample.type & XISampleHeader::k16Bit) ? sample.length / 2 : sample.length;
    const double exponent = ((sample.relativeNote + 48) * 64 + sample.finetune / 2.0 - 3072) / 768.0;
    return frames / (kXIBaseRate * std::pow(2.0, exponent));
}

} // namespace

// ---- Effect queue ---------------------------------------------------------------

void EffectQueue::Push(int16_t kind, int16_t value)
{
    for (Entry& e : entries_) {
        if (e.kind == kNone) {
            e = {kind, value};
            return;
        }
    }
}

void EffectQueue::Set(int16_t kind, int16_t value)
{
    for (Entry& e : entries_) {
        if (e.kind == kind) {
            e.value = value;
            return;
        }
    }
    Push(kind, value);
}

void EffectQueue::PopHead()
{
    std::move(entries_.begin() + 1, entries_.end(), entries_.begin());
    entries_.back() = {};
}

// ---- Construction and passes ------------------------------------------------------

ConvXM::ConvXM(const MIDIfile& midi, const ConvSettings& settings, MessageBoxFn showNote)
    : midi_(midi), settings_(settings), showNote_(std::move(showNote)),
      instruments_(std::make_shared<InstrumentCache>()), midiClock_(midi, DefaultMicroseconds(settings), settings.Tempo != 0)
{
    Reset();
}

void ConvXM::Reset()
{
    stats_ = {};
    xiChecked_.reset();
    xm_ = {};
    tempoQueue_.Clear();
    drumKeymaps_ = {};
    deferred_.clear();
    keySamplesRead_ = {};
    patterns_.clear();
    for (MIDIChannelState& c : midiChannels_) {
        c = {};
        c.volume = static_cast<uint8_t>(settings_.DefVolume + 1);
        c.expression = static_cast<uint8_t>(settings_.DefExpression + 1);
        c.pan = 64;
        c.pitchRange = static_cast<uint8_t>(settings_.PitchRange);
        c.drums = &c - midiChannels_.data() + 1 == settings_.DrumChan;
    }
    header_ = {};
    header_.name = midi_.ModuleName();
    header_.songLength = midi_.BlockCount();
    header_.patterns = midi_.BlockCount();
    channels_ = settings_.Channels;
    currentPattern_ = 0;
    speed_ = 0;
    bpm_ = 0;
    notesStarted_ = 0;
    midiClock_.Rewind();
    tempoCursor_ = 0;
    row_ = 0;
    moduleClock_.Reset();
    playSpeed_ = 0;
    playBpm_ = 0;
    rowTicks_.clear();
}

bool ConvXM::Fail(Error code, const std::string& name)
{
    return SetError(code, name);
}

int ConvXM::CalcChannels()
{
    calculating_ = true;
    channels_ = kMaxXMChannels;
    const bool ok = RunPass();
    calculating_ = false;
    const int needed = channelsNeeded_ <= 0 ? 2 : (channelsNeeded_ + 1) / 2 * 2;
    Reset();
    return ok ? needed : -1;
}

bool ConvXM::Convert()
{
    // A hand-edited settings file may ask for more channels than a module has.
    channels_ = std::min<int>(settings_.Channels, kMaxXMChannels);
    return RunPass();
}

bool ConvXM::RunPass()
{
    header_.channels = static_cast<uint16_t>(channels_);
    if (header_.songLength > kMaxPatterns) return Fail(kTooManyPatterns);
    if (channels_ < 1 || channels_ > kMaxXMChannels) return Fail(kNoMemory);
    if (DrumChannel() != 0 && !LoadDrumXIs()) return false;

    try {
        patterns_.assign(calculating_ ? 1 : header_.songLength, Pattern(channels_));
        if (!calculating_ && !patterns_.empty())
            patterns_.back() = Pattern(channels_, midi_.BlockRows(patterns_.size() - 1));
    } catch (const std::bad_alloc&) {
        return Fail(kNoMemory);
    }
    if (calculating_) channelsNeeded_ = 0;

    if (!TempoChange(settings_.DefTempo * settings_.RowsPerQuarter())) return false;

    ProgInt progress(header_.songLength, calculating_ ? "Calculating Required Channels" : "Converting Data");
    for (currentPattern_ = 0; currentPattern_ < header_.songLength; ++currentPattern_) {
        PumpMessages();
        if (!calculating_) header_.order[currentPattern_] = static_cast<uint8_t>(currentPattern_);
        if (calculating_) CurrentPattern().Clear();
        const EventBlock& block = midi_.Blocks()[currentPattern_];
        const int rows = midi_.BlockRows(currentPattern_);
        for (int row = 0; row < rows; ++row) {
            StartDeferredNotes(row);
            for (const MIDIEvent& event : block.Row(row))
                if (!HandleEvent(event, row)) return false;
            EndNotesOfNoLength();
            DrumCountdown();
            FlushEffects(row);
            if (!calculating_) {
                if (row_ == 0) globalVolumeSet_ = PlaceGlobalVolume(row);
                KeepTime(row);
                PlaceDelays(row);
                ContinueVibrato(row);
            }
            ++row_;
        }
        progress.Step();
    }
    if (header_.songLength > 0) currentPattern_ = header_.songLength - 1;

    if (!calculating_) {
        FinishPass();
        PlaceSilentNote();
        // Where every channel has an effect in the first row, every
        // instrument's points are halved instead (the writer does it), which
        // plays as global volume 32 does and keeps the volume columns' range.
        static_assert(kModuleGlobalVolume * 2 == kFullGlobalVolume);
        stats_.pointsHalved = !globalVolumeSet_;
        if (settings_.Optimization & ConvSettings::kRemoveDuplicatePatterns) RemoveDuplicatePatterns();
    }
    return true;
}

// The kits the drum channel's program changes select, the standard kit
// always: only their drum XIs are read.
std::bitset<kMaxDrumKits> ConvXM::SongDrumKits()
{
    if (!songKitsRead_) {
        songKits_.reset();
        songKits_.set(0);
        const std::vector<EventBlock>& blocks = midi_.Blocks();
        // The channels that play drums as the song goes, and their programs.
        std::array<bool, kMidiChannels> drums = DrumPartsAtStart(DrumChannel());
        std::array<int, kMidiChannels> programs{};
        for (size_t b = 0; b < blocks.size() && !settings_.Kits.empty(); ++b)
            for (int row = 0; !blocks[b].Empty() && row < midi_.BlockRows(b); ++row)
                for (const MIDIEvent& e : blocks[b].Row(row)) {
                    const int c = e.channel() - 1;
                    FollowDrumParts(e, DrumChannel(), drums);
                    if (e.kind() == MIDIEvent::kProgram) programs[c] = e.data1 & 0x7F;
                    if (e.kind() == MIDIEvent::kProgram || e.kind() == MIDIEvent::kDrumPart ||
                        e.kind() == MIDIEvent::kPartsReset)
                        for (int d = 0; d < kMidiChannels; ++d)
                            if (drums[d]) songKits_.set(static_cast<size_t>(DrumKitOf(settings_, programs[d])));
                }
        songKitsRead_ = true;
    }
    return songKits_;
}

bool ConvXM::LoadDrumXIs()
{
    const std::bitset<kMaxDrumKits> kits = SongDrumKits();
    for (int n = 0; n < kAllDrumXIs; ++n) {
        if (!kits[static_cast<size_t>(n / kDrumXIs)] || DrumXIPath(settings_, n).empty()) continue;
        const std::string path = ResolvePatchPath(settings_, DrumXIPath(settings_, n));
        XIName name{};
        XIKeyMap keys{};
        if (!OpenXIWithMap(path, name, keys)) {
            // Report the path as the patch set names it.
            const int16_t code = LastError() == kNotAnInstrument ? kNotAnInstrument : kCantOpenInstrument;
            return Fail(static_cast<Error>(code), path);
        }
        std::copy(keys.begin(), keys.end(), drumKeymaps_[n].begin());
        for (int s = 0; s < kDrumSamples; ++s) {
            XISampleHeader sample{};
            if (!NextSampleHeader(sample)) {
                if (LastError() == XIError::kNoMoreSamples) break;
                shortXI_ = path;  // the reader noted how short it is
                return Fail(kUnexpectedEnd, path);
            }
            if ((sample.type & XISampleHeader::kLoopTypeMask) == 0) stats_.drumSampleLength[n][s] = SampleSeconds(sample);
        }
        CloseXI();
    }
    LastError() = 0;
    return true;
}

bool ConvXM::HandleEvent(const MIDIEvent& event, int row)
{
    handling_ = &event;
    const int c = event.channel();
    switch (event.kind()) {
    case MIDIEvent::kNoteOn:
        if (event.data2 != 0) {
            NoteOn(c, event.data1 & 0x7F, event.data2, row, event.offset);
            break;
        }
        [[fallthrough]];
    case MIDIEvent::kNoteOff: NoteOff(c, event.data1 & 0x7F, row, event.offset); break;
    case MIDIEvent::kProgram: ProgramChange(c, event.data1); break;
    case MIDIEvent::kDrumPart: DrumPart(c, event.data1 != 0); break;
    case MIDIEvent::kPartsReset:
        for (int channel = 1; channel <= kMidiChannels; ++channel) DrumPart(channel, channel == DrumChannel());
        break;
    case MIDIEvent::kPitchWheel:
        if (!calculating_) PitchWheel(c, (event.data1 & 0x7F) | (event.data2 & 0x7F) << 7);
        break;
    case MIDIEvent::kTempo:
        if (settings_.Tempo) return TempoChange(ExactRowsPerMinute(event.data1 << 8 | event.data2));
        break;
    case MIDIEvent::kPitchRange:
        if (!calculating_) midiChannels_[c - 1].pitchRange = event.data2;
        break;
    case MIDIEvent::kController:
        switch (event.data1) {
        case MIDIEvent::kModulationWheel:
            if (!calculating_) Modulation(c, event.data2);
            break;
        case MIDIEvent::kChannelVolume:
        case MIDIEvent::kExpression: VolumeChange(c, event.data1, event.data2, row); break;
        case MIDIEvent::kPanController:
            if (!calculating_) Pan(c, event.data2);
            break;
        case MIDIEvent::kHoldPedal: HoldPedal(c, event.data2); break;
        case MIDIEvent::kAllSoundOff: AllNotesOff(c, true, row); break;
        case MIDIEvent::kResetAllControllers: ResetControllers(c, row); break;
        case MIDIEvent::kAllNotesOff: AllNotesOff(c, false, row); break;
        default: break;
        }
        break;
    default: break;
    }
    return true;
}

void ConvXM::FinishPass()
{
    int instruments = 0;
    while (instruments + 1 < kInstrumentTableSize && stats_.instrumentTable[instruments + 1] != 0) ++instruments;
    header_.instruments = static_cast<uint16_t>(instruments);
    stats_.instruments = static_cast<uint16_t>(instruments);
    stats_.songLength = header_.songLength;
    stats_.patterns = header_.songLength;
    header_.patterns = header_.songLength;
    header_.tickSeconds = EnvelopeTick();

    unsigned playing = 0;
    for (int d = 0; d < channels_; ++d)
        if (xm_[d].note != 0 && xm_[d].drumTimeLeft == 0) ++playing;
    EndSounding();
    if (playing > 0 && showNote_) {
        char text[160];
        if (playing == 1)
            std::snprintf(text, sizeof text, "There is 1 note left playing at the end of the file.\nThis may mean that the file is corrupt.");
        else
            std::snprintf(text, sizeof text,
                          "There are %u notes left playing at the end of the file.\nThis may mean that the file is corrupt.",
                          playing);
        showNote_(text, "Conversion Note");
    }
}

// Timed drums that outlast the song and notes still sounding at its end end
// with it, in its last row, so that a song played in a loop starts afresh.
// A note that starts in that row keeps its cell.
void ConvXM::EndSounding()
{
    if (patterns_.empty()) return;
    Pattern& last = patterns_.back();
    for (int d = 0; d < channels_; ++d) {
        if (xm_[d].note == 0) continue;
        XMCell& cell = last.at(last.rows() - 1, d);
        if (cell.note == 0) cell.note = XMCell::kKeyOff;
        Free(xm_[d]);
        xm_[d].queue.Clear();
    }
}

// Each pattern stays once, in order of first use; later copies point to it.
void ConvXM::RemoveDuplicatePatterns()
{
    const int length = header_.songLength;
    if (length < 2) return;
    ProgInt progress(length - 1, "Optimizing Patterns");

    // Patterns are compared by a hash first, then byte for byte. The cells
    // are plain bytes, hashed eight at a time.
    auto hashOf = [](const Pattern& p) {
        static_assert(std::is_trivially_copyable_v<XMCell> && sizeof(XMCell) == 5);
        const auto* bytes = reinterpret_cast<const uint8_t*>(p.cells().data());
        const size_t size = p.cells().size() * sizeof(XMCell);
        uint64_t h = 1469598103934665603ull;
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            uint64_t word;
            std::memcpy(&word, bytes + i, 8);
            h = (h ^ word) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        }
        for (; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
        return h;
    };
    std::vector<uint64_t> hashes;
    hashes.reserve(patterns_.size());
    for (const Pattern& p : patterns_) hashes.push_back(hashOf(p));

    auto& order = header_.order;
    for (int m = 0; m + 1 < length; ++m) {
        PumpMessages();
        const uint8_t a = order[m];
        for (int k = m + 1; k < length; ++k) {
            const uint8_t b = order[k];
            if (b == a || hashes[b] != hashes[a] || patterns_[b] != patterns_[a]) continue;
            --header_.patterns;
            --stats_.patterns;
            patterns_.erase(patterns_.begin() + b);
            hashes.erase(hashes.begin() + b);
            for (int later = k + 1; later < length; ++later)
                if (order[later] > b) --order[later];
            order[k] = a;
        }
        progress.Step();
    }
}

// The module has no header field for its global volume: a free effect
// column of the song's first row sets it, once the effects that sound have
// theirs (a later play of that pattern sets the same value).
bool ConvXM::PlaceGlobalVolume(int row)
{
    XMCell* cell = FreeEffectCell(row);
    if (!cell) return false;
    cell->effect = XMCell::kGlobalVolume;
    cell->param = kModuleGlobalVolume + 1;
    return true;
}

// libmikmod times its ticks at 125 BPM, whatever the speed and BPM effects
// say, until a voice with sample points plays, and a delayed note's voice
// plays at its tick only: a song whose first row starts no note on its first
// tick would start late there. A note at volume 0 in a free cell of that row
// starts a voice at once that no player lets be heard. It goes to the
// channel whose next note comes last, best one that plays none: a note that
// follows a voice in its channel ramps in a little otherwise in libopenmpt
// and libxmp than one on a channel that never played, so where the channel
// has notes, a sample offset past any sample's end ends the voice there at
// once (libmikmod keeps its tempo all the same).
void ConvXM::PlaceSilentNote()
{
    if (patterns_.empty()) return;
    constexpr uint8_t kSampleOffset = 9;   // 9xx: xx * 256 points in
    constexpr uint8_t kPastTheEnd = 0xFE;
    const Pattern& first = patterns_[header_.order[0]];
    int best = -1;
    uint64_t bestNext = 0;
    for (int d = 0; d < channels_; ++d) {
        const XMCell& cell = first.at(0, d);
        const bool delayed = cell.effect == XMCell::kExtended && (cell.param - 1) >> 4 == XMCell::kNoteDelay >> 4 &&
                             ((cell.param - 1) & 0x0F) != 0;
        if (cell.note != 0 && cell.note != XMCell::kKeyOff && !delayed) return;
        if (cell.note != 0 || cell.instrument != 0 || cell.volume != 0) continue;
        // The song row of the channel's next note, past the end when it has none.
        uint64_t next = UINT64_MAX;
        for (int o = 0; o < header_.songLength && next == UINT64_MAX; ++o) {
            const Pattern& p = patterns_[header_.order[o]];
            for (int r = o == 0 ? 1 : 0; r < p.rows(); ++r) {
                if (p.at(r, d).note == 0) continue;
                next = static_cast<uint64_t>(o) * kRowsPerPattern + static_cast<uint64_t>(r);
                break;
            }
        }
        const bool roomier = best >= 0 && next == bestNext && first.at(0, best).effect != 0 && cell.effect == 0;
        if (best < 0 || next > bestNext || roomier) {
            best = d;
            bestNext = next;
        }
    }
    if (best < 0) return;
    XMCell& cell = patterns_[header_.order[0]].at(0, best);
    for (int n = 1; n <= header_.instruments; ++n) {
        const int key = SoundingKey(n);
        if (key < 0) continue;
        cell.note = static_cast<uint8_t>(key + 1);
        cell.instrument = static_cast<uint8_t>(n);
        stats_.keysPlayed[n].set(static_cast<size_t>(key));
        cell.volume = XMCell::kSetVolume;
        if (bestNext != UINT64_MAX && cell.effect == 0) {
            cell.effect = kSampleOffset;
            cell.param = kPastTheEnd + 1;
        }
        return;
    }
}

// A key (0..95) of XM instrument n whose sample keeps points in the module,
// the nearest to C-4; -1 when none does.
int ConvXM::SoundingKey(int n)
{
    constexpr int kMiddleKey = 48;
    const uint8_t entry = stats_.instrumentTable[n];
    const CachedFile& cached = instruments_->Read(XIPathOf(stats_, n, settings_));
    if (cached.result != ReadResult::kRead || cached.bytes.size() < kXIHeaderSize) return -1;
    XIHeader xi;
    std::memcpy(&xi, cached.bytes.data(), sizeof xi);
    const uint16_t samples = xi.sampleCount;
    if (!IsValidXIHeader(xi) || cached.bytes.size() < kXIHeaderSize + size_t{samples} * kXISampleHeaderSize) return -1;
    ClearMissingSampleKeys(xi.keyMap, samples);
    const bool drum = entry >= kFirstDrumEntry;
    for (int step = 0; step < 2 * static_cast<int>(kXIKeys); ++step) {
        const int key = kMiddleKey + (step % 2 ? -(step + 1) / 2 : step / 2);
        if (key < 0 || key >= static_cast<int>(kXIKeys)) continue;
        const uint8_t u = xi.keyMap[key];
        if (u >= samples) continue;
        // The writer drops the drum samples no note plays.
        if (drum && stats_.drumSampleUse[entry - kFirstDrumEntry][u] == 0) continue;
        XISampleHeader sample;
        std::memcpy(&sample, cached.bytes.data() + kXIHeaderSize + u * kXISampleHeaderSize, sizeof sample);
        ClampXISample(sample);
        const uint32_t pointBytes = (sample.type & XISampleHeader::k16Bit) ? 2 : 1;
        if (sample.length >= pointBytes) return key;
    }
    return -1;
}

// ---- Notes and channels -----------------------------------------------------------

// A tick of the file, counted in 256ths of a row from the song's start.
uint64_t ConvXM::TickOf(uint8_t offset) const
{
    return row_ * 256 + offset;
}

void ConvXM::NoteOn(int c, int note, int velocity, int row, uint8_t offset)
{
    const uint64_t tick = TickOf(offset);
    if (SameNote(c, note, tick, false)) {
        ++stats_.notes;
        return;
    }
    uint8_t delay = settings_.NoteDelay ? offset : 0;
    bool nextRow = false;
    if (delay != 0 && StartTakesEffectColumn(c, note)) {
        // No room for a delay: the note starts on the nearest row.
        nextRow = delay >= 128;
        delay = 0;
    } else if (delay != 0) {
        // Nearer the next row's start than this row's last tick.
        nextRow = delay * speed_ * 2 >= (2 * speed_ - 1) * 256;
    }
    // A note for the next row starts it, before that row's events, as they
    // all come after it; the song's last row keeps its notes.
    if (nextRow && row_ + 1 < midi_.SongRows())
        deferred_.push_back({static_cast<uint8_t>(c), static_cast<uint8_t>(note), static_cast<uint8_t>(velocity),
                             delay, tick, false});
    else
        NoteStart(c, note, velocity, row, delay, tick);
}

// Whether a note's start writes an effect of its own: a bend of the
// channel's wheel, its vibrato, or a pan that its sample does not have.
bool ConvXM::StartTakesEffectColumn(int c, int note)
{
    MIDIChannelState& midi = midiChannels_[c - 1];
    if (midi.pitchWheel != 0) return true;
    if (IsDrum(c)) return false;
    if (!midi.programChosen) ProgramChange(c, 0);
    // The wheel writes a vibrato only where the program takes one.
    if (midi.modulation != 0 && VibratoParameter(c, midi.modulation) > 0) return true;
    if (!settings_.Pan) return false;
    const int octaves = note >= XMCell::kMaxNote ? (note - XMCell::kMaxNote) / kOctave + 1 : 0;
    const int key = note - octaves * kOctave + 1;
    return midi.instrument == 0 || !RedundantPan(midi.instrument, key, midi.pan);
}

void ConvXM::NoteOff(int c, int note, int row, uint8_t offset)
{
    if (SameNote(c, note, TickOf(offset), true)) return;
    StartDeferred(c, note, row);
    NoteEnd(c, note, settings_.NoteDelay ? offset : 0);
}

// Parts of a channel that double a key start it at one tick, often each
// ending its previous note at that tick too: a note-on of a key that the
// channel already started at this tick is the same note, not a second
// voice, and a note-off at the tick its note started waits for the end of
// the row, where a same-tick note-on may take it back. `ending` says which
// of the two this is; false when the key has no note of this tick.
bool ConvXM::SameNote(int c, int note, uint64_t tick, bool ending)
{
    for (DeferredNote& n : deferred_) {
        if (n.channel != c || n.key != note || n.tick != tick) continue;
        n.ending = ending;
        return true;
    }
    const int d = FindPlaying(c, note);
    if (d < 0 || xm_[d].startTick != tick) return false;
    xm_[d].ending = ending;
    return true;
}

// A note that ended at the tick it started, and was not taken back, ends
// as a note-off would have ended it then.
void ConvXM::EndNotesOfNoLength()
{
    for (int d = 0; d < channels_; ++d) {
        if (!xm_[d].ending) continue;
        xm_[d].ending = false;
        EndVoice(xm_[d], 0);
    }
}

int ConvXM::NoteStart(int c, int note, int velocity, int row, uint8_t offset, uint64_t tick)
{
    // Keys above the top of a key map play an octave-tuned copy of their
    // instrument, written that many octaves lower.
    const int octaves = note >= XMCell::kMaxNote ? (note - XMCell::kMaxNote) / kOctave + 1 : 0;
    if (octaves > 0 && IsDrum(c)) {
        ++stats_.lostRange;
        return -1;
    }
    MIDIChannelState& midi = midiChannels_[c - 1];
    const int g = StartLevel(midi, velocity);
    const bool linear = settings_.VolumeCurve == ConvSettings::kVolumeLinear;
    if (g == 0 && settings_.IgnoreZeroVol) {
        ++stats_.lostZeroVolume;
        return -1;
    }

    // A channel that has had no program change plays program 0.
    if (!midi.programChosen && !IsDrum(c)) ProgramChange(c, 0);
    // A note that could not sound takes no other note's channel, and is
    // counted as lost for what it lacks.
    const bool playable = Playable(c, note);
    int d = FindPlaying(c, note);
    if (d < 0) d = AllocateChannel(c, row, playable);
    if (d < 0 && playable) {
        ++stats_.lostChannels;
        return -1;
    }
    if (IsDrum(c) && !MapDrum(c, note, d)) return -1;
    if (midi.instrument == 0) {
        ++stats_.lostInstruments;
        if (midi.lostProgram != 0) ++stats_.lostPerProgram[midi.lostProgram - 1];
        return -1;
    }
    // A key of one of the program's key ranges plays that range's XI, or
    // the program's where the table has no room for it.
    const int range = !IsDrum(c) ? KeyRangeOfNote(midi.instrument, note) : 0;
    uint8_t instrument = octaves > 0 || range > 0 ? CopyOf(midi.instrument, octaves, 0, 0, range) : midi.instrument;
    if (instrument == 0 && range > 0) instrument = octaves > 0 ? CopyOf(midi.instrument, octaves, 0, 0, 0) : midi.instrument;
    if (instrument == 0) {
        ++stats_.lostRange;
        return -1;
    }
    // A note its sample's tuning puts outside what players sound is silent:
    // a copy of twice the points tuned an octave up sounds it below C-0, one
    // of half the points tuned down above B-9.
    const auto written = static_cast<uint8_t>(note - octaves * kOctave + 1);
    if (!calculating_ && !Sounds(instrument, written)) {
        const int doublings = octaves == 0 ? DoublingsToSound(instrument, written) : 0;
        const uint8_t tuned = instrument;
        instrument = doublings != 0 ? CopyOf(tuned, 0, doublings, 0) : 0;
        // Without room for a key range's copy, the program's own.
        if (instrument == 0 && doublings != 0 && stats_.instrumentKeyRange[tuned] != 0)
            instrument = CopyOf(midi.instrument, 0, doublings, 0, 0);
        if (instrument == 0 || !Sounds(instrument, written)) {
            ++stats_.lostRange;
            return -1;
        }
    }
    const double start = linear ? g : Level(midi, velocity);
    int halvings = 0;
    if (instrument != 0) {
        // The fewest halvings that start the note's volume column where a
        // step is under 1.5 dB, as far as its loudest level lets them; a
        // note the file starts silent needs none.
        const double loudest = start > 0 ? LoudestLevel(c, note, velocity, row) : kMaxLevel;
        for (int h = kQuietHalvings; h <= kMaxQuietHalvings && start / 2 * (1 << halvings) < kFineVolume;
             h += kQuietHalvings)
            if (loudest * (1 << h) <= kMaxLevel) halvings = h;
        // With the table full the note plays the instrument itself.
        if (halvings != 0) {
            if (const uint8_t quiet = CopyOf(instrument, stats_.instrumentOctaves[instrument],
                                             stats_.instrumentDoublings[instrument], halvings))
                instrument = quiet;
            else
                halvings = 0;
        }
    }

    ++stats_.notes;
    XMChannelState& xm = xm_[d];
    XMCell& cell = Cell(row, d);
    cell.note = static_cast<uint8_t>(note - octaves * kOctave + 1);
    cell.instrument = instrument;
    xm.queue.Clear();
    xm.midiChannel = static_cast<uint8_t>(c);
    xm.note = static_cast<uint8_t>(note + 1);
    xm.velocity = static_cast<uint8_t>(velocity + 1);
    xm.started = ++notesStarted_;
    xm.startTick = tick;
    xm.ending = false;
    xm.noteOffset = offset;
    xm.keyOffWaiting = false;  // the new note cuts the old one at its own tick
    if (midi.pitchWheel != 0) PitchAtNoteStart(xm, cell);
    // The key as written, bend included, picks the sample.
    xm.sampleVolume = SampleVolume(instrument, cell.note);
    if (!calculating_ && cell.note >= 1 && cell.note <= kXIKeys) stats_.keysPlayed[instrument].set(cell.note - 1);
    xm.halvings = static_cast<uint8_t>(halvings);
    xm.volume = static_cast<uint8_t>(ColumnVolume(xm, midi, start));
    cell.volume = static_cast<uint8_t>(XMCell::kSetVolume + xm.volume);
    // A note that keeps its tick needs the effect column for its delay; a pan
    // that its sample already has is not needed for it.
    const bool samplePan = !calculating_ && offset != 0 && RedundantPan(instrument, cell.note, midi.pan);
    xm.panOffset = static_cast<int8_t>(PanOffsetOf(instrument, cell.note));
    if (!IsDrum(c) && settings_.Pan && !samplePan)
        xm.queue.Push(EffectQueue::kPan, static_cast<int16_t>(std::clamp(midi.pan + xm.panOffset, 0, 127)));
    if (midi.modulation != 0) StartVibrato(xm);
    return d;
}

void ConvXM::StartDeferredNotes(int row)
{
    handling_ = nullptr;
    for (const DeferredNote& n : deferred_) {
        const int d = NoteStart(n.channel, n.key, n.velocity, row, 0, n.tick);
        if (d >= 0 && n.ending) EndVoice(xm_[d], 0);
    }
    deferred_.clear();
}

// A note that ends in the row it was deferred from starts there after all,
// at its own offset, so that the end has a note to end.
bool ConvXM::StartDeferred(int c, int note, int row)
{
    auto at = std::find_if(deferred_.begin(), deferred_.end(),
                           [&](const DeferredNote& n) { return n.channel == c && n.key == note; });
    if (at == deferred_.end()) return false;
    const DeferredNote n = *at;
    deferred_.erase(at);
    NoteStart(n.channel, n.key, n.velocity, row, n.offset, n.tick);
    return true;
}

// The instrument-table entry that plays the XI of `instrument` as a copy:
// tuned up by whole `octaves` (the keys above its key map), upsampled by
// `doublings` octaves at the same notes (or halved, where negative: notes
// its sample's tuning puts outside what players sound), its points halved
// `halvings` times (soft notes play it at 8 or 64 times their volume column,
// which a step of the column at the soft end would otherwise cost 3-6 dB),
// and played from the XI of the program's key `range` (a key range's keys
// play it, and the copies of their notes; -1 keeps that of `instrument`).
// Made on first use; 0 when the table is full, and for a quieter copy also
// when it would take the room of a program or drum XI the song has yet to play,
// as for a key range's, whose notes then play the program's own XI.
uint8_t ConvXM::CopyOf(uint8_t instrument, int octaves, int doublings, int halvings, int range)
{
    const uint8_t value = stats_.instrumentTable[instrument];
    if (range < 0) range = stats_.instrumentKeyRange[instrument];
    int entry = 1;
    for (; entry < kInstrumentTableSize && stats_.instrumentTable[entry] != 0; ++entry)
        if (stats_.instrumentTable[entry] == value && stats_.instrumentOctaves[entry] == octaves &&
            stats_.instrumentDoublings[entry] == doublings && stats_.instrumentHalvings[entry] == halvings &&
            stats_.instrumentKeyRange[entry] == range)
            return static_cast<uint8_t>(entry);
    if (entry == kInstrumentTableSize) return 0;
    if ((halvings != 0 || range != 0) && entry + EntriesStillNeeded() >= kInstrumentTableSize) return 0;
    stats_.instrumentTable[entry] = value;
    stats_.instrumentOctaves[entry] = static_cast<uint8_t>(octaves);
    stats_.instrumentDoublings[entry] = static_cast<int8_t>(doublings);
    stats_.instrumentHalvings[entry] = static_cast<uint8_t>(halvings);
    stats_.instrumentKeyRange[entry] = static_cast<uint8_t>(range);
    return static_cast<uint8_t>(entry);
}

// The key range of the program whose instrument plays MIDI key `note`
// there (PatchSet::Ranges), 0 for none.
int ConvXM::KeyRangeOfNote(uint8_t instrument, int note) const
{
    const uint8_t value = stats_.instrumentTable[instrument];
    return IsProgramEntry(value) ? KeyRangeOf(settings_, value - 1, note) : 0;
}

// The table entries the song's programs and drum XIs not yet in it would
// take, each program counted as if it had an XI of its own.
int ConvXM::EntriesStillNeeded()
{
    if (!songProgramsRead_) {
        songPrograms_.reset();
        songPrograms_.set(0);  // a channel without a program change
        std::array<bool, kMidiChannels> drums = DrumPartsAtStart(DrumChannel());
        const std::vector<EventBlock>& blocks = midi_.Blocks();
        for (size_t b = 0; b < blocks.size(); ++b)
            for (int row = 0; !blocks[b].Empty() && row < midi_.BlockRows(b); ++row)
                for (const MIDIEvent& e : blocks[b].Row(row)) {
                    FollowDrumParts(e, DrumChannel(), drums);
                    if (e.kind() == MIDIEvent::kProgram && !drums[e.channel() - 1]) songPrograms_.set(e.data1 & 0x7F);
                }
        songProgramsRead_ = true;
    }
    std::bitset<kPrograms> entered;
    std::array<bool, kAllDrumXIs> drums{};
    for (int entry = 1; entry < kInstrumentTableSize && stats_.instrumentTable[entry] != 0; ++entry) {
        const uint8_t value = stats_.instrumentTable[entry];
        if (IsProgramEntry(value)) entered.set(value - 1);
        if (value >= kFirstDrumEntry && value < kFirstDrumEntry + kAllDrumXIs) drums[value - kFirstDrumEntry] = true;
    }
    int needed = static_cast<int>((songPrograms_ & ~entered).count());
    if (DrumChannel() != 0) {
        const std::bitset<kMaxDrumKits> kits = SongDrumKits();
        for (int n = 0; n < kAllDrumXIs; ++n)
            if (kits[static_cast<size_t>(n / kDrumXIs)] && !DrumXIPath(settings_, n).empty() && !drums[n]) ++needed;
    }
    return needed;
}

int ConvXM::FindPlaying(int c, int note) const
{
    for (int d = 0; d < channels_; ++d)
        if (xm_[d].midiChannel == c && xm_[d].note == note + 1 && !xm_[d].held) return d;
    return -1;
}

// Whether a note of the channel would sound, so that it may take another's channel.
bool ConvXM::Playable(int c, int note) const
{
    if (!IsDrum(c)) return midiChannels_[c - 1].instrument != 0;
    const int kit = midiChannels_[c - 1].drumKit;
    for (int n = 0; n < kDrumXIs; ++n)
        if (drumKeymaps_[kit * kDrumXIs + n][note] != 0) return true;
    return false;
}

int ConvXM::AllocateChannel(int c, int row, bool steal)
{
    auto isFree = [&](int d) { return xm_[d].note == 0 && Cell(row, d).note == 0; };
    int found = -1;
    if (!calculating_) {
        for (int d = 0; d < channels_ && found < 0; ++d)
            if (xm_[d].midiChannel == c && isFree(d)) found = d;
    }
    const uint32_t mask = settings_.ChanMask[c - 1];
    for (int d = 0; d < channels_ && found < 0; ++d)
        if ((mask >> d & 1) && isFree(d)) found = d;
    if (found < 0 && steal) {
        found = StealChannel(c, row);
        if (found >= 0) Free(xm_[found]);  // the new note written over it cuts it
    }
    if (found >= 0) channelsNeeded_ = std::max(channelsNeeded_, found + 1);
    return found;
}

// With every allowed channel busy, a new note takes the one whose loss is
// heard least: the oldest note that only the hold pedal keeps, else the
// oldest of its own MIDI channel, else the oldest of all. A note started in
// this row is never taken.
int ConvXM::StealChannel(int c, int row) const
{
    const uint32_t mask = settings_.ChanMask[c - 1];
    int held = -1, own = -1, any = -1;
    auto older = [this](int d, int than) { return than < 0 || xm_[d].started < xm_[than].started; };
    for (int d = 0; d < channels_; ++d) {
        const XMChannelState& xm = xm_[d];
        if (!(mask >> d & 1) || xm.note == 0 || CurrentPattern().at(row, d).note != 0) continue;
        if (xm.held && older(d, held)) held = d;
        if (xm.midiChannel == c && older(d, own)) own = d;
        if (older(d, any)) any = d;
    }
    return held >= 0 ? held : own >= 0 ? own : any;
}

bool ConvXM::MapDrum(int c, int note, int d)
{
    const int kit = midiChannels_[c - 1].drumKit;
    for (int n = kit * kDrumXIs; n < (kit + 1) * kDrumXIs; ++n) {
        const uint8_t sample = drumKeymaps_[n][note];
        if (sample == 0) continue;
        const uint8_t value = static_cast<uint8_t>(kFirstDrumEntry + n);
        int entry = 1;
        while (entry < kInstrumentTableSize && stats_.instrumentTable[entry] != value &&
               stats_.instrumentTable[entry] != 0)
            ++entry;
        if (entry == kInstrumentTableSize) break;  // the table is full
        stats_.instrumentTable[entry] = value;
        midiChannels_[c - 1].instrument = static_cast<uint8_t>(entry);
        stats_.drumChannels |= static_cast<uint16_t>(1u << (c - 1));
        if (sample < kDrumSamples) {
            if (settings_.HoldDrums && stats_.drumSampleLength[n][sample] != 0)
                xm_[d].drumTimeLeft = stats_.drumSampleLength[n][sample];
            ++stats_.drumSampleUse[n][sample];
        }
        return true;
    }
    ++stats_.lostPerDrumNote[note];
    ++stats_.lostDrums;
    return false;
}

// A drum channel plays the kit of its last program; a set without kits
// plays its drum XIs whatever kit is chosen, as it always has.
void ConvXM::SelectDrumKit(int c)
{
    MIDIChannelState& midi = midiChannels_[c - 1];
    const int program = midi.program != 0 ? midi.program - 1 : 0;
    const int kit = DrumKitOf(settings_, program);
    if (kit == 0 && program != 0 && !settings_.Kits.empty()) stats_.missingDrumKits.set(static_cast<size_t>(program));
    midi.drumKit = static_cast<uint8_t>(kit);
}

void ConvXM::ProgramChange(int c, int program)
{
    MIDIChannelState& midi = midiChannels_[c - 1];
    midi.program = static_cast<uint8_t>((program & 0x7F) + 1);
    if (IsDrum(c)) {
        SelectDrumKit(c);
        return;
    }
    midi.programChosen = true;
    const std::string& path = settings_.Inst[program & 0x7F];
    const uint8_t value = static_cast<uint8_t>((program & 0x7F) + 1);
    if (path.empty()) {
        midi.instrument = 0;
        midi.lostProgram = value;
        return;
    }
    // An XI that the writer could not copy plays nothing: its notes are
    // lost for their program, and the report says why. It is looked at once
    // a pass, not at every program change (the path is a stat away).
    if (!xiChecked_[program & 0x7F]) {
        xiChecked_.set(program & 0x7F);
        stats_.programXIProblems[program & 0x7F] = XIProblem(ResolvePatchPath(settings_, path), *instruments_);
    }
    if (!stats_.programXIProblems[program & 0x7F].empty()) {
        midi.instrument = 0;
        midi.lostProgram = value;
        return;
    }
    // Copies are found through the instrument they copy.
    auto plain = [this](int entry) { return !stats_.IsCopy(entry); };
    int entry = 1;
    for (; entry < kInstrumentTableSize && stats_.instrumentTable[entry] != 0; ++entry)
        if (stats_.instrumentTable[entry] == value && plain(entry)) break;
    if (entry < kInstrumentTableSize && stats_.instrumentTable[entry] != value) {
        // Programs with the same XI share one instrument.
        for (int shared = 1; shared < kInstrumentTableSize && stats_.instrumentTable[shared] != 0; ++shared) {
            const uint8_t other = stats_.instrumentTable[shared];
            if (IsProgramEntry(other) && plain(shared) && settings_.Inst[other - 1] == path &&
                settings_.Ranges[other - 1] == settings_.Ranges[program & 0x7F]) {
                entry = shared;
                break;
            }
        }
    }
    if (entry == kInstrumentTableSize) {
        // No room for another instrument: the program's notes are lost.
        midi.instrument = 0;
        midi.lostProgram = value;
        return;
    }
    stats_.instrumentTable[entry] = value;
    midi.instrument = static_cast<uint8_t>(entry);
    midi.lostProgram = 0;
}

// A channel becomes a drum part or a part of programs again. Its sounding
// notes play on until their note-offs end them; a part of programs plays
// its last program again, or program 0 from its next note.
void ConvXM::DrumPart(int c, bool drums)
{
    MIDIChannelState& midi = midiChannels_[c - 1];
    if (DrumChannel() == 0 || midi.drums == drums) return;
    midi.drums = drums;
    midi.instrument = 0;
    midi.lostProgram = 0;
    if (drums) {
        SelectDrumKit(c);
        return;
    }
    if (midi.program != 0)
        ProgramChange(c, midi.program - 1);
    else
        midi.programChosen = false;
}

void ConvXM::NoteEnd(int c, int note, uint8_t offset)
{
    const int d = FindPlaying(c, note);
    if (d >= 0) EndVoice(xm_[d], offset);
}

void ConvXM::EndVoice(XMChannelState& xm, uint8_t offset)
{
    if (xm.drumTimeLeft != 0) return;  // the drum sample plays out
    if (midiChannels_[xm.midiChannel - 1].hold) {
        xm.held = true;
        return;
    }
    Free(xm, offset);
}

// Ends the note with a key-off in the next free note column.
void ConvXM::Free(XMChannelState& xm, uint8_t offset)
{
    xm.queue.Clear();
    xm.note = 0;
    xm.velocity = 0;
    xm.volume = 0;
    xm.pitchPosition = 0;
    xm.vibratoOn = false;
    xm.vibratoParam = 0;
    xm.held = false;
    xm.ending = false;
    xm.drumTimeLeft = 0;
    xm.queue.PushKeyOff(offset);
}

void ConvXM::HoldPedal(int c, int value)
{
    midiChannels_[c - 1].hold = value / 64 != 0;
    if (value >= 64) return;
    for (int d = 0; d < channels_; ++d)
        if (xm_[d].held && xm_[d].midiChannel == c && xm_[d].note != 0) Free(xm_[d]);
}

void ConvXM::AllNotesOff(int c, bool soundOff, int row)
{
    for (int d = 0; d < channels_; ++d) {
        XMChannelState& xm = xm_[d];
        if (xm.note == 0 || xm.midiChannel != c) continue;
        if (!soundOff && midiChannels_[c - 1].hold) {
            xm.held = true;
            continue;
        }
        Cell(row, d) = {};
        Cell(row, d).note = XMCell::kKeyOff;
        Free(xm);
        xm.queue.Clear();
    }
}

void ConvXM::DrumCountdown()
{
    const double rowSeconds = speed_ * 60.0 / (bpm_ * 24.0);
    for (int d = 0; d < channels_; ++d) {
        XMChannelState& xm = xm_[d];
        if (xm.drumTimeLeft == 0) continue;
        xm.drumTimeLeft -= rowSeconds;
        if (xm.drumTimeLeft <= 0) Free(xm);
    }
}

void ConvXM::FlushEffects(int row)
{
    XMCell* cells = &Cell(row, 0);  // the row's cells, channel by channel
    for (int d = 0; d < channels_; ++d) FlushChannel(xm_[d], cells[d]);
    if (!calculating_) FlushTempo(row);
}

void ConvXM::FlushChannel(XMChannelState& xm, XMCell& cell)
{
    if (xm.queue.Head().kind == EffectQueue::kKeyOff) {
        const uint8_t offset = static_cast<uint8_t>(xm.queue.Head().value);
        if (cell.note != 0) {
            // Behind a note written in this row it waits for the next row's start.
            xm.queue.PushKeyOff();
        } else if (offset != 0 && !calculating_) {
            // Its tick is known once the row's speed is.
            xm.keyOffWaiting = true;
            xm.keyOffOffset = offset;
            xm.queue.Clear();
        } else {
            cell.note = XMCell::kKeyOff;
            xm.queue.Clear();
        }
    }
    if (calculating_) return;

    auto portamento = [&cell](int units) {
        cell.effect = units > 0 ? XMCell::kPortamentoUp : XMCell::kPortamentoDown;
        cell.param = static_cast<uint8_t>(std::abs(units) + 1);
    };
    while (!xm.queue.Empty() && (cell.effect == 0 || cell.volume == 0)) {
        const EffectQueue::Entry e = xm.queue.Head();
        if (cell.effect == 0) {
            if (e.kind == EffectQueue::kPitchTarget) {
                // A move too large for one parameter goes on in the next row.
                const int move = std::clamp(e.value - xm.pitchPosition, -kMaxEffectParam, kMaxEffectParam);
                if (move != 0) portamento(move);
                xm.pitchPosition = static_cast<int16_t>(xm.pitchPosition + move);
                if (xm.pitchPosition != e.value) return;
            } else if (e.kind == EffectQueue::kPitchOffset) {
                if (e.value != 0) portamento(std::clamp<int>(e.value, -kMaxEffectParam, kMaxEffectParam));
            } else if (e.kind == EffectQueue::kVibrato) {
                cell.effect = XMCell::kVibratoEffect;
                cell.param = static_cast<uint8_t>(e.value + 1);
                xm.vibratoOn = true;
            } else if (e.kind == EffectQueue::kPan) {
                cell.effect = XMCell::kPanEffect;
                cell.param = static_cast<uint8_t>(std::min(2 * e.value, kMaxEffectParam) + 1);
            } else {
                return;
            }
        } else if (e.kind == EffectQueue::kPan) {
            cell.volume = static_cast<uint8_t>(XMCell::kSetPanning + e.value / 8);
        } else {
            return;
        }
        xm.queue.PopHead();
    }
}

void ConvXM::FlushTempo(int row)
{
    // The song starts at the header's tempo; what row 0 cannot take waits.
    if (row_ == 0) {
        playSpeed_ = header_.defaultSpeed;
        playBpm_ = header_.defaultBpm;
    }
    // A speed and its BPM go into one row: either alone would play the row
    // at a tempo of neither, so a pair waits until a row has room for both.
    // A module of one channel can only take them one after the other.
    auto takes = [&](int d, bool isBpm) {
        const XMCell& cell = Cell(row, d);
        return cell.effect == 0 || (cell.effect == XMCell::kSpeedOrBpm && ((cell.param - 1) >= kLowestBpm) == isBpm);
    };
    // Columns that a note's delay waits for are taken last.
    auto taker = [&](bool isBpm, int besides) {
        int later = -1;
        for (int d = 0; d < channels_; ++d) {
            if (d == besides || !takes(d, isBpm)) continue;
            if (!DelayWanted(d)) return d;
            if (later < 0) later = d;
        }
        return later;
    };
    auto put = [&](int d, int value) {
        Cell(row, d).effect = XMCell::kSpeedOrBpm;
        Cell(row, d).param = static_cast<uint8_t>(value + 1);
        (value >= kLowestBpm ? playBpm_ : playSpeed_) = value;
        tempoQueue_.PopHead();
    };
    while (tempoQueue_.Head().kind == EffectQueue::kTempo) {
        const int first = std::min<int>(tempoQueue_.Head().value, kMaxEffectParam);
        const bool pair = first < kLowestBpm && tempoQueue_.At(1).kind == EffectQueue::kTempo && channels_ > 1;
        const int firstTaker = taker(first >= kLowestBpm, -1);
        if (firstTaker < 0) return;
        if (!pair) {
            put(firstTaker, first);
            continue;
        }
        const int bpm = std::min<int>(tempoQueue_.At(1).value, kMaxEffectParam);
        const int bpmTaker = taker(true, firstTaker);
        if (bpmTaker < 0) return;
        put(firstTaker, first);
        put(bpmTaker, bpm);
    }
}

void ConvXM::ContinueVibrato(int row)
{
    for (int d = 0; d < channels_; ++d) {
        if (!xm_[d].vibratoOn) continue;
        XMCell& cell = Cell(row, d);
        if (cell.effect == 0) {
            cell.effect = XMCell::kVibratoEffect;
            cell.param = 0;
        } else if (cell.effect != XMCell::kVibratoEffect && cell.volume == 0) {
            cell.volume = XMCell::kVibrato;
        }
    }
}

// ---- Controllers, pitch wheel and tempo -----------------------------------------

namespace {

// Velocity, volume and expression as General MIDI players scale them: each
// through the SoundFont default curve, 40 log10(x / 127) dB, which is the
// square of its share of full scale.
double GeneralMidiShare(int value)
{
    const double x = std::clamp(value, 0, 127) / 127.0;
    return x * x;
}

// The level 0..128 (twice the XM volume) of a note of `velocity` on a
// channel at volume field V and expression field E (controller values + 1),
// unrounded.
double GeneralMidiExactLevel(int velocity, int volume, int expression, int boost)
{
    const double level = 128.0 * GeneralMidiShare(velocity) * GeneralMidiShare(volume - 1) *
                         GeneralMidiShare(expression - 1) * (100 + boost) / 100.0;
    return std::min(128.0, level);
}

int GeneralMidiLevel(int velocity, int volume, int expression, int boost)
{
    return static_cast<int>(std::round(GeneralMidiExactLevel(velocity, volume, expression, boost)));
}

} // namespace

uint8_t ConvXM::SampleVolume(uint8_t instrument, uint8_t note)
{
    if (calculating_ || note < 1 || note > XMCell::kMaxNote) return kXIFullLevel;
    return KeySampleOf(instrument, note).volume;
}

bool ConvXM::Sounds(uint8_t instrument, uint8_t note)
{
    const KeySample& sample = KeySampleOf(instrument, note);
    if (sample.length == 0) return true;  // nothing to sound, or an XI the writer will refuse
    const int played = PlayedNote(sample, note, stats_.instrumentOctaves[instrument],
                                  stats_.instrumentDoublings[instrument], settings_);
    return played >= kMinPlayedNote && played <= kMaxPlayedNote;
}

int ConvXM::DoublingsToSound(uint8_t instrument, uint8_t note)
{
    const KeySample& sample = KeySampleOf(instrument, note);
    const int played = PlayedNote(sample, note, 0, 0, settings_);
    if (played > kMaxPlayedNote) {
        // Each halving keeps at least a few points.
        const int halvings = (played - kMaxPlayedNote + kOctave - 1) / kOctave;
        return halvings <= kMaxDoublings && (sample.length >> halvings) > 2 * sizeof(int16_t) ? -halvings : 0;
    }
    if (played >= kMinPlayedNote) return 0;
    const int doublings = (kMinPlayedNote - played + kOctave - 1) / kOctave;
    return doublings <= kMaxDoublings && (uint64_t{sample.length} << doublings) <= kMaxDoubledBytes ? doublings : 0;
}

const KeySample& ConvXM::KeySampleOf(uint8_t instrument, uint8_t note)
{
    if (!keySamplesRead_[instrument]) {
        keySamples_[instrument] = KeySamples(XIPathOf(stats_, instrument, settings_), *instruments_);
        keySamplesRead_[instrument] = true;
    }
    return keySamples_[instrument][CopyKey(note - 1u, stats_.instrumentOctaves[instrument])];
}

int ConvXM::StartLevel(const MIDIChannelState& midi, int velocity) const
{
    if (settings_.VolumeCurve != ConvSettings::kVolumeLinear)
        return GeneralMidiLevel(velocity, midi.volume, midi.expression, settings_.VolumeBoost);
    const uint32_t f = (uint32_t{midi.volume} * midi.expression * (100u + settings_.VolumeBoost)) / 128 / 100;
    return static_cast<int>(std::min<uint32_t>((velocity + 1) * f / 128, 128));
}

// A playing note's level 0..128 before its sample's volume: unrounded on
// the General MIDI curve; the linear rule keeps its own truncation, with the
// boosted channel factor capped as a controller has always capped it.
double ConvXM::Level(const MIDIChannelState& midi, int velocity) const
{
    if (settings_.VolumeCurve != ConvSettings::kVolumeLinear)
        return GeneralMidiExactLevel(velocity, midi.volume, midi.expression, settings_.VolumeBoost);
    const uint32_t f = std::min<uint32_t>(
        (uint32_t{midi.volume} * midi.expression * (100u + settings_.VolumeBoost)) / 128 / 100, 128);
    return std::min(128.0, (velocity + 1) * f / 128.0);
}

// The loudest level 0..128 a note starting now reaches, so that a soft one
// may play a quiet copy: by its velocity alone, or by the channel's volume
// and expression as they are and as the file sets them until the note ends
// (its note-off, a new note of its key, and the hold pedal's release). A
// note that has not ended within kLookAheadRows is taken as loud as its
// velocity lets it be.
double ConvXM::LoudestLevel(int c, int note, int velocity, int row) const
{
    if (settings_.VolumeCurve == ConvSettings::kVolumeLinear || calculating_) return kMaxLevel;
    const int boost = settings_.VolumeBoost;
    const double top = GeneralMidiExactLevel(velocity, 128, 128, boost);
    const MIDIChannelState& midi = midiChannels_[c - 1];
    int volume = midi.volume, expression = midi.expression;
    bool hold = midi.hold, released = false;
    double loudest = GeneralMidiExactLevel(velocity, volume, expression, boost);
    int rows = 0;
    const std::vector<EventBlock>& blocks = midi_.Blocks();
    for (size_t b = currentPattern_; b < blocks.size(); ++b, row = 0) {
        for (int r = row; r < midi_.BlockRows(b); ++r) {
            if (++rows > kLookAheadRows) return top;
            const std::vector<MIDIEvent>& events = blocks[b].Row(r);
            auto e = events.begin();
            // The events of the note's own row that came before it have acted.
            if (b == currentPattern_ && r == row && handling_ != nullptr && !events.empty() &&
                handling_ >= &events.front() && handling_ <= &events.back())
                e += handling_ - &events.front() + 1;
            for (; e != events.end(); ++e) {
                if (e->channel() != c) continue;
                const bool key = (e->data1 & 0x7F) == note;
                if (e->kind() == MIDIEvent::kNoteOn && key && e->data2 != 0) return loudest;  // a new note of the key
                if ((e->kind() == MIDIEvent::kNoteOff || e->kind() == MIDIEvent::kNoteOn) && key) released = true;
                if (e->kind() == MIDIEvent::kController) {
                    switch (e->data1) {
                    case MIDIEvent::kChannelVolume: volume = e->data2 + 1; break;
                    case MIDIEvent::kExpression: expression = e->data2 + 1; break;
                    case MIDIEvent::kHoldPedal: hold = e->data2 >= 64; break;
                    case MIDIEvent::kResetAllControllers:
                        volume = settings_.DefVolume + 1;
                        expression = settings_.DefExpression + 1;
                        hold = false;
                        break;
                    default: break;
                    }
                    loudest = std::max(loudest, GeneralMidiExactLevel(velocity, volume, expression, boost));
                }
                if (released && !hold) return loudest;
            }
        }
    }
    return loudest;
}

// The volume column 0..64 of a note at `level`, rounded once, to the
// nearest; a note that the file leaves sounding keeps the quietest volume
// that sounds rather than 0.
int ConvXM::ColumnVolume(const XMChannelState& xm, const MIDIChannelState& midi, double level) const
{
    const bool silenced = xm.velocity <= 1 || midi.volume <= 1 || midi.expression <= 1 || xm.sampleVolume == 0;
    if (silenced) return 0;
    const double volume = level * xm.sampleVolume / kXIFullLevel / 2 * (1 << xm.halvings);
    return std::clamp(static_cast<int>(std::lround(volume)), 1, int{kXIFullLevel});
}

void ConvXM::VolumeChange(int c, int controller, int value, int row)
{
    MIDIChannelState& midi = midiChannels_[c - 1];
    (controller == MIDIEvent::kChannelVolume ? midi.volume : midi.expression) = static_cast<uint8_t>(value + 1);
    for (int d = 0; d < channels_; ++d) {
        XMChannelState& xm = xm_[d];
        if (xm.note == 0 || xm.midiChannel != c) continue;
        const int volume = ColumnVolume(xm, midi, Level(midi, xm.velocity - 1));
        if (volume == xm.volume) continue;
        xm.volume = static_cast<uint8_t>(volume);
        Cell(row, d).volume = static_cast<uint8_t>(XMCell::kSetVolume + volume);
    }
}

void ConvXM::Pan(int c, int value)
{
    for (int d = 0; d < channels_; ++d)
        if (xm_[d].note != 0 && xm_[d].midiChannel == c)
            xm_[d].queue.Push(EffectQueue::kPan, static_cast<int16_t>(std::clamp(value + xm_[d].panOffset, 0, 127)));
    midiChannels_[c - 1].pan = static_cast<uint8_t>(value);
}

// The rate of the instrument's auto-vibrato in Hz, 0 where it has none: an
// imported program keeps its font's vibrato LFO rate there even where the
// auto-vibrato has no depth, for the wheel's vibrato.
double ConvXM::VibratoHz(uint8_t instrument)
{
    if (vibratoHz_[instrument] < 0) {
        vibratoHz_[instrument] = 0;
        const CachedFile& cached = instruments_->Read(XIPathOf(stats_, instrument, settings_));
        XIHeader xi;
        if (cached.result == ReadResult::kRead && cached.bytes.size() >= sizeof xi) {
            std::memcpy(&xi, cached.bytes.data(), sizeof xi);
            if (IsValidXIHeader(xi))
                vibratoHz_[instrument] = std::min(xi.vibratoRate, kXIMaxVibratoRate) / (256 * kXIReferenceTickSeconds);
        }
    }
    return vibratoHz_[instrument];
}

// The vibrato effect's parameter, speed x 16 + depth, for the channel's
// program at wheel `modulation`: -1 when the program takes no vibrato, 0
// when the wheel is too low for a unit of depth. The program's ModSens is
// its swing at full wheel, which a SoundFont player scales by the wheel; the
// speed follows its auto-vibrato's rate, else a singer's 5 Hz.
int ConvXM::VibratoParameter(int c, int modulation)
{
    constexpr int kMostDepth = 15;
    constexpr double kDefaultHz = 5.0;
    const uint8_t instrument = midiChannels_[c - 1].instrument;
    if (instrument == 0) return -1;
    const uint8_t entry = stats_.instrumentTable[instrument];
    if (!IsProgramEntry(entry)) return -1;
    const int sensitivity = settings_.ModSens[entry - 1];
    if (sensitivity <= 0) return -1;
    if (settings_.VibratoCurve == ConvSettings::kVibratoByWheel) {
        // The wheel sets the speed too, and every sensitivity adds a unit.
        if (modulation == 0) return 0;
        const int rate = std::min(kMostDepth, static_cast<int>(std::sqrt(500.0 * modulation / (speed_ * bpm_))));
        return rate * 16 + std::min(kMostDepth - 1, (sensitivity * modulation) / 64) + 1;
    }
    // A unit of depth moves the linear period by the sine's peak (255) times
    // the depth over 32, in 64ths of a semitone, rounded down: 10.9, 23.4,
    // 35.9 ... cents in libopenmpt, and about 5 cents less in libxmp.
    const auto depthCents = [](int depth) { return (255 * depth / 32) * 100.0 / 64; };
    const double cents = static_cast<double>(sensitivity) * kModSensCents * modulation / 128;
    int depth = 0;
    while (depth < kMostDepth && std::abs(depthCents(depth + 1) - cents) < std::abs(depthCents(depth) - cents)) ++depth;
    if (depth == 0) return 0;
    // The effect moves on 4 x speed of a cycle's 256 steps each tick of a row
    // but its first.
    const double hz = VibratoHz(instrument) > 0 ? VibratoHz(instrument) : kDefaultHz;
    const double movingTicks = speed_ > 1 ? double(speed_ - 1) / speed_ : 1;
    const long speed = std::lround(hz * 64 * (2.5 / bpm_) / movingTicks);
    return static_cast<int>(std::clamp<long>(speed, 1, kMostDepth)) * 16 + depth;
}

void ConvXM::Modulation(int c, int value)
{
    midiChannels_[c - 1].modulation = static_cast<uint8_t>(value);
    const int x = VibratoParameter(c, value);
    if (x < 0) return;
    for (int d = 0; d < channels_; ++d) {
        XMChannelState& xm = xm_[d];
        if (xm.note == 0 || xm.midiChannel != c) continue;
        if (x == 0) {
            xm.vibratoOn = false;
            xm.vibratoParam = 0;
        } else if (xm.vibratoParam != x) {
            xm.queue.Set(EffectQueue::kVibrato, static_cast<int16_t>(x));
            xm.vibratoParam = static_cast<uint8_t>(x);
        }
    }
}

void ConvXM::StartVibrato(XMChannelState& xm)
{
    const int x = VibratoParameter(xm.midiChannel, midiChannels_[xm.midiChannel - 1].modulation);
    if (x <= 0) return;
    xm.queue.Set(EffectQueue::kVibrato, static_cast<int16_t>(x));
    xm.vibratoParam = static_cast<uint8_t>(x);
}

// Wheel steps per portamento unit; 0 when the wheel cannot bend.
int ConvXM::PortamentoUnit(int range) const
{
    if (range <= 0 || speed_ < 2) return 0;
    return ((speed_ - 1) * kWheelCentre) / (16 * range);
}

namespace {
int RoundToUnit(int wheel, int unit)
{
    return wheel >= 0 ? wheel + unit / 2 : wheel - unit / 2;
}
} // namespace

// A bend beyond the portamento's reach goes as far as it can; the report counts it.
int ConvXM::ClampBend(int units)
{
    if (units >= -kMaxPitchUnits && units <= kMaxPitchUnits) return units;
    ++stats_.clampedBends;
    return std::clamp(units, -kMaxPitchUnits, kMaxPitchUnits);
}

void ConvXM::PitchWheel(int c, int raw)
{
    MIDIChannelState& midi = midiChannels_[c - 1];
    const int w = raw - kWheelCentre;
    midi.pitchWheel = static_cast<int16_t>(w);
    const int unit = PortamentoUnit(midi.pitchRange);
    const int t = ClampBend(unit == 0 ? 0 : RoundToUnit(w, unit) / unit);
    for (int d = 0; d < channels_; ++d)
        if (xm_[d].note != 0 && xm_[d].midiChannel == c) xm_[d].queue.Push(EffectQueue::kPitchTarget, static_cast<int16_t>(t));
}

void ConvXM::PitchAtNoteStart(XMChannelState& xm, XMCell& cell)
{
    const MIDIChannelState& midi = midiChannels_[xm.midiChannel - 1];
    const int range = midi.pitchRange;
    const int unit = PortamentoUnit(range);
    if (unit == 0) return;
    int a = RoundToUnit(midi.pitchWheel, unit);
    const int t = ClampBend(a / unit);
    if (t != a / unit) a = t * unit;
    xm.pitchPosition = static_cast<int16_t>(t);
    if (!IsDrum(xm.midiChannel)) {
        const int semitones = (range * a) / kWheelCentre;
        const int note = cell.note + semitones;
        if (note >= 1 && note <= 95) {
            cell.note = static_cast<uint8_t>(note);
            a -= (semitones * kWheelCentre) / range;
        }
    }
    xm.queue.Push(EffectQueue::kPitchOffset, static_cast<int16_t>(a / unit));
}

void ConvXM::ResetControllers(int c, int row)
{
    MIDIChannelState& midi = midiChannels_[c - 1];
    midi.modulation = 0;
    midi.pan = 64;
    midi.pitchRange = static_cast<uint8_t>(settings_.PitchRange);
    midi.pitchWheel = 0;
    for (int d = 0; d < channels_; ++d)
        if (xm_[d].note != 0 && xm_[d].midiChannel == c) xm_[d].queue.Push(EffectQueue::kPitchTarget, 0);
    Modulation(c, 0);
    VolumeChange(c, MIDIEvent::kChannelVolume, settings_.DefVolume, row);
    VolumeChange(c, MIDIEvent::kExpression, settings_.DefExpression, row);
    Pan(c, 64);
    HoldPedal(c, 0);
}

// The exact rows per minute of the tempo event that stores `stored`
// truncated: the map holds the tempos in the order the events are met.
double ConvXM::ExactRowsPerMinute(uint32_t stored)
{
    const std::vector<TempoPoint>& map = midi_.TempoMap();
    if (tempoCursor_ >= map.size()) return stored;
    const double microseconds = map[tempoCursor_++].microsecondsPerQuarter;
    return settings_.RowsPerQuarter() * double{kMicrosecondsPerMinute} / microseconds;
}

bool ConvXM::TempoChange(double rowsPerMinute)
{
    const bool fine = settings_.Pitch || settings_.Modulation;
    const SpeedRange speeds = SpeedsFor(settings_);
    const double fastest = fine ? 3060 : 6120;
    const double slowest = fine ? 86 : 32;
    const double whole = std::floor(rowsPerMinute + kRowsPerMinuteSlack);
    if (whole > fastest) return Fail(kTempoTooFast);
    if (whole < slowest) return Fail(kTempoTooSlow);

    // What the pair misses of the tempo, the clock makes up row by row.
    const SpeedBpm pair = ChooseSpeedBpm(rowsPerMinute, speeds.lowest, speeds.highest);
    if (pair.speed == 0) return Fail(kTempoTooSlow);  // every tempo within the limits has a pair
    const int speed = pair.speed;
    const int bpm = pair.bpm;

    if (stats_.notes == 0) {
        header_.defaultSpeed = static_cast<uint16_t>(speed);
        header_.defaultBpm = static_cast<uint16_t>(bpm);
    }
    tempoQueue_.Push(EffectQueue::kTempo, static_cast<int16_t>(speed));
    tempoQueue_.Push(EffectQueue::kTempo, static_cast<int16_t>(bpm));
    const int oldSpeed = speed_;
    speed_ = speed;
    bpm_ = bpm;

    if (settings_.Modulation)
        for (int d = 0; d < channels_; ++d)
            if (xm_[d].vibratoOn && xm_[d].note != 0) StartVibrato(xm_[d]);
    // A pitch position counts units of the old speed.
    if (fine && oldSpeed >= 2 && oldSpeed != speed) {
        for (XMChannelState& xm : xm_) {
            if (xm.pitchPosition == 0) continue;
            xm.pitchPosition = static_cast<int16_t>(ClampBend((xm.pitchPosition * (oldSpeed - 1)) / (speed - 1)));
        }
    }
    return true;
}

// Carries the difference between the module's time and the MIDI file's
// forward in every clock: each row plays at one of the steady BPMs around
// its tempo, switching to the other when a clock would stray by more than
// a quarter of a tick, so that players at any rate stay with the MIDI time.
void ConvXM::KeepTime(int row)
{
    const double start = midiClock_.SecondsAtRow(row_);
    const double target = midiClock_.SecondsAtRow(row_ + 1);
    const int bpm = moduleClock_.RowBpm(playSpeed_, playBpm_, target, target - start);
    if (bpm != playBpm_ && PlaceBpm(row, bpm)) playBpm_ = bpm;
    moduleClock_.Advance(playSpeed_, playBpm_);
    rowTicks_.push_back((target - start) / playSpeed_);
}

// Envelopes count ticks and an instrument has one set of them: they are
// timed for the middle of the rows' ticks by the MIDI time, the tick most
// rows play at where the tempo holds for most of the song. Rows at a tempo
// far from it play their notes' attacks and releases longer or shorter by
// the ratio of the ticks.
double ConvXM::EnvelopeTick()
{
    if (rowTicks_.empty()) return kXIReferenceTickSeconds;
    const auto middle = rowTicks_.begin() + static_cast<std::ptrdiff_t>(rowTicks_.size() / 2);
    std::nth_element(rowTicks_.begin(), middle, rowTicks_.end());
    return *middle;
}

// Sets the BPM of this row: in its BPM effect when it has one, else in a
// free effect column; false when there is neither.
bool ConvXM::PlaceBpm(int row, int bpm)
{
    for (int d = 0; d < channels_; ++d) {
        XMCell& cell = Cell(row, d);
        if (cell.effect == XMCell::kSpeedOrBpm && cell.param - 1 >= kLowestBpm) {
            cell.param = static_cast<uint8_t>(bpm + 1);
            return true;
        }
    }
    XMCell* free = FreeEffectCell(row);
    if (!free) return false;
    free->effect = XMCell::kSpeedOrBpm;
    free->param = static_cast<uint8_t>(bpm + 1);
    return true;
}

// A free effect column of the row, one that no note's delay waits for
// first, from the last channel down, where fewest notes play; null when
// there is none.
XMCell* ConvXM::FreeEffectCell(int row)
{
    XMCell* later = nullptr;
    for (int d = channels_ - 1; d >= 0; --d) {
        XMCell& cell = Cell(row, d);
        if (cell.effect != 0) continue;
        if (!DelayWanted(d)) return &cell;
        if (!later) later = &cell;
    }
    return later;
}

bool ConvXM::DelayWanted(int d) const
{
    return xm_[d].noteOffset != 0 || xm_[d].keyOffWaiting;
}

// Notes that fall between rows start on the tick nearest their time with a
// note delay, and end on it with a key-off at that tick, wherever the
// effect column is still free once every effect that sounds has its place.
// A note too near the next row starts on the row's last tick.
void ConvXM::PlaceDelays(int row)
{
    const int speed = playSpeed_;
    auto tickOf = [speed](uint8_t offset) { return (offset * speed + 128) / 256; };
    for (int d = 0; d < channels_; ++d) {
        XMChannelState& xm = xm_[d];
        XMCell& cell = Cell(row, d);
        if (xm.keyOffWaiting) {
            const int tick = tickOf(xm.keyOffOffset);
            if (tick > 0 && tick < speed && cell.effect == 0) {
                cell.effect = XMCell::kKeyOffAt;
                cell.param = static_cast<uint8_t>(tick + 1);
            } else if (tick * 2 < speed || row_ + 1 >= midi_.SongRows()) {
                cell.note = XMCell::kKeyOff;  // nearer this row's start than the next's, or no next row
            } else {
                xm.queue.PushKeyOff();
            }
            xm.keyOffWaiting = false;
        }
        if (xm.noteOffset != 0) {
            const int tick = std::min(tickOf(xm.noteOffset), speed - 1);
            if (tick > 0 && cell.effect == 0 && cell.note >= 1 && cell.note <= XMCell::kMaxNote) {
                cell.effect = XMCell::kExtended;
                cell.param = static_cast<uint8_t>(XMCell::kNoteDelay + tick + 1);
            }
            xm.noteOffset = 0;
        }
    }
}

// Whether a pan effect of `pan` at the start of a note (an XM note byte) of
// the instrument leaves it where its sample's own panning puts it anyway
// (within 1/128).
bool ConvXM::RedundantPan(uint8_t instrument, int note, int pan)
{
    if (note < 1 || note > XMCell::kMaxNote || instrument == 0) return false;
    const int16_t own = KeySampleOf(instrument, static_cast<uint8_t>(note)).panning;
    const int moved = std::clamp(pan + PanOffsetOf(instrument, note), 0, 127);
    return own >= 0 && std::abs(std::min(2 * moved, kMaxEffectParam) - own) <= 2;
}

// A sample placed off the centre (a wide program's keys spread across the
// field) keeps its place against the channel's pan: the MIDI pan moves it
// by as much. A centred sample takes the channel's pan as it is.
int ConvXM::PanOffsetOf(uint8_t instrument, int note)
{
    constexpr int kCentre = 128;
    if (note < 1 || note > XMCell::kMaxNote || instrument == 0) return 0;
    const int16_t own = KeySampleOf(instrument, static_cast<uint8_t>(note)).panning;
    return own >= 0 ? (own - kCentre) / 2 : 0;
}

// ---- Writing, texts and paths ---------------------------------------------------

bool ConvXM::WriteXM()
{
    const std::string path = OutputPath();
    // A MIDI file named NAME.xm would be its own module: it is never replaced.
    if (SameFile(path, settings_.MIDIFileName)) {
        NoteFileFailure(path, "it is the MIDI file being converted");
        return Fail(kCantCreate);
    }
    return WriteModule(path, header_, patterns_, stats_, settings_, *instruments_);
}

bool ConvXM::WriteXMToMemory(std::vector<uint8_t>& bytes)
{
    return WriteModuleToMemory(bytes, header_, patterns_, stats_, settings_, *instruments_);
}

std::string ConvXM::OutputPath() const
{
    return outputPath_.empty() ? ModulePath(settings_.MIDIFileName) : outputPath_;
}

std::string ConvXM::ConvErrorText() const
{
    const std::string& name = ErrorName();
    switch (LastError()) {
    case kCantCreate: return "Can't create the file";
    case kCantOpenInstrument: return "Can't open the instrument file - " + name;
    case kNotAnInstrument: return "The file - " + name + " - is not an XI instrument file";
    case kTooManyPatterns:
    case kTempoTooFast:
    case kTempoTooSlow: return GridErrorText(LastError(), settings_.Quantize, gridChosen_);
    case kNoMemory: return "Can't allocate the required memory";
    case kCantResample: return "The instrument - " + name + " - cannot be resampled this much";
    case kPitchOutOfRange: return "A pitch bend is out of range on channel " + name;
    // A drum XI's is named: its caption is no file's, which would name the file.
    case kUnexpectedEnd: return shortXI_.empty() ? "Unexpected end of file" : "Unexpected end of file - " + shortXI_;
    case kCantWrite: return "Can't write to file (disk full?)";
    default: return "? (" + std::to_string(LastError()) + ")";
    }
}

ClockDrift SongClockDrift(const MIDIfile& midi, const ConvSettings& settings)
{
    // The rows as the pass times them (TempoChange, KeepTime): each tempo
    // sets its speed at its row, and each row plays the BPM the module clock
    // gives it; only the time is walked, no note.
    const SpeedRange speeds = SpeedsFor(settings);
    MIDIRowClock midiClock(midi, DefaultMicroseconds(settings), settings.Tempo != 0);
    ModuleClock module;
    const std::vector<TempoPoint>& map = midi.TempoMap();
    size_t tempo = 0;
    int speed = 0, bpm = 0;
    auto setTempo = [&](double rowsPerMinute) {
        const SpeedBpm pair = ChooseSpeedBpm(rowsPerMinute, speeds.lowest, speeds.highest);
        if (pair.speed == 0) return;  // the pass refuses the tempo
        speed = pair.speed;
        bpm = pair.bpm;
    };
    setTempo(settings.DefTempo * settings.RowsPerQuarter());
    ClockDrift drift;
    uint64_t row = 0;
    for (size_t b = 0; b < midi.Blocks().size(); ++b) {
        for (int r = 0; r < midi.BlockRows(b); ++r, ++row) {
            if (settings.Tempo) {
                for (const MIDIEvent& event : midi.Blocks()[b].Row(r)) {
                    if (event.kind() != MIDIEvent::kTempo || tempo >= map.size()) continue;
                    setTempo(settings.RowsPerQuarter() * double{kMicrosecondsPerMinute} /
                             map[tempo++].microsecondsPerQuarter);
                }
            }
            if (speed == 0) return drift;
            const double start = midiClock.SecondsAtRow(row);
            const double target = midiClock.SecondsAtRow(row + 1);
            bpm = module.RowBpm(speed, bpm, target, target - start);
            module.Advance(speed, bpm);
            const double rowSeconds = target - start;
            if (rowSeconds <= 0) continue;
            for (int c = 0; c < kClocks; ++c) {
                const double off = std::abs(module.Seconds(c) - target);
                drift.rows = std::max(drift.rows, off / rowSeconds);
                drift.ticks = std::max(drift.ticks, off * speed / rowSeconds);
            }
        }
    }
    return drift;
}

std::unique_ptr<MIDIfile> ChooseFinestGrid(ConvSettings& settings)
{
    // Read once: the grids differ only in where the events fall.
    std::vector<uint8_t> file;
    settings.Quantize = ConvSettings::kQuantize64th;
    if (ReadWholeFile(settings.MIDIFileName, kMaxMIDIFileSize, file) != ReadResult::kRead)
        return nullptr;  // the job reports the file
    // A grid whose rows stray more than a row from the MIDI time on some
    // clock (a fast tempo with no steady BPM near its own) gives way to the
    // next coarser one, whose note delays keep the notes' ticks; where none
    // keeps time, the finest that converts.
    struct Found {
        std::unique_ptr<MIDIfile> midi;
        int16_t quantize = 0;
        int channels = 0;
    };
    Found drifting;
    auto take = [&](Found found) {
        settings.Quantize = found.quantize;
        if (settings.Channels == 0) settings.Channels = static_cast<int16_t>(found.channels);
        return std::move(found.midi);
    };
    for (int16_t q = ConvSettings::kQuantize64th; q <= ConvSettings::kQuantize16th; ++q) {
        settings.Quantize = q;
        auto midi = std::make_unique<MIDIfile>(settings);
        // Too long a song is told by measuring it, without keeping its
        // events; at the coarsest grid it is the job's to say.
        const bool coarsest = q == ConvSettings::kQuantize16th;
        if (!coarsest && !midi->MeasureBytes(file)) return nullptr;
        if (!coarsest && midi->BlockCount() > kMaxPatterns) continue;
        if (!midi->LoadBytes(file) || midi->BlockCount() > kMaxPatterns) {
            if (drifting.midi) break;
            return nullptr;
        }
        const int16_t error = LastError();
        const int channels = ConvXM(*midi, settings).CalcChannels();
        LastError() = error;
        if (channels == -1) continue;
        Found found{std::move(midi), q, channels};
        if (SongClockDrift(*found.midi, settings).rows <= 1.0) return take(std::move(found));
        if (!drifting.midi) drifting = std::move(found);
    }
    if (drifting.midi) return take(std::move(drifting));
    settings.Quantize = ConvSettings::kQuantize16th;
    return nullptr;  // at the coarsest grid
}

std::string GridErrorText(int16_t error, int16_t quantize, bool gridChosen)
{
    // The advice says which way the grid goes: "higher" was read both ways.
    const bool coarsest = quantize >= ConvSettings::kQuantize16th;
    const bool finest = quantize <= ConvSettings::kQuantize64th;
    switch (error) {
    case ConvXM::kTooManyPatterns:
        return coarsest ? "Over 256 patterns are required for this file, even at the coarsest quantization value (1/16)."
                        : "Over 256 patterns are required for this file, use a coarser quantization value (towards 1/16).";
    case ConvXM::kTempoTooFast:
        return coarsest ? "A too FAST tempo is used, even at the coarsest quantization value (1/16)."
                        : "A too FAST tempo is used, use a coarser quantization value (towards 1/16).";
    case ConvXM::kTempoTooSlow:
        if (finest) return "A too SLOW tempo is used, even at the finest quantization value (1/64).";
        if (gridChosen) return "A too SLOW tempo is used, and no finer quantization value converts this file.";
        return "A too SLOW tempo is used, use a finer quantization value (towards 1/64).";
    default: return {};
    }
}

int16_t FinestQuantize(const ConvSettings& settings)
{
    ConvSettings trial = settings;
    ChooseFinestGrid(trial);
    return trial.Quantize;
}

std::string ConvXM::ModulePath(const std::string& midiPath)
{
    // Only the file name's extension is replaced: "/music/v1.2/song" gets ".xm".
    const size_t slash = midiPath.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = midiPath.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > nameStart;
    return (hasExtension ? midiPath.substr(0, dot) : midiPath) + ".xm";
}

} // namespace sevrak
