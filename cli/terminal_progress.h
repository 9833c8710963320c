// A progress bar on stderr with the caption of the running step, drawn only
// when stderr is a terminal.
#pragma once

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

// Takes the bar off its line, so that text printed next starts a clean one;
// the next change of the bar draws it again.
void ClearProgressLine();

} // namespace sevrak::cli
