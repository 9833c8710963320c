// A sunken line that separates a group of figures from their total.
#pragma once

#include <QFrame>

namespace sevrak::ui {

class ShadeLine : public QFrame {
    Q_OBJECT
public:
    explicit ShadeLine(QWidget* parent) : QFrame(parent)
    {
        setFrameShape(QFrame::HLine);
        setFrameShadow(QFrame::Sunken);
    }
};

} // namespace sevrak::ui
