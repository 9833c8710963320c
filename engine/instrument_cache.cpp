/*
 * Reads each path once for all threads: the map's lock covers only finding or creating an entry,
 * and the entry's once_flag makes other callers wait for the first read.
 */
#include "engine/instrument_cache.h"

namespace sevrak {

const CachedFile& InstrumentCache::Read(const std::string& path)
{
    Entry* entry;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<Entry>& slot = files_[path];
        if (!slot) slot = std::make_unique<Entry>();
        // Stays valid after unlocking, because entries live on the heap and none is erased here.
        entry = slot.get();
    }
    // Outside the map's lock, so that threads read different XIs at once.
    std::call_once(entry->once, [&] {
        entry->file.result = ReadWholeFile(path, kMaxXIFileSize, entry->file.bytes);
        if (entry->file.result == ReadResult::kRead) return;
        entry->file.bytes = {};
        if (const std::optional<FileFailure>& noted = LastFileFailure(); noted && noted->path == path)
            entry->file.failure = noted;
    });
    if (entry->file.failure) NoteFileFailure(entry->file.failure->path, entry->file.failure->reason);
    return entry->file;
}

} // namespace sevrak
