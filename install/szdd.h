// Files of the distribution disk in the SZDD compressed format, expanded
// into place. A file without the SZDD signature is copied unchanged, so the
// disk may hold plain and compressed files under one routine.
//
// Layout: "SZDD" 88 F0 27 33, mode 'A', the last character of the original
// name (we do not need it), the expanded length (le32), then LZSS data:
// a flag byte per 8 items, lowest bit first; a set bit is one literal byte,
// a clear bit a pair b0 b1 that copies (b1 & 0x0F) + 3 bytes from window
// position b0 | (b1 & 0xF0) << 4. The 4096-byte window starts as spaces and
// is written from position 4096 - 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sevrak {

inline constexpr uint8_t kSzddSignature[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
inline constexpr size_t kSzddHeaderSize = 14;
// A pair gives at most 18 bytes for 2 bytes plus an eighth of a flag byte,
// so no honest stream expands by more than about 8.5; a stated length beyond
// 20 times the input (plus a little for tiny files) is refused before any
// memory is taken for it.
inline constexpr uint64_t kSzddMaxExpansion = 20;
inline constexpr uint64_t kSzddExpansionSlack = 1024;  // bytes
// Distribution files are small; anything larger is not ours.
inline constexpr size_t kSzddMaxInputSize = size_t{64} << 20;  // bytes

enum class ExpandResult {
    kExpanded,
    kCopied,     // no SZDD signature: the bytes as they are
    kCantRead,   // missing, unreadable or larger than kSzddMaxInputSize
    kCorrupt,    // bad header, implausible length, or the data ends early
    kCantWrite,  // the target was left as it was
};

// Whether `data` starts with the SZDD signature.
bool IsSzdd(std::span<const uint8_t> data);

// Expands one SZDD stream (header included). False on a bad header, a
// stated length beyond the bound above, or data that ends before the stated
// length is reached; `out` is then empty. Bytes after the stated length are
// ignored: compressors pad the last flag group. `fault`, when given, gets
// what is wrong with the stream.
bool ExpandBytes(std::span<const uint8_t> in, std::vector<uint8_t>& out, std::string* fault = nullptr);

// Expands or copies `from` into `to` through one safe replace: on any
// failure `to` is left as it was. A damaged stream is noted as the failure
// of `from`, with what is wrong with it.
ExpandResult ExpandFile(const std::string& from, const std::string& to);

} // namespace sevrak
