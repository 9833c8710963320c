// Time as the MIDI file plays it, at the rows of the grid, and as players
// play the module. A module plays a row in a whole number of ticks at an
// integer BPM, and each player cuts a tick (2.5 / BPM s) to whole frames of
// its own output rate, so a module keeps the MIDI time in every player only
// if its BPMs lose little to that cut at every rate and the difference that
// remains is carried forward and corrected row by row.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/midi_file.h"

namespace sevrak {

inline constexpr int kLowestBpm = 32;         // effect 15 sets the speed below, the BPM from here up
inline constexpr int kHighestBpm = 255;
inline constexpr int kHighestEffectBpm = 254;  // an effect stores its parameter + 1 in a byte

// The clocks a module is timed against: clock 0 is the exact one, 2.5 / BPM
// s a tick, as the format defines it; the others are players that cut each
// tick to whole frames at the usual output rates.
inline constexpr std::array<int, 4> kPlayerRates = {22050, 44100, 48000, 96000};
inline constexpr int kClocks = 1 + static_cast<int>(kPlayerRates.size());
double TickSeconds(int bpm, int clock);

// A BPM whose tick loses at most 1/10000 of its length to the cut at every
// rate: 40, 53, 65, 75, 80, 106, 125, 130, 199, 212 (75 and 125 lose nothing).
bool IsSteadyBpm(int bpm);

// The steady BPMs on either side of `bpm` (equal when it is one), within
// 32..254; where none lies on one side, that end of the range.
struct BpmPair {
    int slow = 0;
    int fast = 0;
};
BpmPair SteadyBpmsAround(double bpm);

struct SpeedBpm {
    int speed = 0;
    int bpm = 0;  // the nearest BPM to the tempo; rows play at the steady BPMs around it
};

// The speed at which notes land nearest their time, on average, when rows
// play an exact number of rows per minute as a mix of the steady BPMs
// around the tempo: each speed plays a stretch of rows through the module
// clock, and the rows' distance on the worst clock plus a quarter of a tick
// (a note between ticks) is its miss; the smallest speed among equals.
// Speed 0 when no speed brings the tempo within 32..255 BPM.
SpeedBpm ChooseSpeedBpm(double rowsPerMinute, int lowestSpeed, int highestSpeed);

// Where the module stands against the MIDI time in every clock, and which
// BPM the next row plays so that every clock stays close.
class ModuleClock {
public:
    void Reset() { seconds_ = {}; }
    // The BPM for a row of `speed` ticks that ends at `target` seconds of
    // the MIDI file and lasts `rowSeconds` there: `current` while it keeps
    // every clock within a quarter of a tick, else whichever of the steady BPMs
    // around the row's tempo leaves the clocks closest together.
    int RowBpm(int speed, int current, double target, double rowSeconds) const;
    void Advance(int speed, int bpm);
    double Seconds(int clock) const { return seconds_[clock]; }

private:
    std::array<double, kClocks> seconds_{};
};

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
