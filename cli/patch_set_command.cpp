// sevrak-cli patchset show: what a patch-set file maps, and which of its XI
// files cannot be used.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/file_errors.h"
#include "cli/json.h"
#include "engine/conv_settings.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "platform/temp_file.h"

namespace sevrak::cli {

namespace {

// "" when the XI can be used, else why not.
std::string XiProblem(const ConvSettings& settings, const std::string& path)
{
    // An empty path is a slot with no XI assigned, which counts as no problem. It has to be
    // answered here, before the path is resolved and tried as a file.
    if (path.empty()) return "";
    const std::string resolved = ResolvePatchPath(settings, path);
    // "missing" covers any failure to open the file for reading, not just a path that is absent.
    // It is tested before the content, so a file that cannot be opened is never called "not an XI
    // file".
    if (!OpenFile(resolved, "rb")) return "missing";
    return IsXIFile(resolved) ? "" : "not an XI file";
}

void PrintText(const std::string& path, const ConvSettings& s)
{
    std::printf("Patch set:     %s\n", path.c_str());
    // Channel 0 stands for no drum channel and prints as "--"; PrintJson writes the same case as
    // the plain number 0.
    if (s.DrumChan == 0)
        std::printf("Drum channel:  --\n");
    else
        std::printf("Drum channel:  %d\n", s.DrumChan);
    std::printf("Programs:\n");
    for (int p = 0; p < kPrograms; ++p) {
        const std::string problem = XiProblem(s, s.Inst[p]);
        // %-29s pads the name but does not cut it, so a longer one pushes the rest of its row to
        // the right; the width counts bytes, not characters. The strings built inside the call
        // live until printf returns, which keeps their c_str() pointers valid.
        std::printf("  %3d  %-29s  ModSens %d  %s%s\n", p, s.Name[p].c_str(), s.ModSens[p],
                    s.Inst[p].empty() ? "(no XI)" : s.Inst[p].c_str(),
                    problem.empty() ? "" : ("  [" + problem + "]").c_str());
        for (const KeyRange& r : s.Ranges[p]) {
            // Each range's XI is checked on its own, so a program whose row shows "(no XI)" or no
            // problem can still have a bad file listed under it.
            const std::string rangeProblem = XiProblem(s, r.xi);
            std::printf("       keys %d-%d  %s%s\n", r.low, r.high, r.xi.c_str(),
                        rangeProblem.empty() ? "" : ("  [" + rangeProblem + "]").c_str());
        }
    }
    std::printf("Drum XIs:\n");
    for (int n = 0; n < kDrumXIs; ++n) {
        const std::string problem = XiProblem(s, s.DrumInst[n]);
        // Slots are stored from 0 and shown from 1, here and in the JSON's "number".
        std::printf("  %d  %s%s\n", n + 1, s.DrumInst[n].empty() ? "(none)" : s.DrumInst[n].c_str(),
                    problem.empty() ? "" : ("  [" + problem + "]").c_str());
    }
    if (!s.Kits.empty()) std::printf("Drum kits:\n");
    for (const DrumKit& kit : s.Kits) {
        std::printf("  %3d  %s\n", kit.program, kit.name.c_str());
        for (int n = 0; n < kDrumXIs; ++n) {
            // Empty slots of a kit are skipped but keep their number: with only xi[0] and xi[2]
            // set, the rows read 1 and 3. The JSON lists every slot instead.
            if (kit.xi[n].empty()) continue;
            const std::string problem = XiProblem(s, kit.xi[n]);
            std::printf("       %d  %s%s\n", n + 1, kit.xi[n].c_str(), problem.empty() ? "" : ("  [" + problem + "]").c_str());
        }
    }
}

// Gives two members without braces, so that callers can put them inside an object of their own. An
// empty path becomes "xi": "" with "problem": null.
std::string JsonXi(const ConvSettings& s, const std::string& path)
{
    const std::string problem = XiProblem(s, path);
    return "\"xi\": " + JsonString(path) + ", \"problem\": " + (problem.empty() ? "null" : JsonString(problem));
}

std::string JsonRanges(const ConvSettings& s, int program)
{
    std::string text;
    // The comma goes before every entry but the first, told by text still being empty; a program
    // without ranges gives "key_ranges": [].
    for (const KeyRange& r : s.Ranges[program])
        text += std::string(text.empty() ? "" : ", ") + "{\"low\": " + std::to_string(r.low) +
                ", \"high\": " + std::to_string(r.high) + ", " + JsonXi(s, r.xi) + "}";
    return "\"key_ranges\": [" + text + "]";
}

// Writes the object piece by piece, with a comma after every element but the last, since JSON
// allows no trailing one. Strings pass through JsonString, which adds the quotes itself; that is
// why the formats have a bare %s.
void PrintJson(const std::string& path, const ConvSettings& s)
{
    std::printf("{\n  \"file\": %s,\n  \"drum_channel\": %d,\n  \"programs\": [\n", JsonString(path).c_str(), s.DrumChan);
    for (int p = 0; p < kPrograms; ++p) {
        std::printf("    {\"program\": %d, \"name\": %s, \"mod_sens\": %d, %s, %s}%s\n", p, JsonString(s.Name[p]).c_str(),
                    s.ModSens[p], JsonXi(s, s.Inst[p]).c_str(), JsonRanges(s, p).c_str(), p + 1 < kPrograms ? "," : "");
    }
    std::printf("  ],\n  \"drum_xis\": [\n");
    for (int n = 0; n < kDrumXIs; ++n)
        std::printf("    {\"number\": %d, %s}%s\n", n + 1, JsonXi(s, s.DrumInst[n]).c_str(), n + 1 < kDrumXIs ? "," : "");
    std::printf("  ],\n  \"drum_kits\": [\n");
    for (size_t k = 0; k < s.Kits.size(); ++k) {
        // Kits hold a list of their own, joined here first so that the whole kit goes out as one
        // line.
        std::string xis;
        for (int n = 0; n < kDrumXIs; ++n)
            xis += std::string(n ? ", " : "") + "{\"number\": " + std::to_string(n + 1) + ", " + JsonXi(s, s.Kits[k].xi[n]) + "}";
        std::printf("    {\"program\": %d, \"name\": %s, \"drum_xis\": [%s]}%s\n", s.Kits[k].program,
                    JsonString(s.Kits[k].name).c_str(), xis.c_str(), k + 1 < s.Kits.size() ? "," : "");
    }
    std::printf("  ]\n}\n");
}

} // namespace

void AddPatchSetCommands(CLI::App& app, int& exitCode)
{
    struct Options {
        std::string file;
        bool json = false;
    };
    // The options have to outlive this function: CLI11 fills them and runs the callback during the
    // later parse. The callback's copy of the pointer keeps them alive.
    auto options = std::make_shared<Options>();
    CLI::App* patchset = app.add_subcommand("patchset", "Patch-set files (.svp)");
    // Besides making a bare "patchset" a usage error, this minimum is what UnknownWord in main.cpp
    // reads to treat the next word as a command name rather than an argument.
    patchset->require_subcommand(1);
    CLI::App* show = patchset->add_subcommand("show", "Print the XI of every program and the drum XIs");
    show->add_option("FILE", options->file, "Patch-set file")->required();
    show->add_flag("--json", options->json, "Print as JSON");
    show->callback([options, &exitCode] {
        ConvSettings settings;
        // A failed load returns before anything is printed on standard output; the message goes to
        // stderr and the exit code tells the failure.
        if (const PatchSetRead read = LoadPatchSetFile(options->file, settings); read != PatchSetRead::kRead) {
            PrintFileError(PatchSetReadText(read, options->file));
            exitCode = kExitFailure;
            return;
        }
        if (options->json)
            PrintJson(options->file, settings);
        else
            PrintText(options->file, settings);
        exitCode = kExitOk;
    });
    AddPatchSetFromSf2Command(*patchset, exitCode);
}

} // namespace sevrak::cli
