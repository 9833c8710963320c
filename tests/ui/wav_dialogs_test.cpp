/*
 * Drives the dialog that picks a WAV and the window that reports a conversion through real
 * widgets, with clicks, key presses and scroll bar steps, and reads the results back from the
 * controls. The fixture builds a small tree of sound files on disk, and the tests open the dialog
 * on it with a path string that the dialog takes by reference and rewrites as files are chosen.
 * Some tests show the window without blocking and act on it directly. Where a modal window blocks
 * the caller, the actions are queued in ModalAnswers beforehand and run while that window is up.
 */
#include "instruments/ui/wav_dialogs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <filesystem>
#include <string>

#include "controls/help_window.h"
#include "controls/owner_lists.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/file_search.h"
#include "tests/support/scratch_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_writer.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

namespace fs = std::filesystem;

// A folder of sounds: WAVs under any name, a stereo one, files that are no
// WAV, and a folder of more.
class WAVFileDialogTest : public ::testing::Test {
protected:
    WAVFileDialogTest() : back_(fs::current_path())
    {
        // Creates sounds as well as kit, so it has to come before the files written below.
        fs::create_directories(Path("sounds/kit"));
        // None of the expected lists names this folder, so they also check that it is left out.
        fs::create_directories(Path("sounds/.hidden"));
        // 1000 samples of 16 bits make 2000 bytes, the size the dialog is expected to show; the
        // rate differs from the other mono files so that stale figures would be noticed.
        test::WriteBytes(Path("sounds/snare.wav"), wav::Mono(std::vector<int32_t>(1000, 100), 22050, 16));
        // A real WAV under another extension: it must be listed, which a filter on names would
        // miss. 300 samples of 8 bits make 300 bytes.
        test::WriteBytes(Path("sounds/hat.dat"), wav::Mono(std::vector<int32_t>(300, 5), 11025, 8));
        // Well formed, so it is listed, but with two channels, so choosing it brings up an error.
        test::WriteBytes(Path("sounds/stereo.wav"),
                         wav::Build({.chunks = {wav::FormatChunk({.channels = 2}), wav::DataChunk({1, 2, 3, 4}, 16)}}));
        // Named like a WAV without being one, so it must stay out of the lists.
        dir_.Write("sounds/notes.wav", "not a recording");
        dir_.Write("sounds/readme.txt", "text");
        test::WriteBytes(Path("sounds/kit/kick.wav"), wav::Mono(std::vector<int32_t>(50, 1), 44100, 16));
    }

    std::string Path(const std::string& name) const { return dir_.Path(name); }

    // The names of the files and folders listed after the folders of the path.
    static QStringList Contents(const WAVFileDialog& dialog)
    {
        auto* list = dialog.Control<FileListBox>(WAVFileDialog::kFileList);
        QStringList names;
        // Rows are taken in list order, so comparing the result checks the sorting as well as
        // which names are there. Rows of a lower kind, such as the parent folders, are skipped
        // here but can still be double-clicked.
        for (int row = 0; row < list->count(); ++row)
            if (list->Entry(row).kind >= 5) names << list->Entry(row).name;
        return names;
    }

    // Declared before back_ and therefore destroyed after it: the folder outlives the guard on the
    // current directory.
    test::TempDir dir_;
    test::InDirectory back_;  // the dialog moves the current directory
};

TEST_F(WAVFileDialogTest, OpenedOnAFolderShowsNoFileTheDefaultsAndOnlyWAVs)
{
    // The trailing slash leaves the file name empty, which is how a caller names a folder and
    // proposes no file.
    std::string path = Path("sounds") + "/";
    const std::string before = CurrentDirectory();
    WAVFileDialog dialog(nullptr, path, "Select a WAV to convert into a XI");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Select a WAV to convert into a XI");
    // The constructor alone has already cleared the caller's string; nothing has been clicked yet.
    EXPECT_EQ(path, "");
    EXPECT_EQ(dialog.Directory(), Path("sounds"));
    EXPECT_EQ(CurrentDirectory(), before);  // the process's current directory stays
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kPath), "");
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kSize), "");
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kRate), "");
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kStartLevel), "5%");
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kEndLevel), "2%");
    EXPECT_FALSE(dialog.Control<QCheckBox>(WAVFileDialog::kMaximize)->isChecked());
    // The getters give plain numbers, 5 and 2, for what the labels show as 5% and 2%.
    EXPECT_EQ(dialog.StartLevel(), 5);
    EXPECT_EQ(dialog.EndLevel(), 2);
    EXPECT_FALSE(dialog.Maximize());
    // Folders, then the files that really are WAVs, whatever their names.
    EXPECT_EQ(Contents(dialog), QStringList({"kit", "hat.dat", "snare.wav", "stereo.wav"}));
    test::SaveScreenshot(dialog, "wav-file-dialog-folder");

    QTest::mouseClick(dialog.Control(WAVFileDialog::kOK), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(path, "");  // OK without a chosen file: the callers do nothing
}

TEST_F(WAVFileDialogTest, WalksFoldersAndShowsTheChosenFilesFigures)
{
    std::string path = Path("sounds") + "/";
    WAVFileDialog dialog(nullptr, path, "Select a WAVE to insert into this drum XI");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // The same list widget is used for the whole walk: entering a folder changes its rows, not the
    // widget.
    auto* list = dialog.Control<FileListBox>(WAVFileDialog::kFileList);

    // The double click writes the path at once, without waiting for OK.
    test::DoubleClickItem(list, "snare.wav");
    EXPECT_EQ(path, Path("sounds/snare.wav"));
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kPath), QString::fromStdString(Path("sounds/snare.wav")));
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kSize), "2000");
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kRate), "22050");
    EXPECT_TRUE(dialog.Control<QCheckBox>(WAVFileDialog::kSixteenBit)->isChecked());
    EXPECT_EQ(Contents(dialog), QStringList({"kit", "hat.dat", "snare.wav", "stereo.wav"}));  // not refilled
    test::SaveScreenshot(dialog, "wav-file-dialog-chosen");

    // Goes from a 16-bit file to an 8-bit one, so the check box has to be cleared again, not just
    // left as it was.
    test::DoubleClickItem(list, "hat.dat");
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kSize), "300");
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kRate), "11025");
    EXPECT_FALSE(dialog.Control<QCheckBox>(WAVFileDialog::kSixteenBit)->isChecked());

    test::DoubleClickItem(list, "kit");
    EXPECT_EQ(dialog.Directory(), Path("sounds/kit"));
    EXPECT_EQ(Contents(dialog), QStringList({"kick.wav"}));
    test::DoubleClickItem(list, "kick.wav");
    EXPECT_EQ(path, Path("sounds/kit/kick.wav"));
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kRate), "44100");

    test::DoubleClickItem(list, "kit");  // the folder shown: nothing changes
    EXPECT_EQ(dialog.Directory(), Path("sounds/kit"));
    // The parent is reached through its own row among the path's folders, a row that Contents
    // leaves out.
    test::DoubleClickItem(list, "sounds");
    EXPECT_EQ(dialog.Directory(), Path("sounds"));
    EXPECT_EQ(Contents(dialog), QStringList({"kit", "hat.dat", "snare.wav", "stereo.wav"}));
}

TEST_F(WAVFileDialogTest, EnterAndSpaceWalkFoldersAndChooseAFileAndTheWindowStaysOpen)
{
    std::string path = Path("sounds") + "/";
    WAVFileDialog dialog(nullptr, path, "Select a WAVE to insert into this drum XI");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto* list = dialog.Control<FileListBox>(WAVFileDialog::kFileList);
    list->setFocus();
    // Looks the line up by name at each press, because the rows change whenever a folder is
    // entered.
    const auto press = [&](const QString& name, Qt::Key key) { test::PressOnLine(list, name, key); };
    press("snare.wav", Qt::Key_Return);
    EXPECT_EQ(path, Path("sounds/snare.wav"));
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kRate), "22050");
    // In a QDialog, an Enter that the focused widget does not take can press the default button. A
    // window still open shows that the list used the key itself.
    EXPECT_TRUE(dialog.isVisible());
    press("kit", Qt::Key_Space);
    EXPECT_EQ(dialog.Directory(), Path("sounds/kit"));
    press("kick.wav", Qt::Key_Space);
    EXPECT_EQ(path, Path("sounds/kit/kick.wav"));
    press("sounds", Qt::Key_Return);
    EXPECT_EQ(dialog.Directory(), Path("sounds"));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(WAVFileDialogTest, FileThatIsNoUsableWAVSaysWhyAndKeepsTheFiguresBefore)
{
    std::string path = Path("sounds/snare.wav");
    WAVFileDialog dialog(nullptr, path, "Select a WAV to convert into a XI");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(path, Path("sounds/snare.wav"));  // proposed by the caller
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kRate), "22050");

    // Kept outside the lambda so that the texts can be compared after the error window has closed.
    QString caption, text;
    // Has to exist before the double click below, which brings up the modal error and does not get
    // past it until the lambda presses OK.
    test::ModalAnswers answers({[&](QWidget* modal) {
        auto* error = qobject_cast<ErrorDialog*>(modal);
        // A failed ASSERT leaves only this lambda, not the test; caption and text would then stay
        // empty and fail their checks below.
        ASSERT_NE(error, nullptr);
        caption = error->windowTitle();
        text = error->ControlText(ErrorDialog::kText);
        EXPECT_TRUE(error->Control(ErrorDialog::kHelp)->isVisible());
        test::SaveScreenshot(*error, "wav-file-dialog-stereo-error");
        QTest::mouseClick(error->Control(ErrorDialog::kOK), Qt::LeftButton);
    }});
    test::DoubleClickItem(dialog.Control<FileListBox>(WAVFileDialog::kFileList), "stereo.wav");
    EXPECT_EQ(answers.Answered(), 1u);
    EXPECT_EQ(caption, "WAVE Error");
    EXPECT_EQ(text, "Only mono WAVEs are allowed. This WAVE is not mono.");
    EXPECT_EQ(path, Path("sounds/stereo.wav"));  // chosen all the same
    // Path and figures now belong to different files: the path names stereo.wav, while 2000 bytes
    // is still the size of snare.wav. The stereo file holds only four 16-bit samples.
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kSize), "2000");
    EXPECT_EQ(dialog.ControlText(WAVFileDialog::kRate), "22050");
}

TEST_F(WAVFileDialogTest, MissingFolderStartsInTheCurrentDirectoryWithNoFile)
{
    // Makes sounds the current directory before the dialog is built, so the fallback folder is
    // known and has contents to compare.
    const test::InDirectory inSounds(Path("sounds"));
    // The folder nowhere is never created, so neither the folder nor the file proposed can be
    // used.
    std::string path = Path("nowhere/snare.wav");
    WAVFileDialog dialog(nullptr, path, "Select a WAV to convert into a XI");
    EXPECT_EQ(path, "");
    EXPECT_EQ(dialog.Directory(), Path("sounds"));
    EXPECT_EQ(Contents(dialog), QStringList({"kit", "hat.dat", "snare.wav", "stereo.wav"}));
}

TEST_F(WAVFileDialogTest, ReturnsTheOptionsAsSet)
{
    std::string path = Path("sounds") + "/";
    WAVFileDialog dialog(nullptr, path, "Select a WAV to convert into a XI");
    // Neither Accepted (1) nor Rejected (0), so the check below depends on what exec returns.
    int result = -1;
    // exec blocks until the window closes, so everything the user does is queued here first and
    // runs inside its event loop.
    test::ModalAnswers answers({[&](QWidget* modal) {
        auto& shown = *qobject_cast<WAVFileDialog*>(modal);
        auto* start = shown.Control<QScrollBar>(WAVFileDialog::kStartBar);
        auto* end = shown.Control<QScrollBar>(WAVFileDialog::kEndBar);
        EXPECT_EQ(start->minimum(), 0);
        EXPECT_EQ(start->maximum(), 50);
        EXPECT_EQ(end->minimum(), 0);
        EXPECT_EQ(end->maximum(), 10);
        // A page step adds 10 and the single step after it adds 1: 5 + 10 + 1 gives the 16%
        // expected below.
        start->triggerAction(QAbstractSlider::SliderPageStepAdd);  // 5 + 10
        start->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        // From 2 the steps give 1, 0 and 0 again, since a slider does not go below its minimum.
        for (int i = 0; i < 3; ++i) end->triggerAction(QAbstractSlider::SliderSingleStepSub);  // stops at 0
        QTest::mouseClick(shown.Control(WAVFileDialog::kMaximize), Qt::LeftButton);
        EXPECT_EQ(shown.ControlText(WAVFileDialog::kStartLevel), "16%");
        EXPECT_EQ(shown.ControlText(WAVFileDialog::kEndLevel), "0%");
        test::DoubleClickItem(shown.Control<FileListBox>(WAVFileDialog::kFileList), "snare.wav");
        QTest::mouseClick(shown.Control(WAVFileDialog::kOK), Qt::LeftButton);
    }});
    result = dialog.exec();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(path, Path("sounds/snare.wav"));
    // Read after exec has returned: the options must outlast the closing of the window, because
    // callers fetch them then.
    EXPECT_EQ(dialog.StartLevel(), 16);
    EXPECT_EQ(dialog.EndLevel(), 0);
    EXPECT_TRUE(dialog.Maximize());
}

TEST_F(WAVFileDialogTest, CancelAndHelp)
{
    std::string path = Path("sounds") + "/";
    WAVFileDialog dialog(nullptr, path, "Select a WAV to convert into a XI");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTest::mouseClick(dialog.Control(WAVFileDialog::kHelp), Qt::LeftButton);
    // The help window is looked up as a child of the dialog, and it is still there when Cancel is
    // pressed.
    auto* help = dialog.findChild<HelpWindow*>();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->Context(), 10017);
    QTest::mouseClick(dialog.Control(WAVFileDialog::kCancel), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(SampleConvInfoDialog, ShowsTheFiguresOfTheConversion)
{
    // 8-bit data cut by 1200 bytes at the start and 300 at the end, peak 100.
    WAVInfo info;
    // The figures are filled in by hand, so no conversion runs. The dialog adds the cuts itself:
    // 1200 + 300 = 1500.
    info.startCut = 1200;
    info.endCut = 300;
    // A factor, shown as a percentage with one decimal: 1.27 becomes 127.0%.
    info.volumeScale = 1.27;
    SampleConvInfoDialog dialog(nullptr, info);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Conversion Info");
    EXPECT_EQ(dialog.ControlText(SampleConvInfoDialog::kStartCut), "Start\t: 1200");
    EXPECT_EQ(dialog.ControlText(SampleConvInfoDialog::kEndCut), "End\t: 300");
    EXPECT_EQ(dialog.ControlText(SampleConvInfoDialog::kTotal), "Total\t: 1500");
    EXPECT_EQ(dialog.ControlText(SampleConvInfoDialog::kVolumeScale), "127.0%");
    test::SaveScreenshot(dialog, "conversion-info");
    QTest::mouseClick(dialog.Control(SampleConvInfoDialog::kOK), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
} // namespace sevrak::ui
