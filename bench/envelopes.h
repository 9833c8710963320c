// The fidelity report's --envelopes: how each pitched program's loudness,
// held and released, follows FluidSynth playing the SoundFont the patch set
// was made from, at several MIDI tempi.
#pragma once

#include <string>

namespace sevrak::bench {

// Prints the report on stdout; the exit status of the program.
int RunEnvelopeReport(const std::string& patchSetPath, const std::string& soundFont, bool json);

} // namespace sevrak::bench
