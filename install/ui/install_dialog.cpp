/*
 * Builds the installer's dialog from a dialog template and serves as the shell through which a
 * running installation talks to the user. The constructor turns the template's controls into
 * widgets, scaled by the dialog font, and adds the gauge itself. Install passes the dialog to
 * RunInstallation, which can call back into SetBusy, SetGauge and the message methods before it
 * returns. The dialog closes on success and stays open otherwise.
 */
#include "install/ui/install_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "platform/dialog_template.h"

namespace sevrak::ui {

namespace {

constexpr int kInstallResource = 1000;

QString Text(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

DialogUnits UnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    return DialogUnitsOf(metrics.horizontalAdvance(QLatin1String(kDialogUnitAlphabet.data(),
                                                                 static_cast<qsizetype>(kDialogUnitAlphabet.size()))),
                         metrics.height());
}

} // namespace

InstallDialog::InstallDialog(std::string disk, MenuService& menu) : disk_(std::move(disk)), menu_(menu)
{
    const DialogTemplate dialog = LoadDialogResource(kInstallResource);
    setWindowTitle(Text(dialog.caption));
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(dialog.fontPoints);
    // The font set here is the one measured below, so the control sizes fit the text drawn in
    // them.
    setFont(font);
    const DialogUnits units = UnitsOf(font);
    setFixedSize(units.X(dialog.width), units.Y(dialog.height));

    for (const DialogControl& control : dialog.controls) {
        QWidget* widget = nullptr;
        const QString text = Text(control.text);
        switch (control.kind) {
        case ControlKind::GroupBox: widget = new QGroupBox(text, this); break;
        // The code after the loop uses destination_ and install_ unchecked, so the template must
        // hold an edit field and a push button with the id kInstall.
        case ControlKind::Edit: widget = destination_ = new QLineEdit(this); break;
        case ControlKind::DefPushButton:
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, this);
            button->setDefault(control.kind == ControlKind::DefPushButton);
            if (control.id == kInstall) install_ = button;
            if (control.id == kCancel) connect(button, &QPushButton::clicked, this, &QDialog::reject);
            widget = button;
            break;
        }
        // Kinds without a case above get no widget, and the geometry code below is skipped for
        // them.
        default: continue;
        }
        widget->setGeometry(units.X(control.x), units.Y(control.y), units.X(control.width), units.Y(control.height));
        widget->setObjectName(QStringLiteral("control%1").arg(control.id));
        // Siblings created later lie on top, so the box goes to the back to keep it from covering
        // the controls it frames.
        if (control.kind == ControlKind::GroupBox) widget->lower();
    }

    gauge_ = new QProgressBar(this);
    gauge_->setObjectName(QStringLiteral("control%1").arg(kGauge));
    gauge_->setTextVisible(true);
    gauge_->setAlignment(Qt::AlignCenter);
    // The range comes before the first value, because QProgressBar ignores a value outside its
    // range.
    gauge_->setRange(0, GaugeRange(disk_));
    SetGauge("", 0);
    destination_->setText(QString::fromStdString(DefaultDestination()));
    connect(install_, &QPushButton::clicked, this, &InstallDialog::Install);
}

void InstallDialog::resizeEvent(QResizeEvent* event)
{
    // Qt delivers the resize event of a hidden widget only when it is shown, so gauge_ exists here
    // although the constructor fixes the size first.
    QDialog::resizeEvent(event);
    // The gauge keeps its place in the client area: 5 % in, 76 % down, 90 % wide, 20 % high.
    const QRect client = rect();
    gauge_->setGeometry(client.width() * 5 / 100, client.top() + client.height() * 76 / 100,
                        client.width() * 90 / 100, client.height() * 20 / 100);
}

void InstallDialog::Install()
{
    if (RunInstallation(disk_, destination_->text().toStdString(), *this, menu_)) accept();
}

void InstallDialog::SetBusy(bool busy)
{
    // Override cursors form a stack, so each SetBusy(true) needs its own SetBusy(false).
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    // Disabling the dialog also disables the Install button, so a click can't start a second
    // installation during the first.
    setEnabled(!busy);
}

void InstallDialog::SetGauge(std::string_view text, int value)
{
    gauge_->setFormat(Text(text));
    gauge_->setValue(value);
    // Paints at once, so progress shows even while the installation keeps control from the event
    // loop.
    gauge_->repaint();
}

bool InstallDialog::AskYesNo(std::string_view text, std::string_view title)
{
    // Any answer but Yes counts as no.
    return QMessageBox::question(this, Text(title), Text(text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void InstallDialog::ShowMessage(std::string_view text, std::string_view title, Icon icon)
{
    const QMessageBox::Icon shown = icon == Icon::kStop       ? QMessageBox::Critical
                                    : icon == Icon::kQuestion ? QMessageBox::Question
                                                              : QMessageBox::Information;
    QMessageBox box(shown, Text(title), Text(text), QMessageBox::Ok, this);
    box.exec();
}

} // namespace sevrak::ui
