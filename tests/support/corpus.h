// Where the shared corpus of real MIDI files is: SEVRAK_MIDI_CORPUS in the
// environment, else the folder beside the source tree. Tests that read it
// skip when it is not there.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace sevrak::test {

inline std::filesystem::path CorpusDir()
{
    if (const char* dir = std::getenv("SEVRAK_MIDI_CORPUS")) return dir;
    return SEVRAK_MIDI_CORPUS;
}

} // namespace sevrak::test
