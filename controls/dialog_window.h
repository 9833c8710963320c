// A window built from its dialog template: every control made, placed in
// dialog units of the template's font and found again by its ID.
#pragma once

#include <QDialog>
#include <utility>
#include <functional>
#include <map>

#include "platform/dialog_template.h"

namespace sevrak::ui {

// Makes a control of the program's own (a tab button, an owner-drawn list);
// null leaves it to the standard control of its kind.
using ControlFactory = std::function<QWidget*(const DialogControl& control, QWidget* parent)>;

class DialogWindow : public QDialog {
    Q_OBJECT
public:
    // A POPUP template makes a dialog window of its own; a CHILD template a
    // panel that lives inside its parent at the template's position.
    DialogWindow(QWidget* parent, DialogTemplate dialog, const ControlFactory& factory = {});

    int Resource() const { return template_.id; }
    const DialogTemplate& Template() const { return template_; }
    const DialogUnits& Units() const { return units_; }

    QWidget* Control(int id) const;
    template <class Widget>
    Widget* Control(int id) const
    {
        return qobject_cast<Widget*>(Control(id));
    }
    // The text of a static, button, edit or group, for the tests and the report.
    QString ControlText(int id) const;
    void SetControlText(int id, const QString& text);

    // Every static, button and check box whose text is wider than its
    // control, and every read-only field and track list row that cuts its
    // text without a tool tip that holds it.
    QStringList CutTexts() const;

protected:
    // A panel does not close on Esc; a dialog does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* Make(const DialogControl& control, const ControlFactory& factory);

    DialogTemplate template_;
    DialogUnits units_;
    std::map<int, QWidget*> controls_;
};

// Puts a dialog of its own at its template's place over its parent's window.
void PlaceOverParent(DialogWindow& dialog);
// Centres a message box on the window it belongs to (the screen when none is shown).
void CentreOverParent(DialogWindow& dialog);

} // namespace sevrak::ui
