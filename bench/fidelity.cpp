// sevrak-fidelity: converts every MIDI file of a folder as a new user would
// (the shipped patch set, the finest quantization that fits, default
// settings, channels "Auto") and shows how faithful each module is: notes in
// and written, the lost notes by reason, clamped bends, notes written at the
// wrong key, how far the rows drift from the MIDI file's time on the exact
// clock and in libopenmpt and libxmp at the usual output rates, how far
// each note starts from its MIDI time, and how far the module's end lies
// from the MIDI end. With --loudness also how loud the module plays: the
// peaks of libopenmpt's and libxmp's default renders and its level against
// FluidSynth's render of the MIDI file with the SoundFont the patch set was
// made from (SEVRAK_GM_SOUNDFONT, or --soundfont FILE.sf2). With
// --envelopes, instead of the songs, how each pitched program's loudness
// follows that SoundFont, held and released, at three MIDI tempi
// (bench/envelopes.cpp). With --velocity, --pitch or --modwheel, single
// notes against FluidSynth: each program's level per velocity and channel
// volume, the pitch of every key, the vibrato of the mod wheel, and with
// --timbre each program's spectral centroid, level against key 60 and decay
// at keys 36, 60, 84 and 96 (bench/notes.cpp). With --colour, per song, the
// distance of the module's Bark band energies from FluidSynth's render and
// the stereo width of each (bench/colour.cpp). With --drums, every
// percussion key of every kit of the font: length, peak and balance against
// FluidSynth's (bench/drums.cpp).
//
//   sevrak-fidelity [--json] [--loudness] [--patchset FILE.svp] [--soundfont FILE.sf2] [--set KEY=VALUE ...]
//                   [DIR|FILE ...]
//   sevrak-fidelity --envelopes [--json] [--patchset FILE.svp] [--soundfont FILE.sf2]
//   sevrak-fidelity --velocity|--pitch|--modwheel|--timbre [--json] [--programs LIST] [--patchset FILE.svp]
//                   [--soundfont FILE.sf2]
//   sevrak-fidelity --colour [--json] [--patchset FILE.svp] [--soundfont FILE.sf2] [DIR|FILE ...]
//   sevrak-fidelity --drums [--json] [--patchset FILE.svp] [--soundfont FILE.sf2]
//
// Without DIR or FILE it reads the corpus named by SEVRAK_MIDI_CORPUS (its
// "good" folder), else the one beside the source tree.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fluidsynth.h>
#include <libopenmpt/libopenmpt.h>
#include <unistd.h>

#include "app/settings_keys.h"
#include "bench/colour.h"
#include "bench/drums.h"
#include "bench/envelopes.h"
#include "bench/notes.h"
#include "bench/xm_cells.h"
#include "cli/json.h"
#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "patches/patch_set_file.h"
#include "tests/support/module_timing.h"

namespace {

namespace fs = std::filesystem;
using namespace sevrak;
using cli::JsonString;

constexpr int kWheelCentre = 8192;
constexpr uint32_t kMidiDefaultTempo = 500000;  // microseconds per quarter before any Set Tempo
constexpr int kLibraryNoteOffset = 12;          // libopenmpt numbers notes an octave above XM
constexpr int kLibraryLastNote = 120;

// ---- The MIDI file's side ------------------------------------------------------------

// Seconds at any tick, fractional ticks included, under the file's tempo map.
class TempoClock {
public:
    TempoClock(const std::vector<TempoPoint>& map, uint32_t division)
    {
        const double perTick = 1e-6 / division;
        segments_.push_back({0, 0, kMidiDefaultTempo * perTick});
        for (const TempoPoint& p : map) {
            Segment& last = segments_.back();
            const double tick = static_cast<double>(p.tick);
            // At one tick the later tempo wins, as it does for the reader.
            if (tick == last.tick) {
                last.secondsPerTick = p.microsecondsPerQuarter * perTick;
                continue;
            }
            segments_.push_back({tick, last.seconds + (tick - last.tick) * last.secondsPerTick,
                                 p.microsecondsPerQuarter * perTick});
        }
    }

    double Seconds(double tick) const
    {
        auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                      [](double t, const Segment& s) { return t < s.tick; });
        const Segment& s = *std::prev(after);
        return s.seconds + (tick - s.tick) * s.secondsPerTick;
    }

private:
    struct Segment {
        double tick;
        double seconds;
        double secondsPerTick;
    };
    std::vector<Segment> segments_;
};

// A note as written is right at either key; a drum note at its own key.
struct Expected {
    int towardZero = 0;
    int nearest = 0;
    bool drum = false;
    double position = 0;  // when it starts, in song rows
    bool Matches(int key, bool isDrum) const { return isDrum == drum && (key == towardZero || key == nearest); }
};

// What the MIDI file asks for, taken while the job has it loaded.
struct MidiSide {
    MIDIStats stats;
    std::vector<TempoPoint> tempoMap;
    uint32_t division = 0;
    uint32_t ticksPerPattern = 0;
    uint64_t endTick = 0;  // the end of the longest track
    // Per song row (pattern * 64 + row): the notes that start there.
    std::vector<std::vector<Expected>> keys;
    // Of them, per row, those that rightly sound at no volume: the channel's
    // volume (CC7) or expression (CC11) is 0 at the note-on.
    std::vector<std::vector<Expected>> muted;
};

// The keys each note-on of a melodic channel may rightly be written at. The
// wheel may move it by the whole semitones of the bend that the channel has
// at the end of the row (the reader keeps a row's last wheel value), wheel *
// range / 8192 rounded toward zero or to the nearest: the rest of the bend is
// the portamento's either way. A note's start is its row and its offset
// into the row, less the half row that rounding to the nearest row added.
MidiSide ReadMidiSide(const MIDIfile& midi, const ConvSettings& settings)
{
    MidiSide side;
    side.stats = midi.Stats();
    side.tempoMap = midi.TempoMap();
    side.division = midi.Division();
    side.ticksPerPattern = midi.TicksPerPattern();
    side.endTick = midi.EndTick();
    side.keys.resize(size_t{midi.BlockCount()} * kRowsPerPattern);
    side.muted.resize(side.keys.size());

    std::array<int, kMidiChannels> wheel{};
    std::array<int, kMidiChannels> volume, expression;
    volume.fill(100);
    expression.fill(127);
    std::array<int, kMidiChannels> range;
    range.fill(settings.PitchRange);
    // The channels that play drums: the drum channel, and what GS and XG messages make drum parts.
    std::array<bool, kMidiChannels> drums = DrumPartsAtStart(settings.DrumChan);
    const double rounding = settings.RoundDown || settings.NoteDelay
                                ? 0
                                : (side.ticksPerPattern >> 7) / (side.ticksPerPattern / double{kRowsPerPattern});
    struct Start {
        int channel, key;
        double position;
        bool muted;
    };
    std::vector<Start> starts;
    for (size_t p = 0; p < midi.Blocks().size(); ++p) {
        for (int r = 0; r < kRowsPerPattern; ++r) {
            starts.clear();
            for (const MIDIEvent& e : midi.Blocks()[p].Row(r)) {
                const int c = e.channel() - 1;
                FollowDrumParts(e, settings.DrumChan, drums);
                switch (e.kind()) {
                case MIDIEvent::kNoteOn:
                    if (e.data2 != 0)
                        starts.push_back({c, e.data1, double(p * kRowsPerPattern + r) + e.offset / 256.0 - rounding,
                                          volume[c] == 0 || expression[c] == 0});
                    break;
                case MIDIEvent::kPitchWheel: wheel[c] = ((e.data1 & 0x7F) | (e.data2 & 0x7F) << 7) - kWheelCentre; break;
                case MIDIEvent::kPitchRange: range[c] = e.data2; break;
                case MIDIEvent::kController:
                    if (e.data1 == MIDIEvent::kResetAllControllers) {
                        wheel[c] = 0;
                        range[c] = settings.PitchRange;
                        expression[c] = 127;
                    }
                    if (e.data1 == MIDIEvent::kChannelVolume) volume[c] = e.data2;
                    if (e.data1 == MIDIEvent::kExpression) expression[c] = e.data2;
                    break;
                default: break;
                }
            }
            std::vector<Expected>& keys = side.keys[p * kRowsPerPattern + r];
            for (const Start& s : starts) {
                if (drums[s.channel]) {
                    keys.push_back({s.key, s.key, true, s.position});
                } else {
                    const int bend = wheel[s.channel] * range[s.channel];
                    keys.push_back({s.key + bend / kWheelCentre,
                                    s.key + static_cast<int>(std::lround(static_cast<double>(bend) / kWheelCentre)),
                                    false, s.position});
                }
                if (s.muted) side.muted[p * kRowsPerPattern + r].push_back(keys.back());
            }
        }
    }
    return side;
}

// ---- The module's side, as libopenmpt reads and plays it -----------------------------

using ModulePtr = std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)>;

ModulePtr LoadModule(const std::vector<char>& data, bool skipSamples)
{
    const openmpt_module_initial_ctl ctls[] = {{"load.skip_samples", skipSamples ? "1" : "0"},
                                               {"play.at_end", "stop"},
                                               {nullptr, nullptr}};
    return ModulePtr(openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, ctls),
                     openmpt_module_destroy);
}

// A note of the module: the key it sounds at, the tick of its row it starts
// on (a note delay), whether a drum XI plays it.
struct ModuleNote {
    int key = 0;
    int delay = 0;
    bool drum = false;
};

// The parameter of a note delay (XM effect E, parameter Dx), as libopenmpt
// shows the cell in the module's own notation.
int NoteDelay(openmpt_module* mod, int pattern, int row, int channel)
{
    auto text = [&](int command) {
        const char* t = openmpt_module_format_pattern_row_channel_command(mod, pattern, row, channel, command);
        std::string copy = t ? t : "";
        openmpt_free_string(t);
        return copy;
    };
    const std::string param = text(OPENMPT_MODULE_COMMAND_PARAMETER);
    if (text(OPENMPT_MODULE_COMMAND_EFFECT) != "E" || param.size() != 2 || param[0] != 'D') return 0;
    return std::stoi(param.substr(1), nullptr, 16);
}

// Per song row: the module's notes. The sounding key is the note less one
// plus twelve per octave the instrument is tuned up; a drum's is its note.
std::vector<std::vector<ModuleNote>> ModuleNotes(const std::vector<char>& data, const ConvStats& stats, size_t rows)
{
    std::vector<std::vector<ModuleNote>> notes(rows);
    ModulePtr mod = LoadModule(data, true);
    if (!mod) return notes;
    const int channels = openmpt_module_get_num_channels(mod.get());
    std::vector<int> lastInstrument(channels, 0);
    for (int o = 0; o < openmpt_module_get_num_orders(mod.get()); ++o) {
        const int pattern = openmpt_module_get_order_pattern(mod.get(), o);
        const int patternRows = openmpt_module_get_pattern_num_rows(mod.get(), pattern);
        for (int r = 0; r < patternRows; ++r) {
            const size_t g = size_t(o) * kRowsPerPattern + r;
            for (int c = 0; c < channels; ++c) {
                auto get = [&](int command) {
                    return openmpt_module_get_pattern_row_channel_command(mod.get(), pattern, r, c, command);
                };
                const int note = get(OPENMPT_MODULE_COMMAND_NOTE);
                const int instrument = get(OPENMPT_MODULE_COMMAND_INSTRUMENT);
                if (instrument != 0) lastInstrument[c] = instrument;
                if (note <= kLibraryNoteOffset || note > kLibraryLastNote || g >= rows) continue;
                const int i = lastInstrument[c];
                if (i <= 0 || i >= kInstrumentTableSize) continue;
                const bool drum = stats.instrumentTable[i] >= kFirstDrumEntry;
                const int key = note - kLibraryNoteOffset - 1 + (drum ? 0 : 12 * stats.instrumentOctaves[i]);
                notes[g].push_back({key, NoteDelay(mod.get(), pattern, r, c), drum});
            }
        }
    }
    return notes;
}

// A MIDI note whose key no module note of its row (or the next, where a note
// late in its row starts) sounds at is mis-keyed when its row also holds a
// module note left unmatched: the note was written, at another key. Without
// one it was not written at all, which the lost notes count. Drums have no
// key to compare.
int32_t MisKeyed(const std::vector<std::vector<Expected>>& midi, const std::vector<std::vector<ModuleNote>>& module)
{
    std::vector<std::vector<int>> spare(module.size());
    for (size_t g = 0; g < module.size(); ++g)
        for (const ModuleNote& n : module[g])
            if (!n.drum) spare[g].push_back(n.key);
    auto take = [&](size_t g, const Expected& note) {
        if (g >= spare.size()) return false;
        auto at = std::find_if(spare[g].begin(), spare[g].end(), [&](int key) { return note.Matches(key, false); });
        if (at == spare[g].end()) return false;
        spare[g].erase(at);
        return true;
    };
    int32_t count = 0;
    for (size_t g = 0; g < midi.size() && g < module.size(); ++g) {
        int unmatched = 0;
        for (const Expected& note : midi[g])
            if (!note.drum && !take(g, note) && !take(g + 1, note)) ++unmatched;
        count += std::min<int>(unmatched, static_cast<int>(spare[g].size()));
    }
    return count;
}

// Note cells written but not heard: silent ones (no sample, or volume 0 at
// the row's first tick) but for those of MIDI notes that sound at no
// volume themselves (paired by key in their row or the one before, where a
// note late in its row starts), and those whose played note lies outside
// what players play (bench/xm_cells.h).
struct Unheard {
    int32_t silent = 0;
    int32_t unplayable = 0;
};

Unheard CountUnheard(const std::vector<char>& data, const ConvStats& stats, const MidiSide& midi)
{
    Unheard u;
    const bench::XmModule m =
        bench::ReadXmCells(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    std::vector<std::vector<Expected>> muted = midi.muted;
    auto excuse = [&](int64_t g, int key, bool drum) {
        if (g < 0 || static_cast<size_t>(g) >= muted.size()) return false;
        auto& row = muted[static_cast<size_t>(g)];
        auto at = std::find_if(row.begin(), row.end(), [&](const Expected& e) { return e.Matches(key, drum); });
        if (at == row.end()) return false;
        row.erase(at);
        return true;
    };
    // The song's first row may hold one silent note of no MIDI note's: the
    // converter's, which starts libmikmod's clock at the module's tempo.
    bool clockNote = false;
    for (const bench::PlayedCell& c : bench::PlayedCells(m, kRowsPerPattern)) {
        if (c.Unplayable()) ++u.unplayable;
        if (!c.Silent()) continue;
        if (c.songRow == 0 && !std::exchange(clockNote, true)) continue;
        const int i = c.instrument;
        const bool drum = i > 0 && i < kInstrumentTableSize && stats.instrumentTable[i] >= kFirstDrumEntry;
        const int key = c.note - 1 + (drum || i <= 0 || i >= kInstrumentTableSize ? 0 : 12 * stats.instrumentOctaves[i]);
        if (!excuse(c.songRow, key, drum) && !excuse(c.songRow - 1, key, drum)) ++u.silent;
    }
    return u;
}

// ---- Drift ---------------------------------------------------------------------------

struct Drift {
    double worstMs = 0;
    double worstTicks = 0;  // at the BPM of the row
    double worstRows = 0;   // in rows of the row's speed and BPM
    int64_t worstRow = 0;
    double endMs = 0;
};

// The clocks a module is held against: the exact one, 2.5 / BPM s a tick as
// the format defines it (at the speeds and BPMs libopenmpt reads), and each
// player at each output rate, where it cuts ticks to whole frames.
struct Clock {
    const char* name;
    bool exact;
    test::Player player;
    int rate;
};
const Clock kClocks[] = {
    {"exact", true, test::Player::kOpenMpt, 48000},
    {"openmpt 22.05k", false, test::Player::kOpenMpt, 22050},
    {"openmpt 44.1k", false, test::Player::kOpenMpt, 44100},
    {"openmpt 48k", false, test::Player::kOpenMpt, 48000},
    {"openmpt 96k", false, test::Player::kOpenMpt, 96000},
    {"xmp 22.05k", false, test::Player::kXmp, 22050},
    {"xmp 44.1k", false, test::Player::kXmp, 44100},
    {"xmp 48k", false, test::Player::kXmp, 48000},
};
constexpr size_t kClockCount = std::size(kClocks);
constexpr size_t kOnsetColumn = 2;  // the per-file onset column: libopenmpt at 44.1 kHz, as most desktop players mix

// The song's end counts as the row after the last. MIDI row g starts at tick
// g * TicksPerPattern / 64.
Drift MeasureDrift(const std::vector<test::PlayedRow>& rows, const MidiSide& midi)
{
    const test::MidiRowClock clock(midi.tempoMap, midi.division, midi.ticksPerPattern);
    Drift d;
    // Rounding noise below a microsecond names no row.
    constexpr double kNoiseMs = 1e-3;
    for (size_t i = 0; i < rows.size(); ++i) {
        const test::PlayedRow& r = rows[i];
        const double seconds = r.seconds - clock.Seconds(r.songRow);
        const double ms = seconds * 1000;
        const double tick = 2.5 / std::max(r.bpm, 1);
        if (std::fabs(ms) > std::fabs(d.worstMs) + kNoiseMs) {
            d.worstMs = ms;
            d.worstTicks = seconds / tick;
            d.worstRows = seconds / (tick * std::max(r.speed, 1));
            d.worstRow = r.songRow;
        }
        if (i + 1 == rows.size()) d.endMs = ms;
    }
    return d;
}

// ---- Onsets --------------------------------------------------------------------------

// How late each note starts in a clock against its MIDI time: its row's
// start there plus the ticks of its delay. A MIDI note is paired with a
// module note of its row or the next at its key; notes that were not
// written, or at another key, have no onset.
struct Onset {
    double ms = 0;
    double ticks = 0;  // at the row's BPM
};

// `rate` 0 times ticks exactly, 2.5 / BPM s; others cut them to whole frames.
std::vector<Onset> MeasureOnsets(const MidiSide& midi, const std::vector<std::vector<ModuleNote>>& module,
                                 const std::vector<test::PlayedRow>& played, int rate)
{
    const test::MidiRowClock clock(midi.tempoMap, midi.division, midi.ticksPerPattern);
    const double ticksPerRow = midi.ticksPerPattern / double{kRowsPerPattern};
    std::vector<const test::PlayedRow*> rowAt(module.size(), nullptr);
    for (const test::PlayedRow& r : played)
        if (r.songRow >= 0 && static_cast<size_t>(r.songRow) < rowAt.size()) rowAt[r.songRow] = &r;
    std::vector<std::vector<bool>> used(module.size());
    for (size_t g = 0; g < module.size(); ++g) used[g].assign(module[g].size(), false);

    // A note that falls late in its row may start the next one.
    std::vector<Onset> onsets;
    for (size_t g = 0; g < midi.keys.size() && g < module.size(); ++g) {
        for (const Expected& note : midi.keys[g]) {
            const double midiSeconds = clock.SecondsAtTick(note.position * ticksPerRow);
            size_t bestRow = 0, bestIndex = 0;
            Onset best;
            bool found = false;
            for (size_t h = g; h <= g + 1 && h < module.size(); ++h) {
                if (!rowAt[h]) continue;
                const test::PlayedRow& r = *rowAt[h];
                const int bpm = std::max(r.bpm, 1);
                const double tick = rate == 0 ? 2.5 / bpm : static_cast<double>(5LL * rate / (2LL * bpm)) / rate;
                for (size_t i = 0; i < module[h].size(); ++i) {
                    const ModuleNote& n = module[h][i];
                    if (used[h][i] || !note.Matches(n.key, n.drum)) continue;
                    const double late = r.seconds + n.delay * tick - midiSeconds;
                    if (found && std::fabs(late * 1000) >= std::fabs(best.ms)) continue;
                    best = {late * 1000, late / (2.5 / std::max(r.bpm, 1))};
                    bestRow = h;
                    bestIndex = i;
                    found = true;
                }
            }
            if (!found) continue;
            used[bestRow][bestIndex] = true;
            onsets.push_back(best);
        }
    }
    return onsets;
}

// The median and the 95th percentile of the onsets' distance from the MIDI time.
struct OnsetFigures {
    size_t notes = 0;
    double medianMs = 0, p95Ms = 0, medianTicks = 0, p95Ticks = 0;
};

OnsetFigures Summarize(const std::vector<Onset>& onsets)
{
    OnsetFigures f;
    f.notes = onsets.size();
    if (onsets.empty()) return f;
    auto quantile = [&](auto field, double q) {
        std::vector<double> v;
        for (const Onset& o : onsets) v.push_back(std::fabs(o.*field));
        const size_t at = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(at), v.end());
        return v[at];
    };
    f.medianMs = quantile(&Onset::ms, 0.5);
    f.p95Ms = quantile(&Onset::ms, 0.95);
    f.medianTicks = quantile(&Onset::ticks, 0.5);
    f.p95Ticks = quantile(&Onset::ticks, 0.95);
    return f;
}

// ---- The song's end -------------------------------------------------------------------

// How far the module's end, as libopenmpt plays it, lies from the end of the
// MIDI file's longest track; positive when the module plays on past it. A
// player that loops the song is off by this much each time round.
struct EndDifference {
    double ms = 0;
    double rows = 0;  // grid rows at the tempo in force at the MIDI end
};

EndDifference MeasureEnd(double moduleSeconds, const MidiSide& midi)
{
    const test::MidiRowClock clock(midi.tempoMap, midi.division, midi.ticksPerPattern);
    const double end = static_cast<double>(midi.endTick);
    const double ticksPerRow = static_cast<double>(midi.ticksPerPattern) / kRowsPerPattern;
    const double rowSeconds = clock.SecondsAtTick(end + ticksPerRow) - clock.SecondsAtTick(end);
    const double seconds = moduleSeconds - clock.SecondsAtTick(end);
    return {seconds * 1000, rowSeconds > 0 ? seconds / rowSeconds : 0};
}

struct EndTotal {
    EndDifference worst;
    std::string worstFile;
    int withinRow = 0;

    void Add(const EndDifference& d, const std::string& name)
    {
        if (std::fabs(d.rows) <= 1) ++withinRow;
        if (worstFile.empty() || std::fabs(d.ms) > std::fabs(worst.ms)) {
            worst = d;
            worstFile = name;
        }
    }
};

// ---- One file --------------------------------------------------------------------------

struct FileResult {
    std::string name;
    std::string error;  // "Caption: text" when the job or the measurement failed
    bool loaded = false;
    std::string quantize;
    MIDIStats midi;
    ConvStats stats;
    int32_t misKeyed = 0;
    Unheard unheard;
    int64_t rows = 0;
    double seconds = 0;  // libopenmpt's playing time
    std::array<Drift, kClockCount> drift;
    std::array<std::vector<Onset>, kClockCount> onsets;
    EndDifference end;
};

class RecordingShell : public JobShell {
public:
    std::string error;
    bool reported = false;
    ConvStats stats;

    void ShowWaitPanel() override {}
    void RestoreMainDialog() override {}
    void ShowError(std::string_view text, std::string_view caption) override
    {
        if (error.empty()) error = std::string(caption) + ": " + std::string(text);
    }
    ReportResult RunReport(const ConvSettings&, const MIDIStats&, const ConvStats& conversion,
                           const ModuleSource&) override
    {
        stats = conversion;
        reported = true;
        return kSave;
    }
};

const char* QuantizeText(int16_t q)
{
    switch (q) {
    case ConvSettings::kQuantize64th: return "1/64";
    case ConvSettings::kQuantize32nd: return "1/32";
    default: return "1/16";
    }
}

std::string OneLine(std::string text)
{
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

FileResult Measure(const fs::path& file, const ConvSettings& patchSet, const fs::path& scratch)
{
    FileResult result;
    result.name = file.filename().string();
    ConvSettings settings = patchSet;
    settings.MIDIFileName = file.string();
    settings.Quantize = FinestQuantize(settings);
    result.quantize = QuantizeText(settings.Quantize);

    const std::string output = (scratch / "module.xm").string();
    fs::remove(output);
    MidiSide midi;
    RecordingShell shell;
    RunConversionJob(settings, shell, [&](const MIDIfile& loaded, const ConvSettings& s) {
        midi = ReadMidiSide(loaded, s);
        result.loaded = true;
        auto engine = std::make_unique<ConvXM>(loaded, s);
        engine->SetOutputPath(output);
        return engine;
    });
    result.midi = midi.stats;
    if (!shell.error.empty() || !shell.reported) {
        result.error = OneLine(shell.error.empty() ? "no report" : shell.error);
        return result;
    }
    result.stats = shell.stats;

    const std::vector<char> data = test::ReadModule(output);
    const std::vector<test::PlayedRow> played = test::PlayRows(data, test::Player::kOpenMpt, 48000);
    if (played.empty()) {
        result.error = "Measurement: libopenmpt does not play the module";
        return result;
    }
    result.rows = static_cast<int64_t>(played.size()) - 1;
    result.seconds = played.back().seconds;
    result.end = MeasureEnd(result.seconds, midi);
    std::array<std::vector<test::PlayedRow>, kClockCount> rowsOf;
    for (size_t k = 0; k < kClockCount; ++k) {
        const Clock& c = kClocks[k];
        const std::vector<test::PlayedRow> rows = c.exact ? test::ExactRows(played)
                                                  : c.player == test::Player::kOpenMpt && c.rate == 48000
                                                      ? played
                                                      : test::PlayRows(data, c.player, c.rate);
        if (rows.empty()) {
            result.error = std::string("Measurement: ") + c.name + " does not play the module";
            return result;
        }
        result.drift[k] = MeasureDrift(rows, midi);
        rowsOf[k] = rows;
    }
    const std::vector<std::vector<ModuleNote>> notes = ModuleNotes(data, result.stats, midi.keys.size());
    result.misKeyed = MisKeyed(midi.keys, notes);
    result.unheard = CountUnheard(data, result.stats, midi);
    for (size_t k = 0; k < kClockCount; ++k)
        result.onsets[k] = MeasureOnsets(midi, notes, rowsOf[k], kClocks[k].exact ? 0 : kClocks[k].rate);
    return result;
}

// ---- Output ----------------------------------------------------------------------------

// The worst of one clock over the files, and how many files stay within a
// row and within a tick of the MIDI time there.
struct ClockTotal {
    Drift worst;
    std::string file;
    int withinRow = 0, withinTick = 0;
};

struct Totals {
    int files = 0, converted = 0;
    int64_t notesIn = 0, written = 0, chans = 0, insts = 0, drums = 0, zeroVol = 0, range = 0, bends = 0, misKeyed = 0,
            silent = 0, unplayable = 0;
    std::array<ClockTotal, kClockCount> clocks;
    std::array<std::vector<Onset>, kClockCount> onsets;
    EndTotal end;

    void Add(const FileResult& r)
    {
        ++files;
        if (!r.error.empty()) return;
        ++converted;
        for (size_t k = 0; k < kClockCount; ++k) onsets[k].insert(onsets[k].end(), r.onsets[k].begin(), r.onsets[k].end());
        notesIn += r.midi.notes;
        written += r.stats.notes;
        chans += r.stats.lostChannels;
        insts += r.stats.lostInstruments;
        drums += r.stats.lostDrums;
        zeroVol += r.stats.lostZeroVolume;
        range += r.stats.lostRange;
        bends += r.stats.clampedBends;
        misKeyed += r.misKeyed;
        silent += r.unheard.silent;
        unplayable += r.unheard.unplayable;
        end.Add(r.end, r.name);
        for (size_t k = 0; k < kClockCount; ++k) {
            const Drift& d = r.drift[k];
            ClockTotal& c = clocks[k];
            if (c.file.empty() || std::fabs(d.worstTicks) > std::fabs(c.worst.worstTicks)) {
                c.worst = d;
                c.file = r.name;
            }
            if (std::fabs(d.worstRows) <= 1) ++c.withinRow;
            if (std::fabs(d.worstTicks) <= 1) ++c.withinTick;
        }
    }
};

// No "-0.0" for a drift that is nil but for rounding.
double Shown(double ms)
{
    return std::fabs(ms) < 0.05 ? 0.0 : ms;
}

void PrintTable(const std::vector<FileResult>& results, const Totals& t)
{
    size_t width = std::strlen("total");
    for (const FileResult& r : results) width = std::max(width, r.name.size());
    const int w = static_cast<int>(width);
    std::printf("%-*s %4s %6s %6s %5s %5s %5s %6s %5s %5s %6s %6s %5s |", w, "file", "q", "in", "notes", "Chans",
                "Insts", "Drums", "0 Vol.", "Range", "bends", "mis-k.", "silent", "unpl.");
    for (const Clock& c : kClocks) std::printf(" %14s", c.name);
    std::printf(" | %15s | %9s %6s\n", "onset med/95 ms at 44.1k", "past ms", "rows");
    for (const FileResult& r : results) {
        if (!r.error.empty()) {
            std::printf("%-*s %4s %6s  %s\n", w, r.name.c_str(), r.quantize.c_str(),
                        r.loaded ? std::to_string(r.midi.notes).c_str() : "-", r.error.c_str());
            continue;
        }
        const ConvStats& s = r.stats;
        std::printf("%-*s %4s %6d %6d %5d %5d %5d %6d %5d %5d %6d %6d %5d |", w, r.name.c_str(), r.quantize.c_str(),
                    r.midi.notes, s.notes, s.lostChannels, s.lostInstruments, s.lostDrums, s.lostZeroVolume,
                    s.lostRange, s.clampedBends, r.misKeyed, r.unheard.silent, r.unheard.unplayable);
        for (const Drift& d : r.drift) std::printf(" %7.1f %6.2f", Shown(d.worstMs), d.worstTicks);
        const OnsetFigures o = Summarize(r.onsets[kOnsetColumn]);
        std::printf(" | %7.1f %7.1f | %9.1f %6.2f\n", o.medianMs, o.p95Ms, Shown(r.end.ms), r.end.rows);
    }
    std::printf("%-*s %4s %6lld %6lld %5lld %5lld %5lld %6lld %5lld %5lld %6lld %6lld %5lld |\n", w, "total", "",
                static_cast<long long>(t.notesIn), static_cast<long long>(t.written), static_cast<long long>(t.chans),
                static_cast<long long>(t.insts), static_cast<long long>(t.drums), static_cast<long long>(t.zeroVol),
                static_cast<long long>(t.range), static_cast<long long>(t.bends), static_cast<long long>(t.misKeyed),
                static_cast<long long>(t.silent), static_cast<long long>(t.unplayable));
    std::printf("\n%d files, %d converted; totals count the converted files.\n", t.files, t.converted);
    std::printf("silent: note cells written at volume 0 (volume column, Cxx, the sample's own volume) or on no "
                "sample, but for notes whose MIDI channel had CC7 or CC11 at 0;\nunpl.: note cells whose played note "
                "(cell note + the key map's sample's relative note) lies outside C-0..A#9, which libopenmpt and "
                "libxmp do not play.\n");
    std::printf("\ndrift per clock: the worst row of any file, and the files whose every row stays within a row "
                "and within a tick of its MIDI time\n");
    for (size_t k = 0; k < kClockCount; ++k) {
        const ClockTotal& c = t.clocks[k];
        std::printf("  %-14s %8.1f ms %6.2f ticks %5.2f rows (%s); within a row %d/%d, within a tick %d/%d\n",
                    kClocks[k].name, Shown(c.worst.worstMs), c.worst.worstTicks, c.worst.worstRows, c.file.c_str(),
                    c.withinRow, t.converted, c.withinTick, t.converted);
    }
    std::printf("drift: the clock's start of a row less the MIDI time of the row, ms and ticks at the row's BPM; "
                "exact: 2.5/BPM s per tick; the players cut every tick to whole frames at their rate.\n");
    std::printf("\nsong end: %d of %d within one row of the MIDI end; worst %.1f ms, %.2f rows (%s)\n", t.end.withinRow,
                t.converted, t.end.worst.ms, t.end.worst.rows, t.end.worstFile.c_str());
    std::printf("past: the module's end as libopenmpt plays it less the end of the MIDI file's longest track, "
                "in ms and in rows at the tempo there.\n");
    std::printf("\nonset error per clock: the tick a note starts on against its MIDI time, over every note\n");
    for (size_t k = 0; k < kClockCount; ++k) {
        const OnsetFigures o = Summarize(t.onsets[k]);
        std::printf("  %-14s median %6.2f ms (%.2f ticks), 95th percentile %6.2f ms (%.2f ticks) over %zu notes\n",
                    kClocks[k].name, o.medianMs, o.medianTicks, o.p95Ms, o.p95Ticks, o.notes);
    }
}

void PrintDriftJson(const Drift& d)
{
    std::printf("{\"worst_ms\": %.3f, \"worst_ticks\": %.3f, \"worst_rows\": %.3f, \"worst_row\": %lld, \"end_ms\": %.3f}",
                d.worstMs, d.worstTicks, d.worstRows, static_cast<long long>(d.worstRow), d.endMs);
}

void PrintJson(const std::vector<FileResult>& results, const Totals& t)
{
    std::printf("{\n  \"files\": [\n");
    for (size_t i = 0; i < results.size(); ++i) {
        const FileResult& r = results[i];
        std::printf("    {\"file\": %s, \"quantize\": \"%s\", ", JsonString(r.name).c_str(), r.quantize.c_str());
        if (r.loaded) std::printf("\"notes_in\": %d, ", r.midi.notes);
        if (!r.error.empty()) {
            std::printf("\"error\": %s}", JsonString(r.error).c_str());
        } else {
            const ConvStats& s = r.stats;
            std::printf("\"notes_written\": %d, \"lost\": {\"Chans\": %d, \"Insts\": %d, \"Drums\": %d, \"0 Vol.\": %d, "
                        "\"Range\": %d}, \"clamped_bends\": %d, \"mis_keyed\": %d, \"silent\": %d, \"unplayable\": %d, \"rows\": %lld, "
                        "\"seconds\": %.3f, \"drift\": {",
                        r.stats.notes, s.lostChannels, s.lostInstruments, s.lostDrums, s.lostZeroVolume, s.lostRange,
                        s.clampedBends, r.misKeyed, r.unheard.silent, r.unheard.unplayable,
                        static_cast<long long>(r.rows), r.seconds);
            for (size_t k = 0; k < kClockCount; ++k) {
                std::printf("%s%s: ", k ? ", " : "", JsonString(kClocks[k].name).c_str());
                PrintDriftJson(r.drift[k]);
            }
            std::printf("}, \"onset\": {");
            for (size_t k = 0; k < kClockCount; ++k) {
                const OnsetFigures o = Summarize(r.onsets[k]);
                std::printf("%s%s: {\"notes\": %zu, \"median_ms\": %.3f, \"p95_ms\": %.3f}", k ? ", " : "",
                            JsonString(kClocks[k].name).c_str(), o.notes, o.medianMs, o.p95Ms);
            }
            std::printf("}, \"end\": {\"past_ms\": %.3f, \"past_rows\": %.3f}}", r.end.ms, r.end.rows);
        }
        std::printf("%s\n", i + 1 < results.size() ? "," : "");
    }
    std::printf("  ],\n  \"total\": {\"files\": %d, \"converted\": %d, \"notes_in\": %lld, \"notes_written\": %lld, "
                "\"lost\": {\"Chans\": %lld, \"Insts\": %lld, \"Drums\": %lld, \"0 Vol.\": %lld, \"Range\": %lld}, "
                "\"clamped_bends\": %lld, \"mis_keyed\": %lld, \"silent\": %lld, \"unplayable\": %lld,\n    \"drift\": {",
                t.files, t.converted, static_cast<long long>(t.notesIn), static_cast<long long>(t.written),
                static_cast<long long>(t.chans), static_cast<long long>(t.insts), static_cast<long long>(t.drums),
                static_cast<long long>(t.zeroVol), static_cast<long long>(t.range), static_cast<long long>(t.bends),
                static_cast<long long>(t.misKeyed), static_cast<long long>(t.silent),
                static_cast<long long>(t.unplayable));
    for (size_t k = 0; k < kClockCount; ++k) {
        const ClockTotal& c = t.clocks[k];
        std::printf("%s\n      %s: {\"file\": %s, \"within_row\": %d, \"within_tick\": %d, \"worst\": ", k ? "," : "",
                    JsonString(kClocks[k].name).c_str(), JsonString(c.file).c_str(), c.withinRow, c.withinTick);
        PrintDriftJson(c.worst);
        std::printf("}");
    }
    std::printf("\n    },\n    \"onset\": {");
    for (size_t k = 0; k < kClockCount; ++k) {
        const OnsetFigures o = Summarize(t.onsets[k]);
        std::printf("%s\n      %s: {\"notes\": %zu, \"median_ms\": %.3f, \"p95_ms\": %.3f, \"median_ticks\": %.3f, "
                    "\"p95_ticks\": %.3f}",
                    k ? "," : "", JsonString(kClocks[k].name).c_str(), o.notes, o.medianMs, o.p95Ms, o.medianTicks,
                    o.p95Ticks);
    }
    std::printf("\n    },\n    \"song_end\": {\"within_one_row\": %d, \"worst\": {\"file\": %s, \"past_ms\": %.3f, "
                "\"past_rows\": %.3f}}\n",
                t.end.withinRow, JsonString(t.end.worstFile).c_str(), t.end.worst.ms, t.end.worst.rows);
    std::printf("  }");
}

// ---- Loudness: the players' peaks and the level against FluidSynth -------------------

constexpr int kLoudnessRate = 48000;  // libopenmpt's and openmpt123's default rate

// How loud the module plays in the players' default renders, and how loud
// FluidSynth plays the MIDI file with the SoundFont the patch set comes from.
struct Loudness {
    bool measured = false;
    std::string error;
    double openmptPeak = 0;    // libopenmpt, float stereo at kLoudnessRate: 1 is full scale
    double xmpPeak = 0;        // libxmp, 16-bit stereo at its default rate: 1 is full scale
    int64_t xmpClipped = 0;    // libxmp's samples at the ends of the 16-bit range
    double moduleRmsDb = 0;    // libopenmpt, over the MIDI song's length, dB below full scale
    double fluidRmsDb = 0;
    double DifferenceDb() const { return moduleRmsDb - fluidRmsDb; }
    // A silent render, such as FluidSynth's of a file its player does not
    // read, has no level to compare.
    bool Compared() const;
};

constexpr int kXmpRate = 44100;       // libxmp's and xmp's default rate
constexpr double kSilenceDb = -200;   // what a silent render measures
constexpr double kSilentBelowDb = -120;

bool Loudness::Compared() const
{
    return measured && moduleRmsDb > kSilentBelowDb && fluidRmsDb > kSilentBelowDb;
}

double RmsDb(double squares, int64_t samples)
{
    return samples > 0 && squares > 0 ? 10 * std::log10(squares / static_cast<double>(samples)) : kSilenceDb;
}

// The song's length and level as FluidSynth plays it offline with its
// default settings but for reverb and chorus, which a module has not: the
// default chorus alone makes a voice that a font sends to it in full some
// 15 dB louder (TimGM6mb's String Ensemble 1). The player's end is the song's.
bool RenderFluid(const fs::path& midiFile, const std::string& soundFont, Loudness& out, double& seconds)
{
    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> settings(new_fluid_settings(),
                                                                                  delete_fluid_settings);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    // Offline rendering: the player follows the rendered samples, not the clock.
    fluid_settings_setstr(settings.get(), "player.timing-source", "sample");
    fluid_settings_setint(settings.get(), "synth.lock-memory", 0);
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth(new_fluid_synth(settings.get()),
                                                                        delete_fluid_synth);
    if (!synth || fluid_synth_sfload(synth.get(), soundFont.c_str(), 1) == FLUID_FAILED) {
        out.error = "FluidSynth does not load " + soundFont;
        return false;
    }
    std::unique_ptr<fluid_player_t, decltype(&delete_fluid_player)> player(new_fluid_player(synth.get()),
                                                                           delete_fluid_player);
    if (!player || fluid_player_add(player.get(), midiFile.c_str()) != FLUID_OK ||
        fluid_player_play(player.get()) != FLUID_OK) {
        out.error = "FluidSynth does not play the MIDI file";
        return false;
    }
    double rate = 0;
    fluid_settings_getnum(settings.get(), "synth.sample-rate", &rate);
    constexpr int kBlock = 4096;
    std::vector<float> left(kBlock), right(kBlock);
    double squares = 0;
    int64_t frames = 0;
    while (fluid_player_get_status(player.get()) == FLUID_PLAYER_PLAYING) {
        if (fluid_synth_write_float(synth.get(), kBlock, left.data(), 0, 1, right.data(), 0, 1) != FLUID_OK) break;
        for (int i = 0; i < kBlock; ++i) squares += double{left[i]} * left[i] + double{right[i]} * right[i];
        frames += kBlock;
    }
    seconds = static_cast<double>(frames) / rate;
    out.fluidRmsDb = RmsDb(squares, 2 * frames);
    return true;
}

// libopenmpt's default render (openmpt123's rate, float): the peak over the
// whole song, the level over its first `seconds`, the MIDI song's length.
bool RenderOpenmpt(const std::vector<char>& data, double seconds, Loudness& out)
{
    ModulePtr mod(openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr),
                  openmpt_module_destroy);
    if (!mod) {
        out.error = "libopenmpt does not load the module";
        return false;
    }
    const auto window = static_cast<int64_t>(seconds * kLoudnessRate);
    std::vector<float> buffer(2 * 4096);
    double squares = 0;
    int64_t frame = 0;
    while (const size_t got = openmpt_module_read_interleaved_float_stereo(mod.get(), kLoudnessRate, buffer.size() / 2,
                                                                          buffer.data())) {
        for (size_t i = 0; i < 2 * got; ++i) {
            const double v = buffer[i];
            out.openmptPeak = std::max(out.openmptPeak, std::fabs(v));
            if (frame + static_cast<int64_t>(i / 2) < window) squares += v * v;
        }
        frame += static_cast<int64_t>(got);
    }
    out.moduleRmsDb = RmsDb(squares, 2 * window);
    return true;
}

// libxmp's default render: 16-bit stereo, its own amplification and mix.
bool RenderXmp(const std::vector<char>& data, Loudness& out)
{
    std::unique_ptr<std::remove_pointer_t<xmp_context>, decltype(&xmp_free_context)> context(xmp_create_context(),
                                                                                            xmp_free_context);
    if (xmp_load_module_from_memory(context.get(), data.data(), static_cast<long>(data.size())) != 0) {
        out.error = "libxmp does not load the module";
        return false;
    }
    xmp_start_player(context.get(), kXmpRate, 0);
    xmp_frame_info info{};
    int peak = 0;
    while (xmp_play_frame(context.get()) == 0) {
        xmp_get_frame_info(context.get(), &info);
        if (info.loop_count > 0) break;
        const auto* samples = static_cast<const int16_t*>(info.buffer);
        for (int i = 0; i < info.buffer_size / 2; ++i) {
            peak = std::max(peak, std::abs(int{samples[i]}));
            if (samples[i] == INT16_MAX || samples[i] == INT16_MIN) ++out.xmpClipped;
        }
    }
    xmp_end_player(context.get());
    xmp_release_module(context.get());
    out.xmpPeak = peak / 32768.0;
    return true;
}

Loudness MeasureLoudness(const fs::path& midiFile, const fs::path& module, const std::string& soundFont)
{
    Loudness result;
    std::ifstream in(module, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    double seconds = 0;
    result.measured = RenderFluid(midiFile, soundFont, result, seconds) && RenderOpenmpt(data, seconds, result) &&
                      RenderXmp(data, result);
    return result;
}

struct LoudnessTotals {
    int files = 0;            // measured
    int compared = 0;         // of them with a level on both sides
    double medianDb = 0;      // of the differences against FluidSynth
    int withinLimit = 0;      // files within kLoudnessLimitDb of the median
    double lowestDb = 0, highestDb = 0;  // against the median
    std::string lowestFile, highestFile;
    double openmptPeak = 0, xmpPeak = 0;
    std::string openmptPeakFile, xmpPeakFile;
    int openmptOver = 0, xmpClipping = 0;  // files past full scale
};

constexpr double kLoudnessLimitDb = 3;

LoudnessTotals SumLoudness(const std::vector<std::string>& names, const std::vector<Loudness>& songs)
{
    LoudnessTotals t;
    std::vector<double> differences;
    for (const Loudness& l : songs) {
        if (l.measured) ++t.files;
        if (l.Compared()) differences.push_back(l.DifferenceDb());
    }
    t.compared = static_cast<int>(differences.size());
    if (!differences.empty()) {
        std::sort(differences.begin(), differences.end());
        const size_t n = differences.size();
        t.medianDb = n % 2 ? differences[n / 2] : (differences[n / 2 - 1] + differences[n / 2]) / 2;
    }
    for (size_t i = 0; i < songs.size(); ++i) {
        const Loudness& l = songs[i];
        if (!l.measured) continue;
        if (l.Compared()) {
            const double off = l.DifferenceDb() - t.medianDb;
            if (std::fabs(off) <= kLoudnessLimitDb) ++t.withinLimit;
            if (t.lowestFile.empty() || off < t.lowestDb) t.lowestDb = off, t.lowestFile = names[i];
            if (t.highestFile.empty() || off > t.highestDb) t.highestDb = off, t.highestFile = names[i];
        }
        if (l.openmptPeak > t.openmptPeak || t.openmptPeakFile.empty()) t.openmptPeak = l.openmptPeak, t.openmptPeakFile = names[i];
        if (l.xmpPeak > t.xmpPeak || t.xmpPeakFile.empty()) t.xmpPeak = l.xmpPeak, t.xmpPeakFile = names[i];
        if (l.openmptPeak > 1) ++t.openmptOver;
        if (l.xmpClipped > 0) ++t.xmpClipping;
    }
    return t;
}

void PrintLoudnessTable(const std::vector<std::string>& names, const std::vector<Loudness>& songs,
                        const LoudnessTotals& t)
{
    size_t width = std::strlen("file");
    for (const std::string& name : names) width = std::max(width, name.size());
    const int w = static_cast<int>(width);
    std::printf("\n%-*s | %8s %8s %8s | %8s %8s %7s %7s\n", w, "file", "mpt peak", "xmp peak", "xmp clip", "rms dB",
                "fluid dB", "diff", "vs med");
    for (size_t i = 0; i < songs.size(); ++i) {
        const Loudness& l = songs[i];
        if (!l.measured) {
            std::printf("%-*s | %s\n", w, names[i].c_str(), l.error.c_str());
            continue;
        }
        std::printf("%-*s | %8.3f %8.3f %8lld | ", w, names[i].c_str(), l.openmptPeak, l.xmpPeak,
                    static_cast<long long>(l.xmpClipped));
        if (l.Compared())
            std::printf("%8.1f %8.1f %7.1f %7.1f\n", l.moduleRmsDb, l.fluidRmsDb, l.DifferenceDb(),
                        l.DifferenceDb() - t.medianDb);
        else
            std::printf("%s renders silence\n", l.fluidRmsDb > kSilentBelowDb ? "the module" : "FluidSynth");
    }
    std::printf("\nloudness: %d files; libopenmpt peaks at %.3f (%s), past full scale in %d; libxmp at %.3f (%s), "
                "clipping in %d.\n",
                t.files, t.openmptPeak, t.openmptPeakFile.c_str(), t.openmptOver, t.xmpPeak, t.xmpPeakFile.c_str(),
                t.xmpClipping);
    std::printf("against FluidSynth: median %+.1f dB, %d of %d within %.0f dB of it, from %+.1f (%s) to %+.1f (%s).\n",
                t.medianDb, t.withinLimit, t.compared, kLoudnessLimitDb, t.lowestDb, t.lowestFile.c_str(), t.highestDb,
                t.highestFile.c_str());
    std::printf("peaks: 1 is full scale (libopenmpt float at %d Hz, libxmp 16-bit at %d Hz); rms over the MIDI song's "
                "length, libopenmpt against FluidSynth's default render.\n",
                kLoudnessRate, kXmpRate);
}

void PrintLoudnessJson(const std::vector<std::string>& names, const std::vector<Loudness>& songs,
                       const LoudnessTotals& t)
{
    std::printf(",\n  \"loudness\": {\n    \"files\": [\n");
    for (size_t i = 0; i < songs.size(); ++i) {
        const Loudness& l = songs[i];
        std::printf("      {\"file\": %s, ", JsonString(names[i]).c_str());
        if (!l.measured) {
            std::printf("\"error\": %s}", JsonString(l.error).c_str());
        } else {
            std::printf("\"openmpt_peak\": %.4f, \"xmp_peak\": %.4f, \"xmp_clipped\": %lld, \"rms_db\": %.2f, "
                        "\"fluid_rms_db\": %.2f",
                        l.openmptPeak, l.xmpPeak, static_cast<long long>(l.xmpClipped), l.moduleRmsDb, l.fluidRmsDb);
            if (l.Compared()) std::printf(", \"difference_db\": %.2f", l.DifferenceDb());
            std::printf("}");
        }
        std::printf("%s\n", i + 1 < songs.size() ? "," : "");
    }
    std::printf("    ],\n    \"total\": {\"files\": %d, \"compared\": %d, \"median_difference_db\": %.2f, "
                "\"within_3_db\": %d, \"lowest_db\": %.2f, \"highest_db\": %.2f, \"openmpt_peak\": %.4f, "
                "\"openmpt_over\": %d, \"xmp_peak\": %.4f, \"xmp_clipping\": %d}\n  }",
                t.files, t.compared, t.medianDb, t.withinLimit, t.lowestDb, t.highestDb, t.openmptPeak, t.openmptOver, t.xmpPeak,
                t.xmpClipping);
}

// "0,16,40-47": programs and ranges of them; false for anything else.
bool ParsePrograms(const std::string& text, std::vector<int>& out)
{
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const size_t dash = item.find('-');
        auto number = [](const std::string& t, int& v) {
            if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return false;
            v = std::stoi(t);
            return v <= 127;
        };
        int first = 0, last = 0;
        if (dash == std::string::npos) {
            if (!number(item, first)) return false;
            last = first;
        } else if (!number(item.substr(0, dash), first) || !number(item.substr(dash + 1), last) || last < first) {
            return false;
        }
        for (int p = first; p <= last; ++p) out.push_back(p);
        at = comma + 1;
    }
    return !out.empty();
}

fs::path DefaultCorpus()
{
    if (const char* dir = std::getenv("SEVRAK_MIDI_CORPUS")) return fs::path(dir) / "good";
    return fs::path(SEVRAK_MIDI_CORPUS) / "good";
}

int Usage()
{
    std::fprintf(stderr, "usage: sevrak-fidelity [--json] [--loudness] [--patchset FILE.svp] [--soundfont FILE.sf2] "
                         "[--set KEY=VALUE ...] [DIR|FILE ...]\n"
                         "       sevrak-fidelity --envelopes [--json] [--patchset FILE.svp] [--soundfont FILE.sf2]\n"
                         "       sevrak-fidelity --velocity|--pitch|--modwheel|--timbre [--json] [--programs LIST] "
                         "[--patchset FILE.svp] [--soundfont FILE.sf2]\n"
                         "       sevrak-fidelity --colour [--json] [--patchset FILE.svp] [--soundfont FILE.sf2] "
                         "[DIR|FILE ...]\n"
                         "       sevrak-fidelity --drums [--json] [--patchset FILE.svp] [--soundfont FILE.sf2]\n"
                         "LIST: programs 0..127 and ranges, e.g. 0,16,40-47\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    bool loudness = false;
    bool envelopes = false;
    bool colour = false;
    bool drums = false;
    std::string noteMode;
    std::vector<int> programs;
    std::string soundFont = SEVRAK_GM_SOUNDFONT;
    std::string patchSetPath = SEVRAK_SHIPPED_PATCH_SET;
    std::vector<fs::path> inputs;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json")
            json = true;
        else if (arg == "--loudness")
            loudness = true;
        else if (arg == "--envelopes")
            envelopes = true;
        else if (arg == "--colour")
            colour = true;
        else if (arg == "--drums")
            drums = true;
        else if (arg == "--velocity" || arg == "--pitch" || arg == "--modwheel" || arg == "--timbre")
            noteMode = arg;
        else if (arg == "--programs" && i + 1 < argc) {
            if (!ParsePrograms(argv[++i], programs)) return Usage();
        }
        else if (arg == "--soundfont" && i + 1 < argc)
            soundFont = argv[++i];
        else if (arg == "--set" && i + 1 < argc)
            sets.push_back(argv[++i]);
        else if (arg == "--patchset" && i + 1 < argc)
            patchSetPath = argv[++i];
        else if (arg.rfind("--", 0) == 0)
            return Usage();
        else
            inputs.emplace_back(arg);
    }
    if (drums) {
        // Notes of its own, as --envelopes plays.
        if (!noteMode.empty() || !programs.empty() || !inputs.empty() || !sets.empty() || loudness || envelopes ||
            colour)
            return Usage();
        return bench::RunDrumReport({patchSetPath, soundFont, json});
    }
    if (!noteMode.empty()) {
        if (!inputs.empty() || !sets.empty() || loudness || envelopes || colour) return Usage();
        const bench::NoteReportOptions options{patchSetPath, soundFont, json, programs};
        return noteMode == "--velocity" ? bench::RunVelocityReport(options)
               : noteMode == "--pitch"  ? bench::RunPitchReport(options)
               : noteMode == "--timbre" ? bench::RunTimbreReport(options)
                                        : bench::RunModwheelReport(options);
    }
    if (!programs.empty()) return Usage();
    if (envelopes) {
        // The notes it plays are its own: no songs, no settings of the user's.
        if (!inputs.empty() || !sets.empty() || loudness || colour) return Usage();
        return bench::RunEnvelopeReport(patchSetPath, soundFont, json);
    }
    if (inputs.empty()) inputs.push_back(DefaultCorpus());

    std::vector<fs::path> files;
    for (const fs::path& input : inputs) {
        std::error_code ec;
        if (fs::is_directory(input, ec)) {
            for (const auto& entry : fs::directory_iterator(input, ec))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else if (fs::is_regular_file(input, ec)) {
            files.push_back(input);
        } else {
            std::fprintf(stderr, "sevrak-fidelity: %s is neither a folder nor a file\n", input.c_str());
            return 1;
        }
    }
    std::sort(files.begin(), files.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
    if (colour) {
        // Songs converted as a user converts them: no settings of the caller's.
        if (!sets.empty() || loudness) return Usage();
        return bench::RunColourReport({patchSetPath, soundFont, json, files});
    }

    ConvSettings patchSet;
    patchSet.PatchConfigFile = patchSetPath;
    if (!ReadPatchSetFile(patchSetPath, patchSet)) {
        std::fprintf(stderr, "%s: %s\n", std::string(kPatchLoadErrorCaption).c_str(),
                     PatchMissingText(patchSetPath).c_str());
        return 1;
    }

    for (const std::string& set : sets) {
        const size_t eq = set.find('=');
        std::string error = "--set takes KEY=VALUE";
        if (eq == std::string::npos ||
            !SetSettingByKey(patchSet, std::string_view(set).substr(0, eq), std::string_view(set).substr(eq + 1), error)) {
            std::fprintf(stderr, "sevrak-fidelity: %s\n", error.c_str());
            return 2;
        }
    }

    std::string scratchTemplate = (fs::temp_directory_path() / "sevrak-fidelity-XXXXXX").string();
    if (mkdtemp(scratchTemplate.data()) == nullptr) {
        std::perror("sevrak-fidelity: scratch folder");
        return 1;
    }
    const fs::path scratch = scratchTemplate;

    std::vector<FileResult> results;
    Totals totals;
    std::vector<std::string> loudnessNames;
    std::vector<Loudness> loudnessResults;
    if (loudness) fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    const bool showProgress = isatty(STDERR_FILENO) != 0;
    for (const fs::path& file : files) {
        if (showProgress) std::fprintf(stderr, "\r%-60.60s", file.filename().c_str());
        results.push_back(Measure(file, patchSet, scratch));
        totals.Add(results.back());
        if (loudness && results.back().error.empty()) {
            loudnessNames.push_back(results.back().name);
            loudnessResults.push_back(MeasureLoudness(file, scratch / "module.xm", soundFont));
        }
    }
    if (showProgress) std::fprintf(stderr, "\r%-60s\r", "");
    std::error_code ec;
    fs::remove_all(scratch, ec);

    const LoudnessTotals loudnessTotals = SumLoudness(loudnessNames, loudnessResults);
    if (json) {
        PrintJson(results, totals);
        if (loudness) PrintLoudnessJson(loudnessNames, loudnessResults, loudnessTotals);
        std::printf("\n}\n");
    } else {
        PrintTable(results, totals);
        if (loudness) PrintLoudnessTable(loudnessNames, loudnessResults, loudnessTotals);
    }
    return 0;
}
