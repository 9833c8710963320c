// The patch set: which XI plays each General MIDI program, how far each
// takes the modulation wheel, the drum channel and its drum XIs. The
// settings record carries one; the patch-set file and the SoundFont import
// read and write it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sevrak {

constexpr int kPrograms = 128;
constexpr int kDrumXIs = 4;
constexpr size_t kPatchNameMax = 29;  // characters of a program name
// The vibrato a unit of ModSens gives at full modulation, in cents either
// way: a SoundFont's default routing of the wheel, 50 cents, is 2.
constexpr int kModSensCents = 25;

// Keys low..high (MIDI keys, 0..127) of a program played by an XI of their
// own instead of the program's: an imported program whose zones decay
// differently has one for each range whose envelope its XI does not carry.
struct KeyRange {
    uint8_t low = 0, high = 0;
    std::string xi;  // a path as Inst's are

    bool operator==(const KeyRange&) const = default;
};
// Range XIs a program has at most, besides its own.
constexpr size_t kMaxKeyRanges = 3;

struct PatchSet {
    std::string PatchConfigFile = "gm.svp";
    std::string PatchSetDirectory;  // folder of the patch-set file read; relative XI paths start there
    std::array<std::string, kPrograms> Name;   // at most kPatchNameMax characters
    std::array<std::string, kPrograms> Inst;   // XI path per program; empty = none
    std::array<int16_t, kPrograms> ModSens{};  // the wheel's vibrato depth, in kModSensCents
    int16_t DrumChan = 10;                     // 1..16; 0 = no drum channel
    std::array<std::string, kDrumXIs> DrumInst;
    // Per program, in key order and apart; the keys outside them play Inst.
    // Dropped when Inst changes (SetProgramXI): a hand-made XI plays every key.
    std::array<std::vector<KeyRange>, kPrograms> Ranges;
};

// The program's XI; a new path drops the program's key ranges, the same one keeps them.
inline void SetProgramXI(PatchSet& set, int program, std::string xi)
{
    if (set.Inst[program] == xi) return;
    set.Inst[program] = std::move(xi);
    set.Ranges[program].clear();
}

// 1 + the index of the key range of the program that holds MIDI key `key`;
// 0 when Inst plays it.
inline int KeyRangeOf(const PatchSet& set, int program, int key)
{
    const std::vector<KeyRange>& ranges = set.Ranges[program];
    for (size_t r = 0; r < ranges.size(); ++r)
        if (key >= ranges[r].low && key <= ranges[r].high) return static_cast<int>(r) + 1;
    return 0;
}

} // namespace sevrak
