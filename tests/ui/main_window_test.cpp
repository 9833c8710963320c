/*
 * Drives the whole main window with simulated mouse, key and drop events and checks what a user
 * would meet: pages, keyboard path, conversions, their failures, and the settings file. Tests
 * built on DesktopTest open the window with Start(), so settings lines or environment variables it
 * should read must be in place before that call. A conversion stops in modal dialogs, so the
 * ModalAnswers must exist before the click or key that begins it. AnswerReport and AnswerError
 * make such answers, used in order, and note what they see in a JobSeen, which the test checks
 * once the click has returned.
 */
#include "app/ui/main_frame.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/ui/my_button.h"
#include "controls/owner_lists.h"
#include "app/ui/progress_gadget.h"
#include "controls/help_window.h"
#include "app/ui/info_dialog.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/version.h"
#include "scripts/smf_writer.h"
#include "tests/support/module_check.h"
#include "tests/support/case_name.h"
#include "tests/ui/desktop_fixture.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

using test::PrintTo;  // cases print as their names

namespace fs = std::filesystem;

// The status bar's text between jobs, with the project's one number.
std::string IdleNotice()
{
    // Built from kVersion, so a new version number needs no change in the tests that compare the
    // status bar with it.
    return "Sevrak v" + std::string(kVersion) + " - MIDI files to XM modules";
}

TEST_F(DesktopTest, StartsWithItsPatchSetOnTheMIDIFilePage)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    const QString title = "Sevrak v" + QLatin1String(kVersion.data(), kVersion.size());  // the project's one number
    EXPECT_EQ(frame->windowTitle(), title);
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize());  // no resizing
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    // The frame is exactly the dialog plus the status bar, with no margin of its own. A change to
    // either height shows here.
    EXPECT_EQ(frame->height(), dialog.height() + MainFrame::kStatusBarHeight);
    EXPECT_EQ(frame->width(), dialog.width());
    EXPECT_FALSE(frame->windowIcon().isNull());

    EXPECT_EQ(dialog.CurrentPage(), 1);
    EXPECT_TRUE(dialog.Tab(1)->Selected());
    ASSERT_NE(dialog.PageObject(1).Window(), nullptr);
    EXPECT_EQ(dialog.PageObject(1).Window()->Resource(), 2005);
    // The page sits below the tab row, 40 dialog units down. Going through Units() keeps the check
    // true whatever the font makes of a unit in pixels.
    EXPECT_EQ(dialog.PageObject(1).Window()->pos(), QPoint(0, dialog.Units().Y(40)));
    EXPECT_EQ(dialog.Settings().PatchConfigFile, kShippedPatchSet);
    EXPECT_FALSE(dialog.Settings().Inst[0].empty());  // the patch set is loaded
    EXPECT_FALSE(frame->Gadget().Busy());
    EXPECT_EQ(frame->Gadget().Text(), (title + " - MIDI files to XM modules").toStdString());
    test::SaveScreenshot(*frame, "main-window");
}

// One page as the user reaches it: its tab number, counted from 1, the dialog resource its window
// is built from, and the help context HELP opens while it is shown. The name ends up in the test's
// name and in the screenshots' file names.
struct PageCase {
    const char* name;
    int page, resource, help;
};

const PageCase kPages[] = {
    {"MIDIFile", 1, 2005, 10010}, {"Channels", 2, 2008, 10011}, {"Events", 3, 2006, 10012},
    {"Quantiz", 4, 2009, 10013},  {"Optimiz", 5, 2007, 10014},  {"Patches", 6, 2003, 10015},
};

// DesktopTest brings the folder and the window, WithParamInterface the case; TestWithParam would
// bring a second ::testing::Test base.
class PageTest : public DesktopTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageTest, ItsTabShowsItAloneAndHELPOpensItsContext)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    const PageCase& c = GetParam();
    QTest::mouseClick(dialog.Tab(c.page), Qt::LeftButton);

    EXPECT_EQ(dialog.CurrentPage(), c.page);
    // Looks at every page, not just the one clicked: exactly one tab may be selected, and a page
    // that is not shown has no window at all. A pointer to a page's window is therefore good only
    // until another page is chosen.
    for (int k = 1; k <= sevrakDialog::kPages; ++k) {
        EXPECT_EQ(dialog.Tab(k)->Selected(), k == c.page) << "tab " << k;
        EXPECT_EQ(dialog.PageObject(k).Window() != nullptr, k == c.page) << "page " << k;
    }
    // Kept to compare after the second click on the same tab, which must not build the page anew.
    BaseDialog* window = dialog.PageObject(c.page).Window();
    EXPECT_EQ(window->Resource(), c.resource);
    EXPECT_TRUE(window->isVisible());
    test::SaveScreenshot(*frame, std::string("page-") + c.name);

    // The tab of the page shown keeps its window and moves the focus into it.
    frame->activateWindow();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // checks below have to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    // Puts the focus outside the page first. Otherwise it could have been in the page all along
    // and the click would prove nothing.
    dialog.Control(sevrakDialog::kConvert)->setFocus();
    QTest::mouseClick(dialog.Tab(c.page), Qt::LeftButton);
    EXPECT_EQ(dialog.PageObject(c.page).Window(), window);
    EXPECT_TRUE(window->isAncestorOf(QApplication::focusWidget()));

    QTest::mouseClick(dialog.Control(sevrakDialog::kHelp), Qt::LeftButton);
    // The help window is looked up as a child of the frame, so this also depends on who its parent
    // is.
    auto* help = frame->findChild<HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->Context(), c.help);
    EXPECT_FALSE(help->Document().isEmpty());
    test::SaveScreenshot(*help, std::string("help-") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Desktop, PageTest, ::testing::ValuesIn(kPages),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(DesktopTest, TheKeyboardFindsAFocusTheTabRowIsOneStopAndEnterConverts)
{
    auto frame = Start();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    sevrakDialog& dialog = frame->Dialog();

    // A control of the page has the focus at the start, and shows it: the file list's current item.
    QWidget* start = QApplication::focusWidget();
    auto* files = dialog.MIDIFile().Window()->Control<FileListBox>(MIDIFileDialog::kFileList);
    EXPECT_EQ(start, files);
    EXPECT_GE(files->currentRow(), 0);

    // Tab goes round the window: every tab but the page's own is passed over.
    std::vector<QWidget*> stops;
    // The focus is still on the start at first, so the empty() test lets the first Tab through.
    // After that the loop ends when the focus is back where it began, which makes the start the
    // last entry in stops. The limit of 12 presses keeps a focus order that never returns from
    // looping for ever.
    for (int k = 0; k < 12 && (stops.empty() || QApplication::focusWidget() != start); ++k) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        stops.push_back(QApplication::focusWidget());
    }
    int tabs = 0;
    // qobject_cast gives null for anything but a MyButton, and the comparison adds 1 or 0. Three
    // tabs among the stops would give 3, and the row must give 1.
    for (QWidget* stop : stops) tabs += qobject_cast<MyButton*>(stop) != nullptr;
    EXPECT_EQ(tabs, 1);
    ASSERT_NE(std::find(stops.begin(), stops.end(), dialog.Tab(1)), stops.end());

    // The arrows walk the tabs, round from the last to the first, the focus staying on the row.
    dialog.Tab(1)->setFocus(Qt::TabFocusReason);
    // Each key goes to the tab that should hold the focus by then: Right leads from 1 to 2, the
    // first Left back to 1, and the second Left round to the last page.
    QTest::keyClick(dialog.Tab(1), Qt::Key_Right);
    EXPECT_EQ(dialog.CurrentPage(), 2);
    EXPECT_EQ(QApplication::focusWidget(), dialog.Tab(2));
    QTest::keyClick(dialog.Tab(2), Qt::Key_Left);
    QTest::keyClick(dialog.Tab(1), Qt::Key_Left);
    EXPECT_EQ(dialog.CurrentPage(), sevrakDialog::kPages);
    EXPECT_EQ(QApplication::focusWidget(), dialog.Tab(sevrakDialog::kPages));
    // The row's one stop follows the page shown.
    EXPECT_TRUE(dialog.Tab(sevrakDialog::kPages)->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(dialog.Tab(1)->focusPolicy() & Qt::TabFocus);

    // Enter on a control that does not take it is CONVERT, the default button.
    EXPECT_TRUE(dialog.Control<QPushButton>(sevrakDialog::kConvert)->isDefault());
    // The way round in the other direction: Right on the last tab comes to page 1, where the song
    // is opened next.
    QTest::keyClick(dialog.Tab(sevrakDialog::kPages), Qt::Key_Right);
    ASSERT_EQ(dialog.CurrentPage(), 1);
    // A song opened: the list's current item is its file.
    dialog.OpenMIDIFile(Song());
    // The list has to be fetched again. Page 1 had no window while the other pages were shown, so
    // the pointer taken at the start of the test is no longer good.
    files = dialog.MIDIFile().Window()->Control<FileListBox>(MIDIFileDialog::kFileList);
    ASSERT_NE(files->currentItem(), nullptr);
    EXPECT_EQ(files->currentItem()->text(), "song.mid");
    bool reported = false;
    // Return starts a conversion whose report is modal, so this answer must be ready before the
    // key is sent. It notes whether the dialog was the report and then rejects it, as without that
    // keyClick would not come back.
    test::ModalAnswers answers({[&](QWidget* modal) {
        reported = qobject_cast<InfoDialog*>(modal) != nullptr;
        if (auto* box = qobject_cast<QDialog*>(modal)) box->reject();
    }});
    dialog.Tab(1)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(dialog.Tab(1), Qt::Key_Return);
    EXPECT_TRUE(reported);
    test::SaveScreenshot(*frame, "main-window-keyboard");
}

TEST_F(DesktopTest, TheHelpWindowClosesWithEscapeAndCtrlW)
{
    auto frame = Start();
    // Each key gets a round of its own, with HELP clicked again, so the second round also shows
    // that help opens after it has been closed.
    for (const QKeySequence keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        QTest::mouseClick(frame->Dialog().Control(sevrakDialog::kHelp), Qt::LeftButton);
        auto* help = frame->findChild<HelpWindow*>();
        ASSERT_NE(help, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        help->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(help));
        // The keys go to the widget with the focus inside the help window, as a user's would, so a
        // child that swallowed them would be noticed. The window itself is used only when nothing
        // has the focus.
        QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : help, keys);
        EXPECT_FALSE(help->isVisible()) << keys.toString().toStdString();
    }
}

TEST_F(DesktopTest, PageOneShowsTheRecordAgainAfterAnotherPage)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    QTest::mouseClick(dialog.Tab(2), Qt::LeftButton);
    // The record is changed while page 2 is up, when page 1 has no window to update. The new name
    // can only appear if page 1 fills its controls from the settings when it is shown again.
    dialog.Settings().MIDIFileName = "/music/changed.mid";
    QTest::mouseClick(dialog.Tab(1), Qt::LeftButton);
    EXPECT_EQ(dialog.PageObject(1).Window()->ControlText(MIDIFileDialog::kFileName), "/music/changed.mid");
}

// What a user sees of one conversion, in the order it comes up.
struct JobSeen {
    // The flags start at false, so a check for true also fails when the answer that sets them
    // never ran.
    bool panelWasClient = false;
    bool dialogHidden = false;
    // The report's left-aligned texts by control id, as shown, label included; Figure() takes the
    // number out.
    std::map<int, QString> figures;
    QStringList programs, drums;
    QStringList programTips;
    QString caption;
    QString errorCaption, errorText;
    // Texts the error dialog could not show whole; empty is the good result.
    QStringList errorCut;
    bool errorOffersHelp = false;
};

// Answers the report with `button` (SAVE or Cancel), noting what it shows.
test::ModalAnswers::Answer AnswerReport(MainFrame& frame, JobSeen& seen, int button)
{
    // The lambda runs later, inside the click on CONVERT, and holds frame and seen by reference.
    // Both must outlive the ModalAnswers it is given to. The button is copied, so a constant can
    // be passed.
    return [&frame, &seen, button](QWidget* modal) {
        auto* report = qobject_cast<InfoDialog*>(modal);
        ASSERT_NE(report, nullptr) << modal->metaObject()->className();
        // These two are read while the report is up, because the main dialog is back by the time
        // the click on CONVERT returns. During a job the frame's client is a BlankDialog and the
        // main dialog is hidden.
        seen.panelWasClient = qobject_cast<BlankDialog*>(frame.Client()) != nullptr;
        seen.dialogHidden = !frame.Dialog().isVisible();
        seen.caption = report->windowTitle();
        // Goes by the template's own list of controls, so a figure added to the report is noted
        // without a change here.
        for (const DialogControl& control : report->Template().controls)
            if (control.kind == ControlKind::LText) seen.figures[control.id] = report->ControlText(control.id);
        // List 80 holds the undefined instruments and list 91 the undefined drums. In both, item 0
        // is the heading, so the entries start at 1.
        for (int i = 0; i < report->Control<QListWidget>(80)->count(); ++i) {
            seen.programs << report->Control<QListWidget>(80)->item(i)->text();
            seen.programTips << report->Control<QListWidget>(80)->item(i)->toolTip();
        }
        for (int i = 0; i < report->Control<QListWidget>(91)->count(); ++i)
            seen.drums << report->Control<QListWidget>(91)->item(i)->text();
        // The pictures come before the click, which ends the report.
        test::SaveScreenshot(*report, "report");
        test::SaveScreenshot(frame, "main-window-during-job");
        QTest::mouseClick(report->Control(button), Qt::LeftButton);
    };
}

// The counterpart of AnswerReport for the error dialog. Everything is read before OK is clicked,
// since the dialog closes with it, and seen is held by reference and must outlive the answer.
test::ModalAnswers::Answer AnswerError(JobSeen& seen)
{
    return [&seen](QWidget* modal) {
        auto* error = qobject_cast<ErrorDialog*>(modal);
        ASSERT_NE(error, nullptr) << modal->metaObject()->className();
        seen.errorCaption = error->windowTitle();
        seen.errorText = error->ControlText(ErrorDialog::kText);
        seen.errorCut = error->CutTexts();
        seen.errorOffersHelp = error->Control(ErrorDialog::kHelp)->isVisible();
        QTest::mouseClick(error->Control(ErrorDialog::kOK), Qt::LeftButton);
    };
}

// Takes the number out of a text such as "Tracks<tab>: 17". The label, tab and colon included, is
// 8 characters long, one more is the space, and mid(9) leaves "17". A wrong label fails the test
// but the reading goes on; an id the report has no text for makes at() throw.
int Figure(const JobSeen& seen, int id, const QString& label)
{
    const QString text = seen.figures.at(id);
    EXPECT_TRUE(text.startsWith(label + " ")) << text.toStdString();
    return text.mid(label.size() + 1).toInt();
}

// The state every job must leave, whether saved, cancelled or failed: the main dialog is the
// client and visible, the blank panel is gone and not merely hidden, and the progress gadget is at
// rest.
void ExpectBackOnTheMainDialog(MainFrame& frame)
{
    EXPECT_EQ(frame.Client(), &frame.Dialog());
    EXPECT_TRUE(frame.Dialog().isVisible());
    EXPECT_EQ(frame.findChild<BlankDialog*>(), nullptr);
    EXPECT_FALSE(frame.Gadget().Busy());
}

TEST_F(DesktopTest, ConvertShowsTheReportAndSaveWritesTheModule)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    dialog.OpenMIDIFile(Song());
    ASSERT_EQ(dialog.Settings().Channels, 0);  // "Auto"

    JobSeen seen;
    // Saves at the report. The click on CONVERT returns only after this answer has closed it, so
    // everything below sees a finished job.
    test::ModalAnswers answers({AnswerReport(*frame, seen, InfoDialog::kSave)});
    QTest::mouseClick(dialog.Control(sevrakDialog::kConvert), Qt::LeftButton);
    ASSERT_EQ(answers.Answered(), 1u);
    EXPECT_TRUE(seen.panelWasClient);
    EXPECT_TRUE(seen.dialogHidden);

    // The MIDI figures against the file's own header, the module's against
    // what libopenmpt finds in the module written.
    std::ifstream song(kExampleSong, std::ios::binary);
    // The header chunk of a MIDI file is 14 bytes: 4 of name, 4 of length, then format, track
    // count and time division, 2 each with the high byte first. Bytes 8 and 9 are thus the format,
    // 10 and 11 the tracks; 0 and 17 there give 0 << 8 | 17 = 17. The bytes are unsigned so that
    // one above 127 does not turn negative.
    unsigned char header[14];
    song.read(reinterpret_cast<char*>(header), sizeof header);
    EXPECT_EQ(Figure(seen, 81, "Format\t:"), header[8] << 8 | header[9]);
    EXPECT_EQ(Figure(seen, 70, "Tracks\t:"), header[10] << 8 | header[11]);

    const std::string module = folder_.dir().Path("song.xm");
    ASSERT_TRUE(fs::exists(module));
    test::PlayedModule played(module);
    const int channels = Figure(seen, 92, "Chans\t:");
    EXPECT_EQ(channels, played.Channels());
    // The module's channels come in pairs, so an odd count is wrong even where report and file
    // agree.
    EXPECT_EQ(channels % 2, 0);
    EXPECT_EQ(Figure(seen, 82, "Patts\t:"), played.Patterns());
    EXPECT_EQ(Figure(seen, 84, "Insts\t:"), played.module().get_num_instruments());
    EXPECT_EQ(Figure(seen, 93, "Length\t:"), static_cast<int>(played.Orders().size()));
    EXPECT_EQ(Figure(seen, 88, "Total\t:"), 0);
    EXPECT_EQ(Figure(seen, 95, "Clamped\t:"), 0);
    EXPECT_EQ(seen.figures.at(96), "Drums\t: 10");  // the example plays its drums on channel 10
    EXPECT_EQ(seen.programs, QStringList({"Instruments", "  none"}));
    EXPECT_EQ(seen.drums, QStringList({"Drums", "  none"}));
    // The song and the grid "Auto" chose for it (it fits the finest).
    EXPECT_EQ(seen.caption, "Conversion Report - song.mid, grid 1/64");

    EXPECT_EQ(dialog.Settings().Channels, 0);  // "Auto" stays "Auto"
    ExpectBackOnTheMainDialog(*frame);
    EXPECT_EQ(frame->Gadget().Text(), "Saved " + module);
    test::SaveScreenshot(*frame, "main-window-saved");
}

// A patch set whose program's XI is missing converts without it: the report
// names the program, its lost notes and why, and SAVE writes the module.
TEST_F(DesktopTest, AProgramsMissingXIIsInTheReportAndSaveWritesTheModule)
{
    const std::string set = folder_.dir().Write("set.svp", "[Patches]\nDrumChan=10\nName33=Bass\nInst33=bass.xi\n");
    // Has to come before Start(), which loads the patch set the settings name.
    folder_.WriteSettings("PatchConfigFile=" + set + "\n");
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    dialog.OpenMIDIFile(Song());

    JobSeen seen;
    test::ModalAnswers answers({AnswerReport(*frame, seen, InfoDialog::kSave)});
    QTest::mouseClick(dialog.Control(sevrakDialog::kConvert), Qt::LeftButton);
    ASSERT_EQ(answers.Answered(), 1u);
    // The example's bass plays 64 notes on program 33.
    ASSERT_GE(seen.programs.size(), 2);
    // A relative XI found nowhere is opened from the current folder, as it is named.
    EXPECT_EQ(seen.programs[1], "  33 : Bass (64): Can't open the instrument file - bass.xi (No such file or directory)");
    EXPECT_EQ(seen.programTips[1], seen.programs[1]);  // too wide for the list: whole in its tool tip
    EXPECT_EQ(seen.programTips[0], "");                // "Instruments" fits
    // At least, not exactly: the bass alone loses 64 notes, and the total may hold others.
    EXPECT_GE(Figure(seen, 87, "Insts\t:"), 64);
    const std::string module = folder_.dir().Path("song.xm");
    EXPECT_TRUE(fs::exists(module));
    EXPECT_EQ(frame->Gadget().Text(), "Saved " + module);
    ExpectBackOnTheMainDialog(*frame);
}

TEST_F(DesktopTest, TheNextJobClearsWhatSAVEDidFromTheStatusBar)
{
    auto frame = Start();
    frame->Dialog().OpenMIDIFile(Song());
    JobSeen saved, cancelled;
    QString duringSecond;
    // The second job's answer first copies the status bar's text, while the report is still up,
    // and then hands over to AnswerReport to cancel. Read after the job, the text could not tell
    // whether "Saved" had been cleared at its start or at its end.
    test::ModalAnswers answers({AnswerReport(*frame, saved, InfoDialog::kSave), [&](QWidget* report) {
                                    duringSecond = QString::fromUtf8(frame->Gadget().Text());
                                    AnswerReport(*frame, cancelled, InfoDialog::kCancel)(report);
                                }});
    QTest::mouseClick(frame->Dialog().Control(sevrakDialog::kConvert), Qt::LeftButton);
    QTest::mouseClick(frame->Dialog().Control(sevrakDialog::kConvert), Qt::LeftButton);
    EXPECT_EQ(answers.Answered(), 2u);
    EXPECT_EQ(duringSecond, QString::fromStdString(IdleNotice()));
    EXPECT_EQ(frame->Gadget().Text(), IdleNotice());
}

TEST_F(DesktopTest, CancelWritesNothing)
{
    auto frame = Start();
    frame->Dialog().OpenMIDIFile(Song());
    JobSeen seen;
    int helpContext = 0;
    test::ModalAnswers answers({[&](QWidget* report) {
        // Help leaves the report open.
        QTest::mouseClick(qobject_cast<DialogWindow*>(report)->Control(InfoDialog::kHelp), Qt::LeftButton);
        // Looked up as a child of the report, not of the frame as for the main dialog's HELP.
        helpContext = report->findChild<HelpWindow*>()->Context();
        EXPECT_TRUE(report->isVisible());
        AnswerReport(*frame, seen, InfoDialog::kCancel)(report);
    }});
    QTest::mouseClick(frame->Dialog().Control(sevrakDialog::kConvert), Qt::LeftButton);
    EXPECT_EQ(answers.Answered(), 1u);
    EXPECT_EQ(helpContext, 10001);
    EXPECT_FALSE(fs::exists(folder_.dir().Path("song.xm")));
    ExpectBackOnTheMainDialog(*frame);
    EXPECT_EQ(frame->Gadget().Text(), IdleNotice());
}

TEST_F(DesktopTest, TheFrameRefusesToCloseWhileAJobRuns)
{
    auto frame = Start();
    frame->Dialog().OpenMIDIFile(Song());
    // Starts as true, so the check for false holds only if close() really ran during the job and
    // was refused.
    bool closed = true;
    test::ModalAnswers answers({[&](QWidget* report) {
        closed = frame->close();
        QTest::mouseClick(qobject_cast<DialogWindow*>(report)->Control(InfoDialog::kCancel), Qt::LeftButton);
    }});
    QTest::mouseClick(frame->Dialog().Control(sevrakDialog::kConvert), Qt::LeftButton);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(frame->isVisible());
}

// A one-track song with a single note that begins on the given quarter, counted from 0, and lasts
// one quarter. A quarter has 96 ticks, so quarter 1020 puts the note at 1020 * 96 = 97920. The
// place of the note alone sets the song's length.
smf::Bytes NoteAtQuarter(int quarter)
{
    smf::Track track;
    track.noteOn(static_cast<uint32_t>(quarter) * 96, 1, 60, 100).noteOff(96, 1, 60).end();
    return smf::File(0, 96, {track});
}

void WriteBytes(const std::string& path, const smf::Bytes& bytes)
{
    // The stream is a temporary, destroyed at the end of this statement. The file is therefore
    // flushed and closed before the function returns and can be opened at once.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// One way a job can fail: what is prepared in the work folder and the settings, and the error
// dialog expected for it.
struct FailureCase {
    const char* name;
    std::string settings;  // more lines of the settings file
    // kNone leaves the folder without a song, kExample copies the example there, and kOneNote
    // writes the song of NoteAtQuarter().
    enum Song { kNone, kExample, kOneNote } song;
    int quarter;           // where kOneNote has its note
    bool blockModule;      // a folder stands where the module would go
    const char* caption;
    const char* text;
    // The file of the work folder and the system's reason the text ends
    // with, as the command line prints them.
    const char* file = nullptr;
    // Set together with file or not at all. The test looks only at file and then uses both.
    const char* reason = nullptr;
};

const FailureCase kFailures[] = {
    {"MissingFile", "", FailureCase::kNone, 0, false, "File Error", "Can't open the file", "song.mid",
     "No such file or directory"},
    // 64 rows hold 4 quarters at 1/64: a note in quarter 1020 needs pattern 256.
    // A stored 1/64 is kept, however the song fares at it.
    {"TooManyPatterns", "Quantize=0\n", FailureCase::kOneNote, 1020, false, "Conversion Error",
     "Over 256 patterns are required for this file, use a coarser quantization value (towards 1/16)."},
    {"TooFastForTheChannelCount", "DefTempo=300\nTempo=0\nQuantize=0\n", FailureCase::kOneNote, 0, false,
     "Conversion Error",
     "A too FAST tempo is used, use a coarser quantization value (towards 1/16)."},
    {"TooSlowWithFixedChannels", "DefTempo=10\nTempo=0\nQuantize=2\nChannels=4\n", FailureCase::kOneNote, 0, false,
     "Conversion Error", "A too SLOW tempo is used, use a finer quantization value (towards 1/64)."},
    // The failure comes after SAVE.
    {"ModuleCannotBeCreated", "", FailureCase::kExample, 0, true, "File Error", "Can't create the file", "song.xm",
     "Is a directory"},
};

class JobFailureTest : public DesktopTest, public ::testing::WithParamInterface<FailureCase> {
protected:
    // The case's lines must be in extraSettings_ before the base class sets up, or the settings
    // would be made without them.
    void SetUp() override
    {
        extraSettings_ = GetParam().settings;
        DesktopTest::SetUp();
    }
};

TEST_P(JobFailureTest, ShowsItsCaptionAndTextThenTheMainDialog)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    const FailureCase& c = GetParam();
    const std::string song = folder_.dir().Path("song.mid");
    if (c.song == FailureCase::kExample) fs::copy_file(kExampleSong, song);
    if (c.song == FailureCase::kOneNote) WriteBytes(song, NoteAtQuarter(c.quarter));
    // A folder cannot be opened for writing as a file, so creating song.xm fails with the system's
    // "Is a directory".
    if (c.blockModule) fs::create_directory(folder_.dir().path() / "song.xm");
    dialog.OpenMIDIFile(song);
    // A copy, not a reference, so that it keeps the values from before the job.
    const ConvSettings before = dialog.Settings();

    JobSeen seen;
    std::vector<test::ModalAnswers::Answer> steps;
    // Only the blocked module gets as far as the report, where SAVE runs into the failure. The
    // other cases go straight to the error dialog, and an answer for a report would then meet the
    // wrong dialog.
    if (c.blockModule) steps.push_back(AnswerReport(*frame, seen, InfoDialog::kSave));
    steps.push_back(AnswerError(seen));
    test::ModalAnswers answers(steps);
    QTest::mouseClick(dialog.Control(sevrakDialog::kConvert), Qt::LeftButton);

    EXPECT_EQ(answers.Answered(), steps.size());
    EXPECT_EQ(seen.errorCaption, GetParam().caption);
    // With a file the text ends like "Can't open the file (<folder>/song.mid: No such file or
    // directory)"; without one nothing is added.
    const std::string reason = c.file ? " (" + folder_.dir().Path(c.file) + ": " + c.reason + ")" : "";
    EXPECT_EQ(seen.errorText.toStdString(), c.text + reason);
    EXPECT_TRUE(seen.errorCut.isEmpty()) << seen.errorCut.join(" | ").toStdString();
    EXPECT_TRUE(seen.errorOffersHelp);
    // A failed job may not leave values of its own in the user's settings.
    EXPECT_EQ(dialog.Settings().Channels, before.Channels);
    EXPECT_EQ(dialog.Settings().DefTempo, before.DefTempo);
    ExpectBackOnTheMainDialog(*frame);
}

INSTANTIATE_TEST_SUITE_P(Desktop, JobFailureTest, ::testing::ValuesIn(kFailures),
                         [](const auto& param) { return std::string(param.param.name); });

const char* const kEveryKey[] = {"Quantize", "RoundDown", "Channels", "Tempo", "Pan", "Hold", "HoldDrums",
                                 "Volume", "Expression", "Pitch", "Modulation", "DefTempo", "DefVolume",
                                 "DefExpression", "PitchRange", "VolumeBoost", "Optimization", "IgnoreZeroVol",
                                 "Resample", "VolumeCurve", "PatchConfigFile", "Cflags1", "Cflags2", "ChanOff"};

// Splits each line at its first "=", so "DefTempo=300" gives key "DefTempo" and value "300", and
// "PatchConfigFile=" gives an empty value. Lines without "=", such as section headings, are passed
// over. For a key that comes twice the last value wins.
std::map<std::string, std::string> Keys(const std::string& text)
{
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const size_t eq = line.find('='); eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    return keys;
}

TEST_F(DesktopTest, ANewSettingsFileShowsAutoOnTheQuantizationPage)
{
    auto frame = Start();
    QTest::mouseClick(frame->Dialog().Tab(4), Qt::LeftButton);
    BaseDialog* page = frame->Dialog().PageObject(4).Window();
    // Button 34 is "Auto" and button 33 the finest grid, 1/64; the test after this one chooses
    // between the two.
    EXPECT_TRUE(page->Control<QRadioButton>(34)->isChecked());
    EXPECT_EQ(page->Control<QRadioButton>(34)->text(), "Auto");
    EXPECT_EQ(frame->Dialog().Settings().Quantize, ConvSettings::kQuantizeAuto);
}

class AutoOnThePageTest : public DesktopTest {
protected:
    void SetUp() override
    {
        // Set before the base class's SetUp(), as in JobFailureTest. These are also the settings
        // of its TooFastForTheChannelCount case, which ends in an error, so here only the choice
        // of "Auto" makes the difference.
        extraSettings_ = "DefTempo=300\nTempo=0\nQuantize=0\n";  // too fast for the stored 1/64
        DesktopTest::SetUp();
    }
};

TEST_F(AutoOnThePageTest, ASongTooFastForAStored64thConvertsOnceAutoIsChosen)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    const std::string song = folder_.dir().Path("song.mid");
    WriteBytes(song, NoteAtQuarter(0));
    dialog.OpenMIDIFile(song);
    QTest::mouseClick(dialog.Tab(4), Qt::LeftButton);
    BaseDialog* page = dialog.PageObject(4).Window();
    EXPECT_TRUE(page->Control<QRadioButton>(33)->isChecked());  // the stored 1/64
    page->Control<QRadioButton>(34)->click();
    EXPECT_EQ(dialog.Settings().Quantize, ConvSettings::kQuantizeAuto);

    JobSeen seen;
    test::ModalAnswers answers({AnswerReport(*frame, seen, InfoDialog::kSave)});
    QTest::mouseClick(dialog.Control(sevrakDialog::kConvert), Qt::LeftButton);
    EXPECT_EQ(answers.Answered(), 1u);  // the report, no error
    const std::string module = folder_.dir().Path("song.xm");
    EXPECT_TRUE(fs::exists(module));
    EXPECT_EQ(frame->Gadget().Text(), "Saved " + module);
    EXPECT_EQ(dialog.Settings().Quantize, ConvSettings::kQuantizeAuto);  // "Auto" stays "Auto"
    ExpectBackOnTheMainDialog(*frame);

    // Closing the frame is what writes the settings, so the file is read only after it. "Auto" is
    // stored as -1.
    frame->close();
    EXPECT_EQ(Keys(folder_.dir().Read("SEVRAK.INI")).at("Quantize"), "-1");
}

TEST_F(DesktopTest, ExitSavesEveryKeyAndClosingTheFrameSavesTheSame)
{
    std::string afterExit;
    // EXIT goes first and its file is kept as the measure. The second round starts from that file,
    // makes the same changes and closes the frame instead; the two files must be equal to the last
    // byte.
    for (const bool viaExit : {true, false}) {
        auto frame = Start();
        ConvSettings& settings = frame->Dialog().Settings();
        settings.Quantize = 2;
        settings.ChanMask[0] = 1;
        settings.ChanOff[9] = 1;
        if (viaExit)
            QTest::mouseClick(frame->Dialog().Control(sevrakDialog::kExit), Qt::LeftButton);
        else
            EXPECT_TRUE(frame->close());
        EXPECT_FALSE(frame->isVisible());

        const std::string saved = folder_.dir().Read("SEVRAK.INI");
        const auto keys = Keys(saved);
        for (const char* key : kEveryKey) EXPECT_EQ(keys.count(key), 1u) << key;
        EXPECT_EQ(keys.at("Quantize"), "2");
        // Each mask is written as 8 hexadecimal digits: ChanMask[0] = 1 gives "00000001", and the
        // 56 digits after it are seven more masks, untouched with all bits set.
        EXPECT_EQ(keys.at("Cflags1"), "00000001" + std::string(56, 'f'));
        // One digit for each of the 16 channels, counted from 0, so ChanOff[9] is the tenth digit.
        EXPECT_EQ(keys.at("ChanOff"), "0000000001000000");
        EXPECT_EQ(keys.at("PatchConfigFile"), kShippedPatchSet);
        if (viaExit)
            afterExit = saved;
        else
            EXPECT_EQ(saved, afterExit);
    }
}

// A first run whose settings folder cannot be made: EXIT says so and
// which file, and still ends.
TEST_F(DesktopTest, ExitThatCannotSaveTheSettingsSaysWhy)
{
    // With no settings file in the work folder the program turns to the user's settings folder.
    // That one is put below a plain file, where no folder can be made, so the system answers "Not
    // a directory". All of it must be done before Start().
    std::filesystem::remove(folder_.dir().Path("SEVRAK.INI"));
    const std::string blocked = folder_.dir().Write("not-a-folder", "");
    setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    auto frame = Start();
    JobSeen seen;
    test::ModalAnswers answers({AnswerError(seen)});
    QTest::mouseClick(frame->Dialog().Control(sevrakDialog::kExit), Qt::LeftButton);
    EXPECT_EQ(answers.Answered(), 1u);
    EXPECT_EQ(seen.errorCaption, "Settings File Error");
    EXPECT_EQ(seen.errorText, QString::fromStdString("Can't write the settings file - " + blocked +
                                                     "/sevrak/SEVRAK.INI (Not a directory)"));
    EXPECT_FALSE(seen.errorOffersHelp);
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(std::filesystem::exists(folder_.dir().Path("SEVRAK.INI")));
}

TEST_F(DesktopTest, ASettingsFileInUtf16IsSaidAtTheStartAndKeptAtExit)
{
    // The two bytes FF FE mark UTF-16 with the low byte first. Each ASCII character then becomes
    // itself and a zero byte, so "C" is written as 43 00.
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("[Config]\nChannels=12\n")) utf16 += std::string{c, '\0'};
    const std::string path = folder_.dir().Write("SEVRAK.INI", utf16);
    JobSeen seen;
    // The error comes up while the window is starting, so the answer has to be ready before
    // Start() and not just before a click.
    test::ModalAnswers answers({AnswerError(seen)});
    auto frame = Start();
    EXPECT_EQ(answers.Answered(), 1u);
    EXPECT_EQ(seen.errorCaption, "Settings File Error");
    EXPECT_EQ(seen.errorText,
              QString::fromStdString("Can't read the settings file - " + path + " (the file is in UTF-16; save it as UTF-8)"));
    EXPECT_EQ(frame->Dialog().Settings().Channels, 0) << "the defaults, not a guess at the file";
}

TEST_F(DesktopTest, OddSettingsLoadInRangeAndAMissingPatchSetIsSaid)
{
    // Each line is wrong in its own way: numbers below or above their range, a word for a number,
    // hexadecimal digits that break off, a channel list that is too short, and a patch set that
    // does not exist.
    folder_.WriteSettings("Resample=10\nDefTempo=500\nCflags1=0000000fzz\nChanOff=0000000001\n"
                          "Quantize=x\nPatchConfigFile=missing.svp\nVolumeBoost=-1000\nChannels=-1\n");
    JobSeen seen;
    test::ModalAnswers answers({AnswerError(seen)});
    auto frame = Start();
    EXPECT_EQ(seen.errorCaption, "Patch File Load Error");
    EXPECT_EQ(seen.errorText, "Patch file - missing.svp does not exist");
    EXPECT_FALSE(seen.errorOffersHelp);

    const ConvSettings& s = frame->Dialog().Settings();
    // Numbers out of range move to the nearest limit: 10 is raised to 25 here, and 500 is lowered
    // to 300 in the next line.
    EXPECT_EQ(s.Resample, 25);
    EXPECT_EQ(s.DefTempo, 300);
    EXPECT_EQ(s.VolumeBoost, 0);
    EXPECT_EQ(s.Channels, 0);
    EXPECT_EQ(s.Quantize, 0);    // not a number
    // The first 8 digits, 0000000f, make mask 0, which is 15. The "zz" where mask 1 would begin is
    // no number and gives 0.
    EXPECT_EQ(s.ChanMask[0], 15u);
    EXPECT_EQ(s.ChanMask[1], 0u);  // past the value's end
    // Ten digits were given and the last is 1, which is channel 9 counted from 0. The six channels
    // without a digit stay at 0.
    for (int c = 0; c < 16; ++c) EXPECT_EQ(s.ChanOff[c], c == 9 ? 1 : 0) << c;
    EXPECT_EQ(s.PatchConfigFile, "");

    frame->close();
    // The corrected values are what is saved, so the odd ones are gone from the file after one
    // run.
    const auto saved = Keys(folder_.dir().Read("SEVRAK.INI"));
    EXPECT_EQ(saved.at("PatchConfigFile"), "");
    EXPECT_EQ(saved.at("DefTempo"), "300");
    EXPECT_EQ(saved.at("VolumeBoost"), "0");
    EXPECT_EQ(saved.at("Channels"), "0");
    EXPECT_EQ(saved.at("Resample"), "25");
}

TEST_F(DesktopTest, ADroppedFileOpensTheMIDIFilePageAtIt)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    // Starts from another page, so that the change to page 1 must come from the drop.
    QTest::mouseClick(dialog.Tab(3), Qt::LeftButton);
    const std::string song = Song("dropped.mid");

    // The events keep only a pointer to the data, so it has to live until both have been sent.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(song))});
    // A real drag enters before it drops, and the window must accept the entry for a drop to
    // follow, so both events are sent in that order.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame.get(), &drop);

    EXPECT_EQ(dialog.CurrentPage(), 1);
    EXPECT_EQ(dialog.Settings().MIDIFileName, song);
    // The page's file list has moved to the dropped file's folder, not just the name in the field.
    EXPECT_EQ(dialog.MIDIFile().Directory(), folder_.dir().path().string());
    EXPECT_EQ(dialog.PageObject(1).Window()->ControlText(MIDIFileDialog::kFileName), QString::fromStdString(song));
}

} // namespace
} // namespace sevrak::ui
