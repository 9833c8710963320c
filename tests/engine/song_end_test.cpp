// The module ends where the MIDI file ends: played by libopenmpt, its last
// row ends within one row of the end of the file's longest track under the
// tempo map, so that a player that loops the song comes round in time.
//
// One row is the bound because the module can only stop at the end of a row;
// the end is put on the nearest one, and the rows keep the MIDI time (the
// drift test holds them to it).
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

// Where the module ends against the MIDI file, or the job's message.
struct End {
    std::string error;
    double pastMs = 0;  // positive: the module plays on past the MIDI end
    double rowMs = 0;   // one row at the tempo of the MIDI end
    std::string Text() const
    {
        char text[120];
        std::snprintf(text, sizeof text, "the module ends %+.1f ms from the MIDI end, a row is %.1f ms", pastMs,
                      rowMs);
        return text;
    }
};

// Converted as the command line converts it: the shipped patch set, the
// finest quantization that fits, channels "Auto".
End ConvertAndPlay(const std::string& midiPath, const std::string& modulePath)
{
    std::unique_ptr<test::MidiRowClock> clock;
    double endTick = 0;
    End end;
    end.error = test::ConvertLikeAUser(midiPath, modulePath, [&](const MIDIfile& midi) {
        clock = std::make_unique<test::MidiRowClock>(midi.TempoMap(), midi.Division(), midi.TicksPerPattern());
        endTick = static_cast<double>(midi.EndTick());
    });
    if (!end.error.empty()) return end;

    const std::vector<test::PlayedRow> rows = test::PlayRows(modulePath);
    EXPECT_FALSE(rows.empty());
    if (rows.empty()) return end;
    const double midiEnd = clock->SecondsAtTick(endTick);
    end.pastMs = (rows.back().seconds - midiEnd) * 1000;
    end.rowMs = (clock->SecondsAtTick(endTick + clock->TicksPerRow()) - midiEnd) * 1000;
    return end;
}

TEST(SongEndTest, CorpusSongsEndWithTheirMidiFile)
{
    const fs::path dir = test::CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    const test::TempDir scratch;
    int played = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const End e = ConvertAndPlay(entry.path().string(), scratch.Path(name + ".xm"));
        if (!e.error.empty()) continue;  // which songs may be refused is the corpus conversion test's
        EXPECT_LE(std::fabs(e.pastMs), e.rowMs) << name << ": " << e.Text();
        ++played;
    }
    EXPECT_GT(played, 25);
}

// ---- Small songs -----------------------------------------------------------------------

constexpr uint16_t kDivision = 96;  // 6 ticks a row at 1/64, 384 a pattern
constexpr uint32_t kQuarter = kDivision;

// A quarter note on every beat from `first` on, ending on the last beat.
Track& Beats(Track& t, int beats, uint32_t first = 0)
{
    for (int b = 0; b < beats; ++b) t.noteOn(b == 0 ? first : 0, 1, 60 + b % 12, 100).noteOff(kQuarter, 1, 60 + b % 12);
    return t;
}

// Five beats and a third: 85.3 rows, the end in the second pattern's middle.
smf::Bytes EndInsideAPattern()
{
    Track t;
    t.program(0, 1, 0);
    return smf::File(0, kDivision, {Beats(t, 5).end(kQuarter / 3)});
}

// Eight beats, 128 rows: the last note-off falls on the end, which is the
// end of the second pattern.
smf::Bytes EndOnAPatternBoundary()
{
    Track t;
    t.program(0, 1, 0);
    return smf::File(0, kDivision, {Beats(t, 8).end()});
}

// Two beats of notes; the tempo track ends 29 beats and a half later, past
// patterns with nothing in them.
smf::Bytes EndAfterALongSilence()
{
    Track conductor;
    conductor.tempo(0, 600000).end(31 * kQuarter + kQuarter / 2);
    Track notes;
    notes.program(0, 1, 0);
    return smf::File(1, kDivision, {conductor, Beats(notes, 2).end()});
}

// Faster after three beats, slower from the middle of a row in the seventh,
// and the end a row and a half after the last note.
smf::Bytes TempoChangesBeforeTheEnd()
{
    Track t;
    t.tempo(0, 500000).program(0, 1, 0);
    Beats(t, 3).tempo(0, 300000);
    Beats(t, 3).tempo(kQuarter / 2 + 3, 900000);
    return smf::File(0, kDivision, {Beats(t, 2, kQuarter / 2 - 3).end(9)});
}

struct SongCase {
    const char* name;
    smf::Bytes (*song)();
};

class SongEndSongTest : public ::testing::TestWithParam<SongCase> {};

TEST_P(SongEndSongTest, EndsWithinARowOfTheMidiEnd)
{
    const test::TempDir scratch;
    const std::string midi = scratch.Path("song.mid");
    ASSERT_TRUE(smf::WriteFile(midi, GetParam().song()));
    const End e = ConvertAndPlay(midi, scratch.Path("song.xm"));
    ASSERT_EQ(e.error, "");
    EXPECT_LE(std::fabs(e.pastMs), e.rowMs) << e.Text();
}

const SongCase kSongs[] = {
    {"EndInsideAPattern", EndInsideAPattern},
    {"EndOnAPatternBoundary", EndOnAPatternBoundary},
    {"EndAfterALongSilence", EndAfterALongSilence},
    {"TempoChangesBeforeTheEnd", TempoChangesBeforeTheEnd},
};
INSTANTIATE_TEST_SUITE_P(Songs, SongEndSongTest, ::testing::ValuesIn(kSongs), test::CaseName());

} // namespace
} // namespace sevrak
