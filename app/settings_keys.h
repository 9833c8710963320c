// The keys of the settings file's "Config" section and their text forms,
// shared by the settings file and the command line's --set.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/conv_settings.h"

namespace sevrak {

struct IntegerKey {
    std::string_view name;
    int16_t ConvSettings::*field;
    int16_t defaultValue;
    int16_t min, max;  // what the option pages allow
};

// In the order of loading.
extern const std::array<IntegerKey, 22> kIntegerKeys;

// A settings file's number brought into the key's range, as the option pages
// would hold it: a 0/1 switch is on for any non-zero number (as the
// conversion has always taken it), an odd channel count goes up to the next
// even one, and every other number goes to the nearest end of the range.
int16_t ClampToKey(const IntegerKey& key, int value);

// The options a new user starts with, as a fresh settings file gives them
// (every key at its default: the grid "Auto"); the command line's convert
// starts from them, as a fresh desktop window does.
ConvSettings NewUserSettings();

constexpr std::string_view kKeyCflags1 = "Cflags1";
constexpr std::string_view kKeyCflags2 = "Cflags2";
constexpr std::string_view kKeyChanOff = "ChanOff";
constexpr std::string_view kKeyPatchConfigFile = "PatchConfigFile";
constexpr size_t kCflagsDigits = 64;  // eight masks of eight hex digits

// Eight masks as "%08lx" each, concatenated.
std::string EncodeChanMasks(std::span<const uint32_t, 8> masks);
// Each 8-digit group is parsed on its own; a group that does not parse
// leaves its mask as it was.
void DecodeChanMasks(std::string_view text, std::span<uint32_t, 8> masks);

std::string EncodeChanOff(const std::array<int16_t, kMidiChannels>& off);
// Character i is "1" when MIDI channel i+1 is off.
void DecodeChanOff(std::string_view text, std::array<int16_t, kMidiChannels>& off);

bool KeyEquals(std::string_view a, std::string_view b);  // case-insensitive

// Sets a field by its settings-file key from a value that must be exact:
// a number in the option's range, 64 hex digits, 16 of "0" and "1". On
// failure `error` names the key or the value and nothing is changed.
bool SetSettingByKey(ConvSettings& settings, std::string_view key, std::string_view value,
                     std::string& error);

} // namespace sevrak
