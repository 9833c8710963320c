// The main dialog: CONVERT, EXIT, HELP, the six tabs and the page shown
// below them. It owns the settings record for the whole run.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "app/batch_job.h"
#include "app/settings_file.h"
#include "app/ui/midi_file_page.h"
#include "app/ui/pages.h"
#include "controls/base_dialog.h"
#include "engine/conv_settings.h"

namespace sevrak::ui {

class MyButton;

// What the main dialog needs of the frame around it.
class FrameHost {
public:
    virtual ~FrameHost() = default;
    // Makes `client` the frame's client window; the one before is hidden and kept.
    virtual void SetClient(QWidget* client) = 0;
    // Shows the frame normally, restoring it when it was minimized.
    virtual void ShowNormal() = 0;
    virtual QWidget* FrameWindow() = 0;
    virtual QWidget* Client() const = 0;
    // The status bar's text while no step runs; empty: the frame's own notice.
    virtual void ShowStatus(std::string_view text) = 0;
};

class BlankDialog;

// The "Please wait ..." panel in the frame in place of the main dialog, for
// as long as it lives.
class WaitPanel {
public:
    // `offerCancel`: the panel's Cancel and Esc, for a batch.
    WaitPanel(FrameHost& frame, QWidget& mainDialog, bool offerCancel = false);
    ~WaitPanel();
    WaitPanel(const WaitPanel&) = delete;
    WaitPanel& operator=(const WaitPanel&) = delete;

    BlankDialog* Panel() const { return panel_; }
    // The main dialog back in the frame, before the panel goes.
    void Restore();

private:
    FrameHost& frame_;
    QWidget& mainDialog_;
    BlankDialog* panel_;
};

class sevrakDialog : public BaseDialog {
    Q_OBJECT
public:
    enum Command { kConvert = 1, kExit = 2, kHelp = 998 };
    static constexpr int kPages = 6;
    // The tab IDs in page order.
    static constexpr std::array<int, kPages> kTabIds = {10002, 10000, 10001, 10005, 10003, 10004};

    // Loads the settings and the patch set; a missing patch set is said
    // before any window shows.
    sevrakDialog(QWidget* parent, FrameHost& frame);
    ~sevrakDialog() override;

    ConvSettings& Settings() { return settings_; }
    const SettingsLocation& Location() const { return location_; }
    int CurrentPage() const { return currentPage_; }
    Page& PageObject(int page) { return *pages_[page - 1]; }
    MIDIFileDialog& MIDIFile() { return *midiFilePage_; }
    MyButton* Tab(int page) const;

    // The tab command: shows page k (1..6) and gives it the keyboard focus.
    void SelectPage(int page);
    // Saves the settings file; the main dialog may always close.
    bool CanClose();
    // CONVERT: the one file of the settings, or the batch of the files chosen.
    void RunConversionJob();
    void Help();
    // Opens the MIDI file page at `path`.
    void OpenMIDIFile(const std::string& path);
    // Opens the MIDI file page with these files chosen for a batch (one: OpenMIDIFile).
    void OpenMIDIFiles(const std::vector<std::string>& paths);
    // The sequencer's end-of-play notification, whichever page is shown.
    void MCINotify();
    // Stops the MIDI File page's preview, for the report's players.
    void StopPagePreview();

signals:
    void exitRequested();

protected:
    // The arrow keys on a tab.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void HideCurrentPage();
    void RunBatchJob();

    FrameHost& frame_;
    ConvSettings settings_;
    SettingsLocation location_;
    MIDIFileDialog* midiFilePage_ = nullptr;
    std::array<std::unique_ptr<Page>, kPages> pages_;
    int currentPage_ = 0;
    BatchPlace batchPlace_;  // where the last batch wrote its modules
};

} // namespace sevrak::ui
