// The rules of the four option pages: which control shows which field of
// the settings record, the lists, ranges and texts, and what a change
// writes. The pages only bind these to their controls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/conv_settings.h"

namespace sevrak {

using SettingsField = int16_t ConvSettings::*;

// ---- Channels page ----------------------------------------------------------

constexpr int kChannelCountList = 12;  // "Auto", "2" .. "32"
constexpr int kMIDIChannelList = 100;  // "1" .. "16"
constexpr int kChannelOffBox = 101;
constexpr int kFirstXMChannelBox = 13;  // box 13 + i shows XM channel i

std::vector<std::string> ChannelCountItems();
std::vector<std::string> MIDIChannelItems();
// The list entry of the channel count; -1 (none) for a count the list lacks.
int ChannelCountIndex(int16_t channels);
int16_t ChannelsOfIndex(int index);
bool XMChannelAllowed(const ConvSettings& settings, int midiChannel, int xmChannel);
// The mask of a MIDI channel rebuilt from all 32 boxes.
uint32_t ChanMaskOfBoxes(const std::array<bool, kMaxXMChannels>& boxes);

// ---- Events page ------------------------------------------------------------

struct EventSwitch {
    int box;
    SettingsField field;
};
// The eight "On" boxes; a click writes all eight fields.
constexpr std::array<EventSwitch, 8> kEventSwitches = {{
    {40, &ConvSettings::Pan},
    {26, &ConvSettings::Modulation},
    {31, &ConvSettings::Hold},
    {43, &ConvSettings::Expression},
    {41, &ConvSettings::Volume},
    {42, &ConvSettings::Pitch},
    {22, &ConvSettings::Tempo},
    {35, &ConvSettings::HoldDrums},
}};

struct ScrollSetting {
    int bar;
    int display;
    int minimum, maximum;
    SettingsField field;
    bool percent;       // shown as "%d%%"
    int16_t gmDefault;  // "GM Defaults" sets it; -1: left alone
};
// The Events page's scroll bars, in the order the page holds them.
constexpr std::array<ScrollSetting, 5> kEventScrolls = {{
    {23, 24, 1, 127, &ConvSettings::DefExpression, false, 127},
    {28, 29, 10, 300, &ConvSettings::DefTempo, false, 120},
    {25, 27, 1, 127, &ConvSettings::DefVolume, false, 100},
    {32, 33, 1, 12, &ConvSettings::PitchRange, false, 2},
    {34, 36, 0, 100, &ConvSettings::VolumeBoost, true, -1},
}};
constexpr int kGMDefaultsButton = 30;

std::string ScrollText(const ScrollSetting& scroll, int value);
// A value the scroll bar cannot hold comes back inside its range.
int16_t ClampToScroll(const ScrollSetting& scroll, int value);

// ---- Quantization page ------------------------------------------------------

struct QuantizeChoice {
    int radio;
    int16_t quantize;
};
// The grid's radios in the order of QuantizeOfRadios; 13 "Round Down", 14 "Round to Nearest".
constexpr std::array<QuantizeChoice, 4> kQuantizeChoices = {{
    {33, ConvSettings::kQuantize64th},
    {32, ConvSettings::kQuantize32nd},
    {31, ConvSettings::kQuantize16th},
    {34, ConvSettings::kQuantizeAuto},
}};
constexpr int kRoundDownRadio = 13;
constexpr int kRoundNearestRadio = 14;
// The radio a value checks; none (0) for a value outside the page's choices.
int QuantizeRadio(int16_t quantize);
int RoundingRadio(int16_t roundDown);
// After a click: the value of the first checked radio of kQuantizeChoices, else unchanged.
int16_t QuantizeOfRadios(const std::array<bool, kQuantizeChoices.size()>& checked, int16_t unchanged);

// ---- Optimization page ------------------------------------------------------

struct OptimizationBox {
    int box;
    int16_t bit;
};
constexpr std::array<OptimizationBox, 4> kOptimizationBoxes = {{
    {28, ConvSettings::kRemoveDuplicatePatterns},
    {29, ConvSettings::kRemoveUnusedDrumSamples},
    {30, ConvSettings::kConvert16To8Bit},
    {25, ConvSettings::kResample},
}};
constexpr int kIgnoreZeroVolBox = 34;
constexpr ScrollSetting kResampleScroll = {23, 24, kResampleMin, 100, &ConvSettings::Resample, true, -1};

// The four boxes make the whole bit set: bits the page does not show are cleared.
int16_t OptimizationOfBoxes(const std::array<bool, 4>& checked);

// The tab row of the main dialog, one Tab stop as a tab bar is: the page an
// arrow key leads to from `page` (1..pages), `step` -1 for Left and Up, +1
// for Right and Down, round from the last to the first.
int PageAfterArrow(int page, int step, int pages);

} // namespace sevrak
