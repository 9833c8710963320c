/*
 * Ties the buttons, lists and scroll bars of four pages to the settings record in both directions.
 * Each SetUp fills the controls from the record and connects handlers that store the user's
 * changes. Buttons are heard through clicked and lists through activated, which stay silent when
 * code sets the control, so filling them stores nothing. Scroll bars are heard through
 * valueChanged, so a move made by code is stored as well.
 */
#include "app/ui/option_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include "app/option_pages.h"
#include "controls/text.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kChannelsResource = 2008;
constexpr int kEventsResource = 2006;
constexpr int kQuantizResource = 2009;
constexpr int kOptimizResource = 2007;

bool Checked(const BaseDialog& window, int box)
{
    return window.Control<QAbstractButton>(box)->isChecked();
}

void SetChecked(BaseDialog& window, int box, bool checked)
{
    window.Control<QAbstractButton>(box)->setChecked(checked);
}

// Every change of a button by the user (not by the page) runs `write`.
template <class Write>
void OnClick(BaseDialog& window, int box, Write write)
{
    QObject::connect(window.Control<QAbstractButton>(box), &QAbstractButton::clicked, &window, write);
}

// A scroll bar over its field: range, position, the field and display set
// from the clamped position, and the same on every move.
void BindScroll(BaseDialog& window, ConvSettings& settings, const ScrollSetting& scroll)
{
    auto* bar = window.Control<QScrollBar>(scroll.bar);
    auto* display = window.Control<QLineEdit>(scroll.display);
    // The connection keeps this lambda after BindScroll has returned, so scroll is copied, while
    // settings stays a reference to the one record.
    const auto show = [&settings, scroll, bar, display] {
        settings.*scroll.field = static_cast<int16_t>(bar->value());
        display->setText(QString::fromStdString(ScrollText(scroll, bar->value())));
    };
    // The range must come first because setValue clamps to it. A scroll bar starts with 0 to 99 by
    // default, so a stored 120 set before a range of 0 to 127 would be cut to 99.
    bar->setRange(scroll.minimum, scroll.maximum);
    bar->setValue(settings.*scroll.field);
    // Called by hand because the signal is not connected yet, and setValue emits nothing when the
    // bar already stands at that value. The display would otherwise stay unfilled.
    show();
    QObject::connect(bar, &QScrollBar::valueChanged, &window, show);
}

} // namespace

ChannelsDialog::ChannelsDialog(ConvSettings& settings) : Page(settings, kChannelsResource, kHelpChannelsPage) {}

void ChannelsDialog::SetUp(BaseDialog& window)
{
    auto* count = window.Control<QComboBox>(kChannelCountList);
    count->addItems(Texts(ChannelCountItems()));
    count->setCurrentIndex(ChannelCountIndex(settings_.Channels));
    auto* midi = window.Control<QComboBox>(kMIDIChannelList);
    midi->addItems(Texts(MIDIChannelItems()));
    midi->setCurrentIndex(0);
    // Setting the index by code does not raise activated, so the boxes for the first channel are
    // filled directly.
    ShowMIDIChannel(window, 0);

    QObject::connect(count, &QComboBox::activated, &window,
                     [this](int index) { settings_.Channels = ChannelsOfIndex(index); });
    QObject::connect(midi, &QComboBox::activated, &window,
                     [this, &window](int channel) { ShowMIDIChannel(window, channel); });
    // The channel is read from the list at the time of the click, so the change goes to the
    // channel whose boxes are then on view.
    OnClick(window, kChannelOffBox, [this, &window, midi] {
        settings_.ChanOff[midi->currentIndex()] = Checked(window, kChannelOffBox) ? 1 : 0;
    });
    // The boxes have consecutive IDs, so box 3 is kFirstXMChannelBox + 3. A click on one of them
    // rebuilds the whole mask of the current MIDI channel from all the boxes.
    for (int i = 0; i < kMaxXMChannels; ++i)
        OnClick(window, kFirstXMChannelBox + i, [this, &window, midi] {
            std::array<bool, kMaxXMChannels> boxes{};
            for (int b = 0; b < kMaxXMChannels; ++b) boxes[b] = Checked(window, kFirstXMChannelBox + b);
            settings_.ChanMask[midi->currentIndex()] = ChanMaskOfBoxes(boxes);
        });
}

void ChannelsDialog::ShowMIDIChannel(BaseDialog& window, int channel)
{
    // setChecked raises no clicked, so switching to another MIDI channel shows its mask without
    // writing to any.
    for (int i = 0; i < kMaxXMChannels; ++i)
        SetChecked(window, kFirstXMChannelBox + i, XMChannelAllowed(settings_, channel, i));
    SetChecked(window, kChannelOffBox, settings_.ChanOff[channel] != 0);
}

EventsDialog::EventsDialog(ConvSettings& settings) : Page(settings, kEventsResource, kHelpEventsPage) {}

void EventsDialog::SetUp(BaseDialog& window)
{
    for (const EventSwitch& on : kEventSwitches) SetChecked(window, on.box, settings_.*on.field != 0);
    for (const ScrollSetting& scroll : kEventScrolls) BindScroll(window, settings_, scroll);

    // One click stores all the switches as 0 or 1, so a button whose state changed without a click
    // of its own is stored too.
    for (const EventSwitch& clicked : kEventSwitches)
        OnClick(window, clicked.box, [this, &window] {
            for (const EventSwitch& on : kEventSwitches) settings_.*on.field = Checked(window, on.box) ? 1 : 0;
        });
    // A negative gmDefault marks a bar that this button leaves alone; 0 is a real default and is
    // set.
    OnClick(window, kGMDefaultsButton, [&window] {
        // Moving the bars writes the fields and their displays.
        for (const ScrollSetting& scroll : kEventScrolls)
            if (scroll.gmDefault >= 0) window.Control<QScrollBar>(scroll.bar)->setValue(scroll.gmDefault);
    });
}

QuantizDialog::QuantizDialog(ConvSettings& settings) : Page(settings, kQuantizResource, kHelpQuantizPage) {}

void QuantizDialog::SetUp(BaseDialog& window)
{
    // A radio ID of 0 means that no button matches the stored value. The group is then left as it
    // was built, and the record keeps its value until a click.
    if (const int radio = QuantizeRadio(settings_.Quantize)) SetChecked(window, radio, true);
    if (const int radio = RoundingRadio(settings_.RoundDown)) SetChecked(window, radio, true);

    const auto write = [this, &window] {
        std::array<bool, kQuantizeChoices.size()> quantize{};
        for (size_t i = 0; i < kQuantizeChoices.size(); ++i) quantize[i] = Checked(window, kQuantizeChoices[i].radio);
        settings_.Quantize = QuantizeOfRadios(quantize, settings_.Quantize);
        settings_.RoundDown = Checked(window, kRoundDownRadio) ? 1 : 0;
    };
    for (const QuantizeChoice& choice : kQuantizeChoices) OnClick(window, choice.radio, write);
    OnClick(window, kRoundDownRadio, write);
    // A radio that is unchecked by its neighbour emits no clicked. Without this connection,
    // choosing the nearest rounding would leave RoundDown at 1.
    OnClick(window, kRoundNearestRadio, write);
}

OptimizDialog::OptimizDialog(ConvSettings& settings) : Page(settings, kOptimizResource, kHelpOptimizPage) {}

void OptimizDialog::SetUp(BaseDialog& window)
{
    // Each box stands for its bit: with Optimization at 5, a box for bit 1 or 4 is checked and a
    // box for bit 2 is not.
    for (const OptimizationBox& box : kOptimizationBoxes)
        SetChecked(window, box.box, (settings_.Optimization & box.bit) != 0);
    SetChecked(window, kIgnoreZeroVolBox, settings_.IgnoreZeroVol != 0);
    BindScroll(window, settings_, kResampleScroll);

    const auto write = [this, &window] {
        // The size 4 must cover kOptimizationBoxes, since the loop writes one entry for each box;
        // a longer table needs a larger array.
        std::array<bool, 4> checked{};
        for (size_t i = 0; i < kOptimizationBoxes.size(); ++i) checked[i] = Checked(window, kOptimizationBoxes[i].box);
        settings_.Optimization = OptimizationOfBoxes(checked);
        settings_.IgnoreZeroVol = Checked(window, kIgnoreZeroVolBox) ? 1 : 0;
    };
    for (const OptimizationBox& box : kOptimizationBoxes) OnClick(window, box.box, write);
    OnClick(window, kIgnoreZeroVolBox, write);
}

} // namespace sevrak::ui
