// A user's session on a real X display: the program started as `sevrak
// SONG` from a fresh home folder, the song converted with the mouse and the
// keyboard, the module saved and checked, the program left through EXIT.
// Every window met is photographed from the screen and checked for texts
// that do not fit. Run under xvfb-run; exits 0 when all went as meant.
//
//   sevrak-xvfb-session SONG SCREENSHOT_PREFIX
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <libopenmpt/libopenmpt.hpp>

#include "app/ui/main_frame.h"
#include "app/ui/my_button.h"
#include "app/ui/progress_gadget.h"
#include "app/ui/info_dialog.h"
#include "app/ui/midi_file_page.h"
#include "controls/owner_lists.h"
#include "instruments/ui/message_dialogs.h"
#include "tests/support/xm_check.h"
#include "tests/ui/lsan_suppressions.h"

namespace fs = std::filesystem;
using namespace sevrak::ui;

namespace {

// Raised by Check alone; main turns it into the exit code after the last check.
int failures = 0;
std::string screenshotPrefix;

// A failed check is printed and counted but does not stop the session, so one run can report
// several failures.
void Check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

// The window as the screen shows it.
void Photograph(QWidget& window, const std::string& name)
{
    // Lets the event loop run for a moment so that pending paints reach the screen before it is
    // grabbed.
    QTest::qWait(50);
    const QPixmap shot = window.screen()->grabWindow(window.winId());
    const std::string path = screenshotPrefix + name + ".png";
    Check(shot.save(QString::fromStdString(path)), "screenshot " + path);
}

// Passes when the window reports no cut texts; otherwise the texts themselves are added to the
// message.
void CheckTexts(const DialogWindow& window, const std::string& name)
{
    const QStringList cut = window.CutTexts();
    Check(cut.isEmpty(), name + ": no text cut" + (cut.isEmpty() ? "" : " (" + cut.join(", ").toStdString() + ")"));
}

// Finds the main window among the top-level widgets, or gives null when none is visible yet.
MainFrame* Frame()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<MainFrame*>(widget); frame && frame->isVisible()) return frame;
    return nullptr;
}

void Drive(const std::string& song)
{
    MainFrame* frame = Frame();
    if (!frame) {
        Check(false, "the main window is shown");
        QApplication::exit(1);
        return;
    }
    Check(QTest::qWaitForWindowExposed(frame), "the main window is exposed");
    sevrakDialog& dialog = frame->Dialog();
    Check(dialog.Settings().MIDIFileName == song, "the song from the command line is chosen");
    Check(!dialog.Settings().Inst[0].empty(), "the shipped patch set is loaded");

    // Every page, chosen with the mouse.
    const char* names[] = {"midi-file", "channels", "events", "quantiz", "optimiz", "patches"};
    for (int page = sevrakDialog::kPages; page >= 1; --page) {
        QTest::mouseClick(dialog.Tab(page), Qt::LeftButton);
        Check(dialog.CurrentPage() == page, std::string("page ") + names[page - 1] + " shown");
        CheckTexts(*dialog.PageObject(page).Window(), std::string("page ") + names[page - 1]);
        Photograph(*frame, std::string("page-") + names[page - 1]);
    }
    CheckTexts(dialog, "main dialog");

    // The song's line in the folder browser: one click selects it, Ctrl+Up
    // moves the focus mark to the line above and leaves the selection.
    QTest::mouseClick(dialog.Tab(1), Qt::LeftButton);
    auto* files = dialog.MIDIFile().Window()->Control<FileListBox>(MIDIFileDialog::kFileList);
    const QList<QListWidgetItem*> line =
        files->findItems(QString::fromStdString(fs::path(song).filename().string()), Qt::MatchExactly);
    Check(!line.isEmpty(), "the folder browser lists the song");
    if (!line.isEmpty()) {
        frame->activateWindow();
        QTest::qWaitForWindowActive(frame);
        files->scrollToItem(line.back());
        QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, files->visualItemRect(line.back()).center());
        Check(line.back()->isSelected(), "a click selects the song's line");
        Check(QApplication::focusWidget() == files, "the click gives the list the focus");
        QTest::keyClick(files, Qt::Key_Up, Qt::ControlModifier);
        Check(line.back()->isSelected() && files->currentItem() != line.back(),
              "Ctrl+Up moves the focus and keeps the selection");
        Photograph(*frame, "midi-file-selected-focused");
    }

    // CONVERT from the keyboard; the report is answered with Enter (SAVE).
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    const int repaintsBefore = frame->Gadget().Repaints();
    QElapsedTimer job;
    job.start();
    qint64 untilReport = -1;
    int ticksUntilReport = 0;
    bool reported = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) return;
        // A note about the song comes before the report.
        if (auto* note = qobject_cast<ErrorDialog*>(modal)) {
            std::printf("     %s: %s\n", qPrintable(note->windowTitle()),
                        qPrintable(note->ControlText(ErrorDialog::kText).replace('\n', ' ')));
            CheckTexts(*note, "message");
            Photograph(*note, "message");
            QTest::keyClick(note, Qt::Key_Return);
            return;
        }
        auto* report = qobject_cast<InfoDialog*>(modal);
        if (!report || reported) return;
        reported = true;
        untilReport = job.elapsed();
        ticksUntilReport = ticks;
        CheckTexts(*report, "report");
        Photograph(*report, "report");
        Photograph(*frame, "wait-panel");
        Check(report->ControlText(83) != "Notes\t: 0", "the report counts the notes written");
        QTest::keyClick(report, Qt::Key_Return);
    });
    watcher.start(10);
    QPushButton* convert = dialog.Control<QPushButton>(sevrakDialog::kConvert);
    convert->setFocus();
    QTest::keyClick(convert, Qt::Key_Space);
    watcher.stop();
    ticker.stop();
    Check(reported, "the report came up");
    std::printf("     job until the report: %lld ms, %d timer ticks, %d gadget repaints\n",
                static_cast<long long>(untilReport), ticksUntilReport, frame->Gadget().Repaints() - repaintsBefore);
    // A job of more than a fifth of a second handled the window's events meanwhile.
    if (untilReport > 200) Check(ticksUntilReport > 0, "the window stayed responsive during the job");

    const fs::path module = fs::path(song).replace_extension(".xm");
    std::ifstream in(module, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    try {
        openmpt::module played(data);
        Check(played.get_num_channels() > 0 && played.get_num_patterns() > 0,
              "libopenmpt plays " + module.string());
    } catch (const std::exception& e) {
        Check(false, std::string("libopenmpt loads the module: ") + e.what());
    }
    for (const std::string& problem : sevrak::test::CheckXMFile(module)) Check(false, module.string() + ": " + problem);
    Check(frame->Client() == &dialog && dialog.isVisible(), "the main dialog is back");

    QTest::mouseClick(dialog.Control(sevrakDialog::kExit), Qt::LeftButton);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: sevrak-xvfb-session SONG SCREENSHOT_PREFIX\n");
        return 2;
    }
    // Writes out each line as it ends, so the checks made so far are visible even if the program
    // crashes. It has to come before the first output to stdout.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Both arguments are made absolute before the current directory changes below, or relative
    // ones would point into the new home.
    screenshotPrefix = fs::absolute(argv[2]).string();
    const fs::path original = fs::absolute(argv[1]);
    // A fresh home, the program started from it with the song copied in.
    const fs::path home = fs::temp_directory_path() / ("sevrak-session-" + std::to_string(getpid()));
    // The process number keeps sessions running side by side apart; a folder left behind under the
    // same number is cleared first.
    fs::remove_all(home);
    fs::create_directories(home / "music");
    setenv("HOME", home.c_str(), 1);
    // If set, this variable would take the place of ~/.config, where the settings are looked for
    // at the end. Both variables are changed before the application starts.
    unsetenv("XDG_CONFIG_HOME");
    fs::current_path(home);
    const fs::path song = home / "music" / original.filename();
    // The conversion works on a copy, so the module lands in the temporary home and not beside the
    // original.
    fs::copy_file(original, song);

    QApplication app(argc, argv);
    // Queued now but run once Run has started the event loop. `song` is captured by reference,
    // which holds because Run returns before main does.
    QTimer::singleShot(0, [&] { Drive(song.string()); });
    const int result = sevrakApp().Run({QString::fromStdString(song.string())});

    Check(result == 0, "the program ended normally");
    Check(fs::exists(home / ".config" / "sevrak" / "SEVRAK.INI"), "EXIT saved SEVRAK.INI in ~/.config/sevrak");
    Check(!fs::exists(home / "SEVRAK.INI"), "EXIT left the start-up folder alone");
    // Removed whether or not the checks passed; the screenshots stay, as their prefix was given by
    // the caller.
    fs::remove_all(home);
    std::printf("%s\n", failures == 0 ? "session passed" : "session FAILED");
    return failures == 0 ? 0 : 1;
}
