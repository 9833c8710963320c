// The module keeps the MIDI file's time in every player at every rate:
// played by libopenmpt and by libxmp at 44.1 and 48 kHz, where each cuts
// every tick to whole frames of its rate, every row starts within one row
// of the time the tempo map gives that row, to the end of the song, for
// songs converted as a new user converts them.
//
// A row is the bound the module can always keep whatever the rate; a tick
// (2.5 / BPM s at the row's BPM) is what it aims for, and the tests on
// fixed tempos (effects_test) hold the exact case to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "patches/patch_set_file.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/corpus.h"
#include "tests/support/module_timing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_conversion.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;
using smf::Track;
using test::PrintTo;

// The worst row, or the job's message when the song does not convert.
struct Drift {
    std::string error;
    double rows = 0;   // in rows of the row's speed and BPM; positive: the module is late
    double ticks = 0;  // at the row's BPM
    double ms = 0;
    int64_t row = 0;
    std::string Text() const
    {
        char text[160];
        std::snprintf(text, sizeof text, "row %lld is %+.1f ms off (%+.2f ticks, %+.2f rows)",
                      static_cast<long long>(row), ms, ticks, rows);
        return text;
    }
};

struct Converted {
    std::string error;
    std::vector<char> module;
    std::unique_ptr<test::MidiRowClock> clock;
};

// As a new user converts it, with the MIDI clock of the file as loaded.
Converted Convert(const std::string& midiPath, const std::string& modulePath)
{
    Converted c;
    c.error = test::ConvertLikeAUser(midiPath, modulePath, [&](const MIDIfile& midi) {
        c.clock = std::make_unique<test::MidiRowClock>(midi.TempoMap(), midi.Division(), midi.TicksPerPattern());
    });
    if (c.error.empty()) c.module = test::ReadModule(modulePath);
    return c;
}

struct PlayerRate {
    test::Player player;
    int rate;
    const char* name;
};
const PlayerRate kPlayers[] = {
    {test::Player::kOpenMpt, 44100, "libopenmpt at 44.1 kHz"},
    {test::Player::kOpenMpt, 48000, "libopenmpt at 48 kHz"},
    {test::Player::kXmp, 44100, "libxmp at 44.1 kHz"},
    {test::Player::kXmp, 48000, "libxmp at 48 kHz"},
};

Drift Play(const Converted& c, const PlayerRate& p)
{
    const std::vector<test::PlayedRow> rows = test::PlayRows(c.module, p.player, p.rate);
    Drift worst;
    EXPECT_FALSE(rows.empty()) << p.name;
    for (size_t i = 0; i < rows.size(); ++i) {
        const test::PlayedRow& r = rows[i];
        // Every row once, in order: a skipped or repeated row is drift too.
        EXPECT_EQ(r.songRow, static_cast<int64_t>(i)) << p.name << " plays the rows out of order";
        if (r.songRow != static_cast<int64_t>(i)) return worst;
        const double off = r.seconds - c.clock->Seconds(r.songRow);
        const double tick = 2.5 / r.bpm;
        if (std::fabs(off) > std::fabs(worst.ms) / 1000)
            worst = {{}, off / (tick * r.speed), off / tick, off * 1000, r.songRow};
    }
    return worst;
}

class CorpusDriftTest : public ::testing::TestWithParam<test::Player> {};

TEST_P(CorpusDriftTest, EverySongKeepsTheMidiTimeAt44And48Kilohertz)
{
    const fs::path dir = test::CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    const test::TempDir scratch;
    int played = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const Converted c = Convert(entry.path().string(), scratch.Path(name + ".xm"));
        if (!c.error.empty()) continue;  // which songs may be refused is the corpus conversion test's
        for (const PlayerRate& p : kPlayers) {
            if (p.player != GetParam()) continue;
            const Drift d = Play(c, p);
            EXPECT_LE(std::fabs(d.rows), 1.0) << name << " in " << p.name << ": " << d.Text();
        }
        ++played;
    }
    EXPECT_GT(played, 25);
}

INSTANTIATE_TEST_SUITE_P(Players, CorpusDriftTest, ::testing::Values(test::Player::kOpenMpt, test::Player::kXmp),
                         [](const auto& info) { return info.param == test::Player::kXmp ? "libxmp" : "libopenmpt"; });

// ---- Small songs with the hard cases -------------------------------------------------

constexpr uint16_t kDivision = 96;  // 6 ticks a row at 1/64
constexpr uint32_t kQuarter = kDivision;

// A note on every beat from `first` on; returns the track for more events.
Track& Beats(Track& t, int beats, uint32_t first = 0)
{
    for (int b = 0; b < beats; ++b) t.noteOn(b == 0 ? first : 0, 1, 60 + b % 12, 100).noteOff(kQuarter, 1, 60 + b % 12);
    return t;
}

smf::Bytes OneTrack(Track t)
{
    return smf::File(0, kDivision, {t.end()});
}

// 1887.998 rows a minute at 1/64: no speed and BPM give it exactly, and the
// error adds up over 64 beats.
smf::Bytes UnmatchedTempo()
{
    Track t;
    t.tempo(0, 508475).program(0, 1, 0);
    return OneTrack(Beats(t, 64));
}

// 60 BPM for four beats, then 180 BPM from the middle of a row on: the row
// is half slow and half fast, and either way that it is put on the grid it
// is two ticks of the new tempo off.
smf::Bytes TempoChangeInARow()
{
    Track t;
    t.tempo(0, 1000000).program(0, 1, 0);
    Beats(t, 4);
    constexpr uint32_t kHalfRow = kQuarter / 32;
    t.tempo(kHalfRow, 333333);
    return OneTrack(Beats(t, 8, kQuarter - kHalfRow));
}

// A ritardando over 32 beats, each 1.5 % slower than the one before.
smf::Bytes Ritardando()
{
    Track t;
    t.program(0, 1, 0);
    double tempo = 500000;
    for (int b = 0; b < 32; ++b, tempo *= 1.015) {
        t.tempo(0, static_cast<uint32_t>(std::lround(tempo)));
        t.noteOn(0, 1, 72 - b % 12, 100).noteOff(kQuarter, 1, 72 - b % 12);
    }
    return OneTrack(t);
}

struct SongCase {
    const char* name;
    smf::Bytes (*song)();
};

class DriftSongTest : public ::testing::TestWithParam<SongCase> {};

TEST_P(DriftSongTest, KeepsTheMidiTimeInBothPlayersAtBothRates)
{
    const test::TempDir scratch;
    const std::string midi = scratch.Path("song.mid");
    ASSERT_TRUE(smf::WriteFile(midi, GetParam().song()));
    const Converted c = Convert(midi, scratch.Path("song.xm"));
    ASSERT_EQ(c.error, "");
    for (const PlayerRate& p : kPlayers) {
        const Drift d = Play(c, p);
        EXPECT_LE(std::fabs(d.rows), 1.0) << p.name << ": " << d.Text();
    }
}

const SongCase kSongs[] = {
    {"UnmatchedTempo", UnmatchedTempo},
    {"TempoChangeInARow", TempoChangeInARow},
    {"Ritardando", Ritardando},
};
INSTANTIATE_TEST_SUITE_P(Songs, DriftSongTest, ::testing::ValuesIn(kSongs), test::CaseName());

} // namespace
} // namespace sevrak
