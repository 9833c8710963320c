// The distribution disk that the build makes, installed as a user would.
#include "install/installer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

// Answers Yes to any question so that the run can't stop at one, and keeps the messages so that a
// failed installation can print the last one shown.
class QuietShell : public InstallShell {
public:
    std::vector<std::string> messages;
    void SetBusy(bool) override {}
    void SetGauge(std::string_view, int) override {}
    bool AskYesNo(std::string_view, std::string_view) override { return true; }
    void ShowMessage(std::string_view text, std::string_view title, Icon) override
    {
        messages.push_back(std::string(title) + ": " + std::string(text));
    }
};

TEST(Disk, InstallsEveryFileAsTheBuildMadeItAndThePlacesItInTheMenu)
{
    const fs::path disk = SEVRAK_DISK_DIR, stage = SEVRAK_DISK_STAGE;
    const test::TempDir home;
    // Set before the installation runs, so that DesktopMenu writes its entry below the temporary
    // folder instead of into the menu of whoever runs the test.
    setenv("XDG_DATA_HOME", home.Path("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", home.Path("config").c_str(), 1);
    const std::string destination = home.Path("sevrak");

    QuietShell shell;
    DesktopMenu menu;
    ASSERT_TRUE(RunInstallation(disk.string(), destination, shell, menu))
        << (shell.messages.empty() ? "" : shell.messages.back());
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");

    const fs::path dest = destination;
    EXPECT_EQ(test::ReadBytes(dest / "sevrak"), test::ReadBytes(stage / "bin/sevrak"));
    EXPECT_EQ(test::ReadBytes(dest / "sevrak.html"), test::ReadBytes(stage / "share/sevrak/sevrak.html"));
    // The read-me is compared with the disk's own copy; the other files are compared with the
    // staged ones.
    EXPECT_EQ(test::ReadBytes(dest / "sevrak.txt"), test::ReadBytes(disk / "sevrak.txt"));
    EXPECT_EQ(test::ReadBytes(dest / "gm.svp"), test::ReadBytes(stage / "share/sevrak/gm.svp"));
    EXPECT_EQ(test::ReadBytes(dest / "lib/libsevrak-controls.so"), test::ReadBytes(stage / SEVRAK_DISK_STAGE_LIBDIR / "libsevrak-controls.so"));
    // Counts the compared instruments, since an empty folder would let the loop pass without
    // comparing anything.
    size_t xis = 0;
    for (const fs::directory_entry& xi : fs::directory_iterator(stage / "share/sevrak/gm")) {
        EXPECT_EQ(test::ReadBytes(dest / "gm" / xi.path().filename()), test::ReadBytes(xi.path())) << xi.path().filename();
        ++xis;
    }
    EXPECT_GT(xis, 100u);
    // The menu entry shows the icon the package installs.
    EXPECT_EQ(test::ReadBytes(dest / "sevrak.png"), test::ReadBytes(stage / "share/icons/hicolor/128x128/apps/sevrak.png"));
    const std::string entry = test::ReadBytes(home.Path("data/applications/sevrak-Sevrak-sevrak.desktop"));
    // The line breaks on both sides make this match a whole line: a longer path that merely begins
    // with this one would not pass.
    EXPECT_NE(entry.find("\nIcon=" + (dest / "sevrak.png").string() + "\n"), std::string::npos) << entry;

    // The installed program starts with the library beside it.
    const std::string run = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + (dest / "sevrak").string() + "' --help > /dev/null 2>&1";
    // The result is 0 only if the program both loads and exits with success. The display variables
    // are removed so that --help has to work without a screen.
    EXPECT_EQ(std::system(run.c_str()), 0);
}

} // namespace
} // namespace sevrak
