// sevrak-cli: the conversion engine for scripts and batches.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/cli_settings.h"
#include "cli/midi_info.h"
#include "cli/terminal_progress.h"

namespace {
constexpr int kExitUsage = 2;
}

int main(int argc, char** argv)
{
    using namespace sevrak;

    CLI::App app{"Sevrak converts Standard MIDI Files into Extended Modules (XM)."};
    app.set_version_flag("--version", "sevrak-cli " SEVRAK_VERSION);
    app.require_subcommand(1);

    cli::SettingsOptions infoSettings;
    std::string infoFile;
    bool infoJson = false;
    CLI::App* info = app.add_subcommand("midi-info", "Load a MIDI file as a conversion would and print its figures");
    info->add_option("FILE", infoFile, "Standard MIDI File (format 0 or 1)")->required();
    info->add_flag("--json", infoJson, "Print the figures as JSON");
    cli::AddSettingsOptions(*info, infoSettings);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : kExitUsage;
    }

    cli::TerminalProgress progress;
    ConvSettings settings;
    std::string error;
    if (info->parsed()) {
        if (!cli::ApplySettings(infoSettings, settings, error)) {
            std::fprintf(stderr, "sevrak-cli: %s\n", error.c_str());
            return kExitUsage;
        }
        return cli::RunMidiInfo(settings, infoFile, infoJson);
    }
    return kExitUsage;
}
