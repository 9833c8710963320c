// The installation from the distribution disk: the program files, the
// sample patch set, the controls library and the menu group, in that
// order, with every message the user sees. The dialog only shows what this
// asks it to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sevrak {

constexpr std::string_view kInstallCaption = "Sevrak Installation";
constexpr std::string_view kInstallErrorTitle = "Installation Error";
constexpr std::string_view kOverwriteTitle = "Overwrite?";
constexpr std::string_view kInstallCompleteTitle = "Installation Complete";
constexpr std::string_view kProgramGroup = "Sevrak";
constexpr std::string_view kControlsSource = "bwcc.dl_";
constexpr std::string_view kControlsLibrary = "libsevrak-controls.so";  // what the gauge shows, as for every file
constexpr std::string_view kGroupGaugeText = "Creating Program Group";

// One file of the disk and the name it is installed under.
struct DiskFile {
    std::string source;  // relative to the disk
    std::string target;  // relative to the destination
    bool executable = false;
};

// The program, its help, the read-me and the menu's icon ("sevrak.png",
// uncompressed): always copied, existing files overwritten without asking.
std::vector<DiskFile> ProgramFiles();
// The sample patch set: "gm.sv_" (installed as "gm.svp") and the XIs of the
// disk's gm/ folder ("NAME.x_" installed as "NAME.xi").
std::vector<DiskFile> SampleFiles(const std::string& disk);

// What `sevrak-install --help` says the program does.
constexpr std::string_view kInstallerDescription =
    "Installs Sevrak from the folder it is started from into a folder of your choice, with a submenu of the "
    "desktop's applications menu.";

// "~/sevrak": the destination a fresh dialog proposes.
std::string DefaultDestination();

// The folder a typed destination names: "~" and "~/..." in $HOME, "~user/..."
// in that user's home, and an absolute path as it is, each without "." and
// ".." steps or a trailing "/". Empty, relative or what the menu can't name
// is refused before anything is made: the message that says which and why
// is returned, "" when `folder` was set.
std::string ResolveDestination(std::string_view typed, std::string& folder);
// The folder the installed program loads the controls library from.
std::string SystemDirectory(const std::string& destination);

// The menu commands that make the program group: one text, no separators.
// The program's item names the installed icon.
std::string ProgramGroupCommands(const std::string& destination);

// What the installation needs of its dialog and of the desktop's menu.
class InstallShell {
public:
    enum class Icon { kStop, kQuestion, kInformation };
    virtual ~InstallShell() = default;
    virtual void SetBusy(bool busy) = 0;  // the hourglass and the dialog disabled
    virtual void SetGauge(std::string_view text, int value) = 0;
    virtual bool AskYesNo(std::string_view text, std::string_view title) = 0;
    virtual void ShowMessage(std::string_view text, std::string_view title, Icon icon) = 0;
};

class MenuService {
public:
    virtual ~MenuService() = default;
    virtual bool Connect() = 0;
    virtual bool Execute(std::string_view commands) = 0;
};

// The desktop's applications menu under $XDG_DATA_HOME and $XDG_CONFIG_HOME
// (else ~/.local/share and ~/.config).
class DesktopMenu : public MenuService {
public:
    bool Connect() override;
    bool Execute(std::string_view commands) override;

private:
    std::string dataHome_, configHome_;
};

// The gauge's range: every program and sample file, and one more.
int GaugeRange(const std::string& disk);

// Runs the whole installation into the folder ResolveDestination gives;
// true when it completed (the completion message has been shown and the
// program may end). After an error the files copied so far stay, the
// folders this run made and left empty are removed (a write that fails at
// the first file leaves nothing), the message has been shown, and the
// dialog may try again.
bool RunInstallation(const std::string& disk, const std::string& destination, InstallShell& shell,
                     MenuService& menu);

} // namespace sevrak
