// SoundFont import speed: reading the structure of a General MIDI font, and
// building the whole patch set from it (128 program XIs, the drum XIs and
// the .svp), for each Debian font that is installed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "instruments/sf2_file.h"
#include "patches/sf2_import.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr const char* kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

void BM_ReadSoundFont(benchmark::State& state, const char* path)
{
    // A missing font marks only this benchmark as skipped with an error, so the others still run
    // on a machine that has just one of the fonts.
    if (!fs::exists(path)) {
        state.SkipWithError("the font is not installed");
        return;
    }
    for (auto _ : state) {
        sevrak::SoundFont font;
        const sevrak::Sf2Status status = sevrak::SoundFont::Load(path, font);
        if (!status.ok()) state.SkipWithError(status.text.c_str());
        // Keeps the compiler from treating the parsed font as unused and dropping work from the
        // timed loop.
        benchmark::DoNotOptimize(font.Presets().data());
    }
}

void BM_ImportPatchSet(benchmark::State& state, const char* path)
{
    if (!fs::exists(path)) {
        state.SkipWithError("the font is not installed");
        return;
    }
    // Loaded once, ahead of the loop, so that the time measured is the import's alone.
    sevrak::SoundFont font;
    if (const sevrak::Sf2Status status = sevrak::SoundFont::Load(path, font); !status.ok()) {
        state.SkipWithError(status.text.c_str());
        return;
    }
    // The process id keeps two runs at once out of each other's folder. All iterations of a run
    // share it, so the second and third meet what the one before left there.
    const fs::path dir = fs::temp_directory_path() / ("sevrak-sf2-bench-" + std::to_string(getpid()));
    uint64_t bytes = 0;
    for (auto _ : state) {
        sevrak::Sf2ImportSummary summary;
        std::string error;
        if (!sevrak::ImportSoundFont(font, dir.string(), {}, summary, {}, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        // Holds the size of the latest set, not a sum, which is why it is multiplied by the
        // iterations below: 30 MB over 3 iterations counts as 90 MB processed.
        bytes = summary.bytes;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    state.counters["set_MB"] = static_cast<double>(bytes) / 1e6;
    // With an error code, a failed removal does not throw, and the figures are still reported.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

BENCHMARK_CAPTURE(BM_ReadSoundFont, FluidR3, kFluidR3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadSoundFont, TimGM6mb, kTimGM6mb)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportPatchSet, FluidR3, kFluidR3)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportPatchSet, TimGM6mb, kTimGM6mb)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
