// Whole conversions as `sevrak-cli convert --quantize auto` runs them, file
// to module: throughput for songs of a few hundred to 22,000 notes, one
// conversion against a plain copy of its input and output bytes, a batch's
// speed-up from one thread to all cores, and files per second for a batch of
// a thousand corpus-like songs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bench/bench_songs.h"
#include "engine/batch.h"
#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "engine/instrument_cache.h"
#include "patches/patch_set_file.h"
#include "platform/file_io.h"

namespace {

namespace fs = std::filesystem;
using namespace sevrak;

// Times complete conversions, from a MIDI file on disk to a written module, inside a temporary
// workspace. The benchmarks generate their songs there and convert them through
// Workspace::Convert, which gives RunConversionJob a QuietShell and turns the shell's flag into a
// success result. Single songs get a new instrument cache for each conversion, while a Batch
// shares one cache among the threads of a run. CopyBytes supplies the plain-copy time that a
// conversion is measured against. BatchScaling keeps its one-job time in a static, so the one-job
// run has to come before the others.
class QuietShell : public JobShell {
public:
    // The one trace a failed job leaves: the error texts are dropped and Convert reads this flag
    // once the job returns.
    bool failed = false;
    void ShowWaitPanel() override {}
    void RestoreMainDialog() override {}
    void ShowError(std::string_view, std::string_view) override { failed = true; }
    ReportResult RunReport(const ConvSettings&, const MIDIStats&, const ConvStats&, const ModuleSource&) override
    {
        // Answers the report at once with saving, because the benchmarks go on to use the module
        // file.
        return kSave;
    }
};

// The patch set and songs in a folder of their own, removed afterwards.
struct Workspace {
    // The name keeps the benchmarks of one process apart, the process id keeps two processes apart
    // that run at the same time.
    explicit Workspace(const std::string& name)
        : dir(fs::temp_directory_path() / ("sevrak-bench-" + name + "-" + std::to_string(getpid())))
    {
        // Process ids are used again, so a folder left by a run that was killed may already have
        // this name.
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        ReadPatchSetFile(bench::WritePatchSet(dir), settings);
    }
    ~Workspace() { fs::remove_all(dir); }

    // The same note count and seed give the same song, which keeps the figures of separate runs
    // comparable.
    std::string AddSong(const std::string& name, int notes, uint32_t seed)
    {
        const std::string path = (dir / name).string();
        smf::WriteFile(path, bench::CorpusLikeSong(notes, seed));
        return path;
    }
    // Convert writes to this path, and the size counters and RemoveModules look for the module
    // here, so they have to share one rule.
    std::string ModuleOf(const std::string& song) const { return BatchModulePath(song, (dir / "out").string()); }

    // One file as the command line converts it; false when it did not.
    bool Convert(const std::string& song, const std::shared_ptr<InstrumentCache>& cache) const
    {
        // A batch calls this from several threads on one Workspace, so each call sets the song's
        // name in a copy of its own and leaves the shared settings alone.
        ConvSettings s = settings;
        s.MIDIFileName = song;
        // Has to come before the job: it works on the settings that the job is given, and the MIDI
        // file it returns is moved into the job below.
        std::unique_ptr<MIDIfile> loaded = ChooseFinestGrid(s);
        QuietShell shell;
        RunConversionJob(
            s, shell,
            [&](const MIDIfile& midi, const ConvSettings& job) {
                // The output path and the cache are set before the engine is handed back, so the
                // job never holds an engine without them.
                auto engine = std::make_unique<ConvXM>(midi, job);
                engine->SetOutputPath(ModuleOf(song));
                engine->SetInstrumentCache(cache);
                return engine;
            },
            std::move(loaded));
        return !shell.failed;
    }

    fs::path dir;
    ConvSettings settings;
};

void ConvertGeneratedSong(benchmark::State& state)
{
    Workspace w("song");
    const int notes = static_cast<int>(state.range(0));
    const std::string song = w.AddSong("song.mid", notes, 7);
    // The new cache makes every iteration start without instruments from the one before, as a
    // separate run of the command line would.
    for (auto _ : state)
        if (!w.Convert(song, std::make_shared<InstrumentCache>())) state.SkipWithError("the song did not convert");
    const auto iterations = static_cast<double>(state.iterations());
    // The requested count stands in for the real one. The generator deals the notes out to six
    // equal tracks, so 4000 gives 6 * 666 = 3996.
    state.counters["notes/s"] = benchmark::Counter(notes * iterations, benchmark::Counter::kIsRate);
    state.counters["MIDI_MB/s"] =
        benchmark::Counter(static_cast<double>(fs::file_size(song)) * iterations / 1e6, benchmark::Counter::kIsRate);
    state.counters["module_MB/s"] = benchmark::Counter(
        static_cast<double>(fs::file_size(w.ModuleOf(song))) * iterations / 1e6, benchmark::Counter::kIsRate);
    state.counters["module_KB"] = static_cast<double>(fs::file_size(w.ModuleOf(song))) / 1e3;
}

BENCHMARK(ConvertGeneratedSong)
    ->ArgName("notes")
    ->Arg(300)
    ->Arg(1500)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(22000)
    ->Unit(benchmark::kMillisecond);

// The least a conversion must do: read the MIDI file and write and sync a
// file of the module's size.
void CopyBytes(const std::string& from, const std::string& to, size_t bytes)
{
    std::vector<uint8_t> input;
    ReadWholeFile(from, size_t{1} << 30, input);
    // Keeps the compiler from treating the bytes read as unused.
    benchmark::DoNotOptimize(input.data());
    const std::vector<uint8_t> output(bytes, 0x5A);
    std::FILE* file = std::fopen(to.c_str(), "wb");
    WriteWhole(file, output.data(), output.size());
    // The sync is part of the time taken, as the copy is meant to include getting the bytes to
    // disk.
    FlushToDisk(file);
    std::fclose(file);
}

void ConversionAgainstCopy(benchmark::State& state)
{
    Workspace w("copy");
    const std::string song = w.AddSong("song.mid", 22000, 7);
    // An untimed first conversion, needed because the copy has to know the module's size before
    // the loop starts.
    w.Convert(song, std::make_shared<InstrumentCache>());
    const size_t moduleBytes = fs::file_size(w.ModuleOf(song));
    const std::string copy = (w.dir / "copy.bin").string();
    using Clock = std::chrono::steady_clock;
    double copySeconds = 0, convertSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        CopyBytes(song, copy, moduleBytes);
        // One reading ends the copy and starts the conversion, so both are timed in the same
        // iteration under like conditions.
        const auto copied = Clock::now();
        if (!w.Convert(song, std::make_shared<InstrumentCache>())) state.SkipWithError("the song did not convert");
        const auto converted = Clock::now();
        copySeconds += std::chrono::duration<double>(copied - start).count();
        convertSeconds += std::chrono::duration<double>(converted - copied).count();
        // Reports the conversion alone; the copy shows up in the counters. This call needs
        // UseManualTime in the registration below.
        state.SetIterationTime(std::chrono::duration<double>(converted - copied).count());
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["copy_ms"] = copySeconds / n * 1e3;
    state.counters["convert_ms"] = convertSeconds / n * 1e3;
    // Both sums cover the same iterations, so their number cancels out: 0.5 s of converting
    // against 0.1 s of copying gives 5.
    state.counters["times_the_copy"] = convertSeconds / copySeconds;
    state.counters["module_KB"] = static_cast<double>(moduleBytes) / 1e3;
}

BENCHMARK(ConversionAgainstCopy)->UseManualTime()->Unit(benchmark::kMillisecond);

// A batch of corpus-like songs; its instruments are read once, as a batch
// of the command line reads them.
struct Batch {
    // The index picks both size and seed. Song 7 has 1500 notes, since 7 % 5 = 2 selects the third
    // size, and differs from song 2 by its seed.
    Batch(const std::string& name, size_t count) : w(name)
    {
        for (size_t i = 0; i < count; ++i)
            songs.push_back(w.AddSong(std::to_string(i) + ".mid", bench::CorpusLikeNotes(i), static_cast<uint32_t>(i)));
    }
    // Each run writes new modules, as a first conversion of the songs does.
    void RemoveModules(benchmark::State& state)
    {
        // Deleting the old modules is kept out of the library's timing.
        state.PauseTiming();
        for (const std::string& song : songs) fs::remove(w.ModuleOf(song));
        state.ResumeTiming();
    }
    bool Run(int jobs)
    {
        // New for each run, so every iteration pays once for reading the instruments, and the
        // songs of that run share them.
        const auto cache = std::make_shared<InstrumentCache>();
        // Not vector<bool>: its packed bits would make threads that finish neighbouring songs
        // write to the same byte.
        std::vector<char> ok(songs.size());
        RunBatch(songs.size(), jobs, [&](size_t i) { ok[i] = w.Convert(songs[i], cache); }, [](size_t) {});
        return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
    }

    Workspace w;
    std::vector<std::string> songs;
};

void BatchScaling(benchmark::State& state)
{
    // The function is called anew for each job count, and this value carries over between the
    // calls. It stays 0 if the one-job run is filtered out, and the two counters that need it are
    // then left out.
    static double oneJobSeconds = 0;  // the first run, with one job
    const int jobs = static_cast<int>(state.range(0));
    Batch batch("scaling", 300);
    double seconds = 0;
    for (auto _ : state) {
        batch.RemoveModules(state);
        const auto start = std::chrono::steady_clock::now();
        if (!batch.Run(jobs)) state.SkipWithError("a song did not convert");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    seconds /= static_cast<double>(state.iterations());
    if (jobs == 1) oneJobSeconds = seconds;
    state.counters["files/s"] = static_cast<double>(batch.songs.size()) / seconds;
    if (oneJobSeconds > 0) {
        // With 12 s for one job and 2 s for eight, the speed-up is 6 and each job yields 0.75 of a
        // full core's gain.
        state.counters["speedup"] = oneJobSeconds / seconds;
        state.counters["per_job"] = oneJobSeconds / seconds / jobs;
    }
}

// Doubles up to the core count and then adds the count itself: 12 cores give 1, 2, 4, 8, 12. The
// strict comparison keeps 8 cores from getting 8 twice, and one core gets a single run.
void JobCounts(benchmark::internal::Benchmark* b)
{
    const int cores = DefaultBatchJobs();
    for (int jobs = 1; jobs < cores; jobs *= 2) b->Arg(jobs);
    b->Arg(cores);
}

// Wall-clock time, because the CPU time of the main thread would miss the work done on the batch's
// other threads.
BENCHMARK(BatchScaling)->ArgName("jobs")->Apply(JobCounts)->UseRealTime()->Unit(benchmark::kMillisecond);

void ThousandSongs(benchmark::State& state)
{
    Batch batch("thousand", 1000);
    for (auto _ : state) {
        batch.RemoveModules(state);
        if (!batch.Run(DefaultBatchJobs())) state.SkipWithError("a song did not convert");
    }
    // The library divides this total by the wall-clock time, from which the paused removals are
    // missing.
    state.counters["files/s"] = benchmark::Counter(static_cast<double>(batch.songs.size() * state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["jobs"] = DefaultBatchJobs();
}

BENCHMARK(ThousandSongs)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
