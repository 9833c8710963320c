// The XI files that module writers copy instruments from, each read whole at
// its first use and kept while the cache lives. A batch shares one cache, so
// every XI is read once and every module of the batch copies the same bytes;
// a single conversion has a cache of its own. Safe to use from many threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_failure.h"
#include "platform/file_io.h"

namespace sevrak {

// An XI larger than this is refused before it fills memory.
constexpr size_t kMaxXIFileSize = 256u << 20;

struct CachedFile {
    ReadResult result = ReadResult::kCantRead;
    std::vector<uint8_t> bytes;  // the whole file when result is kRead
    std::optional<FileFailure> failure;  // why it could not be read, as the read noted it
};

class InstrumentCache {
public:
    // The file at `path` as ReadWholeFile gave it at the first call for that
    // path; later calls, from any thread, get the same bytes. A file that
    // could not be read notes its failure again at every call, on the
    // caller's thread, so that the step that meets it can say why.
    const CachedFile& Read(const std::string& path);

private:
    struct Entry {
        std::once_flag once;
        CachedFile file;
    };

    std::mutex mutex_;  // guards the map; each entry is read under its own once_flag
    std::map<std::string, std::unique_ptr<Entry>> files_;
};

} // namespace sevrak
