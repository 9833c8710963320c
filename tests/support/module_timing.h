// When each row of a module starts as a player plays it, and when the same
// row starts under the MIDI file's tempo map, for tests and the fidelity
// report that compare them.
//
// The players are the judges of what plays and when: the order list, the
// rows, the speed and BPM in effect at each row, and the frame at which each
// row starts at the output rate they are given, where each cuts every tick
// to a whole number of frames. libxmp mixes at 48 kHz at most.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include "engine/midi_file.h"

namespace sevrak::test {

enum class Player { kOpenMpt, kXmp };
inline constexpr int kXmpHighestRate = 48000;

struct PlayedRow {
    int64_t songRow = 0;  // order * 64 + row: only the last pattern may be shorter
    int speed = 0;
    int bpm = 0;
    double seconds = 0;   // start of the row
};

inline std::vector<char> ReadModule(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

namespace timing_detail {

// libopenmpt moves to a row when it renders the row's first frame, so
// reading one frame at a time near the expected end of a row finds it
// exactly; most of a row is read in one go, a few frames short of its end.
// A player that cut ticks otherwise than to whole frames would start a row
// inside such a read, which is reported as no rows at all.
inline std::vector<PlayedRow> PlayOpenMpt(const std::vector<char>& data, int rate)
{
    const openmpt_module_initial_ctl ctls[] = {
        {"load.skip_samples", "1"}, {"play.at_end", "stop"}, {nullptr, nullptr}};
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, ctls),
        openmpt_module_destroy);
    std::vector<PlayedRow> rows;
    if (!mod) return rows;
    std::vector<float> buffer(1 << 15);
    int64_t frame = 0, bulk = 0;
    for (;;) {
        const size_t want = bulk > 1 ? static_cast<size_t>(std::min<int64_t>(bulk, buffer.size())) : 1;
        const size_t got = openmpt_module_read_float_mono(mod.get(), rate, want, buffer.data());
        frame += static_cast<int64_t>(got);
        // A short read holds the song's end, after which the position is no row's.
        if (got < want) break;
        const int64_t songRow = int64_t{openmpt_module_get_current_order(mod.get())} * kRowsPerPattern +
                                openmpt_module_get_current_row(mod.get());
        const bool moved = rows.empty() || rows.back().songRow != songRow;
        if (moved && want > 1) return {};
        if (!moved) {
            bulk -= static_cast<int64_t>(got);
            continue;
        }
        const PlayedRow r{songRow, openmpt_module_get_current_speed(mod.get()),
                          openmpt_module_get_current_tempo(mod.get()), static_cast<double>(frame - 1) / rate};
        rows.push_back(r);
        const int64_t tickFrames = 5LL * rate / (2LL * std::max(r.bpm, 1));
        bulk = int64_t{r.speed} * (tickFrames - 1) - 2;
    }
    if (!rows.empty()) rows.push_back({rows.back().songRow + 1, rows.back().speed, rows.back().bpm,
                                       static_cast<double>(frame) / rate});
    return rows;
}

// libxmp plays a tick at a time and says how many bytes it made of it.
inline std::vector<PlayedRow> PlayXmp(const std::vector<char>& data, int rate)
{
    std::vector<PlayedRow> rows;
    std::unique_ptr<char, decltype(&xmp_free_context)> ctx(xmp_create_context(), xmp_free_context);
    if (!ctx || xmp_load_module_from_memory(ctx.get(), const_cast<char*>(data.data()), static_cast<long>(data.size())) != 0)
        return rows;
    if (xmp_start_player(ctx.get(), rate, 0) == 0) {
        constexpr int kBytesPerFrame = 4;  // 16-bit stereo
        int64_t frames = 0;
        xmp_frame_info info;
        while (xmp_play_frame(ctx.get()) == 0) {
            xmp_get_frame_info(ctx.get(), &info);
            if (info.loop_count > 0) break;
            if (info.frame == 0)
                rows.push_back({int64_t{info.pos} * kRowsPerPattern + info.row, info.speed, info.bpm,
                                static_cast<double>(frames) / rate});
            frames += info.buffer_size / kBytesPerFrame;
        }
        xmp_end_player(ctx.get());
        if (!rows.empty()) rows.push_back({rows.back().songRow + 1, rows.back().speed, rows.back().bpm,
                                           static_cast<double>(frames) / rate});
    }
    xmp_release_module(ctx.get());
    return rows;
}

} // namespace timing_detail

// Every row in the order the player plays them, then the song's end as the
// row after the last, with the last row's speed and BPM; empty when the
// player does not load the module or cannot play at `rate`.
inline std::vector<PlayedRow> PlayRows(const std::vector<char>& data, Player player, int rate)
{
    if (player == Player::kXmp) return timing_detail::PlayXmp(data, rate);
    return timing_detail::PlayOpenMpt(data, rate);
}

inline std::vector<PlayedRow> PlayRows(const std::string& modulePath, Player player = Player::kOpenMpt,
                                       int rate = 48000)
{
    return PlayRows(ReadModule(modulePath), player, rate);
}

// The rows as the format times them, 2.5 / BPM s a tick, at the speeds and
// BPMs a player read.
inline std::vector<PlayedRow> ExactRows(std::vector<PlayedRow> rows)
{
    double seconds = 0;
    for (PlayedRow& r : rows) {
        const double length = r.speed * 2.5 / std::max(r.bpm, 1);
        r.seconds = seconds;
        seconds += length;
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
