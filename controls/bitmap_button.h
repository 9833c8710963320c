// A button that shows one of the program's bitmaps, scaled into its face.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace sevrak::ui {

class BitmapButton : public QAbstractButton {
    Q_OBJECT
public:
    BitmapButton(const QPixmap& bitmap, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap bitmap_;
};

} // namespace sevrak::ui
