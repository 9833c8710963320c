// The note cells of an XM module as the format lays them out, read here byte
// by byte and sharing no code with our writer, and what each one plays:
// the sample the instrument's key map gives its note, the note that sample
// plays at (cell note + the sample's relative note), and the volume it
// starts at. The fidelity report counts with it the notes that are written
// but not heard: silent ones and those outside what players play.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sevrak::bench {

// Played notes numbered from C-0 = 0 (cell note 1 with relative note 0).
// libxmp plays 0..118 (C-0..A#9) and drops a note whose played note lies
// outside, whatever the sample's finetune; libopenmpt plays one more below:
// tests/bench/xm_cells_test.cpp holds the two players to these bounds.
inline constexpr int kLowestPlayedNote = 0;
inline constexpr int kHighestPlayedNote = 118;

struct XmSample {
    int volume = 64;  // 0..64
    int finetune = 0;  // -128..127
    int relativeNote = 0;
    uint32_t length = 0;  // in sample points' bytes
};

struct XmInstrument {
    std::array<uint8_t, 96> keyMap{};
    std::vector<XmSample> samples;
};

struct XmCell {
    uint8_t note = 0, instrument = 0, volume = 0, effect = 0, param = 0;
};

struct XmPattern {
    int rows = 0;
    std::vector<XmCell> cells;  // rows * channels
};

struct XmModule {
    bool ok = false;
    int channels = 0;
    std::vector<int> orders;
    std::vector<XmPattern> patterns;
    std::vector<XmInstrument> instruments;  // instrument n is [n - 1]
};

namespace xm_cells_detail {

class Reader {
public:
    explicit Reader(std::span<const uint8_t> d) : d_(d) {}
    uint8_t u8(uint64_t at) const { return at < d_.size() ? d_[at] : 0; }
    uint16_t le16(uint64_t at) const { return static_cast<uint16_t>(u8(at) | u8(at + 1) << 8); }
    uint32_t le32(uint64_t at) const { return le16(at) | static_cast<uint32_t>(le16(at + 2)) << 16; }
    uint64_t size() const { return d_.size(); }

private:
    std::span<const uint8_t> d_;
};

} // namespace xm_cells_detail

inline XmModule ReadXmCells(std::span<const uint8_t> data)
{
    using xm_cells_detail::Reader;
    const Reader in(data);
    XmModule m;
    if (data.size() < 80) return m;
    const uint64_t headerSize = in.le32(60);
    const int orders = in.le16(64);
    m.channels = in.le16(68);
    const int patterns = in.le16(70);
    const int instruments = in.le16(72);
    if (m.channels < 1 || m.channels > 64 || orders > 256) return m;
    for (int o = 0; o < orders; ++o) m.orders.push_back(in.u8(80 + o));

    uint64_t at = 60 + headerSize;
    for (int p = 0; p < patterns; ++p) {
        const uint64_t length = in.le32(at);
        XmPattern pattern;
        pattern.rows = in.le16(at + 5);
        const uint64_t packed = in.le16(at + 7);
        pattern.cells.assign(static_cast<size_t>(pattern.rows) * m.channels, {});
        uint64_t i = at + length;
        const uint64_t end = i + packed;
        if (end > in.size()) return m;
        for (size_t cell = 0; packed > 0 && cell < pattern.cells.size() && i < end; ++cell) {
            XmCell& c = pattern.cells[cell];
            const uint8_t first = in.u8(i);
            if (first & 0x80) {
                ++i;
                if (first & 0x01) c.note = in.u8(i++);
                if (first & 0x02) c.instrument = in.u8(i++);
                if (first & 0x04) c.volume = in.u8(i++);
                if (first & 0x08) c.effect = in.u8(i++);
                if (first & 0x10) c.param = in.u8(i++);
            } else {
                c = {in.u8(i), in.u8(i + 1), in.u8(i + 2), in.u8(i + 3), in.u8(i + 4)};
                i += 5;
            }
        }
        m.patterns.push_back(std::move(pattern));
        at = end;
    }
    for (int n = 0; n < instruments; ++n) {
        const uint64_t size = in.le32(at);
        const int samples = in.le16(at + 27);
        XmInstrument instrument;
        if (samples == 0 || samples > 16) {
            m.instruments.push_back(instrument);
            at += size;
            continue;
        }
        const uint64_t sampleHeaderSize = in.le32(at + 29);
        for (size_t k = 0; k < instrument.keyMap.size(); ++k) instrument.keyMap[k] = in.u8(at + 33 + k);
        uint64_t header = at + size;
        uint64_t dataBytes = 0;
        for (int s = 0; s < samples; ++s, header += sampleHeaderSize) {
            XmSample sample;
            sample.length = in.le32(header);
            sample.volume = in.u8(header + 12);
            sample.finetune = static_cast<int8_t>(in.u8(header + 13));
            sample.relativeNote = static_cast<int8_t>(in.u8(header + 16));
            dataBytes += sample.length;
            instrument.samples.push_back(sample);
        }
        m.instruments.push_back(std::move(instrument));
        at = header + dataBytes;
        if (at > in.size()) return m;
    }
    m.ok = true;
    return m;
}

// A note cell as it plays: at song row `songRow` (order * 64 + row, as the
// report numbers rows), on `channel`, with the instrument in force there.
struct PlayedCell {
    int64_t songRow = 0;
    int channel = 0;
    int note = 0;        // the cell's, 1..96
    int instrument = 0;  // in force, 0 for none
    int playedNote = 0;  // note - 1 + relative note; meaningless without a sample
    bool hasSample = false;
    int volume = 0;      // 0..64 at the row's first tick
    bool Silent() const { return !hasSample || volume == 0; }
    bool Unplayable() const { return hasSample && (playedNote < kLowestPlayedNote || playedNote > kHighestPlayedNote); }
};

// Every note cell in the order the song plays them. The channel's volume
// is the sample's when the cell (or an instrument-only cell before it)
// names an instrument, then what the volume column (0x10..0x50) or a Cxx
// on the row sets; slides are not followed.
inline std::vector<PlayedCell> PlayedCells(const XmModule& m, int rowsPerPattern = 64)
{
    std::vector<PlayedCell> out;
    std::vector<int> instrument(m.channels, 0), volume(m.channels, 0), sampleOf(m.channels, -1);
    for (size_t o = 0; o < m.orders.size(); ++o) {
        const int p = m.orders[o];
        if (p < 0 || static_cast<size_t>(p) >= m.patterns.size()) continue;
        const XmPattern& pattern = m.patterns[p];
        for (int r = 0; r < pattern.rows; ++r)
            for (int c = 0; c < m.channels; ++c) {
                const XmCell& cell = pattern.cells[static_cast<size_t>(r) * m.channels + c];
                const bool note = cell.note >= 1 && cell.note <= 96;
                if (cell.instrument) instrument[c] = cell.instrument;
                const XmInstrument* ins = instrument[c] >= 1 && static_cast<size_t>(instrument[c]) <= m.instruments.size()
                                              ? &m.instruments[instrument[c] - 1]
                                              : nullptr;
                if (note) {
                    const int s = ins ? ins->keyMap[cell.note - 1] : -1;
                    sampleOf[c] = ins && s < static_cast<int>(ins->samples.size()) ? s : -1;
                }
                if (cell.instrument && ins && sampleOf[c] >= 0) volume[c] = ins->samples[sampleOf[c]].volume;
                if (cell.volume >= 0x10 && cell.volume <= 0x50) volume[c] = cell.volume - 0x10;
                if (cell.effect == 0x0C) volume[c] = cell.param > 64 ? 64 : cell.param;
                if (!note) continue;
                PlayedCell played;
                played.songRow = static_cast<int64_t>(o) * rowsPerPattern + r;
                played.channel = c;
                played.note = cell.note;
                played.instrument = instrument[c];
                played.hasSample = sampleOf[c] >= 0 && ins->samples[sampleOf[c]].length > 0;
                if (played.hasSample) played.playedNote = cell.note - 1 + ins->samples[sampleOf[c]].relativeNote;
                played.volume = volume[c];
                out.push_back(played);
            }
    }
    return out;
}

} // namespace sevrak::bench
