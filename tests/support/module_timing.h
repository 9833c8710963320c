// When each row of a module starts as libopenmpt plays it, and when the same
// row starts under the MIDI file's tempo map, for tests that compare them.
//
// libopenmpt is the judge of what plays and when: the order list, the rows,
// the speed and BPM in effect at each row, and the frame at which each row
// starts when it mixes at 48 kHz (its default), where it cuts every tick to
// a whole number of frames.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

#include "engine/midi_file.h"

namespace sevrak::test {

struct PlayedRow {
    int64_t songRow = 0;  // order * 64 + row: only the last pattern may be shorter
    int speed = 0;
    int bpm = 0;
    double seconds = 0;   // start of the row
};

// Every row in the order libopenmpt plays them, then the song's end as the
// row after the last, with the last row's speed and BPM.
inline std::vector<PlayedRow> PlayRows(const std::string& modulePath)
{
    std::ifstream in(modulePath, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    std::ostringstream log;
    // Samples are not needed to follow the rows; the song ends at its end.
    openmpt::module mod(data, log, {{"load.skip_samples", "1"}, {"play.at_end", "stop"}});

    // The shortest row, one tick at 255 BPM, lasts 470 frames at 48 kHz: a
    // read of 16 frames passes no row unseen, and places its start within
    // 16 frames (a third of a millisecond). The speed and BPM read back
    // after a frame of the row are those that its effects set.
    constexpr int kRate = 48000;
    constexpr size_t kFrames = 16;
    float buffer[kFrames];
    std::vector<PlayedRow> rows;
    size_t frames = 0;
    // A short read holds the song's end, after which the position is no row's.
    while (mod.read(kRate, kFrames, buffer) == kFrames) {
        const int64_t songRow = int64_t{mod.get_current_order()} * kRowsPerPattern + mod.get_current_row();
        if (rows.empty() || rows.back().songRow != songRow)
            rows.push_back({songRow, mod.get_current_speed(), mod.get_current_tempo(),
                            rows.empty() ? 0.0 : static_cast<double>(frames) / kRate});
        frames += kFrames;
    }
    if (!rows.empty()) {
        const PlayedRow last = rows.back();
        rows.push_back({last.songRow + 1, last.speed, last.bpm, static_cast<double>(frames) / kRate});
    }
    return rows;
}

// Seconds at the start of song row g (pattern * 64 + row): tick g *
// TicksPerPattern / 64, a fraction of a tick in general, under the tempo map,
// 500000 microseconds per quarter before the first Set Tempo.
class MidiRowClock {
public:
    MidiRowClock(const std::vector<TempoPoint>& map, uint32_t division, uint32_t ticksPerPattern)
        : ticksPerRow_(static_cast<double>(ticksPerPattern) / kRowsPerPattern)
    {
        double tick = 0, seconds = 0, perTick = 500000e-6 / division;
        for (const TempoPoint& p : map) {
            seconds += (static_cast<double>(p.tick) - tick) * perTick;
            tick = static_cast<double>(p.tick);
            perTick = p.microsecondsPerQuarter * 1e-6 / division;
            starts_[tick] = {seconds, perTick};  // the later of two at one tick wins
        }
        starts_.try_emplace(0.0, Start{0.0, 500000e-6 / division});
    }

    double Seconds(int64_t songRow) const { return SecondsAtTick(static_cast<double>(songRow) * ticksPerRow_); }

    double SecondsAtTick(double tick) const
    {
        const auto& [from, start] = *std::prev(starts_.upper_bound(tick));
        return start.seconds + (tick - from) * start.perTick;
    }
    double TicksPerRow() const { return ticksPerRow_; }

private:
    struct Start {
        double seconds;
        double perTick;
    };
    double ticksPerRow_;
    std::map<double, Start> starts_;  // by tick
};

} // namespace sevrak::test
