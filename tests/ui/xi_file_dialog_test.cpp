/*
 * Checks the dialog that picks an XI instrument: what it shows for the file proposed, how mouse
 * and keyboard walk folders, and what the caller's path holds after OK or Cancel. The fixture
 * writes whole, damaged and fake instruments into a temporary folder and makes that folder
 * current. Each test builds a dialog on a path and hands its actions to Run, which performs them
 * while the dialog is modal and then presses the closing button. Checks on the controls therefore
 * sit inside the lambdas, and checks on the result and the path follow them.
 */
#include "patches/ui/xi_file_dialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <filesystem>
#include <functional>
#include <string>

#include "controls/owner_lists.h"
#include "tests/support/xi_writer.h"
#include "tests/ui/ui_support.h"

namespace sevrak::ui {
namespace {

namespace fs = std::filesystem;

const QString kCaption = QStringLiteral("Select an instrument for MIDI Prog 1");

class XIFileDialogTest : public ::testing::Test {
protected:
    // xi/ holds XIs whatever their names, a text file named like one and a
    // damaged XI; xi/sub one more XI. The tests run from the top folder.
    XIFileDialogTest()
    {
        fs::create_directories(dir_.path() / "xi" / "sub");
        Write("xi/grand.xi", "Grand Piano", {"Soft", "Hard"});
        Write("xi/organ.dat", "Organ", {"Pipe"});
        Write("xi/sub/bell.xi", "Bell", {"Ding"});
        dir_.Write("xi/piano.xi", "not an instrument");
        // The name lies ahead of the cut, so the dialog can still show "Short" although the
        // samples cannot be read.
        xi::Instrument cut{.name = "Short", .samples = {{.name = "One"}, {.name = "Two"}}};
        // The first sample header starts at byte 298 and takes 40 bytes, so the second starts at
        // 338; the file ends 10 bytes into it, at 348.
        cut.cutAt = 298 + 40 + 10;  // inside the second sample header
        const xi::Bytes bytes = xi::Build(cut);
        // Write takes a string; building it from the iterator pair keeps zero bytes, which a C
        // string would end at.
        dir_.Write("xi/short.xi", std::string(bytes.begin(), bytes.end()));
    }

    void Write(const std::string& name, const std::string& instrument, const std::vector<std::string>& samples)
    {
        xi::Instrument in{.name = instrument};
        // Every sample gets the same three points, since the tests look only at the names.
        for (const std::string& sample : samples) in.samples.push_back({.name = sample, .points = {0, 50, -50}});
        const xi::Bytes bytes = xi::Build(in);
        dir_.Write(name, std::string(bytes.begin(), bytes.end()));
    }

    // Runs the dialog modally, as the Patches page does: the user does
    // `actions`, then presses `button`.
    static int Run(XIFileDialog& dialog, const std::function<void()>& actions, int button)
    {
        // Queued before exec, which does not return until the button is pressed. The references
        // captured stay valid because exec ends before Run does.
        test::ModalAnswers answers({[&](QWidget*) {
            actions();
            QTest::mouseClick(dialog.Control(button), Qt::LeftButton);
        }});
        return dialog.exec();
    }

    static QStringList Lines(const XIFileDialog& dialog, int id)
    {
        auto* list = dialog.Control<QListWidget>(id);
        QStringList lines;
        // Keeps every row, so the heading "Samples" comes first in each expected list, even when
        // no file is chosen.
        for (int row = 0; row < list->count(); ++row) lines << list->item(row)->text();
        return lines;
    }

    // The sub-folders and XIs of the folder shown, as the browser lists them.
    static QStringList Contents(const XIFileDialog& dialog)
    {
        auto* list = dialog.Control<FileListBox>(XIFileDialog::kFileList);
        QStringList names;
        // Parent folders have a lower kind and are left out; a test can still double-click them by
        // name.
        for (int row = 0; row < list->count(); ++row)
            if (const FileListEntry entry = list->Entry(row); entry.kind >= 5) names << entry.name;
        return names;
    }

    static void DoubleClick(XIFileDialog& dialog, const QString& name)
    {
        test::DoubleClickItem(dialog.Control<FileListBox>(XIFileDialog::kFileList), name);
    }

    static QString Q(const std::string& text) { return QString::fromStdString(text); }

    test::TempDir dir_;
    // Must follow dir_, whose path it is built from. Being destroyed first, it is also gone before
    // the temporary folder is.
    test::InDirectory inside_{dir_.path()};
};

TEST_F(XIFileDialogTest, OpensOnAnXIInItsFolderAndOKReturnsTheSamePath)
{
    // A separate copy to compare with, because the dialog holds path by reference and may write to
    // it.
    const std::string grand = dir_.Path("xi/grand.xi");
    std::string path = grand;
    XIFileDialog dialog(nullptr, path, kCaption);
    const int result = Run(dialog, [&] {
        EXPECT_EQ(dialog.windowTitle(), kCaption);
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kFileName), Q(grand));
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kInstrumentName), "Grand Piano");
        EXPECT_EQ(Lines(dialog, XIFileDialog::kSampleList), QStringList({"Samples", "Soft", "Hard"}));
        // organ.dat is an XI; piano.xi is not.
        EXPECT_EQ(Contents(dialog), QStringList({"sub", "grand.xi", "organ.dat", "short.xi"}));
        EXPECT_EQ(dialog.Control<TrackListBox>(XIFileDialog::kSampleList)->HeaderColour(), QColor(255, 0, 0));
        test::SaveScreenshot(dialog, "xi-file-dialog");
    }, XIFileDialog::kOK);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(path, grand);
}

TEST_F(XIFileDialogTest, DoubleClicksWalkFoldersAndPickAFile)
{
    std::string path = dir_.Path("xi/grand.xi");
    XIFileDialog dialog(nullptr, path, kCaption);
    const int result = Run(dialog, [&] {
        // Entering a folder refills the browser but chooses nothing, so the file name still shows
        // the earlier XI.
        DoubleClick(dialog, "sub");
        EXPECT_EQ(Contents(dialog), QStringList({"bell.xi"}));
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kFileName), Q(dir_.Path("xi/grand.xi")));  // no file yet
        DoubleClick(dialog, "bell.xi");
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kFileName), Q(dir_.Path("xi/sub/bell.xi")));
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kInstrumentName), "Bell");
        EXPECT_EQ(Lines(dialog, XIFileDialog::kSampleList), QStringList({"Samples", "Ding"}));

        DoubleClick(dialog, "sub");  // the folder shown: nothing changes
        EXPECT_EQ(dialog.Chooser().Folder(), dir_.Path("xi/sub"));
        // Goes up through the parent's row, which Contents does not return.
        DoubleClick(dialog, "xi");
        EXPECT_EQ(dialog.Chooser().Folder(), dir_.Path("xi"));
        // A damaged XI is listed and can be chosen. Only its sample names give way to a warning
        // line, and OK returns its path like that of any other file.
        DoubleClick(dialog, "short.xi");
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kFileName), Q(dir_.Path("xi/short.xi")));
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kInstrumentName), "Short");
        EXPECT_EQ(Lines(dialog, XIFileDialog::kSampleList), QStringList({"Samples", "** CORRUPT FILE **"}));
        test::SaveScreenshot(dialog, "xi-file-dialog-corrupt");
    }, XIFileDialog::kOK);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(path, dir_.Path("xi/short.xi"));
    EXPECT_EQ(fs::current_path(), dir_.path());  // the chooser keeps to its own folder
}

TEST_F(XIFileDialogTest, EnterAndSpaceWalkFoldersAndPickAFileAndTheWindowStaysOpen)
{
    std::string path = dir_.Path("xi/grand.xi");
    XIFileDialog dialog(nullptr, path, kCaption);
    const int result = Run(dialog, [&] {
        auto* list = dialog.Control<FileListBox>(XIFileDialog::kFileList);
        list->setFocus();
        // Finds the line by name at each press, as the rows change with the folder.
        const auto press = [&](const QString& name, Qt::Key key) { test::PressOnLine(list, name, key); };
        press("sub", Qt::Key_Return);
        EXPECT_EQ(dialog.Chooser().Folder(), dir_.Path("xi/sub"));
        // Return and Space are swapped between folders and files over these four presses, so both
        // keys are tried on both kinds of row.
        press("bell.xi", Qt::Key_Space);
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kFileName), Q(dir_.Path("xi/sub/bell.xi")));
        press("xi", Qt::Key_Space);
        EXPECT_EQ(dialog.Chooser().Folder(), dir_.Path("xi"));
        press("short.xi", Qt::Key_Return);
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kFileName), Q(dir_.Path("xi/short.xi")));
        EXPECT_TRUE(dialog.isVisible());  // Enter chose the file and left OK to the user
        EXPECT_TRUE(list->currentItem()->isSelected());
        test::SaveScreenshot(dialog, "xi-file-dialog-keyboard");
    }, XIFileDialog::kOK);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(path, dir_.Path("xi/short.xi"));
}

TEST_F(XIFileDialogTest, CancelLeavesThePathAsItWas)
{
    std::string path = dir_.Path("xi/grand.xi");
    XIFileDialog dialog(nullptr, path, kCaption);
    // organ.dat is a valid XI, so the choice itself succeeds; Cancel alone must keep it from the
    // caller. The WAV dialog differs here, as it writes the path on the double click.
    const int result = Run(dialog, [&] { DoubleClick(dialog, "organ.dat"); }, XIFileDialog::kCancel);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(path, dir_.Path("xi/grand.xi"));
}

TEST_F(XIFileDialogTest, MissingFolderProposesNothingAndOKReturnsAnEmptyPath)
{
    // The folder gone does not exist, so the dialog falls back to the current directory. The
    // fixture has set that to the temporary folder, whose only entry is xi.
    std::string path = dir_.Path("gone/grand.xi");
    XIFileDialog dialog(nullptr, path, kCaption);
    const int result = Run(dialog, [&] {
        EXPECT_EQ(dialog.Chooser().Folder(), dir_.path().string());  // the current directory
        EXPECT_EQ(Contents(dialog), QStringList({"xi"}));
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kFileName), "");
        EXPECT_EQ(dialog.ControlText(XIFileDialog::kInstrumentName), "");
        EXPECT_EQ(Lines(dialog, XIFileDialog::kSampleList), QStringList({"Samples"}));
    }, XIFileDialog::kOK);
    EXPECT_EQ(result, QDialog::Accepted);
    // Accepted can come with an empty path, so a caller has to test the path as well as the
    // result.
    EXPECT_EQ(path, "");
}

} // namespace
} // namespace sevrak::ui
