/*
 * Defines the integer options with their defaults and ranges, and turns settings to and from their
 * text forms. Text comes in by two routes. Values of the settings file are taken leniently:
 * ClampToKey brings numbers into range and the decoders make do with short or bad text.
 * SetSettingByKey is strict: it checks a value in full before the record is touched, then uses the
 * same decoders, and otherwise reports an error.
 */
#include "app/settings_keys.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

namespace sevrak {

// Each row holds the key, its field, the default, the minimum and the maximum. A range of exactly
// 0..1 also marks a switch for ClampToKey, so giving a number that range would change how it is
// read.
const std::array<IntegerKey, 22> kIntegerKeys = {{
    // A new settings file converts at the finest grid that fits; a stored
    // grid keeps its meaning.
    {"Quantize", &ConvSettings::Quantize, ConvSettings::kQuantizeAuto, ConvSettings::kQuantizeAuto,
     ConvSettings::kQuantize16th},
    {"RoundDown", &ConvSettings::RoundDown, 0, 0, 1},
    {"Channels", &ConvSettings::Channels, 0, 0, kMaxXMChannels},
    {"Tempo", &ConvSettings::Tempo, 1, 0, 1},
    {"Pan", &ConvSettings::Pan, 1, 0, 1},
    {"Hold", &ConvSettings::Hold, 1, 0, 1},
    {"HoldDrums", &ConvSettings::HoldDrums, 0, 0, 1},
    {"Volume", &ConvSettings::Volume, 1, 0, 1},
    {"Expression", &ConvSettings::Expression, 1, 0, 1},
    {"Pitch", &ConvSettings::Pitch, 1, 0, 1},
    {"Modulation", &ConvSettings::Modulation, 1, 0, 1},
    {"DefTempo", &ConvSettings::DefTempo, 120, 10, 300},
    {"DefVolume", &ConvSettings::DefVolume, 100, 1, 127},
    {"DefExpression", &ConvSettings::DefExpression, 127, 1, 127},
    {"PitchRange", &ConvSettings::PitchRange, 2, 1, 12},
    {"VolumeBoost", &ConvSettings::VolumeBoost, 20, 0, 100},
    {"Optimization", &ConvSettings::Optimization, 3, 0, 0x7FFF},
    {"IgnoreZeroVol", &ConvSettings::IgnoreZeroVol, 0, 0, 1},
    {"Resample", &ConvSettings::Resample, 100, kResampleMin, 100},
    {"VolumeCurve", &ConvSettings::VolumeCurve, 1, 0, 1},
    {"VibratoCurve", &ConvSettings::VibratoCurve, 1, 0, 1},
    {"NoteDelay", &ConvSettings::NoteDelay, 1, 0, 1},
}};

// Only the integer keys are set here; the masks, off flags and patch file keep what a new
// ConvSettings holds.
ConvSettings NewUserSettings()
{
    ConvSettings settings;
    for (const IntegerKey& key : kIntegerKeys) settings.*key.field = key.defaultValue;
    return settings;
}

namespace {

constexpr size_t kMaskDigits = 8;

// Parsing stops at the first character that is no hex digit, so "12zz0000" gives 0x12 and a group
// fails only when it does not begin with one. A failure leaves `mask` unwritten.
bool ParseHexMask(std::string_view group, uint32_t& mask)
{
    const auto [end, ec] = std::from_chars(group.data(), group.data() + group.size(), mask, 16);
    return ec == std::errc() && end != group.data();
}

bool IsHexDigits(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

// The whole text must be one number: "12x", " 12", "+12" and an empty value are refused, as is a
// number too large for int. The range check also ensures that the cast to int16_t loses nothing.
bool SetInteger(ConvSettings& settings, const IntegerKey& key, std::string_view value, std::string& error)
{
    int parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    const bool number = ec == std::errc() && end == value.data() + value.size() && !value.empty();
    // Channel counts are even: two XM channels make a pair in the module.
    const bool oddChannels = key.field == &ConvSettings::Channels && parsed % 2 != 0;
    if (!number || parsed < key.min || parsed > key.max || oddChannels) {
        error = "invalid value \"" + std::string(value) + "\" for " + std::string(key.name) +
                " (expected " +
                (key.field == &ConvSettings::Channels ? std::string("0 or an even number 2..32")
                                                      : std::to_string(key.min) + ".." + std::to_string(key.max)) +
                ")";
        return false;
    }
    settings.*key.field = static_cast<int16_t>(parsed);
    return true;
}

} // namespace

int16_t ClampToKey(const IntegerKey& key, int value)
{
    // Tested before the clamp, which would turn -3 into 0 and so switch the option off; here it
    // gives 1.
    if (key.min == 0 && key.max == 1) return value != 0;
    // Clamped as int, before narrowing, so that a large number cannot wrap round. For Channels, 40
    // becomes 32 here, and 7 stays 7 until the next step makes it 8.
    int clamped = std::clamp<int>(value, key.min, key.max);
    // Channel counts are even: two XM channels make a pair in the module.
    if (key.field == &ConvSettings::Channels && clamped % 2 != 0) clamped = std::min<int>(clamped + 1, key.max);
    return static_cast<int16_t>(clamped);
}

// The sizes are compared first because std::equal takes its length from `a` alone. The casts are
// needed because std::tolower is undefined for negative char values.
bool KeyEquals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string EncodeChanMasks(std::span<const uint32_t, 8> masks)
{
    std::string text;
    for (uint32_t mask : masks) {
        char group[kMaskDigits + 1];
        // The leading zeros keep each mask at eight digits, which DecodeChanMasks relies on to
        // find a group by its position: mask 1 is written "00000001".
        std::snprintf(group, sizeof group, "%08lx", static_cast<unsigned long>(mask));
        text += group;
    }
    return text;
}

void DecodeChanMasks(std::string_view text, std::span<uint32_t, 8> masks)
{
    for (size_t k = 0; k < masks.size(); ++k) {
        const size_t start = k * kMaskDigits;
        // Text that ends early leaves the remaining masks as they were; the check also keeps
        // substr from throwing on a start beyond the end.
        if (start >= text.size()) break;
        uint32_t mask;
        if (ParseHexMask(text.substr(start, kMaskDigits), mask)) masks[k] = mask;
    }
}

std::string EncodeChanOff(const std::array<int16_t, kMidiChannels>& off)
{
    std::string text;
    for (int16_t flag : off) text += flag ? '1' : '0';
    return text;
}

// Unlike the masks, each flag is written: a character that is missing or is not "1" turns its
// channel on.
void DecodeChanOff(std::string_view text, std::array<int16_t, kMidiChannels>& off)
{
    for (size_t i = 0; i < off.size(); ++i) off[i] = i < text.size() && text[i] == '1';
}

// Tries the integer keys first, then the mask, off-flag and patch file keys, ignoring case in the
// name.
bool SetSettingByKey(ConvSettings& settings, std::string_view key, std::string_view value, std::string& error)
{
    for (const IntegerKey& integer : kIntegerKeys)
        if (KeyEquals(key, integer.name)) return SetInteger(settings, integer, value, error);

    const bool first = KeyEquals(key, kKeyCflags1);
    if (first || KeyEquals(key, kKeyCflags2)) {
        // The decoder would accept short or partly bad groups, so the length and digits are
        // checked here first. After that all eight groups parse and none keeps its old mask.
        if (value.size() != kCflagsDigits || !IsHexDigits(value)) {
            error = "invalid value \"" + std::string(value) + "\" for " + std::string(key) +
                    " (expected 64 hexadecimal digits)";
            return false;
        }
        // Cflags1 fills masks 0 to 7 and Cflags2 masks 8 to 15, the same halves the settings file
        // uses.
        DecodeChanMasks(value, std::span<uint32_t, 8>(settings.ChanMask.data() + (first ? 0 : 8), 8));
        return true;
    }
    if (KeyEquals(key, kKeyChanOff)) {
        if (value.size() != kMidiChannels || value.find_first_not_of("01") != std::string_view::npos) {
            error = "invalid value \"" + std::string(value) + "\" for ChanOff (expected 16 of 0 and 1)";
            return false;
        }
        DecodeChanOff(value, settings.ChanOff);
        return true;
    }
    // Any text is taken, even an empty one; whether the file exists is not checked here.
    if (KeyEquals(key, kKeyPatchConfigFile)) {
        settings.PatchConfigFile = std::string(value);
        return true;
    }
    error = "unknown settings key \"" + std::string(key) + "\"";
    return false;
}

} // namespace sevrak
