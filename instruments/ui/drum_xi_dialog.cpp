/*
 * Puts a DrumXIEditor on screen: control signals become editor calls, and the editor calls back
 * through the DrumXIShell overrides here to ask a question, have a WAV or key chosen, or show a
 * report. The command buttons go through Run, whose returned step either redraws the controls from
 * the editor or ends the dialog. If the editor did not open, the constructor connects nothing and
 * the dialog cancels itself. The key chooser and the notes editor write straight into variables
 * their caller passes by reference, so those must outlive them.
 */
#include "instruments/ui/drum_xi_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTimer>

#include "controls/help_window.h"
#include "controls/text.h"
#include "instruments/ui/message_dialogs.h"
#include "instruments/ui/wav_dialogs.h"
#include "platform/file_search.h"
#include "platform/help.h"

namespace sevrak::ui {

namespace {

constexpr int kDrumXIDialogResource = 2012;
constexpr int kNoteDialogResource = 2013;
constexpr int kEditNotesResource = 2014;

std::string Bytes(const QString& text)
{
    return text.toUtf8().toStdString();
}

} // namespace

QString NameText(std::string_view bytes)
{
    // Stateless makes a sequence cut off at the end count as an error too. A lone byte E9, for
    // example, is not UTF-8, so the whole name is read again as Latin-1 and shows as é.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// ---- The editor ---------------------------------------------------------------

DrumXIDialog::DrumXIDialog(QWidget* parent, const std::string& path, std::string owner)
    : BaseDialog(parent, LoadDialogResource(kDrumXIDialogResource)), editor_(path, std::move(owner))
{
    setWindowTitle(Text(editor_.Caption()));
    auto* name = Control<QLineEdit>(kInstrumentName);
    name->setMaxLength(static_cast<int>(kXINameSize));
    auto* panning = Control<QScrollBar>(kPanningBar);
    panning->setRange(0, kMaxPanning);

    // The editor gets this dialog as its shell while the controls are still empty. On failure the
    // constructor stops here, and exec(), showEvent() and reject() all test opened_.
    opened_ = editor_.Open(*this);
    if (!opened_) return;
    // Bytes and decoded text are kept as a pair, so that InstrumentName() can tell an untouched
    // name from an edited one.
    shownNameBytes_ = editor_.InstrumentName();
    shownName_ = NameText(shownNameBytes_);
    name->setText(shownName_);
    RefillSampleList();
    ShowSelected();

    // activated comes from the user's choice only, not from setCurrentIndex, so refilling the list
    // does not select a sample again.
    connect(Control<QComboBox>(kSampleNumber), &QComboBox::activated, this, [this](int index) {
        editor_.Select(index + 1);
        ShowSelected();
    });
    // textEdited stays silent on setText. With textChanged, merely showing a Latin-1 name would
    // write it back as UTF-8.
    connect(Control<QLineEdit>(kSampleName), &QLineEdit::textEdited, this,
            [this](const QString& text) { editor_.SetSampleName(Bytes(text)); });
    connect(panning, &QScrollBar::valueChanged, this, [this](int value) {
        // valueChanged also fires when ShowSelected moves the bar, and that move must not go back
        // to the editor as a change.
        if (showing_) return;
        editor_.SetPanning(value);
        SetControlText(kPanning, Text(editor_.View().panningText));
    });
    connect(Control<QPushButton>(kClearSample), &QPushButton::clicked, this, [this] { Run(&DrumXIEditor::ClearSample); });
    connect(Control<QPushButton>(kLoadSample), &QPushButton::clicked, this, [this] { Run(&DrumXIEditor::LoadSample); });
    connect(Control<QPushButton>(kEditNotes), &QPushButton::clicked, this, [this] { Run(&DrumXIEditor::EditNotes); });
    connect(Control<QPushButton>(kOK), &QPushButton::clicked, this, [this] { Run(&DrumXIEditor::Accept); });
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpDrumXIEditor); });
}

// Skips the event loop when the editor did not open, and sets the result as well so that result()
// agrees with the returned value.
int DrumXIDialog::exec()
{
    if (!opened_) {
        setResult(Rejected);
        return Rejected;
    }
    return BaseDialog::exec();
}

void DrumXIDialog::showEvent(QShowEvent* event)
{
    BaseDialog::showEvent(event);
    // Shown without exec(): an editor that did not open closes at once all the same.
    if (!opened_) QTimer::singleShot(0, this, &QDialog::reject);
}

// Normally entered twice: the first call hands over to DrumXIEditor::Close, and when that answers
// kCancel, Run calls again with ending_ set and the base class closes the window.
void DrumXIDialog::reject()
{
    if (!opened_ || ending_) {
        BaseDialog::reject();
        return;
    }
    ending_ = true;
    Run(&DrumXIEditor::Close);
}

// Runs one editor command with this dialog as its shell. On kStay everything is redrawn, because
// the command may have changed the slots, the selection or the sample's values.
void DrumXIDialog::Run(Command command)
{
    switch ((editor_.*command)(*this)) {
    case DrumXIEditor::Next::kStay:
        RefillSampleList();
        ShowSelected();
        break;
    case DrumXIEditor::Next::kCancel:
        // Must come before reject(), which would otherwise run DrumXIEditor::Close on top of the
        // command that has just ended the editor.
        ending_ = true;
        reject();
        break;
    case DrumXIEditor::Next::kAccept:
        ending_ = true;
        accept();
        break;
    }
}

void DrumXIDialog::RefillSampleList()
{
    auto* list = Control<QComboBox>(kSampleNumber);
    list->clear();
    for (const std::string& text : editor_.SampleNumberTexts()) list->addItem(Text(text));
    // The editor counts samples from 1 and the list counts rows from 0, so sample 3 is in row 2.
    list->setCurrentIndex(editor_.Selected() - 1);
}

void DrumXIDialog::ShowSelected()
{
    const DrumSampleView view = editor_.View();
    // Held until the last control is filled; see the panning handler, which ignores the bar
    // meanwhile.
    showing_ = true;
    Control<QComboBox>(kSampleNumber)->setCurrentIndex(editor_.Selected() - 1);
    Control<QPushButton>(kClearSample)->setEnabled(view.canClear);
    Control<QPushButton>(kEditNotes)->setEnabled(view.canEditNotes);
    Control<QPushButton>(kLoadSample)->setEnabled(view.canLoad);
    // A typed name keeps 21 characters; a longer one from the file shows whole.
    const QString sampleName = NameText(view.name);
    auto* sampleNameEdit = Control<QLineEdit>(kSampleName);
    // The limit has to be set before the text, since setText cuts at the limit in force. A
    // 22-character name raises it to 22, and the next sample with a 5-character name brings it
    // back to 21.
    sampleNameEdit->setMaxLength(std::max(static_cast<int>(kTypedSampleNameSize), static_cast<int>(sampleName.size())));
    sampleNameEdit->setText(sampleName);
    Control<QScrollBar>(kPanningBar)->setValue(view.panning);
    SetControlText(kPanning, Text(view.panningText));
    SetControlText(kSize, Text(view.size));
    Control<QCheckBox>(kSixteenBit)->setChecked(view.sixteenBit);
    SetControlText(kNotes, Text(view.notes));
    // Setting the text leaves the cursor at the end; moving it back makes a long list of notes
    // show from its first one.
    Control<QLineEdit>(kNotes)->setCursorPosition(0);
    SetControlText(kFrequency, Text(view.frequency));
    showing_ = false;
}

bool DrumXIDialog::AskYesNo(std::string_view text, std::string_view caption)
{
    YesNoDialog question(this, Text(text), Text(caption));
    // Only kYes counts as consent: Esc and the close box give kCancel, which reads as no.
    return question.exec() == YesNoDialog::kYes;
}

void DrumXIDialog::ShowError(std::string_view text, std::string_view caption)
{
    ShowErrorDialog(this, Text(text), Text(caption), true);
}

std::optional<DrumXIShell::WAVChoice> DrumXIDialog::ChooseWAV(std::string_view caption)
{
    std::string path = WAVChooserStartPath();
    WAVFileDialog chooser(this, path, Text(caption));
    // The chooser writes into path through a reference. It can be accepted with no file picked,
    // and the empty path then counts as a cancel.
    if (chooser.exec() != QDialog::Accepted || path.empty()) return std::nullopt;
    NoteWAVChosen(path);
    return WAVChoice{path, chooser.Options()};
}

std::optional<int> DrumXIDialog::ChooseKey(std::string_view caption, const SampleKeys& offered)
{
    int key = 0;
    NoteDialog chooser(this, Text(caption), key, offered);
    // The chooser updates key as the user moves through the list, so after a cancel its value
    // means nothing and is dropped.
    if (chooser.exec() != QDialog::Accepted) return std::nullopt;
    return key;
}

bool DrumXIDialog::EditNotes(XIKeyMap& keyMap, int sample)
{
    EditNotesDialog notes(this, keyMap, sample);
    return notes.exec() == QDialog::Accepted;
}

void DrumXIDialog::ShowConversionInfo(const WAVInfo& info)
{
    SampleConvInfoDialog report(this, info);
    report.exec();
}

void DrumXIDialog::SetBusy(bool busy)
{
    // Dialogs opened meanwhile are windows of their own and stay enabled.
    setEnabled(!busy);
}

std::string DrumXIDialog::InstrumentName()
{
    // An untouched name keeps its bytes, whatever their encoding.
    const QString text = ControlText(kInstrumentName);
    // A name stored as the single byte E9 shows as é, which Bytes would turn into the two bytes C3
    // A9. Comparing the text first avoids that rewrite.
    return text == shownName_ ? shownNameBytes_ : Bytes(text);
}

// ---- The key chooser ------------------------------------------------------------

NoteDialog::NoteDialog(QWidget* parent, const QString& caption, int& key, const SampleKeys& offered)
    : BaseDialog(parent, LoadDialogResource(kNoteDialogResource)), key_(key), keys_(offered.keys)
{
    // Gives the caller's variable a defined value even when there are no keys to list.
    key_ = 0;
    setWindowTitle(caption);
    auto* list = Control<QComboBox>(kKeyList);
    for (const int offered : keys_) list->addItem(Text(KeyEntryText(offered)));
    connect(list, &QComboBox::currentIndexChanged, this, [this](int row) {
        if (row >= 0) key_ = keys_[static_cast<size_t>(row)];
    });
    const auto initial = std::find(keys_.begin(), keys_.end(), offered.initial);
    // With keys 40, 48 and 60, an initial key of 48 gives row 1, and one that is not offered gives
    // row 0. An empty list gives -1.
    const int row = keys_.empty() ? -1 : initial == keys_.end() ? 0 : static_cast<int>(initial - keys_.begin());
    list->setCurrentIndex(row);
    // Adding the first entry already made row 0 current, so choosing row 0 above emits no change
    // signal and key_ has to be set directly.
    if (row >= 0) key_ = keys_[static_cast<size_t>(row)];

    connect(Control<QPushButton>(kOK), &QPushButton::clicked, this, [this, list] {
        // With nothing to choose no key is taken, least of all one that plays a sample.
        if (list->currentIndex() < 0) {
            reject();
            return;
        }
        key_ = keys_[static_cast<size_t>(list->currentIndex())];
        accept();
    });
    connect(Control<QPushButton>(kCancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpDrumXIEditor); });
}

// ---- The notes list editor ---------------------------------------------------------

EditNotesDialog::EditNotesDialog(QWidget* parent, XIKeyMap& keyMap, int sample)
    : BaseDialog(parent, LoadDialogResource(kEditNotesResource)), keyMap_(keyMap), lists_(keyMap, sample)
{
    // The buttons work on lists_, a separate state built from the key map, so cancelling has
    // nothing to undo.
    ShowLists();
    if (auto* mine = Control<QListWidget>(kThisSample); mine->count() > 0) mine->setCurrentRow(0);

    connect(Control<QPushButton>(kGive), &QPushButton::clicked, this, [this] { Move(kFreeNotes, true); });
    connect(Control<QPushButton>(kGiveBack), &QPushButton::clicked, this, [this] { Move(kThisSample, false); });
    connect(Control<QPushButton>(kOK), &QPushButton::clicked, this, [this] {
        // Applied before accept(), because the caller uses the key map as soon as exec() returns
        // true to it.
        lists_.ApplyTo(keyMap_);
        accept();
    });
    connect(Control<QPushButton>(kCancel), &QPushButton::clicked, this, &QDialog::reject);
    connect(Control<QPushButton>(kHelp), &QPushButton::clicked, this, [this] { ShowHelp(this, kHelpDrumXIEditor); });
}

// Moves the selected key from one list to the other. The widget's row is used as the index into
// lists_, so both lists must show their keys in the order lists_ returns them.
void EditNotesDialog::Move(int from, bool toSample)
{
    auto* source = Control<QListWidget>(from);
    const QList<QListWidgetItem*> selected = source->selectedItems();
    if (selected.isEmpty()) return;
    const int row = source->row(selected.front());
    auto* target = Control<QListWidget>(toSample ? kThisSample : kFreeNotes);
    const QList<QListWidgetItem*> targetSelected = target->selectedItems();
    // The text is saved, not the item pointer: ShowLists clears the list and deletes its items. A
    // row number could point to another key once one has been added.
    const QString keep = targetSelected.isEmpty() ? QString() : targetSelected.front()->text();
    if (!(toSample ? lists_.GiveToSample(row) : lists_.GiveBack(row))) return;
    ShowLists();
    // The moved entry is not selected; what was selected in the target stays so.
    if (!keep.isEmpty()) {
        const QList<QListWidgetItem*> again = target->findItems(keep, Qt::MatchExactly);
        if (!again.isEmpty()) target->setCurrentItem(again.front());
    }
}

// Rebuilds both lists with nothing selected. After a move, pressing the same button again
// therefore does nothing until another key is picked.
void EditNotesDialog::ShowLists()
{
    const auto fill = [](QListWidget* list, const std::vector<int>& keys) {
        list->clear();
        for (const int key : keys) list->addItem(Text(KeyEntryText(key)));
        list->setCurrentRow(-1);
    };
    fill(Control<QListWidget>(kFreeNotes), lists_.FreeKeys());
    fill(Control<QListWidget>(kThisSample), lists_.SampleKeys());
}

} // namespace sevrak::ui
