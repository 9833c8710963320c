// sevrak-fidelity: converts every MIDI file of a folder as a new user would
// (the shipped patch set, the finest quantization that fits, default
// settings, channels "Auto") and shows how faithful each module is: notes in
// and written, the lost notes by reason, clamped bends, notes written at the
// wrong key, and how far the rows drift from the MIDI file's time when
// libopenmpt plays the module. With --loudness also how loud the module
// plays: the peaks of libopenmpt's and libxmp's default renders and its
// level against FluidSynth's render of the MIDI file with the SoundFont the
// patch set was made from (SEVRAK_GM_SOUNDFONT, or --soundfont FILE.sf2).
//
//   sevrak-fidelity [--json] [--loudness] [--patchset FILE.svp] [--soundfont FILE.sf2] [DIR|FILE ...]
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
#include <string>
#include <type_traits>
#include <vector>

#include <fluidsynth.h>
#include <libopenmpt/libopenmpt.h>
#include <unistd.h>
#include <xmp.h>

#include "cli/json.h"
#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "patches/patch_set_file.h"

namespace {

namespace fs = std::filesystem;
using namespace sevrak;
using cli::JsonString;

constexpr int kWheelCentre = 8192;
constexpr uint32_t kMidiDefaultTempo = 500000;  // microseconds per quarter before any Set Tempo
constexpr int kPlayerRate = 48000;              // libopenmpt's and openmpt123's default rate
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

// A note as written is right at either key.
struct Expected {
    int towardZero = 0;
    int nearest = 0;
    bool operator==(int key) const { return key == towardZero || key == nearest; }
};

// What the MIDI file asks for, taken while the job has it loaded.
struct MidiSide {
    MIDIStats stats;
    std::vector<TempoPoint> tempoMap;
    uint32_t division = 0;
    uint32_t ticksPerPattern = 0;
    // Per song row (pattern * 64 + row): the notes that melodic channels start.
    std::vector<std::vector<Expected>> keys;
};

// The keys each note-on of a melodic channel may rightly be written at. The
// wheel may move it by the whole semitones of the bend that the channel has
// at the end of the row (the reader keeps a row's last wheel value), wheel *
// range / 8192 rounded toward zero or to the nearest: the rest of the bend is
// the portamento's either way. Drum-channel notes have no key to compare.
MidiSide ReadMidiSide(const MIDIfile& midi, const ConvSettings& settings)
{
    MidiSide side;
    side.stats = midi.Stats();
    side.tempoMap = midi.TempoMap();
    side.division = midi.Division();
    side.ticksPerPattern = midi.TicksPerPattern();
    side.keys.resize(size_t{midi.BlockCount()} * kRowsPerPattern);

    std::array<int, kMidiChannels> wheel{};
    std::array<int, kMidiChannels> range;
    range.fill(settings.PitchRange);
    struct Start {
        int channel, key;
    };
    std::vector<Start> starts;
    for (size_t p = 0; p < midi.Blocks().size(); ++p) {
        for (int r = 0; r < kRowsPerPattern; ++r) {
            starts.clear();
            for (const MIDIEvent& e : midi.Blocks()[p].Row(r)) {
                const int c = e.channel() - 1;
                switch (e.kind()) {
                case MIDIEvent::kNoteOn:
                    if (e.data2 != 0 && e.channel() != settings.DrumChan) starts.push_back({c, e.data1});
                    break;
                case MIDIEvent::kPitchWheel: wheel[c] = ((e.data1 & 0x7F) | (e.data2 & 0x7F) << 7) - kWheelCentre; break;
                case MIDIEvent::kPitchRange: range[c] = e.data2; break;
                case MIDIEvent::kController:
                    if (e.data1 == MIDIEvent::kResetAllControllers) {
                        wheel[c] = 0;
                        range[c] = settings.PitchRange;
                    }
                    break;
                default: break;
                }
            }
            std::vector<Expected>& keys = side.keys[p * kRowsPerPattern + r];
            for (const Start& s : starts) {
                const int bend = wheel[s.channel] * range[s.channel];
                keys.push_back({s.key + bend / kWheelCentre,
                                s.key + static_cast<int>(std::lround(static_cast<double>(bend) / kWheelCentre))});
            }
        }
    }
    return side;
}

// ---- The module's side, as libopenmpt reads and plays it -----------------------------

struct PlayedRow {
    int order = 0;
    int row = 0;
    int speed = 0;
    int bpm = 0;
    int64_t frame = 0;  // first frame of the row at kPlayerRate
};

struct Playback {
    std::vector<PlayedRow> rows;
    int64_t endFrame = 0;
};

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

// Renders the song and notes the frame at which each row starts: libopenmpt
// moves to a row when it renders the row's first frame, so reading one frame
// at a time near the expected end of a row finds it exactly. Most of a row is
// read in one go; the estimate is a few frames short so that no row start is
// passed. The times agree with openmpt_module_set_position_order_row, which
// replays the song from its start for every call and is far slower.
bool Play(const std::vector<char>& data, Playback& out, std::string& error)
{
    ModulePtr mod = LoadModule(data, true);  // samples are not needed to follow the rows
    if (!mod) {
        error = "libopenmpt does not load the module";
        return false;
    }
    std::vector<float> buffer(1 << 15);
    int64_t frame = 0;
    int64_t bulk = 0;
    for (;;) {
        const size_t want = bulk > 1 ? static_cast<size_t>(std::min<int64_t>(bulk, buffer.size())) : 1;
        const size_t got = openmpt_module_read_float_mono(mod.get(), kPlayerRate, want, buffer.data());
        frame += static_cast<int64_t>(got);
        // A short read holds the song's end, after which the position is no row's.
        if (got < want) break;
        const int order = openmpt_module_get_current_order(mod.get());
        const int row = openmpt_module_get_current_row(mod.get());
        const bool moved = out.rows.empty() || out.rows.back().order != order || out.rows.back().row != row;
        if (moved && want > 1) {
            error = "a row started inside a block read in one go";
            return false;
        }
        if (moved) {
            PlayedRow r{order, row, openmpt_module_get_current_speed(mod.get()),
                        openmpt_module_get_current_tempo(mod.get()), frame - 1};
            out.rows.push_back(r);
            const int64_t tickFrames = static_cast<int64_t>(2.5 * kPlayerRate / std::max(r.bpm, 1));
            bulk = int64_t{r.speed} * (tickFrames - 1) - 2;
        } else {
            bulk -= static_cast<int64_t>(got);
        }
    }
    out.endFrame = frame;
    return true;
}

// Per song row: the keys the module's notes sound at, drums left out. The
// sounding key is the note less one plus twelve per octave the instrument is
// tuned up.
std::vector<std::vector<int>> ModuleKeys(const std::vector<char>& data, const ConvStats& stats, size_t rows)
{
    std::vector<std::vector<int>> keys(rows);
    ModulePtr mod = LoadModule(data, true);
    if (!mod) return keys;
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
                if (i <= 0 || i >= kInstrumentTableSize || stats.instrumentTable[i] >= kFirstDrumEntry) continue;
                keys[g].push_back(note - kLibraryNoteOffset - 1 + 12 * stats.instrumentOctaves[i]);
            }
        }
    }
    return keys;
}

// A MIDI note whose key no module note of its row sounds at is mis-keyed
// when the row also holds a module note left unmatched: the note was written,
// at another key. Without one it was not written at all, which the lost
// notes count.
int32_t MisKeyed(const std::vector<std::vector<Expected>>& midi, std::vector<std::vector<int>> module)
{
    int32_t count = 0;
    for (size_t g = 0; g < midi.size() && g < module.size(); ++g) {
        std::vector<int>& spare = module[g];
        int unmatched = 0;
        for (const Expected& note : midi[g]) {
            auto at = std::find_if(spare.begin(), spare.end(), [&](int key) { return note == key; });
            if (at == spare.end())
                ++unmatched;
            else
                spare.erase(at);
        }
        count += std::min<int>(unmatched, static_cast<int>(spare.size()));
    }
    return count;
}

// ---- Drift ---------------------------------------------------------------------------

struct Drift {
    double worstMs = 0;
    double worstTicks = 0;  // at the BPM of the row
    int64_t worstRow = 0;
    double endMs = 0;
};

struct DriftPair {
    Drift player;  // libopenmpt's clock: every tick a whole number of frames at kPlayerRate
    Drift tempo;   // every tick 2.5 / BPM s, the length the module asks for
};

// The song's end counts as the row after the last. MIDI row g starts at tick
// g * TicksPerPattern / 64.
DriftPair MeasureDrift(const Playback& play, const MidiSide& midi)
{
    const TempoClock clock(midi.tempoMap, midi.division);
    const double ticksPerRow = static_cast<double>(midi.ticksPerPattern) / kRowsPerPattern;
    DriftPair d;
    double nominal = 0;
    // Rounding noise below a microsecond names no row.
    constexpr double kNoiseMs = 1e-3;
    auto track = [](Drift& drift, double seconds, int bpm, int64_t g, bool end) {
        const double ms = seconds * 1000;
        if (std::fabs(ms) > std::fabs(drift.worstMs) + kNoiseMs) {
            drift.worstMs = ms;
            drift.worstTicks = seconds / (2.5 / std::max(bpm, 1));
            drift.worstRow = g;
        }
        if (end) drift.endMs = ms;
    };
    for (size_t i = 0; i <= play.rows.size(); ++i) {
        const bool end = i == play.rows.size();
        if (end && i == 0) break;
        const PlayedRow& r = end ? play.rows.back() : play.rows[i];
        const int64_t g = int64_t{r.order} * kRowsPerPattern + r.row + (end ? 1 : 0);
        const int64_t frame = end ? play.endFrame : r.frame;
        const double midiSeconds = clock.Seconds(static_cast<double>(g) * ticksPerRow);
        track(d.player, static_cast<double>(frame) / kPlayerRate - midiSeconds, r.bpm, g, end);
        track(d.tempo, nominal - midiSeconds, r.bpm, g, end);
        if (!end) nominal += r.speed * 2.5 / std::max(r.bpm, 1);
    }
    return d;
}

// ---- One file --------------------------------------------------------------------------

struct FileResult {
    std::string name;
    std::string error;  // "Caption: text" when the job or the measurement failed
    bool loaded = false;
    std::string quantize;
    MIDIStats midi;
    ConvStats stats;
    int32_t misKeyed = 0;
    int64_t rows = 0;
    double seconds = 0;  // libopenmpt's playing time
    DriftPair drift;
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
    ReportResult RunReport(const ConvSettings&, const MIDIStats&, const ConvStats& conversion) override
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

    std::ifstream in(output, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    Playback play;
    std::string error;
    if (!Play(data, play, error)) {
        result.error = "Measurement: " + error;
        return result;
    }
    result.rows = static_cast<int64_t>(play.rows.size());
    result.seconds = static_cast<double>(play.endFrame) / kPlayerRate;
    result.drift = MeasureDrift(play, midi);
    result.misKeyed = MisKeyed(midi.keys, ModuleKeys(data, result.stats, midi.keys.size()));
    return result;
}

// ---- Output ----------------------------------------------------------------------------

struct Totals {
    int files = 0, converted = 0;
    int64_t notesIn = 0, written = 0, chans = 0, insts = 0, drums = 0, zeroVol = 0, range = 0, bends = 0, misKeyed = 0;
    // the worst file of each drift
    Drift player, tempo;
    std::string playerFile, playerEndFile, tempoFile, tempoEndFile;
    double playerEndMs = 0, tempoEndMs = 0;

    void Add(const FileResult& r)
    {
        ++files;
        if (!r.error.empty()) return;
        ++converted;
        notesIn += r.midi.notes;
        written += r.stats.notes;
        chans += r.stats.lostChannels;
        insts += r.stats.lostInstruments;
        drums += r.stats.lostDrums;
        zeroVol += r.stats.lostZeroVolume;
        range += r.stats.lostRange;
        bends += r.stats.clampedBends;
        misKeyed += r.misKeyed;
        Worst(player, playerFile, playerEndMs, playerEndFile, r.drift.player, r.name);
        Worst(tempo, tempoFile, tempoEndMs, tempoEndFile, r.drift.tempo, r.name);
    }

private:
    static void Worst(Drift& total, std::string& file, double& endMs, std::string& endFile, const Drift& d,
                      const std::string& name)
    {
        if (file.empty() || std::fabs(d.worstMs) > std::fabs(total.worstMs)) {
            total = d;
            file = name;
        }
        if (endFile.empty() || std::fabs(d.endMs) > std::fabs(endMs)) {
            endMs = d.endMs;
            endFile = name;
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
    std::printf("%-*s %4s %6s %6s %5s %5s %5s %6s %5s %5s %6s | %9s %6s %6s %9s | %9s %6s %6s %9s\n", w, "file", "q",
                "in", "notes", "Chans", "Insts", "Drums", "0 Vol.", "Range", "bends", "mis-k.", "drift ms", "ticks",
                "row", "end ms", "tempo ms", "ticks", "row", "end ms");
    for (const FileResult& r : results) {
        if (!r.error.empty()) {
            std::printf("%-*s %4s %6s  %s\n", w, r.name.c_str(), r.quantize.c_str(),
                        r.loaded ? std::to_string(r.midi.notes).c_str() : "-", r.error.c_str());
            continue;
        }
        const ConvStats& s = r.stats;
        const Drift& p = r.drift.player;
        const Drift& n = r.drift.tempo;
        std::printf("%-*s %4s %6d %6d %5d %5d %5d %6d %5d %5d %6d | %9.1f %6.2f %6lld %9.1f | %9.1f %6.2f %6lld %9.1f\n",
                    w, r.name.c_str(), r.quantize.c_str(), r.midi.notes, s.notes, s.lostChannels, s.lostInstruments,
                    s.lostDrums, s.lostZeroVolume, s.lostRange, s.clampedBends, r.misKeyed, Shown(p.worstMs),
                    p.worstTicks, static_cast<long long>(p.worstRow), Shown(p.endMs), Shown(n.worstMs), n.worstTicks,
                    static_cast<long long>(n.worstRow), Shown(n.endMs));
    }
    std::printf("%-*s %4s %6lld %6lld %5lld %5lld %5lld %6lld %5lld %5lld %6lld | %9.1f %6.2f %6s %9.1f | %9.1f %6.2f %6s %9.1f\n",
                w, "total", "", static_cast<long long>(t.notesIn), static_cast<long long>(t.written),
                static_cast<long long>(t.chans), static_cast<long long>(t.insts), static_cast<long long>(t.drums),
                static_cast<long long>(t.zeroVol), static_cast<long long>(t.range), static_cast<long long>(t.bends),
                static_cast<long long>(t.misKeyed), Shown(t.player.worstMs), t.player.worstTicks, "",
                Shown(t.playerEndMs), Shown(t.tempo.worstMs), t.tempo.worstTicks, "", Shown(t.tempoEndMs));
    std::printf("\n%d files, %d converted; totals count the converted files.\n", t.files, t.converted);
    if (t.converted > 0) {
        std::printf("worst drift %.1f ms (%s), at the end %.1f ms (%s); worst tempo drift %.1f ms (%s), at the end %.1f ms (%s)\n",
                    t.player.worstMs, t.playerFile.c_str(), t.playerEndMs, t.playerEndFile.c_str(), t.tempo.worstMs,
                    t.tempoFile.c_str(), t.tempoEndMs, t.tempoEndFile.c_str());
    }
    std::printf("drift: libopenmpt's clock at %d Hz (whole frames per tick) less the MIDI time of the row; "
                "tempo: the same rows at 2.5/BPM s per tick.\n"
                "ticks at the row's BPM; row = pattern * 64 + row, the song's end is the row after the last.\n",
                kPlayerRate);
}

void PrintDriftJson(const char* key, const Drift& d, const char* tail)
{
    std::printf("\"%s\": {\"worst_ms\": %.3f, \"worst_ticks\": %.3f, \"worst_row\": %lld, \"end_ms\": %.3f}%s", key,
                d.worstMs, d.worstTicks, static_cast<long long>(d.worstRow), d.endMs, tail);
}

void PrintJson(const std::vector<FileResult>& results, const Totals& t)
{
    std::printf("{\n  \"player_rate\": %d,\n  \"files\": [\n", kPlayerRate);
    for (size_t i = 0; i < results.size(); ++i) {
        const FileResult& r = results[i];
        std::printf("    {\"file\": %s, \"quantize\": \"%s\", ", JsonString(r.name).c_str(), r.quantize.c_str());
        if (r.loaded) std::printf("\"notes_in\": %d, ", r.midi.notes);
        if (!r.error.empty()) {
            std::printf("\"error\": %s}", JsonString(r.error).c_str());
        } else {
            const ConvStats& s = r.stats;
            std::printf("\"notes_written\": %d, \"lost\": {\"Chans\": %d, \"Insts\": %d, \"Drums\": %d, \"0 Vol.\": %d, "
                        "\"Range\": %d}, \"clamped_bends\": %d, \"mis_keyed\": %d, \"rows\": %lld, \"seconds\": %.3f, ",
                        r.stats.notes, s.lostChannels, s.lostInstruments, s.lostDrums, s.lostZeroVolume, s.lostRange,
                        s.clampedBends, r.misKeyed, static_cast<long long>(r.rows), r.seconds);
            PrintDriftJson("drift", r.drift.player, ", ");
            PrintDriftJson("tempo_drift", r.drift.tempo, "}");
        }
        std::printf("%s\n", i + 1 < results.size() ? "," : "");
    }
    std::printf("  ],\n  \"total\": {\"files\": %d, \"converted\": %d, \"notes_in\": %lld, \"notes_written\": %lld, "
                "\"lost\": {\"Chans\": %lld, \"Insts\": %lld, \"Drums\": %lld, \"0 Vol.\": %lld, \"Range\": %lld}, "
                "\"clamped_bends\": %lld, \"mis_keyed\": %lld,\n    \"worst_drift\": {\"file\": %s, ",
                t.files, t.converted, static_cast<long long>(t.notesIn), static_cast<long long>(t.written),
                static_cast<long long>(t.chans), static_cast<long long>(t.insts), static_cast<long long>(t.drums),
                static_cast<long long>(t.zeroVol), static_cast<long long>(t.range), static_cast<long long>(t.bends),
                static_cast<long long>(t.misKeyed), JsonString(t.playerFile).c_str());
    PrintDriftJson("drift", t.player, "},\n");
    std::printf("    \"worst_end_drift\": {\"file\": %s, \"end_ms\": %.3f},\n", JsonString(t.playerEndFile).c_str(),
                t.playerEndMs);
    std::printf("    \"worst_tempo_drift\": {\"file\": %s, ", JsonString(t.tempoFile).c_str());
    PrintDriftJson("tempo_drift", t.tempo, "},\n");
    std::printf("    \"worst_end_tempo_drift\": {\"file\": %s, \"end_ms\": %.3f}\n  }",
                JsonString(t.tempoEndFile).c_str(), t.tempoEndMs);
}

// ---- Loudness: the players' peaks and the level against FluidSynth -------------------

// How loud the module plays in the players' default renders, and how loud
// FluidSynth plays the MIDI file with the SoundFont the patch set comes from.
struct Loudness {
    bool measured = false;
    std::string error;
    double openmptPeak = 0;    // libopenmpt, float stereo at kPlayerRate: 1 is full scale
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
    const auto window = static_cast<int64_t>(seconds * kPlayerRate);
    std::vector<float> buffer(2 * 4096);
    double squares = 0;
    int64_t frame = 0;
    while (const size_t got = openmpt_module_read_interleaved_float_stereo(mod.get(), kPlayerRate, buffer.size() / 2,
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
                kPlayerRate, kXmpRate);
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

fs::path DefaultCorpus()
{
    if (const char* dir = std::getenv("SEVRAK_MIDI_CORPUS")) return fs::path(dir) / "good";
    return fs::path(SEVRAK_MIDI_CORPUS) / "good";
}

int Usage()
{
    std::fprintf(stderr, "usage: sevrak-fidelity [--json] [--loudness] [--patchset FILE.svp] [--soundfont FILE.sf2] "
                         "[DIR|FILE ...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool json = false;
    bool loudness = false;
    std::string patchSetPath = SEVRAK_SHIPPED_PATCH_SET;
    std::string soundFont = SEVRAK_GM_SOUNDFONT;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json")
            json = true;
        else if (arg == "--patchset" && i + 1 < argc)
            patchSetPath = argv[++i];
        else if (arg == "--loudness")
            loudness = true;
        else if (arg == "--soundfont" && i + 1 < argc)
            soundFont = argv[++i];
        else if (arg.rfind("--", 0) == 0)
            return Usage();
        else
            inputs.emplace_back(arg);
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

    ConvSettings patchSet;
    patchSet.PatchConfigFile = patchSetPath;
    if (!ReadPatchSetFile(patchSetPath, patchSet)) {
        std::fprintf(stderr, "%s: %s\n", std::string(kPatchLoadErrorCaption).c_str(),
                     PatchMissingText(patchSetPath).c_str());
        return 1;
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
