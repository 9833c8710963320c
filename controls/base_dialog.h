// The base of the program's dialogs and pages: light grey, with black
// texts on list boxes, buttons and statics.
#pragma once

#include "controls/dialog_window.h"

namespace sevrak::ui {

class BaseDialog : public DialogWindow {
    Q_OBJECT
public:
    BaseDialog(QWidget* parent, DialogTemplate dialog, const ControlFactory& factory = {});
};

} // namespace sevrak::ui
