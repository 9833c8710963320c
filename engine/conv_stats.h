// Figures of one conversion, shown by the report.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>

#include "engine/conv_settings.h"
#include "instruments/xi_file.h"

namespace sevrak {

constexpr int kDrumSamples = 16;
constexpr int kInstrumentTableSize = 127;
// Instrument-table values: 1..128 = MIDI program + 1, 200.. = drum XIs,
// the standard kit's 1..4 at 200..203 and each further kit's four after them.
constexpr uint8_t kFirstDrumEntry = 200;
static_assert(kFirstDrumEntry + kAllDrumXIs - 1 <= 255);

// Counts are 32-bit: long songs write more than 65535 notes.
struct ConvStats {
    uint16_t songLength = 0;   // patterns in the order list
    uint16_t patterns = 0;     // distinct patterns after optimization
    int32_t notes = 0;         // notes written
    uint16_t instruments = 0;  // XM instruments used

    // notes lost, by reason
    int32_t lostInstruments = 0;  // "Insts"
    int32_t lostRange = 0;        // "Range"
    int32_t lostDrums = 0;        // "Drums"
    int32_t lostZeroVolume = 0;   // "0 Vol."
    int32_t lostChannels = 0;     // "Chans"

    // bends beyond the portamento's reach, played as far as it goes
    int32_t clampedBends = 0;

    // XM instrument n is entry n (from 1): 1..128 = program + 1,
    // 200.. = drum XIs (DrumXIPath's numbers from 200), 0 ends the table
    std::array<uint8_t, kInstrumentTableSize> instrumentTable{};
    // Octaves that instrument n is tuned up from its XI: a copy of a
    // program for the keys above the top of the XI's key map.
    std::array<uint8_t, kInstrumentTableSize> instrumentOctaves{};
    // Octaves that instrument n's samples are upsampled by, each to twice
    // the points and tuned an octave up, at the same notes: a copy for
    // notes whose sample's tuning puts them below what players sound;
    // negative, halved and tuned down, for notes above it.
    std::array<int8_t, kInstrumentTableSize> instrumentDoublings{};
    // Times the points of instrument n are halved: the quiet copy that soft
    // notes play.
    std::array<uint8_t, kInstrumentTableSize> instrumentHalvings{};
    // The key range (1..) of the program whose XI instrument n plays in
    // place of the program's own (PatchSet::Ranges); 0 for the program's.
    std::array<uint8_t, kInstrumentTableSize> instrumentKeyRange{};
    // Every instrument's points are halved once more: the first row has no
    // room for the module's global volume.
    bool pointsHalved = false;
    // The keys (cell notes - 1) that notes of instrument n play: a copy
    // (octaves, doublings, a quieter one or a key range's) and the XI of a
    // program with key ranges leave out the samples none of them picks.
    std::array<std::bitset<kXIKeys>, kInstrumentTableSize> keysPlayed{};
    bool IsCopy(int n) const
    {
        return instrumentOctaves[n] != 0 || instrumentDoublings[n] != 0 || instrumentHalvings[n] != 0 ||
               instrumentKeyRange[n] != 0;
    }
    // The MIDI channels whose notes played the drum kit: bit n, channel n + 1.
    uint16_t drumChannels = 0;
    std::array<int32_t, kPrograms> lostPerProgram{};
    // Why a program's XI could not be used (XIProblem): its notes are lost
    // and counted above; empty for the others.
    std::array<std::string, kPrograms> programXIProblems{};
    std::array<int32_t, kXIKeys> lostPerDrumNote{};
    // By drum XI of every kit, as DrumXIPath numbers them.
    std::array<std::array<int32_t, kDrumSamples>, kAllDrumXIs> drumSampleUse{};
    std::array<std::array<double, kDrumSamples>, kAllDrumXIs> drumSampleLength{};  // seconds at C-4
    // Programs the drum channel selected that the set, which has kits, has
    // no kit for: the standard kit played them.
    std::bitset<kPrograms> missingDrumKits;
};

} // namespace sevrak
