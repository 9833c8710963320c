/*
 * Draws a one-line progress bar on stderr and lets other output appear above it. Repaint rewrites
 * the line in place while a step is busy and erases it when the step ends. PrintAboveProgress
 * erases the line, runs the caller's printing, then asks the current display to redraw if it is
 * still busy.
 */
#include "cli/terminal_progress.h"

#include <cstdio>
#include <string>

#include <unistd.h>

namespace sevrak::cli {

namespace {
constexpr int kBarWidth = 30;
constexpr char kClearLine[] = "\r\033[K";
}

TerminalProgress::TerminalProgress() : enabled_(isatty(STDERR_FILENO) == 1) {}

void TerminalProgress::Repaint()
{
    if (!enabled_) return;
    if (!Busy()) {
        std::fputs(kClearLine, stderr);  // the line goes when the step ends
        std::fflush(stderr);
        return;
    }
    // Integer division rounds down: 50% fills 15 of the 30 cells and 99% fills 29, so the bar is
    // full only at 100%.
    const int filled = Percent() * kBarWidth / 100;
    const std::string bar = std::string(filled, '#') + std::string(kBarWidth - filled, '-');
    std::fprintf(stderr, "%s%.*s [%s] %3d%%", kClearLine, static_cast<int>(Text().size()), Text().data(), bar.c_str(),
                 Percent());
    std::fflush(stderr);
}

void PrintAboveProgress(const std::function<void()>& print)
{
    const bool terminal = isatty(STDERR_FILENO) == 1;
    if (terminal) std::fputs(kClearLine, stderr);
    print();
    ProgressDisplay* display = ProgressDisplay::Current();
    if (terminal && display != nullptr && display->Busy()) display->Redraw();
}

} // namespace sevrak::cli
