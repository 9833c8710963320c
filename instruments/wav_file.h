// WAV recordings as instrument samples: recognising and parsing mono PCM
// WAVs, trimming silence at both ends by trigger levels, finding the volume
// scale that maximizes the sample, and writing it as XI sample data, either
// into a new one-sample XI or into a slot of an existing one.
//
// A WAV is a RIFF file of form "WAVE": a 12-byte header, then chunks of an
// 8-byte header and a body, each padded to an even length. All numbers are
// little-endian. 8-bit points are unsigned (value = byte - 128), 16-bit
// points signed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/xi_file.h"
#include "platform/byte_reader.h"
#include "platform/riff.h"

namespace sevrak {

inline constexpr std::string_view kWaveFormId = "WAVE";
inline constexpr std::string_view kFormatChunkId = "fmt ";
inline constexpr std::string_view kDataChunkId = "data";
inline constexpr std::string_view kSamplerChunkId = "smpl";  // a sampler's loops and root key
inline constexpr uint16_t kWaveFormatPCM = 1;

inline constexpr int kMaxStartLevel = 50;  // percent, as the WAV dialog offers them
inline constexpr int kMaxEndLevel = 10;    // percent
inline constexpr int kEmptyDrumXIKey = -1; // CreateXIFromWAV writes an empty drum XI
inline constexpr int kPointsPerProgressStep = 512;

// The fields of "fmt " that every format has; longer chunks carry more.
struct WaveFormat {
    le16 formatTag;      // 1 = PCM
    le16 channels;
    le32 sampleRate;     // points per second
    le32 byteRate;       // not used
    le16 blockAlign;     // not used
    le16 bitsPerSample;
};
static_assert(sizeof(WaveFormat) == 16);

// What ReadWAVInfo found; the writing operations take it back unchanged.
struct WAVInfo {
    uint32_t chunkLength = 0;  // bytes of the data chunk, before any cut
    uint32_t rate = 0;         // points per second
    bool sixteenBit = false;
    bool signedData = false;   // always equal to sixteenBit
    uint32_t dataOffset = 0;   // file position of the first point kept
    uint32_t dataLength = 0;   // bytes kept, whole points
    uint32_t startCut = 0;     // bytes
    uint32_t endCut = 0;       // bytes
    double volumeScale = 0;    // factor for every point; 1.0 unless maximized
};


// Whether the file starts with "RIFF", a size and "WAVE". Sets no error.
bool IsWAVFile(const std::string& path);

// Parses the WAV and, as asked, cuts silence below the start level (0..50,
// 0 = off) and the end level (0..10, 0 = off), and computes the volume
// scale that brings the peak to full scale. On failure `info` is zeroed.
bool ReadWAVInfo(const std::string& path, WAVInfo& info, int startLevel, int endLevel, bool maximize);

// The tuning of a sample of `rate` Hz on `key` (0..95); none when the
// relative note falls outside -48..47.
std::optional<XITuning> TuneSample(uint32_t rate, int key);

// The MIDI key a WAV's "smpl" chunk says it sounds at its own rate (its
// unity note), where that is one of the 96 XI keys; none without one, or
// for a file that is no readable WAV. Sets no error.
std::optional<int> ReadWAVRootKey(const std::string& path);

// The keys that may play a WAV, and the one a key chooser starts at.
inline constexpr int kDefaultSampleKey = 48;  // C4
struct SampleKeys {
    std::vector<int> keys;  // in key order
    int initial = -1;       // one of keys; -1 when there are none
};
// The keys, free in `keyMap` where one is given (entry 0), whose tuning of a
// sample of `rate` Hz is in range (every key for rate 0, a rate not known);
// it starts at `root` where that is one of them, else at C4, else at the
// lowest.
SampleKeys KeysForSample(uint32_t rate, std::optional<int> root, const XIKeyMap* keyMap = nullptr);
// The same for the WAV at `path`, its rate and root key read from it; a
// file that cannot be read offers every free key (its error comes when the
// sample is taken).
SampleKeys KeysForWAV(const std::string& path, const XIKeyMap* keyMap = nullptr);

// Writes a new one-sample XI whose key `key` plays the WAV at its rate;
// with kEmptyDrumXIKey an empty drum XI named after `wavPath`. An earlier
// file at `xiPath` is replaced only when the new one is complete.
bool CreateXIFromWAV(const std::string& xiPath, const std::string& wavPath, const WAVInfo& info, int key);

// Puts the WAV's sample into slot `slot` (1..15) of an existing XI and maps
// `key` to it. A sample already in the slot is replaced. The XI stays as it
// was on any failure before the copy-back.
bool AddWAVToXI(const std::string& xiPath, int slot, const std::string& wavPath, const WAVInfo& info, int key);

} // namespace sevrak
