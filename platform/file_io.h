// File helpers shared by the readers and writers: a bounded whole-file read
// (input files are hostile), whole writes, syncing, and block copies through
// one 20000-byte buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sevrak {

constexpr size_t kCopyBlockSize = 20000;

enum class ReadResult { kRead, kCantRead, kTooLarge, kNoMemory };

// A file larger than `maxSize` is refused before it fills memory.
ReadResult ReadWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& data);

uint64_t FileSize(std::FILE* file);  // 0 when it cannot be told
// Nothing is at `path` (a file that cannot be read for another reason is there).
bool IsMissing(const std::string& path);
bool WriteWhole(std::FILE* file, const void* data, size_t size);
// Sync as well as flush: a full disk may only show when the blocks are
// allocated, and a copy must be known good before it replaces a file.
bool FlushToDisk(std::FILE* file);

class BlockCopier {
public:
    enum class Result { kOk, kShortRead, kShortWrite };

    // Moves `bytes` bytes from `from` to `to`, or drops them when `to` is null.
    Result Move(std::FILE* from, std::FILE* to, uint64_t bytes);
    // Copies until `from` ends.
    Result CopyAll(std::FILE* from, std::FILE* to);

private:
    std::array<uint8_t, kCopyBlockSize> buffer_;
};

} // namespace sevrak
