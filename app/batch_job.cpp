/*
 * Converts several MIDI files in one go and builds the texts shown around that batch.
 * RunDesktopBatch drives it: it gets a place, derives one module path per file, stops on a clash,
 * asks once about existing modules, runs the conversions and hands the results to the shell. The
 * vectors midiFiles, modules and files run parallel, so one index means the same file in each. The
 * text functions format what they are given, and MakeBatchLine turns one finished BatchFile into a
 * row of the list.
 */
#include "app/batch_job.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "engine/instrument_cache.h"
#include "engine/report.h"

namespace sevrak {

namespace {

std::string FileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

bool Exists(const std::string& path)
{
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing. The error code overload keeps a failed look-up from throwing.
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

} // namespace

std::string ChosenFilesText(const std::vector<std::string>& files)
{
    std::string text = std::to_string(files.size()) + " files:";
    // The first name follows the colon after a space, later ones a comma: "2 files: a.mid, b.mid".
    const char* separator = " ";
    for (const std::string& file : files) {
        text += separator + FileName(file);
        separator = ", ";
    }
    return text;
}

std::vector<std::string> SelectedFiles(const std::vector<FileItem>& items, std::vector<int> rows)
{
    // Sorting the caller's copy of the rows gives list order whatever the order of the clicks:
    // rows 4, 1 and -1 yield the items 1 and 4. A row given twice yields its path twice.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> files;
    for (const int row : rows)
        if (row >= 0 && row < static_cast<int>(items.size()) && items[row].kind == FileItemKind::kFile)
            files.push_back(items[row].path);
    return files;
}

std::vector<std::string> BatchModules(const std::vector<std::string>& midiFiles, const BatchPlace& place)
{
    std::vector<std::string> modules;
    // The folder may still hold a name when intoFolder is false, so an empty string is passed in
    // that case. One path is added per file, which keeps the indices parallel.
    for (const std::string& file : midiFiles) modules.push_back(BatchModulePath(file, place.intoFolder ? place.folder : ""));
    return modules;
}

std::string BatchClashText(const std::vector<std::string>& midiFiles, const std::vector<std::string>& modules,
                           const BatchClash& clash)
{
    // Both members of the clash index midiFiles. In the second message, first is the file whose
    // module does the replacing and second the MIDI file that would be lost.
    const std::string& first = midiFiles[clash.first];
    const std::string& second = midiFiles[clash.second];
    if (clash.kind == BatchClash::kSameModule)
        return first + " and " + second + " would both write the module " + modules[clash.second] +
               ". Convert one of them on its own, or choose a folder for the modules.";
    return "The module " + modules[clash.first] + " of " + first + " would replace " + second +
           ", which the batch converts. Choose a folder for the modules, or convert " + second + " on its own.";
}

std::string ReplaceModulesQuestion(size_t existing, size_t total)
{
    if (existing == total)
        return "All " + std::to_string(total) + " modules exist already. Replace them?\nNO converts none of the files.";
    // Singular and plural follow the existing count, not the total: 1 of 5 gives "1 of the 5
    // modules exists already. Replace it?".
    const bool one = existing == 1;
    return std::to_string(existing) + " of the " + std::to_string(total) + " modules " + (one ? "exists" : "exist") +
           " already. Replace " + (one ? "it" : "them") + "?\nNO keeps " + (one ? "it" : "them") +
           " and converts the other files.";
}

std::string BatchPlaceText(size_t files)
{
    return "Where do the modules of the " + std::to_string(files) + " MIDI files go?";
}

std::string BatchDoneText(const std::vector<BatchFile>& files)
{
    const size_t written = std::count_if(files.begin(), files.end(), [](const BatchFile& f) { return f.Written(); });
    return "Wrote " + std::to_string(written) + " of " + std::to_string(files.size()) + " modules";
}

std::string BatchListText(const std::vector<BatchFile>& files)
{
    return BatchDoneText(files) + ". Double-click a file for its report.";
}

BatchLine MakeBatchLine(const BatchFile& file)
{
    BatchLine line;
    line.file = FileName(file.midiFile);
    const FileOutcome& outcome = file.outcome;
    if (const std::optional<FileReport>& r = outcome.report) {
        line.written = std::to_string(r->stats.notes);
        // This relies on BuildReport putting the total last and never returning an empty list, as
        // back() needs an element.
        line.lost = std::to_string(BuildReport(r->settings, r->midi, r->stats).lost.back().value);  // the total
    }
    // The order of the tests matters. A kept file was never started, so it must be caught before
    // the test of started would call it cancelled; an error likewise wins over a cancellation.
    if (file.skipped) {
        line.result = "kept";
        line.message = "The module was there already";
    } else if (outcome.error) {
        line.result = "failed";
        line.message = outcome.error->caption ? *outcome.error->caption + ": " + outcome.error->shown
                                              : outcome.error->shown;
    } else if (!file.started || outcome.cancelled) {
        line.result = "cancelled";
    } else {
        line.result = outcome.written ? "converted" : "not written";
    }
    return line;
}

void RunDesktopBatch(const ConvSettings& settings, const std::vector<std::string>& midiFiles, BatchPlace& place,
                     BatchShell& shell, int jobs)
{
    const std::optional<BatchPlace> chosen = shell.ChoosePlace(place, midiFiles.size());
    if (!chosen) return;
    // The answer is stored before the clash check, so the caller keeps it even if the batch ends
    // there or at the next question. Cancel in the place dialog leaves it untouched.
    place = *chosen;
    const std::vector<std::string> modules = BatchModules(midiFiles, place);
    if (const std::optional<BatchClash> clash = FindBatchClash(midiFiles, modules)) {
        shell.ShowError(BatchClashText(midiFiles, modules, *clash), kBatchQuestionCaption);
        return;
    }

    // Sized once and not resized afterwards, so the jobs can hold references to its elements.
    std::vector<BatchFile> files(midiFiles.size());
    size_t existing = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].midiFile = midiFiles[i];
        files[i].module = modules[i];
        if (Exists(modules[i])) ++existing;
    }
    if (existing > 0) {
        const BatchShell::Answer answer = shell.Ask(ReplaceModulesQuestion(existing, files.size()), kBatchQuestionCaption);
        if (answer == BatchShell::kCancel) return;
        // The disk is asked again here, so a module that appeared while the question was open is
        // kept as well.
        if (answer == BatchShell::kNo)
            for (BatchFile& file : files) file.skipped = Exists(file.module);
    }

    // Maps job numbers to file indices: with file 1 of four kept, run is 0, 2, 3 and job 1
    // converts file 2.
    std::vector<size_t> run;  // the files converted, in order
    for (size_t i = 0; i < files.size(); ++i)
        if (!files[i].skipped) run.push_back(i);
    // The settings as CONVERT found them: the window may change its own while the jobs read these.
    const ConvSettings shared = settings;
    const auto instruments = std::make_shared<InstrumentCache>();
    // Copies of a stop_source share one state, so a stop asked by the wait panel reaches both
    // RunBatch and the conversion under way through their tokens.
    std::stop_source stop;
    shell.ShowWaitPanel(stop);
    RunBatch(
        run.size(), jobs,
        [&](size_t k) {
            // Indices in run are distinct, so each job writes the outcome of its own element. The
            // lambdas capture locals by reference, so the jobs must be over when RunBatch returns.
            BatchFile& file = files[run[k]];
            file.outcome = ConvertBatchFile(shared, {file.midiFile, file.module, instruments, true, stop.get_token()});
        },
        [&](size_t k) { files[run[k]].started = true; }, stop.get_token());
    shell.RestoreMainDialog();

    shell.ShowStatus(BatchDoneText(files));
    shell.ShowList(files);
}

} // namespace sevrak
