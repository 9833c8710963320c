// The program's own message dialogs: an error with OK (and Help), a
// question with YES and NO (and Cancel), and the "Please wait ..." panel
// that stands in for the main dialog while a long operation runs (with
// Cancel for one that can stop).
#pragma once

#include <QString>

#include "controls/dialog_window.h"

namespace sevrak::ui {

class ErrorDialog : public DialogWindow {
    Q_OBJECT
public:
    enum ControlId { kText = 10, kOK = 1, kHelp = 998 };
    ErrorDialog(QWidget* parent, const QString& text, const QString& caption, bool offerHelp);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FitText();

    bool offerHelp_;
};

class YesNoDialog : public DialogWindow {
    Q_OBJECT
public:
    enum ControlId { kText = 10 };
    enum Result { kYes = 6, kNo = 7, kCancel = 2 };
    YesNoDialog(QWidget* parent, const QString& text, const QString& caption, bool offerCancel = false);

    void reject() override { done(kCancel); }  // Esc and the close box
};

class BlankDialog : public DialogWindow {
    Q_OBJECT
public:
    enum ControlId { kCancel = 2 };
    explicit BlankDialog(QWidget* parent, bool offerCancel = false);

signals:
    // Cancel or Esc on a panel that offers Cancel.
    void cancelRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Cancel();

    bool offerCancel_;
};

// Shows an error and waits for the user to close it.
void ShowErrorDialog(QWidget* parent, const QString& text, const QString& caption, bool offerHelp);

} // namespace sevrak::ui
