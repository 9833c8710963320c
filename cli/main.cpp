// sevrak-cli: the conversion engine for scripts and batches.
#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/terminal_progress.h"
#include "platform/temp_file.h"

int main(int argc, char** argv)
{
    sevrak::RemoveTempFilesOnSignals();  // a stopped run leaves no half-written copy beside a file
    using namespace sevrak::cli;

    CLI::App app{"Sevrak converts Standard MIDI Files into Extended Modules (XM)."};
    app.set_version_flag("--version", "sevrak-cli " SEVRAK_VERSION);
    app.require_subcommand(1);

    int exitCode = kExitOk;
    AddConvertCommand(app, exitCode);
    AddMidiInfoCommand(app, exitCode);
    AddXiCommands(app, exitCode);
    AddPatchSetCommands(app, exitCode);
    AddWav2XiCommand(app, exitCode);

    TerminalProgress progress;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? kExitOk : kExitUsage;
    }
    return exitCode;
}
