#include "app/ui/progress_gadget.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <qdrawutil.h>

#include "controls/text.h"

namespace sevrak::ui {

namespace {

constexpr qint64 kPumpIntervalMs = 10;

} // namespace

ProgressGadget::ProgressGadget(const QString& idleText, QWidget* parent)
    : QWidget(parent), ProgressDisplay(idleText.toStdString())
{
    setMinimumSize(100, 16);
}

void ProgressGadget::Repaint()
{
    ++repaints_;
    repaint();
}

void ProgressGadget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), palette(), true, 1);
    const QRect inside = rect().adjusted(1, 1, -1, -1);
    painter.setPen(Qt::black);
    // A long text keeps both ends: a path ends in the file's name.
    const QString text = fontMetrics().elidedText(ui::Text(Text()), Qt::ElideMiddle, inside.width());
    painter.drawText(inside, Qt::AlignCenter, text);
    if (Busy() && Percent() != 0) {
        // The bar is the inverted left part of the gadget, text and all.
        painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        painter.fillRect(QRect(inside.left(), inside.top(), inside.width() * Percent() / 100, inside.height()),
                         Qt::white);
    }
}

void InstallMessagePump()
{
    SetMessagePump([] {
        static QElapsedTimer sinceLast;
        if (sinceLast.isValid() && sinceLast.elapsed() < kPumpIntervalMs) return;
        QCoreApplication::processEvents();
        sinceLast.start();
    });
}

} // namespace sevrak::ui
