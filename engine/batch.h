// Many conversions side by side, as `convert` runs a list of MIDI files:
// where each module goes, the checks made before anything is written, and
// the threads that run the jobs while the calling thread hands on their
// results in the order of the list.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/conv_settings.h"

namespace sevrak {

// The caption of the one progress bar of a batch.
constexpr std::string_view kBatchCaption = "Converting MIDI Files";

// Where the module of `midiPath` goes: beside it, or with `outDir` into that
// folder under the MIDI file's name with ".xm".
std::string BatchModulePath(const std::string& midiPath, const std::string& outDir);

// Two files of a batch that cannot both be converted: their modules would
// be one file (the same path, or links to one file), or the module of
// `first` would replace `second`, which the batch reads. Checked before
// anything is written.
struct BatchClash {
    enum Kind { kSameModule, kModuleOverInput };
    Kind kind = kSameModule;
    size_t first = 0;
    size_t second = 0;
};
std::optional<BatchClash> FindBatchClash(std::span<const std::string> midiFiles, std::span<const std::string> modules);

// The file that writing `module` would replace although the conversion
// reads it: the MIDI file, the patch-set file or one of its XIs; empty when
// there is none.
std::string InputUnderModule(const ConvSettings& settings, const std::string& module);

// The threads a batch uses by default: one per core.
int DefaultBatchJobs();

// Runs `convert(i)` for each i below `count` on up to `jobs` threads and
// calls `finish(i)` on the calling thread in the order of i, each as soon
// as its job and all jobs before it are done. A ProgInt on the calling
// thread counts the finished files, so that its display shows the batch as
// one bar; the jobs' own ProgInts find no display on their threads and
// stay silent. While it waits the calling thread pumps its window events
// (PumpMessages), so that a window stays alive. Once `stop` is asked for,
// no file is started; the files running end as `convert` lets them. Returns
// the number of files started, which are the first ones and were all
// handed to `finish`. `convert` must not throw.
size_t RunBatch(size_t count, int jobs, const std::function<void(size_t)>& convert,
                const std::function<void(size_t)>& finish, std::stop_token stop = {});

} // namespace sevrak
