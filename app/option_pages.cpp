/*
 * Converts between the values of the settings record and what the option pages' controls show:
 * list entries, boxes, radios and scroll texts. The functions come mostly in pairs, one from
 * setting to control and one back, and keep no state.
 */
#include "app/option_pages.h"

#include <algorithm>

namespace sevrak {

std::vector<std::string> ChannelCountItems()
{
    std::vector<std::string> items = {"Auto"};
    for (int count = 2; count <= kMaxXMChannels; count += 2) items.push_back(std::to_string(count));
    return items;
}

std::vector<std::string> MIDIChannelItems()
{
    std::vector<std::string> items;
    for (int channel = 1; channel <= kMidiChannels; ++channel) items.push_back(std::to_string(channel));
    return items;
}

// The inverse of ChannelsOfIndex: "Auto" is entry 0 and a count of 2n is entry n, so 32 gives 16,
// the last entry, while 34 gives 17 and thus -1.
int ChannelCountIndex(int16_t channels)
{
    const int index = channels / 2;
    return index >= 0 && index <= kMaxXMChannels / 2 ? index : -1;
}

int16_t ChannelsOfIndex(int index)
{
    return static_cast<int16_t>(2 * index);
}

// Both channel numbers count from 0, and `xmChannel` must stay below 32, the width of the mask.
bool XMChannelAllowed(const ConvSettings& settings, int midiChannel, int xmChannel)
{
    return (settings.ChanMask[midiChannel] >> xmChannel & 1u) != 0;
}

uint32_t ChanMaskOfBoxes(const std::array<bool, kMaxXMChannels>& boxes)
{
    uint32_t mask = 0;
    for (int i = 0; i < kMaxXMChannels; ++i)
        if (boxes[i]) mask |= 1u << i;
    return mask;
}

std::string ScrollText(const ScrollSetting& scroll, int value)
{
    return std::to_string(value) + (scroll.percent ? "%" : "");
}

int16_t ClampToScroll(const ScrollSetting& scroll, int value)
{
    return static_cast<int16_t>(std::clamp(value, scroll.minimum, scroll.maximum));
}

int QuantizeRadio(int16_t quantize)
{
    for (const QuantizeChoice& choice : kQuantizeChoices)
        if (choice.quantize == quantize) return choice.radio;
    return 0;
}

// Relies on the two radio numbers being adjacent: 0 gives 14 and 1 gives 13.
int RoundingRadio(int16_t roundDown)
{
    return roundDown == 0 || roundDown == 1 ? kRoundNearestRadio - roundDown : 0;
}

int16_t QuantizeOfRadios(const std::array<bool, kQuantizeChoices.size()>& checked, int16_t unchanged)
{
    for (size_t i = 0; i < kQuantizeChoices.size(); ++i)
        if (checked[i]) return kQuantizeChoices[i].quantize;
    return unchanged;
}

int16_t OptimizationOfBoxes(const std::array<bool, 4>& checked)
{
    int16_t bits = 0;
    for (size_t i = 0; i < kOptimizationBoxes.size(); ++i)
        if (checked[i]) bits = static_cast<int16_t>(bits | kOptimizationBoxes[i].bit);
    return bits;
}

// Adding `pages` keeps the remainder from being negative: from page 1 of 4 with step -1, -1
// becomes 3 and the result is page 4.
int PageAfterArrow(int page, int step, int pages)
{
    return ((page - 1 + step) % pages + pages) % pages + 1;
}

} // namespace sevrak
