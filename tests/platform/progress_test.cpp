/*
 * A display that records each repaint as a frame shows what a ProgInt makes visible and when. The
 * ProgInt is never handed the display; it finds the one that exists when it is constructed, so the
 * tests declare the display first. Destroying the ProgInt that is on display adds a last frame
 * with the idle text. The final test lets a MIDI file load drive the progress and also counts
 * calls to the message pump.
 */
#include "platform/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/midi_file.h"
#include "scripts/smf_writer.h"

namespace sevrak {
namespace {

struct Frame {
    std::string text;
    int percent;
    bool busy;
    bool operator==(const Frame&) const = default;
};

class RecordingDisplay : public ProgressDisplay {
public:
    RecordingDisplay() : ProgressDisplay("Ready") {}
    std::vector<Frame> frames;

protected:
    // The text is copied into the frame, so later changes of caption cannot alter what was
    // recorded.
    void Repaint() override { frames.push_back({std::string(Text()), Percent(), Busy()}); }
};

TEST(ProgInt, ShowsCaptionThenRepaintsOnlyWhenThePercentChanges)
{
    RecordingDisplay display;
    {
        ProgInt progress(400, "Converting Data");
        EXPECT_TRUE(progress.Active());
        for (int i = 0; i < 400; ++i) EXPECT_EQ(progress.Step(), i + 1);
        EXPECT_EQ(display.Percent(), 100);
    }
    // 400 steps make four per percent, so only every fourth step repaints: 100 repaints plus the
    // start and the stop.
    ASSERT_EQ(display.frames.size(), 102u);  // start, 1..100 percent, stop
    EXPECT_EQ(display.frames.front(), (Frame{"Converting Data", 0, true}));
    EXPECT_EQ(display.frames[1], (Frame{"Converting Data", 1, true}));
    EXPECT_EQ(display.frames[100], (Frame{"Converting Data", 100, true}));
    EXPECT_EQ(display.frames.back(), (Frame{"Ready", 0, false}));
}

TEST(ProgInt, SetPositionTruncatesThePercent)
{
    RecordingDisplay display;
    ProgInt progress(3, "Writing XM File");
    progress.SetPosition(2);
    EXPECT_EQ(progress.Current(), 2);
    // 2 of 3 is 66.67 percent, shown as 66.
    EXPECT_EQ(display.Percent(), 66);
    progress.SetPosition(2);  // no change, no repaint
    EXPECT_EQ(display.frames.size(), 2u);
}

TEST(ProgInt, ZeroTotalShowsCaptionAndNeverABar)
{
    RecordingDisplay display;
    ProgInt progress(0, "Optimizing Patterns");
    for (int i = 0; i < 50; ++i) progress.Step();
    EXPECT_EQ(display.Percent(), 0);
    ASSERT_EQ(display.frames.size(), 1u);
    EXPECT_EQ(display.frames[0], (Frame{"Optimizing Patterns", 0, true}));
}

TEST(ProgInt, SecondOperationLeavesTheFirstOnDisplay)
{
    RecordingDisplay display;
    ProgInt outer(10, "Loading MIDI File");
    {
        ProgInt inner(10, "Adding Sample to XI");
        // The inner operation is inactive, so its step and its destruction both leave the frame
        // count at 1.
        EXPECT_FALSE(inner.Active());
        inner.Step();
    }
    EXPECT_TRUE(display.Busy());
    EXPECT_EQ(display.Text(), "Loading MIDI File");
    EXPECT_EQ(display.frames.size(), 1u);
}

TEST(ProgInt, WithoutADisplayNothingIsShown)
{
    ProgInt progress(10, "Loading MIDI File");
    EXPECT_FALSE(progress.Active());
    EXPECT_EQ(progress.Step(), 1);
}

TEST(ProgInt, CaptionIsCutTo79Characters)
{
    RecordingDisplay display;
    ProgInt progress(1, std::string(100, 'x'));
    EXPECT_EQ(progress.Caption().size(), 79u);
}

TEST(ProgInt, LoadingAMidiFileShowsItsStepAndPumpsMessages)
{
    RecordingDisplay display;
    int pumps = 0;
    SetMessagePump([&] { ++pumps; });
    smf::Track track;
    for (int i = 0; i < 100; ++i) track.noteOn(1, 1, 60, 100);
    ConvSettings settings;
    MIDIfile midi(settings);
    ASSERT_TRUE(midi.LoadBytes(smf::File(0, 96, {track.end()})));
    // The pump refers to the local counter, so it must not be called once that is gone.
    SetMessagePump(nullptr);

    EXPECT_EQ(pumps, 5);  // every 20th of 101 events
    ASSERT_FALSE(display.frames.empty());
    EXPECT_EQ(display.frames.front().text, "Loading MIDI File");
    // The last frame is the idle one at 0 percent; the one before it is the last sign of loading.
    EXPECT_GT(display.frames[display.frames.size() - 2].percent, 0);
    EXPECT_FALSE(display.frames.back().busy);
}

} // namespace
} // namespace sevrak
