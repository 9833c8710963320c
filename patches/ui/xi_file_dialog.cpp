/*
 * Shows an XIChooser in a dialog and passes the user's actions back to it. The constructor opens
 * the chooser on the proposed path, fills both panes and then connects the signals. After that an
 * activated row goes to ActivateEntry, which lets the chooser decide and redraws just the pane it
 * reports changed. The caller's string is held by reference and must outlive the dialog.
 */
#include "patches/ui/xi_file_dialog.h"

#include <QPushButton>

#include "controls/look.h"
#include "controls/owner_lists.h"

namespace sevrak::ui {

namespace {

constexpr int kXIFileDialogResource = 4000;

ControlFactory Lists()
{
    return [](const DialogControl& control, QWidget* parent) -> QWidget* {
        if (control.id == XIFileDialog::kFileList) return new FileListBox(parent);
        if (control.id == XIFileDialog::kSampleList) {
            auto* samples = new TrackListBox(parent);
            samples->SetHeaderColour(kRed);
            return samples;
        }
        return nullptr;
    };
}

// The first folder is read before the window shows.
XIChooser OpenChooser(const std::string& path)
{
    const WaitCursor wait;
    return XIChooser(path);
}

} // namespace

XIFileDialog::XIFileDialog(QWidget* parent, std::string& path, const QString& caption)
    : BaseDialog(parent, LoadDialogResource(kXIFileDialogResource), Lists()), path_(path), chooser_(OpenChooser(path))
{
    setWindowTitle(caption);
    PlaceOverParent(*this);
    ShowFolder();
    ShowFile();

    connect(Control<FileListBox>(kFileList), &FileListBox::Activated, this, [this](int row) { ActivateEntry(row); });
    connect(Control<QPushButton>(kOK), &QPushButton::clicked, this, &QDialog::accept);
    connect(Control<QPushButton>(kCancel), &QPushButton::clicked, this, &QDialog::reject);
}

void XIFileDialog::ActivateEntry(int row)
{
    // A negative row has no entry, and the cast below would turn it into a huge index.
    if (row < 0) return;
    const WaitCursor wait;  // a new folder has every file in it opened
    switch (chooser_.Activate(static_cast<size_t>(row))) {
    case XIChooser::Change::kNothing: break;
    case XIChooser::Change::kFolder: ShowFolder(); break;
    case XIChooser::Change::kFile: ShowFile(); break;
    }
}

void XIFileDialog::accept()
{
    // Written before the base class ends the dialog, so the path is in place when the caller
    // learns of the acceptance.
    path_ = chooser_.Path();
    BaseDialog::accept();
}

void XIFileDialog::ShowFolder()
{
    Control<FileListBox>(kFileList)->ShowItems(chooser_.Items());
}

void XIFileDialog::ShowFile()
{
    SetControlText(kFileName, QString::fromStdString(chooser_.Path()));
    const XISampleList& samples = chooser_.Samples();
    SetControlText(kInstrumentName, QString::fromStdString(samples.instrumentName));
    auto* list = Control<TrackListBox>(kSampleList);
    // Without this the samples of the file shown before would stay above the new ones.
    list->clear();
    for (const std::string& line : samples.lines) list->addItem(QString::fromStdString(line));
}

} // namespace sevrak::ui
