// Notes between rows start on the tick nearest their MIDI time with a note
// delay, and end on it with a key-off at that tick, where the effect column
// is free; the cells are worked out by hand and a render by libopenmpt
// hears the note where the delay puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

#include "engine/conv_xm.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/conversion.h"
#include "tests/support/module_timing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

using smf::Track;
using test::PrintTo;

// 125 beats at 1/16 with 96 ticks a quarter: a row is 24 MIDI ticks and six
// module ticks (speed 6 at 125 BPM), so a module tick is 4 MIDI ticks and
// 20 ms, whole frames at every rate.
constexpr uint16_t kDivision = 96;
constexpr uint32_t kQuarter = 96;
constexpr int kSpeed = 6;

// A looped square wave at the centre, so that a pan to the centre adds nothing.
std::string WriteTone(const test::TempDir& dir)
{
    std::vector<int32_t> points;
    for (int i = 0; i < 64; ++i) points.push_back(i < 32 ? 100 : -100);
    xi::Sample tone{.name = "tone", .points = points, .loopType = 1, .loopStart = 0, .loopLength = 64};
    xi::Instrument instrument{.name = "tone", .samples = {tone}};
    const xi::Bytes bytes = xi::Build(instrument);
    return dir.Write("tone.xi", std::string(bytes.begin(), bytes.end()));
}

ConvSettings Settings(const test::TempDir& dir)
{
    ConvSettings s;
    s.Channels = 2;
    s.DrumChan = 0;
    s.Quantize = ConvSettings::kQuantize16th;
    s.DefTempo = 125;
    s.Inst[0] = WriteTone(dir);
    return s;
}

smf::Bytes Song(Track t)
{
    return smf::File(0, kDivision, {t.end(4 * kQuarter)});
}

// The song's first row holds its speed and BPM: the notes come a quarter
// (four rows) later.
constexpr uint32_t kFirst = kQuarter;
constexpr int kFirstRow = 4;

struct DelayCase {
    const char* name;
    uint32_t tick;    // of the note-on, after kFirst
    int16_t noteDelay;
    int pan;          // controller 10 before the note; -1: pan effects off
    int row;          // where the note is written, after kFirstRow
    uint8_t effect, param;  // of its cell (param + 1 as stored)
};

class NoteDelayTest : public ::testing::TestWithParam<DelayCase> {};

TEST_P(NoteDelayTest, NoteStartsOnItsTick)
{
    const DelayCase& k = GetParam();
    const test::TempDir dir;
    ConvSettings s = Settings(dir);
    s.NoteDelay = k.noteDelay;
    s.Pan = k.pan >= 0;
    Track t;
    t.program(0, 1, 0).controller(0, 1, 10, std::max(k.pan, 0)).noteOn(kFirst + k.tick, 1, 60, 100);
    t.noteOff(2 * kQuarter, 1, 60);
    test::Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    const XMCell& cell = c.Cell(0, kFirstRow + k.row, 0);
    EXPECT_EQ(cell.note, 61);
    EXPECT_EQ(cell.effect, k.effect);
    EXPECT_EQ(cell.param, k.param);
}

const DelayCase kDelayCases[] = {
    {"HalfARowIsThreeTicks", 12, 1, -1, 0, XMCell::kExtended, XMCell::kNoteDelay + 3 + 1},
    {"FiveTicksAndAQuarterIsFive", 21, 1, -1, 0, XMCell::kExtended, XMCell::kNoteDelay + 5 + 1},
    {"NearerTheNextRowStartsIt", 23, 1, -1, 1, 0, 0},  // 5.75 ticks
    {"OnTheRowNeedsNoDelay", 24, 1, -1, 1, 0, 0},
    // The channel's pan of 64 is the sample's own 128: the note needs no pan effect.
    {"CentrePanOfACentredSampleGivesWay", 12, 1, 64, 0, XMCell::kExtended, XMCell::kNoteDelay + 3 + 1},
    // A pan that sounds keeps the effect column: the note starts on the nearest row.
    {"PanThatSoundsKeepsTheColumn", 6, 1, 100, 0, XMCell::kPanEffect, 200 + 1},
    {"PanThatSoundsHalfARowInTakesTheNextRow", 12, 1, 100, 1, XMCell::kPanEffect, 200 + 1},
    {"OffRoundsToTheNearestRow", 12, 0, -1, 1, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Effects, NoteDelayTest, ::testing::ValuesIn(kDelayCases), test::CaseName());

TEST(NoteDelay, KeyOffAtItsTick)
{
    // A note-off a row and a half in: the key-off lands three ticks into row 1.
    const test::TempDir dir;
    ConvSettings s = Settings(dir);
    s.Pan = 0;
    Track t;
    t.program(0, 1, 0).noteOn(kFirst, 1, 60, 100).noteOff(36, 1, 60);
    test::Conversion c(Song(t), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, kFirstRow + 1, 0), (XMCell{0, 0, 0, XMCell::kKeyOffAt, 3 + 1}));
}

// The first frame libopenmpt renders louder than silence, at `rate`.
int64_t FirstSound(const std::string& module, int rate)
{
    std::vector<char> data = test::ReadModule(module);
    openmpt::module mod(data);
    mod.set_render_param(openmpt::module::RENDER_VOLUMERAMPING_STRENGTH, 0);
    std::vector<float> buffer(1024);
    int64_t frame = 0;
    while (const size_t got = mod.read(rate, buffer.size(), buffer.data())) {
        for (size_t i = 0; i < got; ++i)
            if (std::fabs(buffer[i]) > 1e-4) return frame + static_cast<int64_t>(i);
        frame += static_cast<int64_t>(got);
    }
    return -1;
}

TEST(NoteDelay, PlayersSoundTheNoteOnItsTick)
{
    // Half a row in: three ticks of 20 ms; without delays the row after.
    for (const int16_t delay : {1, 0}) {
        const test::TempDir dir;
        ConvSettings s = Settings(dir);
        s.Pan = 0;
        s.NoteDelay = delay;
        Track t;
        t.program(0, 1, 0).noteOn(kFirst + 12, 1, 60, 127).noteOff(2 * kQuarter, 1, 60);
        test::Conversion c(Song(t), s);
        ASSERT_TRUE(c.Convert()) << c.error;
        const std::string module = dir.Path("song.xm");
        c.engine->SetOutputPath(module);
        ASSERT_TRUE(c.engine->WriteXM());
        const int ticks = kFirstRow * kSpeed + (delay ? 3 : kSpeed);
        for (const int rate : {44100, 48000}) {
            const int64_t tickFrames = rate / 50;  // 2.5 / 125 s
            EXPECT_NEAR(FirstSound(module, rate), ticks * tickFrames, 2) << "NoteDelay " << delay << " at " << rate;
        }
    }
}

} // namespace
} // namespace sevrak
