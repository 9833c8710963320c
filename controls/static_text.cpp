/*
 * Draws a wrapped text in a plain widget and measures that text, so that a caller can tell whether
 * it would be cut. Nothing measured is kept: Fits and TextHeight both ask TextBounds, which works
 * from the current text, font and width. Whether long words may break decides which of two ways it
 * measures.
 */
#include "controls/static_text.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace sevrak::ui {

namespace {

QTextOption Option(Qt::Alignment alignment, int tabStop, bool breakLongWords)
{
    QTextOption option(alignment | Qt::AlignTop);
    option.setWrapMode(breakLongWords ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::WordWrap);
    option.setTabStopDistance(tabStop);
    return option;
}

// The lines as drawText lays them out with `option` at `width`.
QRectF LaidOutBounds(QString text, const QFont& font, qreal width, const QTextOption& option)
{
    // QTextLayout starts a new line at a line separator, not at '\n'; without this the text's own
    // line breaks would not add to the height.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0, widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return QRectF(0, 0, widest, height);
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

void StaticText::SetBreakLongWords(bool breakLongWords)
{
    breakLongWords_ = breakLongWords;
    update();
}

int StaticText::TextHeight() const
{
    // Rounded up: a height of 30.2 gives 31, where 30 would cut the last line.
    return static_cast<int>(std::ceil(TextBounds().height()));
}

QRectF StaticText::TextBounds() const
{
    if (breakLongWords_) return LaidOutBounds(text_, font(), width(), Option(alignment_, tabStop_, true));
    const QFontMetricsF metrics(font());
    // The height of 1e6 lets the text grow down freely, so only the width makes it wrap. A centred
    // word that is too wide sticks out on both sides, hence the test of the left edge in Fits.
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
    // A window that loses the focus keeps the active colour; only disabling the control changes
    // it.
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setClipRect(rect());
    painter.drawText(QRectF(rect()), text_, Option(alignment_, tabStop_, breakLongWords_));
}

} // namespace sevrak::ui
