/*
 * Installs the program from a folder of partly compressed files: it checks the typed destination,
 * makes the folders, expands the files into them and adds the menu entries. RunInstallation drives
 * one Installation object, whose steps run in a fixed order and stop at the first failure, after a
 * message through the InstallShell. A step that fails on a file first leaves the path and the
 * system's reason with NoteFileFailure, and the message picks them up, so old notes are cleared
 * before each such operation. ProgramFiles and SampleFiles decide both what is copied and how far
 * the gauge runs. The menu is reached through a MenuService, which must connect before it executes
 * the group's commands.
 */
#include "install/installer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "install/menu_commands.h"
#include "install/szdd.h"
#include "install/version_block.h"
#include "platform/file_failure.h"
#include "platform/version.h"

namespace sevrak {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSampleSetSource = "gm.sv_";
constexpr std::string_view kSampleFolder = "gm";
constexpr int kIconIndex = 0;
// Stored uncompressed, so it has the same name on the disk and in the destination.
constexpr std::string_view kIconFile = "sevrak.png";

// Adds a slash only where one is needed: "/" and "sevrak" give "/sevrak", and an empty folder
// gives the name alone.
std::string Join(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(name);
}

// Replaces the first "%s" only and puts the value in literally, so a percent sign in a path has no
// effect.
std::string Format(std::string_view pattern, std::string_view value)
{
    std::string text(pattern);
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// A compressed file may keep the last character of its name in its header;
// compressors that leave it out get the one its kind of file ends in.
std::string InstalledName(const std::string& diskPath, std::string_view source, char usual)
{
    std::string name(source);
    if (name.empty() || name.back() != '_') return name;
    // Set before the file is opened, so a file that can't be read, is too short or isn't SZDD
    // keeps the usual character: "gm.sv_" becomes "gm.svp".
    name.back() = usual;
    std::ifstream in(diskPath, std::ios::binary);
    char header[kSzddHeaderSize] = {};
    in.read(header, sizeof header);
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    if (in.gcount() == static_cast<std::streamsize>(sizeof header) && IsSzdd({bytes, sizeof header}) &&
        header[9] != '\0')
        name.back() = header[9];
    return name;
}

// mkdir -p: every missing folder down to `folder`, each added to `made`;
// the one that could not be made, or is there as something else than a
// folder, is noted with the system's reason.
bool MakeFolders(const std::string& folder, std::vector<std::string>& made)
{
    // Expects an absolute path without a trailing slash. The search starts at 1 to pass over the
    // root's slash, so "/opt/apps/sevrak" is tried as "/opt", "/opt/apps" and then the whole path.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string step = folder.substr(0, at);
        if (::mkdir(step.c_str(), 0755) == 0) {
            // A folder that is already there is fine and isn't added to `made`, so it is never
            // removed later. stat follows links, so a link to a folder passes as well.
            made.push_back(step);
        } else if (struct stat info {}; errno != EEXIST || ::stat(step.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            NoteFileFailure(step, errno == EEXIST ? ENOTDIR : errno);
            return false;
        }
        // No slash was left, so this step was the whole path. The return must come before the
        // loop's at + 1, which would wrap npos round to 0 and start over.
        if (at == std::string::npos) return true;
    }
}

std::string RefusedDestination(std::string_view typed, std::string_view reason)
{
    return Format("Couldn't create installation directory '%s'", typed) + " (" + std::string(reason) + ")";
}

// The home folder of "~" (`user` empty) or "~user"; "" with `reason` set
// when there is none.
std::string HomeOf(const std::string& user, std::string& reason)
{
    if (user.empty()) {
        const char* home = std::getenv("HOME");
        if (home && *home == '/') return home;
        reason = "HOME is not set to a folder from /";
        return {};
    }
    struct passwd entry {};
    struct passwd* found = nullptr;
    // The strings of the entry lie in this buffer, so the folder has to be returned as a copy, not
    // as a pointer.
    std::vector<char> buffer(16384);
    // getpwnam_r also returns 0 when there is no such user and then leaves `found` null, so both
    // are tested.
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    reason = "no user is named '" + user + "'";
    return {};
}

// One run of the installer. It keeps what the steps share: the resolved destination, and the
// folders made so far, which are removed again if a step fails.
class Installation {
public:
    Installation(const std::string& disk, const std::string& typed, InstallShell& shell, MenuService& menu)
        : disk_(disk), typed_(typed), shell_(shell), menu_(menu)
    {
    }

    bool Run()
    {
        shell_.SetBusy(true);
        const std::string refusal = ResolveDestination(typed_, destination_);
        // Each step has already shown its own message when it returns false, and && keeps the
        // later ones from running. The destination comes first because the other steps build their
        // paths from it.
        const bool done = refusal.empty() ? MakeDestination() && CopyProgramFiles() && CopySampleFiles() &&
                                                InstallControls() && MakeProgramGroup()
                                          : Fail(refusal);
        // Only folders are taken back. Files already copied stay, and so do the folders that hold
        // them.
        if (!done) RemoveEmptyFoldersMade();
        if (done)
            shell_.ShowMessage("Sevrak is installed in " + destination_ + ".", kInstallCompleteTitle,
                               InstallShell::Icon::kInformation);
        shell_.SetGauge("", 0);
        shell_.SetBusy(false);
        return done;
    }

private:
    // Returns false so that a step can show its message and stop in one statement.
    bool Fail(const std::string& text)
    {
        shell_.ShowMessage(text, kInstallErrorTitle, InstallShell::Icon::kStop);
        return false;
    }

    // A failed file operation: the message with the file and the system's
    // reason that the operation noted.
    bool FailOnFile(const std::string& text) { return Fail(WithFileFailure(text)); }

    // The message and the reason, as the folder's failure reads.
    bool FailToCreate(const std::string& target, const std::string& folder)
    {
        // Reads errno, so it has to be called right after the operation that failed.
        NoteFileFailure(folder, errno);
        return FailOnFile(Format("Couldn't create file '%s'", target));
    }

    // The destination with every missing folder above it, before anything
    // is copied: a folder this user may write into.
    bool MakeDestination()
    {
        ClearFileFailure();
        bool made = MakeFolders(destination_, made_);
        // A folder that was there before may belong to someone else. Making files in it takes both
        // write and search permission, so this is found out before the first copy.
        if (made && ::access(destination_.c_str(), W_OK | X_OK) != 0) {
            NoteFileFailure(destination_, errno);
            made = false;
        }
        return made || FailOnFile(Format("Couldn't create installation directory '%s'", destination_));
    }

    // The set's own folders inside the destination.
    bool MakeFolderOf(const std::string& target)
    {
        // Makes one level only, which is enough for "gm" and "lib" directly inside the
        // destination. A target nested deeper would need MakeFolders.
        const std::string folder = fs::path(target).parent_path().string();
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return true;
        ClearFileFailure();
        if (::mkdir(folder.c_str(), 0755) == 0)
            made_.push_back(folder);
        else if (errno != EEXIST)
            return FailToCreate(target, folder);
        return true;
    }

    // Deepest first; a folder that holds anything stays.
    void RemoveEmptyFoldersMade()
    {
        // Parents were added before their children, so going backwards empties them in turn. rmdir
        // refuses a folder that isn't empty, and that refusal is ignored on purpose.
        for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) ::rmdir(folder->c_str());
        made_.clear();
    }

    // Expands one file of the disk into its place.
    bool Copy(const DiskFile& file, const std::string& target)
    {
        const std::string source = Join(disk_, file.source);
        if (::access(source.c_str(), R_OK) != 0) return Fail(Format("'%s' file is missing", file.source));
        if (!MakeFolderOf(target)) return false;
        if (::access(fs::path(target).parent_path().c_str(), W_OK) != 0)
            return FailToCreate(target, fs::path(target).parent_path().string());
        ClearFileFailure();
        // kCopied is as good as kExpanded: files such as sevrak.txt are on the disk uncompressed.
        // kCantRead can still come up after the check above, and gets the same message.
        switch (ExpandFile(source, target)) {
        case ExpandResult::kExpanded:
        case ExpandResult::kCopied: break;
        case ExpandResult::kCantRead: return Fail(Format("'%s' file is missing", file.source));
        case ExpandResult::kCorrupt: return FailOnFile(Format("Couldn't install file '%s'", target));
        case ExpandResult::kCantWrite: return FailOnFile(Format("Couldn't install file '%s'", target));
        }
        if (file.executable && ::chmod(target.c_str(), 0755) != 0) {
            NoteFileFailure(target, errno);
            return FailOnFile(Format("Couldn't install file '%s'", target));
        }
        return true;
    }

    bool CopyProgramFiles()
    {
        int done = 0;
        for (const DiskFile& file : ProgramFiles()) {
            // Shown before the copy with the count so far and after it with one more, so the gauge
            // names the file in progress and moves only when that file is done.
            shell_.SetGauge(fs::path(file.target).filename().string(), done);
            if (!Copy(file, Join(destination_, file.target))) return false;
            shell_.SetGauge(fs::path(file.target).filename().string(), ++done);
        }
        return true;
    }

    // The set is asked about once, before the first of its files that
    // exists would be overwritten, and the answer holds for all of them.
    bool CopySampleFiles()
    {
        // The samples carry on where the program files stopped: after four of those, the first
        // sample takes the gauge from 4 to 5.
        const int programs = static_cast<int>(ProgramFiles().size());
        const std::vector<DiskFile> samples = SampleFiles(disk_);
        enum { kNotAsked, kOverwrite, kKeep } answer = kNotAsked;
        for (size_t i = 0; i < samples.size(); ++i) {
            const DiskFile& file = samples[i];
            const std::string target = Join(destination_, file.target);
            shell_.SetGauge(fs::path(file.target).filename().string(), programs + static_cast<int>(i));
            // Checked before the question, so nobody is asked about overwriting with a file that
            // isn't there. It applies to files that will be kept too.
            if (::access(Join(disk_, file.source).c_str(), R_OK) != 0)
                return Fail(Format("'%s' file is missing", file.source));
            std::error_code ec;
            if (fs::exists(target, ec) && answer == kNotAsked)
                answer = shell_.AskYesNo(Format("'%s' already exists.\nDo you want to overwrite it?", target),
                                         kOverwriteTitle)
                             ? kOverwrite
                             : kKeep;
            // Keeping applies only to files that exist; those missing from the destination are
            // copied even after a no.
            if (!(fs::exists(target, ec) && answer == kKeep) && !Copy(file, target)) return false;
            shell_.SetGauge(fs::path(file.target).filename().string(), programs + 1 + static_cast<int>(i));
        }
        return true;
    }

    // The controls library stays when the installed one is newer than ours.
    bool InstallControls()
    {
        // One below the full range, which is the count of all files and so where the copying left
        // the gauge. The last place is for the program group.
        shell_.SetGauge(kControlsLibrary, GaugeRange(disk_) - 1);
        const std::string target = Join(SystemDirectory(destination_), kControlsLibrary);
        FileVersion installed;
        // A library that is kept counts as success, and the installation goes on without needing
        // the disk's copy.
        if (KeepsInstalledLibrary(ReadVersionBlock(target, installed), installed)) return true;
        const std::string source = Join(disk_, kControlsSource);
        if (::access(source.c_str(), R_OK) != 0) return Fail("'bwcc.dl_' file is missing");
        if (!MakeFolderOf(target)) return false;
        ClearFileFailure();
        switch (ExpandFile(source, target)) {
        case ExpandResult::kExpanded:
        case ExpandResult::kCopied: return true;
        case ExpandResult::kCantRead: return Fail("'bwcc.dl_' file is missing");
        case ExpandResult::kCorrupt: return FailOnFile(Format("Couldn't install file '%s'", target));
        // Leaves the switch for the longer message below, which tells the user what to check.
        case ExpandResult::kCantWrite: break;
        }
        return FailOnFile(Format("Couldn't create file '%s'. Check that its folder can be written and that the disk "
                                 "has room, then try again.",
                                 target));
    }

    // The menu says what it could not do (platform/file_failure).
    bool MakeProgramGroup()
    {
        shell_.SetGauge(kGroupGaugeText, GaugeRange(disk_));
        ClearFileFailure();
        if (!menu_.Connect()) return FailOnFile("Can't create program group(1)");
        // Cleared again so that a reason noted while connecting can't end up in the message of the
        // second failure. The numbers in the two texts tell which step failed.
        ClearFileFailure();
        if (!menu_.Execute(ProgramGroupCommands(destination_))) return FailOnFile("Can't create program group(2)");
        return true;
    }

    // References to the caller's strings, which must outlive the object; RunInstallation uses it
    // within a single call.
    const std::string& disk_;
    const std::string& typed_;
    std::string destination_;
    std::vector<std::string> made_;  // the folders this run made, in order
    InstallShell& shell_;
    MenuService& menu_;
};

} // namespace

// The targets are written out because a header holds just one character of the name, which could
// not turn "sevrak.hl_" into "sevrak.html". The size of this list also sets the gauge's range.
std::vector<DiskFile> ProgramFiles()
{
    return {{"sevrak.ex_", "sevrak", true},
            {"sevrak.hl_", "sevrak.html"},
            {"sevrak.txt", "sevrak.txt"},
            {std::string(kIconFile), std::string(kIconFile)}};
}

// The set file comes first, then the instruments by name. Sources are relative to the disk and
// targets to the destination.
std::vector<DiskFile> SampleFiles(const std::string& disk)
{
    std::vector<DiskFile> files = {
        {std::string(kSampleSetSource), InstalledName(Join(disk, kSampleSetSource), kSampleSetSource, 'p')}};
    std::vector<std::string> names;
    std::error_code ec;
    // With `ec` passed, a missing folder gives an empty walk instead of an exception, and the list
    // then holds only the set file. Subfolders are skipped.
    for (const fs::directory_entry& entry : fs::directory_iterator(Join(disk, kSampleFolder), ec))
        if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
    // The order of a folder walk is unspecified; sorting gives the same sequence on each run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string source = Join(kSampleFolder, name);
        files.push_back({source, Join(kSampleFolder, InstalledName(Join(disk, source), name, 'i'))});  // .xi
    }
    return files;
}

std::string DefaultDestination()
{
    const char* home = std::getenv("HOME");
    // Without HOME this gives "/sevrak".
    return Join(home && *home ? home : "/", "sevrak");
}

// Returns "" on success and otherwise the message to show; `folder` is written only on success.
std::string ResolveDestination(std::string_view typed, std::string& folder)
{
    if (typed.empty()) return "Enter the folder to install Sevrak in, such as ~/sevrak.";
    std::string path(typed);
    if (path.front() == '~') {
        // Without a slash, the end of the text stands in for it. "~/apps" gives an empty user and
        // "/apps" as the rest; "~" alone gives an empty user and an empty rest.
        const size_t slash = std::min(path.find('/'), path.size());
        std::string reason;
        const std::string home = HomeOf(path.substr(1, slash - 1), reason);
        if (home.empty()) return RefusedDestination(typed, reason);
        path = home + path.substr(slash);
    }
    if (path.front() != '/')
        return RefusedDestination(typed, "a relative path, taken from the folder the installer runs in: start it "
                                         "with / or ~/");
    // Works on the text alone and follows no links: "/opt//apps/../sevrak/" becomes
    // "/opt/sevrak/", and the loop then takes off the last slash but leaves "/" itself.
    // MakeFolders relies on this form.
    path = fs::path(path).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The menu entries name the files by this path.
    if (const std::string problem = MenuPathProblem(Join(path, "sevrak.html")); !problem.empty())
        return RefusedDestination(path, problem);
    folder = path;
    return {};
}

// Lies inside the destination, so the controls library goes nowhere else on the system.
std::string SystemDirectory(const std::string& destination)
{
    return Join(destination, "lib");
}

// Builds one string of bracketed commands, the group first and then its items. Paths go in as they
// stand, without quotes, so `destination` should be one that ResolveDestination has accepted. An
// item without its own icon leaves that field empty between its commas.
std::string ProgramGroupCommands(const std::string& destination)
{
    struct Item {
        std::string_view file;
        std::string description;
        bool icon;  // the program shows its own; the viewers' files theirs
    };
    const Item items[] = {{"sevrak", "Sevrak v" + std::string(kVersion), true},
                           {"sevrak.html", "sevrak.html", false},
                           {"sevrak.txt", "sevrak.txt", false}};
    std::string text = "[CreateGroup(" + std::string(kProgramGroup) + ")]";
    for (const Item& item : items)
        text += "[AddItem(" + Join(destination, item.file) + ",\"" + item.description + "\"," +
                (item.icon ? Join(destination, kIconFile) : std::string()) + "," + std::to_string(kIconIndex) + ")]";
    return text;
}

// Finds the two folders that Execute passes on, so it must succeed first. A variable that is unset
// or not an absolute path falls back to a folder under HOME, and both folders are needed.
bool DesktopMenu::Connect()
{
    const auto folder = [](const char* variable, std::string_view fallback) {
        if (const char* value = std::getenv(variable); value && *value == '/') return std::string(value);
        const char* home = std::getenv("HOME");
        return home && *home == '/' ? Join(home, fallback) : std::string();
    };
    dataHome_ = folder("XDG_DATA_HOME", ".local/share");
    configHome_ = folder("XDG_CONFIG_HOME", ".config");
    if (!dataHome_.empty() && !configHome_.empty()) return true;
    NoteFileFailure("", std::string("the menu's folders are unknown: neither XDG_DATA_HOME and XDG_CONFIG_HOME nor "
                                    "HOME name a folder from /"));
    return false;
}

bool DesktopMenu::Execute(std::string_view commands)
{
    return RunMenuCommands(commands, {dataHome_, configHome_}) == MenuResult::kDone;
}

// One place for each file and one more for the program group: with four program files and three
// samples the range is 8. It lists the disk's folder anew at each call.
int GaugeRange(const std::string& disk)
{
    return static_cast<int>(ProgramFiles().size() + SampleFiles(disk).size()) + 1;
}

bool RunInstallation(const std::string& disk, const std::string& destination, InstallShell& shell,
                     MenuService& menu)
{
    return Installation(disk, destination, shell, menu).Run();
}

} // namespace sevrak
