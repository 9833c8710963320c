#include "engine/tempo_clock.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

namespace sevrak {

namespace {

constexpr double kTicksPerBeat = 24.0;  // a module beat: BPM x 24 ticks a minute

// A tenth of a millisecond in a second: below it, what the cut loses adds up
// to less than a tick over a song of several minutes at every rate.
constexpr long kSteadyLoss = 10000;

// Frames of a tick, cut to whole frames: 2.5 x rate / BPM rounded down.
long TickFrames(int bpm, int rate)
{
    return 5L * rate / (2L * bpm);
}

} // namespace

double TickSeconds(int bpm, int clock)
{
    // Looked up: the module clock asks for every row and every trial row.
    static const auto table = [] {
        std::array<std::array<double, kClocks>, kHighestBpm + 1> seconds{};
        for (int b = 1; b <= kHighestBpm; ++b) {
            seconds[b][0] = 2.5 / b;
            for (int c = 1; c < kClocks; ++c)
                seconds[b][c] = static_cast<double>(TickFrames(b, kPlayerRates[c - 1])) / kPlayerRates[c - 1];
        }
        return seconds;
    }();
    return table[std::clamp(bpm, 1, kHighestBpm)][clock];
}

bool IsSteadyBpm(int bpm)
{
    if (bpm < kLowestBpm || bpm > kHighestBpm) return false;
    // The cut loses (5 x rate mod 2 x BPM) / (2 x BPM) frames of 5 x rate / (2 x BPM).
    for (int rate : kPlayerRates)
        if ((5L * rate % (2L * bpm)) * kSteadyLoss > 5L * rate) return false;
    return true;
}

namespace {

// The steady BPMs, in rising order, worked out once.
const std::vector<int>& SteadyBpms()
{
    static const std::vector<int> bpms = [] {
        std::vector<int> list;
        for (int b = kLowestBpm; b <= kHighestEffectBpm; ++b)
            if (IsSteadyBpm(b)) list.push_back(b);
        return list;
    }();
    return bpms;
}

} // namespace

BpmPair SteadyBpmsAround(double bpm)
{
    if (bpm <= kLowestBpm) return {kLowestBpm, kLowestBpm};
    if (bpm >= kHighestEffectBpm) return {kHighestEffectBpm, kHighestEffectBpm};
    BpmPair pair{kLowestBpm, kHighestEffectBpm};
    for (int b : SteadyBpms()) {
        if (b <= bpm) pair.slow = b;
        if (b >= bpm) {
            pair.fast = b;
            break;
        }
    }
    return pair;
}

namespace {

// How far a note lands from its MIDI time, on average, when rows of
// `speed` ticks play `rowsPerMinute` a minute: the rows' own distance from
// it on the worst clock, as the module clock keeps them over a stretch of
// rows, and half a tick on average (a quarter) for a note between ticks.
double ExpectedMiss(double rowsPerMinute, int speed)
{
    constexpr int kTrialRows = 1024;
    const double rowSeconds = 60.0 / rowsPerMinute;
    ModuleClock clock;
    int bpm = 0;
    double sum = 0;
    for (int row = 0; row < kTrialRows; ++row) {
        const double target = (row + 1) * rowSeconds;
        bpm = clock.RowBpm(speed, bpm, target, rowSeconds);
        clock.Advance(speed, bpm);
        double worst = 0;
        for (int c = 0; c < kClocks; ++c) worst = std::max(worst, std::abs(clock.Seconds(c) - target));
        sum += worst;
    }
    return sum / kTrialRows + rowSeconds / speed / 4;
}

} // namespace

SpeedBpm ChooseSpeedBpm(double rowsPerMinute, int lowestSpeed, int highestSpeed)
{
    // Each trial plays a stretch of rows at every speed, and a song meets its
    // tempos again in every pass and at every grid the search tries: the
    // answers are kept, per thread so that a batch's jobs share nothing.
    struct Key {
        double rowsPerMinute;
        int lowest, highest;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            return std::hash<double>()(k.rowsPerMinute) ^ (size_t(k.lowest) << 8) ^ (size_t(k.highest) << 16);
        }
    };
    constexpr size_t kKept = 4096;
    thread_local std::unordered_map<Key, SpeedBpm, KeyHash> kept;
    const Key key{rowsPerMinute, lowestSpeed, highestSpeed};
    if (const auto it = kept.find(key); it != kept.end()) return it->second;
    if (kept.size() >= kKept) kept.clear();

    SpeedBpm best;
    double bestMiss = 0;
    for (int s = lowestSpeed; s <= highestSpeed; ++s) {
        const long nearest = std::lround(rowsPerMinute * s / kTicksPerBeat);
        if (nearest < kLowestBpm || nearest > kHighestBpm) continue;
        const double miss = ExpectedMiss(rowsPerMinute, s);
        // Rounding noise between equal speeds leaves the smaller one.
        if (best.speed == 0 || miss < bestMiss - 1e-9) {
            best = {s, static_cast<int>(nearest)};
            bestMiss = miss;
        }
    }
    kept.emplace(key, best);
    return best;
}

int ModuleClock::RowBpm(int speed, int current, double target, double rowSeconds) const
{
    const BpmPair pair = SteadyBpmsAround(rowSeconds > 0 ? speed * 2.5 / rowSeconds : kHighestEffectBpm);
    auto offAfter = [&](int bpm, int clock) { return seconds_[clock] + speed * TickSeconds(bpm, clock) - target; };
    if (current == pair.slow || current == pair.fast) {
        double worst = 0;
        for (int clock = 0; clock < kClocks; ++clock) worst = std::max(worst, std::abs(offAfter(current, clock)));
        if (worst <= TickSeconds(current, 0) / 4) return current;
    }
    // The sum of squares weighs every clock alike and so keeps them together.
    auto spread = [&](int bpm) {
        double sum = 0;
        for (int clock = 0; clock < kClocks; ++clock) sum += offAfter(bpm, clock) * offAfter(bpm, clock);
        return sum;
    };
    const double slow = spread(pair.slow), fast = spread(pair.fast);
    if (slow == fast && (current == pair.slow || current == pair.fast)) return current;
    return slow <= fast ? pair.slow : pair.fast;
}

void ModuleClock::Advance(int speed, int bpm)
{
    for (int clock = 0; clock < kClocks; ++clock) seconds_[clock] += speed * TickSeconds(bpm, clock);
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
