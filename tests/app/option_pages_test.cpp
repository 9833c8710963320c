/*
 * Checks the functions that translate between ConvSettings values and the controls of the option
 * pages: list indexes, channel boxes, radio buttons, optimization boxes and scroll ranges, and the
 * paging of the tab row. Several come in two directions, setting to control and control to
 * setting, and both must keep to the same numbering, or a page would store something other than it
 * shows.
 */
#include "app/option_pages.h"

#include <gtest/gtest.h>

namespace sevrak {
namespace {

TEST(OptionPages, ChannelCountListHoldsAutoAndTheEvenCounts)
{
    const std::vector<std::string> items = ChannelCountItems();
    ASSERT_EQ(items.size(), 17u);
    EXPECT_EQ(items.front(), "Auto");
    EXPECT_EQ(items[8], "16");
    EXPECT_EQ(items.back(), "32");
    // Index = Channels / 2; a count the list lacks selects nothing.
    const std::pair<int16_t, int> cases[] = {{0, 0}, {16, 8}, {32, 16}, {3, 1}, {34, -1}, {-2, -1}};
    for (const auto& [channels, index] : cases) EXPECT_EQ(ChannelCountIndex(channels), index) << channels;
    EXPECT_EQ(ChannelsOfIndex(16), 32);
    EXPECT_EQ(ChannelsOfIndex(0), 0);
}

TEST(OptionPages, ChannelMaskFollowsItsBoxes)
{
    std::array<bool, kMaxXMChannels> boxes{};
    EXPECT_EQ(ChanMaskOfBoxes(boxes), 0u);
    boxes[0] = boxes[31] = true;
    // Box n is bit n, so boxes 0 and 31 make 1 + 0x80000000.
    EXPECT_EQ(ChanMaskOfBoxes(boxes), 0x80000001u);

    ConvSettings settings;
    settings.ChanMask[1] = 0x80000001u;
    EXPECT_TRUE(XMChannelAllowed(settings, 1, 31));
    EXPECT_FALSE(XMChannelAllowed(settings, 1, 30));
}

TEST(OptionPages, RadiosOfQuantizationAndRounding)
{
    EXPECT_EQ(QuantizeRadio(0), 33);
    EXPECT_EQ(QuantizeRadio(2), 31);
    EXPECT_EQ(QuantizeRadio(ConvSettings::kQuantizeAuto), 34);
    EXPECT_EQ(QuantizeRadio(5), 0);  // from a settings file: nothing checked
    EXPECT_EQ(QuantizeRadio(-2), 0);
    EXPECT_EQ(RoundingRadio(1), 13);
    EXPECT_EQ(RoundingRadio(0), 14);
    // Position 1 gives the value 1, but position 3 gives Auto rather than 3. The second argument
    // is the value to keep when no radio is checked.
    EXPECT_EQ(QuantizeOfRadios({false, true, false, false}, 0), 1);
    EXPECT_EQ(QuantizeOfRadios({false, false, false, true}, 0), ConvSettings::kQuantizeAuto);
    EXPECT_EQ(QuantizeOfRadios({false, false, false, false}, 5), 5);  // none checked: unchanged
}

TEST(OptionPages, OptimizationBoxesMakeTheWholeBitSet)
{
    EXPECT_EQ(OptimizationOfBoxes({true, true, false, false}), 3);
    // The last two boxes make 8 + 16. The value 4 belongs to no box, so the bits do not simply
    // follow the positions.
    EXPECT_EQ(OptimizationOfBoxes({false, false, true, true}), 24);
    EXPECT_EQ(OptimizationOfBoxes({false, false, false, false}), 0);
}

TEST(OptionPages, ScrollTextsAndRanges)
{
    EXPECT_EQ(ScrollText(kEventScrolls[4], 20), "20%");
    EXPECT_EQ(ScrollText(kEventScrolls[1], 120), "120");
    EXPECT_EQ(ClampToScroll(kEventScrolls[1], 5), 10);
    EXPECT_EQ(ClampToScroll(kEventScrolls[1], 500), 300);
    EXPECT_EQ(ClampToScroll(kResampleScroll, 300), 100);
}

} // namespace
TEST(TabRow, ArrowsStepThroughThePagesAndWrapRound)
{
    const int pages = 6;
    // Page, step, expected page. Pages count from 1, so 6 + 1 wraps to 1, and 1 - 1 to 6 rather
    // than 0.
    const int cases[][3] = {{1, 1, 2}, {5, 1, 6}, {6, 1, 1}, {2, -1, 1}, {1, -1, 6}, {4, -1, 3}};
    for (const auto& c : cases) EXPECT_EQ(PageAfterArrow(c[0], c[1], pages), c[2]) << c[0] << " " << c[1];
}

} // namespace sevrak
