// CONVERT with several MIDI files: where their modules go, the questions
// asked once for the whole batch, the batch itself through the command
// line's engine (RunBatch, ConvertBatchFile) and the lines of the list that
// ends it. The desktop's BatchShell runs the dialogs.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/batch.h"
#include "engine/conv_settings.h"
#include "engine/file_conversion.h"
#include "platform/file_list.h"

namespace sevrak {

constexpr std::string_view kBatchQuestionCaption = "Convert MIDI Files";

// What the MIDI file page's name field reads with several files chosen.
std::string ChosenFilesText(const std::vector<std::string>& files);

// The files among the items at `rows` of the page's folder browser, in the
// list's order: what a Ctrl or Shift selection chooses.
std::vector<std::string> SelectedFiles(const std::vector<FileItem>& items, std::vector<int> rows);

// Where the modules go: beside their MIDI files, as SAVE writes them, or
// into one folder.
struct BatchPlace {
    bool intoFolder = false;
    std::string folder;

    bool operator==(const BatchPlace&) const = default;
};

// The place dialog's question.
std::string BatchPlaceText(size_t files);

std::vector<std::string> BatchModules(const std::vector<std::string>& midiFiles, const BatchPlace& place);

// The one message of a clash (FindBatchClash), naming the files.
std::string BatchClashText(const std::vector<std::string>& midiFiles, const std::vector<std::string>& modules,
                           const BatchClash& clash);

// The one question when `existing` of the `total` modules are there already.
std::string ReplaceModulesQuestion(size_t existing, size_t total);

// One file of the batch as the list ends it.
struct BatchFile {
    std::string midiFile;
    std::string module;
    bool skipped = false;  // its module was there and the user kept it
    bool started = false;
    FileOutcome outcome;

    bool Written() const { return started && outcome.written; }
};

// A line of the batch list, column by column.
struct BatchLine {
    std::string file;     // the MIDI file's name
    std::string result;   // "converted", "failed", "kept", "cancelled", "not written"
    std::string written;  // notes the module holds, empty without a report
    std::string lost;     // notes lost in all
    std::string message;  // why it failed or was not converted
};

// The list's column titles, in the order of BatchLine's fields.
constexpr std::string_view kBatchColumns[] = {"MIDI file", "Result", "Notes", "Lost", "Message"};

BatchLine MakeBatchLine(const BatchFile& file);

// The status bar's text once the batch is over.
std::string BatchDoneText(const std::vector<BatchFile>& files);
// The line above the list: how many modules were written, and what a double click does.
std::string BatchListText(const std::vector<BatchFile>& files);

// The dialogs around a batch.
class BatchShell {
public:
    enum Answer { kYes, kNo, kCancel };

    virtual ~BatchShell() = default;
    // The place the user chose, starting from `proposed`; none: Cancel.
    virtual std::optional<BatchPlace> ChoosePlace(const BatchPlace& proposed, size_t files) = 0;
    virtual void ShowError(std::string_view text, std::string_view caption) = 0;
    virtual Answer Ask(std::string_view text, std::string_view caption) = 0;
    // The wait panel in place of the main dialog; its Cancel asks `stop`.
    virtual void ShowWaitPanel(std::stop_source stop) = 0;
    virtual void RestoreMainDialog() = 0;
    virtual void ShowStatus(std::string_view text) = 0;
    virtual void ShowList(const std::vector<BatchFile>& files) = 0;
};

// Asks where the modules go (`place` is the proposal and then the answer),
// refuses a clash, asks once about modules that exist, converts the files on
// `jobs` threads and shows the list. Nothing is written before the questions
// are answered.
void RunDesktopBatch(const ConvSettings& settings, const std::vector<std::string>& midiFiles, BatchPlace& place,
                     BatchShell& shell, int jobs = DefaultBatchJobs());

} // namespace sevrak
