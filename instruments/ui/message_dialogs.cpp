/*
 * Builds the modal message boxes and the waiting panel from dialog templates, setting colours,
 * texts and button actions in the constructors. The error box also adjusts its layout: it grows to
 * fit its text when built, and moves its OK button when shown without help. The question box ends
 * with the identifier of the pressed button as its result, while the waiting panel reports a
 * cancel by signal and leaves closing to its owner.
 */
#include "instruments/ui/message_dialogs.h"

#include <QKeyEvent>
#include <QPushButton>

#include "controls/help_window.h"
#include "controls/look.h"
#include "controls/static_text.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kErrorDialogResource = 2011;
constexpr int kYesNoDialogResource = 2015;
constexpr int kYesNoCancelDialogResource = 2018;
constexpr int kBlankDialogResource = 2002;
constexpr int kCancellableBlankDialogResource = 2019;

} // namespace

ErrorDialog::ErrorDialog(QWidget* parent, const QString& text, const QString& caption, bool offerHelp)
    : DialogWindow(parent, LoadDialogResource(kErrorDialogResource)), offerHelp_(offerHelp)
{
    setWindowTitle(caption);
    SetColours(*this, kDarkRed, kYellow);
    SetControlText(kText, text);
    // Fitting comes after the text is set, since it measures that text, and before centring, which
    // needs the final height.
    FitText();
    CentreOverParent(*this);
    connect(Control<QPushButton>(kOK), &QPushButton::clicked, this, &QDialog::accept);
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpErrorDialog); });
}

// A message that names a file and the system's reason may outgrow the
// template's lines: the dialog grows downwards by what the text needs.
void ErrorDialog::FitText()
{
    auto* label = Control<StaticText>(kText);
    if (!label) return;
    // Lets a long path without spaces wrap; this has to precede the measurement, as it changes the
    // number of lines.
    label->SetBreakLongWords(true);
    // A text 90 pixels high in a label of 60 gives 30: the label and the window grow by 30 and
    // both buttons move down by 30. Text that fits gives zero or less and leaves the template's
    // layout alone.
    const int extra = label->TextHeight() - label->height();
    if (extra <= 0) return;
    label->resize(label->width(), label->height() + extra);
    for (const int button : {kOK, kHelp}) Control(button)->move(Control(button)->pos() + QPoint(0, extra));
    setFixedSize(width(), height() + extra);
}

void ErrorDialog::showEvent(QShowEvent* event)
{
    DialogWindow::showEvent(event);
    if (offerHelp_) return;
    QWidget* help = Control(kHelp);
    help->setEnabled(false);
    help->hide();
    QWidget* ok = Control(kOK);
    // The place is worked out from the window's present size, so it takes in any growth from
    // FitText().
    const ButtonPlace place = LoneButtonPlace(width(), height(), ok->width(), ok->height());
    ok->move(place.left, place.top);
}

YesNoDialog::YesNoDialog(QWidget* parent, const QString& text, const QString& caption, bool offerCancel)
    : DialogWindow(parent, LoadDialogResource(offerCancel ? kYesNoCancelDialogResource : kYesNoDialogResource))
{
    setWindowTitle(caption);
    SetColours(*this, kDarkRed, kYellow);
    SetControlText(kText, text);
    CentreOverParent(*this);
    connect(Control<QPushButton>(kYes), &QPushButton::clicked, this, [this] { done(kYes); });
    connect(Control<QPushButton>(kNo), &QPushButton::clicked, this, [this] { done(kNo); });
    // The cancel button is looked up only with the template chosen for offerCancel.
    if (offerCancel) connect(Control<QPushButton>(kCancel), &QPushButton::clicked, this, [this] { done(kCancel); });
}

BlankDialog::BlankDialog(QWidget* parent, bool offerCancel)
    : DialogWindow(parent, LoadDialogResource(offerCancel ? kCancellableBlankDialogResource : kBlankDialogResource)),
      offerCancel_(offerCancel)
{
    SetColours(*this, Qt::black, kYellow);
    setCursor(Qt::WaitCursor);
    if (!offerCancel) return;
    auto* cancel = Control<QPushButton>(kCancel);
    // Child widgets inherit the panel's wait cursor, so the button gets an arrow of its own to
    // show that it can be pressed.
    cancel->setCursor(Qt::ArrowCursor);
    connect(cancel, &QPushButton::clicked, this, &BlankDialog::Cancel);
}

// Pressed once is enough: the button goes grey while the work ends.
void BlankDialog::Cancel()
{
    // Greyed before the signal goes out, so a directly connected slot that runs for long or
    // processes events already finds the button disabled.
    Control(kCancel)->setEnabled(false);
    emit cancelRequested();
}

void BlankDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape stops here because a QDialog normally answers it by rejecting, which would close the
    // panel while the work still runs. Without a cancel button the key goes to the base class.
    if (offerCancel_ && event->key() == Qt::Key_Escape) {
        Cancel();
        return;
    }
    DialogWindow::keyPressEvent(event);
}

void ShowErrorDialog(QWidget* parent, const QString& text, const QString& caption, bool offerHelp)
{
    ErrorDialog dialog(parent, text, caption, offerHelp);
    // Blocks until the box is closed; the result is dropped because callers have nothing to
    // decide.
    dialog.exec();
}

} // namespace sevrak::ui
