// Pattern cells and the pattern store of the module being built.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sevrak {

constexpr int kRowsPerPattern = 64;
constexpr size_t kModuleNameSize = 20;  // characters of the song's name in the module header

// The unpacked XM note layout.
struct XMCell {
    static constexpr uint8_t kKeyOff = 97;
    static constexpr uint8_t kMaxNote = 96;  // B-7
    // volume column
    static constexpr uint8_t kSetVolume = 0x10;   // + 0..64
    static constexpr uint8_t kVibrato = 0xB0;     // continue
    static constexpr uint8_t kSetPanning = 0xC0;  // + 0..15
    // effect column
    static constexpr uint8_t kPortamentoUp = 1;
    static constexpr uint8_t kPortamentoDown = 2;
    static constexpr uint8_t kVibratoEffect = 4;
    static constexpr uint8_t kPanEffect = 8;
    static constexpr uint8_t kSpeedOrBpm = 15;
    static constexpr uint8_t kExtended = 14;      // E: parameter high nibble picks the command
    static constexpr uint8_t kNoteDelay = 0xD0;   // ED: + ticks
    static constexpr uint8_t kKeyOffAt = 20;      // K: at a tick of the row
    static constexpr uint8_t kGlobalVolume = 16;  // G: 0..64

    uint8_t note = 0;        // 0 none, 1..96 C-0..B-7, 97 key-off
    uint8_t instrument = 0;  // 0 none
    uint8_t volume = 0;      // volume column; 0 none
    uint8_t effect = 0;      // 0 none
    uint8_t param = 0;       // effect parameter + 1; 0 = no parameter

    bool operator==(const XMCell&) const = default;
};
static_assert(sizeof(XMCell) == 5);

// 64 rows but in a song's last pattern, which stops where the song ends.
class Pattern {
public:
    explicit Pattern(int channels, int rows = kRowsPerPattern)
        : channels_(channels), rows_(rows), cells_(static_cast<size_t>(channels) * rows) {}

    XMCell& at(int row, int channel) { return cells_[static_cast<size_t>(row) * channels_ + channel]; }
    const XMCell& at(int row, int channel) const { return cells_[static_cast<size_t>(row) * channels_ + channel]; }
    int channels() const { return channels_; }
    int rows() const { return rows_; }
    const std::vector<XMCell>& cells() const { return cells_; }
    std::vector<XMCell>& cells() { return cells_; }
    void Clear() { std::fill(cells_.begin(), cells_.end(), XMCell{}); }
    bool operator==(const Pattern&) const = default;

private:
    int channels_;
    int rows_;  // 1..64
    std::vector<XMCell> cells_;  // row by row, channel by channel
};

} // namespace sevrak
