/*
 * Recolours a window already built from its template, through the palette that its child widgets
 * inherit.
 */
#include "controls/base_dialog.h"

#include "controls/look.h"

namespace sevrak::ui {

BaseDialog::BaseDialog(QWidget* parent, DialogTemplate dialog, const ControlFactory& factory)
    : DialogWindow(parent, std::move(dialog), factory)
{
    SetColours(*this, kLightGrey, Qt::black);
}

} // namespace sevrak::ui
