/*
 * Moves bytes between stdio streams and memory in blocks of kCopyBlockSize, and reports failures
 * as result codes. ReadWholeFile also notes the reason for a failure it meets while reading. The
 * copier's calls continue from the streams' current positions, so they can be chained.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_failure.h"
#include "platform/temp_file.h"

namespace sevrak {

ReadResult ReadWholeFile(const std::string& path, size_t maxSize, std::vector<uint8_t>& data)
{
    UniqueFile file = OpenFile(path, "rb");
    if (!file) return ReadResult::kCantRead;
    try {
        // One allocation for the size the file has now; it may still grow or shrink while read.
        data.reserve(static_cast<size_t>(std::min<uint64_t>(FileSize(file.get()), maxSize)));
        uint8_t block[kCopyBlockSize];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
            // Checked on the bytes really read, since the size asked for earlier can be out of
            // date. Blocks are appended, so anything `data` held on entry counts too, and a failed
            // read leaves the earlier blocks in it.
            if (data.size() + got > maxSize) {
                NoteFileFailure(path, "the file is larger than " + std::to_string(maxSize) + " bytes, more than is read");
                return ReadResult::kTooLarge;
            }
            data.insert(data.end(), block, block + got);
        }
    } catch (const std::bad_alloc&) {
        NoteFileFailure(path, ENOMEM);
        return ReadResult::kNoMemory;
    }
    if (!std::ferror(file.get())) return ReadResult::kRead;
    NoteFileFailure(path, errno);
    return ReadResult::kCantRead;
}

uint64_t FileSize(std::FILE* file)
{
    struct stat st {};
    // A failed fstat and an empty file both give 0, so callers can use the result as a hint only.
    return fstat(fileno(file), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool IsMissing(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) != 0 && errno == ENOENT;
}

bool WriteWhole(std::FILE* file, const void* data, size_t size)
{
    return std::fwrite(data, 1, size, file) == size;
}

bool FlushToDisk(std::FILE* file)
{
    // The order matters: fsync covers only what the kernel has, so stdio's own buffer must be
    // handed over first.
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

BlockCopier::Result BlockCopier::Move(std::FILE* from, std::FILE* to, uint64_t bytes)
{
    while (bytes > 0) {
        // 45000 bytes go as 20000, 20000 and 5000. A block that comes up short is not written at
        // all.
        const size_t block = static_cast<size_t>(std::min<uint64_t>(bytes, buffer_.size()));
        if (std::fread(buffer_.data(), 1, block, from) != block) return Result::kShortRead;
        if (to != nullptr && !WriteWhole(to, buffer_.data(), block)) return Result::kShortWrite;
        bytes -= block;
    }
    return Result::kOk;
}

BlockCopier::Result BlockCopier::CopyAll(std::FILE* from, std::FILE* to)
{
    for (;;) {
        const size_t got = std::fread(buffer_.data(), 1, buffer_.size(), from);
        if (got > 0 && !WriteWhole(to, buffer_.data(), got)) return Result::kShortWrite;
        // A short block is written before this test, because it may be the file's tail; ferror
        // then tells the end from a failed read.
        if (got < buffer_.size()) return std::ferror(from) ? Result::kShortRead : Result::kOk;
    }
}

} // namespace sevrak
