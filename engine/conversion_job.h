// The job behind CONVERT: load, check, convert, report, write, clean up,
// with the messages the user sees for each failure. The desktop program and
// the command line drive it through a JobShell.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/conv_stats.h"
#include "engine/midi_file.h"

namespace sevrak {

constexpr uint16_t kMaxPatterns = 255;
// The caption of the job's errors about the MIDI file and the module.
constexpr std::string_view kFileErrorCaption = "File Error";

// A message of the job, of its engine or of the patch-set load as both
// shells show it: with the noted file and the system's reason when it is
// about a file. A step may pass over a missing file and then fail for
// another cause, so other captions take them only when the text names the
// noted file.
std::string JobMessageText(std::string_view text, std::string_view caption);

// The module as SAVE would write it, made in memory for the report's Play.
struct ModuleInMemory {
    std::vector<uint8_t> bytes;  // empty when it could not be made
    std::string error;           // then why, as the shell shows it (with the file and its reason)
};
// Makes the module each time it is called; the report calls it at the first
// press of its Play and keeps what it got.
using ModuleSource = std::function<ModuleInMemory()>;

// What the desktop program or the command line does around a job.
class JobShell {
public:
    enum ReportResult { kSave = 1, kCancel = 2 };

    virtual ~JobShell() = default;
    // Put the "Please wait ..." panel in place of the main dialog.
    virtual void ShowWaitPanel() = 0;
    // A modal error message; the job goes on when the user closes it.
    virtual void ShowError(std::string_view text, std::string_view caption) = 0;
    // Bring the frame back if it was minimized and run the report modally.
    // `module` gives the module's bytes while the report runs, for a shell
    // that plays it before it is saved.
    virtual ReportResult RunReport(const ConvSettings& settings, const MIDIStats& midi, const ConvStats& conversion,
                                   const ModuleSource& module) = 0;
    // Show the main dialog again in place of the panel.
    virtual void RestoreMainDialog() = 0;
    // After SAVE wrote the module: `text` says where (SavedText). A shell
    // that names the module in a report of its own may leave it.
    virtual void ShowSaved(std::string_view /*text*/) {}
};

// The conversion engine as the job sees it.
class Converter {
public:
    virtual ~Converter() = default;
    // The even number of XM channels the file needs, or -1.
    virtual int CalcChannels() = 0;
    virtual bool Convert() = 0;
    virtual bool WriteXM() = 0;
    // The bytes WriteXM would write, into `bytes` instead of a file.
    virtual bool WriteXMToMemory(std::vector<uint8_t>& bytes) = 0;
    // The path WriteXM writes the module to.
    virtual std::string OutputPath() const = 0;
    virtual std::string ConvErrorText() const = 0;
    // The grid is the one the job chose for "Auto", after the finer ones
    // failed: the errors advise no finer grid.
    virtual void SetGridChosen() {}
    virtual const ConvStats& Stats() const = 0;
};

// Builds the engine over a loaded file; the engine never outlives either.
using ConverterFactory =
    std::function<std::unique_ptr<Converter>(const MIDIfile& midi, const ConvSettings& settings)>;

// What the shell shows once the module at `path` is written: "Saved PATH".
std::string SavedText(std::string_view path);

// A Quantize of "Auto" is resolved first, to the finest grid at which the
// file converts (ChooseFinestGrid), and is "Auto" again when the job ends.
// `loaded`, when given, is the file named by the settings as already loaded
// over `settings` at a grid of its own (ChooseFinestGrid gives it); the job
// takes it instead of reading the file again.
void RunConversionJob(ConvSettings& settings, JobShell& shell, const ConverterFactory& makeConverter,
                      std::unique_ptr<MIDIfile> loaded = nullptr);

} // namespace sevrak
