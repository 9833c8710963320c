// The settings options that every sub-command which loads or converts takes.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "engine/conv_settings.h"

namespace sevrak::cli {

struct SettingsOptions {
    std::string settingsFile;              // a SEVRAK.INI-style file
    std::vector<std::string> assignments;  // KEY=VALUE, in order
    std::string quantize;                  // 1/16, 1/32, 1/64
    std::string channels;                  // auto or N
};

void AddSettingsOptions(CLI::App& command, SettingsOptions& options);

// Applies the options over the defaults: the settings file first, then each
// --set, then the friendly forms. On failure the message naming the bad key
// or value is on stderr.
bool ApplySettings(const SettingsOptions& options, ConvSettings& settings);

// Whether the settings file or a --set names the patch set (PatchConfigFile),
// rather than leaving it at the default.
bool PatchSetNamed(const SettingsOptions& options);

// "1/64", "1/32" or "1/16".
const char* QuantizeName(int16_t quantize);

} // namespace sevrak::cli
