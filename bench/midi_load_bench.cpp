// Loading speed of the MIDI reader: events per second for files of ten
// thousand to a million note events. Ten times the events should take about
// ten times as long.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/midi_file.h"
#include "scripts/smf_writer.h"

namespace {

constexpr int kTracks = 8;
constexpr uint16_t kDivision = 480;

// Note ons and offs on eight channels, a sixteenth note apart, with running
// status, controllers and pitch wheel between them as real songs have.
sevrak::smf::Bytes MakeSong(int64_t noteEvents)
{
    std::vector<sevrak::smf::Track> tracks(kTracks);
    const int64_t perTrack = noteEvents / kTracks;
    for (int t = 0; t < kTracks; ++t) {
        auto& track = tracks[t];
        const int channel = t + 1;
        for (int64_t i = 0; i < perTrack / 2; ++i) {
            const int key = 36 + static_cast<int>((i * 7 + t * 5) % 48);
            track.noteOn(i == 0 ? 0 : kDivision / 8, channel, key, 100);
            if (i % 16 == 0) track.controller(0, channel, 10, static_cast<int>(i % 128));
            if (i % 4 == 0) track.pitchWheel(0, channel, static_cast<int>(i % 4096));
            track.noteOff(kDivision / 8, channel, key);
        }
        track.end();
    }
    return sevrak::smf::File(1, kDivision, tracks);
}

void LoadMidiFile(benchmark::State& state)
{
    const int64_t noteEvents = state.range(0);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("sevrak-bench-" + std::to_string(noteEvents) + ".mid")).string();
    sevrak::smf::WriteFile(path, MakeSong(noteEvents));

    sevrak::ConvSettings settings;
    settings.MIDIFileName = path;
    for (auto _ : state) {
        sevrak::MIDIfile midi(settings);
        if (!midi.Load()) {
            state.SkipWithError(midi.MIDIErrorText().c_str());
            break;
        }
        benchmark::DoNotOptimize(midi.BlockCount());
    }
    state.SetItemsProcessed(state.iterations() * noteEvents);
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::remove(path.c_str());
}

BENCHMARK(LoadMidiFile)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace
