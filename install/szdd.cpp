/*
 * Turns a file that may be SZDD-compressed into its plain bytes and puts them in the place of a
 * target file. ExpandFile reads the whole source into memory, lets IsSzdd choose between expanding
 * and copying, and hands the result to a safe replace, so a damaged stream is refused before the
 * target is touched. ExpandBytes checks the header, weighs the stated length against the data
 * behind it, and only then reserves memory and runs the LZSS decoder.
 */
#include "install/szdd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "platform/byte_reader.h"
#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/safe_replace.h"

namespace sevrak {

namespace {

struct SzddHeader {
    uint8_t signature[8];
    uint8_t mode;      // 'A': the only one the format defines
    uint8_t lastChar;  // of the name, which the disk's "_" replaced
    le32 length;       // bytes after expansion
};
static_assert(sizeof(SzddHeader) == kSzddHeaderSize);

constexpr uint8_t kModeLzss = 'A';
constexpr size_t kWindowSize = 4096;
constexpr size_t kWindowMask = kWindowSize - 1;
constexpr size_t kWindowStart = kWindowSize - 16;
constexpr uint8_t kWindowFill = ' ';
constexpr int kItemsPerFlagByte = 8;
constexpr size_t kMinMatch = 3;

bool ReadHeader(ByteReader& reader, SzddHeader& header)
{
    std::span<const uint8_t> bytes;
    if (!reader.bytes(sizeof header, bytes)) return false;
    std::memcpy(&header, bytes.data(), sizeof header);
    return std::memcmp(header.signature, kSzddSignature, sizeof kSzddSignature) == 0 && header.mode == kModeLzss;
}

bool LengthIsPlausible(uint64_t length, size_t payload)
{
    // For 100 bytes of payload the limit is 100 * 20 + 1024 = 3024 bytes.
    return length <= payload * kSzddMaxExpansion + kSzddExpansionSlack;
}

// Decodes until `length` bytes are out; false when the data ends first.
bool DecodeLzss(ByteReader& reader, size_t length, std::vector<uint8_t>& out)
{
    std::array<uint8_t, kWindowSize> window;
    window.fill(kWindowFill);
    size_t pos = kWindowStart;
    auto emit = [&](uint8_t byte) {
        out.push_back(byte);
        window[pos] = byte;
        // Writing starts at 4080, so after 16 bytes the mask wraps the position to 0 and older
        // bytes get overwritten.
        pos = (pos + 1) & kWindowMask;
    };
    while (out.size() < length) {
        uint8_t flags;
        if (!reader.u8(flags)) return false;
        // The length is tested before each item too, so the unused bits of the last flag byte
        // consume no input.
        for (int item = 0; item < kItemsPerFlagByte && out.size() < length; ++item, flags >>= 1) {
            if (flags & 1) {
                uint8_t literal;
                if (!reader.u8(literal)) return false;
                emit(literal);
                continue;
            }
            uint8_t b0, b1;
            if (!reader.u8(b0) || !reader.u8(b1)) return false;
            // The high half of b1 supplies bits 8 to 11 of the position. For F0 F2 that is 0x0F0 |
            // 0xF00 = 4080, the first byte written, and the count is 2 + 3 = 5.
            const size_t from = b0 | (b1 & 0xF0u) << 4;
            const size_t count = (b1 & 0x0Fu) + kMinMatch;
            // Byte by byte: a match may overlap the bytes it is writing.
            for (size_t i = 0; i < count && out.size() < length; ++i) emit(window[(from + i) & kWindowMask]);
        }
    }
    return true;
}

} // namespace

bool IsSzdd(std::span<const uint8_t> data)
{
    return data.size() >= sizeof kSzddSignature &&
           std::equal(std::begin(kSzddSignature), std::end(kSzddSignature), data.begin());
}

bool ExpandBytes(std::span<const uint8_t> in, std::vector<uint8_t>& out, std::string* fault)
{
    out.clear();
    const auto fail = [&](std::string why) {
        // The message is built before this runs, so it can still quote the size of the partial
        // output that is dropped here.
        out.clear();
        if (fault) *fault = std::move(why);
        return false;
    };
    ByteReader reader(in);
    SzddHeader header;
    if (!ReadHeader(reader, header)) return fail("its SZDD header is damaged");
    // The header has been consumed by now, so left() counts the compressed data alone.
    if (!LengthIsPlausible(header.length, reader.left()))
        return fail("its SZDD header states " + std::to_string(header.length) + " bytes, more than its " +
                    std::to_string(reader.left()) + " bytes of data can hold");
    out.reserve(header.length);
    if (!DecodeLzss(reader, header.length, out))
        return fail("the compressed data ends after " + std::to_string(out.size()) + " of " +
                    std::to_string(header.length) + " bytes");
    return true;
}

ExpandResult ExpandFile(const std::string& from, const std::string& to)
{
    std::vector<uint8_t> data;
    if (ReadWholeFile(from, kSzddMaxInputSize, data) != ReadResult::kRead) return ExpandResult::kCantRead;
    std::vector<uint8_t> expanded;
    const bool compressed = IsSzdd(data);
    if (std::string fault; compressed && !ExpandBytes(data, expanded, &fault)) {
        NoteFileFailure(from, fault);
        return ExpandResult::kCorrupt;
    }
    const std::vector<uint8_t>& content = compressed ? expanded : data;
    // Empty content skips the write and counts as success, which leaves an empty target.
    const ReplaceResult written =
        ReplaceFileWith(to, [&](std::FILE* file) { return content.empty() || WriteWhole(file, content.data(), content.size()); });
    if (written != ReplaceResult::kOk) return ExpandResult::kCantWrite;
    return compressed ? ExpandResult::kExpanded : ExpandResult::kCopied;
}

} // namespace sevrak
