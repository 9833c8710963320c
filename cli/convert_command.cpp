// sevrak-cli convert: the conversion job as CONVERT runs it, with the report
// on stdout and the job's messages on stderr; with several MIDI files, one
// job per file on a pool of threads, each file's report and messages printed
// whole in the order of the arguments.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/settings_keys.h"
#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/file_errors.h"
#include "cli/json.h"
#include "cli/standard_output.h"
#include "cli/terminal_progress.h"
#include "engine/batch.h"
#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "engine/file_conversion.h"
#include "engine/instrument_cache.h"
#include "engine/report.h"
#include "patches/patch_set_file.h"
#include "platform/file_failure.h"
#include "platform/file_search.h"

namespace sevrak::cli {

namespace {

struct Options {
    SettingsOptions settings;
    std::vector<std::string> files;
    std::string output;
    std::string outDir;
    std::string patchSet;
    std::string report = "text";
    int jobs = DefaultBatchJobs();
    bool dryRun = false;
};

// What one file's conversion prints, kept until it is its turn.
struct FileOutput {
    std::string messages;  // for stderr
    std::string report;    // for stdout
    bool reported = false;
    bool failed = false;
};

std::string JsonOrNull(const std::optional<std::string>& text)
{
    return text ? JsonString(*text) : std::string("null");
}

std::string JsonError(const FileError& error)
{
    return "{\"caption\": " + JsonOrNull(error.caption) + ", \"text\": " + JsonString(error.text) +
           ", \"file\": " + JsonOrNull(error.failure ? std::optional(error.failure->path) : std::nullopt) +
           ", \"reason\": " + JsonOrNull(error.failure ? std::optional(error.failure->reason) : std::nullopt) + "}";
}

std::string MessageLine(std::string_view text, std::string_view caption)
{
    return std::string(caption) + ": " + JobMessageText(text, caption) + "\n";
}

void PrintMessage(std::string_view text, std::string_view caption)
{
    std::fputs(MessageLine(text, caption).c_str(), stderr);
}

// The report dialog's labels end in a tab and a colon; a terminal wants columns.
std::string Label(const std::string& label)
{
    std::string text = label.substr(0, label.find('\t'));
    return text + std::string(text.size() < 8 ? 8 - text.size() : 0, ' ') + ":";
}

std::string TextFigures(const char* title, const std::vector<ReportFigure>& figures)
{
    std::string text = std::string(title) + "\n";
    for (const ReportFigure& f : figures) text += "  " + Label(f.label) + " " + std::to_string(f.value) + "\n";
    return text;
}

std::string TextReport(const ConversionReport& r, const ConvSettings& settings, const XMHeaderFields& header)
{
    std::string text = "MIDI file: " + settings.MIDIFileName + "\nQuantize:  " + QuantizeName(settings.Quantize) + "\n";
    text += TextFigures("MIDI File Information", r.midiFile);
    text += TextFigures("Events", r.events);
    text += TextFigures("XM Conversion Information", r.module);
    text += "  " + Label("Speed") + " " + std::to_string(header.defaultSpeed) + "\n";
    text += "  " + Label("BPM") + " " + std::to_string(header.defaultBpm) + "\n";
    text += TextFigures("Lost Notes", r.lost);
    text += "Undefined\n";
    for (const std::string& line : r.instruments) text += "  " + line + "\n";
    for (const std::string& line : r.drums) text += "  " + line + "\n";
    text += "Drum channels: " + ChannelList(r.drumChannels, "none") + "\n";
    return text;
}

std::string JsonFigures(const char* key, const std::vector<ReportFigure>& figures)
{
    std::string text = std::string("  \"") + key + "\": {";
    const char* separator = "";
    for (const ReportFigure& f : figures) {
        text += separator + JsonString(f.label.substr(0, f.label.find('\t'))) + ": " + std::to_string(f.value);
        separator = ", ";
    }
    return text + "},\n";
}

std::string JsonLines(const char* key, const std::vector<std::string>& lines)
{
    std::string text = std::string("  \"") + key + "\": [";
    // The first line is the list's heading, "  none" stands for an empty list.
    const char* separator = "";
    for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i] == "  none") break;
        text += separator + JsonString(lines[i].substr(2));
        separator = ", ";
    }
    return text + "],\n";
}

// Everything but the module's name, which comes once the write is done.
std::string JsonReport(const ConversionReport& r, const ConvSettings& settings, const XMHeaderFields& header)
{
    std::string text = "{\n  \"midi_file\": " + JsonString(settings.MIDIFileName) + ",\n  \"quantize\": \"" +
                       QuantizeName(settings.Quantize) + "\",\n";
    text += JsonFigures("midi", r.midiFile);
    text += JsonFigures("events", r.events);
    text += JsonFigures("module", r.module);
    text += "  \"speed\": " + std::to_string(header.defaultSpeed) + ",\n  \"bpm\": " +
            std::to_string(header.defaultBpm) + ",\n";
    text += JsonFigures("lost", r.lost);
    text += JsonLines("programs_without_xi", r.instruments);
    text += JsonLines("drum_keys_without_sample", r.drums);
    text += "  \"drum_channels\": [" + ChannelList(r.drumChannels, "") + "],\n";
    return text;
}

// What the file's conversion kept, as the command line prints it: each
// message on a line of its own (in a batch after the file's name), the
// report as text or JSON, naming the module once it is written.
FileOutput Output(const Options& options, const std::string& file, const std::string& module,
                  const FileOutcome& outcome, bool batch)
{
    FileOutput out;
    const std::string prefix = batch ? file + ": " : "";
    for (const FileMessage& message : outcome.messages)
        out.messages += message.caption ? prefix + *message.caption + ": " + message.text + "\n"
                                        : "sevrak-cli: " + message.text + "\n";
    out.failed = outcome.Failed();
    const bool json = options.report == "json";
    if (const std::optional<FileReport>& r = outcome.report) {
        const ConversionReport report = BuildReport(r->settings, r->midi, r->stats);
        out.reported = true;
        if (json)
            out.report = JsonReport(report, r->settings, r->header) + "  \"module_file\": " +
                         (outcome.written ? JsonString(module) : std::string("null")) +
                         (outcome.error ? ",\n  \"error\": " + JsonError(*outcome.error) : std::string()) + "\n}\n";
        else
            out.report = TextReport(report, r->settings, r->header) +
                         (outcome.written ? "Module: " + module + "\n" : std::string());
    } else if (json && outcome.error) {
        // A file that gave no report still has its value, so that stdout
        // holds every file's outcome.
        out.report = "{\n  \"midi_file\": " + JsonString(file) + ",\n  \"module_file\": null,\n  \"error\": " +
                     JsonError(*outcome.error) + "\n}\n";
        out.reported = true;
    }
    return out;
}

// A JSON batch is an array of the files' reports in the order given.
class ReportPrinter {
public:
    ReportPrinter(bool json, bool batch) : json_(json), batch_(batch) {}
    ~ReportPrinter()
    {
        if (json_ && batch_) std::fputs(count_ == 0 ? "[]\n" : "\n]\n", stdout);
    }

    void Print(FileOutput& out)
    {
        std::fputs(out.messages.c_str(), stderr);
        std::fflush(stderr);
        if (!out.reported) return;
        if (batch_ && json_) {
            out.report.pop_back();  // the newline after "}" goes after the separator
            std::fputs(count_ == 0 ? "[\n" : ",\n", stdout);
        } else if (batch_ && count_ > 0) {
            std::fputs("\n", stdout);
        }
        std::fputs(out.report.c_str(), stdout);
        FlushStandardOutput();  // a failure fails the run at its end
        ++count_;
    }

private:
    bool json_;
    bool batch_;
    size_t count_ = 0;
};

int RunConvert(const Options& options)
{
    if (options.report != "text" && options.report != "json")
        return UsageError("sevrak-cli: invalid value \"" + options.report + "\" for --report (expected text or json)");
    const bool batch = options.files.size() > 1;
    if (batch && !options.output.empty())
        return UsageError("sevrak-cli: -o names the module of one MIDI file; with " +
                          std::to_string(options.files.size()) + " files use --out-dir");
    if (!options.output.empty() && !options.outDir.empty())
        return UsageError("sevrak-cli: -o and --out-dir both name where the module goes; give one of them");
    std::vector<std::string> modules;
    for (const std::string& file : options.files)
        modules.push_back(options.output.empty() ? BatchModulePath(file, options.outDir) : options.output);
    if (const std::optional<BatchClash> clash = FindBatchClash(options.files, modules)) {
        const std::string& first = options.files[clash->first];
        const std::string& second = options.files[clash->second];
        if (clash->kind == BatchClash::kSameModule)
            return UsageError("sevrak-cli: " + first + " and " + second + " would both write the module " +
                              modules[clash->second]);
        return UsageError("sevrak-cli: the module " + modules[clash->first] + " of " + first + " would replace " +
                          second + ", which the conversion reads");
    }

    SettingsOptions settingsOptions = options.settings;
    const bool autoQuantize = settingsOptions.quantize == "auto";
    if (autoQuantize) settingsOptions.quantize.clear();
    // A new user's settings, as a fresh window converts: the grid "Auto"
    // unless an option or a settings file says otherwise.
    ConvSettings settings = NewUserSettings();
    if (!ApplySettings(settingsOptions, settings)) return kExitUsage;
    // The job finds each file's own grid.
    if (autoQuantize) settings.Quantize = ConvSettings::kQuantizeAuto;
    if (!options.patchSet.empty()) {
        settings.PatchConfigFile = options.patchSet;
        if (const PatchSetRead read = LoadPatchSetFile(options.patchSet, settings); read != PatchSetRead::kRead) {
            PrintMessage(PatchSetReadText(read, options.patchSet), kPatchLoadErrorCaption);
            return kExitFailure;
        }
    } else if (PatchSetNamed(settingsOptions) && !settings.PatchConfigFile.empty()) {
        // A patch set the user named fails the run as --patchset does (the
        // desktop says so and goes on with an empty set); a bare name is
        // looked for in the data folders, as at the desktop's start-up.
        std::optional<std::string> found = FindFile(settings.PatchConfigFile, DataSearchPath());
        // What is there but is no file the search takes says why it cannot be read.
        std::error_code ec;
        if (!found && std::filesystem::exists(settings.PatchConfigFile, ec)) found = settings.PatchConfigFile;
        const PatchSetRead read = found ? LoadPatchSetFile(*found, settings) : PatchSetRead::kMissing;
        if (read != PatchSetRead::kRead) {
            PrintMessage(PatchSetReadText(read, settings.PatchConfigFile), kPatchLoadErrorCaption);
            return kExitFailure;
        }
    } else {
        LoadStartupPatchSet(settings, PrintMessage);
    }

    // Every XI is read once, whatever the number of files.
    const auto instruments = std::make_shared<InstrumentCache>();
    std::vector<FileOutput> outputs(options.files.size());
    const auto convert = [&](size_t i) {
        const FileOutcome outcome = ConvertBatchFile(
            settings, {options.files[i], modules[i], instruments, !options.dryRun, std::stop_token()});
        outputs[i] = Output(options, options.files[i], modules[i], outcome, batch);
    };

    ReportPrinter printer(options.report == "json", batch);
    bool failed = false;
    const auto finish = [&](size_t i) {
        PrintAboveProgress([&] { printer.Print(outputs[i]); });
        failed = failed || outputs[i].failed;
        outputs[i] = {};
    };
    if (batch) {
        RunBatch(options.files.size(), options.jobs, convert, finish);
    } else {
        convert(0);  // on this thread, which shows each step's progress
        finish(0);
    }
    return failed ? kExitFailure : kExitOk;
}

} // namespace

void AddConvertCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<Options>();
    CLI::App* command =
        app.add_subcommand("convert", "Convert MIDI files into XM modules and print the report of each");
    command->add_option("FILES", options->files, "Standard MIDI Files (format 0 or 1)")->required();
    command->add_option("-o,--output", options->output,
                        "The module to write, for one MIDI file (default: beside the MIDI file, .xm)");
    command->add_option("--out-dir", options->outDir, "Write each module into this folder, named after its MIDI file")
        ->check(CLI::ExistingDirectory);
    command->add_option("--jobs", options->jobs, "Files converted at once (default: one per core)")
        ->check(CLI::Range(1, 1024));
    command->add_option("--patchset", options->patchSet, "Patch-set file (.svp) to take the instruments from");
    command->add_option("--report", options->report, "Report format: text or json")->type_name("text|json");
    command->add_flag("--dry-run", options->dryRun, "Convert and report, but write no module");
    AddSettingsOptions(*command, options->settings);
    command->callback([options, &exitCode] { exitCode = RunConvert(*options); });
}

} // namespace sevrak::cli
