// The sub-commands of sevrak-cli. Each adds itself to the application; its
// callback runs the command once parsing is done and leaves the exit code.
#pragma once

#include <CLI/CLI.hpp>

namespace sevrak::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the file was refused or an operation failed
constexpr int kExitUsage = 2;    // bad options or settings

void AddMidiInfoCommand(CLI::App& app, int& exitCode);
void AddConvertCommand(CLI::App& app, int& exitCode);
void AddXiCommands(CLI::App& app, int& exitCode);
void AddPatchSetCommands(CLI::App& app, int& exitCode);
// `patchset from-sf2`, under the patchset command.
void AddPatchSetFromSf2Command(CLI::App& patchset, int& exitCode);
void AddWav2XiCommand(CLI::App& app, int& exitCode);

} // namespace sevrak::cli
