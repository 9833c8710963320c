/*
 * Turns the steps of a running operation into repaints of its thread's current display. A ProgInt
 * claims that display if it is free, reports position changes through Refresh and releases it when
 * destroyed. Displays nest: a new one becomes current, and its destructor brings back the one
 * before.
 */
#include "platform/progress.h"

#include <algorithm>
#include <utility>

namespace sevrak {

namespace {

thread_local ProgressDisplay* tCurrentDisplay = nullptr;
thread_local std::function<void()> tMessagePump;

std::string Clip(std::string_view text)
{
    return std::string(text.substr(0, kProgressTextMax));
}

} // namespace

ProgressDisplay::ProgressDisplay(std::string_view idleText)
    : idleText_(Clip(idleText)), outer_(tCurrentDisplay)
{
    tCurrentDisplay = this;
}

ProgressDisplay::~ProgressDisplay()
{
    if (tCurrentDisplay == this) tCurrentDisplay = outer_;
}

ProgressDisplay* ProgressDisplay::Current()
{
    return tCurrentDisplay;
}

void ProgressDisplay::Start(const ProgInt& shown)
{
    shown_ = &shown;
    percent_ = 0;
    previousPercent_ = 0;
    Repaint();
}

void ProgressDisplay::Stop()
{
    // Cleared before the repaint, so that Text already gives the idle text and no pointer to the
    // ending counter stays behind.
    shown_ = nullptr;
    percent_ = 0;
    Repaint();
}

void ProgressDisplay::Refresh()
{
    if (shown_ == nullptr) return;
    previousPercent_ = percent_;
    if (shown_->Total() == 0) {
        percent_ = 0;
        previousPercent_ = 0;
        return;
    }
    // In 64 bits, since a count above about 21 million times 100 overflows 32. The division drops
    // the fraction: 3 of 8 gives 300 / 8 = 37, and a step that stays at 37 draws nothing.
    const int64_t percent = int64_t{shown_->Current()} * 100 / shown_->Total();
    percent_ = static_cast<int>(std::clamp<int64_t>(percent, 0, 100));
    if (percent_ != previousPercent_) Repaint();
}

void ProgressDisplay::SetIdleText(std::string_view text)
{
    idleText_ = text;
    if (shown_ == nullptr) Repaint();
}

std::string_view ProgressDisplay::Text() const
{
    return shown_ != nullptr ? std::string_view(shown_->Caption()) : std::string_view(idleText_);
}

ProgInt::ProgInt(int32_t total, std::string_view caption)
    : total_(total), caption_(Clip(caption))
{
    ProgressDisplay* display = ProgressDisplay::Current();
    if (display != nullptr && !display->Busy()) {
        display_ = display;
        // Start draws at once, so the total and caption must be set by now.
        display_->Start(*this);
    }
}

ProgInt::~ProgInt()
{
    if (display_ != nullptr) display_->Stop();
}

int32_t ProgInt::Step()
{
    ++current_;
    if (display_ != nullptr) display_->Refresh();
    return current_;
}

void ProgInt::SetPosition(int32_t value)
{
    current_ = value;
    if (display_ != nullptr) display_->Refresh();
}

void SetMessagePump(std::function<void()> hook)
{
    tMessagePump = std::move(hook);
}

void PumpMessages()
{
    if (tMessagePump) tMessagePump();
}

} // namespace sevrak
