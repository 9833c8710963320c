// The XI file chooser: a folder browser that lists only XI files, and for
// the file chosen its path, the instrument's name and its samples. The rules
// are the core's XIChooser; this window only shows it.
#pragma once

#include <QString>
#include <string>

#include "controls/base_dialog.h"
#include "patches/xi_chooser.h"

namespace sevrak::ui {

class XIFileDialog : public BaseDialog {
    Q_OBJECT
public:
    enum ControlId { kOK = 1, kCancel = 2, kFileName = 10, kInstrumentName = 11, kSampleList = 12, kFileList = 13 };
    // `path` is the XI proposed, or a folder followed by "/" to propose
    // none. It receives the chosen path (empty when none) on OK only, so
    // that Cancel leaves the caller's text as it was.
    XIFileDialog(QWidget* parent, std::string& path, const QString& caption);

    const XIChooser& Chooser() const { return chooser_; }
    // A double click on an entry of the folder browser, or Enter or Space on it.
    void ActivateEntry(int row);

    void accept() override;

private:
    void ShowFolder();
    void ShowFile();

    std::string& path_;
    XIChooser chooser_;
};

} // namespace sevrak::ui
