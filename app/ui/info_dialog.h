// The conversion report: what the MIDI file held, what the module will
// hold and which notes were lost; the module and the MIDI file to hear
// before SAVE writes the module, Cancel does not.
#pragma once

#include <functional>
#include <memory>

#include "app/report_playback.h"
#include "controls/base_dialog.h"
#include "engine/conv_settings.h"
#include "engine/conv_stats.h"
#include "engine/conversion_job.h"
#include "engine/midi_file.h"

namespace sevrak::ui {

class InfoDialog : public BaseDialog {
    Q_OBJECT
public:
    enum ControlId {
        kSave = 1,
        kCancel = 2,
        kHelp = 998,
        kUndefinedPrograms = 80,
        kUndefinedDrums = 91,
        kPlayModule = 101,
        kPlayMIDI = 102,
    };
    // Without `module` the module's Play is disabled. `stopPagePreview`: ReportPlayback's.
    // Without `offerSave` the report only shows: the module is written already.
    InfoDialog(QWidget* parent, const ConvSettings& settings, const MIDIStats& midi, const ConvStats& conversion,
               ModuleSource module = {}, std::function<void()> stopPagePreview = {}, bool offerSave = true);
    ~InfoDialog() override;

    const ReportPlayback& Playback() const { return *playback_; }

    // SAVE, Cancel, Esc and the close box (reject) all come here: nothing plays on.
    void done(int result) override;
    void reject() override { done(kCancel); }  // Esc and the close box are Cancel

private:
    void Show(const PlaybackMessage& message);
    void ShowButtons();

    std::unique_ptr<ReportPlayback> playback_;
};

} // namespace sevrak::ui
