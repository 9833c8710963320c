/*
 * Shows the figures of BuildReport in the dialog and closes it with the id of the button pressed.
 * The constructor does all the work: it builds the report once, fills the controls, then wires the
 * buttons. The result given to done() is a ControlId, so a caller can tell kSave from kCancel.
 */
#include "engine/ui/info_dialog.h"

#include <QListWidget>
#include <QPushButton>

#include "controls/help_window.h"
#include "controls/text.h"
#include "engine/report.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kReportResource = 2001;

} // namespace

InfoDialog::InfoDialog(QWidget* parent, const ConvSettings& settings, const MIDIStats& midi,
                       const ConvStats& conversion, bool offerSave)
    : BaseDialog(parent, LoadDialogResource(kReportResource))
{
    const ConversionReport report = BuildReport(settings, midi, conversion);
    // A figure carries the id of its own control, so the dialog resource must hold a control for
    // each.
    for (const auto* figures : {&report.midiFile, &report.events, &report.module, &report.lost})
        for (const ReportFigure& figure : *figures) SetControlText(figure.id, QString::fromStdString(figure.Text()));
    Control<QListWidget>(kUndefinedPrograms)->addItems(Texts(report.instruments));
    Control<QListWidget>(kUndefinedDrums)->addItems(Texts(report.drums));

    if (!offerSave) Control(kSave)->hide();
    Control(offerSave ? kSave : kCancel)->setFocus();  // the lists only show; Enter saves, or closes a view
    connect(Control<QPushButton>(kSave), &QPushButton::clicked, this, [this] { done(kSave); });
    connect(Control<QPushButton>(kCancel), &QPushButton::clicked, this, [this] { done(kCancel); });
    // Help does not call done(), so the report stays open.
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpReport); });
}

} // namespace sevrak::ui
