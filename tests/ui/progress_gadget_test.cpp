/*
 * Checks how a ProgInt drives a ProgressGadget that it is not handed: its constructor gets just a
 * total and a caption, yet the fixture's gadget shows both. The display belongs to the first
 * ProgInt alive, and its destructor gives the idle text back, so the tests use inner scopes to end
 * an operation. Text and Percent are read directly, while the bar is judged from grabbed pixels.
 */
#include "app/ui/progress_gadget.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

class ProgressGadgetTest : public ::testing::Test {
protected:
    ProgressGadgetTest() : gadget_("Idle notice", nullptr)
    {
        gadget_.resize(300, 20);
        gadget_.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&gadget_));
    }

    // Whether the pixel column at `fraction` of the width is drawn inverted:
    // the grey face turns dark grey.
    bool Inverted(double fraction)
    {
        const QImage image = gadget_.grab().toImage();
        // The fraction must stay below 1. On a 300 pixel image 0.45 is column 135 and 0.55 is
        // column 165, either side of a half bar's edge at 150.
        return image.pixelColor(static_cast<int>(image.width() * fraction), 3).red() < 128;
    }

    ProgressGadget gadget_;
};

TEST_F(ProgressGadgetTest, ShowsTheCaptionWithABarThatGrows)
{
    EXPECT_EQ(gadget_.Text(), "Idle notice");
    {
        ProgInt progress(200, "Converting Data");
        EXPECT_EQ(gadget_.Text(), "Converting Data");
        EXPECT_FALSE(Inverted(0.1));
        progress.SetPosition(100);  // 50 %
        EXPECT_EQ(gadget_.Percent(), 50);
        EXPECT_TRUE(Inverted(0.1));
        EXPECT_TRUE(Inverted(0.45));
        EXPECT_FALSE(Inverted(0.55));
        test::SaveScreenshot(gadget_, "progress-gadget-half");
    }
    EXPECT_EQ(gadget_.Text(), "Idle notice");  // at once
    EXPECT_FALSE(Inverted(0.1));
}

TEST_F(ProgressGadgetTest, ATotalOfZeroNeverShowsABar)
{
    ProgInt progress(0, "Loading MIDI File");
    for (int i = 0; i < 10; ++i) progress.Step();
    EXPECT_EQ(gadget_.Text(), "Loading MIDI File");
    EXPECT_EQ(gadget_.Percent(), 0);
    EXPECT_FALSE(Inverted(0.05));
}

TEST_F(ProgressGadgetTest, ASecondOperationLeavesTheFirstOnDisplay)
{
    ProgInt first(10, "Converting Data");
    {
        ProgInt second(10, "Optimizing Patterns");
        EXPECT_FALSE(second.Active());
        second.SetPosition(9);
        EXPECT_EQ(gadget_.Text(), "Converting Data");
        // Had the second operation counted, 9 of 10 would read 90 here.
        EXPECT_EQ(gadget_.Percent(), 0);
    }
    EXPECT_EQ(gadget_.Text(), "Converting Data");
    EXPECT_TRUE(gadget_.Busy());
}

TEST_F(ProgressGadgetTest, RepaintsOnlyWhenTheWholePercentChanges)
{
    const int before = gadget_.Repaints();
    {
        ProgInt progress(100000, "Writing XM File");
        // A percent takes 1000 steps, so 999 of every 1000 must pass without a repaint.
        for (int i = 0; i < 100000; ++i) progress.Step();
    }
    // Start, one per percent 1..100, and Stop.
    EXPECT_EQ(gadget_.Repaints() - before, 102);
}

} // namespace
} // namespace sevrak::ui
