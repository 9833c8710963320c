// sevrak-cli patchset from-sf2: a General MIDI patch set from a SoundFont.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/file_errors.h"
#include "instruments/sf2_file.h"
#include "patches/sf2_import.h"
#include "platform/file_identity.h"
#include "platform/file_search.h"

namespace sevrak::cli {

namespace {

// Highest bank --bank accepts; the range check includes both ends, 0 and 127.
constexpr int kMaxBank = 127;

// Also handed to ImportSoundFont as its warning callback. A string_view need not end in a zero
// byte, so the length is passed as the precision.
void Warn(std::string_view text)
{
    std::fprintf(stderr, "warning: %.*s\n", static_cast<int>(text.size()), text.data());
}

} // namespace

void AddPatchSetFromSf2Command(CLI::App& patchset, int& exitCode)
{
    struct Options {
        std::string font;
        std::string folder;
        Sf2ImportOptions import;
    };
    // Shared with the callback, which runs at parse time, after this function has returned.
    auto options = std::make_shared<Options>();
    CLI::App* command = patchset.add_subcommand(
        "from-sf2", "Write a General MIDI patch set (NAME.svp and an XI per program in NAME/) from a SoundFont");
    // ExistingFile is checked while parsing, so a font that is not there ends as a usage error and
    // the callback does not run.
    command->add_option("FONT", options->font, "SoundFont 2 file (.sf2)")->required()->check(CLI::ExistingFile);
    command->add_option("OUTDIR", options->folder, "Folder for NAME.svp and NAME/")->required();
    command->add_option("--name", options->import.name, "Name of the patch set and of its XI folder")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& name) -> std::string {
                // The name becomes both NAME.svp and the folder NAME/ inside OUTDIR. "." and ".."
                // would make that folder OUTDIR itself or its parent, and a slash, as in "a/b",
                // would lead to another folder.
                if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
                    return "a name without '/' is needed";
                // For CLI11 an empty string means the value is accepted; any other text is the
                // error message.
                return {};
            },
            "NAME"));
    command->add_option("--bank", options->import.bank, "Melodic bank of the programs")
        ->capture_default_str()
        ->check(CLI::Range(0, kMaxBank));
    command->callback([options, &exitCode] {
        // The patch set and its XIs never go over the font they come from.
        const std::string setFolder = JoinPath(options->folder, options->import.name);
        // Has to come before any writing. The font can be hit in two ways: it is the .svp file
        // itself, or it lies in the XI folder, as fonts/GM/gm.sf2 does with OUTDIR "fonts" and the
        // name "GM".
        if (SameFile(options->font, setFolder + ".svp") || InsideFolder(options->font, setFolder)) {
            std::fprintf(stderr,
                         "sevrak-cli: the patch set in %s would replace the SoundFont %s; choose another folder or "
                         "name\n",
                         options->folder.c_str(), options->font.c_str());
            exitCode = kExitFailure;
            return;
        }
        // A steady clock, so that a change of the system time cannot distort the figure; it spans
        // both reading and writing.
        const auto started = std::chrono::steady_clock::now();
        std::fprintf(stderr, "Reading %s\n", options->font.c_str());
        SoundFont font;
        const Sf2Status status = SoundFont::Load(options->font, font);
        if (!status.ok()) {
            PrintFileError(options->font + ": " + status.text);
            exitCode = kExitFailure;
            return;
        }
        // A font that loads can still carry warnings; they go to stderr and leave the exit code
        // alone.
        for (const std::string& w : font.Warnings()) Warn(w);
        std::fprintf(stderr, "Writing the patch set '%s' into %s\n", options->import.name.c_str(),
                     options->folder.c_str());
        Sf2ImportSummary summary;
        std::string error;
        if (!ImportSoundFont(font, options->folder, options->import, summary, Warn, error)) {
            PrintFileError(error);
            exitCode = kExitFailure;
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // The kit figure is drumKits plus one when any drum key was written: 2 kits with 40 keys
        // print as 3, while no keys add nothing. Megabytes are decimal, so 2,500,000 bytes print
        // as 2.5 MB.
        std::fprintf(stderr, "Wrote %s: %d programs (%d key-range XIs), %d drum XIs (%d keys, %d kits), %.1f MB of XI in %.1f s\n",
                     summary.patchSetPath.c_str(), summary.programs, summary.rangeXIs, summary.drumXIs, summary.drumKeys,
                     summary.drumKits + (summary.drumKeys > 0 ? 1 : 0),
                     static_cast<double>(summary.bytes) / 1e6, seconds);
        exitCode = kExitOk;
    });
}

} // namespace sevrak::cli
