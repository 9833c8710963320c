// The patch set: which XI plays each General MIDI program, how far each
// takes the modulation wheel, the drum channel and its drum XIs. The
// settings record carries one; the patch-set file and the SoundFont import
// read and write it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sevrak {

constexpr int kPrograms = 128;
constexpr int kDrumXIs = 4;
constexpr size_t kPatchNameMax = 29;  // characters of a program name
// The vibrato a unit of ModSens gives at full modulation, in cents either
// way: a SoundFont's default routing of the wheel, 50 cents, is 2.
constexpr int kModSensCents = 25;

struct PatchSet {
    std::string PatchConfigFile = "gm.svp";
    std::string PatchSetDirectory;  // folder of the patch-set file read; relative XI paths start there
    std::array<std::string, kPrograms> Name;   // at most kPatchNameMax characters
    std::array<std::string, kPrograms> Inst;   // XI path per program; empty = none
    std::array<int16_t, kPrograms> ModSens{};  // the wheel's vibrato depth, in kModSensCents
    int16_t DrumChan = 10;                     // 1..16; 0 = no drum channel
    std::array<std::string, kDrumXIs> DrumInst;
};

} // namespace sevrak
