// Writes the converted song as one XM module: the header, the packed
// patterns and one instrument per table entry taken from its XI file, with
// unused drum samples dropped, 16-bit samples made 8-bit and samples
// resampled as the options ask.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/conv_stats.h"
#include "engine/xm_pattern.h"
#include "instruments/xi_file.h"

namespace sevrak {

struct XMHeaderFields;
class InstrumentCache;

constexpr size_t kXMHeaderSize = 336;
constexpr size_t kXMPatternHeaderSize = 9;
constexpr size_t kXMInstrumentHeaderSize = 263;

// The XI that plays an instrument-table value: a program's or a drum XI's.
std::string XIPathOf(uint8_t entry, const ConvSettings& settings);
// The XI of instrument n: its value's, or that of the program's key range.
std::string XIPathOf(const ConvStats& stats, int n, const ConvSettings& settings);

// What the sample that each key of the XI at `path` plays starts with: its
// volume (0..64), which a note's volume column replaces, so the converter
// writes it into the column, and its panning, which the converter's pan at
// a note's start may already match. Full volume and no panning (-1) where
// the XI cannot be read or a key plays nothing; the writer reports such an XI.
struct KeySample {
    uint8_t volume = kXIFullLevel;
    int16_t panning = -1;
    // Its tuning and length (bytes), which decide where players sound a note of it.
    int8_t relativeNote = 0;
    int8_t finetune = 0;
    uint32_t length = 0;
};
std::array<KeySample, kXIKeys> KeySamples(const std::string& path, InstrumentCache& cache);

// Why the writer could not copy the XI at `path` into a module, as the
// message it would give with the file's reason ("Can't open the instrument
// file - PATH (No such file or directory)"); empty for an XI it can copy.
// The conversion asks it at a program's first use, so that a missing XI is
// met at CONVERT rather than at SAVE. Sets no error.
std::string XIProblem(const std::string& path, InstrumentCache& cache);

// The key of the XI's map that plays key `key` of its copy tuned `octaves`
// up: the copy plays keys above the map, which the top key's sample plays,
// the nearest the map has to the zone a font gives them.
size_t CopyKey(size_t key, int octaves);

// Players sound a note of a sample only where the note plus the sample's
// relative note (as written) lies in C-0..B-9; one outside is silent.
inline constexpr int kMinPlayedNote = 1;
inline constexpr int kMaxPlayedNote = 119;
// That sum for cell note `note` (1 = C-0) on a key of `sample` in the copy
// tuned `octaves` up, or upsampled `doublings` octaves (halved for a
// negative count), as the writer writes its tuning.
int PlayedNote(const KeySample& sample, int note, int octaves, int doublings, const ConvSettings& settings);
// How far a copy may upsample or halve: a few octaves, to samples of no more bytes than this.
inline constexpr int kMaxDoublings = 4;
inline constexpr uint64_t kMaxDoubledBytes = 1u << 27;

// One pattern in the module's packed form (without its 9-byte header).
std::vector<uint8_t> PackPattern(const Pattern& pattern);

// Writes the module at `path`: into a temporary file beside it that is
// renamed over `path` only when the whole module is written, so that a
// failure leaves no partial module and an older one intact. The XIs come
// through `instruments`, their envelopes, fadeout and auto-vibrato retimed
// from the reference tick to `header.tickSeconds`. On failure LastError() holds a conversion error
// code and ErrorName() the XI concerned.
bool WriteModule(const std::string& path, const XMHeaderFields& header, std::span<const Pattern> patterns,
                 const ConvStats& stats, const ConvSettings& settings, InstrumentCache& instruments);
// The same bytes into `bytes`, for playing the module before it is saved.
bool WriteModuleToMemory(std::vector<uint8_t>& bytes, const XMHeaderFields& header,
                         std::span<const Pattern> patterns, const ConvStats& stats, const ConvSettings& settings,
                         InstrumentCache& instruments);

} // namespace sevrak
