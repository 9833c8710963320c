#include "engine/conv_xm.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/report.h"
#include "instruments/last_error.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

using smf::Track;

// Division 96: at the default 1/64 grid a quarter note is 16 rows, a tick 1/6 row.
constexpr uint16_t kDivision = 96;
constexpr uint32_t kQuarter = 96;

ConvSettings Plain()
{
    ConvSettings s;
    s.Channels = 8;
    s.DrumChan = 0;
    s.VolumeCurve = ConvSettings::kVolumeLinear;  // the volumes below are worked out by the linear rule
    // XIs without samples: the rows are what these tests look at.
    s.Inst[0] = xi::EmptyXIPath("piano.xi");
    s.Inst[1] = xi::EmptyXIPath("piano.xi");
    s.Inst[40] = xi::EmptyXIPath("violin.xi");
    return s;
}

using test::Conversion;

// The song runs on for a pattern at 1/64 after its last event: the module
// ends where the MIDI file does, and the rows looked at lie before that.
smf::Bytes Song(const Track& track)
{
    Track t = track;
    return smf::File(0, kDivision, {t.end(4 * kQuarter)});
}

// The report's caption says which song at which grid.
TEST(Report, CaptionNamesTheSongAndItsGrid)
{
    ConvSettings s;
    s.MIDIFileName = "/music/songs/Song One.mid";
    const struct {
        int16_t quantize;
        const char* caption;
    } kCases[] = {{ConvSettings::kQuantize64th, "Conversion Report - Song One.mid, grid 1/64"},
                  {ConvSettings::kQuantize32nd, "Conversion Report - Song One.mid, grid 1/32"},
                  {ConvSettings::kQuantize16th, "Conversion Report - Song One.mid, grid 1/16"},
                  {ConvSettings::kQuantizeAuto, "Conversion Report - Song One.mid, grid Auto"}};
    for (const auto& k : kCases) {
        s.Quantize = k.quantize;
        EXPECT_EQ(ReportCaption("Conversion Report", s), k.caption);
    }
    s.MIDIFileName = "song.mid";
    s.Quantize = ConvSettings::kQuantize32nd;
    EXPECT_EQ(ReportCaption("Conversion Report", s), "Conversion Report - song.mid, grid 1/32");
}

// ---- Notes, instruments, volumes ---------------------------------------------------

TEST(ConvXM, NoteGetsChannelInstrumentVolumeAndKeyOff)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).noteOff(kQuarter, 1, 60);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert()) << c.error;
    // Volume 101 (100 + 1), expression 128, boost 20: f = 101 * 128 * 120 / 128 / 100 = 121;
    // velocity 101: g = 101 * 121 / 128 = 95, written as 47.5 to the nearest.
    EXPECT_EQ(c.Cell(0, 0, 0), (XMCell{61, 1, 0x10 + 48, XMCell::kPanEffect, 129}));
    EXPECT_EQ(c.Cell(0, 16, 0).note, XMCell::kKeyOff);
    EXPECT_EQ(c.Stats().notes, 1);
    EXPECT_EQ(c.engine->Header().instruments, 1);
    EXPECT_EQ(c.Stats().instrumentTable[1], 1);  // program 0
}

TEST(ConvXM, StartingTempoBecomesHeaderAndEffects)
{
    // 125 beats per minute at 4 rows a quarter is 500 rows per minute:
    // speed 6 at 125 BPM, whose ticks are whole frames at every rate, with
    // the speeds of pitch and modulation (2..9) and without (1..24).
    for (bool fine : {true, false}) {
        ConvSettings s = Plain();
        s.Quantize = ConvSettings::kQuantize16th;
        s.DefTempo = 125;
        s.Pitch = fine;
        s.Modulation = fine;
        s.Pan = 0;  // the note's pan would take the first effect column
        Conversion c(Song(Track().noteOn(0, 1, 60, 100)), s);
        ASSERT_TRUE(c.Convert()) << c.error;
        EXPECT_EQ(c.engine->Header().defaultSpeed, 6);
        EXPECT_EQ(c.engine->Header().defaultBpm, 125);
        EXPECT_EQ(c.Cell(0, 0, 0).effect, XMCell::kSpeedOrBpm);
        EXPECT_EQ(c.Cell(0, 0, 0).param, 6 + 1);
        EXPECT_EQ(c.Cell(0, 0, 1).effect, XMCell::kSpeedOrBpm);
        EXPECT_EQ(c.Cell(0, 0, 1).param, 125 + 1);
    }
}

TEST(ConvXM, HeaderKeepsTheTempoWhileRowsPlaySteadyBpms)
{
    // 1920 rows per minute: speed 2 at 160 BPM, whose tick is whole frames
    // at 48 kHz but not at 22.05 kHz; the rows play 130 and 199, which are
    // whole (within 1/10000) at every rate, in turn.
    ConvSettings s = Plain();
    s.Pan = 0;
    Conversion c(Song(Track().noteOn(0, 1, 60, 100)), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.engine->Header().defaultSpeed, 2);
    EXPECT_EQ(c.engine->Header().defaultBpm, 160);
    std::set<int> played;
    for (int row = 0; row < kRowsPerPattern; ++row)
        for (int d = 0; d < c.engine->Header().channels; ++d) {
            const XMCell& cell = c.Cell(0, row, d);
            if (cell.effect == XMCell::kSpeedOrBpm && cell.param - 1 >= 32) played.insert(cell.param - 1);
        }
    EXPECT_EQ(played, (std::set<int>{130, 199}));
}

TEST(ConvXM, SecondTempoBeforeTheFirstNoteSetsTheHeader)
{
    ConvSettings s = Plain();
    Track t;
    t.tempo(0, 600000).tempo(kQuarter, 400000).program(0, 1, 0).noteOn(0, 1, 60, 100).tempo(kQuarter, 1000000);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    // 150 beats per minute: 2400 rows per minute, speed 2 at 200 BPM.
    EXPECT_EQ(c.engine->Header().defaultSpeed, 2);
    EXPECT_EQ(c.engine->Header().defaultBpm, 200);
}

struct LossCase {
    const char* name;
    ConvSettings settings;
    Track track;
    int32_t ConvStats::*counter;
    int32_t lost;
    int32_t notes;
};

ConvSettings With(void (*change)(ConvSettings&))
{
    ConvSettings s = Plain();
    change(s);
    return s;
}

Track Chord(int channel, int notes, int program = 0)
{
    Track t;
    t.program(0, channel, program);
    for (int i = 0; i < notes; ++i) t.noteOn(0, channel, 60 + i, 100);
    return t;
}

class LostNoteTest : public ::testing::TestWithParam<LossCase> {};

TEST_P(LostNoteTest, CountedByReason)
{
    const LossCase& k = GetParam();
    Conversion c(Song(k.track), k.settings);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Stats().*k.counter, k.lost);
    EXPECT_EQ(c.Stats().notes, k.notes);
}

const LossCase kLossCases[] = {
    {"FifthNoteOnFourChannels", With([](ConvSettings& s) { s.Channels = 4; }), Chord(1, 5), &ConvStats::lostChannels,
     1, 4},
    {"MaskAllowsOneChannel", With([](ConvSettings& s) { s.ChanMask[0] = 1u << 3; }), Chord(1, 2),
     &ConvStats::lostChannels, 1, 1},
    {"KeysAbove95Play", Plain(), Track().program(0, 1, 0).noteOn(0, 1, 96, 100).noteOn(0, 1, 127, 100),
     &ConvStats::lostRange, 0, 2},
    {"DrumKeyAbove95", With([](ConvSettings& s) { s.DrumChan = 1; }), Track().noteOn(0, 1, 96, 100),
     &ConvStats::lostRange, 1, 0},
    {"NoProgramChangePlaysProgram0", Plain(), Track().noteOn(0, 1, 60, 100).noteOn(0, 1, 62, 100),
     &ConvStats::lostInstruments, 0, 2},
    {"NoProgramChangeAndNoXiForProgram0", With([](ConvSettings& s) { s.Inst[0].clear(); }),
     Track().noteOn(0, 1, 60, 100).noteOn(0, 1, 62, 100), &ConvStats::lostInstruments, 2, 0},
    {"ProgramWithoutXi", Plain(), Chord(1, 3, 5), &ConvStats::lostInstruments, 3, 0},
    {"ZeroVolumeIgnored", With([](ConvSettings& s) { s.IgnoreZeroVol = 1; }),
     Track().program(0, 1, 0).controller(0, 1, 7, 0).noteOn(0, 1, 60, 100), &ConvStats::lostZeroVolume, 1, 0},
    {"ZeroVolumeKept", Plain(), Track().program(0, 1, 0).controller(0, 1, 7, 0).noteOn(0, 1, 60, 100),
     &ConvStats::lostZeroVolume, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(ConvXM, LostNoteTest, ::testing::ValuesIn(kLossCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ConvXM, LostProgramIsCountedPerProgram)
{
    Conversion c(Song(Chord(1, 3, 5)), Plain());
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Stats().lostPerProgram[5], 3);

    // A channel without a program change plays program 0, and loses its
    // notes to it when it has no XI.
    ConvSettings s = Plain();
    s.Inst[0].clear();
    Conversion d(Song(Track().noteOn(0, 2, 60, 100)), s);
    ASSERT_TRUE(d.Convert());
    EXPECT_EQ(d.Stats().lostPerProgram[0], 1);
}

TEST(ConvXM, ProgramsWithTheSameXiShareAnInstrument)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).program(0, 2, 1).noteOn(0, 2, 64, 100).program(0, 3, 40).noteOn(0, 3, 67, 100);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Cell(0, 0, 0).instrument, 1);
    EXPECT_EQ(c.Cell(0, 0, 1).instrument, 1);  // program 1 plays piano.xi as program 0 does
    EXPECT_EQ(c.Cell(0, 0, 2).instrument, 2);
    EXPECT_EQ(c.Stats().instrumentTable[1], 2);  // the shared entry names its last user
    EXPECT_EQ(c.engine->Header().instruments, 2);
}

// ---- Channels ------------------------------------------------------------------------

TEST(ConvXM, RepeatedNoteReusesItsChannelUnlessHeld)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).noteOn(kQuarter, 1, 60, 90);  // no note-off between
    t.controller(kQuarter, 1, 64, 127).noteOff(0, 1, 60).noteOn(kQuarter, 1, 60, 80);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Cell(0, 16, 0).note, 61);
    EXPECT_EQ(c.Cell(0, 48, 0).note, 0);
    EXPECT_EQ(c.Cell(0, 48, 1).note, 61) << "the held note keeps channel 0";
}

TEST(ConvXM, NoteOffAndNoteOnInOneRowTakeTheChannelAgain)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).noteOff(kQuarter, 1, 60).noteOn(0, 1, 62, 100);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Cell(0, 16, 0).note, 63);
    EXPECT_EQ(c.Cell(0, 17, 0).note, 0) << "the queued key-off went with the queue";
    EXPECT_EQ(c.Cell(0, 16, 1).note, 0);
}

// Every allowed channel busy: the note takes the channel whose note is
// missed least, and the note there ends.
struct StealCase {
    const char* name;
    Track track;     // four notes on four channels, then the fifth note
    int channel;     // where the fifth note goes, -1 when it is lost
};

class StealTest : public ::testing::TestWithParam<StealCase> {};

TEST_P(StealTest, TakesTheChannelMissedLeast)
{
    const StealCase& k = GetParam();
    ConvSettings s = Plain();
    s.Channels = 4;
    Conversion c(Song(k.track), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Stats().lostChannels, k.channel < 0 ? 1 : 0);
    if (k.channel < 0) return;
    EXPECT_EQ(c.Cell(0, 16, k.channel).note, 73) << "the new note cuts the old one in its own cell";
    for (int d = 0; d < 4; ++d) {
        if (d == k.channel) continue;
        EXPECT_EQ(c.Cell(0, 16, d).note, 0) << d;
    }
}

Track FourThenOne(Track t, int channel)
{
    return t.noteOn(kQuarter, channel, 72, 100);
}

const StealCase kStealCases[] = {
    // Notes start on XM channels 0..3 in the order they are read: 0 is the oldest.
    {"OldestOfAll", FourThenOne(Track().noteOn(0, 1, 60, 100).noteOn(0, 1, 61, 100).noteOn(0, 1, 62, 100).noteOn(0, 1, 63, 100), 2), 0},
    {"OldestOfItsOwnChannel",
     FourThenOne(Track().noteOn(0, 1, 60, 100).noteOn(0, 2, 61, 100).noteOn(0, 1, 62, 100).noteOn(0, 2, 63, 100), 2), 1},
    {"OldestHeldOnlyByThePedal",
     FourThenOne(Track().controller(0, 1, 64, 127).noteOn(0, 1, 60, 100).noteOn(0, 1, 61, 100).noteOn(0, 1, 62, 100)
                     .noteOn(0, 1, 63, 100).noteOff(0, 1, 62), 1), 2},
    {"NotesOfThisRowAreKept",
     Track().noteOn(0, 1, 60, 100).noteOn(0, 1, 61, 100).noteOn(0, 1, 62, 100).noteOn(0, 1, 63, 100).noteOn(0, 1, 64, 100), -1},
};
INSTANTIATE_TEST_SUITE_P(ConvXM, StealTest, ::testing::ValuesIn(kStealCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ConvXM, NoteThatCannotSoundTakesNoChannel)
{
    // The fifth note is of a program without an XI: it is lost for that.
    Track t;
    t.noteOn(0, 1, 60, 100).noteOn(0, 1, 61, 100).noteOn(0, 1, 62, 100).noteOn(0, 1, 63, 100);
    t.program(kQuarter, 2, 5).noteOn(0, 2, 72, 100);
    ConvSettings s = Plain();
    s.Channels = 4;
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert());
    for (int d = 0; d < 4; ++d) EXPECT_EQ(c.Cell(0, 16, d).note, 0) << d;
    EXPECT_EQ(c.Stats().lostInstruments, 1);
    EXPECT_EQ(c.Stats().lostPerProgram[5], 1);
    EXPECT_EQ(c.Stats().lostChannels, 0);
}

// ---- Keys above the key map ---------------------------------------------------------

TEST(ConvXM, KeysAbove95PlayOctaveTunedCopiesWrittenLower)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 95, 100).noteOn(0, 1, 96, 100).noteOn(0, 1, 107, 100).noteOn(0, 1, 127, 100);
    t.program(0, 2, 40).noteOn(0, 2, 100, 100);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert()) << c.error;
    struct Seen {
        int note, instrument;
    };
    // Key 96 and 107: one octave down on copy 2; key 127: three octaves on copy 3.
    const Seen expected[] = {{96, 1}, {85, 2}, {96, 2}, {92, 3}, {89, 5}};
    for (int d = 0; d < 5; ++d) {
        EXPECT_EQ(c.Cell(0, 0, d).note, expected[d].note) << d;
        EXPECT_EQ(c.Cell(0, 0, d).instrument, expected[d].instrument) << d;
    }
    const ConvStats& st = c.Stats();
    EXPECT_EQ(st.instrumentTable[2], 1);
    EXPECT_EQ(st.instrumentOctaves[2], 1);
    EXPECT_EQ(st.instrumentOctaves[3], 3);
    EXPECT_EQ(st.instrumentTable[4], 41);  // the violin itself, then its copy
    EXPECT_EQ(st.instrumentOctaves[5], 1);
    EXPECT_EQ(st.lostRange, 0);
}

TEST(ConvXM, ProgramChangeNeverPicksAnOctaveCopy)
{
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 100, 100).program(0, 2, 1).noteOn(0, 2, 60, 100);
    Conversion c(Song(t), Plain());
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Cell(0, 0, 1).instrument, 1) << "program 1 shares program 0's XI, not its copy";
}

// ---- The tick of a note -------------------------------------------------------------

TEST(ConvXM, ControllersAtTheTickOfANoteActBeforeItStarts)
{
    // The wheel is reset and the volume set right after the note-on, at its tick.
    Track t;
    t.program(0, 1, 0).pitchWheel(0, 1, 8191).noteOff(kQuarter, 1, 60);
    t.noteOn(kQuarter, 1, 62, 100).pitchWheel(0, 1, 0).controller(0, 1, 7, 127).program(0, 1, 40);
    ConvSettings s = Plain();
    s.Pan = 0;
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    const XMCell& cell = c.Cell(0, 32, 0);
    EXPECT_EQ(cell.note, 63) << "not two semitones sharp";
    EXPECT_EQ(cell.effect, 0) << "and no slide down";
    EXPECT_EQ(cell.instrument, 2) << "the program of the note's tick";
    // f = 128 x 128 x 120 / 128 / 100 = 153; g = 101 x 153 / 128 = 120.
    EXPECT_EQ(cell.volume, XMCell::kSetVolume + 120 / 2);
    EXPECT_EQ(c.Cell(0, 33, 0).effect, 0);
}

TEST(ConvXM, AutoChannelsRoundUpToEven)
{
    Conversion c(Song(Chord(1, 5)), Plain());
    EXPECT_EQ(c.engine->CalcChannels(), 6);
    Conversion one(Song(Chord(1, 1)), Plain());
    EXPECT_EQ(one.engine->CalcChannels(), 2);
    Conversion none(Song(Track()), Plain());
    EXPECT_EQ(none.engine->CalcChannels(), 2);
}

// Six parts of one channel double a four-note chord, and play it again
// legato: at the second chord's tick each part ends its note of a key and
// starts it again. The parts play one note per key, not one per part.
struct StackedCase {
    const char* name;
    bool hold;  // the hold pedal down throughout
};

class StackedNoteTest : public ::testing::TestWithParam<StackedCase> {};

TEST_P(StackedNoteTest, IdenticalNoteOnsOfOneTickAreOneNote)
{
    constexpr int kParts = 6;
    const int keys[] = {60, 64, 67, 72};
    Track t;
    t.program(0, 1, 0);
    if (GetParam().hold) t.controller(0, 1, 64, 127);
    for (int p = 0; p < kParts; ++p)
        for (int key : keys) t.noteOn(0, 1, key, 100);
    uint32_t wait = kQuarter;
    for (int p = 0; p < kParts; ++p)
        for (int key : keys) {
            t.noteOff(wait, 1, key).noteOn(0, 1, key, 100);
            wait = 0;
        }
    wait = kQuarter;
    for (int p = 0; p < kParts; ++p)
        for (int key : keys) {
            t.noteOff(wait, 1, key);
            wait = 0;
        }
    ConvSettings s = Plain();
    s.Channels = 0;
    Conversion counting(Song(t), s);
    // Both chords' notes ring on under the pedal: eight; else four.
    EXPECT_EQ(counting.engine->CalcChannels(), GetParam().hold ? 8 : 4);

    s.Channels = GetParam().hold ? 8 : 4;
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Stats().lostChannels, 0);
    EXPECT_EQ(c.Stats().notes, 2 * kParts * 4) << "every note-on is written, as part of its note";
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(c.Cell(0, 0, d).note, keys[d] + 1);
        if (!GetParam().hold) EXPECT_EQ(c.Cell(0, 16, d).note, keys[d] + 1) << "the second chord on the same channels";
    }
}

const StackedCase kStackedCases[] = {{"PedalUp", false}, {"PedalDown", true}};
INSTANTIATE_TEST_SUITE_P(ConvXM, StackedNoteTest, ::testing::ValuesIn(kStackedCases), test::CaseName());

TEST(ConvXM, NoteOfNoLengthStillPlaysARow)
{
    // On and off at one tick: the note is written and keyed off in the next row.
    Track t;
    t.program(0, 1, 0).noteOn(kQuarter, 1, 60, 100).noteOff(0, 1, 60);
    ConvSettings s = Plain();
    s.Pan = 0;
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, 16, 0).note, 61);
    EXPECT_EQ(c.Cell(0, 17, 0).note, XMCell::kKeyOff);
}

TEST(ConvXM, CalculationLeavesTheEngineAsNew)
{
    ConvSettings s = Plain();
    s.Channels = 6;
    Conversion c(Song(Chord(1, 5)), s);
    ASSERT_EQ(c.engine->CalcChannels(), 6);
    ASSERT_TRUE(c.Convert());
    EXPECT_EQ(c.Stats().notes, 5);
    EXPECT_EQ(c.engine->Header().channels, 6);
}

TEST(ConvXM, NotesLeftPlayingAreReportedOnce)
{
    Conversion one(Song(Chord(1, 1)), Plain());
    ASSERT_TRUE(one.Convert());
    EXPECT_EQ(one.notes, std::vector<std::string>{
                             "Conversion Note: There is 1 note left playing at the end of the file.\nThis may mean "
                             "that the file is corrupt."});
    Conversion three(Song(Chord(1, 3)), Plain());
    ASSERT_TRUE(three.Convert());
    EXPECT_EQ(three.notes, std::vector<std::string>{
                               "Conversion Note: There are 3 notes left playing at the end of the file.\nThis may "
                               "mean that the file is corrupt."});
}

// ---- Drums ---------------------------------------------------------------------------

class DrumTest : public ::testing::Test {
protected:
    // Drum XI n covers keys 35 + 2n and 36 + 2n with samples 1 and 2.
    ConvSettings DrumSettings()
    {
        ConvSettings s = Plain();
        s.DrumChan = 10;
        for (int n = 0; n < 4; ++n) {
            xi::Instrument kit;
            kit.name = "kit " + std::to_string(n);
            kit.samples = {xi::Sample::Empty(), {.name = "a", .points = std::vector<int32_t>(8363, 1)},
                           {.name = "b", .points = std::vector<int32_t>(100, 1), .loopType = 1, .loopLength = 50}};
            kit.keyMap[35 + 2 * n] = 1;
            kit.keyMap[36 + 2 * n] = 2;
            const xi::Bytes bytes = xi::Build(kit);
            s.DrumInst[n] = dir_.Write("kit" + std::to_string(n) + ".xi", std::string(bytes.begin(), bytes.end()));
        }
        return s;
    }
    test::TempDir dir_;
};

TEST_F(DrumTest, KeysFindTheFirstDrumXiThatCoversThem)
{
    Track t;
    t.noteOn(0, 10, 35, 100).noteOn(0, 10, 42, 100).noteOn(0, 10, 41, 100).noteOn(0, 10, 60, 100);
    Conversion c(Song(t), DrumSettings());
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, 0, 0).instrument, 1);  // drum XI 1
    EXPECT_EQ(c.Cell(0, 0, 1).instrument, 2);  // drum XI 4, the second instrument used
    EXPECT_EQ(c.Cell(0, 0, 2).instrument, 2);  // drum XI 4 again, its sample 1 (key 41 = 35 + 6)
    EXPECT_EQ(c.Stats().instrumentTable[1], 200);
    EXPECT_EQ(c.Stats().instrumentTable[2], 203);
    EXPECT_EQ(c.Stats().lostDrums, 1);
    EXPECT_EQ(c.Stats().lostPerDrumNote[60], 1);
    EXPECT_EQ(c.Stats().drumSampleUse[0][1], 1);
    EXPECT_EQ(c.Stats().drumSampleUse[3][2], 1);
    // A one-shot sample of 8363 frames plays a second at C-4; a looped one is not timed.
    EXPECT_NEAR(c.Stats().drumSampleLength[0][1], 1.0, 1e-9);
    EXPECT_EQ(c.Stats().drumSampleLength[0][2], 0.0);
}

TEST_F(DrumTest, AutoDurationEndsADrumByItselfAndIgnoresItsNoteOff)
{
    ConvSettings s = DrumSettings();
    s.HoldDrums = 1;
    Track t;
    t.noteOn(0, 10, 35, 100).noteOff(1, 10, 35);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    // A row at speed 2 and 160 BPM lasts 2 * 60 / (160 * 24) = 1/32 s, and the
    // countdown starts in the drum's own row: the second is over in row 31.
    EXPECT_EQ(c.Cell(0, 1, 0).note, 0);
    EXPECT_EQ(c.Cell(0, 30, 0).note, 0);
    EXPECT_EQ(c.Cell(0, 31, 0).note, XMCell::kKeyOff);
}

TEST_F(DrumTest, MissingDrumXiFailsWithItsPath)
{
    ConvSettings s = DrumSettings();
    s.DrumInst[2] = dir_.Path("gone.xi");
    Conversion c(Song(Track().noteOn(0, 10, 35, 100)), s);
    EXPECT_FALSE(c.Convert());
    EXPECT_EQ(c.error, "Can't open the instrument file - " + dir_.Path("gone.xi"));
    s.DrumInst[2] = dir_.Write("text.xi", "just text");
    Conversion text(Song(Track().noteOn(0, 10, 35, 100)), s);
    EXPECT_FALSE(text.Convert());
    EXPECT_EQ(text.error, "The file - " + dir_.Path("text.xi") + " - is not an XI instrument file");
}

// The instrument-table value (program + 1, 200.. a drum XI) of the note of
// MIDI key `key` in `row` of the first pattern; 0 where none plays it.
int ValuePlaying(const Conversion& c, int row, int key)
{
    for (int d = 0; d < c.settings.Channels; ++d)
        if (const XMCell& cell = c.Cell(0, row, d); cell.note == key + 1 && cell.instrument != 0)
            return c.Stats().instrumentTable[cell.instrument];
    return 0;
}

// A GS part assignment for part `part` in GS's order (0 = channel 10).
smf::Bytes GsRhythmPart(int part, int map)
{
    const int sum = (128 - (0x40 + (0x10 | part) + 0x15 + map) % 128) % 128;
    return {0x41, 0x10, 0x42, 0x12, 0x40, static_cast<uint8_t>(0x10 | part), 0x15, static_cast<uint8_t>(map),
            static_cast<uint8_t>(sum), 0xF7};
}

TEST_F(DrumTest, XgDrumBankPlaysTheKitOnItsChannelUntilAnotherBank)
{
    Track t;
    t.program(0, 1, 40).controller(0, 11, 0, 127).program(0, 11, 0);
    t.noteOn(0, 11, 35, 100).noteOn(0, 10, 37, 100).noteOn(0, 1, 60, 100);
    t.noteOff(kQuarter, 11, 35).noteOff(0, 10, 37).noteOff(0, 1, 60);
    // Back to programs: the channel plays the program it was last given, 0, until it gets another.
    t.controller(0, 11, 0, 0).noteOn(0, 11, 62, 100).noteOff(kQuarter, 11, 62);
    t.program(0, 11, 40).noteOn(0, 11, 64, 100).noteOff(kQuarter, 11, 64);
    Conversion c(Song(t), DrumSettings());
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(ValuePlaying(c, 0, 35), kFirstDrumEntry);      // channel 11's kick: drum XI 1
    EXPECT_EQ(ValuePlaying(c, 0, 37), kFirstDrumEntry + 1);  // the drum channel as ever
    EXPECT_EQ(ValuePlaying(c, 0, 60), 41);
    EXPECT_EQ(ValuePlaying(c, 16, 62), 1);
    EXPECT_EQ(ValuePlaying(c, 32, 64), 41);
    EXPECT_EQ(c.Stats().lostDrums, 0);
    EXPECT_EQ(c.Stats().drumChannels, 1 << 9 | 1 << 10);
    const ConversionReport report = BuildReport(c.settings, c.midi.Stats(), c.Stats());
    EXPECT_EQ(report.drumChannels, (std::vector<int>{10, 11}));
    EXPECT_EQ(report.drumChannelsText, "Drums\t: 10, 11");
}

// FluidSynth, set to read banks as XG does, judges which bank selects make
// channel 11 a drum part. It also takes banks 120..126 for drums and MSB 0
// for programs on channel 10, where a file without XG's drum bank keeps the
// drum channel here; neither is in the table.
TEST_F(DrumTest, XgBanksMakeDrumPartsWhereFluidSynthPlaysTheDrumBank)
{
    const std::vector<std::vector<int>> cases = {{127}, {127, 0}, {127, 64}, {8}, {0, 127}};
    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> fluid(new_fluid_settings(),
                                                                             delete_fluid_settings);
    fluid_settings_setstr(fluid.get(), "synth.midi-bank-select", "xg");
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    const ConvSettings settings = DrumSettings();
    for (const std::vector<int>& banks : cases) {
        std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth(new_fluid_synth(fluid.get()),
                                                                          delete_fluid_synth);
        ASSERT_NE(fluid_synth_sfload(synth.get(), "/usr/share/sounds/sf2/TimGM6mb.sf2", 1), FLUID_FAILED);
        Track t;
        for (const int bank : banks) {
            t.controller(0, 11, 0, bank);
            fluid_synth_cc(synth.get(), 10, 0, bank);
        }
        t.program(0, 11, 0).noteOn(0, 11, 35, 100).noteOff(kQuarter, 11, 35);
        fluid_synth_program_change(synth.get(), 10, 0);
        fluid_preset_t* preset = fluid_synth_get_channel_preset(synth.get(), 10);
        ASSERT_NE(preset, nullptr);
        const bool fluidDrums = fluid_preset_get_banknum(preset) == 128;
        Conversion c(Song(t), settings);
        ASSERT_TRUE(c.Convert()) << c.error;
        EXPECT_EQ(ValuePlaying(c, 0, 35) >= kFirstDrumEntry, fluidDrums) << "banks " << ::testing::PrintToString(banks);
    }
}

TEST_F(DrumTest, GsPartAssignmentMovesTheKit)
{
    // Part 0 (channel 10) to programs, part 2 (channel 2) to drum map 1.
    Track t;
    t.sysex(0, GsRhythmPart(0, 0)).sysex(0, GsRhythmPart(2, 1)).program(0, 10, 40);
    t.noteOn(0, 10, 60, 100).noteOn(0, 2, 35, 100).noteOff(kQuarter, 10, 60).noteOff(0, 2, 35);
    Conversion c(Song(t), DrumSettings());
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(ValuePlaying(c, 0, 60), 41);
    EXPECT_EQ(ValuePlaying(c, 0, 35), kFirstDrumEntry);
    EXPECT_EQ(c.Stats().drumChannels, 1 << 1);
}

// A reset gives every part its default back: channel 2, a drum part by
// GS's assignment, plays programs again, and channel 10, made a part of
// programs, plays the kit. A GS reset whose checksum fails, and GM off, reset nothing.
TEST_F(DrumTest, ResetsGiveTheDrumChannelBackItsKit)
{
    const struct {
        const char* name;
        smf::Bytes message;
        bool resets;
    } cases[] = {
        {"GS Reset", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}, true},
        {"GS mode 2", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x01, 0x40, 0xF7}, true},
        {"GS Reset, bad sum", {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x42, 0xF7}, false},
        {"XG System On", {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, true},
        {"GM System On", {0x7E, 0x7F, 0x09, 0x01, 0xF7}, true},
        {"GM2 System On", {0x7E, 0x7F, 0x09, 0x03, 0xF7}, true},
        {"GM System Off", {0x7E, 0x7F, 0x09, 0x02, 0xF7}, false},
    };
    for (const auto& test : cases) {
        Track t;
        t.sysex(0, GsRhythmPart(0, 0)).sysex(0, GsRhythmPart(2, 1)).program(0, 10, 40).program(0, 2, 40);
        t.noteOn(0, 10, 60, 100).noteOn(0, 2, 35, 100).noteOff(kQuarter, 10, 60).noteOff(0, 2, 35);
        t.sysex(0, test.message);
        t.noteOn(0, 10, 35, 100).noteOn(0, 2, 62, 100).noteOff(kQuarter, 10, 35).noteOff(0, 2, 62);
        Conversion c(Song(t), DrumSettings());
        ASSERT_TRUE(c.Convert()) << test.name << ": " << c.error;
        EXPECT_EQ(ValuePlaying(c, 0, 60), 41) << test.name;
        EXPECT_EQ(ValuePlaying(c, 0, 35), kFirstDrumEntry) << test.name;
        EXPECT_EQ(ValuePlaying(c, 16, 35), test.resets ? kFirstDrumEntry : 41) << test.name;
        EXPECT_EQ(ValuePlaying(c, 16, 62), test.resets ? 41 : 0) << test.name;  // a drum key without a sample is lost
        EXPECT_EQ(c.Stats().drumChannels, test.resets ? (1 << 1 | 1 << 9) : 1 << 1) << test.name;
    }
}

TEST_F(DrumTest, WithoutADrumChannelNoMessageMakesDrums)
{
    ConvSettings s = DrumSettings();
    s.DrumChan = 0;
    Track t;
    t.controller(0, 11, 0, 127).sysex(0, GsRhythmPart(2, 1)).noteOn(0, 11, 35, 100).noteOn(0, 2, 36, 100);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(ValuePlaying(c, 0, 35), 1);
    EXPECT_EQ(ValuePlaying(c, 0, 36), 1);
    EXPECT_EQ(c.Stats().drumChannels, 0);
    EXPECT_TRUE(BuildReport(c.settings, c.midi.Stats(), c.Stats()).drumChannels.empty());
}

// ---- The song's end ------------------------------------------------------------------

// What still sounds when the song ends stops in its last row, so that a
// song played in a loop starts afresh. At 1/64, 6 ticks a row.
struct EndSoundingCase {
    const char* name;
    bool drums;  // channel 10 plays the drum XIs, timed
    Track track;
    unsigned pattern;
    int row;  // the song's last
};

const EndSoundingCase kEndSoundingCases[] = {
    {"NoteHeldByThePedal", false,
     Track().program(0, 1, 0).controller(0, 1, 64, 127).noteOn(0, 1, 60, 100).noteOff(48, 1, 60).end(66), 0, 18},
    {"NoteWithoutANoteOff", false, Track().program(0, 1, 0).noteOn(0, 1, 60, 100).end(600), 1, 35},
    // The drum sample plays a second, 32 rows at speed 2 and 160 BPM.
    {"TimedDrum", true, Track().noteOn(0, 10, 35, 100).noteOff(1, 10, 35).end(59), 0, 9},
};

class EndSoundingTest : public DrumTest, public ::testing::WithParamInterface<EndSoundingCase> {};

TEST_P(EndSoundingTest, KeyOffInTheLastRow)
{
    const EndSoundingCase& k = GetParam();
    ConvSettings s = k.drums ? DrumSettings() : Plain();
    s.HoldDrums = k.drums;
    Conversion c(smf::File(0, kDivision, {k.track}), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    ASSERT_EQ(c.engine->Patterns().size(), k.pattern + 1);
    ASSERT_EQ(c.engine->Patterns().back().rows(), k.row + 1);
    EXPECT_EQ(c.Cell(k.pattern, k.row, 0).note, XMCell::kKeyOff);
}

INSTANTIATE_TEST_SUITE_P(ConvXM, EndSoundingTest, ::testing::ValuesIn(kEndSoundingCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Effects -------------------------------------------------------------------------

TEST(ConvXM, PitchWheelBecomesPortamento)
{
    // 125 beats per minute at 1/16: 500 rows per minute, speed 6 at 125 BPM.
    // A wheel of 8191 with range 2: U = 5 * 8192 / 32 = 1280, t = (8191 + 640) / 1280 = 6.
    ConvSettings s = Plain();
    s.Quantize = ConvSettings::kQuantize16th;
    s.DefTempo = 125;
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).pitchWheel(kQuarter, 1, 8191).pitchWheel(kQuarter, 1, 0);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.engine->Header().defaultSpeed, 6);
    EXPECT_EQ(c.Cell(0, 4, 0).effect, XMCell::kPortamentoUp);
    EXPECT_EQ(c.Cell(0, 4, 0).param, 6 + 1);
    EXPECT_EQ(c.Cell(0, 8, 0).effect, XMCell::kPortamentoDown);
    EXPECT_EQ(c.Cell(0, 8, 0).param, 6 + 1);
}

TEST(ConvXM, PitchBendBeyondTheRangeIsClampedAndCounted)
{
    // At speed 2 a full wheel with range 24 is 390 units, more than the 255 a
    // position can hold: the note bends 255 units down and the song goes on.
    Track t;
    t.program(0, 3, 0).controller(0, 3, 101, 0).controller(0, 3, 100, 0).controller(0, 3, 6, 24);
    t.noteOn(0, 3, 60, 100).pitchWheel(1, 3, -8192).pitchWheel(47, 3, 0).noteOff(96, 3, 60);
    Conversion c(Song(t), Plain());  // 1920 rows per minute: speed 2
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Stats().clampedBends, 1);
    int down = 0, up = 0;
    for (int row = 0; row < 24; ++row) {
        const XMCell& cell = c.Cell(0, row, 0);
        if (cell.effect == XMCell::kPortamentoDown) down += cell.param - 1;
        if (cell.effect == XMCell::kPortamentoUp) up += cell.param - 1;
    }
    EXPECT_EQ(down, 255);
    EXPECT_EQ(up, 255) << "the wheel's return undoes the clamped bend exactly";
}

TEST(ConvXM, BendThatATempoChangeTakesBeyondReachIsClamped)
{
    // 22 beats at 1/16 is speed 9 at 33 BPM: with range 24 a full wheel is
    // 48 units of 8 ticks; at 375 beats (1500 rows a minute: speed 2 at 125
    // BPM) it would be 384 units of one.
    Track t;
    t.tempo(0, 60000000 / 22).program(0, 1, 0).controller(0, 1, 101, 0).controller(0, 1, 100, 0);
    t.controller(0, 1, 6, 24).noteOn(0, 1, 60, 100).pitchWheel(kQuarter, 1, 8191).tempo(kQuarter, 160000);
    t.noteOff(kQuarter, 1, 60);
    ConvSettings s = Plain();
    s.Quantize = ConvSettings::kQuantize16th;
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.engine->Header().defaultSpeed, 9);
    EXPECT_EQ(c.Stats().clampedBends, 1);
}

TEST(ConvXM, TempoLimitsDependOnPitchAndModulation)
{
    // 960000000 / 313622 = 3061 rows per minute at 1/64.
    Track t;
    t.tempo(0, 313622).noteOn(0, 1, 60, 100);
    Conversion fast(Song(t), Plain());
    EXPECT_FALSE(fast.Convert());
    EXPECT_EQ(fast.error, "A too FAST tempo is used, use a coarser quantization value (towards 1/16).");

    ConvSettings coarse = Plain();
    coarse.Pitch = 0;
    coarse.Modulation = 0;
    Conversion ok(Song(t), coarse);
    EXPECT_TRUE(ok.Convert()) << ok.error;

    ConvSettings slow = Plain();
    slow.Quantize = ConvSettings::kQuantize16th;
    slow.DefTempo = 20;  // 80 rows per minute
    Conversion tooSlow(Song(Track()), slow);
    EXPECT_FALSE(tooSlow.Convert());
    EXPECT_EQ(tooSlow.error, "A too SLOW tempo is used, use a finer quantization value (towards 1/64).");
}

TEST(ConvXM, ModulationWithoutSensitivityWritesNoVibrato)
{
    for (int16_t sensitivity : {0, 2}) {
        ConvSettings s = Plain();
        s.ModSens[0] = sensitivity;
        Track t;
        t.program(0, 1, 0).noteOn(0, 1, 60, 100).controller(kQuarter, 1, 1, 64);
        Conversion c(Song(t), s);
        ASSERT_TRUE(c.Convert());
        EXPECT_EQ(c.Cell(0, 16, 0).effect == XMCell::kVibratoEffect, sensitivity != 0) << sensitivity;
        EXPECT_EQ(c.Cell(0, 17, 0).effect == XMCell::kVibratoEffect, sensitivity != 0) << "continued";
    }
}

TEST(ConvXM, BoostedNoteIsSetBackByAVolumeController)
{
    ConvSettings s = Plain();
    s.DefVolume = 127;
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 99).controller(kQuarter, 1, 7, 127);
    Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert());
    // Start: f = 128 * 128 * 120 / 128 / 100 = 153, g = 100 * 153 / 128 = 119: volume 59.5, written 60.
    EXPECT_EQ(c.Cell(0, 0, 0).volume, 0x10 + 60);
    // The controller caps f at 128: 100 * 128 / 256 = 50, the unboosted level.
    EXPECT_EQ(c.Cell(0, 16, 0).volume, 0x10 + 50);
}

// ---- Patterns -------------------------------------------------------------------------

TEST(ConvXM, DuplicatePatternsAreRemovedWhenAsked)
{
    // Patterns A, B, A, B at 1/64 (a pattern is four quarters), the song
    // ending with the fourth, at 93.75 beats: speed 2 at 125 BPM, which
    // keeps the time with no BPM steps that would tell the patterns apart.
    Track t;
    t.tempo(0, 640000).program(0, 1, 0);
    for (int p = 0; p < 4; ++p) {
        const int key = p % 2 ? 64 : 60;
        t.noteOn(p == 0 ? 0 : 2 * kQuarter, 1, key, 100).noteOff(2 * kQuarter, 1, key);
    }
    t.end(2 * kQuarter);
    for (bool optimize : {true, false}) {
        ConvSettings s = Plain();
        s.Pan = 0;
        s.Optimization = optimize ? ConvSettings::kRemoveDuplicatePatterns : 0;
        Conversion c(smf::File(0, kDivision, {t}), s);
        ASSERT_TRUE(c.Convert());
        const auto& h = c.engine->Header();
        ASSERT_EQ(h.songLength, 4);
        const std::vector<int> order(h.order.begin(), h.order.begin() + h.songLength);
        if (optimize) {
            // Pattern 0 differs from pattern 2 by the tempo effects of its first row.
            EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 1}));
            EXPECT_EQ(h.patterns, 3);
            EXPECT_EQ(c.engine->Patterns().size(), 3u);
        } else {
            EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
            EXPECT_EQ(h.patterns, 4);
        }
        EXPECT_EQ(c.Stats().patterns, h.patterns);
    }
}

TEST(ConvXM, AMIDIFileNamedLikeItsModuleIsNeverReplaced)
{
    test::TempDir dir;
    smf::Track track;
    track.noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end();
    const smf::Bytes song = smf::File(0, 96, {track});
    const std::string bytes(song.begin(), song.end());
    ConvSettings settings = Plain();
    settings.MIDIFileName = dir.Write("song.xm", bytes);  // its module would be song.xm too
    dir.NotAModule("song.xm");
    Conversion c(song, settings);
    ASSERT_TRUE(c.Convert());
    EXPECT_FALSE(c.engine->WriteXM());
    EXPECT_EQ(c.engine->ConvErrorText(), "Can't create the file");
    EXPECT_EQ(dir.Read("song.xm"), bytes);
}

TEST(ConvXM, ModulePathReplacesOnlyTheFileNamesExtension)
{
    EXPECT_EQ(ConvXM::ModulePath("/music/TUNE.MID"), "/music/TUNE.xm");
    EXPECT_EQ(ConvXM::ModulePath("/music/v1.2/song"), "/music/v1.2/song.xm");
    EXPECT_EQ(ConvXM::ModulePath("song"), "song.xm");
    EXPECT_EQ(ConvXM::ModulePath("/music/.hidden"), "/music/.hidden.xm");
    EXPECT_EQ(ConvXM::ModulePath("a.b.mid"), "a.b.xm");
}

} // namespace
} // namespace sevrak
