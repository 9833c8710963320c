// The drum XI editor and its two key dialogs: the editor of one drum XI
// (its name, its fifteen sample slots, the keys that play them), the
// chooser of one key, and the list editor that moves keys between the free
// ones and those of one sample.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "controls/base_dialog.h"
#include "instruments/drum_xi_editor.h"

namespace sevrak::ui {

// Every change is written to the file by the editor itself; the caller
// gets nothing back. A file that cannot be opened or created closes the
// editor at once: exec() then returns the cancel result without showing it.
class DrumXIDialog : public BaseDialog, private DrumXIShell {
    Q_OBJECT
public:
    enum ControlId {
        kInstrumentName = 11, kSampleNumber = 25, kSampleName = 12, kPanningBar = 23, kPanning = 24,
        kSize = 14, kFrequency = 16, kSixteenBit = 15, kNotes = 13,
        kClearSample = 17, kLoadSample = 18, kEditNotes = 19, kOK = 1, kHelp = 998,
    };
    DrumXIDialog(QWidget* parent, const std::string& path, std::string owner = {});  // owner: DrumXIEditor's

    bool Opened() const { return opened_; }
    const DrumXIEditor& Editor() const { return editor_; }
    int exec() override;
    // Esc and the close box end as DrumXIEditor::Close says.
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    using Command = DrumXIEditor::Next (DrumXIEditor::*)(DrumXIShell&);
    void Run(Command command);
    void RefillSampleList();
    void ShowSelected();

    // DrumXIShell
    bool AskYesNo(std::string_view text, std::string_view caption) override;
    void ShowError(std::string_view text, std::string_view caption) override;
    std::optional<WAVChoice> ChooseWAV(std::string_view caption) override;
    std::optional<int> ChooseKey(std::string_view caption, const SampleKeys& offered) override;
    bool EditNotes(XIKeyMap& keyMap, int sample) override;
    void ShowConversionInfo(const WAVInfo& info) override;
    void SetBusy(bool busy) override;
    std::string InstrumentName() override;

    DrumXIEditor editor_;
    bool opened_ = false;
    bool ending_ = false;  // a command ends the editor: reject() writes nothing more
    bool showing_ = false;     // the editor is filling the controls, not the user
    QString shownName_;        // the instrument name as loaded, and its bytes
    std::string shownNameBytes_;
};

// Sets `key` to the list's first entry, then to the chosen key; it offers
// `offered.keys` and starts at `offered.initial`. With none to offer, OK
// ends with the cancel result.
class NoteDialog : public BaseDialog {
    Q_OBJECT
public:
    enum ControlId { kKeyList = 101, kOK = 1, kCancel = 2, kHelp = 998 };
    NoteDialog(QWidget* parent, const QString& caption, int& key, const SampleKeys& offered);

private:
    int& key_;
    std::vector<int> keys_;  // the list's entries
};

// Changes `keyMap` on OK only.
class EditNotesDialog : public BaseDialog {
    Q_OBJECT
public:
    enum ControlId { kFreeNotes = 18, kThisSample = 101, kGive = 103, kGiveBack = 17, kOK = 1, kCancel = 2, kHelp = 998 };
    EditNotesDialog(QWidget* parent, XIKeyMap& keyMap, int sample);

private:
    void Move(int from, bool toSample);
    void ShowLists();

    XIKeyMap& keyMap_;
    NoteLists lists_;
};

// A name field's bytes as text: UTF-8 where they are, else one byte a
// character as older trackers wrote them.
QString NameText(std::string_view bytes);

} // namespace sevrak::ui
