// A whole file into memory, bounded: input files are hostile, and a file
// larger than any sound file we take is refused before it fills memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sevrak {

enum class ReadResult { kRead, kCantRead, kTooLarge, kNoMemory };

ReadResult ReadWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& data);

} // namespace sevrak
