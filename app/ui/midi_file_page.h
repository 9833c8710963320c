// Page 1: the MIDI file to convert, chosen in a folder browser that lists
// only MIDI files, with its track names and a Play/Stop preview.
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
    const std::string& Directory() const { return directory_; }
    bool IsPlaying() const { return isPlaying_; }
    // The preview has ended: the button offers Play again.
    void EndPreview();

    // A double click on an entry of the folder browser.
    void ActivateEntry(int row);
    void PlayOrStop();

protected:
    ControlFactory Factory() override;
    void SetUp(BaseDialog& window) override;

private:
    void RefillFileList();
    void RefillTrackList();

    std::function<void()> notifyMainDialog_;
    std::string directory_;  // the folder the page browses; kept while the page is hidden
    std::vector<FileItem> items_;  // what the folder browser shows
    bool isPlaying_ = false;
};

} // namespace sevrak::ui
