// "Auto" keeps time first: a song whose rows would stray more than a row
// from the MIDI time at the finest grid on some clock (a fast tempo with no
// steady BPM near it, played at 48 or 96 kHz) converts at the next coarser
// grid. The players judge: libopenmpt at 48 and 96 kHz and libxmp at 48 kHz
// play every row of the module within a row of the tempo map.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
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

constexpr uint16_t kDivision = 96;

struct PlayerRate {
    test::Player player;
    int rate;
    const char* name;
};
const PlayerRate kPlayers[] = {
    {test::Player::kOpenMpt, 48000, "libopenmpt at 48 kHz"},
    {test::Player::kOpenMpt, 96000, "libopenmpt at 96 kHz"},
    {test::Player::kXmp, 48000, "libxmp at 48 kHz"},
};

// The worst row's distance from the tempo map, in rows of its speed and BPM.
double WorstRows(const std::vector<char>& module, const test::MidiRowClock& clock, const PlayerRate& p)
{
    const std::vector<test::PlayedRow> rows = test::PlayRows(module, p.player, p.rate);
    EXPECT_FALSE(rows.empty()) << p.name;
    double worst = 0;
    for (const test::PlayedRow& r : rows) {
        const double off = r.seconds - clock.Seconds(r.songRow);
        worst = std::max(worst, std::fabs(off) / (r.speed * 2.5 / r.bpm));
    }
    return worst;
}

ConvSettings ShippedSettings(const std::string& midiPath)
{
    ConvSettings settings;
    EXPECT_TRUE(ReadPatchSetFile(SEVRAK_SHIPPED_PATCH_SET, settings));
    settings.PatchConfigFile = SEVRAK_SHIPPED_PATCH_SET;
    settings.MIDIFileName = midiPath;
    return settings;
}

// The module at the grid "Auto" takes, as a user converts it, with the MIDI
// clock of the file as the job loaded it.
struct AutoConversion {
    int16_t grid = -1;
    std::vector<char> module;
    std::unique_ptr<test::MidiRowClock> clock;
};

AutoConversion ConvertAuto(const std::string& midiPath, const std::string& modulePath)
{
    AutoConversion c;
    ConvSettings settings = ShippedSettings(midiPath);
    ChooseFinestGrid(settings);
    c.grid = settings.Quantize;
    const std::string error = test::ConvertLikeAUser(midiPath, modulePath, [&](const MIDIfile& midi) {
        c.clock = std::make_unique<test::MidiRowClock>(midi.TempoMap(), midi.Division(), midi.TicksPerPattern());
    });
    EXPECT_EQ(error, "");
    if (error.empty()) c.module = test::ReadModule(modulePath);
    return c;
}

// A note on every beat for 256 beats: 4096 rows at 1/64, long enough for
// what each row loses to add up.
smf::Bytes Beats(uint32_t microsecondsPerQuarter)
{
    Track t;
    t.tempo(0, microsecondsPerQuarter).program(0, 1, 0);
    for (int b = 0; b < 256; ++b) t.noteOn(0, 1, 60 + b % 12, 100).noteOff(kDivision, 1, 60 + b % 12);
    return smf::File(0, kDivision, {t.end()});
}

struct GridCase {
    const char* name;
    uint32_t microsecondsPerQuarter;
    int16_t grid;          // that Auto takes
    bool finestDrifts;     // more than a row at 1/64 on some clock
};

const GridCase kGrids[] = {
    // 180 quarters a minute: 2880 rows at 1/64 want 240 BPM at speed 2,
    // and no steady BPM lies above 212.
    {"FastBeatsTakeThirtySeconds", 333333, ConvSettings::kQuantize32nd, true},
    // 120 quarters a minute: 125 BPM at speed 3 loses nothing at any rate.
    {"ModerateBeatsKeepSixtyFourths", 500000, ConvSettings::kQuantize64th, false},
    // 150: 200 BPM at speed 3, between the steady 199 and 212.
    {"BriskBeatsKeepSixtyFourths", 400000, ConvSettings::kQuantize64th, false},
};

class AutoGridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(AutoGridTest, TakesTheFinestGridThatKeepsEveryRowWithinARow)
{
    const GridCase& c = GetParam();
    const test::TempDir dir;
    const std::string midiPath = dir.Path("song.mid");
    ASSERT_TRUE(smf::WriteFile(midiPath, Beats(c.microsecondsPerQuarter)));

    // What the search sees at 1/64, and what a player hears of it there.
    ConvSettings finest = ShippedSettings(midiPath);
    finest.Quantize = ConvSettings::kQuantize64th;
    MIDIfile midi(finest);
    ASSERT_TRUE(midi.Load());
    EXPECT_EQ(SongClockDrift(midi, finest).rows > 1.0, c.finestDrifts);
    if (c.finestDrifts) {
        finest.Channels = 2;
        ConvXM engine(midi, finest);
        engine.SetOutputPath(dir.Path("finest.xm"));
        ASSERT_TRUE(engine.Convert() && engine.WriteXM()) << engine.ConvErrorText();
        const test::MidiRowClock clock(midi.TempoMap(), midi.Division(), midi.TicksPerPattern());
        EXPECT_GT(WorstRows(test::ReadModule(dir.Path("finest.xm")), clock, kPlayers[1]), 1.0)
            << "the fixture does not show the fault";
    }

    const AutoConversion converted = ConvertAuto(midiPath, dir.Path("song.xm"));
    EXPECT_EQ(converted.grid, c.grid);
    ASSERT_TRUE(converted.clock);
    for (const PlayerRate& p : kPlayers) EXPECT_LE(WorstRows(converted.module, *converted.clock, p), 1.0) << p.name;
}

INSTANTIATE_TEST_SUITE_P(Songs, AutoGridTest, ::testing::ValuesIn(kGrids), test::CaseName());

// 180 beats a minute at 1/64 strayed up to 1.4 rows at 48 and 96 kHz.
TEST(AutoGridCorpusTest, ChuggachuggaTakesThirtySecondsAndKeepsTime)
{
    const fs::path song = test::CorpusDir() / "good" / "openmsx_chuggachugga.mid";
    if (!fs::is_regular_file(song)) GTEST_SKIP() << song << " is not here";
    const test::TempDir dir;
    const AutoConversion converted = ConvertAuto(song.string(), dir.Path("song.xm"));
    EXPECT_EQ(converted.grid, ConvSettings::kQuantize32nd);
    ASSERT_TRUE(converted.clock);
    for (const PlayerRate& p : kPlayers) EXPECT_LE(WorstRows(converted.module, *converted.clock, p), 1.0) << p.name;
}

} // namespace
} // namespace sevrak
