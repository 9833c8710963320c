// Time as the MIDI file plays it, at the rows of the grid: the module plays
// a row in a whole number of ticks at an integer BPM, so its rows drift from
// the MIDI file's tempo map unless the difference is carried forward and
// corrected.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/midi_file.h"

namespace sevrak {

inline constexpr int kLowestBpm = 32;         // effect 15 sets the speed below, the BPM from here up
inline constexpr int kHighestBpm = 255;
inline constexpr int kHighestEffectBpm = 254;  // an effect stores its parameter + 1 in a byte

struct SpeedBpm {
    int speed = 0;
    int bpm = 0;
};

// The pair nearest to an exact number of rows per minute, the smallest
// speed first among equals; speed 0 when none lies in 32..255 BPM.
SpeedBpm NearestSpeedBpm(double rowsPerMinute, int lowestSpeed, int highestSpeed);

// Seconds of one module row as players play it: a tick lasts 2.5 / BPM s,
// cut to a whole number of frames of their mixing rate; we count at 48 kHz,
// the rate libopenmpt and its players mix at unless told otherwise.
inline constexpr double kPlayerRate = 48000;
double PlayedRowSeconds(int speed, int bpm);

// The BPM in 32..254 whose row at `speed` plays nearest to `seconds`.
int BpmForRow(int speed, double seconds);

// The MIDI time at the start of each row of the grid, following the tempo
// map over the row's ticks, tempo changes inside a row included. Rows are
// asked for in rising order.
class MIDIRowClock {
public:
    // `initialMicroseconds` is the tempo before the first tempo event; with
    // `followTempo` off the whole song plays at it.
    MIDIRowClock(const MIDIfile& midi, uint32_t initialMicroseconds, bool followTempo);

    double SecondsAtRow(uint64_t row);
    // Back to the start of the song, for another pass.
    void Rewind() { cursor_ = 0; }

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
