#include "engine/instrument_cache.h"

namespace sevrak {

const CachedFile& InstrumentCache::Read(const std::string& path)
{
    Entry* entry;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<Entry>& slot = files_[path];
        if (!slot) slot = std::make_unique<Entry>();
        entry = slot.get();
    }
    // Outside the map's lock, so that threads read different XIs at once.
    std::call_once(entry->once, [&] {
        entry->file.result = ReadWholeFile(path, kMaxXIFileSize, entry->file.bytes);
        if (entry->file.result != ReadResult::kRead) entry->file.bytes = {};
    });
    return entry->file;
}

} // namespace sevrak
