// Time as the MIDI file plays it, at the rows of the grid: the module plays
// a row in a whole number of ticks at an integer BPM, so its rows drift from
// the MIDI file's tempo map unless the difference is carried forward and
// corrected.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/midi_file.h"

namespace sevrak {

// The speed/BPM pair nearest to an exact number of rows per minute, the
// smallest speed first among equals; speed 0 when none lies in 32..255 BPM.
struct SpeedBpm {
    int speed = 0;
    int bpm = 0;
};
SpeedBpm NearestSpeedBpm(double rowsPerMinute, int lowestSpeed, int highestSpeed);

// Seconds of one module row.
inline double RowSeconds(int speed, int bpm)
{
    return speed * 2.5 / bpm;
}

// The MIDI time at the start of each row of the grid, following the tempo
// map over the row's ticks, tempo changes inside a row included. Rows are
// asked for in rising order.
class MIDIRowClock {
public:
    // `initialMicroseconds` is the tempo before the first tempo event; with
    // `followTempo` off the whole song plays at it.
    MIDIRowClock(const MIDIfile& midi, uint32_t initialMicroseconds, bool followTempo);

    double SecondsAtRow(uint64_t row);

private:
    double SecondsAtTick(double tick);

    struct Segment {
        double tick;         // where the tempo starts
        double seconds;      // MIDI time there
        double secondsPerTick;
    };
    std::vector<Segment> segments_;
    size_t cursor_ = 0;
    double ticksPerRow_ = 1;
};

} // namespace sevrak
