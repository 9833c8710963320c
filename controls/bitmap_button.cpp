/*
 * Paints a pixmap centred in the button, as large as its proportions allow; clicks are left to
 * QAbstractButton.
 */
#include "controls/bitmap_button.h"

#include <QPainter>

namespace sevrak::ui {

BitmapButton::BitmapButton(const QPixmap& bitmap, QWidget* parent) : QAbstractButton(parent), bitmap_(bitmap)
{
    setFocusPolicy(Qt::NoFocus);
}

void BitmapButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 16 x 13 bitmap on a 32 x 32 face becomes 32 x 26 and starts 3 pixels down.
    const QSize size = bitmap_.size().scaled(this->size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.drawPixmap(target, bitmap_);
}

} // namespace sevrak::ui
