#include "app/ui/info_dialog.h"

#include <QListWidget>
#include <QPushButton>

#include "controls/help_window.h"
#include "controls/owner_lists.h"
#include "controls/text.h"
#include "engine/report.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kReportResource = 2001;

} // namespace

InfoDialog::InfoDialog(QWidget* parent, const ConvSettings& settings, const MIDIStats& midi,
                       const ConvStats& conversion, ModuleSource module, std::function<void()> stopPagePreview,
                       bool offerSave)
    : BaseDialog(parent, LoadDialogResource(kReportResource))
{
    const ConversionReport report = BuildReport(settings, midi, conversion);
    // Which song, at which grid: a report opened from the batch list is one of many.
    setWindowTitle(Text(ReportCaption(windowTitle().toStdString(), settings)));
    for (const auto* figures : {&report.midiFile, &report.events, &report.module, &report.lost})
        for (const ReportFigure& figure : *figures) SetControlText(figure.id, QString::fromStdString(figure.Text()));
    SetControlText(kDrumChannelsControl, QString::fromStdString(report.drumChannelsText));
    for (const auto& [id, lines] : {std::pair{kUndefinedPrograms, &report.instruments}, {kUndefinedDrums, &report.drums}}) {
        auto* list = Control<QListWidget>(id);
        list->addItems(Texts(*lines));
        // A line wider than its narrow list (a reason after the program) is whole in its tool tip.
        for (int i = 0; i < list->count(); ++i)
            if (QListWidgetItem* item = list->item(i);
                list->fontMetrics().horizontalAdvance(item->text()) > list->viewport()->width())
                item->setToolTip(item->text());
    }

    // The players end on threads of their own; their ends are handled here,
    // and dropped with the dialog.
    playback_ = std::make_unique<ReportPlayback>(
        std::move(module), settings.MIDIFileName,
        [this](std::function<void()> ended) {
            QMetaObject::invokeMethod(
                this,
                [this, ended = std::move(ended)] {
                    ended();
                    ShowButtons();
                },
                Qt::QueuedConnection);
        },
        std::move(stopPagePreview));
    Control(kPlayModule)->setEnabled(playback_->ModuleAvailable());
    Control(kPlayMIDI)->setEnabled(playback_->MIDIAvailable());
    ShowButtons();

    if (!offerSave) Control(kSave)->hide();
    Control(offerSave ? kSave : kCancel)->setFocus();  // the lists only show; Enter saves, or closes a view
    connect(Control<QPushButton>(kSave), &QPushButton::clicked, this, [this] { done(kSave); });
    connect(Control<QPushButton>(kCancel), &QPushButton::clicked, this, [this] { done(kCancel); });
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpReport); });
    connect(Control<QPushButton>(kPlayModule), &QPushButton::clicked, this, [this] {
        PlaybackMessage message;
        {
            const WaitCursor wait;  // the first press makes the module
            message = playback_->PressModule();
        }
        Show(message);
    });
    connect(Control<QPushButton>(kPlayMIDI), &QPushButton::clicked, this, [this] { Show(playback_->PressMIDI()); });
}

InfoDialog::~InfoDialog() = default;

void InfoDialog::done(int result)
{
    // Stopped while the dialog still exists, so nothing plays on after exec returns to the caller.
    playback_->StopAll();
    ShowButtons();
    BaseDialog::done(result);
}

void InfoDialog::Show(const PlaybackMessage& message)
{
    ShowButtons();
    // An empty caption means there is nothing to report, and just the buttons are refreshed.
    if (!message.caption.empty()) ShowErrorDialog(this, Text(message.text), Text(message.caption), false);
}

void InfoDialog::ShowButtons()
{
    SetControlText(kPlayModule, Text(playback_->ModuleButtonText()));
    SetControlText(kPlayMIDI, Text(playback_->MIDIButtonText()));
}

} // namespace sevrak::ui
