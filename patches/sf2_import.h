// A General MIDI patch set from a SoundFont: one XI per program of a melodic
// bank (and one per key range whose zones decay otherwise than its XI's), the percussion kits each spread over drum XIs of its own, and NAME.svp naming
// them by paths relative to its own folder (the XIs go in NAME/ beside it).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/sf2_file.h"
#include "instruments/xi_file.h"

namespace sevrak {

inline constexpr int kSf2MiddleVelocity = 64;      // the velocity layer each program is taken at
inline constexpr int kGmFirstDrumKey = 35;         // Acoustic Bass Drum
inline constexpr int kGmLastDrumKey = 81;          // Open Triangle
inline constexpr uint16_t kGmDrumPreset = 0;       // the standard kit of the percussion bank
inline constexpr int kDrumXISounds = 15;           // samples 1..15; sample 0 stays empty
inline constexpr int kXMBaseKey = 48;              // MIDI key that plays XM's C-4

struct Sf2ImportOptions {
    std::string name = "gm";  // NAME.svp, and NAME/ for its XIs
    uint16_t bank = 0;        // the melodic bank the programs come from
};

struct Sf2ImportSummary {
    std::string patchSetPath;
    int programs = 0;                  // program XIs written
    int rangeXIs = 0;                  // XIs of the programs' key ranges
    int drumXIs = 0;                   // of every kit
    int drumKits = 0;                  // kits besides the standard one
    int drumKeys = 0;                  // percussion keys that play a sample
    uint64_t bytes = 0;                // of every XI written
    std::vector<int> missingPrograms;  // left blank in the patch set
};

using Sf2WarningFn = std::function<void(std::string_view)>;

// Writes the XIs and then the patch-set file into `folder` (created when it
// is not there), whole or not at all: the XIs go into a hidden folder beside
// theirs (".NAME.sevrak-XXXXXX"), which is moved in before the patch-set
// file is written; on any failure nothing of the new set stays and a set of
// that name that was there is kept. Odd input is warned about and skipped;
// false, with the reason in `error`, when the bank has no preset at all, a
// file cannot be written, or the font shrank or was written to while it was
// read (its ReadFailure noted with its path). Shows a ProgInt.
bool ImportSoundFont(const SoundFont& font, const std::string& folder, const Sf2ImportOptions& options,
                     Sf2ImportSummary& summary, const Sf2WarningFn& warn, std::string& error);

// The General MIDI name of program 0..127.
std::string_view GeneralMidiProgramName(int program);

// Relative note and finetune (0..127) of a sample that plays `pitch`
// semitones above XM's C-4 rate; false when the note does not fit -96..95.
bool TuningForShift(double semitones, XITuning& tuning);

// The shift that makes MIDI key `key`, played as XM note key + 1, sound as
// the SoundFont plays the region's sample at that key: its rate, root key
// (overridingRootKey first), pitch correction, coarse and fine tune and
// scale tuning.
double RegionPitchShift(const Sf2Region& region, const Sf2Sample& sample, int key);

} // namespace sevrak
