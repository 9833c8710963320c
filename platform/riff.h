// RIFF, the container of WAV and SoundFont files: a 12-byte header naming
// the form, then chunks of an 8-byte header and a body padded to an even
// length. All numbers are little-endian.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/byte_reader.h"

namespace sevrak {

inline constexpr size_t kRiffHeaderSize = 12;
inline constexpr size_t kRiffChunkHeaderSize = 8;
inline constexpr size_t kRiffIdSize = 4;
inline constexpr std::string_view kRiffId = "RIFF";

struct RiffHeader {
    char id[kRiffIdSize];    // "RIFF"
    le32 size;               // bytes after this field
    char form[kRiffIdSize];  // "WAVE", "sfbk"
};
static_assert(sizeof(RiffHeader) == kRiffHeaderSize);

struct RiffChunkHeader {
    char id[kRiffIdSize];
    le32 size;  // bytes of the body, without the pad byte of an odd size
};
static_assert(sizeof(RiffChunkHeader) == kRiffChunkHeaderSize);

} // namespace sevrak
