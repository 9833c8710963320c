/*
 * Works the patches page inside a started main window and checks that edits reach the settings,
 * that patch sets survive saving and loading, and that the dialogs opened from the page show the
 * right texts in the right place. The fixture starts the program, opens the page's tab and offers
 * helpers that type, choose and click by control id. A click that opens a modal dialog does not
 * return until that dialog closes, so a test sets up a ModalAnswers before the click; its timer
 * hands each dialog to the next answer. Results are then compared with the main dialog's live
 * settings.
 */
#include "app/ui/patches_page.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/ui/my_button.h"
#include "app/ui/progress_gadget.h"
#include "controls/owner_lists.h"
#include "instruments/ui/drum_xi_dialog.h"
#include "instruments/ui/message_dialogs.h"
#include "instruments/ui/wav_dialogs.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "patches/ui/xi_file_dialog.h"
#include "tests/support/case_name.h"
#include "tests/support/wav_writer.h"
#include "tests/ui/desktop_fixture.h"

namespace sevrak::ui {
namespace {

namespace fs = std::filesystem;
using test::PrintTo;  // cases print as their names

// Answers a file dialog with a path, as a user typing it would.
test::ModalAnswers::Answer ChooseFile(const std::string& path, QString* title = nullptr)
{
    // The answer runs later, from the timer, so a title pointer passed in has to outlive the
    // ModalAnswers that holds it.
    return [path, title](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
        if (title) *title = dialog->windowTitle();
        dialog->selectFile(QString::fromStdString(path));
        // QFileDialog makes accept() protected while QDialog has it public, so the call goes
        // through the base class; being virtual, it still runs the file dialog's own checks.
        static_cast<QDialog*>(dialog)->accept();  // as the dialog's own button does
    };
}

// The members are public because the lambdas of the case table below use them from outside the
// class.
class PatchesPageTest : public DesktopTest {
public:
    void SetUp() override
    {
        DesktopTest::SetUp();
        frame_ = Start();
        QTest::mouseClick(frame_->Dialog().Tab(6), Qt::LeftButton);
        // The page is taken by the same index as the tab, 6. The window belongs to the frame, so
        // window_ is good only as long as frame_ lives.
        window_ = frame_->Dialog().PageObject(6).Window();
    }
    // These are the live settings, not a copy. A test that compares with an earlier state has to
    // copy the fields before it acts.
    ConvSettings& settings() { return frame_->Dialog().Settings(); }
    QComboBox* list(int id) { return window_->Control<QComboBox>(id); }
    QLineEdit* edit(int id) { return window_->Control<QLineEdit>(id); }
    // Picks an entry by its index from 0, whatever was selected before: Home goes to the first
    // entry and each Down moves one on. The page therefore sees the entries in between as well, so
    // choosing 5 passes through 0, 1, 2, 3 and 4.
    void Choose(int id, int index)
    {
        QComboBox* box = list(id);
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Home);
        for (int i = 0; i < index; ++i) QTest::keyClick(box, Qt::Key_Down);
    }
    // Replaces the text of a field by keyboard. The field is emptied first and then filled one
    // character at a time, so the page also sees the empty and the half-typed texts; an empty text
    // just clears the field.
    void Type(int id, const QString& text)
    {
        QLineEdit* field = edit(id);
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }
    // Answers for a dialog the button may open have to be in place before this call, since it
    // waits for the dialog to close.
    void Click(int id) { QTest::mouseClick(window_->Control<QPushButton>(id), Qt::LeftButton); }

    using DesktopTest::folder_;
    std::unique_ptr<MainFrame> frame_;
    BaseDialog* window_ = nullptr;
};

TEST_F(PatchesPageTest, ShowsAndEditsProgramByProgram)
{
    EXPECT_EQ(list(PatchesDialog::kProgram)->count(), 128);
    EXPECT_EQ(edit(PatchesDialog::kPatchFile)->text(), QString::fromStdString(kShippedPatchSet));
    EXPECT_EQ(edit(PatchesDialog::kXIFile)->text(), QString::fromStdString(settings().Inst[0]));
    test::SaveScreenshot(*frame_, "patches-page");

    Choose(PatchesDialog::kProgram, 5);
    Type(PatchesDialog::kName, "My Piano");
    EXPECT_EQ(settings().Name[5], "My Piano");
    Choose(PatchesDialog::kModSens, 4);
    EXPECT_EQ(settings().ModSens[5], 4);
    // Going to the next program and back shows that the fields follow the chosen program, and that
    // the edits were stored under 5 rather than just left standing in the controls.
    Choose(PatchesDialog::kProgram, 6);
    EXPECT_EQ(edit(PatchesDialog::kName)->text(), QString::fromStdString(settings().Name[6]));
    Choose(PatchesDialog::kProgram, 5);
    EXPECT_EQ(edit(PatchesDialog::kName)->text(), "My Piano");
    EXPECT_EQ(list(PatchesDialog::kModSens)->currentIndex(), 4);

    // A name is kept to 29 characters; a cleared XI field leaves the program without one.
    Type(PatchesDialog::kName, "A name that runs on past twenty-nine");
    EXPECT_EQ(settings().Name[5], "A name that runs on past twen");
    Type(PatchesDialog::kXIFile, "");
    EXPECT_EQ(settings().Inst[5], "");
}

TEST_F(PatchesPageTest, ThePatchFileFieldHoldsItsWholePathAsItsToolTip)
{
    EXPECT_EQ(edit(PatchesDialog::kPatchFile)->toolTip(), QString::fromStdString(kShippedPatchSet));
    const std::string saved = folder_.dir().Path("a patch set saved under a name that runs past the field.svp");
    {
        // The inner block ends the answers together with the dialog they are for, so their timer
        // has stopped before the checks.
        test::ModalAnswers answers({ChooseFile(saved)});
        Click(PatchesDialog::kSave);
    }
    EXPECT_EQ(edit(PatchesDialog::kPatchFile)->toolTip(), QString::fromStdString(saved));
    // The status bar says it, as a module's SAVE does.
    EXPECT_EQ(frame_->Gadget().Text(), "Saved " + saved);
}

// A message box opens with its centre on the centre of the main window,
// wherever that window is.
struct CentreCase {
    // Goes into the name of the screenshot too, so it has to suit a file name.
    const char* name;
    // Prepares the page for the case. It takes the fixture as an argument because the table is
    // built before any fixture exists.
    std::function<void(PatchesPageTest&)> setUp;
    // The control id of the button whose click brings up the message box.
    int button;
};

class MessageBoxPlaceTest : public PatchesPageTest, public ::testing::WithParamInterface<CentreCase> {};

TEST_P(MessageBoxPlaceTest, CentresOnTheMainWindow)
{
    const CentreCase& c = GetParam();
    // Away from its starting place, so that a box placed by the screen or at a fixed position
    // would not pass by chance.
    frame_->move(120, 90);
    QTest::qWait(20);
    c.setUp(*this);
    QRect box;
    QString title;
    // One answer serves both kinds of dialog: a file dialog gets a path, and anything else is
    // taken for the message box and measured.
    const test::ModalAnswers::Answer answer = [&](QWidget* modal) {
        if (qobject_cast<QFileDialog*>(modal)) {
            // The file goes between the choice and the reading.
            const std::string gone = folder_.dir().Path("gone.svp");
            // The file is still there while the dialog accepts it and is removed before control
            // returns to the page, which then fails to read it.
            ChooseFile(gone)(modal);
            fs::remove(gone);
            return;
        }
        title = modal->windowTitle();
        // Measured while the box is still open, because it is gone once the click below returns.
        box = modal->frameGeometry();
        test::SaveScreenshot(*modal, std::string("message-box-") + c.name);
        qobject_cast<QDialog*>(modal)->reject();
    };
    // The answer is given twice because Load opens a file dialog and then the message box. The
    // drum XI case opens the box alone and leaves the second answer unused.
    test::ModalAnswers answers({answer, answer});
    Click(c.button);
    // A rectangle still null means that no message box came, and then there is no centre to
    // compare.
    ASSERT_FALSE(box.isNull());
    const QPoint off = box.center() - frame_->frameGeometry().center();
    // Centres are whole pixels, so halving odd and even sizes can put each direction off by one: 1
    // across and 1 down give a length of 2, which still passes.
    EXPECT_LE(off.manhattanLength(), 2) << title.toStdString() << ": box at " << box.x() << "," << box.y()
                                        << ", off by " << off.x() << "," << off.y();
}

const CentreCase kCentreCases[] = {
    // It asks before the editor's window shows.
    {"DrumXIEditorAsksToCreateAMissingFile",
     [](PatchesPageTest& t) {
         // No file of this name is in the folder, which is what makes the editor ask.
         t.Type(PatchesDialog::kDrumXIFile, QString::fromStdString(t.folder_.dir().Path("new.xi")));
     },
     PatchesDialog::kEditDrumXI},
    {"LoadSaysTheFileIsGone",
     [](PatchesPageTest& t) { fs::copy_file(kShippedPatchSet, t.folder_.dir().Path("gone.svp")); },
     PatchesDialog::kLoad},
};

INSTANTIATE_TEST_SUITE_P(PatchesPage, MessageBoxPlaceTest, ::testing::ValuesIn(kCentreCases), test::CaseName());

TEST_F(PatchesPageTest, DrumChannelAndDrumXIs)
{
    // The setting is the list index itself, with 0 for no drum channel.
    EXPECT_EQ(list(PatchesDialog::kDrumChannel)->currentIndex(), settings().DrumChan);
    Choose(PatchesDialog::kDrumChannel, 0);  // "--"
    EXPECT_EQ(settings().DrumChan, 0);
    Choose(PatchesDialog::kDrumXINumber, 2);
    Type(PatchesDialog::kDrumXIFile, "/drums/kit3.xi");
    EXPECT_EQ(settings().DrumInst[2], "/drums/kit3.xi");
    // Coming back to number 0 has to show that entry's own path, not the one just typed for number
    // 2.
    Choose(PatchesDialog::kDrumXINumber, 0);
    EXPECT_EQ(edit(PatchesDialog::kDrumXIFile)->text(), QString::fromStdString(settings().DrumInst[0]));

    // Edit Drum XI on an empty field opens nothing.
    Type(PatchesDialog::kDrumXIFile, "");
    bool opened = false;
    // Should a dialog come up after all, this closes it, so the test fails on the flag instead of
    // waiting forever.
    test::ModalAnswers answers({[&](QWidget* modal) {
        opened = true;
        modal->close();
    }});
    Click(PatchesDialog::kEditDrumXI);
    // Time for about ten polls of the answers' 5 ms timer, so a dialog that opens late is noticed
    // too.
    QTest::qWait(50);
    EXPECT_FALSE(opened);
}

// The shipped set's kits: choosing one shows its drum XIs, a path typed
// goes to that kit only, and its editor's caption names the kit.
TEST_F(PatchesPageTest, EachKitShowsAndKeepsItsOwnDrumXIs)
{
    ASSERT_GE(settings().Kits.size(), 2u);
    // Copies, since the edits below change the live kits.
    const DrumKit first = settings().Kits[0], second = settings().Kits[1];
    const auto standard = settings().DrumInst;
    QComboBox* kits = list(PatchesDialog::kDrumKit);
    EXPECT_TRUE(kits->isEnabled());
    // The list has one entry more than Kits: entry 0 is the standard kit, whose XIs are in
    // DrumInst, and entry n is Kits[n - 1]. Entry 2 is therefore Kits[1], called second here.
    ASSERT_EQ(kits->count(), static_cast<int>(settings().Kits.size()) + 1);
    EXPECT_EQ(kits->itemText(0), "0 - Standard");
    EXPECT_EQ(kits->itemText(2).toStdString(), std::to_string(second.program) + " - " + second.name);

    Choose(PatchesDialog::kDrumKit, 2);
    Choose(PatchesDialog::kDrumXINumber, 1);
    EXPECT_EQ(edit(PatchesDialog::kDrumXIFile)->text().toStdString(), second.xi[1]);
    const std::string copy = folder_.dir().Path("mine.xi");
    // A real file has to stand at the typed path, or the editor would ask to create it instead of
    // opening. The kit's own path goes through ResolvePatchPath first, because it need not be
    // usable as written in the set.
    fs::copy_file(ResolvePatchPath(settings(), second.xi[1]), copy);
    Type(PatchesDialog::kDrumXIFile, QString::fromStdString(copy));
    EXPECT_EQ(settings().Kits[1].xi[1], copy);
    // The edit went to Kits[1] alone: neither the standard kit nor the other kit may change with
    // it.
    EXPECT_EQ(settings().DrumInst, standard);
    EXPECT_EQ(settings().Kits[0], first);

    QString caption;
    {
        test::ModalAnswers answers({[&](QWidget* modal) {
            caption = modal->windowTitle();
            modal->close();
        }});
        Click(PatchesDialog::kEditDrumXI);
    }
    EXPECT_EQ(caption.toStdString(), "Editing Drum XI - " + copy + " (kit " + std::to_string(second.program) + " - " +
                                         second.name + ")");

    // The XI number stays at 1 when the kit changes, so the field now shows entry 1 of the
    // standard kit.
    Choose(PatchesDialog::kDrumKit, 0);
    EXPECT_EQ(edit(PatchesDialog::kDrumXIFile)->text().toStdString(), standard[1]);
}

// A set of the standard kit only, as older sets are, offers no other kit.
TEST_F(PatchesPageTest, ASetWithoutKitsListsTheStandardKitOnly)
{
    const std::string path = folder_.dir().Path("plain.svp");
    // A copy is stripped and written, so the page still has its kits until the load. Finding them
    // gone afterwards shows that loading replaces the old kits rather than adding to them.
    ConvSettings plain = settings();
    plain.Kits.clear();
    ASSERT_TRUE(WritePatchSetFile(path, plain));
    {
        test::ModalAnswers answers({ChooseFile(path)});
        Click(PatchesDialog::kLoad);
    }
    ASSERT_TRUE(settings().Kits.empty());
    EXPECT_EQ(list(PatchesDialog::kDrumKit)->count(), 1);
    // With the standard kit as its one entry there is nothing to choose, so the list is disabled.
    EXPECT_FALSE(list(PatchesDialog::kDrumKit)->isEnabled());
    EXPECT_EQ(edit(PatchesDialog::kDrumXIFile)->text().toStdString(), settings().DrumInst[0]);
}

TEST_F(PatchesPageTest, SaveThenLoadBringsTheSetBack)
{
    // Given without an extension on purpose: saving adds .svp, and the setting and the field have
    // to hold the full name.
    const std::string saved = folder_.dir().Path("mine");
    QString title;
    {
        test::ModalAnswers answers({ChooseFile(saved, &title)});
        Click(PatchesDialog::kSave);
    }
    EXPECT_EQ(title, "Save Sevrak patch file");
    EXPECT_TRUE(fs::exists(saved + ".svp"));
    EXPECT_EQ(settings().PatchConfigFile, saved + ".svp");
    EXPECT_EQ(edit(PatchesDialog::kPatchFile)->text(), QString::fromStdString(saved + ".svp"));

    Choose(PatchesDialog::kProgram, 3);
    // Taken before the edit, as the name the saved file holds. The change below is in memory only,
    // so loading has to undo it.
    const std::string original = settings().Name[3];
    Type(PatchesDialog::kName, "Changed");
    {
        test::ModalAnswers answers({ChooseFile(saved + ".svp", &title)});
        Click(PatchesDialog::kLoad);
    }
    EXPECT_EQ(title, "Load Sevrak patch file");
    EXPECT_EQ(settings().Name[3], original);
    EXPECT_EQ(list(PatchesDialog::kProgram)->currentIndex(), 3);  // the selection stays
    EXPECT_EQ(edit(PatchesDialog::kName)->text(), QString::fromStdString(original));
}

// The shipped set saved into the user's folder: the fields show each XI as
// the new file names it, and the set loaded from there finds every one.
TEST_F(PatchesPageTest, SaveElsewhereShowsTheXIPathsOfTheNewFile)
{
    const fs::path shipped = fs::path(kShippedPatchSet).parent_path();
    // Chosen before the save, so the drum field has to be refreshed for the entry it shows, number
    // 1, and not just for the first.
    Choose(PatchesDialog::kDrumXINumber, 1);
    {
        test::ModalAnswers answers({ChooseFile(folder_.dir().Path("mine"))});
        Click(PatchesDialog::kSave);
    }
    ASSERT_EQ(settings().PatchConfigFile, folder_.dir().Path("mine.svp"));
    EXPECT_EQ(edit(PatchesDialog::kXIFile)->text().toStdString(), settings().Inst[0]);
    EXPECT_TRUE(fs::exists(edit(PatchesDialog::kXIFile)->text().toStdString()));
    // The XIs are not copied along with the set. The path still leads to the shipped folder: from
    // an XI in a subfolder, the first parent_path() gives the subfolder and the second the folder
    // of the shipped set.
    EXPECT_EQ(fs::path(settings().Inst[0]).parent_path().parent_path(), shipped);
    EXPECT_EQ(edit(PatchesDialog::kDrumXIFile)->text().toStdString(), settings().DrumInst[1]);
    EXPECT_TRUE(fs::exists(settings().DrumInst[1]));

    // Read into fresh settings, so that what is compared comes from the file and not from the
    // page's memory.
    ConvSettings back;
    ASSERT_TRUE(ReadPatchSetFile(folder_.dir().Path("mine.svp"), back));
    for (int n = 0; n < kDrumXIs; ++n) EXPECT_EQ(back.DrumInst[n], settings().DrumInst[n]);
    EXPECT_EQ(back.Inst, settings().Inst);
    EXPECT_EQ(back.Ranges, settings().Ranges);
    // Key ranges name XIs of their own, so these paths have to lead somewhere from the new place
    // as well.
    for (const std::vector<KeyRange>& ranges : settings().Ranges)
        for (const KeyRange& range : ranges) EXPECT_TRUE(fs::exists(range.xi)) << range.xi;
}

// A program's key ranges go with its XI: the page showing programs keeps
// them, another XI typed for one drops that program's.
TEST_F(PatchesPageTest, AnXITypedForAProgramDropsItsKeyRanges)
{
    const auto shipped = settings().Ranges;
    // Without ranges to begin with, the checks below would pass without proving anything.
    ASSERT_FALSE(shipped[0].empty());
    ASSERT_FALSE(shipped[2].empty());
    // Showing a program fills its XI field, which must not count as typing a new XI. Ending on
    // program 0 also makes it the one edited next.
    Choose(PatchesDialog::kProgram, 2);
    Choose(PatchesDialog::kProgram, 0);
    EXPECT_EQ(settings().Ranges, shipped);
    Type(PatchesDialog::kXIFile, "mine.xi");
    EXPECT_EQ(settings().Inst[0], "mine.xi");
    EXPECT_TRUE(settings().Ranges[0].empty());
    EXPECT_EQ(settings().Ranges[2], shipped[2]);
}

TEST_F(PatchesPageTest, LoadOfAFileThatIsGoneIsSaidAndChangesNothing)
{
    const std::string before = settings().PatchConfigFile;
    const std::string gone = folder_.dir().Path("gone.svp");
    // The file has to exist while the file dialog is open, so that it can be chosen at all.
    fs::copy_file(kShippedPatchSet, gone);
    QString caption, text;
    test::ModalAnswers answers({[&](QWidget* modal) {
                                    // The file goes between the choice and the reading.
                                    ChooseFile(gone)(modal);
                                    fs::remove(gone);
                                },
                                [&](QWidget* modal) {
                                    auto* error = qobject_cast<ErrorDialog*>(modal);
                                    ASSERT_NE(error, nullptr);
                                    caption = error->windowTitle();
                                    text = error->ControlText(ErrorDialog::kText);
                                    // Checked while the box is open, because the controls of a
                                    // closed dialog are not visible in any case and the check
                                    // would mean nothing.
                                    EXPECT_FALSE(error->Control(ErrorDialog::kHelp)->isVisible());
                                    error->accept();
                                }});
    Click(PatchesDialog::kLoad);
    // Two answers used means that both the file dialog and the error box came up.
    EXPECT_EQ(answers.Answered(), 2u);
    EXPECT_EQ(caption, "Patch File Load Error");
    EXPECT_EQ(text, QString::fromStdString("Patch file - " + gone + " does not exist (No such file or directory)"));
    EXPECT_EQ(settings().PatchConfigFile, before);
}

TEST_F(PatchesPageTest, LoadingAFileThatIsNoPatchSetSaysSoNotThatItIsMissing)
{
    const std::string before = settings().PatchConfigFile;
    // The literal is split after \x7F because a hex escape takes in every hex digit that follows,
    // and the E would become part of it. The length counts the bytes: 4 up to the F, 2 escapes,
    // and 14 for the rest with its line end, 20 in all.
    const std::string bad = folder_.dir().Write("bad.svp", std::string("\x7F" "ELF\x02\x01 binary bytes\n", 20));
    QString text;
    test::ModalAnswers answers({ChooseFile(bad), [&](QWidget* modal) {
                                    auto* error = qobject_cast<ErrorDialog*>(modal);
                                    ASSERT_NE(error, nullptr);
                                    text = error->ControlText(ErrorDialog::kText);
                                    error->accept();
                                }});
    Click(PatchesDialog::kLoad);
    EXPECT_EQ(answers.Answered(), 2u);
    EXPECT_EQ(text, QString::fromStdString("The file - " + bad + " - is not a patch file (it has no [Patches] section)"));
    EXPECT_EQ(settings().PatchConfigFile, before);
}

// Writes a short mono WAV of 16 bits at 22,050 Hz holding a sawtooth. The points climb in steps of
// 600 from -15000 to 49 * 600 - 15000 = 14400, well inside 16 bits, and start again every 50
// points, which gives 441 Hz. 4000 points last about 0.18 seconds.
void WriteWAV(const std::string& path)
{
    std::vector<int32_t> points(4000);
    for (size_t i = 0; i < points.size(); ++i) points[i] = static_cast<int32_t>((i % 50) * 600) - 15000;
    const wav::Bytes bytes = wav::Mono(points, 22050, 16);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read at once.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Double clicks an entry of the dialog's folder browser.
void PickInBrowser(QWidget* dialog, const QString& name)
{
    auto* list = dialog->findChild<FileListBox*>();
    ASSERT_NE(list, nullptr);
    // This only picks the entry; the callers then click a button of the dialog to confirm it.
    test::DoubleClickItem(list, name);
}

TEST_F(PatchesPageTest, CreateXIFromAWAVThenBrowseAssignsIt)
{
    WriteWAV(folder_.dir().Path("flute.wav"));
    QString wavCaption, keyCaption;
    bool reportShownOverMainDialog = false;
    // Three dialogs come in a fixed order: the WAV chooser, the choice of the key, and the report
    // of the conversion.
    test::ModalAnswers answers({
        [&](QWidget* modal) {
            auto* chooser = qobject_cast<WAVFileDialog*>(modal);
            ASSERT_NE(chooser, nullptr) << modal->metaObject()->className();
            wavCaption = chooser->windowTitle();
            PickInBrowser(chooser, "flute.wav");
            QTest::mouseClick(chooser->Control(1), Qt::LeftButton);
        },
        [&](QWidget* modal) {
            auto* note = qobject_cast<NoteDialog*>(modal);
            ASSERT_NE(note, nullptr) << modal->metaObject()->className();
            keyCaption = note->windowTitle();
            // It starts at C4, which plays a 22,050 Hz WAV, and offers no key
            // below F1 (17), where the rate cannot be tuned.
            auto* keys = note->findChild<QComboBox*>();
            // Keys count semitones with 12 to the octave: C4 is 4 * 12 = 48, and F1 is 12 + 5 =
            // 17.
            EXPECT_EQ(keys->currentText(), "48 - C4");
            EXPECT_EQ(keys->itemText(0), "17 - F1");
            EXPECT_EQ(keys->count(), 79);
            keys->setFocus();
            QTest::keyClick(keys, Qt::Key_Return);
            QTest::mouseClick(note->Control(1), Qt::LeftButton);
        },
        [&](QWidget* modal) {
            // The trigger levels start above 0, so the report of what they cut comes.
            auto* report = qobject_cast<SampleConvInfoDialog*>(modal);
            // If the conversion fails, an error box comes in place of the report. Its text goes
            // into the test's failure and the box is closed, so the click below can return.
            if (auto* error = qobject_cast<ErrorDialog*>(modal)) {
                ADD_FAILURE() << error->windowTitle().toStdString() << ": "
                              << error->ControlText(ErrorDialog::kText).toStdString();
                error->accept();
                return;
            }
            ASSERT_NE(report, nullptr) << modal->metaObject()->className();
            // Client() is what the main window shows at the moment. It has to be the main dialog
            // again by the time the report is up, not just after it closes.
            reportShownOverMainDialog = frame_->Client() == &frame_->Dialog();
            QTest::mouseClick(report->Control(1), Qt::LeftButton);
        },
    });
    Click(PatchesDialog::kCreateXI);
    EXPECT_EQ(answers.Answered(), 3u);
    EXPECT_TRUE(reportShownOverMainDialog);
    EXPECT_EQ(wavCaption, "Select a WAV to convert into a XI");
    EXPECT_EQ(keyCaption, "Select the key of this sample");
    // The XI goes beside the WAV and takes its name, with the extension changed.
    const std::string xi = folder_.dir().Path("flute.xi");
    ASSERT_TRUE(IsXIFile(xi));
    EXPECT_EQ(frame_->Client(), &frame_->Dialog());  // the main dialog is back

    // The new XI is assigned with browse.
    Choose(PatchesDialog::kProgram, 73);
    // Cleared first, so the path found at the end can only have come from the browse.
    Type(PatchesDialog::kXIFile, "");
    QString chooserCaption;
    // The first answers are still alive here, but all three are used up, so they ignore this
    // dialog and leave it to the new ones.
    test::ModalAnswers browse({[&](QWidget* modal) {
        auto* chooser = qobject_cast<XIFileDialog*>(modal);
        ASSERT_NE(chooser, nullptr) << modal->metaObject()->className();
        chooserCaption = chooser->windowTitle();
        PickInBrowser(chooser, "flute.xi");
        QTest::mouseClick(chooser->Control(1), Qt::LeftButton);
    }});
    Click(PatchesDialog::kBrowseXI);
    EXPECT_EQ(chooserCaption, "Select an instrument for MIDI Prog 73");
    EXPECT_EQ(settings().Inst[73], xi);
}

TEST_F(PatchesPageTest, CancellingTheWAVChooserShowsNoPanel)
{
    bool panel = false;
    test::ModalAnswers answers({[&](QWidget* modal) {
        // Looked at while the chooser is open, since a panel shown too early could be gone again
        // by the time the click returns.
        panel = frame_->Client() != &frame_->Dialog();
        qobject_cast<QDialog*>(modal)->reject();
    }});
    Click(PatchesDialog::kCreateXI);
    EXPECT_EQ(answers.Answered(), 1u);
    EXPECT_FALSE(panel);
    EXPECT_EQ(frame_->Client(), &frame_->Dialog());
}

} // namespace
} // namespace sevrak::ui
