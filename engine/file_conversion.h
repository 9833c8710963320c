// One file of a batch, converted on any thread with everything it would
// show kept for the calling thread: its report's figures, its messages and
// the message that stopped it. The command line prints what it keeps, the
// desktop's batch list shows it; neither converts a file another way.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/conv_stats.h"
#include "engine/midi_file.h"
#include "engine/conv_xm.h"
#include "platform/file_failure.h"

namespace sevrak {

class InstrumentCache;

// A message of the file's job or engine, its text as the shells show it
// (JobMessageText, taken on the job's thread). One without a caption is the
// batch's own refusal of the file.
struct FileMessage {
    std::optional<std::string> caption;
    std::string text;
};

// Why a file failed: the message as the job gave it, the file and reason
// the system noted when the message is about a file, and the text as the
// error dialog shows it.
struct FileError {
    std::optional<std::string> caption;  // none for the batch's own refusals
    std::string text;
    std::optional<FileFailure> failure;
    std::string shown;
};

// What the report showed: the settings as the job reported them (channels
// and grid resolved), the figures and the module's speed and BPM.
struct FileReport {
    ConvSettings settings;
    MIDIStats midi;
    ConvStats stats;
    XMHeaderFields header;
};

struct FileOutcome {
    std::vector<FileMessage> messages;
    std::optional<FileReport> report;  // none when the file stopped before its report
    std::optional<FileError> error;    // the first one: the one that stopped the file
    bool written = false;              // the module is there, whole
    bool cancelled = false;            // the batch was stopped before the file's write

    bool Failed() const { return error.has_value(); }
};

struct FileConversion {
    std::string midiFile;
    std::string module;
    std::shared_ptr<InstrumentCache> instruments;  // shared by the files of a batch
    bool write = true;                             // false: report only
    std::stop_token stop;                          // abandons the file before its write
};

// Converts `file` with the batch's settings, writing its module unless the
// file fails, `write` is false or a stop was asked for before the write.
// The module never goes over a file the conversion reads. Memory that runs
// out fails this file alone. Touches nothing but its own and the read-only
// settings, so any number may run at once.
FileOutcome ConvertBatchFile(const ConvSettings& shared, const FileConversion& file);

} // namespace sevrak
