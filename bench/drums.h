// The fidelity report's --drums: every General MIDI percussion key of each
// kit the SoundFont holds, as the module plays it beside FluidSynth playing
// the same note on the drum channel: its length, peak level and balance.
#pragma once

#include <string>

namespace sevrak::bench {

struct DrumOptions {
    std::string patchSetPath;
    std::string soundFont;
    bool json = false;
};

// Prints the report on stdout; the exit status of the program.
int RunDrumReport(const DrumOptions& options);

} // namespace sevrak::bench
