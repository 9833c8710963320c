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

// A drum kit besides the standard one (DrumInst): the program change on the
// drum channel that selects it and its own drum XIs.
struct DrumKit {
    uint8_t program = 0;  // 1..127; program 0 is the standard kit
    std::string name;
    std::array<std::string, kDrumXIs> xi;  // paths as Inst's are

    bool operator==(const DrumKit&) const = default;
};
// Kits a set holds, the standard one counted: the instrument table's drum
// values (200 up) have room for as many kits of four XIs.
constexpr int kMaxDrumKits = 14;
// Drum XIs of every kit, the standard kit's first (0..3), then each of Kits' four.
constexpr int kAllDrumXIs = kDrumXIs * kMaxDrumKits;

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
    // The other kits, by program, each program once; at most kMaxDrumKits - 1.
    // A set without them plays its drum XIs whatever kit a song selects.
    std::vector<DrumKit> Kits;
};

// The kit a program change on the drum channel selects: 1 + its index in
// Kits, 0 for the standard kit (program 0, or one the set has no kit for).
inline int DrumKitOf(const PatchSet& set, int program)
{
    for (size_t k = 0; k < set.Kits.size() && k + 1 < kMaxDrumKits; ++k)
        if (set.Kits[k].program == program) return static_cast<int>(k) + 1;
    return 0;
}

// Drum XI `n` (0..kAllDrumXIs-1) of the kits in order: the standard kit's
// four, then each kit's; empty where there is none.
inline const std::string& DrumXIPath(const PatchSet& set, int n)
{
    static const std::string kNone;
    const int kit = n / kDrumXIs;
    if (n < 0 || kit >= kMaxDrumKits) return kNone;
    if (kit == 0) return set.DrumInst[n];
    return static_cast<size_t>(kit) <= set.Kits.size() ? set.Kits[kit - 1].xi[n % kDrumXIs] : kNone;
}

// Sets drum XI `n` as DrumXIPath numbers them; one of a kit the set lacks is ignored.
inline void SetDrumXI(PatchSet& set, int n, std::string xi)
{
    const int kit = n / kDrumXIs;
    if (n < 0 || kit >= kMaxDrumKits) return;
    if (kit == 0) set.DrumInst[n] = std::move(xi);
    else if (static_cast<size_t>(kit) <= set.Kits.size()) set.Kits[kit - 1].xi[n % kDrumXIs] = std::move(xi);
}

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
