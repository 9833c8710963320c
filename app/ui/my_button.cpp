#include "app/ui/my_button.h"

#include <QPainter>
#include <algorithm>

#include "controls/look.h"

namespace sevrak::ui {

namespace {

constexpr int kCornerSize = 11;  // pixels
constexpr int kTitleGap = 2;     // pixels between the title and the triangle or the edge

} // namespace

MyButton::MyButton(const QString& title, QWidget* parent) : QPushButton(title, parent)
{
    setAutoDefault(false);
}

void MyButton::SetSelected(bool selected)
{
    selected_ = selected;
    update();
}

QPolygon MyButton::Corner() const
{
    return QPolygon({QPoint(0, 0), QPoint(kCornerSize, 0), QPoint(0, kCornerSize)});
}

QRect MyButton::TitleRect() const
{
    // Centred on the face, moved right as far as the triangle's slanted edge
    // (where x + y = kCornerSize) needs: the corner cuts into the title's
    // first letter otherwise. The letters' ink, lower than the line's top,
    // is what must keep clear of it.
    const QFontMetrics metrics = fontMetrics();
    const QSize size = metrics.size(Qt::TextSingleLine, text());
    const int top = (height() - size.height()) / 2;
    const QRect ink = metrics.tightBoundingRect(text()).translated(0, top + metrics.ascent());
    const int clearOfCorner = kCornerSize + kTitleGap - ink.top() - ink.left();
    const int left = std::max((width() - size.width()) / 2, clearOfCorner);
    return QRect(QPoint(left, top), size);
}

void MyButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.setPen(Qt::black);
    painter.setBrush(hasFocus() ? kCyan : selected_ ? QColor(Qt::white) : kLightGrey);
    painter.drawRect(r);
    painter.drawText(TitleRect(), Qt::AlignCenter | Qt::TextSingleLine, text());

    painter.setPen(Qt::white);
    painter.setBrush(selected_ ? kBlue : kNavy);
    painter.drawPolygon(Corner());
    const QPoint edge[] = {r.bottomLeft(), r.topLeft(), r.topRight()};
    painter.drawPolyline(edge, 3);
}

} // namespace sevrak::ui
