// The two dialogs around a WAV to XI conversion: the WAV chooser with the
// conversion's options, and the report of what the conversion cut and how
// it scaled the volume.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "controls/base_dialog.h"
#include "instruments/wav_file.h"
#include "instruments/wav_options.h"
#include "platform/file_list.h"

namespace sevrak::ui {

class WAVFileDialog : public BaseDialog {
    Q_OBJECT
public:
    enum ControlId {
        kPath = 10, kFileList = 13, kSize = 14, kRate = 16, kSixteenBit = 15,
        kStartBar = 25, kStartLevel = 27, kEndBar = 11, kEndLevel = 12, kMaximize = 17,
        kOK = 1, kCancel = 2, kHelp = 998,
    };
    // `path`: in, a folder and "/", optionally followed by a file name; out,
    // the chosen WAV, or empty when none was chosen. The folder becomes the
    // process's current directory.
    WAVFileDialog(QWidget* parent, std::string& path, const QString& caption);

    int StartLevel() const { return options_.startLevel; }  // percent
    int EndLevel() const { return options_.endLevel; }      // percent
    bool Maximize() const { return options_.maximize; }
    const WAVOptions& Options() const { return options_; }
    const std::string& Directory() const { return directory_; }

    // A double click on an entry of the folder browser, or Enter or Space on it.
    void ActivateEntry(int row);

private:
    void BindTrigger(int bar, int display, const TriggerRange& range, int& level);
    void RefillFileList();
    void ShowFileInfo();

    std::string& path_;
    std::string directory_;
    std::vector<FileItem> items_;  // what the folder browser shows
    WAVOptions options_;
};

class SampleConvInfoDialog : public BaseDialog {
    Q_OBJECT
public:
    enum ControlId { kStartCut = 20, kEndCut = 22, kTotal = 23, kVolumeScale = 21, kOK = 1 };
    SampleConvInfoDialog(QWidget* parent, const WAVInfo& info);
};

} // namespace sevrak::ui
