/*
 * Appends a file to data block by block, checking the limit before each block goes in; after a
 * failure the earlier blocks remain.
 */
#include "platform/read_file.h"

#include <new>

#include "platform/temp_file.h"

namespace sevrak {

ReadResult ReadWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& data)
{
    constexpr size_t kBlock = 20000;
    UniqueFile file = OpenFile(path, "rb");
    if (!file) return ReadResult::kCantRead;
    try {
        uint8_t block[kBlock];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
            if (data.size() + got > maxSize) return ReadResult::kTooLarge;
            data.insert(data.end(), block, block + got);
        }
    } catch (const std::bad_alloc&) {
        return ReadResult::kNoMemory;
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart.
    return std::ferror(file.get()) ? ReadResult::kCantRead : ReadResult::kRead;
}

} // namespace sevrak
