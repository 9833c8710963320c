// The settings file: every option of ConvSettings in section "Config" of
// SEVRAK.INI, loaded at start-up and saved when the program closes.
#pragma once

#include <string>
#include <string_view>

#include "engine/conv_settings.h"
#include "platform/message_box.h"

namespace sevrak {

class Profile;

constexpr std::string_view kSettingsFileName = "SEVRAK.INI";
constexpr std::string_view kConfigSection = "Config";
constexpr std::string_view kSettingsSaveErrorCaption = "Settings File Error";

// Every key with its default; a number outside the range the option pages
// and --set allow is brought into it (`ClampToKey`), so that no file makes
// an invalid module, and EXIT writes back only values in range.
void ReadSettings(const Profile& file, ConvSettings& settings);
// Every key, changed or not, in the order of saving.
void WriteSettings(const ConvSettings& settings, Profile& file);

// Reads the settings file at `path`; a missing file gives the defaults and false.
bool LoadSettingsFile(const std::string& path, ConvSettings& settings);
bool SaveSettingsFile(const std::string& path, const ConvSettings& settings);

// Where the program keeps its settings for one run.
struct SettingsLocation {
    std::string startDirectory;  // the current folder at start-up
    std::string path;            // the file read, or where the first save goes
    std::string helpFile;        // the help file, empty when it is not there
};

// The start-up load: captures the start folder, reads SEVRAK.INI found by its
// bare name (defaults when there is none, and a message when it cannot be
// read), then loads the patch set it names.
// A file found nowhere is to be written into the settings folder
// (`SettingsHomeDirectory`), the start folder only when there is none.
SettingsLocation LoadStartupSettings(ConvSettings& settings, const MessageBoxFn& showMessage);

// "Can't read the settings file - PATH": the start-up load shows it, captioned
// kSettingsSaveErrorCaption, for a file that is there but cannot be read; the
// shell adds the noted reason, as to the patch set's messages.
std::string SettingsReadErrorText(std::string_view path);
// "Can't write the settings file - PATH", with the noted reason.
std::string SettingsSaveErrorText(std::string_view path);
// The save when the program closes: into the file of `location`, making its
// folder first when it is missing (the settings folder, on a first run). A
// failed save is shown with the file and the system's reason.
bool SaveClosingSettings(const SettingsLocation& location, const ConvSettings& settings,
                         const MessageBoxFn& showMessage);

} // namespace sevrak
