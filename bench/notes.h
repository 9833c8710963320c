// The fidelity report's single-note modes: each note converted with the
// patch set and played by libopenmpt, against FluidSynth playing the same
// MIDI file with the SoundFont. --velocity: each program's level per
// velocity and channel volume; --pitch: every key's pitch; --modwheel: the
// vibrato the mod wheel gives; --timbre: the spectral centroid, level
// against key 60 and decay of each program at four keys.
#pragma once

#include <string>
#include <vector>

namespace sevrak::bench {

struct NoteReportOptions {
    std::string patchSetPath;
    std::string soundFont;
    bool json = false;
    std::vector<int> programs;  // empty: the mode's own list
};

// Each prints its report on stdout and returns the program's exit status.
int RunVelocityReport(const NoteReportOptions& options);
int RunPitchReport(const NoteReportOptions& options);
int RunModwheelReport(const NoteReportOptions& options);
// Each program's colour, level per key and decay at keys 36, 60, 84 and 96.
int RunTimbreReport(const NoteReportOptions& options);

} // namespace sevrak::bench
