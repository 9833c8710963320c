/*
 * Drives the MIDI file page of the real dialog with simulated mouse and keys and checks what a
 * user would see: list rows, tool tips, button texts, pixels, and the stored file name. Tests
 * write small MIDI files into the fixture's folder, start the frame, hand the page a path through
 * ChooseFile or OpenMIDIFile, then read its controls back. Later steps in a test build on the
 * selection, folder or playing state left by earlier ones, so their order matters. The preview
 * audio setting is shared beyond a single frame, which is why tests that change it put a working
 * one in place before they end.
 */
#include "app/ui/midi_file_page.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <filesystem>
#include <fstream>

#include "app/midi_preview.h"
#include "app/ui/my_button.h"
#include "controls/owner_lists.h"
#include "controls/text.h"
#include "engine/midi_probe.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/mci.h"
#include "scripts/smf_writer.h"
#include "tests/support/soundless.h"
#include "tests/ui/desktop_fixture.h"

namespace sevrak::ui {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// opened by the page right after the call. Binary mode keeps a 0x0A byte in the song from being
// widened to a line end on Windows. The folder must exist already, as ofstream creates none.
void WriteBytes(const fs::path& path, const smf::Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A song of `seconds` at 120 BPM on one note.
smf::Bytes SongBytes(int format, double seconds, const char* name = nullptr)
{
    smf::Track track;
    if (name) track.name(0, name);
    // 120 BPM is 2 quarter notes a second at 96 ticks each: 0.5 seconds gives 96 ticks, 120
    // seconds gives 23040. The cast drops fractions, so 0.2 seconds gives 38 ticks.
    track.noteOn(0, 1, 60, 100).noteOff(static_cast<uint32_t>(seconds * 2 * 96), 1, 60).end();
    return smf::File(static_cast<uint16_t>(format), 96, {track});
}

// The tool tip shown when the mouse rests at `at` on the widget.
QString ToolTipAt(QWidget* widget, QPoint at)
{
    // Any earlier tip is dismissed first, so that its text is not taken for the answer. The event
    // is then sent directly, without waiting for the hover delay; `at` is in the widget's own
    // coordinates, and an empty string means that no tip came up.
    QToolTip::hideText();
    QHelpEvent rest(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &rest);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Adds a prepared music folder to the desktop fixture, which supplies Start and the folder the
// tests write in.
class MIDIFilePageTest : public DesktopTest {
protected:
    // music/midi with MIDI files among others, and folders to go into.
    fs::path MakeMusicFolder()
    {
        // The contents are picked so that each rule of the list has a case: "Zeta" sorts before
        // "alpha" only in byte order, b.dat is MIDI by content but not by extension, and notes.mid
        // the other way round. The format 2 song and the names with a leading dot are expected to
        // stay out of the list.
        const fs::path midi = folder_.dir().path() / "music" / "midi";
        fs::create_directories(midi / "alpha");
        fs::create_directories(midi / "Zeta");
        fs::create_directories(midi / ".git");
        smf::Track piano, bass, unnamed;
        piano.name(0, "Piano").noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end();
        bass.name(0, "Bass").noteOn(0, 2, 40, 100).noteOff(96, 2, 40).end();
        // A track without a name: the track list is expected to give it no row.
        unnamed.noteOn(0, 3, 50, 100).noteOff(96, 3, 50).end();
        WriteBytes(midi / "a.mid", smf::File(1, 96, {piano, bass, unnamed}));
        WriteBytes(midi / "b.dat", SongBytes(0, 0.5));
        WriteBytes(midi / "format2.mid", SongBytes(2, 0.5));
        WriteBytes(midi / ".hidden.mid", SongBytes(0, 0.5));
        std::ofstream(midi / "notes.mid") << "not a MIDI file at all";
        return midi;
    }
};

TEST_F(MIDIFilePageTest, FirstStartShowsNoNoteAndAMissingFileCannotBeOpened)
{
    auto frame = Start();
    BaseDialog* page = frame->Dialog().PageObject(1).Window();
    EXPECT_EQ(page->ControlText(MIDIFileDialog::kFileName), "");
    auto* tracks = page->Control<TrackListBox>(MIDIFileDialog::kTrackList);
    // No file is chosen yet: nothing to say of one.
    EXPECT_EQ(test::ListTexts(tracks), QStringList({"Tracks"}));
    test::SaveScreenshot(*frame, "midi-file-page-first-start");

    frame->Dialog().OpenMIDIFile(folder_.dir().Path("gone.mid"));
    EXPECT_EQ(test::ListTexts(tracks), QStringList({"Tracks", "** CAN'T OPEN FILE **"}));

    // The note shows whole: over as many lines as it needs, inside the list
    // and two pixels clear of its sides.
    const QRect row = tracks->visualItemRect(tracks->item(1));
    // The text is measured in the row less 2 pixels on each side, with 1000 pixels of height so
    // that wrapping is never cut short. Word wrap cannot break a single long word, which would
    // make the rectangle wider than the room; hence the width is checked as well as the height.
    const QRect room = row.adjusted(2, 0, -2, 0);
    const QRect text = tracks->fontMetrics().boundingRect(QRect(room.left(), room.top(), room.width(), 1000),
                                                          Qt::AlignHCenter | Qt::TextWordWrap, tracks->item(1)->text());
    EXPECT_TRUE(tracks->viewport()->rect().contains(row)) << row.width() << " > " << tracks->viewport()->width();
    EXPECT_LE(text.width(), room.width());
    EXPECT_LE(text.height(), row.height());
    test::SaveScreenshot(*frame, "midi-file-page-cant-open");
}

TEST_F(MIDIFilePageTest, APathOrTrackNameTooLongToShowIsWholeInItsToolTip)
{
    const fs::path folder = folder_.dir().path() / "a folder with a name long enough to fill the field";
    fs::create_directories(folder);
    const fs::path song = folder / "song.mid";
    // Longer than the list shows: cut at kTrackNameMax characters, whole in the tip.
    const std::string longName = std::string(kTrackNameMax, 'W') + " and eleven";
    WriteBytes(song, SongBytes(0, 0.5, longName.c_str()));
    auto frame = Start();
    MIDIFileDialog& page = frame->Dialog().MIDIFile();
    page.ChooseFile(song.string());

    // The field is disabled, and still shows its tip when the mouse rests on it.
    auto* field = page.Window()->Control<QLineEdit>(MIDIFileDialog::kFileName);
    // Guards the premise: if the path fitted the field, the tip would prove nothing about cut
    // text.
    ASSERT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->width());
    EXPECT_EQ(ToolTipAt(field, field->rect().center()), QString::fromStdString(song.string()));
    auto* tracks = page.Window()->Control<TrackListBox>(MIDIFileDialog::kTrackList);
    ASSERT_EQ(tracks->count(), 2);
    EXPECT_EQ(tracks->item(1)->text(), QString(int(kTrackNameMax), 'W'));
    ASSERT_GT(tracks->fontMetrics().horizontalAdvance(tracks->item(1)->text()), tracks->viewport()->width());
    // The tip is asked of the viewport, because item rectangles are in its coordinates and it is
    // the widget under the mouse.
    EXPECT_EQ(ToolTipAt(tracks->viewport(), tracks->visualItemRect(tracks->item(1)).center()),
              QString::fromStdString(longName));
    test::SaveScreenshot(*frame, "midi-file-page-long-names");
}

TEST_F(MIDIFilePageTest, ListsFoldersAndMIDIFilesAndWalksThemByDoubleClick)
{
    const fs::path midi = MakeMusicFolder();
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    MIDIFileDialog& page = dialog.MIDIFile();
    page.ChooseFile((midi / "a.mid").string());
    BaseDialog* window = page.Window();
    auto* files = window->Control<FileListBox>(MIDIFileDialog::kFileList);

    // After the path's folders: the sub-folders, then the MIDI files, in byte order.
    std::vector<FileListEntry> entries;
    for (int row = 0; row < files->count(); ++row) entries.push_back(files->Entry(row));
    // The rows above "music" depend on where the machine keeps its temporary folders, so only the
    // tail from "music" on is compared. Kind 4 is a folder on the current path, 5 a sub-folder and
    // 6 a file, as the expected rows below show.
    const auto music = std::find_if(entries.begin(), entries.end(),
                                    [](const FileListEntry& e) { return e.kind == 4 && e.name == "music"; });
    ASSERT_NE(music, entries.end());
    // Levels are relative to "music": if it stood at level 3, "midi" would be at 4 and the
    // contents of "midi" at 5.
    const int level = music->level + 2;
    const std::vector<FileListEntry> tail(music, entries.end());
    EXPECT_EQ(tail, (std::vector<FileListEntry>{{4, level - 2, "music"}, {4, level - 1, "midi"}, {5, level, "Zeta"},
                                                {5, level, "alpha"}, {6, level, "a.mid"}, {6, level, "b.dat"}}));
    EXPECT_EQ(entries.front().level, 0);  // the drives come first
    EXPECT_EQ(test::ListTexts(window->Control<TrackListBox>(MIDIFileDialog::kTrackList)),
              QStringList({"Tracks", "Piano", "Bass"}));
    test::SaveScreenshot(*frame, "midi-file-page");

    // The song in b.dat has no track name, so only the heading is left in the track list; rows of
    // a.mid still there would show that the list was not refilled.
    test::DoubleClickItem(files, "b.dat");
    EXPECT_EQ(dialog.Settings().MIDIFileName, (midi / "b.dat").string());
    EXPECT_EQ(window->ControlText(MIDIFileDialog::kFileName), QString::fromStdString((midi / "b.dat").string()));
    EXPECT_EQ(test::ListTexts(window->Control<TrackListBox>(MIDIFileDialog::kTrackList)), QStringList({"Tracks"}));

    test::DoubleClickItem(files, "midi");  // the folder shown: nothing changes
    EXPECT_EQ(page.Directory(), midi.string());
    test::DoubleClickItem(files, "alpha");
    EXPECT_EQ(page.Directory(), (midi / "alpha").string());
    // "music" is now a folder on the path above "alpha", so this goes up two levels at once.
    test::DoubleClickItem(files, "music");
    EXPECT_EQ(page.Directory(), midi.parent_path().string());

    // The folder stays while another page is shown.
    QTest::mouseClick(dialog.Tab(2), Qt::LeftButton);
    QTest::mouseClick(dialog.Tab(1), Qt::LeftButton);
    EXPECT_EQ(page.Directory(), midi.parent_path().string());
    EXPECT_FALSE(page.Window()->Control<FileListBox>(MIDIFileDialog::kFileList)->findItems("midi", Qt::MatchExactly).isEmpty());
}

// Clicks the last item of the list with this text, with the keys held.
void ClickItem(QListWidget* list, const QString& text, Qt::KeyboardModifiers keys = {})
{
    // The last match is taken because the folders of the path come first in the file list, and one
    // of them may bear the same name. The function returns void because ASSERT needs it; a failed
    // ASSERT leaves only this helper, not the calling test.
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    ASSERT_FALSE(found.isEmpty()) << text.toStdString();
    // The row has to be in view before the click, since a position outside the viewport would not
    // hit it.
    list->scrollToItem(found.back());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, keys, list->visualItemRect(found.back()).center());
}

// How many pixels of the row's picture are in the colour.
int PixelsOf(QListWidget* list, const QString& text, const QColor& colour)
{
    // Compares colours exactly, so blended edge pixels of the text do not count. Gives -1 for a
    // row that is not there, to tell it from a row without the colour.
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    if (found.isEmpty()) return -1;
    const QImage row = list->viewport()->grab(list->visualItemRect(found.back())).toImage();
    int pixels = 0;
    for (int y = 0; y < row.height(); ++y)
        for (int x = 0; x < row.width(); ++x) pixels += row.pixelColor(x, y).rgb() == colour.rgb();
    return pixels;
}

// The row as painted now, for comparing two states of it; a null image when no row has the text.
QImage RowPicture(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
    return found.isEmpty() ? QImage() : list->viewport()->grab(list->visualItemRect(found.back())).toImage();
}

TEST_F(MIDIFilePageTest, TheFileListShowsItsSelectionAndFocusAndChoosesByKeyboard)
{
    const fs::path midi = MakeMusicFolder();
    WriteBytes(midi / "c.mid", SongBytes(0, 0.5));
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    MIDIFileDialog& page = dialog.MIDIFile();
    page.ChooseFile((midi / "a.mid").string());
    auto* files = page.Window()->Control<FileListBox>(MIDIFileDialog::kFileList);
    // Whether the test's window is active depends on the desktop, so both highlight colours are
    // looked for. Where the two are the same, a pixel counts twice: 11 pixels make 22 and pass the
    // limit of 20. A missing row gives -2 and so counts as not highlighted.
    const QColor highlight = files->palette().color(QPalette::Inactive, QPalette::Highlight);
    const QColor activeHighlight = files->palette().color(QPalette::Active, QPalette::Highlight);
    const auto highlighted = [&](const QString& name) {
        return PixelsOf(files, name, highlight) + PixelsOf(files, name, activeHighlight) > 20;
    };

    // One click selects, Ctrl and Shift add to it: every file selected is highlighted.
    ClickItem(files, "b.dat");
    EXPECT_TRUE(highlighted("b.dat"));
    EXPECT_FALSE(highlighted("c.mid"));
    ClickItem(files, "c.mid", Qt::ControlModifier);
    // A plain click drops the earlier selection and sets the anchor for Shift. The range from
    // "Zeta" to c.mid is five rows: Zeta, alpha, a.mid, b.dat, c.mid. Only the three files among
    // them count as chosen.
    ClickItem(files, "Zeta");
    ClickItem(files, "c.mid", Qt::ShiftModifier);
    EXPECT_EQ(files->selectedItems().size(), 5);
    for (const char* name : {"alpha", "Zeta", "a.mid", "b.dat", "c.mid"}) EXPECT_TRUE(highlighted(name)) << name;
    EXPECT_FALSE(highlighted("midi"));
    EXPECT_EQ(page.ChosenFiles().size(), 3u);

    // Enter with a batch selected keeps it and goes on to the window: CONVERT.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(files->findItems("a.mid", Qt::MatchExactly).back()).center());
    ClickItem(files, "c.mid", Qt::ControlModifier);
    ASSERT_EQ(page.ChosenFiles().size(), 2u);
    bool converted = false;
    // The answer is in place before the key press, because the dialog that Enter brings up has to
    // be closed while that press is still being handled. Rejecting it leaves the batch
    // unconverted, and the selection is expected to survive.
    test::ModalAnswers answers({[&](QWidget* modal) {
        converted = true;
        if (auto* box = qobject_cast<QDialog*>(modal)) box->reject();
    }});
    QTest::keyClick(files, Qt::Key_Return);
    EXPECT_EQ(page.ChosenFiles().size(), 2u);
    EXPECT_TRUE(converted);  // the batch's place comes up

    // The current item is framed while the list has the focus.
    frame->activateWindow();
    // Keyboard focus exists only in an active window; without this wait, hasFocus below could fail
    // for reasons that have nothing to do with the list.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    files->setFocus(Qt::TabFocusReason);
    ClickItem(files, "b.dat");
    ASSERT_TRUE(files->hasFocus());
    const QImage focused = RowPicture(files, "b.dat");
    // Moving the focus leaves selection and current item alone, so a difference between the
    // pictures comes from the focus. Getting the first picture back afterwards shows that nothing
    // else had changed.
    page.Window()->Control(MIDIFileDialog::kPlay)->setFocus();
    EXPECT_NE(RowPicture(files, "b.dat"), focused);
    files->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(RowPicture(files, "b.dat"), focused);
    test::SaveScreenshot(*frame, "midi-file-page-selected-focused");

    // Enter chooses a file as a double click does; Space opens a folder.
    QTest::keyClick(files, Qt::Key_Down);
    ASSERT_EQ(files->currentItem()->text(), "c.mid");
    QTest::keyClick(files, Qt::Key_Return);
    EXPECT_EQ(dialog.Settings().MIDIFileName, (midi / "c.mid").string());
    EXPECT_EQ(page.Window()->ControlText(MIDIFileDialog::kFileName), QString::fromStdString((midi / "c.mid").string()));
    // Three rows up from c.mid: b.dat, a.mid, alpha.
    for (int up = 0; up < 3; ++up) QTest::keyClick(files, Qt::Key_Up);
    ASSERT_EQ(files->currentItem()->text(), "alpha");
    QTest::keyClick(files, Qt::Key_Space);
    EXPECT_EQ(page.Directory(), (midi / "alpha").string());
    // Enter on the parent folder goes back up.
    ClickItem(files, "music");
    // The keypad's Enter has a key code of its own, Key_Enter and not Key_Return, so it is tried
    // separately.
    QTest::keyClick(files, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(page.Directory(), midi.parent_path().string());
}

TEST_F(MIDIFilePageTest, AFolderOpenedInAScrolledListStartsAtItsTop)
{
    const fs::path many = folder_.dir().path() / "many";
    // Numbers 100 to 159 all have three digits, so byte order is also number order and folder159
    // ends up last, well below the first screen of rows.
    for (int k = 0; k < 60; ++k) fs::create_directories(many / ("folder" + std::to_string(100 + k)));
    fs::create_directories(many / "folder159" / "inside");
    auto frame = Start();
    MIDIFileDialog& page = frame->Dialog().MIDIFile();
    // No such file is written: choosing the path is enough to have its folder listed, which the
    // steps below rely on.
    page.ChooseFile((many / "none.mid").string());
    auto* files = page.Window()->Control<FileListBox>(MIDIFileDialog::kFileList);
    files->scrollToItem(files->findItems("folder159", Qt::MatchExactly).back());
    // Without a scrolled list to begin with, finding it at the top afterwards would show nothing.
    ASSERT_GT(files->verticalScrollBar()->value(), 0);
    test::DoubleClickItem(files, "folder159");
    ASSERT_EQ(page.Directory(), (many / "folder159").string());
    EXPECT_EQ(files->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(files->viewport()->rect().intersects(files->visualItemRect(files->item(0))));
}

TEST_F(MIDIFilePageTest, AFileNameCutAtTheListsEdgeIsWholeInItsToolTip)
{
    const fs::path folder = folder_.dir().path() / "songs";
    fs::create_directories(folder);
    const std::string longName = "a song with a name far too long for the list to show whole.mid";
    WriteBytes(folder / longName, SongBytes(0, 0.5));
    WriteBytes(folder / "short.mid", SongBytes(0, 0.5));
    auto frame = Start();
    MIDIFileDialog& page = frame->Dialog().MIDIFile();
    page.ChooseFile((folder / "short.mid").string());
    auto* files = page.Window()->Control<FileListBox>(MIDIFileDialog::kFileList);
    const auto tipOf = [&](const QString& name) {
        QListWidgetItem* item = files->findItems(name, Qt::MatchExactly).back();
        files->scrollToItem(item);
        // A point near the row's left end lies inside the view even if the row is wider than the
        // list, where its centre might not.
        return ToolTipAt(files->viewport(), files->visualItemRect(item).topLeft() + QPoint(30, 3));
    };
    // A tip once shown fades rather than going at once: the name shown whole first.
    EXPECT_EQ(tipOf("short.mid"), QString());
    EXPECT_EQ(tipOf(QString::fromStdString(longName)), QString::fromStdString(longName));
}

// Names that are not UTF-8 are Windows-1252, as the MIDI files of the 1990s wrote them.
TEST_F(MIDIFilePageTest, TrackNamesOfWindows1252AndUtf8ReadAsWritten)
{
    smf::Track copyright, latin1, utf8;
    // Neither 0xA9 after a space nor 0xE5 before an "r" is valid UTF-8, so these two names must be
    // read as Windows-1252. The third is valid UTF-8 and must not be: its bytes would come out as
    // several wrong characters. In the literals, the space and the "r" also end the hex escapes,
    // as they are not hex digits.
    copyright.name(0, "Copyright \xA9 1998").end();
    latin1.name(0, "Sp\xE5r 1").end();
    utf8.name(0, "Sp\xC3\xA5r 2 \xE2\x82\xAC").end();
    WriteBytes(folder_.dir().path() / "names.mid", smf::File(1, 96, {copyright, latin1, utf8}));
    auto frame = Start();
    MIDIFileDialog& page = frame->Dialog().MIDIFile();
    page.ChooseFile(folder_.dir().Path("names.mid"));
    EXPECT_EQ(test::ListTexts(page.Window()->Control<TrackListBox>(MIDIFileDialog::kTrackList)),
              QStringList({"Tracks", QString::fromUtf8("Copyright \xC2\xA9 1998"), QString::fromUtf8("Sp\xC3\xA5r 1"),
                           QString::fromUtf8("Sp\xC3\xA5r 2 \xE2\x82\xAC")}));
}

TEST_F(MIDIFilePageTest, PlayEndsWithTheSequencersNotificationAndStopEndsAtOnce)
{
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    MIDIFileDialog& page = dialog.MIDIFile();
    auto* play = page.Window()->Control<QPushButton>(MIDIFileDialog::kPlay);
    ASSERT_TRUE(play->isEnabled());  // FluidSynth and a SoundFont are there
    EXPECT_EQ(play->text(), "Play");

    WriteBytes(folder_.dir().path() / "short.mid", SongBytes(0, 0.2));
    page.ChooseFile(folder_.dir().Path("short.mid"));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(play->text(), "Stop");
    EXPECT_TRUE(page.IsPlaying());
    // Playing goes on in the background, so the check keeps the event loop running until the end
    // is reported; a plain wait would hold that report back.
    QTRY_VERIFY_WITH_TIMEOUT(!page.IsPlaying(), 20000);
    EXPECT_EQ(play->text(), "Play");

    // A long song, stopped on another page: the notification still ends it.
    WriteBytes(folder_.dir().path() / "long.mid", SongBytes(0, 120));
    page.ChooseFile(folder_.dir().Path("long.mid"));
    QTest::mouseClick(play, Qt::LeftButton);
    ASSERT_TRUE(page.IsPlaying());
    QTest::mouseClick(dialog.Tab(3), Qt::LeftButton);
    QTest::mouseClick(dialog.Tab(1), Qt::LeftButton);
    // The button is fetched again after the change of pages rather than trusting the earlier
    // pointer to outlive it.
    play = page.Window()->Control<QPushButton>(MIDIFileDialog::kPlay);
    EXPECT_EQ(play->text(), "Stop");
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page.IsPlaying(), 20000);
    EXPECT_EQ(play->text(), "Play");
}

TEST_F(MIDIFilePageTest, WithoutAMIDIOutputPlayIsDisabled)
{
    // Set before Start, so that the page is built with a SoundFont path that leads nowhere.
    SetPreviewAudio({"file", test::PreviewSoundFile(), folder_.dir().Path("missing.sf2")});
    auto frame = Start();
    auto* play = frame->Dialog().MIDIFile().Window()->Control<QPushButton>(MIDIFileDialog::kPlay);
    EXPECT_FALSE(play->isEnabled());
    EXPECT_EQ(play->text(), "Play");
    // The setting outlives this test's frame, so later tests would find Play disabled too. The
    // checks above are EXPECTs, which do not return early, so this line is reached even if one
    // fails.
    SetPreviewAudio({"file", test::PreviewSoundFile(), ""});
}

TEST_F(MIDIFilePageTest, PlayWithoutASoundDeviceSaysSoOnEachPressAndStaysPlay)
{
    SetPreviewAudio(test::SoundlessPreview());
    auto frame = Start();
    MIDIFileDialog& page = frame->Dialog().MIDIFile();
    page.ChooseFile(Song());
    auto* play = page.Window()->Control<QPushButton>(MIDIFileDialog::kPlay);
    // The missing device does not disable the button: it comes to light only when Play is pressed.
    ASSERT_TRUE(play->isEnabled());  // a synthesizer and a SoundFont are there

    // What one message box showed, kept because the box is gone by the time it is checked; `cut`
    // holds the texts that the dialog reports as not fitting.
    struct Seen {
        QString caption, text;
        QStringList cut;
    };
    std::vector<Seen> seen;
    const auto answer = [&](QWidget* modal) {
        // The caption is recorded for whatever modal window comes up, the text only for an
        // ErrorDialog. Another kind of box therefore still counts, and fails on its empty text
        // below.
        seen.push_back({modal->windowTitle(), {}, {}});
        if (auto* error = qobject_cast<ErrorDialog*>(modal)) {
            seen.back().text = error->ControlText(ErrorDialog::kText);
            seen.back().cut = error->CutTexts();
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    };
    // One answer more than boxes are expected, so that a box too many is seen rather than waited on.
    test::ModalAnswers answers({answer, answer, answer});
    for (const int press : {1, 2}) {
        QTest::mouseClick(play, Qt::LeftButton);
        // The count runs on over both presses, so 1 and then 2 means exactly one box for each
        // press.
        EXPECT_EQ(answers.Answered(), static_cast<size_t>(press));
        EXPECT_EQ(play->text(), "Play");
        EXPECT_TRUE(play->isEnabled());
        EXPECT_FALSE(page.IsPlaying());
    }
    ASSERT_EQ(seen.size(), 2u);
    for (const Seen& box : seen) {
        EXPECT_EQ(box.caption, Text(kPreviewErrorCaption));
        EXPECT_EQ(box.text, Text(kNoSoundDeviceText));
        EXPECT_EQ(box.cut, QStringList());
    }

    // The same page and button must play once there is sound again, without a restart. The count
    // still being 2 at the end shows that no further box appeared.
    SetPreviewAudio({"file", test::PreviewSoundFile(), ""});
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(play->text(), "Stop");
    EXPECT_TRUE(page.IsPlaying());
    QTest::mouseClick(play, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!page.IsPlaying(), 20000);
    EXPECT_EQ(answers.Answered(), 2u);
}

TEST_F(MIDIFilePageTest, PlayOnAFileThatIsNotMIDIDoesNothingVisible)
{
    auto frame = Start();
    MIDIFileDialog& page = frame->Dialog().MIDIFile();
    // The file exists and has the right extension, so its content alone is what keeps Play from
    // starting.
    std::ofstream(folder_.dir().path() / "text.mid") << "hello";
    page.ChooseFile(folder_.dir().Path("text.mid"));
    auto* play = page.Window()->Control<QPushButton>(MIDIFileDialog::kPlay);
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(play->text(), "Play");
    EXPECT_FALSE(page.IsPlaying());
}

} // namespace
} // namespace sevrak::ui
