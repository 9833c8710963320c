// The installer's one dialog: the destination folder, Install and Cancel,
// and the gauge that follows the installation.
#pragma once

#include <QDialog>
#include <string>

#include "install/installer.h"

class QLineEdit;
class QProgressBar;
class QPushButton;

namespace sevrak::ui {

class InstallDialog : public QDialog, public InstallShell {
    Q_OBJECT
public:
    enum ControlId { kDestination = 101, kInstall = 10, kCancel = 2, kGauge = 200 };
    // `disk`: the folder of the distribution files.
    InstallDialog(std::string disk, MenuService& menu);

    QLineEdit* Destination() const { return destination_; }
    QProgressBar* Gauge() const { return gauge_; }
    QPushButton* InstallButton() const { return install_; }

    void Install();

    void SetBusy(bool busy) override;
    void SetGauge(std::string_view text, int value) override;
    bool AskYesNo(std::string_view text, std::string_view title) override;
    void ShowMessage(std::string_view text, std::string_view title, Icon icon) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::string disk_;
    MenuService& menu_;
    QLineEdit* destination_ = nullptr;
    QPushButton* install_ = nullptr;
    QProgressBar* gauge_ = nullptr;
};

} // namespace sevrak::ui
