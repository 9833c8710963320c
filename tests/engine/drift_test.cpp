// The module keeps the MIDI file's time: played by libopenmpt, every row
// starts within one tick of the time the tempo map gives that row, to the
// end of the song, for songs converted as a new user converts them.
//
// One tick (2.5 / BPM s at the row's BPM) is the bound because it is the
// finest step a module's timing has within a row: a note cannot be placed
// closer than that, and at the usual 120 to 250 BPM it is 10 to 20 ms, below
// what a listener notices. Speed and BPM can always be chosen, row by row,
// to keep the module that close; the converter counts a tick in whole
// frames at 48 kHz as libopenmpt does there, so its rows are the measure.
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

namespace sevrak {
namespace {

namespace fs = std::filesystem;
using smf::Track;
using test::PrintTo;

class SavingShell : public JobShell {
public:
    std::string error;
    void ShowWaitPanel() override {}
    void RestoreMainDialog() override {}
    void ShowError(std::string_view text, std::string_view caption) override
    {
        if (error.empty()) error = std::string(caption) + ": " + std::string(text);
    }
    ReportResult RunReport(const ConvSettings&, const MIDIStats&, const ConvStats&) override { return kSave; }
};

// The worst row, or the job's message when the song does not convert.
struct Drift {
    std::string error;
    double ticks = 0;  // at the row's BPM; positive: the module is late
    double ms = 0;
    int64_t row = 0;
    double endMs = 0;
    std::string Text() const
    {
        char text[160];
        std::snprintf(text, sizeof text, "row %lld is %+.1f ms off (%+.2f ticks); the end %+.1f ms",
                      static_cast<long long>(row), ms, ticks, endMs);
        return text;
    }
};

// The shipped patch set, the finest quantization that fits, the default
// settings otherwise and channels "Auto": the job as the command line runs it.
Drift ConvertAndPlay(const std::string& midiPath, const std::string& modulePath)
{
    ConvSettings settings;
    EXPECT_TRUE(ReadPatchSetFile(SEVRAK_SHIPPED_PATCH_SET, settings)) << SEVRAK_SHIPPED_PATCH_SET;
    settings.PatchConfigFile = SEVRAK_SHIPPED_PATCH_SET;
    settings.MIDIFileName = midiPath;
    settings.Quantize = FinestQuantize(settings);

    std::unique_ptr<test::MidiRowClock> clock;
    SavingShell shell;
    RunConversionJob(settings, shell, [&](const MIDIfile& midi, const ConvSettings& s) {
        clock = std::make_unique<test::MidiRowClock>(midi.TempoMap(), midi.Division(), midi.TicksPerPattern());
        auto engine = std::make_unique<ConvXM>(midi, s);
        engine->SetOutputPath(modulePath);
        return engine;
    });
    Drift worst;
    worst.error = shell.error;
    if (!worst.error.empty()) return worst;

    const std::vector<test::PlayedRow> rows = test::PlayRows(modulePath);
    EXPECT_FALSE(rows.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
        const test::PlayedRow& r = rows[i];
        // Every row once, in order: a skipped or repeated row is drift too.
        EXPECT_EQ(r.songRow, static_cast<int64_t>(i)) << "libopenmpt plays the rows out of order";
        if (r.songRow != static_cast<int64_t>(i)) return worst;
        const double off = r.seconds - clock->Seconds(r.songRow);
        const double ticks = off / (2.5 / r.bpm);
        if (std::fabs(ticks) > std::fabs(worst.ticks)) worst = {{}, ticks, off * 1000, r.songRow, 0};
        if (i + 1 == rows.size()) worst.endMs = off * 1000;
    }
    return worst;
}

TEST(DriftTest, CorpusSongsKeepTheMidiTime)
{
    const fs::path dir = test::CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    const test::TempDir scratch;
    int played = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const Drift d = ConvertAndPlay(entry.path().string(), scratch.Path(name + ".xm"));
        if (!d.error.empty()) continue;  // which songs may be refused is the corpus conversion test's
        EXPECT_LE(std::fabs(d.ticks), 1.0) << name << ": " << d.Text();
        ++played;
    }
    EXPECT_GT(played, 25);
}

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

TEST_P(DriftSongTest, KeepsTheMidiTime)
{
    const test::TempDir scratch;
    const std::string midi = scratch.Path("song.mid");
    ASSERT_TRUE(smf::WriteFile(midi, GetParam().song()));
    const Drift d = ConvertAndPlay(midi, scratch.Path("song.xm"));
    ASSERT_EQ(d.error, "");
    EXPECT_LE(std::fabs(d.ticks), 1.0) << d.Text();
}

const SongCase kSongs[] = {
    {"UnmatchedTempo", UnmatchedTempo},
    {"TempoChangeInARow", TempoChangeInARow},
    {"Ritardando", Ritardando},
};
INSTANTIATE_TEST_SUITE_P(Songs, DriftSongTest, ::testing::ValuesIn(kSongs), test::CaseName());

} // namespace
} // namespace sevrak
