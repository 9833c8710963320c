// The conversion report: what the MIDI file held, what the module will
// hold and which notes were lost; SAVE writes the module, Cancel does not.
#pragma once

#include "controls/base_dialog.h"
#include "engine/conv_settings.h"
#include "engine/conv_stats.h"
#include "engine/midi_file.h"

namespace sevrak::ui {

class InfoDialog : public BaseDialog {
    Q_OBJECT
public:
    enum ControlId { kSave = 1, kCancel = 2, kHelp = 998, kUndefinedPrograms = 80, kUndefinedDrums = 91 };
    // Without `offerSave` the report only shows: the module is written already.
    InfoDialog(QWidget* parent, const ConvSettings& settings, const MIDIStats& midi, const ConvStats& conversion,
               bool offerSave = true);

    void reject() override { done(kCancel); }  // Esc and the close box are Cancel
};

} // namespace sevrak::ui
