/*
 * Paints an etched frame, then a patch in the window colour that interrupts its top line, then the
 * title on that patch. Mouse events pass through to whatever lies beneath. Painting and Fits share
 * TitleLeft.
 */
#include "controls/group_box.h"

#include <QFontMetrics>
#include <QPainter>
#include <qdrawutil.h>

namespace sevrak::ui {

GroupBox::GroupBox(const QString& title, QWidget* parent) : QWidget(parent), title_(title)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

int GroupBox::TitleLeft() const
{
    return QFontMetrics(font()).averageCharWidth();
}

bool GroupBox::Fits() const
{
    // With the title starting at 6 and 80 wide, 6 + 80 + 2 = 88 needs a box at least 90 wide.
    return title_.isEmpty() || TitleLeft() + QFontMetrics(font()).horizontalAdvance(title_) + 2 <= width() - 2;
}

void GroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QFontMetrics metrics(font());
    const int line = metrics.height() / 2;
    qDrawShadeRect(&painter, 0, line, width(), height() - line, palette(), true, 1);
    if (title_.isEmpty()) return;
    const QRect title(TitleLeft(), 0, std::min(metrics.horizontalAdvance(title_) + 4, width() - TitleLeft() - 2),
                      metrics.height());
    painter.fillRect(title, palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(title, Qt::AlignCenter | Qt::TextSingleLine, title_);
}

} // namespace sevrak::ui
