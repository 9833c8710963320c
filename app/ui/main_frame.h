// The program's frame: a fixed-size window titled "Sevrak v" and the
// project's version, with the main dialog as its client and the status bar
// with the progress gadget.
#pragma once

#include <QMainWindow>

#include "app/ui/main_dialog.h"

namespace sevrak::ui {

class ProgressGadget;

class MainFrame : public QMainWindow, public FrameHost {
    Q_OBJECT
public:
    static constexpr int kStatusBarHeight = 20;  // pixels

    MainFrame();

    sevrakDialog& Dialog() { return *dialog_; }
    ProgressGadget& Gadget() { return *gadget_; }
    QWidget* Client() const override { return centralWidget(); }

    void SetClient(QWidget* client) override;
    void ShowNormal() override;
    QWidget* FrameWindow() override { return this; }
    void ShowStatus(std::string_view text) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool Busy() const { return centralWidget() != dialog_; }

    sevrakDialog* dialog_;
    ProgressGadget* gadget_;
    bool exiting_ = false;  // EXIT has saved the settings already
};

// The application: the look, the message pump and the one frame.
class sevrakApp {
public:
    // `files`: MIDI files named on the command line; one is opened, several are chosen for a batch.
    int Run(const QStringList& files);
};

} // namespace sevrak::ui
