// Progress of long operations and the message pump that keeps a window
// alive while they run on its thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace sevrak {

class ProgInt;

constexpr size_t kProgressTextMax = 79;  // characters of a caption or the first idle text

// Shows the one running operation: the status-bar gadget of the desktop
// program or the terminal bar of the command line. Constructing one makes it
// the display of this thread; a ProgInt created while it shows another
// operation stays silent.
class ProgressDisplay {
public:
    explicit ProgressDisplay(std::string_view idleText = {});
    virtual ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void Start(const ProgInt& shown);
    void Stop();
    void Refresh();
    // Draws the state again, after the shell printed over it.
    void Redraw() { Repaint(); }
    // What shows while no operation runs from now on; kept whole, since it
    // may end in a path (the shell fits it to its room).
    void SetIdleText(std::string_view text);

    bool Busy() const { return shown_ != nullptr; }
    int Percent() const { return percent_; }  // 0..100
    // The caption of the shown operation, or the idle text.
    std::string_view Text() const;

    static ProgressDisplay* Current();

protected:
    // Draw the state now. Called only when what is drawn changes.
    virtual void Repaint() = 0;

private:
    std::string idleText_;
    const ProgInt* shown_ = nullptr;
    int percent_ = 0;
    int previousPercent_ = 0;
    ProgressDisplay* outer_ = nullptr;  // the display this one stands in for
};

// A counter that a long operation keeps on its stack while it runs.
// Counts are 32-bit: a file position / 16 passes 32767 on files of 512 KiB.
class ProgInt {
public:
    ProgInt(int32_t total, std::string_view caption);
    ~ProgInt();
    ProgInt(const ProgInt&) = delete;
    ProgInt& operator=(const ProgInt&) = delete;

    int32_t Step();
    void SetPosition(int32_t value);

    int32_t Current() const { return current_; }
    int32_t Total() const { return total_; }
    const std::string& Caption() const { return caption_; }
    bool Active() const { return display_ != nullptr; }

private:
    int32_t current_ = 0;
    int32_t total_;
    std::string caption_;
    ProgressDisplay* display_ = nullptr;  // set while this object owns the display
};

// The desktop program installs a hook that handles pending window events;
// elsewhere pumping does nothing.
void SetMessagePump(std::function<void()> hook);
void PumpMessages();

} // namespace sevrak
