// The conversion engine: walks the MIDI events row by row, gives notes XM
// channels and instruments, turns controllers, the pitch wheel and tempo into
// volume-column values and effects, and keeps the module's patterns and
// header for the writer.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/conv_stats.h"
#include "engine/conversion_job.h"
#include "engine/instrument_cache.h"
#include "engine/midi_file.h"
#include "engine/tempo_clock.h"
#include "engine/xm_pattern.h"
#include "engine/xm_writer.h"
#include "platform/message_box.h"

namespace sevrak {

constexpr int kOrderTableSize = 256;

// The module header fields that the pass fills; the writer lays them out.
struct XMHeaderFields {
    std::string name;  // the song name, at most 20 characters
    uint16_t songLength = 0;
    uint16_t channels = 0;
    uint16_t patterns = 0;
    uint16_t instruments = 0;
    uint16_t defaultSpeed = 0;
    uint16_t defaultBpm = 0;
    std::array<uint8_t, kOrderTableSize> order{};
    // The tick the instruments' envelopes are timed for: the one most rows
    // play at, by the MIDI time.
    double tickSeconds = kXIReferenceTickSeconds;
};

// Pending effects of one XM channel, or the module's tempo effects.
class EffectQueue {
public:
    enum Kind : int16_t {
        kNone = 0,
        kPitchTarget = 1,
        kPitchOffset = 2,
        kVibrato = 4,
        kPan = 8,
        kTempo = 15,  // speed below 32, BPM from 32 up
        kKeyOff = 256,
    };
    struct Entry {
        int16_t kind = kNone;
        int16_t value = 0;
    };
    static constexpr int kSize = 10;

    void Push(int16_t kind, int16_t value);    // dropped when full
    void Set(int16_t kind, int16_t value);     // replaces the first of its kind
    // `offset`: how far into its row the note ended, in 256ths.
    void PushKeyOff(uint8_t offset = 0) { entries_[0] = {kKeyOff, offset}; }
    void Clear() { entries_ = {}; }
    bool Empty() const { return entries_[0].kind == kNone; }
    const Entry& Head() const { return entries_[0]; }
    const Entry& At(int i) const { return entries_[i]; }
    void PopHead();

private:
    std::array<Entry, kSize> entries_{};
};

struct XMChannelState {
    uint8_t midiChannel = 0;  // 1..16 of the last note started here; 0 = never used
    uint8_t note = 0;         // playing MIDI key + 1 (1..128); 0 = free
    uint8_t velocity = 0;     // note-on velocity + 1
    int8_t panOffset = 0;     // the sample's own pan from the centre, in MIDI pan units, which the channel's carries
    uint8_t volume = 0;       // 0..64, the volume column last written
    uint8_t sampleVolume = 64;  // 0..64 of the sample the note plays, which its volume column replaces
    uint8_t halvings = 0;     // the note plays a copy of its instrument with the points halved this often
    bool vibratoOn = false;
    uint8_t vibratoParam = 0;
    bool held = false;        // ended while the hold pedal was down
    int16_t pitchPosition = 0;  // portamento units; 0 = unbent
    EffectQueue queue;
    double drumTimeLeft = 0;  // seconds; 0 = not timed
    uint32_t started = 0;     // when the note started, counted in notes: the oldest is taken first
    // Of the current row, for notes that keep their tick: how far into the
    // row the note written here starts, and the key-off that waits for its
    // tick, in 256ths of the row.
    uint8_t noteOffset = 0;
    bool keyOffWaiting = false;
    uint8_t keyOffOffset = 0;
    uint64_t startTick = 0;  // the file's tick the note started at (ConvXM::TickOf)
    bool ending = false;     // a note-off came at that same tick: it ends with the row
};

struct MIDIChannelState {
    uint8_t volume = 0;      // controller 7 value + 1
    uint8_t expression = 0;  // controller 11 value + 1
    uint8_t instrument = 0;  // XM instrument for new notes; 0 = none
    bool programChosen = false;  // until then the channel plays program 0
    uint8_t lostProgram = 0; // program + 1 when it has no XI
    uint8_t pan = 64;
    uint8_t modulation = 0;
    bool hold = false;
    int16_t pitchWheel = 0;  // -8192..8191
    uint8_t pitchRange = 0;  // semitones
    bool drums = false;      // the channel plays the drum kit
    uint8_t program = 0;     // program + 1 of its last program change, drums' too; 0 = none
    uint8_t drumKit = 0;     // the drum channel's kit (DrumKitOf)
};

class ConvXM : public Converter {
public:
    enum Error : int16_t {
        kCantCreate = 1,
        kCantOpenInstrument = 2,
        kNotAnInstrument = 3,
        kTooManyPatterns = 4,
        kNoMemory = 5,
        kTempoTooFast = 6,
        kTempoTooSlow = 7,
        kCantResample = 8,
        kPitchOutOfRange = 9,
        kUnexpectedEnd = 11,
        kCantWrite = 13,
    };

    // `showNote` shows the "Conversion Note" at the end of a pass.
    ConvXM(const MIDIfile& midi, const ConvSettings& settings, MessageBoxFn showNote = {});

    int CalcChannels() override;
    bool Convert() override;
    bool WriteXM() override;
    bool WriteXMToMemory(std::vector<uint8_t>& bytes) override;
    std::string OutputPath() const override;
    std::string ConvErrorText() const override;
    void SetGridChosen() override { gridChosen_ = true; }
    const ConvStats& Stats() const override { return stats_; }

    // Writes to `path` instead of beside the MIDI file.
    void SetOutputPath(std::string path) { outputPath_ = std::move(path); }
    // Takes the XIs from a cache shared with other conversions (a batch)
    // instead of one of its own.
    void SetInstrumentCache(std::shared_ptr<InstrumentCache> cache) { instruments_ = std::move(cache); }

    const XMHeaderFields& Header() const { return header_; }
    const std::vector<Pattern>& Patterns() const { return patterns_; }
    // Where the module goes: the MIDI file's path with ".xm" in place of the
    // extension of its file name.
    static std::string ModulePath(const std::string& midiPath);

private:
    void Reset();
    bool RunPass();
    bool LoadDrumXIs();
    std::bitset<kMaxDrumKits> SongDrumKits();
    bool HandleEvent(const MIDIEvent& event, int row);
    void FinishPass();
    void EndSounding();
    void RemoveDuplicatePatterns();
    bool PlaceGlobalVolume(int row);
    void PlaceSilentNote();
    int SoundingKey(int instrument);

    // The counting pass looks only at the pattern it is in, so one pattern,
    // cleared at each start, serves it for the whole song.
    Pattern& CurrentPattern() { return patterns_[calculating_ ? 0 : currentPattern_]; }
    const Pattern& CurrentPattern() const { return patterns_[calculating_ ? 0 : currentPattern_]; }
    XMCell& Cell(int row, int channel) { return CurrentPattern().at(row, channel); }
    // The channel the patch set plays drums on from the song's start; 0 =
    // none, when no channel plays them.
    int16_t DrumChannel() const { return settings_.DrumChan; }
    // Whether the channel plays the drum kit now: the drum channel, or one
    // that a GS part assignment or XG's drum bank made a drum part.
    bool IsDrum(int channel) const { return midiChannels_[channel - 1].drums; }
    void DrumPart(int channel, bool drums);

    // Notes and channels
    uint64_t TickOf(uint8_t offset) const;
    void NoteOn(int channel, int note, int velocity, int row, uint8_t offset);
    void NoteOff(int channel, int note, int row, uint8_t offset);
    bool SameNote(int channel, int note, uint64_t tick, bool ending);
    void EndNotesOfNoLength();
    // The XM channel the note went to, -1 when it was lost.
    int NoteStart(int channel, int note, int velocity, int row, uint8_t offset, uint64_t tick);
    void NoteEnd(int channel, int note, uint8_t offset);
    void EndVoice(XMChannelState& xm, uint8_t offset);
    int FindPlaying(int channel, int note) const;
    bool Playable(int channel, int note) const;
    int AllocateChannel(int channel, int row, bool steal);
    int StealChannel(int channel, int row) const;
    // `range` -1: the key range of `instrument`.
    uint8_t CopyOf(uint8_t instrument, int octaves, int doublings, int halvings, int range = -1);
    int KeyRangeOfNote(uint8_t instrument, int note) const;
    int EntriesStillNeeded();
    bool MapDrum(int channel, int note, int xmChannel);
    void ProgramChange(int channel, int program);
    void SelectDrumKit(int channel);
    void HoldPedal(int channel, int value);
    void AllNotesOff(int channel, bool soundOff, int row);
    void Free(XMChannelState& xm, uint8_t offset = 0);
    void DrumCountdown();
    void FlushEffects(int row);
    void FlushChannel(XMChannelState& xm, XMCell& cell);
    void FlushTempo(int row);
    void KeepTime(int row);
    double EnvelopeTick();
    bool PlaceBpm(int row, int bpm);
    XMCell* FreeEffectCell(int row);
    bool DelayWanted(int channel) const;
    void PlaceDelays(int row);
    bool RedundantPan(uint8_t instrument, int note, int pan);
    int PanOffsetOf(uint8_t instrument, int note);
    bool StartTakesEffectColumn(int channel, int note);
    void ContinueVibrato(int row);

    // Controllers, pitch wheel and tempo
    uint8_t SampleVolume(uint8_t instrument, uint8_t note);
    int StartLevel(const MIDIChannelState& midi, int velocity) const;
    double Level(const MIDIChannelState& midi, int velocity) const;
    double LoudestLevel(int channel, int note, int velocity, int row) const;
    int ColumnVolume(const XMChannelState& xm, const MIDIChannelState& midi, double level) const;
    void VolumeChange(int channel, int controller, int value, int row);
    void Pan(int channel, int value);
    void Modulation(int channel, int value);
    int VibratoParameter(int channel, int modulation);
    double VibratoHz(uint8_t instrument);
    void StartVibrato(XMChannelState& xm);
    int PortamentoUnit(int range) const;
    int ClampBend(int units);
    void PitchWheel(int channel, int value);
    void PitchAtNoteStart(XMChannelState& xm, XMCell& cell);
    void ResetControllers(int channel, int row);
    bool TempoChange(double rowsPerMinute);
    double ExactRowsPerMinute(uint32_t stored);

    bool Fail(Error code, const std::string& name = {});

    const MIDIfile& midi_;
    const ConvSettings& settings_;
    MessageBoxFn showNote_;
    std::string outputPath_;
    bool gridChosen_ = false;  // SetGridChosen
    std::string shortXI_;      // the drum XI that ended inside its sample headers
    std::shared_ptr<InstrumentCache> instruments_;

    ConvStats stats_;
    std::bitset<kPrograms> xiChecked_;  // programs whose XI stats_.programXIProblems holds the verdict on
    XMHeaderFields header_;
    std::vector<Pattern> patterns_;
    bool calculating_ = false;
    const MIDIEvent* handling_ = nullptr;  // the event being handled, to look ahead from
    std::bitset<kPrograms> songPrograms_;   // the programs the song changes to, and 0
    bool songProgramsRead_ = false;
    std::bitset<kMaxDrumKits> songKits_;  // the kits the drum channel selects, and the standard one
    bool songKitsRead_ = false;
    int channels_ = 0;          // XM channels of this pass
    int channelsNeeded_ = 0;
    unsigned currentPattern_ = 0;
    int speed_ = 0;
    int bpm_ = 0;
    uint32_t notesStarted_ = 0;

    // The module's own clock against the MIDI file's: the pair each row
    // plays at as written so far, and where the module's time stands.
    MIDIRowClock midiClock_;
    size_t tempoCursor_ = 0;    // next tempo of the map, in step with the tempo events
    uint64_t row_ = 0;          // rows since the start of the song
    ModuleClock moduleClock_;   // at the start of the current row
    int playSpeed_ = 0;
    int playBpm_ = 0;
    std::vector<double> rowTicks_;  // each row's MIDI seconds a tick
    bool globalVolumeSet_ = false;
    std::array<XMChannelState, kMaxXMChannels> xm_{};
    std::array<MIDIChannelState, kMidiChannels> midiChannels_{};
    EffectQueue tempoQueue_;
    // Every kit's drum XIs, as DrumXIPath numbers them; a kit the song never selects stays empty.
    std::array<std::array<uint8_t, kXIKeys>, kAllDrumXIs> drumKeymaps_{};
    // Note-ons so near the end of their row that they start the next one.
    struct DeferredNote {
        uint8_t channel, key, velocity, offset;
        uint64_t tick;
        bool ending;  // a note-off came at its own tick
    };
    std::vector<DeferredNote> deferred_;
    void StartDeferredNotes(int row);
    bool StartDeferred(int channel, int key, int row);
    // Per instrument entry, read at its first note: the volume and panning
    // of the sample each key plays.
    const KeySample& KeySampleOf(uint8_t instrument, uint8_t note);
    // Whether players sound cell note `note` of the instrument (its copy's tuning included).
    bool Sounds(uint8_t instrument, uint8_t note);
    // The octaves of upsampling that bring a note below C-0 into range, or
    // (negative) of halving above B-9; 0 for none that do.
    int DoublingsToSound(uint8_t instrument, uint8_t note);
    std::array<std::array<KeySample, kXIKeys>, kInstrumentTableSize> keySamples_{};
    std::array<bool, kInstrumentTableSize> keySamplesRead_{};
    // Per instrument entry, read at its first vibrato: its auto-vibrato's rate in Hz, 0 for none.
    std::array<double, kInstrumentTableSize> vibratoHz_ = [] {
        std::array<double, kInstrumentTableSize> unread;
        unread.fill(-1);
        return unread;
    }();
};

// How far the module's rows stray from the MIDI time at the grid `midi` was
// loaded at, on the worst of the module clock's clocks at the worst row: in
// rows and in ticks of that row. A walk of the rows' time alone, without
// their notes.
struct ClockDrift {
    double rows = 0;
    double ticks = 0;
};
ClockDrift SongClockDrift(const MIDIfile& midi, const ConvSettings& settings);

// The finest grid at which the file named by the settings converts: its
// module fits the pattern limit and its tempos the speeds the grid allows,
// and its rows stay within a row of the MIDI time (SongClockDrift); where
// no grid keeps time, the finest that converts.
// A file that converts at none gets the coarsest, and the job says why.
//
// ChooseFinestGrid sets settings.Quantize to that grid and, where the search
// counted them there, a Channels of "Auto" to the count the job would make;
// it gives the file as loaded at that grid over `settings`, so that the job
// need not read it again, or null when it has none.
std::unique_ptr<MIDIfile> ChooseFinestGrid(ConvSettings& settings);

// The texts of the errors a grid causes (ConvXM::kTooManyPatterns,
// kTempoTooFast, kTempoTooSlow) at `quantize`, advising a grid only where
// one can help: none coarser than 1/16, none finer than 1/64, and no finer
// one where the grid is the one "Auto" chose (`gridChosen`), which tried
// each finer grid first.
std::string GridErrorText(int16_t error, int16_t quantize, bool gridChosen);
int16_t FinestQuantize(const ConvSettings& settings);

} // namespace sevrak
