// The status bar's one progress display: the caption of the running
// operation with an inverted bar that grows with it, or the idle notice.
#pragma once

#include <QWidget>

#include "platform/progress.h"

namespace sevrak::ui {

class ProgressGadget : public QWidget, public ProgressDisplay {
    Q_OBJECT
public:
    ProgressGadget(const QString& idleText, QWidget* parent);

    int Repaints() const { return repaints_; }  // how often the state was drawn

protected:
    void Repaint() override;
    void paintEvent(QPaintEvent* event) override;

private:
    int repaints_ = 0;
};

// Keeps the windows alive during long work on the GUI thread: pending
// events are handled every few milliseconds, however often the work pumps.
void InstallMessagePump();

} // namespace sevrak::ui
