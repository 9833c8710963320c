/*
 * Turns the settings options of a command line into ConvSettings. AddSettingsOptions binds the
 * parser to a SettingsOptions, and once parsing has filled it, ApplySettings writes the values
 * over the settings the caller passes in, a later source replacing what an earlier one set. The
 * settings are changed in place, so after a failure they may hold part of the options and the
 * caller should give them up, as convert does.
 */
#include "cli/cli_settings.h"

#include <cstdio>

#include "app/settings_file.h"
#include "app/settings_keys.h"
#include "cli/standard_output.h"
#include "platform/file_failure.h"
#include "platform/profile.h"

namespace sevrak::cli {

namespace {

struct GridName {
    const char* name;
    int16_t value;
};

// Read both ways: ApplyOptions looks up the name, QuantizeName the value. "auto" is not in it, so
// convert clears that word before applying the options.
constexpr GridName kQuantizeNames[] = {
    {"1/64", ConvSettings::kQuantize64th},
    {"1/32", ConvSettings::kQuantize32nd},
    {"1/16", ConvSettings::kQuantize16th},
};

} // namespace

// The parser keeps references to the fields of `options`, which must therefore outlive the parse.
void AddSettingsOptions(CLI::App& command, SettingsOptions& options)
{
    command.add_option("--settings", options.settingsFile, "Read the options from a settings file (section \"Config\")")
        ->type_name("FILE");
    // Each --set takes exactly one value; otherwise it would also swallow the file names that
    // follow it.
    command.add_option("--set", options.assignments,
                       "Set an option by its settings-file key, e.g. Quantize=1 or Channels=8 (repeatable)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    command.add_option("--quantize", options.quantize, "Time grid: 1/16, 1/32 or 1/64 (convert also takes auto, the finest that fits, its default)")->type_name("GRID");
    command.add_option("--channels", options.channels, "XM channels: auto or an even number 2..32")
        ->type_name("auto|N");
}

namespace {

bool ApplyOptions(const SettingsOptions& options, ConvSettings& settings, std::string& error)
{
    ClearFileFailure();
    if (!options.settingsFile.empty() && !LoadSettingsFile(options.settingsFile, settings)) {
        error = WithFileFailure("can't read the settings file \"" + options.settingsFile + "\"");
        return false;
    }
    for (const std::string& assignment : options.assignments) {
        const size_t equals = assignment.find('=');
        if (equals == std::string::npos) {
            error = "--set expects KEY=VALUE, not \"" + assignment + "\"";
            return false;
        }
        // Splits at the first '=', so "A=b=c" sets key A to "b=c".
        if (!SetSettingByKey(settings, assignment.substr(0, equals), assignment.substr(equals + 1), error))
            return false;
    }

    if (!options.quantize.empty()) {
        bool known = false;
        for (const GridName& q : kQuantizeNames) {
            if (options.quantize == q.name) {
                settings.Quantize = q.value;
                known = true;
            }
        }
        if (!known) {
            error = "invalid value \"" + options.quantize + "\" for --quantize (expected 1/16, 1/32 or 1/64)";
            return false;
        }
    }

    if (!options.channels.empty()) {
        // The settings key spells auto as 0. A typed "0" is refused below, so "auto" is the one
        // way to ask for it here.
        const std::string value = options.channels == "auto" ? "0" : options.channels;
        if (value == "0" && options.channels != "auto") {
            error = "invalid value \"0\" for --channels (expected auto or an even number 2..32)";
            return false;
        }
        if (!SetSettingByKey(settings, "Channels", value, error)) {
            error = "invalid value \"" + options.channels +
                    "\" for --channels (expected auto or an even number 2..32)";
            return false;
        }
    }
    return true;
}

} // namespace

// The settings alone can't tell a named patch set from the default, so the options are searched
// again. A --set counts even with an empty value.
bool PatchSetNamed(const SettingsOptions& options)
{
    for (const std::string& assignment : options.assignments)
        if (KeyEquals(std::string_view(assignment).substr(0, assignment.find('=')), kKeyPatchConfigFile)) return true;
    Profile file;
    return !options.settingsFile.empty() && Profile::Load(options.settingsFile, file) &&
           file.Get(kConfigSection, kKeyPatchConfigFile).has_value();
}

const char* QuantizeName(int16_t quantize)
{
    for (const GridName& q : kQuantizeNames)
        if (q.value == quantize) return q.name;
    return "?";
}

bool ApplySettings(const SettingsOptions& options, ConvSettings& settings)
{
    std::string error;
    if (ApplyOptions(options, settings, error)) return true;
    UsageError("sevrak-cli: " + error);
    return false;
}

} // namespace sevrak::cli
