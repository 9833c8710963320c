/*
 * Sets the application's style and palette, and turns a template's font into the dialog units used
 * for placing controls. DialogFont gives the font and UnitsOf measures it, so both must concern
 * the same font for sizes to agree. SetColours and FrameListBox change one widget's palette on top
 * of what ApplyLook set for all.
 */
#include "controls/look.h"

#include <QFrame>
#include <QPalette>

#include <QApplication>
#include <QFontMetrics>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

namespace sevrak::ui {

void ApplyLook(QApplication& app)
{
    app.setStyle(QStyleFactory::create("Fusion"));
    // Read after the style is set; roles not changed below keep the values found here.
    QPalette palette = app.palette();
    // Active and inactive get the same colours, so a window looks the same when it loses the
    // focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, kLightGrey);
        palette.setColor(group, QPalette::Button, kLightGrey);
        palette.setColor(group, QPalette::WindowText, Qt::black);
        palette.setColor(group, QPalette::ButtonText, Qt::black);
        palette.setColor(group, QPalette::Text, Qt::black);
        palette.setColor(group, QPalette::Base, Qt::white);
        palette.setColor(group, QPalette::Highlight, kNavy);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, kLightGrey);
    palette.setColor(QPalette::Disabled, QPalette::Button, kLightGrey);
    // A disabled field takes the dialog's grey instead of white.
    palette.setColor(QPalette::Disabled, QPalette::Base, kLightGrey);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(64, 64, 64));
    app.setPalette(palette);
}

QFont DialogFont(const DialogTemplate& dialog)
{
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(dialog.fontPoints);
    return font;
}

DialogUnits UnitsOf(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The width passed is that of the whole alphabet, not of one character.
    return DialogUnitsOf(metrics.horizontalAdvance(QLatin1String(kDialogUnitAlphabet.data(),
                                                                 static_cast<qsizetype>(kDialogUnitAlphabet.size()))),
                         metrics.height());
}

void SetColours(QWidget& widget, const QColor& background, const QColor& text)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    widget.setPalette(palette);
    // Without this a child widget would not paint its Window colour.
    widget.setAutoFillBackground(true);
}

void FrameListBox(QFrame& list)
{
    // A plain box is drawn in whole device pixels; in the style's outline grey.
    list.setFrameStyle(QFrame::Box | QFrame::Plain);
    list.setLineWidth(1);
    QPalette palette = list.palette();
    // A plain frame is drawn in WindowText. From a Window grey of 192, darker(140) gives about 137
    // and lighter(108) about 148. The result is fixed here, so a later change of Window does not
    // move it.
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Window).darker(140).lighter(108));
    list.setPalette(palette);
}

} // namespace sevrak::ui
