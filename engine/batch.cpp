/*
 * Works out where the modules of a batch go, finds paths that would overwrite one another or an
 * input, and runs the conversions on several threads. Paths are compared by one normalized key per
 * file, so different spellings of a path meet. In the runner, workers take indices from a shared
 * counter and convert outside the lock, while the calling thread hands results on in list order,
 * moves the progress bar and pumps events. The counters and flags both sides share are guarded by
 * one mutex local to the call.
 */
#include "engine/batch.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/conv_xm.h"
#include "patches/patch_set_file.h"
#include "platform/file_identity.h"
#include "platform/progress.h"

namespace sevrak {

namespace {

// One name per file: links and "." or ".." resolved as far as the path
// exists, so that "a/../b.xm" and a link to b.xm meet.
std::string ModuleKey(const std::string& module)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(module, error);
    if (error) return module;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
    return (error ? absolute.lexically_normal() : canonical).string();
}

// How long the calling thread waits for a job before it pumps its window events.
constexpr std::chrono::milliseconds kPumpWait{20};

} // namespace

std::string BatchModulePath(const std::string& midiPath, const std::string& outDir)
{
    const std::string beside = ConvXM::ModulePath(midiPath);
    if (outDir.empty()) return beside;
    // Only the file name is kept: "/a/song.mid" with "/out" gives "/out/song.xm", and so does
    // "/b/song.mid", a clash that FindBatchClash reports.
    return (std::filesystem::path(outDir) / std::filesystem::path(beside).filename()).string();
}

std::optional<BatchClash> FindBatchClash(std::span<const std::string> midiFiles, std::span<const std::string> modules)
{
    std::map<std::string, size_t> written;
    for (size_t i = 0; i < modules.size(); ++i) {
        // emplace keeps the earlier entry, so modules x, y, x report first = 0 and second = 2.
        const auto [at, added] = written.emplace(ModuleKey(modules[i]), i);
        if (!added) return BatchClash{BatchClash::kSameModule, at->second, i};
    }
    // A module over its own MIDI file is the file's own refusal.
    for (size_t j = 0; j < midiFiles.size(); ++j)
        if (const auto at = written.find(ModuleKey(midiFiles[j])); at != written.end() && at->second != j)
            return BatchClash{BatchClash::kModuleOverInput, at->second, j};
    return std::nullopt;
}

std::string InputUnderModule(const ConvSettings& settings, const std::string& module)
{
    std::vector<std::string> inputs = {settings.MIDIFileName, settings.PatchConfigFile};
    for (const std::string& xi : settings.Inst) inputs.push_back(ResolvePatchPath(settings, xi));
    for (const std::string& xi : settings.DrumInst) inputs.push_back(ResolvePatchPath(settings, xi));
    for (const DrumKit& kit : settings.Kits)
        for (const std::string& xi : kit.xi) inputs.push_back(ResolvePatchPath(settings, xi));
    for (const std::vector<KeyRange>& ranges : settings.Ranges)
        for (const KeyRange& range : ranges) inputs.push_back(ResolvePatchPath(settings, range.xi));
    // Empty entries are skipped; the first match is returned as the resolved path, not as the
    // patch set spells it.
    for (const std::string& input : inputs)
        if (!input.empty() && SameFile(module, input)) return input;
    return {};
}

int DefaultBatchJobs()
{
    // hardware_concurrency may return 0 when the count is unknown.
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

size_t RunBatch(size_t count, int jobs, const std::function<void(size_t)>& convert,
                const std::function<void(size_t)>& finish, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable changed;
    // Packed bits: writes to different indices can touch the same byte, so even separate jobs need
    // the lock.
    std::vector<bool> done(count, false);  // under `mutex`
    size_t started = 0;                    // under `mutex`
    size_t finished = 0;                   // under `mutex`
    // Eight jobs for three files give three threads; zero or negative jobs, or an empty list, give
    // one.
    const size_t threads = std::clamp<size_t>(static_cast<size_t>(std::max(jobs, 1)), 1, std::max<size_t>(count, 1));
    size_t running = threads;              // under `mutex`: the threads still taking files

    ProgInt progress(static_cast<int32_t>(count), kBatchCaption);
    // Declared after the state the threads refer to, so it is destroyed first and joins them while
    // that state still exists.
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (;;) {
                size_t i;
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (started == count || stop.stop_requested()) {
                        --running;
                        break;
                    }
                    // Indices are taken in order under the lock, so the files started are always
                    // the first ones, even after a stop.
                    i = started++;
                }
                convert(i);
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    done[i] = true;
                    ++finished;
                }
                changed.notify_one();
            }
            changed.notify_one();
        });

    size_t handed = 0;
    for (;;) {
        size_t shown;
        bool ready, over;
        {
            std::unique_lock<std::mutex> lock(mutex);
            const auto news = [&] {
                return (handed < started && done[handed]) || finished != static_cast<size_t>(progress.Current()) ||
                       (running == 0 && handed == started);
            };
            changed.wait_for(lock, kPumpWait, news);
            shown = finished;
            ready = handed < started && done[handed];
            // After a stop with three of ten files started, this holds only once all three are
            // handed on.
            over = running == 0 && handed == started;
        }
        if (over) break;
        progress.SetPosition(static_cast<int32_t>(shown));
        // Called without the lock, so a slow `finish` does not hold up the workers; one result per
        // pass lets events be pumped in between.
        if (ready) finish(handed++);
        PumpMessages();
    }
    return handed;
}

} // namespace sevrak
