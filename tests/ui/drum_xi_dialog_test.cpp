/*
 * Drives the drum XI editor and its key dialogs with clicks and typed keys, then checks both the
 * widgets and the bytes of the XI file. A modal dialog blocks the call that opens it, so its
 * answers are handed to test::ModalAnswers beforehand, as closures listed in the order the dialogs
 * come up. Expected files are made by changing an xi::Instrument the way the editor should have
 * changed it and comparing xi::Build of it with the file on disk. The NoteDialog and
 * EditNotesDialog tests need no folder: they work on a key or a key map in memory and check what
 * is left in it when the dialog ends.
 */
#include "instruments/ui/drum_xi_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <string>

#include "controls/help_window.h"
#include "controls/owner_lists.h"
#include "instruments/ui/message_dialogs.h"
#include "instruments/ui/wav_dialogs.h"
#include "tests/support/scratch_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_writer.h"
#include "tests/support/xi_writer.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

namespace fs = std::filesystem;
using Answer = test::ModalAnswers::Answer;

// The modal cast to the dialog class a step expects; a different dialog fails the test with the
// class name of the one that came up. The check is an EXPECT because gtest's ASSERT macros need a
// function returning void, and this one returns a reference. Callers must pass a modal that really
// is a Dialog.
template <class Dialog>
Dialog& As(QWidget* modal)
{
    auto* dialog = qobject_cast<Dialog*>(modal);
    EXPECT_NE(dialog, nullptr) << "a " << modal->metaObject()->className() << " came up";
    return *dialog;
}

// All entries in row order, so that a test can compare the whole list, stars included, in one
// expectation.
QStringList ComboTexts(const QComboBox* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->itemText(i);
    return texts;
}

// Picks a sample slot as the user does: the drop-down list's entry, activated.
void SelectSlot(DrumXIDialog& editor, int sample)
{
    // Slots count from 1 and rows from 0, so sample 2 is row 1. Qt emits activated() only for a
    // choice made by the user, not for setCurrentIndex(), so it is emitted by hand here.
    auto* list = editor.Control<QComboBox>(DrumXIDialog::kSampleNumber);
    list->setCurrentIndex(sample - 1);
    emit list->activated(sample - 1);
}

// Checks that the button is enabled first, because Qt drops clicks on a disabled widget and the
// test would only fail later, at some unrelated expectation. The ASSERT leaves this helper only;
// the calling test runs on.
void Click(DialogWindow& dialog, int id)
{
    QWidget* button = dialog.Control(id);
    ASSERT_TRUE(button->isEnabled()) << "button " << id;
    QTest::mouseClick(button, Qt::LeftButton);
}

// Answers a dialog with one of its buttons.
Answer ClickOn(int button)
{
    // The id is captured by value, since the closure runs long after this call has returned, when
    // the dialog is on screen.
    return [button](QWidget* modal) { QTest::mouseClick(As<DialogWindow>(modal).Control(button), Qt::LeftButton); };
}

// A folder with the drum XI and the WAVs, made the current directory, where
// the WAV dialog of "Load Sample" opens.
class DrumXIDialogTest : public ::testing::Test {
protected:
    // The two WAVs differ in rate, width and length so that their slots can be told apart: the
    // kick has 600 points of 16 bits at 22,050 Hz, the snare 400 points of 8 bits at 11,025 Hz.
    DrumXIDialogTest() : inside_(dir_.path()), tmp_(dir_.Path("tmp")), tmpDir_(tmp_)
    {
        // The folder is made only here, after tmpDir_ was built from its path in the initialiser
        // list, but before a test body can open an editor.
        fs::create_directories(tmp_);
        test::WriteBytes(dir_.Path("kick.wav"), wav::Mono(std::vector<int32_t>(600, 20000), 22050, 16));
        test::WriteBytes(dir_.Path("snare.wav"), wav::Mono(std::vector<int32_t>(400, 50), 11025, 8));
    }

    std::string Path(const std::string& name) const { return dir_.Path(name); }

    // Answers the WAV dialog: the file, the trigger levels, OK.
    Answer ChooseWAV(const QString& name, bool levelsOff, const std::string& screenshot = {})
    {
        // Everything is captured by value: the arguments are gone by the time the dialog comes up.
        return [name, levelsOff, screenshot](QWidget* modal) {
            auto& chooser = As<WAVFileDialog>(modal);
            EXPECT_EQ(chooser.windowTitle(), "Select a WAVE to insert into this drum XI");
            test::DoubleClickItem(chooser.Control<FileListBox>(WAVFileDialog::kFileList), name);
            // With both levels at 0 no conversion report follows, so a test that passes true must
            // not queue an answer for one.
            if (levelsOff) {
                chooser.Control<QScrollBar>(WAVFileDialog::kStartBar)->setValue(0);
                chooser.Control<QScrollBar>(WAVFileDialog::kEndBar)->setValue(0);
            }
            if (!screenshot.empty()) test::SaveScreenshot(chooser, screenshot);
            QTest::mouseClick(chooser.Control(WAVFileDialog::kOK), Qt::LeftButton);
        };
    }

    // Answers the key chooser with the entry of `key`.
    static Answer ChooseKey(const QString& entry, const std::string& screenshot = {})
    {
        return [entry, screenshot](QWidget* modal) {
            auto& chooser = As<NoteDialog>(modal);
            EXPECT_EQ(chooser.windowTitle(), "Select the note of this drum sample");
            auto* list = chooser.Control<QComboBox>(NoteDialog::kKeyList);
            // The entry is looked up by its full text, such as "36 - C3", because its row depends
            // on which keys are offered. findText() gives -1 for a key that is missing from the
            // list.
            const int row = list->findText(entry);
            ASSERT_GE(row, 0) << entry.toStdString();
            list->setCurrentIndex(row);
            if (!screenshot.empty()) test::SaveScreenshot(chooser, screenshot);
            QTest::mouseClick(chooser.Control(NoteDialog::kOK), Qt::LeftButton);
        };
    }

    // Declared first because the other members are built from its path. Members are destroyed in
    // reverse order, so the folder outlives the two scoped settings that point into it.
    test::TempDir dir_;
    test::InDirectory inside_;
    std::string tmp_;
    test::ScopedTmpDir tmpDir_;  // the rewrites' temporary files, seen by the test
};

// Runs through the whole life of a kit: create the file, load two WAVs, share out keys, rename,
// save, and open it again. Later steps rest on earlier ones, for example the counts of free keys
// on C3 having gone to the kick.
TEST_F(DrumXIDialogTest, BuildsADrumXIFromTwoWAVsAndReadsItBack)
{
    const std::string path = Path("drums.xi");
    std::unique_ptr<DrumXIDialog> editor;
    {
        QString question;
        // Has to exist before the editor is constructed, since the question about the missing file
        // is asked inside the constructor.
        test::ModalAnswers answers({[&](QWidget* modal) {
            auto& yesNo = As<YesNoDialog>(modal);
            question = yesNo.ControlText(YesNoDialog::kText);
            EXPECT_EQ(yesNo.windowTitle(), "File Error");
            test::SaveScreenshot(yesNo, "drum-xi-create-question");
            QTest::mouseClick(yesNo.Control(YesNoDialog::kYes), Qt::LeftButton);
        }});
        editor = std::make_unique<DrumXIDialog>(nullptr, path);
        EXPECT_EQ(question, QString::fromStdString("Can't open XI file :\n" + path + "\n\nDo you want to create it?"));
    }
    ASSERT_TRUE(editor->Opened());
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    EXPECT_EQ(editor->windowTitle(), QString::fromStdString("Editing Drum XI - " + path));
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kInstrumentName), "New Drum XI");
    auto* slotList = editor->Control<QComboBox>(DrumXIDialog::kSampleNumber);
    // A star marks an empty slot. The list has 15 entries and not 16 because it starts at sample
    // 1; sample 0 of the instrument is not offered.
    EXPECT_EQ(ComboTexts(slotList), QStringList({"1*", "2*", "3*", "4*", "5*", "6*", "7*", "8*", "9*", "10*", "11*", "12*",
                                              "13*", "14*", "15*"}));
    EXPECT_EQ(slotList->currentIndex(), 0);
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kSize), "0");
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kNotes), "-");
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kFrequency), "-");
    // An empty slot can only be loaded. Once a sample is in it the states swap, so a full slot
    // must be cleared before another WAV can go in.
    EXPECT_FALSE(editor->Control(DrumXIDialog::kClearSample)->isEnabled());
    EXPECT_FALSE(editor->Control(DrumXIDialog::kEditNotes)->isEnabled());
    EXPECT_TRUE(editor->Control(DrumXIDialog::kLoadSample)->isEnabled());
    test::SaveScreenshot(*editor, "drum-xi-editor-new");

    // Sample 1: the kick on C3, with the default trigger levels and so the report.
    QString report;
    {
        // Three dialogs in a row come from one click: the WAV chooser, the key chooser, then the
        // conversion report. The count of answers below proves that none was skipped.
        test::ModalAnswers answers({ChooseWAV("kick.wav", false, "wav-file-dialog-in-editor"),
                                    ChooseKey("36 - C3", "note-dialog"), [&](QWidget* modal) {
                                        auto& info = As<SampleConvInfoDialog>(modal);
                                        report = info.ControlText(SampleConvInfoDialog::kTotal);
                                        test::SaveScreenshot(info, "conversion-info-in-editor");
                                        QTest::mouseClick(info.Control(SampleConvInfoDialog::kOK), Qt::LeftButton);
                                    }});
        Click(*editor, DrumXIDialog::kLoadSample);
        EXPECT_EQ(answers.Answered(), 3u);
    }
    EXPECT_EQ(report, "Total\t: 0");  // loud from the first point to the last
    EXPECT_TRUE(editor->isEnabled());
    EXPECT_EQ(slotList->itemText(0), "1");
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kSampleName), "kick.wav");
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kNotes), "C3");
    // The rate shown is not quite the WAV's own: 22,050 Hz reads 22046 here, and the snare's
    // 11,025 Hz reads 11023 below, exactly half of it.
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kFrequency), "22046");
    // The size is in bytes, not points: 600 points of 2 bytes give 1200. The 8-bit snare's 400
    // points give 400.
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kSize), "1200");
    // The middle of the XI format's panning range of 0 to 255.
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kPanning), "128");
    EXPECT_TRUE(editor->Control<QCheckBox>(DrumXIDialog::kSixteenBit)->isChecked());
    EXPECT_TRUE(editor->Control(DrumXIDialog::kClearSample)->isEnabled());
    EXPECT_FALSE(editor->Control(DrumXIDialog::kLoadSample)->isEnabled());

    // Sample 2: the snare on D3 with the levels off, so no report; C3 is no longer offered.
    SelectSlot(*editor, 2);
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kSize), "0");
    {
        test::ModalAnswers answers({ChooseWAV("snare.wav", true), [](QWidget* modal) {
                                        auto& chooser = As<NoteDialog>(modal);
                                        auto* list = chooser.Control<QComboBox>(NoteDialog::kKeyList);
                                        EXPECT_EQ(list->findText("36 - C3"), -1);
                                        // 11,025 Hz plays from key 5 up (trunc(3378.19 / 64) - 47).
                                        EXPECT_EQ(list->itemText(0), "05 - F0");
                                        // Keys 5 to 95 are 91 keys, less C3, which the kick holds.
                                        EXPECT_EQ(list->count(), 90);
                                        list->setCurrentIndex(list->findText("38 - D3"));
                                        QTest::mouseClick(chooser.Control(NoteDialog::kOK), Qt::LeftButton);
                                    }});
        Click(*editor, DrumXIDialog::kLoadSample);
        EXPECT_EQ(answers.Answered(), 2u);
    }
    EXPECT_EQ(slotList->itemText(1), "2");
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kNotes), "D3");
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kFrequency), "11023");
    EXPECT_FALSE(editor->Control<QCheckBox>(DrumXIDialog::kSixteenBit)->isChecked());

    // E3 plays the snare too.
    {
        test::ModalAnswers answers({[](QWidget* modal) {
            auto& notes = As<EditNotesDialog>(modal);
            EXPECT_EQ(notes.windowTitle(), "Edit Notes List");
            auto* mine = notes.Control<QListWidget>(EditNotesDialog::kThisSample);
            auto* free = notes.Control<QListWidget>(EditNotesDialog::kFreeNotes);
            EXPECT_EQ(test::ListTexts(mine), QStringList({"38 - D3"}));
            // The first key of the sample starts out selected, so a click on the give-back button
            // would act on it without further choice.
            EXPECT_TRUE(mine->item(0)->isSelected());
            EXPECT_EQ(free->count(), 94);  // neither C3 of the kick nor D3
            EXPECT_TRUE(free->findItems("36 - C3", Qt::MatchExactly).isEmpty());
            // The key must be selected before the click, as the button moves the selection.
            // findItems() returns a list, and front() relies on E3 still being free.
            free->setCurrentItem(free->findItems("40 - E3", Qt::MatchExactly).front());
            QTest::mouseClick(notes.Control(EditNotesDialog::kGive), Qt::LeftButton);
            EXPECT_EQ(test::ListTexts(mine), QStringList({"38 - D3", "40 - E3"}));
            EXPECT_TRUE(free->selectedItems().isEmpty());
            test::SaveScreenshot(notes, "edit-notes-dialog");
            QTest::mouseClick(notes.Control(EditNotesDialog::kOK), Qt::LeftButton);
        }});
        Click(*editor, DrumXIDialog::kEditNotes);
        EXPECT_EQ(answers.Answered(), 1u);
    }
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kNotes), "D3, E3");
    // With two keys there is no single rate to show, so the field falls back to the dash it also
    // has for an empty slot.
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kFrequency), "-");

    // Names and panning, kept with OK.
    auto* sampleName = editor->Control<QLineEdit>(DrumXIDialog::kSampleName);
    // Selecting the old text first makes the typed characters replace it instead of being added to
    // it.
    sampleName->selectAll();
    QTest::keyClicks(sampleName, "Snare drum");
    auto* pan = editor->Control<QScrollBar>(DrumXIDialog::kPanningBar);
    pan->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(editor->ControlText(DrumXIDialog::kPanning), QString::number(pan->value()));
    // Copied out because the scroll bar dies with the editor, while the value is needed again once
    // the file has been reopened. Taking it from the bar also keeps the test free of the bar's
    // page step.
    const int panning = pan->value();
    auto* name = editor->Control<QLineEdit>(DrumXIDialog::kInstrumentName);
    name->selectAll();
    QTest::keyClicks(name, "My Kit");
    test::SaveScreenshot(*editor, "drum-xi-editor-kit");
    Click(*editor, DrumXIDialog::kOK);
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_FALSE(editor->isVisible());
    // The editor is destroyed before the folder is looked at, so the check covers its clean-up as
    // well: no temporary file may be left behind. It also ensures that the second editor gets its
    // data from the file alone.
    editor.reset();
    EXPECT_EQ(test::FilesIn(tmp_), std::vector<std::string>{});

    // Opened again: the same names, keys and samples.
    DrumXIDialog again(nullptr, path);
    ASSERT_TRUE(again.Opened());
    again.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
    EXPECT_EQ(again.ControlText(DrumXIDialog::kInstrumentName), "My Kit");
    auto* slotListAgain = again.Control<QComboBox>(DrumXIDialog::kSampleNumber);
    // The first two slots have lost their stars and the third still has one, so the reader sees
    // exactly the two samples that were loaded.
    EXPECT_EQ(ComboTexts(slotListAgain).mid(0, 3), QStringList({"1", "2", "3*"}));
    EXPECT_EQ(again.ControlText(DrumXIDialog::kSampleName), "kick.wav");
    EXPECT_EQ(again.ControlText(DrumXIDialog::kNotes), "C3");
    EXPECT_EQ(again.ControlText(DrumXIDialog::kSize), "1200");
    SelectSlot(again, 2);
    EXPECT_EQ(again.ControlText(DrumXIDialog::kSampleName), "Snare drum");
    EXPECT_EQ(again.ControlText(DrumXIDialog::kNotes), "D3, E3");
    EXPECT_EQ(again.ControlText(DrumXIDialog::kPanning), QString::number(panning));
    EXPECT_EQ(again.Control<QScrollBar>(DrumXIDialog::kPanningBar)->value(), panning);
    EXPECT_EQ(again.ControlText(DrumXIDialog::kSize), "400");
    // The map holds a sample number for each of the 96 keys, with 0 for a key that has none of its
    // own. Three keys were given out, 36 to the kick and 38 and 40 to the snare, which leaves 93
    // at 0.
    const XIKeyMap& map = again.Editor().KeyMap();
    EXPECT_EQ(map[36], 1);
    EXPECT_EQ(map[38], 2);
    EXPECT_EQ(map[40], 2);
    EXPECT_EQ(std::count(map.begin(), map.end(), 0), 93);
}

// Clearing reaches the file at once: the bytes are compared at the end without OK ever being
// clicked.
TEST_F(DrumXIDialogTest, ClearingASampleFreesItsSlotAndKeys)
{
    xi::Instrument kit{.name = "Kit"};
    // Sample 0 is filled with an empty sample so that the index in this list equals the slot
    // number in the editor: the Kick is slot 1 and the Tom slot 2.
    kit.samples = {xi::Sample::Empty(), {.name = "Kick", .points = {1, 2, 3}}, {.name = "Tom", .points = {4, 5}}};
    // Both ends are included: keys 40, 41 and 42 show up below as E3, F3 and F#3. Twelve keys make
    // an octave, so key 40 is 3 octaves and 4 semitones up, which is E3.
    xi::MapKeys(kit, 40, 42, 2);
    const std::string path = Path("kit.xi");
    test::WriteBytes(path, xi::Build(kit));
    DrumXIDialog editor(nullptr, path);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    SelectSlot(editor, 2);
    EXPECT_EQ(editor.ControlText(DrumXIDialog::kNotes), "E3, F3, F#3");
    Click(editor, DrumXIDialog::kClearSample);
    EXPECT_EQ(editor.Control<QComboBox>(DrumXIDialog::kSampleNumber)->itemText(1), "2*");
    // The cleared slot stays selected, which lets the user load another WAV into it straight away.
    EXPECT_EQ(editor.Control<QComboBox>(DrumXIDialog::kSampleNumber)->currentIndex(), 1);
    EXPECT_EQ(editor.ControlText(DrumXIDialog::kNotes), "-");
    EXPECT_EQ(editor.ControlText(DrumXIDialog::kSize), "0");
    EXPECT_TRUE(editor.Control(DrumXIDialog::kLoadSample)->isEnabled());
    EXPECT_FALSE(editor.Control(DrumXIDialog::kClearSample)->isEnabled());

    // The editor puts its own tracker name into a file it writes, so the expected kit needs it
    // besides the cleared sample and keys. Every other byte must match the file written at the
    // start.
    kit.trackerName = "Created by SEVRAK";
    kit.samples[2] = xi::Sample::Empty();
    xi::MapKeys(kit, 40, 42, 0);
    EXPECT_EQ(test::ReadBytes(path), xi::Build(kit));
}

// The limit of 21 applies to typing only. A name of 22 characters that is already in the file is
// shown in full and must survive a save unshortened.
TEST_F(DrumXIDialogTest, SampleNamesKeepTwentyOneTypedCharactersAndShowLongerOnesWhole)
{
    xi::Instrument kit{.name = "Kit"};
    kit.samples = {xi::Sample::Empty(), {.name = "Kick", .points = {1}}, {.name = "ery_long_drum_name.wav", .points = {2}}};
    const std::string path = Path("kit.xi");
    test::WriteBytes(path, xi::Build(kit));
    DrumXIDialog editor(nullptr, path);
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    auto* name = editor.Control<QLineEdit>(DrumXIDialog::kSampleName);
    name->selectAll();
    QTest::keyClicks(name, "A name of thirty characters!!!");
    // Thirty characters were typed, and the field stopped taking them after the 21st, in the
    // middle of "characters".
    EXPECT_EQ(name->text(), "A name of thirty char");
    // Leaving the slot must not lose the typed name: OK is clicked with slot 2 showing, yet the
    // expected file has the new name in slot 1.
    SelectSlot(editor, 2);
    EXPECT_EQ(name->text(), "ery_long_drum_name.wav");  // 22, as the WAV's name was cut
    Click(editor, DrumXIDialog::kOK);

    kit.trackerName = "Created by SEVRAK";
    kit.samples[1].name = "A name of thirty char";
    EXPECT_EQ(test::ReadBytes(path), xi::Build(kit));
}

// The WAV chooser opens where the last WAV was chosen, not in the start folder.
TEST_F(DrumXIDialogTest, TheWAVChooserStartsInTheFolderOfTheLastWAV)
{
    // tom.wav is put in a subfolder of the current directory, so the two folders have no WAV in
    // common and the list itself tells which one is open.
    fs::create_directory(Path("sounds"));
    test::WriteBytes(Path("sounds/tom.wav"), wav::Mono(std::vector<int32_t>(300, 9000), 22050, 16));
    const std::string path = Path("toms.xi");
    std::unique_ptr<DrumXIDialog> editor;
    {
        test::ModalAnswers create({ClickOn(YesNoDialog::kYes)});
        editor = std::make_unique<DrumXIDialog>(nullptr, path);
    }
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    {
        test::ModalAnswers answers({[](QWidget* modal) {
                                        auto& chooser = As<WAVFileDialog>(modal);
                                        auto* list = chooser.Control<FileListBox>(WAVFileDialog::kFileList);
                                        // A double click on a folder enters it, after which the
                                        // same list shows its content and tom.wav can be picked
                                        // from it.
                                        test::DoubleClickItem(list, "sounds");
                                        test::DoubleClickItem(list, "tom.wav");
                                        chooser.Control<QScrollBar>(WAVFileDialog::kStartBar)->setValue(0);
                                        chooser.Control<QScrollBar>(WAVFileDialog::kEndBar)->setValue(0);
                                        QTest::mouseClick(chooser.Control(WAVFileDialog::kOK), Qt::LeftButton);
                                    },
                                    ChooseKey("48 - C4")});
        Click(*editor, DrumXIDialog::kLoadSample);
        EXPECT_EQ(answers.Answered(), 2u);
    }
    // Slot 1 is full now and its load button disabled, so the second WAV chooser has to be opened
    // from an empty slot.
    SelectSlot(*editor, 2);
    QStringList shown;
    {
        // The list is read while the chooser is up, since it is gone once the click returns.
        // Cancelling ends the load there, so no key chooser follows and one answer is enough.
        test::ModalAnswers answers({[&](QWidget* modal) {
            auto& chooser = As<WAVFileDialog>(modal);
            auto* list = chooser.Control<FileListBox>(WAVFileDialog::kFileList);
            for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
            QTest::mouseClick(chooser.Control(WAVFileDialog::kCancel), Qt::LeftButton);
        }});
        Click(*editor, DrumXIDialog::kLoadSample);
        EXPECT_EQ(answers.Answered(), 1u);
    }
    // tom.wav lies only in "sounds"; the start folder holds kick.wav and snare.wav.
    EXPECT_TRUE(shown.contains("tom.wav")) << shown.join(", ").toStdString();
    EXPECT_FALSE(shown.contains("kick.wav")) << "opened in the start folder again";
}

// Esc does not discard here: it ends the dialog as accepted, and the typed names are in the file
// afterwards.
TEST_F(DrumXIDialogTest, EscKeepsWhatWasTypedAsOKWritesIt)
{
    xi::Instrument kit{.name = "Kit"};
    kit.samples = {xi::Sample::Empty(), {.name = "Kick", .points = {1, 2, 3}}};
    kit.keyMap[36] = 1;
    const std::string path = Path("kit.xi");
    test::WriteBytes(path, xi::Build(kit));
    const std::vector<uint8_t> before = test::ReadBytes(path);
    DrumXIDialog editor(nullptr, path);
    // The editor itself is the modal answered here. Its file exists, so the constructor asks
    // nothing, and the answer runs once exec() below has put the editor on screen. The typing has
    // to happen in there because exec() returns only when the editor closes.
    test::ModalAnswers answers({[](QWidget* modal) {
        auto& shown = As<DrumXIDialog>(modal);
        auto* name = shown.Control<QLineEdit>(DrumXIDialog::kInstrumentName);
        name->selectAll();
        QTest::keyClicks(name, "Kept");
        auto* sampleName = shown.Control<QLineEdit>(DrumXIDialog::kSampleName);
        sampleName->selectAll();
        QTest::keyClicks(sampleName, "Bass drum");
        QTest::keyClick(&shown, Qt::Key_Escape);
    }});
    EXPECT_EQ(editor.exec(), QDialog::Accepted);
    kit.name = "Kept";
    kit.samples[1].name = "Bass drum";
    kit.trackerName = "Created by SEVRAK";
    // Shows that the file was really rewritten; the next line then pins down what was written.
    EXPECT_NE(test::ReadBytes(path), before);
    EXPECT_EQ(test::ReadBytes(path), xi::Build(kit));
}

// After a No the object still exists but is not opened. exec() must then return by itself, as no
// second answer is queued to close it, and no file may have been created.
TEST_F(DrumXIDialogTest, MissingFileAnsweredNoClosesTheEditorAtOnce)
{
    const std::string path = Path("none.xi");
    test::ModalAnswers answers({ClickOn(YesNoDialog::kNo)});
    DrumXIDialog editor(nullptr, path);
    EXPECT_EQ(answers.Answered(), 1u);
    EXPECT_FALSE(editor.Opened());
    EXPECT_EQ(editor.exec(), QDialog::Rejected);
    EXPECT_FALSE(fs::exists(path));
}

// One sample above the limit of 16, which counts sample 0 too. The editor reports the number it
// found and leaves the file as it was, byte for byte, rather than dropping the sample that does
// not fit.
TEST_F(DrumXIDialogTest, XIOfSeventeenSamplesIsRefusedAndKept)
{
    xi::Instrument many{.name = "Many"};
    for (int i = 0; i < 17; ++i) many.samples.push_back({.name = "S", .points = {1}});
    const std::string path = Path("many.xi");
    test::WriteBytes(path, xi::Build(many));
    // Filled in while the error dialog is up and compared after it has closed, because the dialog
    // does not outlive its answer.
    QString caption, text;
    test::ModalAnswers answers({[&](QWidget* modal) {
        auto& error = As<ErrorDialog>(modal);
        caption = error.windowTitle();
        text = error.ControlText(ErrorDialog::kText);
        test::SaveScreenshot(error, "drum-xi-refused");
        QTest::mouseClick(error.Control(ErrorDialog::kOK), Qt::LeftButton);
    }});
    DrumXIDialog editor(nullptr, path);
    EXPECT_FALSE(editor.Opened());
    EXPECT_EQ(editor.exec(), QDialog::Rejected);
    EXPECT_EQ(caption, "Drum XI Editing Error");
    EXPECT_EQ(text, QString::fromStdString("Can't edit " + path +
                                           " as a drum XI: it holds 17 samples, and a drum XI holds at most 16."));
    EXPECT_EQ(test::ReadBytes(path), xi::Build(many));
}

TEST_F(DrumXIDialogTest, HelpOpensTheEditorsContext)
{
    test::ModalAnswers answers({ClickOn(YesNoDialog::kYes)});
    DrumXIDialog editor(nullptr, Path("new.xi"));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    Click(editor, DrumXIDialog::kHelp);
    // The help window is not answered like a modal: the click returns while it is open, and it is
    // found as a child of the editor.
    auto* help = editor.findChild<HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->Context(), 10016);
}

// The name holds the single byte E9, an é in Latin-1. It must show as é and go back as that same
// byte; written as UTF-8 it would become the two bytes C3 A9 and the comparison would fail.
TEST_F(DrumXIDialogTest, NameOfAnOlderTrackerKeepsItsBytes)
{
    xi::Instrument kit{.name = "Caf\xE9"};  // Latin-1
    kit.samples = {xi::Sample::Empty()};
    const std::string path = Path("old.xi");
    test::WriteBytes(path, xi::Build(kit));
    DrumXIDialog editor(nullptr, path);
    EXPECT_EQ(editor.ControlText(DrumXIDialog::kInstrumentName), QString::fromUtf8("Caf\u00E9"));
    Click(editor, DrumXIDialog::kOK);
    kit.trackerName = "Created by SEVRAK";
    EXPECT_EQ(test::ReadBytes(path), xi::Build(kit));
}

// ---- The key dialogs -------------------------------------------------------

SampleKeys KeysFrom(int lowest, int initial)
{
    SampleKeys offered;
    // Offers all keys from lowest to 95, so KeysFrom(17, 48) gives 96 - 17 = 79 of them. The
    // initial key is passed on unchecked, which lets a test ask for one outside the range.
    for (int key = lowest; key < static_cast<int>(kXIKeys); ++key) offered.keys.push_back(key);
    offered.initial = initial;
    return offered;
}

TEST(NoteDialog, OffersTheGivenKeysAndStartsAtTheGivenOne)
{
    int key = 77;
    NoteDialog dialog(nullptr, "Select the key of this sample", key, KeysFrom(17, 48));
    // The 77 is gone before the dialog is even shown: the constructor already writes the key it
    // starts at into the caller's variable.
    EXPECT_EQ(key, 48);
    auto* list = dialog.Control<QComboBox>(NoteDialog::kKeyList);
    EXPECT_EQ(list->count(), 79);
    EXPECT_EQ(list->itemText(0), "17 - F1");
    EXPECT_EQ(list->currentText(), "48 - C4");
    // Rows and keys differ by the lowest key offered: row 78 is key 17 + 78 = 95, the last one.
    EXPECT_EQ(list->itemText(78), "95 - B7");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Select the key of this sample");
    test::SaveScreenshot(dialog, "note-dialog-from-c4");
    // The arrow key moves the closed list by one row, from 48 to 49, and OK hands that key to the
    // caller.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Down);
    QTest::mouseClick(dialog.Control(NoteDialog::kOK), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(key, 49);
}

// Key 1 is below the lowest key offered, so the choice falls back to row 0, which is key 2 here.
TEST(NoteDialog, AnInitialKeyNotOfferedStartsAtTheFirst)
{
    int key = -1;
    NoteDialog dialog(nullptr, "Select the note of this drum sample", key, KeysFrom(2, 1));
    EXPECT_EQ(dialog.Control<QComboBox>(NoteDialog::kKeyList)->itemText(0), "02 - D0");
    EXPECT_EQ(dialog.Control<QComboBox>(NoteDialog::kKeyList)->count(), 94);
    test::ModalAnswers answers({ClickOn(NoteDialog::kOK)});
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(key, 2);
}

// With an empty list OK has nothing to hand over and ends like Cancel. The key is left at 0, which
// is also the number of C0, so a caller has to go by the result and not by the key.
TEST(NoteDialog, WithNoKeyOKTakesNone)
{
    int key = -1;
    NoteDialog dialog(nullptr, "Select the note of this drum sample", key, SampleKeys{});
    EXPECT_EQ(dialog.Control<QComboBox>(NoteDialog::kKeyList)->count(), 0);
    test::ModalAnswers answers({ClickOn(NoteDialog::kOK)});
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(key, 0);
}

TEST(NoteDialog, CancelEndsWithTheCancelResult)
{
    int key = -1;
    NoteDialog dialog(nullptr, "Select the key of this sample", key, KeysFrom(0, 48));
    test::ModalAnswers answers({ClickOn(NoteDialog::kCancel)});
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
}

// The same map goes through two dialogs. The first moves a key and is cancelled, which must leave
// the map untouched; the second makes its moves and is confirmed, and only then does the map
// change.
TEST(EditNotesDialog, MovesKeysBothWaysAndChangesTheMapOnOKOnly)
{
    // The braces set all 96 keys to 0, which counts as free. Keys 36 and 38 belong to the sample
    // being edited and 40 to another one.
    XIKeyMap map{};
    map[36] = 1;
    map[38] = 1;
    map[40] = 2;
    const XIKeyMap before = map;
    {
        EditNotesDialog dialog(nullptr, map, 1);
        auto* free = dialog.Control<QListWidget>(EditNotesDialog::kFreeNotes);
        auto* mine = dialog.Control<QListWidget>(EditNotesDialog::kThisSample);
        EXPECT_EQ(test::ListTexts(mine), QStringList({"36 - C3", "38 - D3"}));
        // The 96 keys less the three assigned ones. Key 40 appears in neither list, so this dialog
        // cannot take a key away from another sample.
        EXPECT_EQ(free->count(), 93);
        EXPECT_TRUE(free->findItems("40 - E3", Qt::MatchExactly).isEmpty());  // another sample's
        test::ModalAnswers answers({[](QWidget* modal) {
            auto& notes = As<EditNotesDialog>(modal);
            auto* mineShown = notes.Control<QListWidget>(EditNotesDialog::kThisSample);
            // After the move nothing is selected, so the second click must do nothing; it must not
            // go on to give back D3.
            QTest::mouseClick(notes.Control(EditNotesDialog::kGiveBack), Qt::LeftButton);  // 36, selected at first
            EXPECT_EQ(test::ListTexts(mineShown), QStringList({"38 - D3"}));
            QTest::mouseClick(notes.Control(EditNotesDialog::kGiveBack), Qt::LeftButton);  // nothing selected now
            EXPECT_EQ(test::ListTexts(mineShown), QStringList({"38 - D3"}));
            QTest::mouseClick(notes.Control(EditNotesDialog::kCancel), Qt::LeftButton);
        }});
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_EQ(map, before);
    }
    EditNotesDialog dialog(nullptr, map, 1);
    test::ModalAnswers answers({[](QWidget* modal) {
        auto& notes = As<EditNotesDialog>(modal);
        auto* mineShown = notes.Control<QListWidget>(EditNotesDialog::kThisSample);
        auto* freeShown = notes.Control<QListWidget>(EditNotesDialog::kFreeNotes);
        // A move leaves the list without a selection, so row 0 is selected anew each time round:
        // first C3, then D3, which has moved up.
        for (int i = 0; i < 2; ++i) {
            mineShown->setCurrentRow(0);
            QTest::mouseClick(notes.Control(EditNotesDialog::kGiveBack), Qt::LeftButton);
        }
        EXPECT_EQ(mineShown->count(), 0);
        freeShown->setCurrentItem(freeShown->findItems("00 - C0", Qt::MatchExactly).front());
        QTest::mouseClick(notes.Control(EditNotesDialog::kGive), Qt::LeftButton);
        QTest::mouseClick(notes.Control(EditNotesDialog::kOK), Qt::LeftButton);
    }});
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // C0 now belongs to sample 1, the two keys given back are free again, and sample 2 still has
    // its E3.
    EXPECT_EQ(map[0], 1);
    EXPECT_EQ(map[36], 0);
    EXPECT_EQ(map[38], 0);
    EXPECT_EQ(map[40], 2);
}

} // namespace
} // namespace sevrak::ui
