// The settings record: every option of a conversion, owned by the main
// dialog, edited by the pages, read by the engine at the moment of use.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "patches/patch_set.h"

namespace sevrak {

constexpr int kMidiChannels = 16;
constexpr int kMaxXMChannels = 32;
constexpr int16_t kResampleMin = 25;  // percent: a quarter of the samples' length at the least

// The patch set is the part that the patch-set file holds.
struct ConvSettings : PatchSet {
    // Optimization bits
    static constexpr int16_t kRemoveDuplicatePatterns = 1;
    static constexpr int16_t kRemoveUnusedDrumSamples = 2;
    static constexpr int16_t kConvert16To8Bit = 8;
    static constexpr int16_t kResample = 16;

    // VolumeCurve values: how velocity, volume and expression make a level
    static constexpr int16_t kVolumeLinear = 0;
    static constexpr int16_t kVolumeGeneralMidi = 1;  // the square of each, as General MIDI players play them

    // VibratoCurve values: how the modulation wheel makes a vibrato effect
    static constexpr int16_t kVibratoByWheel = 0;      // rate and depth both grow with the wheel
    static constexpr int16_t kVibratoSoundFont = 1;    // ModSens is the swing at full wheel, at the program's own rate

    // Quantize values: rows per quarter note = 16 >> Quantize
    static constexpr int16_t kQuantize64th = 0;
    static constexpr int16_t kQuantize32nd = 1;
    static constexpr int16_t kQuantize16th = 2;
    // The finest grid at which the song converts, chosen by the conversion
    // job for each file (FinestQuantize). A value no older settings file
    // holds, and one an older program reads as its default, 1/64.
    static constexpr int16_t kQuantizeAuto = -1;

    std::string MIDIFileName;     // full path of the file to convert

    int16_t Quantize = kQuantize64th;
    int16_t RoundDown = 0;        // 1: truncate event times to their row
    int16_t Channels = 0;         // XM channels; 0 = "Auto"
    int16_t Tempo = 1;            // Set Tempo events change the module tempo
    int16_t Pan = 1;
    int16_t Hold = 1;
    int16_t HoldDrums = 0;        // "Auto Drum Duration"
    int16_t Volume = 1;
    int16_t Expression = 1;
    int16_t Pitch = 1;
    int16_t Modulation = 1;
    int16_t DefTempo = 120;       // beats per minute
    int16_t DefVolume = 100;      // controller 7 value
    int16_t DefExpression = 127;  // controller 11 value
    int16_t PitchRange = 2;       // semitones either side
    int16_t VolumeBoost = 20;     // percent
    int16_t Optimization = kRemoveDuplicatePatterns | kRemoveUnusedDrumSamples;
    int16_t IgnoreZeroVol = 0;
    int16_t Resample = 100;       // percent of the old sample length
    int16_t VolumeCurve = kVolumeGeneralMidi;
    int16_t VibratoCurve = kVibratoSoundFont;
    int16_t NoteDelay = 1;        // 1: notes start on their own tick of the row (note delay effect)

    // Rows per quarter note of the grid; a Quantize outside the pages'
    // range would shift by a negative count, so it is held within it
    // ("Auto" that no job resolved reads as 1/64).
    int RowsPerQuarter() const { return 16 >> std::clamp<int>(Quantize, kQuantize64th, kQuantize16th); }

    std::array<int16_t, kMidiChannels> ChanOff{};  // 1: drop every event of the channel
    // bit k set: XM channel k may play notes of the MIDI channel
    std::array<uint32_t, kMidiChannels> ChanMask = AllChannelsAllowed();

private:
    static constexpr std::array<uint32_t, kMidiChannels> AllChannelsAllowed()
    {
        std::array<uint32_t, kMidiChannels> masks{};
        masks.fill(0xFFFFFFFFu);
        return masks;
    }
};

} // namespace sevrak
