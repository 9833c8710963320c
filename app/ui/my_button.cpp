#include "app/ui/my_button.h"

#include <QPainter>

#include "controls/look.h"

namespace sevrak::ui {

namespace {

constexpr int kCornerSize = 11;  // pixels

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

void MyButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect r = rect().adjusted(0, 0, -1, -1);
    painter.setPen(Qt::black);
    painter.setBrush(hasFocus() ? kCyan : kLightGrey);
    painter.drawRect(r);
    painter.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());

    painter.setPen(Qt::white);
    painter.setBrush(selected_ ? kBlue : kNavy);
    const QPoint corner[] = {r.topLeft(), r.topLeft() + QPoint(kCornerSize, 0), r.topLeft() + QPoint(0, kCornerSize)};
    painter.drawPolygon(corner, 3);
    const QPoint edge[] = {r.bottomLeft(), r.topLeft(), r.topRight()};
    painter.drawPolyline(edge, 3);
}

} // namespace sevrak::ui
