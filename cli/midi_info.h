#pragma once

#include <string>

#include "engine/conv_settings.h"

namespace sevrak::cli {

// Loads the file as a conversion would and prints its figures.
// Returns the exit code: 0, or 1 when the reader refuses the file.
int RunMidiInfo(ConvSettings& settings, const std::string& path, bool json);

} // namespace sevrak::cli
