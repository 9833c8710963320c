#include "controls/static_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextOption>

namespace sevrak::ui {

namespace {

QTextOption Option(Qt::Alignment alignment, int tabStop)
{
    QTextOption option(alignment | Qt::AlignTop);
    option.setWrapMode(QTextOption::WordWrap);
    option.setTabStopDistance(tabStop);
    return option;
}

} // namespace

StaticText::StaticText(const QString& text, Qt::Alignment alignment, int tabStop, QWidget* parent)
    : QWidget(parent), text_(text), alignment_(alignment), tabStop_(tabStop)
{
}

void StaticText::setText(const QString& text)
{
    text_ = text;
    update();
}

QRectF StaticText::TextBounds() const
{
    const QFontMetricsF metrics(font());
    return metrics.boundingRect(QRectF(0, 0, width(), 1e6),
                                static_cast<int>(alignment_) | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs,
                                text_, tabStop_);
}

bool StaticText::Fits() const
{
    const QRectF bounds = TextBounds();
    // A single word wider than the control is wrapped nowhere: it is cut.
    // A pixel of antialiased edge past the border is not.
    return bounds.height() <= height() + 1 && bounds.left() >= -1 && bounds.right() <= width() + 1;
}

void StaticText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setClipRect(rect());
    painter.drawText(QRectF(rect()), text_, Option(alignment_, tabStop_));
}

} // namespace sevrak::ui
