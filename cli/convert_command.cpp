// sevrak-cli convert: the conversion job as CONVERT runs it, with the report
// on stdout and the job's messages on stderr.
#include <cstdio>
#include <memory>
#include <string>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/file_errors.h"
#include "cli/json.h"
#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "engine/report.h"
#include "patches/patch_set_file.h"
#include "platform/file_identity.h"

namespace sevrak::cli {

namespace {

struct Options {
    SettingsOptions settings;
    std::string file;
    std::string output;
    std::string patchSet;
    std::string report = "text";
    bool dryRun = false;
};

void PrintMessage(std::string_view text, std::string_view caption)
{
    PrintFileError(std::string(caption) + ": " + std::string(text));
}

// The report dialog's labels end in a tab and a colon; a terminal wants columns.
std::string Label(const std::string& label)
{
    std::string text = label.substr(0, label.find('\t'));
    return text + std::string(text.size() < 8 ? 8 - text.size() : 0, ' ') + ":";
}

class CliShell : public JobShell {
public:
    CliShell(const Options& options, const ConvXM*& converter) : options_(options), converter_(converter) {}
    bool failed = false;

    void ShowWaitPanel() override {}
    void RestoreMainDialog() override {}
    void ShowError(std::string_view text, std::string_view caption) override
    {
        PrintMessage(text, caption);
        failed = true;
    }
    ReportResult RunReport(const ConvSettings& settings, const MIDIStats& midi, const ConvStats& stats) override
    {
        const ConversionReport report = BuildReport(settings, midi, stats);
        const XMHeaderFields& header = converter_->Header();
        const std::string output = options_.dryRun ? "" : OutputPath(settings);
        if (options_.report == "json")
            PrintJson(report, settings, header, output);
        else
            PrintText(report, settings, header, output);
        return options_.dryRun ? kCancel : kSave;
    }

    std::string OutputPath(const ConvSettings& settings) const
    {
        return options_.output.empty() ? ConvXM::ModulePath(settings.MIDIFileName) : options_.output;
    }

private:
    static void PrintFigures(const char* title, const std::vector<ReportFigure>& figures)
    {
        std::printf("%s\n", title);
        for (const ReportFigure& f : figures) std::printf("  %s %ld\n", Label(f.label).c_str(), f.value);
    }

    void PrintText(const ConversionReport& r, const ConvSettings& settings, const XMHeaderFields& header,
                   const std::string& output) const
    {
        std::printf("MIDI file: %s\nQuantize:  %s\n", settings.MIDIFileName.c_str(), QuantizeName(settings.Quantize));
        PrintFigures("MIDI File Information", r.midiFile);
        PrintFigures("Events", r.events);
        PrintFigures("XM Conversion Information", r.module);
        std::printf("  %s %d\n  %s %d\n", Label("Speed").c_str(), header.defaultSpeed, Label("BPM").c_str(),
                    header.defaultBpm);
        PrintFigures("Lost Notes", r.lost);
        std::printf("Undefined\n");
        for (const std::string& line : r.instruments) std::printf("  %s\n", line.c_str());
        for (const std::string& line : r.drums) std::printf("  %s\n", line.c_str());
        if (!output.empty()) std::printf("Module: %s\n", output.c_str());
    }

    static void JsonFigures(const char* key, const std::vector<ReportFigure>& figures, const char* tail)
    {
        std::printf("  \"%s\": {", key);
        const char* separator = "";
        for (const ReportFigure& f : figures) {
            std::printf("%s%s: %ld", separator, JsonString(f.label.substr(0, f.label.find('\t'))).c_str(), f.value);
            separator = ", ";
        }
        std::printf("}%s\n", tail);
    }

    static void JsonLines(const char* key, const std::vector<std::string>& lines, const char* tail)
    {
        std::printf("  \"%s\": [", key);
        // The first line is the list's heading, "  none" stands for an empty list.
        const char* separator = "";
        for (size_t i = 1; i < lines.size(); ++i) {
            if (lines[i] == "  none") break;
            std::printf("%s%s", separator, JsonString(lines[i].substr(2)).c_str());
            separator = ", ";
        }
        std::printf("]%s\n", tail);
    }

    void PrintJson(const ConversionReport& r, const ConvSettings& settings, const XMHeaderFields& header,
                   const std::string& output) const
    {
        std::printf("{\n  \"midi_file\": %s,\n  \"quantize\": \"%s\",\n", JsonString(settings.MIDIFileName).c_str(),
                    QuantizeName(settings.Quantize));
        JsonFigures("midi", r.midiFile, ",");
        JsonFigures("events", r.events, ",");
        JsonFigures("module", r.module, ",");
        std::printf("  \"speed\": %d,\n  \"bpm\": %d,\n", header.defaultSpeed, header.defaultBpm);
        JsonFigures("lost", r.lost, ",");
        JsonLines("programs_without_xi", r.instruments, ",");
        JsonLines("drum_keys_without_sample", r.drums, ",");
        std::printf("  \"module_file\": %s\n}\n", output.empty() ? "null" : JsonString(output).c_str());
    }

    const Options& options_;
    const ConvXM*& converter_;
};

int RunConvert(const Options& options)
{
    if (options.report != "text" && options.report != "json") {
        std::fprintf(stderr, "sevrak-cli: invalid value \"%s\" for --report (expected text or json)\n",
                     options.report.c_str());
        return kExitUsage;
    }
    SettingsOptions settingsOptions = options.settings;
    const bool autoQuantize = settingsOptions.quantize == "auto";
    if (autoQuantize) settingsOptions.quantize.clear();
    ConvSettings settings;
    if (!ApplySettings(settingsOptions, settings)) return kExitUsage;
    settings.MIDIFileName = options.file;

    if (!options.patchSet.empty()) {
        settings.PatchConfigFile = options.patchSet;
        if (const PatchSetRead read = LoadPatchSetFile(options.patchSet, settings); read != PatchSetRead::kRead) {
            PrintMessage(PatchSetReadText(read, options.patchSet), kPatchLoadErrorCaption);
            return kExitFailure;
        }
    } else {
        LoadStartupPatchSet(settings, PrintMessage);
    }
    if (autoQuantize) settings.Quantize = FinestQuantize(settings);  // the report names it

    // The module never goes over a file the conversion reads.
    const std::string module = options.output.empty() ? ConvXM::ModulePath(settings.MIDIFileName) : options.output;
    std::vector<std::string> inputs = {settings.MIDIFileName, settings.PatchConfigFile};
    for (const std::string& xi : settings.Inst) inputs.push_back(ResolvePatchPath(settings, xi));
    for (const std::string& xi : settings.DrumInst) inputs.push_back(ResolvePatchPath(settings, xi));
    for (const std::string& input : inputs)
        if (!input.empty() && SameFile(module, input)) {
            std::fprintf(stderr, "sevrak-cli: the module %s would replace %s, which the conversion reads; "
                                 "choose another output\n",
                         module.c_str(), input.c_str());
            return kExitFailure;
        }

    const ConvXM* converter = nullptr;
    CliShell shell(options, converter);
    RunConversionJob(settings, shell, [&](const MIDIfile& midi, const ConvSettings& s) {
        auto engine = std::make_unique<ConvXM>(midi, s, PrintMessage);
        engine->SetOutputPath(shell.OutputPath(s));
        converter = engine.get();
        return engine;
    });
    return shell.failed ? kExitFailure : kExitOk;
}

} // namespace

void AddConvertCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("convert", "Convert a MIDI file into an XM module and print the report");
    command->add_option("FILE", options->file, "Standard MIDI File (format 0 or 1)")->required();
    command->add_option("-o,--output", options->output, "The module to write (default: beside the MIDI file, .xm)");
    command->add_option("--patchset", options->patchSet, "Patch-set file (.svp) to take the instruments from");
    command->add_option("--report", options->report, "Report format: text or json")->type_name("text|json");
    command->add_flag("--dry-run", options->dryRun, "Convert and report, but write no module");
    AddSettingsOptions(*command, options->settings);
    command->callback([options, &exitCode] { exitCode = RunConvert(*options); });
}

} // namespace sevrak::cli
