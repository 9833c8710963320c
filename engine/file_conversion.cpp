/*
 * Converts one file of a batch with no windows, collecting the job's messages, report and result
 * in a FileOutcome. The job works on a copy of the shared settings, so the grid or channel count
 * found for one file does not reach the next. KeepingShell answers in place of a user: the file's
 * write flag and stop request decide whether the module is saved.
 */
#include "engine/file_conversion.h"

#include <exception>
#include <utility>

#include "engine/batch.h"
#include "engine/conversion_job.h"

namespace sevrak {

namespace {

void Fail(FileOutcome& out, FileError error)
{
    // The first error stays; a later one, such as an exception after a shown error, adds only to
    // the messages.
    if (!out.error) out.error = std::move(error);
}

// The job's windows, kept: the report waits for the write, so that it
// names the module only when the module is there.
class KeepingShell : public JobShell {
public:
    // The converter is taken as a reference to the caller's pointer because the shell exists
    // before the engine; the factory fills the pointer in later.
    KeepingShell(const FileConversion& file, const ConvXM*& converter, FileOutcome& out)
        : file_(file), converter_(converter), out_(out)
    {
    }

    void ShowWaitPanel() override {}
    void RestoreMainDialog() override {}
    void ShowError(std::string_view text, std::string_view caption) override
    {
        Message(text, caption);
        // The reason goes with the message only where the job's text takes it.
        const std::optional<FileFailure>& noted = LastFileFailure();
        const std::string shown = JobMessageText(text, caption);
        // JobMessageText returns other texts unchanged, so a difference means the noted failure
        // went into the message.
        const bool aboutAFile = noted && shown != text;
        Fail(out_, {std::string(caption), std::string(text), aboutAFile ? noted : std::nullopt, shown});
    }
    void Message(std::string_view text, std::string_view caption)
    {
        out_.messages.push_back({std::string(caption), JobMessageText(text, caption)});
    }
    ReportResult RunReport(const ConvSettings& settings, const MIDIStats& midi, const ConvStats& stats,
                           const ModuleSource&) override
    {
        // The engine is still alive here, but not once the job returns, so its header has to be
        // read now.
        out_.report = FileReport{settings, midi, stats, converter_->Header()};
        // A run that is not to write ends as a cancel, yet keeps its report and is not marked
        // cancelled.
        if (!file_.write) return kCancel;
        if (file_.stop.stop_requested()) {
            out_.cancelled = true;
            return kCancel;
        }
        return kSave;
    }
    void ShowSaved(std::string_view) override { out_.written = true; }

private:
    const FileConversion& file_;
    const ConvXM*& converter_;
    FileOutcome& out_;
};

void Convert(const ConvSettings& shared, const FileConversion& file, FileOutcome& out)
{
    ConvSettings settings = shared;
    settings.MIDIFileName = file.midiFile;

    // Checked before the job starts, so a refused file is neither loaded nor converted.
    const std::string input = InputUnderModule(settings, file.module);
    if (!input.empty()) {
        const std::string text = "the module " + file.module + " would replace " + input +
                                 ", which the conversion reads; choose another output";
        out.messages.push_back({std::nullopt, text});
        Fail(out, {std::nullopt, text, std::nullopt, text});
        return;
    }

    const ConvXM* converter = nullptr;
    KeepingShell shell(file, converter, out);
    RunConversionJob(settings, shell, [&](const MIDIfile& midi, const ConvSettings& s) {
        // The engine's note goes to Message, not ShowError, so it is kept without marking the file
        // as failed.
        auto engine = std::make_unique<ConvXM>(midi, s, [&](std::string_view text, std::string_view caption) {
            shell.Message(text, caption);
        });
        engine->SetOutputPath(file.module);
        engine->SetInstrumentCache(file.instruments);
        converter = engine.get();
        return engine;
    });
}

} // namespace

FileOutcome ConvertBatchFile(const ConvSettings& shared, const FileConversion& file)
{
    FileOutcome out;
    try {
        Convert(shared, file, out);
    } catch (const std::exception& e) {  // memory ran out: this file fails, the others go on
        out.messages.push_back({std::nullopt, file.midiFile + ": " + e.what()});
        Fail(out, {std::nullopt, e.what(), std::nullopt, e.what()});
        // The report may already be stored when a later step, such as the write, throws.
        out.report.reset();
    }
    return out;
}

} // namespace sevrak
