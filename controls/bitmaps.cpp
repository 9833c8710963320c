/*
 * Draws the program's pictures with QPainter at run time instead of loading image files. Bitmap
 * picks a drawing function by resource number and turns its QImage into a QPixmap, while
 * ProgramIcon collects several sizes of ProgramIconImage. The note shape is shared by the wait
 * picture, the MIDI page and the icon. Nothing is kept between calls, so each call draws its
 * picture again.
 */
#include "controls/bitmaps.h"

#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace sevrak::ui {

namespace {

QImage Blank(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before a picture that leaves
    // parts of it unpainted.
    image.fill(Qt::transparent);
    return image;
}

// A quaver: head at (x, y), stem up `stem` pixels.
void DrawNote(QPainter& p, qreal x, qreal y, qreal size, qreal stem, const QColor& colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The tilt is for the head alone; restore() brings back upright axes for the stem and the
    // flag.
    p.save();
    p.translate(x, y);
    p.rotate(-20);
    p.drawEllipse(QRectF(-size * 0.6, -size * 0.42, size * 1.2, size * 0.84));
    p.restore();
    const qreal stemX = x + size * 0.5;
    // A sixth of the size, but at least 1: size 9 gives a stem 1.5 wide, size 3.2 one of 1.
    p.setPen(QPen(colour, std::max<qreal>(1.0, size / 6)));
    p.drawLine(QPointF(stemX, y), QPointF(stemX, y - stem));
    QPainterPath flag;
    flag.moveTo(stemX, y - stem);
    flag.cubicTo(stemX + size * 0.3, y - stem + size * 0.6, stemX + size * 1.1, y - stem + size * 0.8,
                 stemX + size * 0.6, y - stem + size * 1.6);
    // The flag is an open curve, and a brush still set would fill it.
    p.setBrush(Qt::NoBrush);
    p.drawPath(flag);
}

QImage WaitPicture()
{
    // The gradient covers the whole picture, so this one needs no transparent start.
    QImage image(399, 250, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 250);
    sky.setColorAt(0, QColor(0, 0, 96));
    sky.setColorAt(1, QColor(0, 0, 0));
    p.fillRect(image.rect(), sky);

    // A staff with notes on the left ...
    p.setPen(QPen(QColor(220, 220, 220), 1.2));
    const int staffTop = 70;
    for (int line = 0; line < 5; ++line) p.drawLine(18, staffTop + line * 12, 170, staffTop + line * 12);
    const int steps[] = {4, 2, 5, 3, 6, 1, 4};
    // A step is half the gap between two staff lines, counted up from the bottom line at 118: step
    // 4 puts the head at 118 - 24 = 94, on the middle line.
    for (int i = 0; i < 7; ++i)
        DrawNote(p, 36 + i * 20, staffTop + 48 - steps[i] * 6, 9, 30, QColor(255, 255, 0));

    // ... flowing into the rows of a pattern on the right.
    p.setPen(QPen(QColor(0, 255, 255), 3));
    p.drawLine(178, 94, 206, 94);
    p.setBrush(QColor(0, 255, 255));
    p.drawPolygon(QPolygonF({QPointF(206, 86), QPointF(218, 94), QPointF(206, 102)}));

    const QRect pattern(226, 30, 156, 130);
    p.setPen(QPen(QColor(128, 128, 128), 1));
    p.setBrush(QColor(0, 0, 0));
    p.drawRect(pattern);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(11);
    p.setFont(mono);
    const char* rows[] = {"C-4 01 40", "--- .. ..", "E-4 01 38", "--- .. ..", "G-4 02 40", "===",
                          "C-5 01 30", "--- .. ..", "B-4 03 40", "--- .. .."};
    for (int r = 0; r < 10; ++r) {
        p.setPen(r % 4 == 0 ? QColor(255, 255, 255) : QColor(0, 220, 0));
        // The y is the text's baseline: row 0 sits at 44 and row 9 at 152, inside the box that
        // ends at 160. The row number is written as two hexadecimal digits.
        p.drawText(QPoint(pattern.left() + 8, pattern.top() + 14 + r * 12),
                   QStringLiteral("%1 %2").arg(r, 2, 16, QLatin1Char('0')).arg(QLatin1String(rows[r])).toUpper());
    }

    QFont title(QStringLiteral("Sans Serif"));
    title.setPixelSize(40);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(255, 255, 0));
    p.drawText(QRect(0, 178, 399, 50), Qt::AlignCenter, QStringLiteral("Sevrak"));
    QFont subtitle(QStringLiteral("Sans Serif"));
    subtitle.setPixelSize(13);
    p.setFont(subtitle);
    p.setPen(QColor(200, 200, 200));
    p.drawText(QRect(0, 222, 399, 20), Qt::AlignCenter, QStringLiteral("MIDI to XM"));
    return image;
}

QImage Drive(const QColor& light)
{
    QImage image = Blank(16, 13);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setBrush(QColor(192, 192, 192));
    // The outline adds one pixel to the width and height given, so 15 x 8 covers 16 x 9 and just
    // reaches the right edge.
    p.drawRect(0, 3, 15, 8);
    p.setPen(Qt::white);
    p.drawLine(1, 4, 14, 4);
    p.setPen(QColor(64, 64, 64));
    p.drawLine(3, 7, 9, 7);
    p.fillRect(11, 7, 3, 2, light);
    return image;
}

QImage Folder(bool open)
{
    QImage image = Blank(15, 13);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setBrush(QColor(255, 255, 128));
    p.drawPolygon(QPolygon({QPoint(0, 2), QPoint(5, 2), QPoint(6, 3), QPoint(13, 3), QPoint(13, 11), QPoint(0, 11)}));
    if (open) {
        p.setBrush(QColor(192, 192, 0));
        // The front flap lies over the closed shape and so must be drawn after it.
        p.drawPolygon(QPolygon({QPoint(0, 11), QPoint(3, 6), QPoint(14, 6), QPoint(12, 11)}));
    }
    return image;
}

QImage MIDIFilePage()
{
    QImage image = Blank(13, 13);
    QPainter p(&image);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygon({QPoint(1, 0), QPoint(8, 0), QPoint(11, 3), QPoint(11, 12), QPoint(1, 12)}));
    // Switched on only after the page, whose outline stays crisp while the tiny note gets smooth
    // edges.
    p.setRenderHint(QPainter::Antialiasing);
    DrawNote(p, 5, 9.5, 3.2, 6, QColor(0, 0, 128));
    return image;
}

} // namespace

QImage ProgramIconImage(int size)
{
    QImage image = Blank(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below is laid out on a 32 x 32 grid; at size 16 one unit is half a pixel.
    p.scale(size / 32.0, size / 32.0);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(QColor(0, 0, 128));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 4, 4);
    DrawNote(p, 9, 22, 6, 15, QColor(255, 255, 0));
    // Three rows of a pattern beside the note.
    for (int row = 0; row < 4; ++row) p.fillRect(QRectF(19, 7 + row * 5, 9, 3), row % 2 ? QColor(0, 220, 0) : QColor(Qt::white));
    return image;
}

QPixmap Bitmap(int resource)
{
    switch (resource) {
    case kBitmapWaitPicture: return QPixmap::fromImage(WaitPicture());
    case kBitmapRemovableDrive: return QPixmap::fromImage(Drive(QColor(255, 0, 0)));
    case kBitmapFixedDrive: return QPixmap::fromImage(Drive(QColor(0, 255, 0)));
    case kBitmapOpenFolder: return QPixmap::fromImage(Folder(true));
    case kBitmapClosedFolder: return QPixmap::fromImage(Folder(false));
    case kBitmapMIDIFile: return QPixmap::fromImage(MIDIFilePage());
    default: return {};
    }
}

QIcon ProgramIcon()
{
    QIcon icon;
    // Each size is drawn afresh rather than shrunk from a large one, and QIcon picks among them by
    // the size asked for.
    for (const int size : {16, 32, 48, 64}) icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
    return icon;
}

} // namespace sevrak::ui
