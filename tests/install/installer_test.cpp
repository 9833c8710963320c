/*
 * Runs the installation against a small disk built in a temporary folder and compares what lands
 * in the destination, what the user is told and what the menu is asked to make. The fixture builds
 * the disk; a recording shell and a recording menu take the place of the dialog and the desktop
 * and are read after the run. Cases that need another working folder, user or file size limit run
 * in a forked child, which sends its result back through a pipe. Several failure cases also check
 * which files and folders remain, so each starts from a known state.
 */
#include "install/installer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/version.h"
#include "platform/version_info.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The controls library with its version block set to `version`.
std::string ControlsLibrary(FileVersion version)
{
    std::string library = test::ReadBytes(SEVRAK_CONTROLS_LIBRARY);
    const std::string signature = {'\xBD', '\x04', '\xEF', '\xFE', '\x00', '\x00', '\x01', '\x00'};
    // The version follows the eight signature bytes directly: ms at offset 8 and ls at offset 12.
    const size_t block = library.find(signature);
    EXPECT_NE(block, std::string::npos);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: an ms of 0x00020003 is stored as 03 00 02 00.
        library[block + 8 + i] = static_cast<char>(version.ms >> (8 * i));
        library[block + 12 + i] = static_cast<char>(version.ls >> (8 * i));
    }
    return library;
}

// What the dialog was asked to show.
class RecordingShell : public InstallShell {
public:
    bool answer = true;
    std::vector<std::string> questions, messages, gaugeTexts;
    int gauge = 0, highest = 0;

    void SetBusy(bool) override {}
    void SetGauge(std::string_view text, int value) override
    {
        // Skips empty texts and repeats of the last one kept, so a file is listed once however
        // often the gauge moves during it: "a", "a", "", "a", "b" leaves "a", "b".
        if (!text.empty() && (gaugeTexts.empty() || gaugeTexts.back() != text)) gaugeTexts.emplace_back(text);
        gauge = value;
        // Kept apart from `gauge`, which is back at 0 when the run ends, so that the peak can be
        // compared with GaugeRange.
        highest = std::max(highest, value);
    }
    bool AskYesNo(std::string_view text, std::string_view title) override
    {
        questions.push_back(std::string(title) + ": " + std::string(text));
        return answer;
    }
    void ShowMessage(std::string_view text, std::string_view title, Icon) override
    {
        messages.push_back(std::string(title) + ": " + std::string(text));
    }
};

// `connects` set to false makes the program group fail; `commands` holds the last text passed and
// stays empty when the run stops earlier.
class RecordingMenu : public MenuService {
public:
    bool connects = true;
    std::string commands;
    bool Connect() override { return connects; }
    bool Execute(std::string_view text) override
    {
        commands = text;
        return true;
    }
};

// Below the temporary folder, "disk" is what the installer reads, "source" holds files before
// compression and "home" is where the destination goes. The constructor does not make "home". The
// members are public because the failure cases reach them through a reference to the fixture.
class InstallerTest : public ::testing::Test {
public:
    // A disk with the program files, a patch set of two XIs (one of them
    // compressed by mscompress, whose header keeps the name's last letter)
    // and the controls library.
    InstallerTest() { MakeDisk(); }

    void MakeDisk()
    {
        // Starts from nothing, so that a call in the middle of a test brings back files an earlier
        // case removed or damaged and leaves none from before.
        fs::remove_all(dir_.path() / "disk");
        WriteFile(Disk("sevrak.ex_"), "#!/bin/sh\necho the program\n");
        WriteFile(Disk("sevrak.hl_"), "<html>help</html>\n");
        WriteFile(Disk("sevrak.txt"), "Read me.\n");
        WriteFile(Disk("sevrak.png"), "\x89PNG icon");
        WriteFile(dir_.path() / "source" / "gm.svp", "[Patches]\nInst0=gm/piano.xi\n");
        // Holds 5019 bytes, 5000 of them equal, so it compresses well and is still too large, once
        // expanded, for the 1000-byte limit of the failed-write test.
        WriteFile(dir_.path() / "source" / "piano.xi", std::string(5000, 'p') + "Extended Instrument");
        Compress("gm.svp", Disk("gm.sv_"));
        Compress("piano.xi", Disk("gm/piano.x_"));
        WriteFile(Disk("gm/drums.xi"), "plain drum XI");
        // Ours differs from any installed copy of the same version, so a replacement shows.
        WriteFile(Disk("bwcc.dl_"), ControlsLibrary(FileVersion::Of(2, 3, 5, 0)) + "ours");
    }

    fs::path Disk(const std::string& name) const { return dir_.path() / "disk" / name; }
    std::string DiskFolder() const { return (dir_.path() / "disk").string(); }
    std::string Destination() const { return (dir_.path() / "home" / "sevrak").string(); }
    fs::path Installed(const std::string& name) const { return fs::path(Destination()) / name; }
    void Compress(const std::string& name, const fs::path& to) const
    {
        const fs::path from = dir_.path() / "source" / name;
        // mscompress is expected to leave its output beside the source with "_" added to the name;
        // the rename below moves it to the name the disk uses, so "piano.xi_" becomes "piano.x_".
        const std::string command = std::string(SEVRAK_MSCOMPRESS) + " '" + from.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        fs::create_directories(to.parent_path());
        fs::rename(from.string() + "_", to);
    }
    bool Install(RecordingShell& shell, RecordingMenu& menu)
    {
        // Makes only the parent, so the installer has to make the "sevrak" folder itself unless a
        // test has already put files there.
        fs::create_directories(dir_.path() / "home");
        return RunInstallation(DiskFolder(), Destination(), shell, menu);
    }

    test::TempDir dir_;
};

TEST_F(InstallerTest, InstallsEveryFileExpandedAndMakesTheProgramGroup)
{
    RecordingShell shell;
    RecordingMenu menu;
    ASSERT_TRUE(Install(shell, menu));

    EXPECT_EQ(test::ReadBytes(Installed("sevrak")), "#!/bin/sh\necho the program\n");
    // The disk's copy was written as an ordinary file, so the execute right has to come from the
    // installer.
    EXPECT_EQ(fs::status(Installed("sevrak")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(test::ReadBytes(Installed("sevrak.html")), "<html>help</html>\n");
    EXPECT_EQ(test::ReadBytes(Installed("sevrak.txt")), "Read me.\n");
    EXPECT_EQ(test::ReadBytes(Installed("sevrak.png")), "\x89PNG icon");
    EXPECT_EQ(test::ReadBytes(Installed("gm.svp")), "[Patches]\nInst0=gm/piano.xi\n");
    EXPECT_EQ(test::ReadBytes(Installed("gm/piano.xi")), std::string(5000, 'p') + "Extended Instrument");
    EXPECT_EQ(test::ReadBytes(Installed("gm/drums.xi")), "plain drum XI");
    EXPECT_EQ(test::ReadBytes(Installed("lib/libsevrak-controls.so")), test::ReadBytes(Disk("bwcc.dl_")));

    EXPECT_TRUE(shell.questions.empty());
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0], "Installation Complete: Sevrak is installed in " + Destination() + ".");
    EXPECT_EQ(shell.highest, GaugeRange(DiskFolder()));
    // Four program files, three files of the set (gm.svp and two XIs) and the controls library: 8
    // steps.
    EXPECT_EQ(GaugeRange(DiskFolder()), 4 + 3 + 1);
    EXPECT_EQ(shell.gauge, 0);  // cleared at the end
    // The gauge names each file as it is installed.
    EXPECT_EQ(shell.gaugeTexts, std::vector<std::string>({"sevrak", "sevrak.html", "sevrak.txt", "sevrak.png", "gm.svp",
                                                          "drums.xi", "piano.xi", "libsevrak-controls.so",
                                                          "Creating Program Group"}));
    // The program's entry is named with the project's one number and shows its icon.
    EXPECT_EQ(menu.commands, "[CreateGroup(Sevrak)][AddItem(" + Destination() + "/sevrak,\"Sevrak v" +
                                 std::string(kVersion) + "\"," + Destination() + "/sevrak.png,0)][AddItem(" +
                                 Destination() + "/sevrak.html,\"sevrak.html\",,0)][AddItem(" + Destination() +
                                 "/sevrak.txt,\"sevrak.txt\",,0)]");
}

TEST_F(InstallerTest, AsksOnceBeforeOverwritingTheSampleSet)
{
    // Each round writes the user's files again. Two files of the set exist, gm.svp and
    // gm/drums.xi, yet one question covers them both and its answer decides both.
    for (const bool yes : {false, true}) {
        WriteFile(Installed("gm.svp"), "my own set");
        WriteFile(Installed("gm/drums.xi"), "my drums");
        WriteFile(Installed("sevrak"), "an old program");
        RecordingShell shell;
        shell.answer = yes;
        RecordingMenu menu;
        ASSERT_TRUE(Install(shell, menu));
        ASSERT_EQ(shell.questions.size(), 1u);
        EXPECT_EQ(shell.questions[0],
                  "Overwrite?: '" + Installed("gm.svp").string() + "' already exists.\nDo you want to overwrite it?");
        EXPECT_EQ(test::ReadBytes(Installed("gm.svp")), yes ? "[Patches]\nInst0=gm/piano.xi\n" : "my own set") << yes;
        EXPECT_EQ(test::ReadBytes(Installed("gm/drums.xi")), yes ? "plain drum XI" : "my drums") << yes;
        EXPECT_TRUE(fs::exists(Installed("gm/piano.xi")));  // new files of the set come all the same
        EXPECT_EQ(test::ReadBytes(Installed("sevrak")), "#!/bin/sh\necho the program\n");  // never asked about
    }
}

TEST_F(InstallerTest, KeepsOnlyANewerControlsLibrary)
{
    const std::pair<FileVersion, bool> cases[] = {
        {FileVersion::Of(2, 3, 5, 1), true}, {FileVersion::Of(3, 0, 0, 0), true},
        {FileVersion::Of(2, 3, 5, 0), false}, {FileVersion::Of(1, 9, 0, 0), false}};
    for (const auto& [version, kept] : cases) {
        // Has no "ours" at its end, unlike the disk's copy, so even with equal versions the bytes
        // tell whether it was replaced.
        const std::string installed = ControlsLibrary(version);
        WriteFile(Installed("lib/libsevrak-controls.so"), installed);
        RecordingShell shell;
        RecordingMenu menu;
        ASSERT_TRUE(Install(shell, menu));
        EXPECT_EQ(test::ReadBytes(Installed("lib/libsevrak-controls.so")) == installed, kept)
            << version.major() << "." << version.minor() << "." << version.build() << "." << version.revision();
    }
    // A file that is not a library of ours is replaced.
    WriteFile(Installed("lib/libsevrak-controls.so"), "junk");
    RecordingShell shell;
    RecordingMenu menu;
    ASSERT_TRUE(Install(shell, menu));
    EXPECT_EQ(test::ReadBytes(Installed("lib/libsevrak-controls.so")), test::ReadBytes(Disk("bwcc.dl_")));
}

TEST_F(InstallerTest, EachFailureSaysWhatFailedAndKeepsTheDialogOpen)
{
    // The expected message is a function because some of the texts hold paths in the temporary
    // folder, known only at run time. breakIt gets the menu too, as one case fails there and not
    // on the disk.
    struct Case {
        const char* name;
        std::function<void(InstallerTest&, RecordingMenu&)> breakIt;
        std::function<std::string(const InstallerTest&)> message;
    };
    const Case cases[] = {
        {"MissingProgram", [](InstallerTest& t, RecordingMenu&) { fs::remove(t.Disk("sevrak.hl_")); },
         [](const InstallerTest&) { return std::string("Installation Error: 'sevrak.hl_' file is missing"); }},
        {"MissingControls", [](InstallerTest& t, RecordingMenu&) { fs::remove(t.Disk("bwcc.dl_")); },
         [](const InstallerTest&) { return std::string("Installation Error: 'bwcc.dl_' file is missing"); }},
        {"NoMenu", [](InstallerTest&, RecordingMenu& menu) { menu.connects = false; },
         [](const InstallerTest&) { return std::string("Installation Error: Can't create program group(1)"); }},
        {"ParentIsAFile",
         [](InstallerTest& t, RecordingMenu&) {
             fs::remove_all(t.dir_.path() / "home");
             WriteFile(t.dir_.path() / "home", "not a folder");
         },
         [](const InstallerTest& t) {
             return "Installation Error: Couldn't create installation directory '" + t.Destination() +
                    "' (Not a directory)";
         }},
        {"DamagedCompressedHelp",
         [](InstallerTest& t, RecordingMenu&) {
             // A stream that states 100 bytes and holds 3.
             WriteFile(t.Disk("sevrak.hl_"), std::string("SZDD\x88\xF0\x27\x33" "Al\x64\0\0\0" "\xFF" "abc", 18));
         },
         [](const InstallerTest& t) {
             // The 18 bytes are a 14-byte header, whose size field is 0x64 = 100, one flag byte
             // 0xFF that announces eight plain bytes, and then just the three bytes "abc".
             // Expansion thus runs out after 3.
             return "Installation Error: Couldn't install file '" + t.Installed("sevrak.html").string() + "' (" +
                    t.Disk("sevrak.hl_").string() + ": the compressed data ends after 3 of 100 bytes)";
         }},
        {"FileWhereTheLibraryFolderGoes", [](InstallerTest& t, RecordingMenu&) { WriteFile(t.Installed("lib"), "x"); },
         [](const InstallerTest& t) {
             return "Installation Error: Couldn't create file '" + t.Installed("lib/libsevrak-controls.so").string() +
                    "'. Check that its folder can be written and that the disk has room, then try again. (Not a directory)";
         }},
        {"FolderWhereTheHelpGoes",
         [](InstallerTest& t, RecordingMenu&) { fs::create_directories(t.Installed("sevrak.html")); },
         [](const InstallerTest& t) {
             return "Installation Error: Couldn't install file '" + t.Installed("sevrak.html").string() +
                    "' (Is a directory)";
         }},
    };
    for (const Case& c : cases) {
        // A whole disk and an empty home come first, then the case's damage, then the run. Home is
        // removed at the end of each round, so nothing a failed run copied reaches the next.
        MakeDisk();
        fs::create_directories(dir_.path() / "home");
        RecordingShell shell;
        RecordingMenu menu;
        c.breakIt(*this, menu);
        // Not through Install(), which would try to make "home" as a folder where ParentIsAFile
        // has put a file.
        EXPECT_FALSE(RunInstallation(DiskFolder(), Destination(), shell, menu)) << c.name;
        ASSERT_EQ(shell.messages.size(), 1u) << c.name;
        EXPECT_EQ(shell.messages[0], c.message(*this)) << c.name;
        EXPECT_EQ(shell.gauge, 0) << c.name;
        if (std::string(c.name) == "ParentIsAFile") {
            EXPECT_FALSE(fs::exists(Destination()));
        }
        fs::remove_all(dir_.path() / "home");
    }
}

// The desktop's own menu, under folders it cannot write into.
TEST_F(InstallerTest, TheMenuSaysWhatItCouldNotMake)
{
    const struct {
        const char* name;
        const char* data;    // XDG_DATA_HOME under the test's folder, "" unset
        const char* config;  // XDG_CONFIG_HOME likewise
        const char* home;    // HOME likewise
        std::string message;
    } cases[] = {
        {"DataFolderIsAFile", "data", "config", "home",
         "Installation Error: Can't create program group(2) (" + (dir_.path() / "data/desktop-directories").string() +
             ": Not a directory)"},
        {"NoFolders", "", "", "",
         "Installation Error: Can't create program group(1) (the menu's folders are unknown: neither XDG_DATA_HOME and "
         "XDG_CONFIG_HOME nor HOME name a folder from /)"},
    };
    // The pointer may go stale once the environment changes, so the value is copied; afterwards
    // `kept` serves just to tell whether HOME was set.
    const char* const kept = std::getenv("HOME");
    const std::string home = kept ? kept : "";
    for (const auto& c : cases) {
        // XDG_DATA_HOME names this file in the first case, so no folder can be made below it.
        WriteFile(dir_.path() / "data", "a file");
        const auto set = [&](const char* variable, const char* value) {
            if (*value) setenv(variable, (dir_.path() / value).c_str(), 1); else unsetenv(variable);
        };
        set("XDG_DATA_HOME", c.data);
        set("XDG_CONFIG_HOME", c.config);
        set("HOME", c.home);
        RecordingShell shell;
        DesktopMenu menu;
        EXPECT_FALSE(RunInstallation(DiskFolder(), Destination(), shell, menu)) << c.name;
        // The environment is put back before the ASSERT below, which would leave the test at once
        // and pass the changed HOME on to later ones.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        if (kept) setenv("HOME", home.c_str(), 1); else unsetenv("HOME");
        ASSERT_EQ(shell.messages.size(), 1u) << c.name;
        EXPECT_EQ(shell.messages[0], c.message) << c.name;
    }
}

TEST_F(InstallerTest, MakesEveryMissingFolderAboveTheDestination)
{
    const std::string destination = (dir_.path() / "new" / "folders" / "sevrak").string();
    RecordingShell shell;
    RecordingMenu menu;
    ASSERT_TRUE(RunInstallation(DiskFolder(), destination, shell, menu)) << shell.messages.back();
    EXPECT_EQ(test::ReadBytes(fs::path(destination) / "sevrak.txt"), "Read me.\n");
    EXPECT_EQ(test::ReadBytes(fs::path(destination) / "gm" / "drums.xi"), "plain drum XI");
}

// Every file and folder under `root`, with each file's bytes.
std::set<std::string> TreeOf(const fs::path& root)
{
    // A set, because the iterator gives entries in no fixed order; two trees with the same content
    // then compare equal. A file gives "gm/drums.xi=plain drum XI", a folder "gm/".
    std::set<std::string> tree;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        std::string line = fs::relative(entry.path(), root).string();
        line += entry.is_regular_file() ? '=' : '/';
        if (entry.is_regular_file()) line += test::ReadBytes(entry.path());
        tree.insert(line);
    }
    return tree;
}

// How an installation ran in a process of its own: from the disk folder as
// its working folder (where a relative path would land), with `home` as
// HOME ("" unsets it), as a user without root's rights where asked, and
// with files limited to `fileLimit` bytes (0: no limit), as a full disk
// stops a write.
struct Outcome {
    // `message` is the last one shown, or a text of InstallApart's own when the child could not do
    // its work, so a comparison with the expected message fails with a reason.
    bool done = false;
    std::string message, commands;
};

Outcome InstallApart(const std::string& disk, const std::string& typed, const std::string& home, bool asUser,
                     rlim_t fileLimit = 0)
{
    int ends[2];
    if (pipe(ends) != 0) return {false, "no pipe", ""};
    // The child takes on the working folder, HOME, user and limit, which hold for a whole process;
    // rights once given up can't be taken back. The test's own process keeps its state.
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        if (home.empty()) unsetenv("HOME"); else setenv("HOME", home.c_str(), 1);
        constexpr uid_t kNobody = 65534;
        // The group is changed before the user: once the process is no longer root it may not
        // change its group. Without root there is nothing to give up, so the step is skipped.
        if (chdir(disk.c_str()) != 0 || (asUser && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)))
            _exit(2);
        if (fileLimit != 0) {
            std::signal(SIGXFSZ, SIG_IGN);  // as the programs do: a failed write, not a killed process
            const rlimit limit{fileLimit, fileLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        }
        RecordingShell shell;
        RecordingMenu menu;
        const bool done = RunInstallation(disk, typed, shell, menu);
        // One byte for the result, the last message, a zero byte, then the menu's commands; a
        // refused run gives "0Installation Error: ..." and the zero byte with nothing after it.
        // The zero is added as a char; as a string literal it would count as empty and add
        // nothing.
        const std::string text = std::string(done ? "1" : "0") + (shell.messages.empty() ? "" : shell.messages.back()) +
                                 '\0' + menu.commands;
        // _exit skips the exit handlers and buffered output the child took over from the test
        // program. A short write gives status 3, which the parent reports as a failed run.
        _exit(write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    // As long as this process held the write end open, read() would not report the end of the
    // data.
    close(ends[1]);
    std::string text;
    char buffer[4096];
    // Reads to the end before waiting for the child, which could otherwise block on a full pipe
    // while the parent waits for it.
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return {false, "the installation did not run", ""};
    const size_t end = text.find('\0');
    // Cuts the text at the zero byte: with "0Bad" before it, end is 4 and substr(1, 3) gives
    // "Bad".
    return {text[0] == '1', text.substr(1, end - 1), end == std::string::npos ? "" : text.substr(end + 1)};
}

struct DestinationCase {
    const char* name;
    const char* typed;     // %t: the test's folder
    const char* home;      // HOME, %t as above
    const char* folder;    // where it installs; "" when refused
    const char* message;   // the one message shown, %t as above
    bool asUser = false;   // without root's rights
};

// Pairs each form of typed path with the folder it must reach or the refusal it must get.
// "%t/home/./x/../sevrak/" is accepted although no x exists, so the steps are resolved in the text
// of the path. The two rows that end in true need an ordinary user, as root may write into the
// locked folder whatever its mode.
const DestinationCase kDestinationCases[] = {
    {"Absolute", "%t/home/sevrak", "%t/home", "%t/home/sevrak",
     "Installation Complete: Sevrak is installed in %t/home/sevrak."},
    {"AbsoluteWithSteps", "%t/home/./x/../sevrak/", "%t/home", "%t/home/sevrak",
     "Installation Complete: Sevrak is installed in %t/home/sevrak."},
    {"Tilde", "~", "%t/home", "%t/home", "Installation Complete: Sevrak is installed in %t/home."},
    {"TildeSlash", "~/apps/sevrak", "%t/home", "%t/home/apps/sevrak",
     "Installation Complete: Sevrak is installed in %t/home/apps/sevrak."},
    {"Relative", "sevrak", "%t/home", "",
     "Installation Error: Couldn't create installation directory 'sevrak' (a relative path, taken from the folder the "
     "installer runs in: start it with / or ~/)"},
    {"DotRelative", "./sevrak", "%t/home", "",
     "Installation Error: Couldn't create installation directory './sevrak' (a relative path, taken from the folder "
     "the installer runs in: start it with / or ~/)"},
    {"Empty", "", "%t/home", "", "Installation Error: Enter the folder to install Sevrak in, such as ~/sevrak."},
    {"TildeWithoutHome", "~/sevrak", "", "",
     "Installation Error: Couldn't create installation directory '~/sevrak' (HOME is not set to a folder from /)"},
    {"TildeOfNoUser", "~no-such-user-of-sevrak/sevrak", "%t/home", "",
     "Installation Error: Couldn't create installation directory '~no-such-user-of-sevrak/sevrak' (no user is named "
     "'no-such-user-of-sevrak')"},
    {"AFile", "%t/home/file", "%t/home", "",
     "Installation Error: Couldn't create installation directory '%t/home/file' (Not a directory)"},
    {"UnderAFile", "%t/home/file/sevrak", "%t/home", "",
     "Installation Error: Couldn't create installation directory '%t/home/file/sevrak' (Not a directory)"},
    {"UnwritableFolder", "%t/locked", "%t/home", "",
     "Installation Error: Couldn't create installation directory '%t/locked' (Permission denied)", true},
    {"UnderAnUnwritableFolder", "%t/locked/sevrak", "%t/home", "",
     "Installation Error: Couldn't create installation directory '%t/locked/sevrak' (Permission denied)", true},
    {"NoMenuCanNameIt", "~/$HOME", "%t/home", "",
     "Installation Error: Couldn't create installation directory '%t/home/$HOME' (a menu entry can't name a path "
     "with '$')"},
};

class InstallerDestinationTest : public InstallerTest, public ::testing::WithParamInterface<DestinationCase> {
public:
    std::string Fill(const char* text) const
    {
        std::string filled = text;
        // Searches from the start after each replacement, so every %t is filled; the folder's own
        // path must not contain %t, or the loop would not end.
        for (size_t at; (at = filled.find("%t")) != std::string::npos;) filled.replace(at, 2, dir_.path().string());
        return filled;
    }
};

TEST_P(InstallerDestinationTest, InstallsThereOrRefusesBeforeAnythingIsMade)
{
    const DestinationCase& c = GetParam();
    fs::create_directories(dir_.path() / "home");
    WriteFile(dir_.path() / "home" / "file", "a file");
    fs::create_directories(dir_.path() / "locked");
    fs::permissions(dir_.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::set<std::string> before = TreeOf(dir_.path());

    const Outcome outcome = InstallApart(DiskFolder(), Fill(c.typed), Fill(c.home), c.asUser);
    // Gives the owner all rights again before the checks, so that the folder can be cleared
    // whatever they find. TreeOf records no modes, so the change doesn't show in the comparison.
    fs::permissions(dir_.path() / "locked", fs::perms::owner_all);
    EXPECT_EQ(outcome.message, Fill(c.message));
    EXPECT_EQ(outcome.done, *c.folder != '\0');
    if (*c.folder == '\0') {
        EXPECT_EQ(TreeOf(dir_.path()), before);  // nothing made, nothing copied, not even into the disk folder
        EXPECT_EQ(outcome.commands, "");
    } else {
        const fs::path folder = Fill(c.folder);
        EXPECT_EQ(test::ReadBytes(folder / "gm" / "drums.xi"), "plain drum XI");
        EXPECT_EQ(test::ReadBytes(folder / "lib" / "libsevrak-controls.so"), test::ReadBytes(Disk("bwcc.dl_")));
        // The menu names the files where they are.
        EXPECT_NE(outcome.commands.find("[AddItem(" + (folder / "sevrak").string() + ",\"Sevrak v"), std::string::npos)
            << outcome.commands;
    }
}

INSTANTIATE_TEST_SUITE_P(Installer, InstallerDestinationTest, ::testing::ValuesIn(kDestinationCases), test::CaseName());

TEST_F(InstallerTest, AFailedWriteRemovesTheEmptyFoldersItMadeAndKeepsTheFilesCopied)
{
    const fs::path made = dir_.path() / "new" / "folders" / "sevrak";
    // The first file is larger than the disk takes: nothing of the run stays.
    Outcome outcome = InstallApart(DiskFolder(), made.string(), Destination(), false, 8);
    // The program is a 27-byte script, over the limit of 8.
    EXPECT_FALSE(outcome.done);
    EXPECT_EQ(outcome.message, "Installation Error: Couldn't install file '" + (made / "sevrak").string() +
                                   "' (File too large)");
    // All three folders were made by this run, so the cleanup goes up to the topmost of them.
    EXPECT_FALSE(fs::exists(dir_.path() / "new"));

    // A folder that was there stays, empty as it was.
    fs::create_directories(Destination());
    outcome = InstallApart(DiskFolder(), Destination(), Destination(), false, 8);
    EXPECT_FALSE(outcome.done);
    EXPECT_TRUE(fs::is_directory(Destination()));
    EXPECT_TRUE(fs::is_empty(Destination()));

    // The program files fit, the first XI does not: its folder goes, the files copied stay.
    fs::remove(Disk("gm/drums.xi"));
    // With drums.xi gone, piano.xi is the only XI left: its 5019 bytes pass the limit of 1000,
    // while the program files and gm.svp stay below it. drums.xi is installed first and has just
    // 13 bytes, so it would fit and keep the gm folder from being empty.
    outcome = InstallApart(DiskFolder(), made.string(), Destination(), false, 1000);
    EXPECT_EQ(outcome.message, "Installation Error: Couldn't install file '" + (made / "gm" / "piano.xi").string() +
                                   "' (File too large)");
    EXPECT_EQ(test::ReadBytes(made / "sevrak.txt"), "Read me.\n");
    EXPECT_EQ(test::ReadBytes(made / "gm.svp"), "[Patches]\nInst0=gm/piano.xi\n");
    EXPECT_FALSE(fs::exists(made / "gm"));
    // No "lib" is among them, since the library comes after the set in the installation, and no
    // part of piano.xi is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(made), fs::directory_iterator()), 5);  // 4 program files, gm.svp
}

TEST(Installer, ProposesADestinationInTheHomeFolder)
{
    // Without HOME the expected proposal is /sevrak, as the fallback is the root folder.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    EXPECT_EQ(DefaultDestination(), (fs::path(home) / "sevrak").string());
    EXPECT_EQ(SystemDirectory("/home/user/sevrak"), "/home/user/sevrak/lib");
}

} // namespace
} // namespace sevrak
