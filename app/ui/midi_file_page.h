// Page 1: the MIDI file to convert, chosen in a folder browser that lists
// only MIDI files, with its track names and a Play/Stop preview; or several
// files, selected with Ctrl or Shift, dropped or named on the command line,
// for one batch. With several the name field says how many and the tracks
// and Play are the first one's.
#pragma once

#include <functional>

#include "app/ui/pages.h"
#include "platform/file_list.h"

namespace sevrak::ui {

class MIDIFileDialog : public Page {
public:
    enum ControlId { kFileName = 10, kPlay = 11, kTrackList = 12, kFileList = 13 };
    // `notifyMainDialog` hands the sequencer's end-of-play to the main dialog.
    MIDIFileDialog(ConvSettings& settings, std::function<void()> notifyMainDialog);
    ~MIDIFileDialog() override;

    // A file given on the command line or dropped on the window.
    void ChooseFile(const std::string& path);
    // Several such files; one is ChooseFile.
    void ChooseFiles(const std::vector<std::string>& paths);
    // The files of a batch, or empty when the settings' one file is chosen.
    const std::vector<std::string>& ChosenFiles() const { return files_; }
    const std::string& Directory() const { return directory_; }
    bool IsPlaying() const { return isPlaying_; }
    // The preview has ended: the button offers Play again.
    void EndPreview();

    // A double click on an entry of the folder browser, or Enter or Space on it.
    void ActivateEntry(int row);
    void PlayOrStop();

protected:
    ControlFactory Factory() override;
    void SetUp(BaseDialog& window) override;
    // The folder browser, at the file chosen: what a user of the page does first.
    int FocusControl() const override { return kFileList; }

private:
    void RefillFileList();
    void RefillTrackList();
    void ShowFileName();
    // The folder browser shows the files of the batch selected.
    void SelectChosenFiles();
    // The list's current item is the file chosen, or its first.
    void ShowCurrentFile();
    void SelectionChanged();

    std::function<void()> notifyMainDialog_;
    std::string directory_;  // the folder the page browses; kept while the page is hidden
    std::vector<FileItem> items_;  // what the folder browser shows
    std::vector<std::string> files_;  // two or more, or none
    bool selecting_ = false;          // the page itself changes the selection
    bool isPlaying_ = false;
};

} // namespace sevrak::ui
