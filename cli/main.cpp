// sevrak-cli: the conversion engine for scripts and batches.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/standard_output.h"
#include "cli/terminal_progress.h"
#include "platform/temp_file.h"
#include "platform/version.h"

namespace {

bool KnowsOption(CLI::App* app, const std::string& name)
{
    for (; app != nullptr; app = app->get_parent())
        if (app->get_option_no_throw(name) != nullptr) return true;
    return false;
}

// CLI11 takes a word that names no sub-command, or an option that no command
// has before a sub-command, for a missing sub-command ("A subcommand is
// required"), and a required argument can hide an unknown option; this names
// the word and what it could have been.
std::optional<std::string> UnknownWord(CLI::App& app, int argc, char** argv)
{
    CLI::App* at = &app;
    std::string path = "sevrak-cli";
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") break;
        const size_t letter = word.starts_with("--") ? 2 : 1;  // "-5" is a value
        if (word[0] == '-' && word.size() > letter && std::isalpha(static_cast<unsigned char>(word[letter])) != 0) {
            const std::string name = word.substr(0, word.find('='));
            if (!KnowsOption(at, name)) return path + ": unknown option \"" + name + "\"";
            continue;
        }
        if (at->get_require_subcommand_min() == 0) continue;  // an argument or an option's value
        std::string known;
        CLI::App* next = nullptr;
        for (CLI::App* sub : at->get_subcommands({})) {
            known += (known.empty() ? "" : ", ") + sub->get_name();
            if (sub->get_name() == word) next = sub;
        }
        if (next == nullptr) return path + ": unknown command \"" + word + "\" (one of: " + known + ")";
        at = next;
        path += " " + word;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    sevrak::RemoveTempFilesOnSignals();  // a stopped run leaves no half-written copy beside a file
    using namespace sevrak::cli;

    CLI::App app{"Sevrak converts Standard MIDI Files into Extended Modules (XM)."};
    app.set_version_flag("--version", "sevrak-cli " + std::string(sevrak::kVersion));
    app.require_subcommand(1);

    int exitCode = kExitOk;
    AddConvertCommand(app, exitCode);
    AddMidiInfoCommand(app, exitCode);
    AddXiCommands(app, exitCode);
    AddPatchSetCommands(app, exitCode);
    AddWav2XiCommand(app, exitCode);

    const bool json = AsksForJson(argc, argv);
    // A usage error under a JSON report is one more outcome stdout holds.
    const auto finish = [json](int code) {
        if (code == kExitUsage && json && !LastUsageError().empty())
            std::fputs(UsageErrorJson(LastUsageError()).c_str(), stdout);
        return FinishStandardOutput(code);
    };
    if (const std::optional<std::string> unknown = UnknownWord(app, argc, argv)) {
        UsageError(*unknown);
        std::fputs("Run with --help for more information.\n", stderr);
        return finish(kExitUsage);
    }
    TerminalProgress progress;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e) == 0 ? kExitOk : kExitUsage;
        if (code == kExitUsage) KeepUsageError(e.what());  // CLI11 has said it on stderr
        return finish(code);
    }
    return finish(exitCode);
}
