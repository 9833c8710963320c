// The look of the program's windows: the style, the grey of the dialogs,
// the dialog font and the dialog units it gives.
#pragma once

#include <QColor>
#include <QFont>

#include "platform/dialog_template.h"

class QApplication;
class QFrame;
class QWidget;

namespace sevrak::ui {

inline const QColor kLightGrey(192, 192, 192);
inline const QColor kDarkRed(128, 0, 0);
inline const QColor kYellow(255, 255, 0);
inline const QColor kCyan(0, 255, 255);
inline const QColor kBlue(0, 0, 255);
inline const QColor kNavy(0, 0, 128);
inline const QColor kRed(255, 0, 0);

// Once, before the first window: a plain style with the dialogs' grey.
void ApplyLook(QApplication& app);

// The template's font: its size in points, in a sans serif face of the
// narrow metrics the templates were laid out for (they name a face that
// Linux does not have).
QFont DialogFont(const DialogTemplate& dialog);
// The font's average character width and height.
DialogUnits UnitsOf(const QFont& font);

// The one-pixel outline of a list box, drawn whole at any scale: the
// style's own outline loses its sides when a logical pixel is one and a half
// device pixels (a 144 dpi screen), and the list, grey as the dialog, is then
// lost in it.
void FrameListBox(QFrame& list);

// A window's background and the text colour of its static texts.
void SetColours(QWidget& widget, const QColor& background, const QColor& text);

} // namespace sevrak::ui
