// Writes the converted song as one XM module: the header, the packed
// patterns and one instrument per table entry taken from its XI file, with
// unused drum samples dropped, 16-bit samples made 8-bit and samples
// resampled as the options ask.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/conv_stats.h"
#include "engine/xm_pattern.h"

namespace sevrak {

struct XMHeaderFields;
class InstrumentCache;

constexpr size_t kXMHeaderSize = 336;
constexpr size_t kXMPatternHeaderSize = 9;
constexpr size_t kXMInstrumentHeaderSize = 263;

// One pattern in the module's packed form (without its 9-byte header).
std::vector<uint8_t> PackPattern(const Pattern& pattern);

// Writes the module at `path`: into a temporary file beside it that is
// renamed over `path` only when the whole module is written, so that a
// failure leaves no partial module and an older one intact. The XIs come
// through `instruments`. On failure LastError() holds a conversion error
// code and ErrorName() the XI concerned.
bool WriteModule(const std::string& path, const XMHeaderFields& header, std::span<const Pattern> patterns,
                 const ConvStats& stats, const ConvSettings& settings, InstrumentCache& instruments);

} // namespace sevrak
