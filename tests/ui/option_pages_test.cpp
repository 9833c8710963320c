/*
 * Drives the option pages with real key presses and mouse clicks and checks what lands in a
 * ConvSettings. A test sets the fields it cares about, shows the page over those settings inside a
 * host window, and reaches the controls by their numeric ids. The page holds on to the settings it
 * is given and writes to them as soon as a control changes, with no OK step, so a test can compare
 * fields and controls right after each action. Fields are set before the page is built, because
 * showing it is what fills the controls and corrects values out of range.
 */
#include "app/ui/option_pages.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

// A page shown inside a host window, as the main dialog shows it.
template <class PageClass>
class Shown {
public:
    explicit Shown(ConvSettings& settings) : page_(settings)
    {
        host_.resize(500, 300);
        page_.Show(&host_);
        host_.show();
        // Waiting for exposure gives the controls their final geometry before click() works out
        // positions from it.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&host_));
    }
    BaseDialog& window() { return *page_.Window(); }
    template <class Widget>
    Widget* control(int id)
    {
        return window().template Control<Widget>(id);
    }
    QString text(int id) { return control<QLineEdit>(id)->text(); }
    // A click where the user sees the box or the button.
    void click(int id)
    {
        // The centre of a check box or radio button stretched wider than its label can lie where
        // the widget ignores clicks, so for those two the click goes to the indicator. Other
        // buttons take it at their centre.
        QAbstractButton* button = control<QAbstractButton>(id);
        QPoint at = button->rect().center();
        QStyleOptionButton option;
        option.initFrom(button);
        if (qobject_cast<QCheckBox*>(button))
            at = button->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, button).center();
        else if (qobject_cast<QRadioButton*>(button))
            at = button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button).center();
        QTest::mouseClick(button, Qt::LeftButton, {}, at);
    }
    bool checked(int id) { return control<QAbstractButton>(id)->isChecked(); }

private:
    // Declared before page_, so the page is destroyed first, while the widget it was shown in
    // still exists.
    QWidget host_;
    PageClass page_;
};

TEST(ChannelsPage, ShowsTheCountAndWritesTheChoice)
{
    ConvSettings settings;
    settings.Channels = 16;
    Shown<ChannelsDialog> page(settings);
    auto* count = page.control<QComboBox>(12);
    EXPECT_EQ(count->count(), 17);
    EXPECT_EQ(count->currentText(), "16");
    QTest::keyClick(count, Qt::Key_End);  // "32"
    EXPECT_EQ(settings.Channels, 32);
    QTest::keyClick(count, Qt::Key_Home);
    EXPECT_EQ(count->currentText(), "Auto");
    // Auto is stored as 0, not as a count.
    EXPECT_EQ(settings.Channels, 0);
    test::SaveScreenshot(page.window(), "channels-page");
}

TEST(ChannelsPage, ShowsAndRebuildsTheMaskOfTheChosenMIDIChannel)
{
    ConvSettings settings;
    settings.ChanMask[0] = 0x80000001u;  // XM channels 0 and 31
    settings.ChanMask[1] = 0x0000000Fu;
    settings.ChanOff[1] = 1;
    Shown<ChannelsDialog> page(settings);
    EXPECT_EQ(page.control<QComboBox>(100)->currentText(), "1");
    // Boxes 13 to 44 stand for bits 0 to 31 of the mask, so box = 13 + bit: 0x80000001 has bits 0
    // and 31 set and checks boxes 13 and 44.
    for (int box = 13; box <= 44; ++box) EXPECT_EQ(page.checked(box), box == 13 || box == 44) << box;
    EXPECT_FALSE(page.checked(101));

    QTest::keyClick(page.control<QComboBox>(100), Qt::Key_Down);  // MIDI channel 2
    // 0x0F has bits 0 to 3 set, which are boxes 13 to 16.
    for (int box = 13; box <= 44; ++box) EXPECT_EQ(page.checked(box), box <= 16) << box;
    EXPECT_TRUE(page.checked(101));
    EXPECT_EQ(settings.ChanMask[0], 0x80000001u);

    // Unchecking every box of channel 2 stores an empty mask; channel 1 keeps its own.
    for (int box = 13; box <= 16; ++box) page.click(box);
    EXPECT_EQ(settings.ChanMask[1], 0u);
    page.click(101);
    EXPECT_EQ(settings.ChanOff[1], 0);
    page.click(20);  // XM channel 7
    // Box 20 is bit 20 - 13 = 7, and 1 << 7 is 0x80.
    EXPECT_EQ(settings.ChanMask[1], 0x80u);
    EXPECT_EQ(settings.ChanMask[0], 0x80000001u);
}

TEST(EventsPage, CorrectsValuesOutOfRangeWhenShown)
{
    ConvSettings settings;
    settings.DefTempo = 5;
    settings.DefVolume = 500;
    settings.VolumeBoost = 20;
    Shown<EventsDialog> page(settings);
    // The correction goes into the settings as well as the field, so a conversion started without
    // touching the page uses 10 too.
    EXPECT_EQ(settings.DefTempo, 10);
    EXPECT_EQ(page.text(29), "10");
    EXPECT_EQ(settings.DefVolume, 127);
    EXPECT_EQ(page.text(27), "127");
    EXPECT_EQ(page.text(36), "20%");
    EXPECT_EQ(page.text(33), "2");
    test::SaveScreenshot(page.window(), "events-page");
}

TEST(EventsPage, ScrollBarsWriteTheirFieldsAndGMDefaultsResetsFour)
{
    ConvSettings settings;
    Shown<EventsDialog> page(settings);
    for (const int bar : {23, 28, 25, 32, 34}) {
        page.control<QScrollBar>(bar)->triggerAction(QAbstractSlider::SliderPageStepSub);  // a click in the shaft
        page.control<QScrollBar>(bar)->triggerAction(QAbstractSlider::SliderSingleStepSub);  // an arrow
    }
    // One page step and one single step together take 11 off each bar, so 127 becomes 116.
    EXPECT_EQ(settings.DefExpression, 127 - 11);
    EXPECT_EQ(settings.DefTempo, 120 - 11);
    EXPECT_EQ(settings.DefVolume, 100 - 11);
    EXPECT_EQ(settings.PitchRange, 1);  // held at its least
    EXPECT_EQ(settings.VolumeBoost, 20 - 11);
    EXPECT_EQ(page.text(36), "9%");

    page.click(30);  // GM Defaults
    EXPECT_EQ(settings.DefExpression, 127);
    EXPECT_EQ(settings.DefTempo, 120);
    EXPECT_EQ(settings.DefVolume, 100);
    EXPECT_EQ(settings.PitchRange, 2);
    // The boost is not among the four that the button resets, so it stays at the 9 the bars left.
    EXPECT_EQ(settings.VolumeBoost, 9);
    EXPECT_EQ(page.text(29), "120");
}

TEST(EventsPage, ACheckBoxWritesAllEightSwitches)
{
    ConvSettings settings;
    settings.Pan = 0;
    settings.HoldDrums = 7;  // any non-zero shows checked
    Shown<EventsDialog> page(settings);
    EXPECT_FALSE(page.checked(40));
    EXPECT_TRUE(page.checked(35));
    page.click(42);  // Pitch off
    EXPECT_EQ(settings.Pitch, 0);
    // A click on one box rewrites the other switches from their boxes: HoldDrums is checked, so
    // its 7 becomes a plain 1, while the unchecked Pan stays 0.
    EXPECT_EQ(settings.HoldDrums, 1);
    EXPECT_EQ(settings.Pan, 0);
    EXPECT_EQ(settings.Tempo, 1);
}

TEST(QuantizPage, ShowsTheGridAndRoundingAndWritesBoth)
{
    ConvSettings settings;
    settings.Quantize = 1;
    Shown<QuantizDialog> page(settings);
    // The grid radios run against their values: 31 writes 2, 32 writes 1 and 33 writes 0.
    EXPECT_TRUE(page.checked(32));
    EXPECT_TRUE(page.checked(14));
    page.click(13);  // Round Down
    EXPECT_EQ(settings.Quantize, 1);
    EXPECT_EQ(settings.RoundDown, 1);
    EXPECT_TRUE(page.checked(32));  // two groups of radios
    page.click(31);
    EXPECT_EQ(settings.Quantize, 2);
    EXPECT_EQ(settings.RoundDown, 1);
    test::SaveScreenshot(page.window(), "quantiz-page");
}

TEST(QuantizPage, ShowsAutoAndGoesToAndFromIt)
{
    ConvSettings settings;
    settings.Quantize = ConvSettings::kQuantizeAuto;
    Shown<QuantizDialog> page(settings);
    EXPECT_EQ(page.control<QRadioButton>(34)->text(), "Auto");
    EXPECT_TRUE(page.checked(34));
    for (const int radio : {31, 32, 33}) EXPECT_FALSE(page.checked(radio)) << radio;
    page.click(33);
    EXPECT_EQ(settings.Quantize, ConvSettings::kQuantize64th);
    EXPECT_FALSE(page.checked(34));  // one group with the grids
    page.click(34);
    EXPECT_EQ(settings.Quantize, ConvSettings::kQuantizeAuto);
    EXPECT_FALSE(page.checked(33));
    test::SaveScreenshot(page.window(), "quantiz-page-auto");
}

TEST(QuantizPage, AValueOutsideItsChoicesChecksNothingAndStaysUntilChosen)
{
    ConvSettings settings;
    settings.Quantize = 5;
    Shown<QuantizDialog> page(settings);
    for (const int radio : {31, 32, 33, 34}) EXPECT_FALSE(page.checked(radio)) << radio;
    page.click(14);
    // Choosing a rounding leaves the grid value alone, even one that no radio stands for.
    EXPECT_EQ(settings.Quantize, 5);
    page.click(33);
    EXPECT_EQ(settings.Quantize, 0);
}

TEST(OptimizPage, KeepsBitsItDoesNotShowUntilABoxIsClicked)
{
    ConvSettings settings;
    settings.Optimization = 4;
    settings.Resample = 300;
    Shown<OptimizDialog> page(settings);
    for (const int box : {28, 29, 30, 25}) EXPECT_FALSE(page.checked(box)) << box;
    EXPECT_EQ(settings.Optimization, 4);
    EXPECT_EQ(settings.Resample, 100);
    EXPECT_EQ(page.text(24), "100%");
    test::SaveScreenshot(page.window(), "optimiz-page");

    page.click(28);
    // The click builds the value anew from the boxes, so the unshown 4 is dropped: the result is
    // 1, not 5.
    EXPECT_EQ(settings.Optimization, 1);
    page.click(25);
    // Box 25 adds 16 to the 1 of box 28.
    EXPECT_EQ(settings.Optimization, 17);
    page.click(34);
    EXPECT_EQ(settings.IgnoreZeroVol, 1);
    page.control<QScrollBar>(23)->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(settings.Resample, 90);
    EXPECT_EQ(page.text(24), "90%");
}

} // namespace
} // namespace sevrak::ui
