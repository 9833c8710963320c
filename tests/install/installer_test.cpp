/*
 * Runs whole installations from a small disk folder built in a temporary directory, then compares
 * the installed files, the messages and the menu commands with what is expected. The fixture
 * builds the disk in its constructor, and RunInstallation reads it and writes to a destination
 * under "home" in the same directory. A recording shell and a recording menu stand in for the
 * dialog and the desktop menu, so no window is needed. Tests prepare the destination or damage the
 * disk before the run, and those that loop set up again what the former pass changed.
 */
#include "install/installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/version.h"
#include "platform/version_info.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since ofstream creates only the file itself. An existing file is
// replaced, and binary mode keeps the bytes as given.
void WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The controls library with its version block set to `version`.
std::string ControlsLibrary(FileVersion version)
{
    std::string library = test::ReadBytes(SEVRAK_CONTROLS_LIBRARY);
    // Listed byte by byte because the signature holds zeros: a std::string made from a plain
    // literal would stop at the first one.
    const std::string signature = {'\xBD', '\x04', '\xEF', '\xFE', '\x00', '\x00', '\x01', '\x00'};
    const size_t block = library.find(signature);
    EXPECT_NE(block, std::string::npos);
    // The version is two 32-bit words at offsets 8 and 12 of the block, each stored lowest byte
    // first: 0x00020003 becomes 03 00 02 00. The library keeps its size, so the rest of the ELF
    // file stays valid.
    for (int i = 0; i < 4; ++i) {
        library[block + 8 + i] = static_cast<char>(version.ms >> (8 * i));
        library[block + 12 + i] = static_cast<char>(version.ls >> (8 * i));
    }
    return library;
}

// What the dialog was asked to show.
class RecordingShell : public InstallShell {
public:
    // The reply to every question; a test sets it before the run.
    bool answer = true;
    std::vector<std::string> questions, messages;
    // `highest` is kept apart because the installer sets the gauge back to 0 at the end, so
    // `gauge` alone can't show how far it got.
    int gauge = 0, highest = 0;

    void SetBusy(bool) override {}
    void SetGauge(std::string_view, int value) override
    {
        gauge = value;
        highest = std::max(highest, value);
    }
    // Title and text are joined as "title: text", so one comparison checks both.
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

// Clearing `connects` makes the menu step fail. `commands` holds only the latest text, which is
// enough to compare the full program group when it is sent in one call.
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

// Members are public because the failure cases reach them through an InstallerTest reference, and
// C++ refuses protected access that way even inside a derived test.
class InstallerTest : public ::testing::Test {
public:
    // A disk with the program files, a patch set of two XIs (one of them
    // compressed by mscompress, whose header keeps the name's last letter)
    // and the controls library.
    InstallerTest() { MakeDisk(); }

    void MakeDisk()
    {
        // Starts from nothing, so files that a former case removed or damaged are whole again. The
        // installed files under "home" are not touched.
        fs::remove_all(dir_.path() / "disk");
        // Despite the underscore in its name this file is plain text without the compression
        // signature, so the installer has to copy it as it is.
        WriteFile(Disk("sevrak.ex_"), "#!/bin/sh\necho the program\n");
        WriteFile(Disk("sevrak.hl_"), "<html>help</html>\n");
        WriteFile(Disk("sevrak.txt"), "Read me.\n");
        WriteFile(Disk("sevrak.png"), "\x89PNG icon");
        WriteFile(dir_.path() / "source" / "gm.svp", "[Patches]\nInst0=gm/piano.xi\n");
        // The long run compresses well and the text after it shows that the end of the file is not
        // lost.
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
        // The quotes keep a path with spaces in one piece for the shell.
        const std::string command = std::string(SEVRAK_MSCOMPRESS) + " '" + from.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        fs::create_directories(to.parent_path());
        // The tool writes "gm.svp_" beside its input, so the result is moved to the name that the
        // disk uses, such as "gm.sv_".
        fs::rename(from.string() + "_", to);
    }
    // Creates the parent folder but not the destination, which the installer has to make. A second
    // call in the same test installs over the first, so existing files then matter.
    bool Install(RecordingShell& shell, RecordingMenu& menu)
    {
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
    // The disk file was written without an execute bit, so the installer must have added it.
    EXPECT_EQ(fs::status(Installed("sevrak")).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(test::ReadBytes(Installed("sevrak.html")), "<html>help</html>\n");
    EXPECT_EQ(test::ReadBytes(Installed("sevrak.txt")), "Read me.\n");
    EXPECT_EQ(test::ReadBytes(Installed("sevrak.png")), "\x89PNG icon");
    EXPECT_EQ(test::ReadBytes(Installed("gm.svp")), "[Patches]\nInst0=gm/piano.xi\n");
    EXPECT_EQ(test::ReadBytes(Installed("gm/piano.xi")), std::string(5000, 'p') + "Extended Instrument");
    EXPECT_EQ(test::ReadBytes(Installed("gm/drums.xi")), "plain drum XI");
    EXPECT_EQ(test::ReadBytes(Installed("lib/libsevrak-controls.so")), test::ReadBytes(Disk("bwcc.dl_")));

    EXPECT_TRUE(shell.questions.empty());
    // Exactly one message: success is reported once and nothing else is shown.
    ASSERT_EQ(shell.messages.size(), 1u);
    EXPECT_EQ(shell.messages[0], "Installation Complete: Sevrak is installed in " + Destination() + ".");
    EXPECT_EQ(shell.highest, GaugeRange(DiskFolder()));
    // One step per file: four program files, three of the sample set (gm.sv_, gm/piano.x_,
    // gm/drums.xi) and the controls library, 8 in all.
    EXPECT_EQ(GaugeRange(DiskFolder()), 4 + 3 + 1);
    EXPECT_EQ(shell.gauge, 0);  // cleared at the end
    // The program's entry is named with the project's one number and shows its icon.
    EXPECT_EQ(menu.commands, "[CreateGroup(Sevrak)][AddItem(" + Destination() + "/sevrak,\"Sevrak v" +
                                 std::string(kVersion) + "\"," + Destination() + "/sevrak.png,0)][AddItem(" +
                                 Destination() + "/sevrak.html,\"sevrak.html\",,0)][AddItem(" + Destination() +
                                 "/sevrak.txt,\"sevrak.txt\",,0)]");
}

TEST_F(InstallerTest, AsksOnceBeforeOverwritingTheSampleSet)
{
    // First the answer is no, then yes. Both runs must succeed, since keeping the old set is not a
    // failure.
    for (const bool yes : {false, true}) {
        // Written anew on each pass, because the run before it has replaced at least the program.
        WriteFile(Installed("gm.svp"), "my own set");
        WriteFile(Installed("gm/drums.xi"), "my drums");
        WriteFile(Installed("sevrak"), "an old program");
        RecordingShell shell;
        shell.answer = yes;
        RecordingMenu menu;
        ASSERT_TRUE(Install(shell, menu));
        // Two files of the set exist, gm.svp and gm/drums.xi, yet there is a single question; its
        // answer holds for the whole set.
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
        const std::string installed = ControlsLibrary(version);
        WriteFile(Installed("lib/libsevrak-controls.so"), installed);
        RecordingShell shell;
        RecordingMenu menu;
        ASSERT_TRUE(Install(shell, menu));
        // Whole files are compared. For the equal version only the "ours" at the end of the disk's
        // copy tells the two apart.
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
    // `breakIt` spoils the disk, the destination or the menu before the run. `message` is a
    // function because most expected texts contain paths of the temporary directory, known only
    // while the test runs.
    struct Case {
        const char* name;
        std::function<void(InstallerTest&, RecordingMenu&)> breakIt;
        std::function<std::string(const InstallerTest&)> message;
    };
    // The damaged stream is written as several literals because a hex escape takes in all hex
    // digits that follow: "\xFFabc" would be one escape. Its size, 18, is given explicitly since
    // the header contains zeros.
    const Case cases[] = {
        {"MissingProgram", [](InstallerTest& t, RecordingMenu&) { fs::remove(t.Disk("sevrak.hl_")); },
         [](const InstallerTest&) { return std::string("Installation Error: 'sevrak.hl_' file is missing"); }},
        {"MissingControls", [](InstallerTest& t, RecordingMenu&) { fs::remove(t.Disk("bwcc.dl_")); },
         [](const InstallerTest&) { return std::string("Installation Error: 'bwcc.dl_' file is missing"); }},
        {"NoMenu", [](InstallerTest&, RecordingMenu& menu) { menu.connects = false; },
         [](const InstallerTest&) { return std::string("Installation Error: Can't create program group(1)"); }},
        {"ParentIsAFile",
         [](InstallerTest& t, RecordingMenu&) {
             // With a plain file in place of the parent folder, creating anything below it fails
             // with "Not a directory".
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
             // The 100 is the header's length byte 0x64. Flag byte FF announces eight literals,
             // but the data ends after a, b and c, hence 3.
             return "Installation Error: Couldn't install file '" + t.Installed("sevrak.html").string() + "' (" +
                    t.Disk("sevrak.hl_").string() + ": the compressed data ends after 3 of 100 bytes)";
         }},
        {"FolderWhereTheHelpGoes",
         [](InstallerTest& t, RecordingMenu&) { fs::create_directories(t.Installed("sevrak.html")); },
         [](const InstallerTest& t) {
             return "Installation Error: Couldn't install file '" + t.Installed("sevrak.html").string() +
                    "' (Is a directory)";
         }},
    };
    for (const Case& c : cases) {
        // The order matters: a whole disk and an empty "home" come first, and only then does the
        // case break one thing.
        MakeDisk();
        fs::create_directories(dir_.path() / "home");
        RecordingShell shell;
        RecordingMenu menu;
        c.breakIt(*this, menu);
        // Calls RunInstallation directly, because Install would first try to create "home" as a
        // folder and throw when the case has made it a file.
        EXPECT_FALSE(RunInstallation(DiskFolder(), Destination(), shell, menu)) << c.name;
        // One message means that the run stopped at the error and did not go on to report
        // completion.
        ASSERT_EQ(shell.messages.size(), 1u) << c.name;
        EXPECT_EQ(shell.messages[0], c.message(*this)) << c.name;
        EXPECT_EQ(shell.gauge, 0) << c.name;
        if (std::string(c.name) == "ParentIsAFile") {
            EXPECT_FALSE(fs::exists(Destination()));
        }
        // Leaves no installed files for the next case, which would otherwise be asked about
        // overwriting. This also works when "home" is a file.
        fs::remove_all(dir_.path() / "home");
    }
}

// Two levels above the destination are missing here, where Install would have made the parent. The
// nested gm folder must appear as well.
TEST_F(InstallerTest, MakesEveryMissingFolderAboveTheDestination)
{
    const std::string destination = (dir_.path() / "new" / "folders" / "sevrak").string();
    RecordingShell shell;
    RecordingMenu menu;
    ASSERT_TRUE(RunInstallation(DiskFolder(), destination, shell, menu)) << shell.messages.back();
    EXPECT_EQ(test::ReadBytes(fs::path(destination) / "sevrak.txt"), "Read me.\n");
    EXPECT_EQ(test::ReadBytes(fs::path(destination) / "gm" / "drums.xi"), "plain drum XI");
}

TEST(Installer, ProposesADestinationInTheHomeFolder)
{
    // Without HOME the expected proposal is "/sevrak".
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    EXPECT_EQ(DefaultDestination(), (fs::path(home) / "sevrak").string());
    EXPECT_EQ(SystemDirectory("/home/user/sevrak"), "/home/user/sevrak/lib");
}

} // namespace
} // namespace sevrak
