// Files per second of a batch from the desktop window against the command
// line's on the same files: the window's batch from CONVERT's first
// question answered to its list, and `sevrak-cli convert` of the same
// files, each writing its modules into a folder of its own.
// Usage: sevrak-batch-window-bench SEVRAK_CLI PATCHSET.svp SONG...
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/ui/batch_dialogs.h"
#include "app/ui/main_frame.h"
#include "app/ui/progress_gadget.h"
#include "controls/look.h"
#include "instruments/ui/message_dialogs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Converts the same songs twice, through the desktop window's batch in this process and through
// the command-line program in a child process, and prints both rates. Before Qt starts, main
// prepares a work folder with a settings file, a configuration folder and two sets of song copies.
// The window's job blocks in modal dialogs, so a timer answers them and takes the two times that
// enclose the batch. The command line is timed from outside, once with all the songs and once with
// the first alone, and the work folder is then removed.
double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Copies of the songs under `folder`, each name once.
std::vector<std::string> CopySongs(const std::vector<std::string>& songs, const fs::path& folder)
{
    fs::create_directories(folder);
    std::vector<std::string> copies;
    for (size_t i = 0; i < songs.size(); ++i) {
        // The number keeps songs of the same name from different folders apart, as in 1000-a.mid
        // and 1001-a.mid; copy_file would throw on a name already there. Starting at 1000 gives
        // the first 9000 songs equally long numbers, so sorting by name keeps their order.
        const fs::path to = folder / (std::to_string(1000 + i) + "-" + fs::path(songs[i]).filename().string());
        fs::copy_file(songs[i], to);
        copies.push_back(to.string());
    }
    return copies;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SEVRAK_CLI PATCHSET.svp SONG...\n", argv[0]);
        return 2;
    }
    // Relative arguments have to be resolved here, because the working directory changes below.
    const std::string cli = fs::absolute(argv[1]).string();
    const std::string patchSet = fs::absolute(argv[2]).string();
    std::vector<std::string> songs;
    for (int i = 3; i < argc; ++i) songs.push_back(fs::absolute(argv[i]).string());

    const fs::path work = fs::temp_directory_path() / ("sevrak-batch-window-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "config");
    // Set before the application object exists, so that configuration looked up through this
    // variable lands in the work folder and not in the user's own.
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // frame is made or the command line reads it.
    std::ofstream(work / "SEVRAK.INI") << "[Config]\nPatchConfigFile=" << patchSet << "\n";
    fs::current_path(work);
    const std::vector<std::string> window = CopySongs(songs, work / "window");
    const std::vector<std::string> line = CopySongs(songs, work / "cli");

    // The platform is chosen when QApplication is constructed, so this has to come first. A value
    // from the user's environment wins, which allows watching the run on a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    sevrak::ui::ApplyLook(app);
    sevrak::ui::InstallMessagePump();
    Clock::time_point started, listed;
    int lines = 0;
    {
        // Lives in a block of its own, so the window is gone before the command line is timed.
        sevrak::ui::MainFrame frame;
        frame.show();
        frame.Dialog().OpenMIDIFiles(window);
        QTimer answer;
        // A dialog is noticed about a millisecond after it opens, which is small against the batch
        // times measured.
        answer.setInterval(1);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            // May be null or some other dialog; both casts then give null and the tick does
            // nothing.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* place = qobject_cast<sevrak::ui::BatchPlaceDialog*>(modal)) {
                // Taken before done(), which lets the batch begin.
                started = Clock::now();
                place->done(sevrak::ui::BatchPlaceDialog::kConvert);
            } else if (auto* list = qobject_cast<sevrak::ui::BatchListDialog*>(modal)) {
                // Taken first, so that counting the lines is not charged to the batch.
                listed = Clock::now();
                lines = list->List()->topLevelItemCount();
                list->accept();
            }
        });
        answer.start();
        // Returns after the dialogs are closed, so the timer has to be running by now.
        frame.Dialog().RunConversionJob();
        std::printf("window: %s\n", frame.Gadget().Text().data());
    }

    // The quotes keep a path with spaces in one argument.
    const std::string command = "'" + cli + "' convert --settings '" + (work / "SEVRAK.INI").string() + "'";
    std::string files;
    for (const std::string& song : line) files += " '" + song + "'";
    const Clock::time_point cliStart = Clock::now();
    // The output is discarded so that printing to a terminal does not slow the command line.
    const int status = std::system((command + files + " >/dev/null 2>&1").c_str());
    const Clock::time_point cliEnd = Clock::now();
    // What the command line spends before and after its files: its start, the
    // patch set's load, one file written. The window has done the first two
    // before CONVERT.
    const std::string one = (work / "cli" / "one.mid").string();
    // A new name, so that this run writes a new module instead of replacing the one from the full
    // run.
    fs::copy_file(line.front(), one);
    const Clock::time_point oneStart = Clock::now();
    std::system((command + " '" + one + "' >/dev/null 2>&1").c_str());
    const Clock::time_point oneEnd = Clock::now();

    const double windowSeconds = Seconds(started, listed);
    const double cliSeconds = Seconds(cliStart, cliEnd);
    std::printf("%zu files on %u cores (%d lines in the window's list, the command line exited %d)\n", songs.size(),
                std::thread::hardware_concurrency(), lines, WEXITSTATUS(status));
    // Files over seconds, so 300 songs in 2.5 s print as 120.0 files/s.
    std::printf("  window batch:   %.3f s  %.1f files/s\n", windowSeconds, songs.size() / windowSeconds);
    std::printf("  sevrak-cli:     %.3f s  %.1f files/s\n", cliSeconds, songs.size() / cliSeconds);
    std::printf("  sevrak-cli of the first file alone: %.3f s (its start and patch-set load included)\n",
                Seconds(oneStart, oneEnd));
    fs::remove_all(work);
    return 0;
}
