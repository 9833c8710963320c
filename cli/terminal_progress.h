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

} // namespace sevrak::cli
