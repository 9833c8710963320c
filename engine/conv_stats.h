// Figures of one conversion, shown by the report.
#pragma once

#include <array>
#include <cstdint>

#include "engine/conv_settings.h"

namespace sevrak {

constexpr int kDrumKeys = 96;
constexpr int kDrumSamples = 16;
constexpr int kInstrumentTableSize = 127;

struct ConvStats {
    uint16_t songLength = 0;   // patterns in the order list
    uint16_t patterns = 0;     // distinct patterns after optimization
    uint16_t notes = 0;        // notes written
    uint16_t instruments = 0;  // XM instruments used

    // notes lost, by reason
    int16_t lostInstruments = 0;  // "Insts"
    int16_t lostRange = 0;        // "Range"
    int16_t lostDrums = 0;        // "Drums"
    int16_t lostZeroVolume = 0;   // "0 Vol."
    int16_t lostChannels = 0;     // "Chans"

    // XM instrument n is entry n (from 1): 1..128 = program + 1,
    // 200..203 = drum XI 1..4, 0 ends the table
    std::array<uint8_t, kInstrumentTableSize> instrumentTable{};
    std::array<int16_t, kPrograms> lostPerProgram{};
    std::array<int16_t, kDrumKeys> lostPerDrumNote{};
    std::array<std::array<int16_t, kDrumSamples>, kDrumXIs> drumSampleUse{};
    std::array<std::array<double, kDrumSamples>, kDrumXIs> drumSampleLength{};  // seconds at C-4
};

} // namespace sevrak
