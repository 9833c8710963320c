// Conversion speed: MIDI notes per second through the whole pass for songs
// of ten thousand to a million notes, and the time to write a module
// against the time to copy the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

#include "engine/conv_xm.h"
#include "instruments/xi_file.h"
#include "scripts/smf_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kDivision = 96;
constexpr int kChannels = 8;

// Chords on eight channels, a 1/64 note apart at 1/16 quantization, so that
// a million notes still fit the 255 patterns: each 64-row pattern spans
// 16 quarter notes.
sevrak::smf::Bytes MakeSong(int64_t notes, bool expressive = false)
{
    std::vector<sevrak::smf::Track> tracks(kChannels);
    const int64_t perTrack = notes / kChannels;
    const uint32_t step = static_cast<uint32_t>(std::max<int64_t>(1, 255 * 16 * kDivision / (perTrack + 1)));
    for (int t = 0; t < kChannels; ++t) {
        auto& track = tracks[t];
        track.program(0, t + 1, t * 8);
        for (int64_t i = 0; i < perTrack; ++i) {
            const int key = 36 + static_cast<int>((i * 5 + t * 7) % 48);
            track.noteOn(i == 0 ? 0 : step / 2, t + 1, key, 90);
            if (expressive) {
                // A bend, modulation, volume and pan with every note.
                track.pitchWheel(0, t + 1, static_cast<int>((i * 997) % 8192) - 4096);
                track.controller(0, t + 1, 1, static_cast<int>(i % 128));
                track.controller(0, t + 1, 7, static_cast<int>(64 + i % 64));
                track.controller(0, t + 1, 10, static_cast<int>((i * 3) % 128));
            }
            track.noteOff(step / 2, t + 1, key);
        }
        track.end();
    }
    return sevrak::smf::File(1, kDivision, tracks);
}

// A one-sample XI of 2000 constant points.
void WriteTone(const std::string& path)
{
    sevrak::XISampleHeader sample[1]{};
    sample[0].length = 2000;
    sample[0].volume = 64;
    sample[0].panning = 128;
    sevrak::SetXIName(sample[0].name, "tone");
    std::vector<uint8_t> xi;
    sevrak::AppendXIHeaders(sevrak::NewXIHeader("", 1), sample, xi);
    sevrak::XIDeltaEncoder encoder(false);
    for (int i = 0; i < 2000; ++i) encoder.Append(10, xi);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(xi.data()), static_cast<std::streamsize>(xi.size()));
}

struct Fixture {
    explicit Fixture(int64_t notes, bool expressive = false)
    {
        dir = fs::temp_directory_path() / ("sevrak-convert-bench-" + std::to_string(notes));
        fs::create_directories(dir);
        WriteTone((dir / "tone.xi").string());
        settings.Quantize = sevrak::ConvSettings::kQuantize16th;
        settings.Channels = 32;
        settings.DrumChan = 0;
        for (std::string& inst : settings.Inst) inst = (dir / "tone.xi").string();
        song = MakeSong(notes, expressive);
    }
    ~Fixture() { fs::remove_all(dir); }

    fs::path dir;
    sevrak::ConvSettings settings;
    sevrak::smf::Bytes song;
};

void ConvertSong(benchmark::State& state)
{
    Fixture f(state.range(0), state.range(1) != 0);
    for (auto _ : state) {
        sevrak::MIDIfile midi(f.settings);
        midi.LoadBytes(f.song);
        sevrak::ConvXM engine(midi, f.settings);
        if (!engine.Convert()) {
            state.SkipWithError(engine.ConvErrorText().c_str());
            break;
        }
        benchmark::DoNotOptimize(engine.Stats().notes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Second argument 1: every note with a bend, modulation, volume and pan.
BENCHMARK(ConvertSong)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 1}})
    ->ArgNames({"notes", "controllers"})
    ->Unit(benchmark::kMillisecond);

// Converts the 100k-note song and writes its module; gives the engine for
// rewriting and the module's path.
struct WrittenSong {
    WrittenSong() : midi(f.settings)
    {
        midi.LoadBytes(f.song);
        engine = std::make_unique<sevrak::ConvXM>(midi, f.settings);
        engine->Convert();
        engine->SetOutputPath(path);
        engine->WriteXM();
    }
    Fixture f{100'000};
    sevrak::MIDIfile midi;
    std::unique_ptr<sevrak::ConvXM> engine;
    std::string path = (f.dir / "song.xm").string();
};

void WriteModule(benchmark::State& state)
{
    WrittenSong song;
    for (auto _ : state)
        if (!song.engine->WriteXM()) state.SkipWithError(song.engine->ConvErrorText().c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(song.path)));
}

BENCHMARK(WriteModule)->Unit(benchmark::kMillisecond);

// The same number of bytes written and synced as a plain copy.
void CopySameBytes(benchmark::State& state)
{
    WrittenSong song;
    std::ifstream in(song.path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::string copy = (song.f.dir / "copy.bin").string();
    for (auto _ : state) {
        std::FILE* out = std::fopen(copy.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fflush(out);
        fsync(fileno(out));
        std::fclose(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

BENCHMARK(CopySameBytes)->Unit(benchmark::kMillisecond);

} // namespace
