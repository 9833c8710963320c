// A progress bar on stderr with the caption of the running step, drawn only
// when stderr is a terminal.
#pragma once

#include <functional>

#include "platform/progress.h"

namespace sevrak::cli {

class TerminalProgress : public ProgressDisplay {
public:
    TerminalProgress();

protected:
    void Repaint() override;

private:
    bool enabled_;
};

// Runs `print` with the bar taken off its line, so that the text starts a
// clean line, and draws the bar again below it.
void PrintAboveProgress(const std::function<void()>& print);

} // namespace sevrak::cli
