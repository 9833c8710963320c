// Names of MIDI and XI keys: C0 for 0, C#1 for 13, C4 for 48, G10 for 127.
#pragma once

#include <string>

namespace sevrak {

inline std::string NoteName(int n)
{
    static const char* const kNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return kNames[n % 12] + std::to_string(n / 12);
}

} // namespace sevrak
