// The fidelity report's --colour: how each song's module sounds beside
// FluidSynth's render of the MIDI file with the SoundFont the patch set was
// made from: the distance of their Bark band energies and the stereo width
// of each.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sevrak::bench {

struct ColourOptions {
    std::string patchSetPath;
    std::string soundFont;
    bool json = false;
    std::vector<std::filesystem::path> files;  // the MIDI files, in the order shown
};

// Prints the report on stdout; the exit status of the program.
int RunColourReport(const ColourOptions& options);

} // namespace sevrak::bench
