/*
 * Moves the settings between the record and the file's "Config" section, and finds that file when
 * the program starts. The start-up load settles the path, fills the record and then loads the
 * patch set; its SettingsLocation is handed back at closing, so the save goes to the path settled
 * then. Integer keys run through the kIntegerKeys table, while the channel masks, off flags and
 * patch path are handled one by one.
 */
#include "app/settings_file.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "app/settings_keys.h"
#include "patches/patch_set_file.h"
#include "platform/file_failure.h"
#include "platform/file_search.h"
#include "platform/help.h"
#include "platform/profile.h"

namespace sevrak {

namespace {

// String reads and their buffer sizes, terminator included.
constexpr size_t kCflagsBuffer = 70;
// Holds the 16 flags of ChanOff and the terminator with room to spare.
constexpr size_t kChanOffBuffer = 20;
// Paths keep their whole length: Linux paths outgrow the 80-byte field.
constexpr size_t kPathBuffer = std::string::npos;

// The text for a missing mask key: 64 digits "f" set all 32 bits of eight masks, so each MIDI
// channel may use every XM channel.
const std::string kAllChannels(kCflagsDigits, 'f');
constexpr std::string_view kAllChannelsOn = "0000000000000000";
constexpr std::string_view kDefaultPatchFile = "gm.svp";

// A view into the record, not a copy: half 0 is MIDI channels 0 to 7 (Cflags1), half 1 is 8 to 15
// (Cflags2). Decoding through it writes straight into `settings`.
std::span<uint32_t, 8> Masks(ConvSettings& settings, int half)
{
    return std::span<uint32_t, 8>(settings.ChanMask.data() + 8 * half, 8);
}

std::span<const uint32_t, 8> Masks(const ConvSettings& settings, int half)
{
    return std::span<const uint32_t, 8>(settings.ChanMask.data() + 8 * half, 8);
}

} // namespace

void ReadSettings(const Profile& file, ConvSettings& settings)
{
    for (const IntegerKey& key : kIntegerKeys)
        settings.*key.field = ClampToKey(key, file.GetInt(kConfigSection, key.name, key.defaultValue));

    // A group that does not parse leaves its mask as the cleared record has it.
    settings.ChanMask.fill(0);
    DecodeChanMasks(file.GetString(kConfigSection, kKeyCflags1, kAllChannels, kCflagsBuffer), Masks(settings, 0));
    DecodeChanMasks(file.GetString(kConfigSection, kKeyCflags2, kAllChannels, kCflagsBuffer), Masks(settings, 1));
    DecodeChanOff(file.GetString(kConfigSection, kKeyChanOff, kAllChannelsOn, kChanOffBuffer), settings.ChanOff);
    settings.PatchConfigFile = file.GetString(kConfigSection, kKeyPatchConfigFile, kDefaultPatchFile, kPathBuffer);
}

// The keys must match those ReadSettings asks for, or a saved option would come back as its
// default.
void WriteSettings(const ConvSettings& settings, Profile& file)
{
    for (const IntegerKey& key : kIntegerKeys) file.Set(kConfigSection, key.name, std::to_string(settings.*key.field));
    file.Set(kConfigSection, kKeyPatchConfigFile, settings.PatchConfigFile);
    file.Set(kConfigSection, kKeyCflags1, EncodeChanMasks(Masks(settings, 0)));
    file.Set(kConfigSection, kKeyCflags2, EncodeChanMasks(Masks(settings, 1)));
    file.Set(kConfigSection, kKeyChanOff, EncodeChanOff(settings.ChanOff));
}

// ReadSettings runs even when the load failed, so the caller gets a record filled from the
// defaults and not a half-set one. The result only tells whether the file was read.
bool LoadSettingsFile(const std::string& path, ConvSettings& settings)
{
    Profile file;
    const bool found = Profile::Load(path, file);
    ReadSettings(file, settings);
    return found;
}

bool SaveSettingsFile(const std::string& path, const ConvSettings& settings)
{
    // Other sections and lines of the file stay.
    return Profile::Update(path, [&](Profile& file) { WriteSettings(settings, file); });
}

// The order matters: the path must be settled before the file is read, and the patch set comes
// last because its name is one of the settings just read.
SettingsLocation LoadStartupSettings(ConvSettings& settings, const MessageBoxFn& showMessage)
{
    SettingsLocation location;
    location.startDirectory = CurrentDirectory();
    location.helpFile = FindHelpFile();
    const std::optional<std::string> found = FindFile(kSettingsFileName, SettingsSearchPath());
    // Never into the start folder when there is a home: a menu starts programs there.
    const std::string home = SettingsHomeDirectory();
    location.path = found ? *found : JoinPath(home.empty() ? location.startDirectory : home, kSettingsFileName);
    ClearFileFailure();
    // A file that is there but cannot be read (UTF-16, a folder) is said,
    // rather than met silently with the defaults.
    std::error_code ec;
    // The load stands first in the condition because it must run in every case. The existence
    // check then separates an unreadable file from a missing one, which is normal on a first run
    // and gets no message; with the error code it reports trouble without throwing.
    if (!LoadSettingsFile(location.path, settings) && std::filesystem::exists(location.path, ec) && showMessage)
        showMessage(SettingsReadErrorText(location.path), kSettingsSaveErrorCaption);
    LoadStartupPatchSet(settings, showMessage);
    return location;
}

std::string SettingsReadErrorText(std::string_view path)
{
    return "Can't read the settings file - " + std::string(path);
}

std::string SettingsSaveErrorText(std::string_view path)
{
    const std::string text = "Can't write the settings file - " + std::string(path);
    return text + FileFailureSuffix(text);
}

// Clearing the noted failure first keeps an earlier file's reason out of this save's message. The
// result is true only when the folder is there and the file was written.
bool SaveClosingSettings(const SettingsLocation& location, const ConvSettings& settings,
                         const MessageBoxFn& showMessage)
{
    ClearFileFailure();
    const std::string folder = FolderOf(location.path);
    std::error_code ec;
    // A folder that exists already is no error here, so this needs no check beforehand.
    std::filesystem::create_directories(folder, ec);
    // Noted by hand because the standard library reports only through `ec`, while the message
    // takes its reason from the noted failure.
    if (ec) NoteFileFailure(folder, ec.value());
    if (!ec && SaveSettingsFile(location.path, settings)) return true;
    if (showMessage) showMessage(SettingsSaveErrorText(location.path), kSettingsSaveErrorCaption);
    return false;
}

} // namespace sevrak
