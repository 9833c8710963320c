// The fidelity report's --drums: each General MIDI drum key of the standard
// kit, converted with the patch set and played by libopenmpt, against
// FluidSynth playing the same file with the SoundFont the set was made from.
#pragma once

#include <string>

namespace sevrak::bench {

// Prints the report on stdout; the exit status of the program.
int RunDrumReport(const std::string& patchSetPath, const std::string& soundFont, bool json);

} // namespace sevrak::bench
