/*
 * Builds small MIDI files in memory with the smf writer, loads them through MIDIfile and compares
 * the events, statistics, names and error codes with values worked out by hand. Loaded carries
 * most tests: it holds the settings, the reader and the load result, and AllEvents and EventsAt
 * then give back the events by pattern and row. Tables of cases feed the parameterised tests,
 * while single tests cover the rest. Many tests leave the settings at their defaults and so lean
 * on a 1/64 grid, where division 96 gives 6 ticks a row, 64 rows and 384 ticks a pattern.
 */
#include "engine/midi_file.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/smf_writer.h"
#include "tests/support/midi_load.h"

namespace sevrak {
namespace {

using test::PrintTo;

using smf::Bytes;
using smf::operator+;
using smf::Track;
using test::AllEvents;
using test::EventsAt;

// One load with all it needs. The result is stored and not asserted here, so that the error tests
// can use the same helper for files that must be refused.
struct Loaded {
    // midi is built from the member settings, not from the parameter s, which has been moved from
    // by then.
    explicit Loaded(const Bytes& file, ConvSettings s = {}) : settings(std::move(s)), midi(settings)
    {
        ok = midi.LoadBytes(file);
    }
    // Must stay declared before midi: members are initialised in the order of declaration, and
    // midi's initialiser reads settings.
    ConvSettings settings;
    MIDIfile midi;
    bool ok;
};

// Events on the grid's rows as RoundDown asks, notes without their tick.
ConvSettings Quantized(int16_t quantize, bool roundDown)
{
    ConvSettings s;
    // 0 is the 1/64 grid, 1 is 1/32 and 2 is 1/16, so a larger number means longer rows.
    s.Quantize = quantize;
    s.RoundDown = roundDown;
    // With NoteDelay on, a note stays in the row it falls in and carries an offset, which would
    // hide the rounding under test. Tick 12 of a 24-tick row gives row 0 with offset 128 in that
    // mode, but row 1 here.
    s.NoteDelay = 0;
    return s;
}

// The track runs on for a quarter: an event at the song's very end goes into
// its last row.
Bytes OneNoteAt(uint16_t division, uint32_t tick)
{
    // The note is the only event the reader should store, so callers can check that there is
    // exactly one and look at its place alone.
    return smf::File(0, division, {Track().noteOn(tick, 1, 60, 100).end(division)});
}

// ---- Placement on the grid -------------------------------------------------

struct PlacementCase {
    const char* name;
    uint16_t division;
    int16_t quantize;
    // True cuts off the part of a row, false goes to the nearest row with an exact half going up.
    bool roundDown;
    // Counted from the song's start. At division 960 and 1/16 a row is 240 ticks and a pattern
    // 15360, so tick 17280 leaves 1920 ticks past the first pattern, which is row 8 of pattern 1.
    uint32_t tick;
    unsigned pattern;
    // Within the pattern, 0 to 63; a note rounded past row 63 belongs to row 0 of the next
    // pattern.
    int row;
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, NoteLandsOnItsRow)
{
    const PlacementCase& c = GetParam();
    Loaded l(OneNoteAt(c.division, c.tick), Quantized(c.quantize, c.roundDown));
    ASSERT_TRUE(l.ok) << l.midi.MIDIErrorText();
    const auto all = AllEvents(l.midi);
    // Stops the test before all[0] could be read from an empty list.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].pattern, c.pattern);
    EXPECT_EQ(all[0].row, c.row);
}

// Division 96: at 1/16 a row is 24 ticks (half a row 12), at 1/32 12 (6),
// at 1/64 6 (3); a pattern is 1536, 768 and 384 ticks.
const PlacementCase kPlacementCases[] = {
    {"SixteenthJustBeforeHalfRowRoundsDown", 96, 2, false, 11, 0, 0},
    {"SixteenthAtHalfRowRoundsUp", 96, 2, false, 12, 0, 1},
    {"SixteenthRoundDownTruncatesHalfRow", 96, 2, true, 12, 0, 0},
    {"SixteenthRoundDownLastTickOfRow", 96, 2, true, 23, 0, 0},
    {"ThirtySecondJustBeforeHalfRow", 96, 1, false, 5, 0, 0},
    {"ThirtySecondAtHalfRow", 96, 1, false, 6, 0, 1},
    {"SixtyFourthAtHalfRow", 96, 0, false, 3, 0, 1},
    {"SixtyFourthRoundsIntoNextPattern", 96, 0, false, 383, 1, 0},
    {"SixtyFourthRoundDownStaysInLastRow", 96, 0, true, 383, 0, 63},
    {"ExactlyOnePatternLandsOnSecondBlock", 96, 2, true, 1536, 1, 0},
    {"Division480SixtyFourthHalfRow", 480, 0, false, 15, 0, 1},
    {"Division480JustBeforeHalfRow", 480, 0, false, 14, 0, 0},
    {"Division960ThirdQuarterOfSecondPattern", 960, 2, false, 16 * 960 + 2 * 960, 1, 8},
    // A 16-bit ticks-per-pattern would wrap for these.
    {"Division4096SixteenthSecondPattern", 4096, 2, true, 16 * 4096 + 4096, 1, 4},
    {"Division32767SixtyFourthQuarter", 32767, 0, true, 3 * 32767, 0, 48},
    {"Division1SixteenthEachTickIsFourRows", 1, 2, false, 3, 0, 12},
};

INSTANTIATE_TEST_SUITE_P(Midi, PlacementTest, ::testing::ValuesIn(kPlacementCases),
                         test::CaseName());

// With notes on their own tick (NoteDelay), every event goes to the row it
// falls in and a note keeps how far into the row it lies, in 256ths.
TEST(MidiPlacement, NotesThatKeepTheirTickCarryTheirOffset)
{
    struct Case {
        int16_t quantize;
        uint32_t tick;
        unsigned pattern;
        int row;
        // Ticks into the row times 256, divided by the ticks of a row and cut down: 3 * 256 / 6 is
        // 128, and 5 * 256 / 6 is 213.33, so 213.
        int offset;
    };
    const Case cases[] = {
        {0, 3, 0, 0, 128},     // half of a 6-tick row
        {0, 5, 0, 0, 213},     // 5/6 of it: nearer the next row, still in this one
        {0, 6, 0, 1, 0},
        {0, 383, 0, 63, 213},  // the last tick of the pattern stays in it
        {2, 12, 0, 0, 128},    // half of a 24-tick row
    };
    for (const Case& k : cases) {
        // NoteDelay keeps its default here; the expected offsets need it to be on.
        ConvSettings s;
        s.Quantize = k.quantize;
        Loaded l(OneNoteAt(96, k.tick), s);
        ASSERT_TRUE(l.ok) << l.midi.MIDIErrorText();
        const auto all = AllEvents(l.midi);
        ASSERT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].pattern, k.pattern) << k.tick;
        EXPECT_EQ(all[0].row, k.row) << k.tick;
        EXPECT_EQ(l.midi.Blocks()[k.pattern].Row(k.row)[0].offset, k.offset) << k.tick;
    }
}

// Every division, every grid: a note on a quarter-note line lands on the row
// of that quarter, rounded or not.
TEST(MidiPlacement, QuarterNotesLandExactlyForEveryDivision)
{
    for (int16_t quantize = 0; quantize <= 2; ++quantize) {
        // 16 rows a quarter at 1/64, 8 at 1/32 and 4 at 1/16.
        const unsigned rowsPerQuarter = 16u >> quantize;
        // 32767 is the largest division counted in ticks per quarter; with the top bit set the
        // field means frames per second instead.
        for (uint32_t division = 1; division <= 32767; ++division) {
            for (bool roundDown : {false, true}) {
                Track track;
                // One quarter inside the first pattern, one a little further on and one far out.
                // At 1/64 they are rows 16, 80 and 1072, which is row 16 of pattern 0, row 16 of
                // pattern 1 and row 48 of pattern 16.
                const uint32_t quarters[] = {1, 5, 67};
                uint32_t now = 0;
                for (uint32_t q : quarters) {
                    // Track takes the time since the previous event, so the absolute position is
                    // turned into a difference and now is moved along with it.
                    track.noteOn(q * division - now, 1, 60, 100);
                    now = q * division;
                }
                // The extra quarter before the track's end keeps the last note away from the
                // song's end, where it would be put into the last existing row and not into the
                // one worked out below.
                Loaded l(smf::File(0, static_cast<uint16_t>(division), {track.end(division)}), Quantized(quantize, roundDown));
                // The loops make 196602 loads, so the checks are ASSERTs: the first wrong division
                // ends the test instead of flooding the log.
                ASSERT_TRUE(l.ok) << division;
                const auto all = AllEvents(l.midi);
                ASSERT_EQ(all.size(), 3u);
                for (size_t i = 0; i < 3; ++i) {
                    const unsigned row = quarters[i] * rowsPerQuarter;
                    ASSERT_EQ(all[i].pattern, row / 64) << "division " << division << " quantize " << quantize;
                    ASSERT_EQ(all[i].row, static_cast<int>(row % 64)) << "division " << division << " quantize " << quantize;
                }
            }
        }
    }
}

// ---- Running status, meta and system-exclusive events ----------------------

TEST(MidiEvents, RunningStatusRepeatsTheLastChannelMessage)
{
    Track t;
    t.noteOn(0, 2, 60, 100).event(0, {62, 90}).event(0, {60, 0});  // the last is a note on of velocity 0
    t.program(1, 2, 5).event(0, {7});  // one data byte each; a tick later, so that they stay behind the notes
    Loaded l(smf::File(0, 96, {t.end()}));
    ASSERT_TRUE(l.ok);
    const auto row = EventsAt(l.midi, 0, 0);
    // The loop below indexes expected by the size of row, so the two must both hold five entries
    // before it starts.
    ASSERT_EQ(row.size(), 5u);
    const MIDIEvent expected[] = {
        MIDIEvent::Make(MIDIEvent::kNoteOn, 2, 60, 100), MIDIEvent::Make(MIDIEvent::kNoteOn, 2, 62, 90),
        MIDIEvent::Make(MIDIEvent::kNoteOn, 2, 60, 0),   MIDIEvent::Make(MIDIEvent::kProgram, 2, 5, 0),
        MIDIEvent::Make(MIDIEvent::kProgram, 2, 7, 0),
    };
    // Comparing the whole status byte checks kind and channel together, which shows that running
    // status keeps the channel too. A program change has a single data byte, and its data2 is
    // expected to be 0.
    for (size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row[i].status, expected[i].status) << i;
        EXPECT_EQ(row[i].data1, expected[i].data1) << i;
        EXPECT_EQ(row[i].data2, expected[i].data2) << i;
    }
    EXPECT_EQ(l.midi.Stats().notes, 2);  // velocity 0 is not a note
}

// The file standard lets meta and system-exclusive events end running status, but this reader
// carries it on across them. Each pair of data bytes after such an event must therefore still be
// read as a controller of channel 1.
TEST(MidiEvents, MetaAndSysExAreSkippedAndKeepRunningStatus)
{
    Track t;
    // Controller 7 makes a good probe because volume is not merged within a row: all five values
    // stay visible in row 0. With pan only the last one would be left.
    t.controller(0, 1, 7, 100);
    t.meta(0, 0x01, Bytes{'t', 0xFF, 0x90, 0x2F, 'x'});  // text whose bytes look like events
    t.event(0, {7, 90});                                  // still controller 7 on channel 1
    // Starts like the messages of GsRhythmPart but ends before any address, so it must add no drum
    // part to the row.
    t.sysex(0, {0x41, 0x10, 0x42, 0xF7});
    t.event(0, {7, 80});
    t.sysex(0, {0x90, 0x40}, 0xF7);                       // escaped bytes are not events
    t.event(0, {7, 70});
    t.raw({0x00, 0xF8});                                  // a real-time byte carries nothing
    t.event(0, {7, 60});
    Loaded l(smf::File(0, 96, {t.end()}));
    ASSERT_TRUE(l.ok) << l.midi.MIDIErrorText();
    const auto row = EventsAt(l.midi, 0, 0);
    ASSERT_EQ(row.size(), 5u);
    const uint8_t values[] = {100, 90, 80, 70, 60};
    for (size_t i = 0; i < row.size(); ++i) {
        EXPECT_EQ(row[i].kind(), MIDIEvent::kController);
        EXPECT_EQ(row[i].data1, 7);
        EXPECT_EQ(row[i].data2, values[i]);
    }
    EXPECT_EQ(l.midi.Stats().volume, 5);
}

// The load has to succeed and the reader has to find its way back to the stream: the note that
// follows the stray bytes must arrive whole, in row 0 and with its own pitch.
TEST(MidiEvents, DataWithoutAnyStatusIsDropped)
{
    Loaded l(smf::File(0, 96, {Track().event(0, {60, 100}).noteOn(0, 1, 61, 100).end()}));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(EventsAt(l.midi, 0, 0).size(), 1u);
    EXPECT_EQ(EventsAt(l.midi, 0, 0)[0].data1, 61);
}

TEST(MidiEvents, AftertouchAndPressureAreDropped)
{
    Loaded l(smf::File(0, 96, {Track().aftertouch(0, 4, 60, 50).pressure(0, 4, 60).end()}));
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(AllEvents(l.midi).empty());
    // Dropped events must not mark their channel as used either.
    EXPECT_EQ(l.midi.ChannelMask(), 0);
}

// ---- Filters --------------------------------------------------------------

struct FilterCase {
    const char* name;
    int controller;
    // Points to the setting that switches this controller on or off.
    int16_t ConvSettings::*option;  // nullptr: kept whatever the options say
    int32_t MIDIStats::*count;      // nullptr: counted nowhere
    // Whether the reader stores this controller at all; an option can only take away a controller
    // that has true here.
    bool kept;
};

class ControllerFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ControllerFilterTest, ControllerIsKeptOnlyWithItsOption)
{
    const FilterCase& c = GetParam();
    // Cases without an option run twice with the same settings and must give the same answer both
    // times.
    for (bool on : {true, false}) {
        ConvSettings s;
        if (c.option) s.*c.option = on;
        // 200 does not fit the 7 bits of a data byte, so the same load also shows the clamping to
        // 127.
        Loaded l(smf::File(0, 96, {Track().controller(0, 1, c.controller, 200).end()}), s);
        ASSERT_TRUE(l.ok);
        // Modulation is kept with its option on and lost with it off. AllSoundOff has no option,
        // so it is kept in both rounds, and the reverb controller is kept in neither.
        const bool kept = c.kept && (on || !c.option);
        const auto all = AllEvents(l.midi);
        ASSERT_EQ(all.size(), kept ? 1u : 0u) << (on ? "on" : "off");
        if (kept) {
            EXPECT_EQ(all[0].event.data2, 127) << "values are clamped to 127";
        }
        // A null member pointer must not be applied to the statistics; cases without a counter
        // skip the check.
        if (c.count) {
            EXPECT_EQ(l.midi.Stats().*c.count, kept ? 1 : 0);
        }
        // Bit 0 stands for channel 1, and only a stored event sets it.
        EXPECT_EQ(l.midi.ChannelMask(), kept ? 1 : 0);
    }
}

// Two of the dropped controllers matter elsewhere. Controller 6 gives an event once a registered
// parameter has been selected, as kRpnCases shows, and controller 0 gives one when it changes a
// channel's drum part, as kDrumPartCases shows.
const FilterCase kFilterCases[] = {
    {"Modulation", 1, &ConvSettings::Modulation, &MIDIStats::modulation, true},
    {"Volume", 7, &ConvSettings::Volume, &MIDIStats::volume, true},
    {"Pan", 10, &ConvSettings::Pan, &MIDIStats::pan, true},
    {"Expression", 11, &ConvSettings::Expression, &MIDIStats::expression, true},
    {"Hold", 64, &ConvSettings::Hold, &MIDIStats::hold, true},
    {"AllSoundOff", 120, nullptr, nullptr, true},
    {"ResetAllControllers", 121, nullptr, nullptr, true},
    {"AllNotesOff", 123, nullptr, nullptr, true},
    {"ReverbIsDropped", 91, nullptr, nullptr, false},
    {"BankSelectIsDropped", 0, nullptr, nullptr, false},
    {"DataEntryWithoutRpnIsDropped", 6, nullptr, nullptr, false},
};

INSTANTIATE_TEST_SUITE_P(Midi, ControllerFilterTest, ::testing::ValuesIn(kFilterCases),
                         test::CaseName());

TEST(MidiFilters, PitchWheelNeedsPitchOption)
{
    for (bool on : {true, false}) {
        ConvSettings s;
        s.Pitch = on;
        Loaded l(smf::File(0, 96, {Track().pitchWheel(0, 3, 4096).end()}), s);
        ASSERT_TRUE(l.ok);
        ASSERT_EQ(AllEvents(l.midi).size(), on ? 1u : 0u);
        EXPECT_EQ(l.midi.Stats().pitch, on ? 1 : 0);
        if (on) {
            const MIDIEvent e = AllEvents(l.midi)[0].event;
            EXPECT_EQ(e.kind(), MIDIEvent::kPitchWheel);
            // The wheel's value is 14 bits wide, low seven bits first, with 8192 as its centre. An
            // offset of 4096 is stored as 12288, so data1 is 0 and data2 is 96.
            EXPECT_EQ(e.data1 | e.data2 << 7, 4096 + 8192);
        }
    }
}

TEST(MidiFilters, SwitchedOffChannelNeitherCountsNorMarks)
{
    ConvSettings s;
    // ChanOff counts from 0, while the events and the Track calls count channels from 1.
    s.ChanOff[2] = 1;  // MIDI channel 3
    Track t;
    // Three kinds of event on the switched-off channel, each with a counter of its own, and one
    // note on channel 4 to show that the other channels still come through.
    t.noteOn(0, 3, 60, 100).controller(0, 3, 7, 90).pitchWheel(0, 3, 100).noteOn(0, 4, 62, 100);
    Loaded l(smf::File(0, 96, {t.end()}), s);
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(AllEvents(l.midi).size(), 1u);
    EXPECT_EQ(AllEvents(l.midi)[0].event.channel(), 4);
    EXPECT_EQ(l.midi.Stats().notes, 1);
    EXPECT_EQ(l.midi.Stats().volume, 0);
    EXPECT_EQ(l.midi.Stats().pitch, 0);
    EXPECT_EQ(l.midi.Stats().channels, 1);
    // Channel n has bit n - 1, so channel 4 alone gives 8.
    EXPECT_EQ(l.midi.ChannelMask(), 1 << 3);
}

// ---- Merging within a row -------------------------------------------------

TEST(MidiMerge, LastValueOfARowSurvivesInThePlaceOfTheFirst)
{
    Track t;
    // A tick after the note (still row 0), so that the note keeps its place.
    t.controller(0, 1, 10, 20).noteOn(0, 1, 60, 100).controller(1, 2, 10, 99).controller(0, 1, 10, 40);
    // The wheel and modulation each get two values in the same row, of which the second must win.
    t.pitchWheel(0, 1, -100).pitchWheel(0, 1, 300).controller(0, 1, 1, 5).controller(0, 1, 1, 50);
    t.controller(0, 1, 7, 10).controller(0, 1, 7, 11);  // volume is not merged
    Loaded l(smf::File(0, 96, {t.end()}));
    ASSERT_TRUE(l.ok);
    const auto row = EventsAt(l.midi, 0, 0);
    // Ten events go in and seven are left: pan on channel 1, the wheel and modulation each lose
    // one to merging. Pan on channel 2 stays because merging looks at one channel at a time.
    ASSERT_EQ(row.size(), 7u);
    EXPECT_EQ(row[0].data1, 10);
    // The value of tick 1 has taken the slot of tick 0, ahead of the note.
    EXPECT_EQ(row[0].data2, 40);
    EXPECT_EQ(row[1].kind(), MIDIEvent::kNoteOn);
    EXPECT_EQ(row[2].channel(), 2);
    EXPECT_EQ(row[3].kind(), MIDIEvent::kPitchWheel);
    EXPECT_EQ(row[3].data1 | row[3].data2 << 7, 8192 + 300);
    EXPECT_EQ(row[4].data1, 1);
    EXPECT_EQ(row[4].data2, 50);
    EXPECT_EQ(row[5].data2, 10);
    EXPECT_EQ(row[6].data2, 11);
    // Merged events still count.
    EXPECT_EQ(l.midi.Stats().pan, 3);
    EXPECT_EQ(l.midi.Stats().pitch, 2);
    EXPECT_EQ(l.midi.Stats().modulation, 2);
}

TEST(MidiMerge, NoMergeAcrossRowsOrTracks)
{
    // Division 96 at 1/64: 6 ticks a row.
    Track first;
    // The second pan value comes 6 ticks later, which is exactly row 1, so it must not replace the
    // first one.
    first.controller(0, 1, 10, 20).controller(6, 1, 10, 30);
    Track second;
    second.controller(6, 1, 10, 40);
    // The second track runs on for 6 ticks, which makes the song two rows long. If both tracks
    // ended at tick 6, the song would have a single row and the events of tick 6 would go into row
    // 0.
    Loaded l(smf::File(1, 96, {first.end(), second.end(6)}));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(EventsAt(l.midi, 0, 0).size(), 1u);
    const auto row1 = EventsAt(l.midi, 0, 1);
    ASSERT_EQ(row1.size(), 2u);
    EXPECT_EQ(row1[0].data2, 30);  // track after track
    EXPECT_EQ(row1[1].data2, 40);
}

// ---- Order at the tick of a note -----------------------------------------

TEST(MidiOrder, WhatSetsAChannelAtTheTickOfItsNoteOnGoesBeforeIt)
{
    // Division 96 at 1/64: 6 ticks a row; everything below is in row 0.
    Track t;
    // The notes are written first on purpose, so that the settings below have to be moved ahead of
    // both of them to pass.
    t.noteOn(0, 1, 60, 100).noteOn(0, 1, 64, 100);                  // two note-ons of tick 0
    t.pitchWheel(0, 1, 0).program(0, 1, 5).controller(0, 1, 7, 99);  // set the channel at tick 0
    // Neither may move: the first belongs to a channel without a note at this tick, and all notes
    // off would no longer silence the two notes if it went before them.
    t.controller(0, 2, 10, 1).controller(0, 1, 123, 0);              // another channel; all notes off
    // A note-off moved ahead of its note-on would leave the note sounding. The pan of tick 1 stays
    // behind because only events of the note's own tick are moved.
    t.noteOff(0, 1, 60).controller(1, 1, 10, 2);                      // a note-off; a tick later
    Track other;
    // Goes ahead of the notes although its track is read later, but stays behind the settings of
    // the first track.
    other.controller(0, 1, 11, 50);  // the same channel and tick from another track
    Loaded l(smf::File(1, 96, {t.end(), other.end()}));
    ASSERT_TRUE(l.ok);
    std::vector<std::pair<int, int>> seen;  // kind, data1
    for (const MIDIEvent& e : EventsAt(l.midi, 0, 0)) seen.emplace_back(e.kind(), e.data1);
    const std::vector<std::pair<int, int>> expected = {
        {MIDIEvent::kPitchWheel, 0}, {MIDIEvent::kProgram, 5},   {MIDIEvent::kController, 7},
        {MIDIEvent::kController, 11}, {MIDIEvent::kNoteOn, 60},  {MIDIEvent::kNoteOn, 64},
        {MIDIEvent::kController, 10}, {MIDIEvent::kController, 123}, {MIDIEvent::kNoteOff, 60},
        {MIDIEvent::kController, 10},
    };
    EXPECT_EQ(seen, expected);
}

// ---- Drum parts --------------------------------------------------------------

// A GS part assignment: part `part` (GS's order) plays drum map `map`, 0 for
// programs; the checksum makes address, data and sum a multiple of 128.
Bytes GsRhythmPart(int part, int map, int checksumError = 0)
{
    // The part must be 0 to 15, as it fills the low four bits of the address byte. For part 0xA
    // and map 1 the bytes add up to 64 + 26 + 21 + 1 = 112, so the checksum is 16. The outer
    // remainder turns 128 into 0 when the sum is already a multiple of 128.
    const int sum = (128 - (0x40 + (0x10 | part) + 0x15 + map) % 128) % 128;
    // The list starts after the status byte, which Track::sysex writes. A checksumError other than
    // 0 spoils the sum, and the remainder keeps the result within seven bits.
    return {0x41, 0x10, 0x42, 0x12, 0x40, static_cast<uint8_t>(0x10 | part), 0x15, static_cast<uint8_t>(map),
            static_cast<uint8_t>((sum + checksumError) % 128), 0xF7};
}

struct DrumPartCase {
    const char* name;
    Track track;                               // at tick 0, before a note of channel 1
    std::vector<std::pair<int, int>> parts;    // the drum-part events in order: channel, drums
};

class DrumPartTest : public ::testing::TestWithParam<DrumPartCase> {};

TEST_P(DrumPartTest, GsAndXgMessagesMakeChannelsDrumParts)
{
    const DrumPartCase& c = GetParam();
    // The note and the track's end are added to a copy, because the case in the table is const.
    Track t = c.track;
    Loaded l(smf::File(0, 96, {t.noteOn(0, 1, 60, 100).end(96)}));
    ASSERT_TRUE(l.ok) << l.midi.MIDIErrorText();
    std::vector<std::pair<int, int>> parts;
    for (const auto& p : AllEvents(l.midi))
        if (p.event.kind() == MIDIEvent::kDrumPart) parts.emplace_back(p.event.channel(), p.event.data1);
    EXPECT_EQ(parts, c.parts);
    // The part's setting acts before the note of its tick.
    const std::vector<MIDIEvent> row = EventsAt(l.midi, 0, 0);
    // back() on an empty row would be undefined, so an empty row has to end the test here.
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.back().kind(), MIDIEvent::kNoteOn);
}

// The stored value only says whether the channel plays drums: map 2 gives 1, just as map 1 does.
// The message for another parameter has a correct checksum (64 + 26 + 22 + 1 = 113, and 128 - 113
// = 15), so it is dropped for its address alone. A bank other than 127 gives an event only when it
// ends a drum part set before.
const DrumPartCase kDrumPartCases[] = {
    // GS's part 0 is channel 10, parts 1..9 channels 1..9, A..F channels 11..16.
    {"GsPart0IsChannel10", Track().sysex(0, GsRhythmPart(0, 0)), {{10, 0}}},
    {"GsPart1IsChannel1", Track().sysex(0, GsRhythmPart(1, 1)), {{1, 1}}},
    {"GsPart9IsChannel9", Track().sysex(0, GsRhythmPart(9, 2)), {{9, 1}}},
    {"GsPartAIsChannel11", Track().sysex(0, GsRhythmPart(0xA, 1)), {{11, 1}}},
    {"GsPartFIsChannel16", Track().sysex(0, GsRhythmPart(0xF, 1)), {{16, 1}}},
    {"GsWrongChecksumIsDropped", Track().sysex(0, GsRhythmPart(0xA, 1, 1)), {}},
    {"GsOtherParameterIsNoPart", Track().sysex(0, {0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x16, 0x01, 0x0F, 0xF7}), {}},
    {"ContinuedPacketIsNoMessage", Track().sysex(0, GsRhythmPart(0xA, 1), 0xF7), {}},
    {"XgDrumBankOnChannel11", Track().controller(0, 11, 0, 127), {{11, 1}}},
    {"XgOtherBankEndsTheDrumPart", Track().controller(0, 11, 0, 127).controller(0, 11, 0, 0), {{11, 1}, {11, 0}}},
    {"OtherBankAloneChangesNothing", Track().controller(0, 10, 0, 0).controller(0, 3, 0, 8), {}},
};

INSTANTIATE_TEST_SUITE_P(Midi, DrumPartTest, ::testing::ValuesIn(kDrumPartCases), test::CaseName());

TEST(MidiDrumParts, SwitchedOffChannelGetsNoPart)
{
    ConvSettings s;
    s.ChanOff[10] = 1;
    // Both ways of making a drum part aim at channel 11, the one switched off through index 10.
    Loaded l(smf::File(0, 96, {Track().sysex(0, GsRhythmPart(0xA, 1)).controller(0, 11, 0, 127).end(96)}), s);
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(AllEvents(l.midi).empty());
}

// ---- Registered parameters -----------------------------------------------

struct RpnCase {
    const char* name;
    // Sent on channel 1 at tick 0 in this order. 101 and 100 are the high and low byte of the
    // parameter's number, and 6 is the data entry that sets its value.
    std::vector<std::pair<int, int>> controllers;  // number, value
    std::vector<int> ranges;                        // semitones of the stored range events
};

class RpnTest : public ::testing::TestWithParam<RpnCase> {};

TEST_P(RpnTest, DataEntryForParameterZeroSetsTheRange)
{
    Track t;
    for (auto [number, value] : GetParam().controllers) t.controller(0, 1, number, value);
    Loaded l(smf::File(0, 96, {t.end()}));
    ASSERT_TRUE(l.ok);
    std::vector<int> ranges;
    for (const auto& p : AllEvents(l.midi)) {
        // Other stored controllers, such as the volume in one of the cases, are passed over, so
        // that only range events are compared.
        if (p.event.kind() == MIDIEvent::kPitchRange) {
            EXPECT_EQ(p.event.data1, 0);
            ranges.push_back(p.event.data2);
        }
    }
    EXPECT_EQ(ranges, GetParam().ranges);
}

// A range needs both bytes of parameter 0 first, then data entry. The selection outlasts a data
// entry, so 3 and 5 both count, but another controller in between or the null parameter 127, 127
// ends it. All events share one row, which also shows that range events are not merged.
const RpnCase kRpnCases[] = {
    {"PitchBendRange", {{101, 0}, {100, 0}, {6, 12}}, {12}},
    {"OtherParameterIsDropped", {{101, 0}, {100, 1}, {6, 12}}, {}},
    {"RepeatedDataEntryKeepsTheSelection", {{101, 0}, {100, 0}, {6, 3}, {6, 5}}, {3, 5}},
    {"SecondSelectionRightAfterTheFirst", {{101, 0}, {100, 0}, {6, 3}, {101, 0}, {100, 0}, {6, 7}}, {3, 7}},
    {"OtherControllerCancelsTheSelection", {{101, 0}, {100, 0}, {7, 100}, {6, 3}}, {}},
    {"NullParameterStopsDataEntry", {{101, 0}, {100, 0}, {6, 4}, {101, 127}, {100, 127}, {6, 9}}, {4}},
    {"LowByteAloneSelectsNothing", {{100, 0}, {6, 3}}, {}},
};

INSTANTIATE_TEST_SUITE_P(Midi, RpnTest, ::testing::ValuesIn(kRpnCases),
                         test::CaseName());

// ---- Tempo ------------------------------------------------------------------

TEST(MidiTempo, StoredAsRowsPerMinuteWhateverTheTempoOption)
{
    struct Case {
        int16_t quantize;
        // The two bytes of the rows per minute, high byte first: 480 is 1 * 256 + 224, 960 is 3 *
        // 256 + 192 and 1920 is 7 * 256 + 128.
        uint8_t high, low;
    };
    // 120 beats per minute: 480 rows per minute at 1/16, 960 at 1/32, 1920 at 1/64.
    const Case cases[] = {{2, 1, 224}, {1, 3, 192}, {0, 7, 128}};
    for (const Case& c : cases) {
        ConvSettings s = Quantized(c.quantize, false);
        // Unlike the controller options, this one does not keep the event from being stored and
        // counted.
        s.Tempo = 0;
        Loaded l(smf::File(0, 96, {Track().tempo(0, 500000).end()}), s);
        ASSERT_TRUE(l.ok);
        const auto row = EventsAt(l.midi, 0, 0);
        ASSERT_EQ(row.size(), 1u);
        EXPECT_EQ(row[0].kind(), MIDIEvent::kTempo);
        EXPECT_EQ(row[0].data1, c.high) << c.quantize;
        EXPECT_EQ(row[0].data2, c.low) << c.quantize;
        EXPECT_EQ(l.midi.Stats().tempo, 1);
        EXPECT_EQ(l.midi.ChannelMask(), 0) << "tempo is no channel event";
    }
}

TEST(MidiTempo, AbsurdlyFastTempoIsHeldAtTheLargestValue)
{
    // One microsecond a quarter is 60 million beats per minute, or 960 million rows per minute at
    // 1/64. That is far beyond the 65535 that two bytes can hold.
    Loaded l(smf::File(0, 96, {Track().tempo(0, 1).end()}));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(EventsAt(l.midi, 0, 0)[0].data1, 0xFF);
    EXPECT_EQ(EventsAt(l.midi, 0, 0)[0].data2, 0xFF);
}

TEST(MidiTempo, RealTimeDivisionPlaysAtFixedTempo)
{
    // 30 frames per second, 120 ticks per frame: 3600 ticks a second, which
    // is 1800 per quarter note at 120 beats per minute.
    const uint16_t division = 0xE200 | 120;
    Track t;
    // The file's own tempo of 60 beats per minute must have no effect. At the fixed tempo the note
    // is 7200 / 1800 = 4 quarters in, which is 64 rows and so row 0 of pattern 1.
    t.tempo(0, 1000000).noteOn(7200, 1, 60, 100);  // 2 seconds: 4 quarters, one 1/64 pattern
    Loaded l(smf::File(0, division, {t.end(1800)}));
    ASSERT_TRUE(l.ok) << l.midi.MIDIErrorText();
    EXPECT_EQ(l.midi.Division(), 1800u);
    const auto start = EventsAt(l.midi, 0, 0);
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(start[0].kind(), MIDIEvent::kTempo);
    // 120 beats of 16 rows each; the file's tempo would have given 960.
    EXPECT_EQ(start[0].data1 << 8 | start[0].data2, 1920);
    EXPECT_EQ(EventsAt(l.midi, 1, 0).size(), 1u);
    // The one tempo counted is the fixed one.
    EXPECT_EQ(l.midi.Stats().tempo, 1);
}

// ---- The song's end ------------------------------------------------------

// Division 96 at 1/64: 6 ticks a row, 384 a pattern.
struct EndCase {
    const char* name;
    Bytes file;
    uint64_t rows;         // to the end of the longest track, on the nearest row
    // At least 1 even for an empty song, so taking 1 off to reach the last block cannot wrap.
    uint16_t blocks;
    int lastRows;          // of the last block
    size_t lastRowEvents;  // in the song's last row
};

// The rows come from the longest track's ticks divided by 6, and the blocks from those rows in
// groups of 64. 600 ticks are 100 rows, a full block and one of 36. 3024 ticks are 504 rows, seven
// full blocks and one of 56.
const EndCase kEndCases[] = {
    {"EndInsideAPattern", smf::File(0, 96, {Track().noteOn(0, 1, 60, 100).end(600)}), 100, 2, 36, 0},
    // 604 ticks are 100.67 rows.
    {"EndOnTheNearestRow", smf::File(0, 96, {Track().noteOn(0, 1, 60, 100).end(604)}), 101, 2, 37, 0},
    // The note-off at the end would start a third pattern.
    {"EndOnAPatternBoundaryKeepsWholePatterns",
     smf::File(0, 96, {Track().noteOn(0, 1, 60, 100).noteOff(768, 1, 60).end()}), 128, 2, 64, 1},
    // A note-off two ticks before the end rounds onto the row after the last.
    {"LastHalfRowGoesIntoTheLastRow",
     smf::File(0, 96, {Track().noteOn(0, 1, 60, 100).noteOff(598, 1, 60).end(2)}), 100, 2, 36, 1},
    // 31.5 beats, most of them silent.
    {"LongestTrackEndsAfterASilence",
     smf::File(1, 96, {Track().noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(), Track().end(3024)}), 504, 8, 56, 0},
    {"EmptySongHasOneRow", smf::File(0, 96, {Track().end()}), 1, 1, 1, 0},
};

class MidiSongEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(MidiSongEndTest, LastBlockStopsAtTheEnd)
{
    const EndCase& c = GetParam();
    Loaded l(c.file);
    ASSERT_TRUE(l.ok) << l.midi.MIDIErrorText();
    EXPECT_EQ(l.midi.SongRows(), c.rows);
    ASSERT_EQ(l.midi.BlockCount(), c.blocks);
    EXPECT_EQ(l.midi.BlockRows(c.blocks - 1u), c.lastRows);
    // lastRows is a count, so the last row itself is one less.
    EXPECT_EQ(EventsAt(l.midi, c.blocks - 1u, c.lastRows - 1).size(), c.lastRowEvents);
    // The grid search measures the song as the job loads it.
    MIDIfile measured(l.settings);
    // Uses the settings of the load above, since the number of blocks depends on the grid.
    ASSERT_TRUE(measured.MeasureBytes(c.file));
    EXPECT_EQ(measured.BlockCount(), c.blocks);
}

INSTANTIATE_TEST_SUITE_P(Midi, MidiSongEndTest, ::testing::ValuesIn(kEndCases), test::CaseName());

// ---- Names and figures -------------------------------------------------------

TEST(MidiFigures, NamesBarsAndChannels)
{
    Track first;
    first.name(0, "A song name longer than twenty").name(0, "second name");
    Track second;
    // The note-off comes 1152 ticks later, three bars of four quarters at division 96.
    second.noteOn(0, 1, 60, 100).noteOn(0, 10, 36, 100).noteOff(4 * 96 * 3, 1, 60);
    // This name comes after the notes, so a track's name must be found wherever it stands in the
    // track.
    second.name(0, "A track name of more than twenty-nine characters");
    Track third;
    third.noteOn(0, 16, 60, 100);
    Loaded l(smf::File(1, 96, {first.end(), second.end(), third.end()}));
    ASSERT_TRUE(l.ok);
    // The song's name is cut after 20 characters, while the track list below keeps 29 of the same
    // text.
    EXPECT_EQ(l.midi.SongName(), "A song name longer t");
    // The second name of the first track is ignored, and a track without a name still gets an
    // empty entry, so that the list matches the tracks by position.
    const std::vector<std::string> names = {"A song name longer than twent", "A track name of more than twe", ""};
    EXPECT_EQ(l.midi.TrackNames(), names);
    EXPECT_EQ(l.midi.Stats().format, 1);
    EXPECT_EQ(l.midi.Stats().tracks, 3);
    EXPECT_EQ(l.midi.Stats().bars, 4);  // three whole bars long, plus one
    EXPECT_EQ(l.midi.Stats().notes, 3);
    EXPECT_EQ(l.midi.Stats().channels, 3);
    EXPECT_EQ(l.midi.ChannelMask(), 1 << 0 | 1 << 9 | 1 << 15);
}

// Names are shown as UTF-8; the module's name is one byte a character.
struct NameCase {
    const char* name;
    std::string_view bytes;   // of the first track's name
    std::string_view shown;   // SongName and the track's name
    std::string_view module;  // ModuleName
};

// A lone 0xA9 is not valid UTF-8, so such a name is taken as Windows-1252 and becomes C2 A9. A
// name that is valid UTF-8 stays as it is. The literals are split before the digit 1 because a hex
// escape would take it in as another digit.
const NameCase kNameCases[] = {
    {"Ascii", "Piano", "Piano", "Piano"},
    {"Windows1252IsShownAsUtf8AndKeptInTheModule", "Copyright \xA9 1998", "Copyright \xC2\xA9 1998",
     "Copyright \xA9 1998"},
    {"Utf8IsShownAsItIsAndGoesIntoTheModuleAsWindows1252", "Sp\xC3\xA5r \xE2\x80\x9C" "1\xE2\x80\x9D",
     "Sp\xC3\xA5r \xE2\x80\x9C" "1\xE2\x80\x9D", "Sp\xE5r \x93" "1\x94"},
    {"Utf8CharactersWithoutAWindows1252ByteAreQuestionMarksInTheModule", "\xE6\x97\xA5 1",
     "\xE6\x97\xA5 1", "? 1"},
};

class MidiNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(MidiNameTest, ShownAsUtf8AndKeptOneByteACharacterForTheModule)
{
    const NameCase& c = GetParam();
    // Two tracks with the same name, so that the song's name and every entry of the track list go
    // through the same check.
    Loaded l(smf::File(1, 96, {Track().name(0, c.bytes).end(), Track().name(0, c.bytes).end()}));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.midi.SongName(), c.shown);
    EXPECT_EQ(l.midi.ModuleName(), c.module);
    EXPECT_EQ(l.midi.TrackNames(), std::vector<std::string>(2, std::string(c.shown)));
}

INSTANTIATE_TEST_SUITE_P(Midi, MidiNameTest, ::testing::ValuesIn(kNameCases), test::CaseName());

// Some writers put an empty name first; the track list shows the later one.
TEST(MidiFigures, EmptyTrackNameLeavesRoomForALaterOne)
{
    // The first name that is not empty wins: \"Lead\" fills the place left by the empty one, and
    // \"Solo\" comes too late.
    Loaded l(smf::File(1, 96, {Track().name(0, "").name(0, "Lead").name(0, "Solo").end()}));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.midi.TrackNames(), std::vector<std::string>{"Lead"});
}

TEST(MidiFigures, SongNameComesOnlyFromTheFirstTrack)
{
    Loaded l(smf::File(1, 96, {Track().end(), Track().name(0, "Piano").end()}));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.midi.SongName(), "");
}

TEST(MidiFigures, ReadsOnlyTheAnnouncedTracks)
{
    Bytes file = smf::File(1, 96, {Track().noteOn(0, 1, 60, 1).end(), Track().noteOn(0, 2, 60, 1).end()});
    // The low byte of the track count: it follows the 4-byte tag, the 4-byte length, the 2-byte
    // format and the count's high byte.
    file[11] = 1;  // the header announces one track of two
    Loaded l(file);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.midi.TrackNames().size(), 1u);
    EXPECT_EQ(l.midi.Stats().notes, 1);
}

TEST(MidiFigures, OtherChunksAndLongerHeadersAreSkipped)
{
    Bytes header = {0, 1, 0, 1, 0, 96, 0xAB, 0xCD};  // two bytes a later format may add
    // The header is 8 bytes long here, so a reader that took 6 for granted would look for the next
    // chunk two bytes too early.
    Bytes file = smf::Chunk("MThd", header);
    // The foreign chunk stands before the track and must not be taken for the one track announced.
    for (const Bytes& chunk : {smf::Chunk("XFIH", {1, 2, 3}), smf::Chunk("MTrk", Track().noteOn(0, 1, 60, 1).end().bytes())})
        file.insert(file.end(), chunk.begin(), chunk.end());
    Loaded l(file);
    ASSERT_TRUE(l.ok) << l.midi.MIDIErrorText();
    EXPECT_EQ(l.midi.Stats().notes, 1);
}

// ---- Errors -------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    Bytes file;
    // Written as a plain number and not as one of MIDIfile's names, so a change in the numbering
    // shows up here.
    int16_t code;
    const char* text;
};

Bytes WithTrackBytes(const Bytes& events, uint16_t division = 96)
{
    // Adds no end-of-track event, so a case can leave it out or cut an event short; the chunk's
    // length still fits the bytes given.
    return smf::Header(0, 1, division) + smf::Chunk("MTrk", events);
}

class MidiErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(MidiErrorTest, RefusedWithItsText)
{
    const ErrorCase& c = GetParam();
    Loaded l(c.file);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.midi.ErrorCode(), c.code);
    EXPECT_EQ(l.midi.MIDIErrorText(), c.text);
}

// Lengths and limits each have a case just past what the reader accepts. A meta event claims 64
// bytes where 5 are left, and five bytes in a row form one number where the format allows four. At
// division 1 a 1/64 pattern is 4 ticks long, so the note at 0x0FFFFFFF would need more than 67
// million patterns.
const ErrorCase kErrorCases[] = {
    {"EmptyFile", {}, 2, "The file is not a MIDI file"},
    {"OtherFormat", {'R', 'I', 'F', 'F', 0, 0, 0, 4, 'W', 'A', 'V', 'E', 0, 0}, 2, "The file is not a MIDI file"},
    {"HeaderTooShortToHoldItsFields", smf::Chunk("MThd", {0, 0, 0, 1}), 2, "The file is not a MIDI file"},
    {"FormatTwo", smf::File(2, 96, {Track().end()}), 3, "SEVRAK does not recognize format 2 MIDI files"},
    {"FormatThree", smf::File(3, 96, {Track().end()}), 3, "SEVRAK does not recognize format 3 MIDI files"},
    {"MissingTrack", smf::Header(1, 2, 96) + smf::Chunk("MTrk", Track().end().bytes()), 4, "A track was expected"},
    {"GarbageWhereATrackShouldBe", smf::Header(0, 1, 96) + Bytes{0, 0xFF, 'Q', 3, 0, 0, 0, 0}, 4, "A track was expected"},
    {"HeaderCutShort", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, 6, "Unexpected end of file"},
    {"TrackLengthPastTheEnd", smf::Header(0, 1, 96) + Bytes{'M', 'T', 'r', 'k', 0, 0, 1, 0, 0, 0xFF, 0x2F, 0}, 6,
     "Unexpected end of file"},
    {"OtherChunkPastTheEnd", smf::Header(0, 1, 96) + Bytes{'X', 'X', 'X', 'X', 0, 0, 1, 0, 0}, 6, "Unexpected end of file"},
    {"TrackWithoutEnd", WithTrackBytes(Track().noteOn(0, 1, 60, 100).bytes()), 6, "Unexpected end of file"},
    {"NoteCutShort", WithTrackBytes({0x00, 0x90, 60}), 6, "Unexpected end of file"},
    {"MetaLengthPastTheTrack", WithTrackBytes({0x00, 0xFF, 0x01, 0x40, 'a', 0x00, 0xFF, 0x2F, 0x00}), 6,
     "Unexpected end of file"},
    {"SysExLengthPastTheTrack", WithTrackBytes({0x00, 0xF0, 0x7F, 0x01, 0x00, 0xFF, 0x2F, 0x00}), 6,
     "Unexpected end of file"},
    {"DeltaCutShort", WithTrackBytes({0x81, 0x80}), 6, "Unexpected end of file"},
    {"ZeroDivision", smf::File(0, 0, {Track().end()}), 8, "The file has an invalid time division"},
    {"SixteenFramesPerSecond", smf::File(0, 0xF060, {Track().end()}), 8, "The file has an invalid time division"},
    {"ZeroTicksPerFrame", smf::File(0, 0xE200, {Track().end()}), 8, "The file has an invalid time division"},
    {"ZeroTempo", smf::File(0, 96, {Track().tempo(0, 0).end()}), 9, "The file sets a tempo of 0"},
    {"TimeBeyondTheLastPattern", smf::File(0, 1, {Track().noteOn(0x0FFFFFFF, 1, 60, 1).end()}), 10,
     "The file is too long to convert"},
    {"FiveByteNumber", WithTrackBytes({0x81, 0x80, 0x80, 0x80, 0x00, 0xFF, 0x2F, 0x00}), 11,
     "The file holds a number longer than 4 bytes"},
};

INSTANTIATE_TEST_SUITE_P(Midi, MidiErrorTest, ::testing::ValuesIn(kErrorCases),
                         test::CaseName());

TEST(MidiErrors, MissingFileCannotBeOpened)
{
    ConvSettings s;
    s.MIDIFileName = "/nonexistent/folder/song.mid";
    MIDIfile midi(s);
    EXPECT_FALSE(midi.Load());
    EXPECT_EQ(midi.MIDIErrorText(), "Can't open the file");
}

TEST(MidiErrors, LoadsFromDiskAndEndsWithAllTracksRead)
{
    const std::string path = (std::filesystem::temp_directory_path() / "sevrak-midi-file-test.mid").string();
    ASSERT_TRUE(smf::WriteFile(path, smf::File(0, 96, {Track().noteOn(0, 1, 60, 100).end()})));
    ConvSettings s;
    s.MIDIFileName = path;
    MIDIfile midi(s);
    // EXPECT and not ASSERT from here on, so that a failed check still reaches the removal of the
    // temporary file.
    EXPECT_TRUE(midi.Load());
    EXPECT_EQ(midi.MIDIErrorText(), "All tracks have been read");
    EXPECT_EQ(midi.Stats().notes, 1);
    std::remove(path.c_str());
}

TEST(MidiErrors, UnknownCodeReadsAsQuestionMark)
{
    ConvSettings s;
    MIDIfile midi(s);
    EXPECT_EQ(midi.MIDIErrorText(), "?");  // nothing loaded yet
}

// Every cut of a valid file is refused, never read past its end.
TEST(MidiErrors, EveryTruncationIsRefused)
{
    Track lead;
    // The file mixes many kinds of event, so the cuts fall inside names, a tempo, a parameter
    // selection, notes and a system-exclusive message.
    lead.name(0, "Lead").tempo(0, 500000).controller(0, 1, 101, 0).controller(0, 1, 100, 0).controller(0, 1, 6, 12);
    // The long wait before the pitch wheel needs a delta time of four bytes, and the event after
    // it relies on running status, so cuts land inside both.
    lead.noteOn(0, 1, 60, 100).sysex(10, {1, 2, 3, 0xF7}).pitchWheel(0x0FFFFFF, 1, 100).event(5, {0, 64});
    Track drums;
    drums.noteOn(0, 10, 36, 100).noteOff(96, 10, 36);
    const Bytes file = smf::File(1, 96, {lead.end(), drums.end()});
    // The whole file has to load, otherwise the refusals below would prove nothing about the cuts.
    ASSERT_TRUE(Loaded(file).ok);
    for (size_t size = 0; size < file.size(); ++size) {
        // The copy holds exactly size bytes, with nothing of the rest behind them.
        Loaded l(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_FALSE(l.ok) << size;
        const int16_t code = l.midi.ErrorCode();
        // Which code comes depends on the place of the cut: no file header at all, a missing track
        // chunk, or a chunk that ends too early. Any other code would mean that the reader took
        // cut data for something else.
        EXPECT_TRUE(code == MIDIfile::kNotMidi || code == MIDIfile::kTrackExpected || code == MIDIfile::kUnexpectedEnd)
            << "cut at " << size << " gave " << code;
    }
}

} // namespace
} // namespace sevrak
