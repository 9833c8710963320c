// Pages 2 to 5: the channel allocation, the MIDI events and their
// defaults, the time grid, the optimizations. Each sets its controls from
// the settings record when shown and writes every change back at once.
#pragma once

#include "app/ui/pages.h"

namespace sevrak::ui {

class ChannelsDialog : public Page {
public:
    explicit ChannelsDialog(ConvSettings& settings);

protected:
    void SetUp(BaseDialog& window) override;

private:
    void ShowMIDIChannel(BaseDialog& window, int channel);
};

class EventsDialog : public Page {
public:
    explicit EventsDialog(ConvSettings& settings);

protected:
    void SetUp(BaseDialog& window) override;
};

class QuantizDialog : public Page {
public:
    explicit QuantizDialog(ConvSettings& settings);

protected:
    void SetUp(BaseDialog& window) override;
};

class OptimizDialog : public Page {
public:
    explicit OptimizDialog(ConvSettings& settings);

protected:
    void SetUp(BaseDialog& window) override;
};

} // namespace sevrak::ui
