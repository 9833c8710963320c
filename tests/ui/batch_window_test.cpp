// CONVERT with several MIDI files, as a user runs it from the window: the
// files selected on the MIDI File page, the dialogs answered, the list
// held against the command line's JSON of the same files.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/ui/batch_dialogs.h"
#include "app/ui/main_frame.h"
#include "app/ui/progress_gadget.h"
#include "controls/help_window.h"
#include "controls/owner_lists.h"
#include "app/ui/info_dialog.h"
#include "instruments/ui/message_dialogs.h"
#include "platform/help.h"
#include "scripts/smf_writer.h"
#include "tests/support/corpus.h"
#include "tests/support/module_check.h"
#include "tests/support/scratch_files.h"
#include "tests/ui/desktop_fixture.h"

namespace sevrak::ui {
namespace {

namespace fs = std::filesystem;

// A header that promises a track the file then cuts short: listed by the
// page, refused by the conversion.
constexpr char kCutShort[] = "MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x40\0\x90\x3c";

// The 24s are the waits before the events, so with 96 ticks to the quarter note each note sounds
// for 24 ticks and the next starts 24 later. Keys cycle through 48..71. A failed write ends just
// this helper: the test is marked failed, but its caller goes on.
void WriteSong(const fs::path& path, int notes)
{
    smf::Track track;
    for (int n = 0; n < notes; ++n) track.noteOn(n == 0 ? 0 : 24, 1, 48 + n % 24, 100).noteOff(24, 1, 48 + n % 24);
    track.end();
    ASSERT_TRUE(smf::WriteFile(path.string(), smf::File(0, 96, {track})));
}

// Whether `bytes` are those of one of the modules in `dir`.
bool IsAModuleIn(const fs::path& dir, const std::vector<uint8_t>& bytes)
{
    // Looks at the folder itself, not at the folders below it.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".xm") continue;
        // Empty `bytes` match nothing, so a player that holds no module cannot pass by way of an
        // empty file.
        if (!bytes.empty() && test::ReadBytes(entry.path().string()) == bytes) return true;
    }
    return false;
}

// The lines of the batch list, as "file|result|notes|lost|message".
QStringList ListLines(const QTreeWidget* list)
{
    // A '|' inside a cell would shift the cells after it when a test splits the line again.
    QStringList lines;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < list->columnCount(); ++column) cells << list->topLevelItem(row)->text(column);
        lines << cells.join('|');
    }
    return lines;
}

// The command line's JSON of the same files, read by Python's parser, as
// "file|converted or failed|notes|lost|caption|text|reason".
QStringList CommandLineLines(const std::string& settings, const std::string& outDir,
                             const std::vector<std::string>& songs)
{
    // The paths go to the shell in single quotes, so they must not contain one themselves. The
    // Python text is quoted the same way and therefore uses double quotes throughout.
    std::string command = std::string(SEVRAK_CLI) + " convert --settings '" + settings + "' --out-dir '" + outDir +
                          "' --report json";
    for (const std::string& song : songs) command += " '" + song + "'";
    // Python turns a missing or null error into "converted" with empty caption, text and reason,
    // and a file without a module or lost count gets empty cells there. Exit codes are not looked
    // at: a run that breaks down shows as too few lines, which the caller's size check catches.
    command += " 2>/dev/null | /usr/bin/python3 -c '"
               "import json, os, sys\n"
               "for f in json.load(sys.stdin):\n"
               "    e = f.get(\"error\") or {}\n"
               "    notes = str(f[\"module\"][\"Notes\"]) if \"module\" in f else \"\"\n"
               "    lost = str(f[\"lost\"][\"Total\"]) if \"lost\" in f else \"\"\n"
               "    print(\"|\".join([os.path.basename(f[\"midi_file\"]), \"failed\" if e else \"converted\", notes, lost,"
               " e.get(\"caption\") or \"\", e.get(\"text\") or \"\", e.get(\"reason\") or \"\"]))\n"
               "'";
    QStringList lines;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return lines;
    std::string out;
    char buffer[4096];
    // Reads up to the end of the output before pclose(), which waits for the shell to finish.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines << QString::fromStdString(line);
    return lines;
}

// Adds to the desktop fixture the steps these tests share: selecting files on the page and the
// ready answers for the two batch dialogs. An answer is prepared before CONVERT is clicked and
// runs later, when its dialog is up, so what it captures by reference must still be alive then.
class BatchWindowTest : public DesktopTest {
protected:
    // Clicks the first of `names` in the page's folder browser and
    // Ctrl-clicks the others.
    void SelectOnThePage(MainFrame& frame, const QStringList& names)
    {
        // The names must differ. A repeat of the first name would be a plain click again and drop
        // the selection made so far.
        auto* list = frame.Dialog().PageObject(1).Window()->Control<FileListBox>(MIDIFileDialog::kFileList);
        for (const QString& name : names) {
            const QList<QListWidgetItem*> found = list->findItems(name, Qt::MatchExactly);
            ASSERT_FALSE(found.isEmpty()) << name.toStdString();
            // An item outside the visible part has a rectangle outside the viewport, and a click
            // there would miss it; with 40 songs that matters.
            list->scrollToItem(found.back());
            QTest::mouseClick(list->viewport(), Qt::LeftButton,
                              name == names.front() ? Qt::KeyboardModifiers() : Qt::ControlModifier,
                              list->visualItemRect(found.back()).center());
        }
    }

    // `intoFolder` is captured by value because the answer runs after this function has returned.
    // Without it the dialog's own choice of place stands.
    static test::ModalAnswers::Answer AnswerPlace(bool intoFolder = false)
    {
        return [intoFolder](QWidget* modal) {
            auto* place = qobject_cast<BatchPlaceDialog*>(modal);
            ASSERT_NE(place, nullptr) << modal->metaObject()->className();
            if (intoFolder) place->Control<QRadioButton>(BatchPlaceDialog::kIntoFolder)->click();
            QTest::mouseClick(place->Control(BatchPlaceDialog::kConvert), Qt::LeftButton);
        };
    }

    // Notes the list's lines, then closes it.
    static test::ModalAnswers::Answer ReadList(QStringList& lines, const std::function<void(BatchListDialog&)>& more = {})
    {
        return [&lines, more](QWidget* modal) {
            auto* list = qobject_cast<BatchListDialog*>(modal);
            ASSERT_NE(list, nullptr) << modal->metaObject()->className();
            lines = ListLines(list->List());
            if (more) more(*list);
            QTest::mouseClick(list->Control(BatchListDialog::kOK), Qt::LeftButton);
        };
    }

    // Names the folder without making it; each test that uses it creates it first.
    fs::path Songs() { return folder_.dir().path() / "songs"; }
};

// Converts good files and a broken one in one batch through the window, then runs the command line
// over the same files with the same settings file and compares line by line. Between the two it
// opens a report from the list and plays a module from there.
TEST_F(BatchWindowTest, ASelectionOfFilesConvertsAsTheCommandLineDoes)
{
    fs::create_directories(Songs());
    const fs::path corpus = test::CorpusDir() / "good";
    QStringList names;
    for (const char* song : {"freedink_13.mid", "dmidi_twinkle.kar", "openmsx_chuggachugga.mid",
                             "jazz_test-all-gm-percussion.mid"})
        if (fs::exists(corpus / song)) {
            fs::copy_file(corpus / song, Songs() / song);
            names << song;
        }
    // The batch needs at least two good files beside the broken one. When the corpus has fewer,
    // two copies of the example song stand in and `names` starts afresh, so a single corpus file
    // already copied is not selected.
    if (names.size() < 2) {
        fs::copy_file(kExampleSong, Songs() / "demo.mid");
        fs::copy_file(kExampleSong, Songs() / "second.mid");
        names = QStringList{"demo.mid", "second.mid"};
    }
    // The constant contains zero bytes, so strlen() would stop after "MThd". sizeof counts them
    // all and also the literal's closing zero, which the -1 leaves out.
    std::ofstream(Songs() / "broken.mid", std::ios::binary).write(kCutShort, sizeof kCutShort - 1);
    // Placed between good files, so the batch has to go on after a failure.
    names.insert(1, "broken.mid");

    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    // Opening one file brings the page to its folder, where SelectOnThePage can then find the
    // other names.
    dialog.OpenMIDIFile((Songs() / names[0].toStdString()).string());
    SelectOnThePage(*frame, names);
    std::vector<std::string> songs;
    for (const QString& name : names) songs.push_back((Songs() / name.toStdString()).string());
    // `songs` keeps the order of the clicks and `chosen` the sorted order. The page's choice is
    // compared with the sorted one, while songs[0] is needed again at the end for the file
    // double-clicked there.
    std::vector<std::string> chosen = songs;
    std::sort(chosen.begin(), chosen.end());  // in the list's order
    ASSERT_EQ(dialog.MIDIFile().ChosenFiles(), chosen);
    EXPECT_EQ(dialog.PageObject(1).Window()->ControlText(MIDIFileDialog::kFileName),
              QString::fromStdString(ChosenFilesText(chosen)));

    QStringList lines;
    int reportShown = 0;
    test::ModalAnswers answers({AnswerPlace(), ReadList(lines, [&](BatchListDialog& list) {
                                    test::SaveScreenshot(list, "batch-list");
                                    // A double click on a converted file opens its report, view only.
                                    QString clicked;
                                    // The report opens from inside the answer to the list, so it
                                    // needs answers of its own, in place before the double click.
                                    // `clicked` is still empty here; it is taken by reference and
                                    // filled before the report can open.
                                    test::ModalAnswers report({[&](QWidget* modal) {
                                        auto* info = qobject_cast<InfoDialog*>(modal);
                                        ASSERT_NE(info, nullptr);
                                        // It says which of the files it is about, and its grid.
                                        EXPECT_TRUE(info->windowTitle().startsWith("Conversion Report - " + clicked + ", grid 1/"))
                                            << info->windowTitle().toStdString() << " for " << clicked.toStdString();
                                        EXPECT_FALSE(info->Control(InfoDialog::kSave)->isVisible());
                                        // Its Play XM plays the module the batch saved.
                                        QTest::mouseClick(info->Control(InfoDialog::kPlayModule), Qt::LeftButton);
                                        // Playing alone would not show which module is heard, so
                                        // the bytes in the player are compared with the files
                                        // saved beside the songs.
                                        EXPECT_TRUE(info->Playback().ModulePlaying());
                                        EXPECT_TRUE(IsAModuleIn(Songs(), info->Playback().Module()))
                                            << "the bytes played are no module the batch wrote";
                                        ++reportShown;
                                        // Closing the report lets the double click below return,
                                        // after which ReadList presses OK on the list.
                                        QTest::mouseClick(info->Control(InfoDialog::kCancel), Qt::LeftButton);
                                    }});
                                    QTreeWidget* tree = list.List();
                                    // Column 1 holds the result, as in ListLines:
                                    // "file|result|notes|lost|message".
                                    const QList<QTreeWidgetItem*> done =
                                        tree->findItems(QStringLiteral("converted"), Qt::MatchExactly, 1);
                                    ASSERT_FALSE(done.isEmpty());
                                    clicked = QFileInfo(done.front()->text(0)).fileName();
                                    const QRect at = tree->visualItemRect(done.front());
                                    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at.center());
                                    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at.center());
                                })});
    // The click returns when the whole batch is over, since the dialogs are answered while it
    // runs. The checks can therefore follow directly.
    QTest::mouseClick(dialog.Control(sevrakDialog::kConvert), Qt::LeftButton);
    // Counts the place dialog and the list. The report went to the inner answers and is counted by
    // reportShown.
    ASSERT_EQ(answers.Answered(), 2u);
    EXPECT_EQ(reportShown, 1);
    EXPECT_EQ(frame->Client(), &dialog);
    // Just broken.mid yields no module: with the two example copies this reads "Wrote 2 of 3
    // modules".
    EXPECT_EQ(frame->Gadget().Text(), "Wrote " + std::to_string(songs.size() - 1) + " of " +
                                          std::to_string(songs.size()) + " modules");

    // Each line against the command line's value of the same file.
    fs::create_directories(folder_.dir().path() / "cli");
    // A folder of its own keeps the command line away from the modules the window has just saved
    // beside the songs. The files go in as `chosen`, the list's order, because the lines are
    // compared by index.
    const QStringList expected =
        CommandLineLines(folder_.dir().Path("SEVRAK.INI"), folder_.dir().Path("cli"), chosen);
    ASSERT_EQ(lines.size(), expected.size()) << expected.join('\n').toStdString();
    for (int i = 0; i < lines.size(); ++i) {
        const QStringList got = lines[i].split('|');
        const QStringList want = expected[i].split('|');
        // The window joins caption, text and reason into one message, hence 5 cells against 7.
        // split() keeps empty parts, so a converted file also has all 7, the last three empty.
        ASSERT_EQ(got.size(), 5);
        ASSERT_EQ(want.size(), 7);
        // File, result, notes and lost count must agree exactly; for a failed file both sides
        // leave the two numbers empty.
        EXPECT_EQ(got.mid(0, 4), want.mid(0, 4)) << lines[i].toStdString();
        if (want[1] == "failed") {
            // "Caption: text (reason)", as the error dialog shows it.
            EXPECT_TRUE(got[4].startsWith(want[4] + ": " + want[5])) << got[4].toStdString();
            // The reason is looked for anywhere in the message. If the command line gave none, the
            // empty text is contained in any message and this check passes.
            EXPECT_TRUE(got[4].contains(want[6])) << got[4].toStdString();
        } else {
            EXPECT_EQ(got[4], "");
            // The module takes the song's name with another ending: demo.mid becomes demo.xm
            // beside it.
            test::PlayedModule played((Songs() / (fs::path(got[0].toStdString()).stem().string() + ".xm")).string());
            EXPECT_GT(played.Patterns(), 0);
        }
    }
    // The loop proves that window and command line agree, not that anything failed. This makes
    // sure the broken file was refused.
    EXPECT_TRUE(expected.join('\n').contains("broken.mid|failed"));

    // A double click on one file chooses it alone again, as ever.
    auto* list = dialog.PageObject(1).Window()->Control<FileListBox>(MIDIFileDialog::kFileList);
    test::DoubleClickItem(list, names[0]);
    // With a single file the list of chosen files is empty and the name field holds the file's
    // full path.
    EXPECT_TRUE(dialog.MIDIFile().ChosenFiles().empty());
    EXPECT_EQ(dialog.PageObject(1).Window()->ControlText(MIDIFileDialog::kFileName), QString::fromStdString(songs[0]));
}

// Two of four modules already exist: one question covers both, and No keeps them while the other
// two songs are converted. The second half drops two songs that would both become a.xm in one
// folder, which has to stop the batch before it writes.
TEST_F(BatchWindowTest, ModulesThereAreAskedAboutOnceAndAClashIsOneMessage)
{
    fs::create_directories(Songs());
    for (const char* name : {"a.mid", "b.mid", "c.mid", "d.mid"}) WriteSong(Songs() / name, 8);
    // "old b" and "old d" are no modules, so the temporary directory would fail the test over them
    // if it were not told.
    folder_.dir().NotAModule("songs/b.xm");
    folder_.dir().NotAModule("songs/d.xm");
    folder_.dir().Write("songs/b.xm", "old b");
    folder_.dir().Write("songs/d.xm", "old d");
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    dialog.OpenMIDIFile((Songs() / "a.mid").string());
    SelectOnThePage(*frame, {"a.mid", "b.mid", "c.mid", "d.mid"});

    QString question;
    QStringList lines;
    test::ModalAnswers answers({AnswerPlace(),
                                [&](QWidget* modal) {
                                    auto* ask = qobject_cast<YesNoDialog*>(modal);
                                    ASSERT_NE(ask, nullptr) << modal->metaObject()->className();
                                    question = ask->ControlText(YesNoDialog::kText);
                                    EXPECT_EQ(ask->CutTexts(), QStringList());
                                    test::SaveScreenshot(*ask, "batch-question");
                                    // Answering No is the case that needs care: it refuses the
                                    // replacing, not the batch.
                                    QTest::mouseClick(ask->Control(YesNoDialog::kNo), Qt::LeftButton);
                                },
                                ReadList(lines)});
    QTest::mouseClick(dialog.Control(sevrakDialog::kConvert), Qt::LeftButton);
    // Place, question, list: a second question for d.xm would make it four.
    ASSERT_EQ(answers.Answered(), 3u);
    EXPECT_EQ(question.toStdString(), ReplaceModulesQuestion(2, 4));
    // The old contents, not just the presence of the files, show that nothing was written over
    // them.
    EXPECT_EQ(folder_.dir().Read("songs/b.xm"), "old b");
    EXPECT_EQ(folder_.dir().Read("songs/d.xm"), "old d");
    EXPECT_TRUE(fs::exists(Songs() / "a.xm"));
    EXPECT_TRUE(fs::exists(Songs() / "c.xm"));
    ASSERT_EQ(lines.size(), 4);
    // The 8 notes written by WriteSong arrive with none lost.
    EXPECT_TRUE(lines[0].startsWith("a.mid|converted|8|0|"));
    EXPECT_TRUE(lines[1].startsWith("b.mid|kept|"));

    // Two files of one name dropped from two folders, into one folder: one
    // message with both names, and nothing converted.
    fs::create_directories(folder_.dir().path() / "other");
    // The same name as in songs/ but 4 notes instead of 8, so the two files do differ.
    WriteSong(folder_.dir().path() / "other" / "a.mid", 4);
    fs::create_directories(folder_.dir().path() / "out");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((Songs() / "a.mid").string())),
                  QUrl::fromLocalFile(QString::fromStdString(folder_.dir().Path("other/a.mid")))});
    // A drop follows a drag that entered the window, so both events are sent in that order.
    // sendEvent() returns when the event has been handled, and `data` has to live until then.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame.get(), &enter);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(frame.get(), &drop);
    // The two dropped files replace the four selected before.
    ASSERT_EQ(dialog.MIDIFile().ChosenFiles().size(), 2u);
    QString clash;
    test::ModalAnswers clashAnswers({[&](QWidget* modal) {
                                         auto* place = qobject_cast<BatchPlaceDialog*>(modal);
                                         ASSERT_NE(place, nullptr);
                                         // Into the folder "out", walked to in the place's browser:
                                         // up from the songs' folder, and into it.
                                         auto* folders = place->Control<FileListBox>(BatchPlaceDialog::kFolders);
                                         // The browser starts in the songs' folder and lists the
                                         // parent under its name, so a double click on that name
                                         // goes up one level and "out" can be opened from there.
                                         test::DoubleClickItem(
                                             folders, QString::fromStdString(folder_.dir().path().filename().string()));
                                         test::DoubleClickItem(folders, "out");
                                         // Walking into a folder has switched the choice to "into
                                         // a folder" by itself; the radio button was not clicked.
                                         EXPECT_EQ(place->Place(), (BatchPlace{true, folder_.dir().Path("out")}));
                                         test::SaveScreenshot(*place, "batch-place");
                                         QTest::mouseClick(place->Control(BatchPlaceDialog::kHelp), Qt::LeftButton);
                                         // Help opens as a child of the dialog without blocking
                                         // it, so the help context can be read here and CONVERT
                                         // pressed afterwards.
                                         auto* help = place->findChild<HelpWindow*>();
                                         ASSERT_NE(help, nullptr);
                                         EXPECT_EQ(help->Context(), kHelpBatch);
                                         QTest::mouseClick(place->Control(BatchPlaceDialog::kConvert), Qt::LeftButton);
                                     },
                                     [&](QWidget* modal) {
                                         auto* error = qobject_cast<ErrorDialog*>(modal);
                                         if (!error) {
                                             ADD_FAILURE() << modal->metaObject()->className();
                                             // Rejects an unexpected dialog, such as the list if
                                             // the batch had run after all, so that the CONVERT
                                             // click returns and the test ends with a failure
                                             // instead of waiting.
                                             qobject_cast<QDialog*>(modal)->reject();
                                             return;
                                         }
                                         clash = error->ControlText(ErrorDialog::kText);
                                         EXPECT_EQ(error->CutTexts(), QStringList());
                                         QTest::mouseClick(error->Control(ErrorDialog::kOK), Qt::LeftButton);
                                     }});
    QTest::mouseClick(dialog.Control(sevrakDialog::kConvert), Qt::LeftButton);
    // The place dialog and one error: no list follows, as nothing was converted.
    ASSERT_EQ(clashAnswers.Answered(), 2u);
    // Both files are called a.mid, so the message has to give full paths for the user to tell them
    // apart.
    EXPECT_TRUE(clash.contains(QString::fromStdString((Songs() / "a.mid").string())));
    EXPECT_TRUE(clash.contains(QString::fromStdString(folder_.dir().Path("other/a.mid"))));
    EXPECT_TRUE(fs::is_empty(folder_.dir().path() / "out"));
    EXPECT_EQ(frame->Client(), &dialog);
}

// The program's message pump, as it runs: the window lives while the jobs run.
class InstalledPump {
public:
    InstalledPump() { InstallMessagePump(); }
    // Takes the pump out again when the scope ends, also when a fatal assertion leaves the test
    // early. Otherwise later tests would run with it.
    ~InstalledPump() { SetMessagePump({}); }
};

// Starts a batch long enough to be interrupted, presses Esc on the wait panel while it runs, and
// checks that each song ends up either converted with a module that loads or cancelled without
// one.
TEST_F(BatchWindowTest, CancelStopsTheBatchAndLeavesOnlyWholeModules)
{
    // Declared before the frame, so it is destroyed after it: the pump stays installed for as long
    // as the window exists.
    const InstalledPump pump;
    fs::create_directories(Songs());
    QStringList names;
    for (int i = 0; i < 40; ++i) {
        // Counting from 100 gives song100 to song139, all of three digits, so the order by name is
        // also the order by number.
        const std::string name = "song" + std::to_string(100 + i) + ".mid";
        WriteSong(Songs() / name, 1500);
        names << QString::fromStdString(name);
    }
    auto frame = Start();
    sevrakDialog& dialog = frame->Dialog();
    dialog.OpenMIDIFile((Songs() / names[0].toStdString()).string());
    SelectOnThePage(*frame, names);
    ASSERT_EQ(dialog.MIDIFile().ChosenFiles().size(), 40u);

    // Esc on the wait panel once the first file is done.
    bool panelOffersCancel = false, cancelled = false;
    std::string shown;  // the gadget's caption while the batch runs: one bar for all files
    // The test itself sits in the CONVERT click below until the batch is over, so Esc has to come
    // from a timer that fires while messages are pumped. The timer is declared after the variables
    // its lambda refers to and is destroyed before them.
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* panel = qobject_cast<BlankDialog*>(frame->Client());
        // Waits until the panel is up and the gadget has moved off 0, and does nothing more once
        // Esc has been sent.
        if (cancelled || !panel || frame->Gadget().Percent() == 0) return;
        // The panel's Cancel has the keys, so that Esc reaches the panel.
        QWidget* cancel = panel->Control(BlankDialog::kCancel);
        // Noted before the key is sent, because the panel may be gone afterwards.
        panelOffersCancel = cancel->isVisible() && panel->focusWidget() == cancel;
        shown = std::string(frame->Gadget().Text());
        test::SaveScreenshot(*frame, "batch-wait-panel");
        QTest::keyClick(cancel, Qt::Key_Escape);
        cancelled = true;
    });
    watch.start();
    QStringList lines;
    test::ModalAnswers answers({AnswerPlace(), ReadList(lines)});
    QTest::mouseClick(dialog.Control(sevrakDialog::kConvert), Qt::LeftButton);
    watch.stop();
    ASSERT_EQ(answers.Answered(), 2u);
    // Without this a batch that ended before the timer saw the panel would look like one that was
    // cancelled.
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(panelOffersCancel);
    EXPECT_EQ(shown, kBatchCaption);
    ASSERT_EQ(lines.size(), 40);
    int converted = 0, stopped = 0;
    for (const QString& line : lines) {
        const QStringList cells = line.split('|');
        const fs::path module = Songs() / (fs::path(cells[0].toStdString()).stem().string() + ".xm");
        // "converted" promises a module that loads and has patterns; the one other result allowed
        // is "cancelled", with no file of that name.
        if (cells[1] == "converted") {
            ++converted;
            test::PlayedModule played(module.string());
            EXPECT_GT(played.Patterns(), 0) << cells[0].toStdString();
        } else {
            EXPECT_EQ(cells[1], "cancelled") << line.toStdString();
            EXPECT_FALSE(fs::exists(module)) << line.toStdString();
            ++stopped;
        }
    }
    // Both counts must be above 0, or Esc did not land in the middle and the loop has checked just
    // one of its two branches.
    EXPECT_GT(converted, 0);
    EXPECT_GT(stopped, 0);
    // A file with ".sevrak-" in its name would be a leftover of a stopped job, so none may remain
    // beside the songs.
    for (const auto& entry : fs::directory_iterator(Songs()))
        EXPECT_EQ(entry.path().filename().string().find(".sevrak-"), std::string::npos) << entry.path();
    EXPECT_EQ(frame->Client(), &dialog);
}

// The list at the layout tests' two font sizes, for a look at it.
TEST_F(BatchWindowTest, TheListShowsWholeAtBothFontSizes)
{
    // One list with the cases that differ in it: a converted file, one with a long name, a failed
    // one and, at index 3, one that was not started.
    std::vector<BatchFile> files(4);
    const char* names[] = {"freedink_13.mid", "a song with a rather long name.mid", "broken.mid", "last.kar"};
    for (size_t i = 0; i < files.size(); ++i) {
        files[i].midiFile = std::string("/music/") + names[i];
        files[i].started = i != 3;
    }
    // The report is optional and has to exist before its note count can be set.
    files[0].outcome.report.emplace();
    files[0].outcome.report->stats.notes = 1234;
    files[0].outcome.written = true;
    // Copied once the outcome is complete, so the second file also shows 1234 notes and a written
    // module.
    files[1].outcome = files[0].outcome;
    files[2].outcome.error =
        FileError{"File Error", "Can't open the file", FileFailure{"/music/broken.mid", "Permission denied"},
                  "Can't open the file (/music/a folder with a long name/and another one/broken.mid: "
                  "Permission denied)"};
    for (const int points : {8, 11}) {
        // Loaded anew for each size and changed before the dialog is built from it, so the dialog
        // is laid out in that font from the start.
        DialogTemplate dialog = LoadDialogResource(BatchListDialog::kResource);
        dialog.fontPoints = points;
        BatchListDialog list(nullptr, files, dialog);
        list.show();
        // Widths are compared below, so the window has to be shown and laid out first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
        // The failed line's message shows whole below the list.
        list.List()->setCurrentItem(list.List()->topLevelItem(2));
        // Row 2 is broken.mid, whose long path makes this the hardest text to fit.
        EXPECT_EQ(list.ControlText(BatchListDialog::kMessage).toStdString(), MakeBatchLine(files[2]).message);
        EXPECT_EQ(list.CutTexts(), QStringList()) << points;
        // Every column but the message's shows its texts whole.
        QTreeWidget* tree = list.List();
        // Stops one short of the last column, the message's, which may be wider than the list; its
        // full text is checked through kMessage above.
        for (int column = 0; column + 1 < tree->columnCount(); ++column)
            for (int row = 0; row < tree->topLevelItemCount(); ++row)
                EXPECT_LE(tree->fontMetrics().horizontalAdvance(tree->topLevelItem(row)->text(column)),
                          tree->columnWidth(column))
                    << row << "," << column << " at " << points;
        test::SaveScreenshot(list, "batch-list-" + std::to_string(points) + "pt");
    }
}

// Enter means two different things: in the batch list it presses OK, on a converted row as on a
// failed one, and does not open the row as a double click would. In the folder browser it opens
// the folder and leaves the dialog up.
TEST_F(BatchWindowTest, EnterInTheListPressesOKAndEnterInTheFoldersOpensOne)
{
    std::vector<BatchFile> files(2);
    files[0].midiFile = "/music/good.mid";
    files[0].started = true;
    files[0].outcome.report.emplace();
    files[0].outcome.written = true;
    files[1].midiFile = "/music/broken.mid";
    files[1].started = true;
    files[1].outcome.error = FileError{"File Error", "Can't open the file", FileFailure{"/music/broken.mid", "Permission denied"},
                                       "Can't open the file (/music/broken.mid: Permission denied)"};
    // Row 0 is the converted file and row 1 the failed one.
    for (const int row : {0, 1}) {
        BatchListDialog list(nullptr, files);
        int opened = 0;
        test::ModalAnswers answers({[&](QWidget* modal) {
            // The list itself is left open, as the Enter key has to close it. Another dialog
            // handed in here counts as opened by mistake and is rejected, so that exec() can
            // return.
            if (modal == &list) return;
            ++opened;
            if (auto* box = qobject_cast<QDialog*>(modal)) box->reject();
        }});
        // exec() blocks, so the key press is queued beforehand and runs in its event loop. Tied to
        // &list, it is dropped if the list is gone by then.
        QTimer::singleShot(0, &list, [&] {
            list.List()->setFocus();
            list.List()->setCurrentItem(list.List()->topLevelItem(row));
            QTest::keyClick(list.List(), Qt::Key_Return);
        });
        // Accepted shows that Enter went the way of OK; the count below shows that it opened
        // nothing on the way.
        EXPECT_EQ(list.exec(), QDialog::Accepted) << row;
        EXPECT_EQ(opened, 0) << row;
    }

    // In the place's folders Enter opens the folder, as a double click, and CONVERT waits.
    const fs::path into = fs::path(folder_.dir().path()) / "out";
    fs::create_directories(into / "inner");
    // Starts with the folder option off, so that the change to `true` at the end can come from
    // nothing but opening the folder.
    BatchPlaceDialog place(nullptr, BatchPlace{false, into.string()}, 2);
    place.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&place));
    auto* folders = place.Control<FileListBox>(BatchPlaceDialog::kFolders);
    const QList<QListWidgetItem*> inner = folders->findItems("inner", Qt::MatchExactly);
    ASSERT_FALSE(inner.isEmpty());
    folders->setFocus();
    folders->setCurrentItem(inner.back());
    QTest::keyClick(folders, Qt::Key_Return);
    // Still visible means that Enter did not reach the CONVERT button, which would have closed the
    // dialog.
    EXPECT_TRUE(place.isVisible());
    // Both parts have changed: the path has moved on to "inner" and the flag has gone from false
    // to true.
    EXPECT_EQ(place.Place(), (BatchPlace{true, (into / "inner").string()}));
}

} // namespace
} // namespace sevrak::ui
