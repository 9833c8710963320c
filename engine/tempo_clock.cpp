#include "engine/tempo_clock.h"

#include <algorithm>
#include <cmath>

namespace sevrak {

namespace {
constexpr double kTicksPerBeat = 24.0;  // a module beat: BPM x 24 ticks a minute
} // namespace

SpeedBpm NearestSpeedBpm(double rowsPerMinute, int lowestSpeed, int highestSpeed)
{
    SpeedBpm best;
    double bestError = 0;
    for (int s = lowestSpeed; s <= highestSpeed; ++s) {
        const int b = static_cast<int>(std::lround(rowsPerMinute * s / kTicksPerBeat));
        if (b < kLowestBpm || b > kHighestBpm) continue;
        // Compared as rows per minute, so that speeds weigh alike.
        const double error = std::abs(kTicksPerBeat * b / s - rowsPerMinute);
        if (best.speed == 0 || error < bestError - 1e-9) {
            best = {s, b};
            bestError = error;
        }
    }
    return best;
}

double PlayedRowSeconds(int speed, int bpm)
{
    return speed * std::floor(kPlayerRate * 2.5 / bpm) / kPlayerRate;
}

int BpmForRow(int speed, double seconds)
{
    const long guess = seconds > 0 ? std::lround(speed * 2.5 / seconds) : kHighestEffectBpm;
    int best = 0;
    for (long b = guess - 1; b <= guess + 1; ++b) {
        const int bpm = static_cast<int>(std::clamp<long>(b, kLowestBpm, kHighestEffectBpm));
        if (best == 0 || std::abs(PlayedRowSeconds(speed, bpm) - seconds) <
                             std::abs(PlayedRowSeconds(speed, best) - seconds))
            best = bpm;
    }
    return best;
}

MIDIRowClock::MIDIRowClock(const MIDIfile& midi, uint32_t initialMicroseconds, bool followTempo)
{
    const double division = midi.Division() == 0 ? 1.0 : midi.Division();
    ticksPerRow_ = midi.TicksPerPattern() / static_cast<double>(kRowsPerPattern);
    auto perTick = [division](uint32_t microseconds) { return microseconds / 1e6 / division; };
    segments_.push_back({0, 0, perTick(initialMicroseconds)});
    if (!followTempo) return;
    for (const TempoPoint& p : midi.TempoMap()) {
        const Segment& last = segments_.back();
        const double tick = static_cast<double>(p.tick);
        const double seconds = last.seconds + (tick - last.tick) * last.secondsPerTick;
        if (tick == last.tick)
            segments_.back() = {tick, last.seconds, perTick(p.microsecondsPerQuarter)};
        else
            segments_.push_back({tick, seconds, perTick(p.microsecondsPerQuarter)});
    }
}

double MIDIRowClock::SecondsAtTick(double tick)
{
    while (cursor_ + 1 < segments_.size() && segments_[cursor_ + 1].tick <= tick) ++cursor_;
    const Segment& s = segments_[cursor_];
    return s.seconds + (tick - s.tick) * s.secondsPerTick;
}

double MIDIRowClock::SecondsAtRow(uint64_t row)
{
    return SecondsAtTick(static_cast<double>(row) * ticksPerRow_);
}

} // namespace sevrak
