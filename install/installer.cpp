/*
 * Installs the program from a disk folder in four steps that run in order and stop at the first
 * failure: program files, sample files, controls library, menu group. An Installation object
 * carries one run, expanding files with ExpandFile, reporting through the InstallShell and handing
 * the menu commands to the MenuService as one text. The reason for a file failure travels in a
 * shared note, which is cleared before an operation and read when its message is built. The
 * copying and the gauge's range both count the lists from ProgramFiles and SampleFiles, so the
 * disk's contents should stay the same during a run.
 */
#include "install/installer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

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
constexpr std::string_view kIconFile = "sevrak.png";

// A slash is added only where one is needed: an empty folder gives the bare name, and "/" with
// "sevrak" gives "/sevrak", not "//sevrak".
std::string Join(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    return path + std::string(name);
}

// Only the first %s is replaced, by plain text search, so a percent sign inside the value has no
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
    // The usual character stands unless a full SZDD header gives another in byte 9. So "gm.sv_"
    // becomes "gm.svp" also when the disk file is missing or too short, and the absence is left
    // for the copying to report.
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

// mkdir -p: every missing folder down to `folder`; the one that could not
// be made is noted with the system's reason.
bool MakeFolders(const std::string& folder)
{
    // The search starts at 1 so that the leading slash of an absolute path doesn't count as a step
    // of its own: "/a/b" makes "/a", then "/a/b". On the last round no slash is found, substr
    // takes the whole path, and the loop ends after that folder.
    for (size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string step = folder.substr(0, at);
        if (::mkdir(step.c_str(), 0755) != 0 && errno != EEXIST) {
            NoteFileFailure(step, errno);
            return false;
        }
        if (at == std::string::npos) return true;
    }
}

// One run of the installation. It keeps references to the two paths, the shell and the menu, so
// all four must outlive it; RunInstallation uses it as a temporary within one expression.
class Installation {
public:
    Installation(const std::string& disk, const std::string& destination, InstallShell& shell, MenuService& menu)
        : disk_(disk), destination_(destination), shell_(shell), menu_(menu)
    {
    }

    bool Run()
    {
        shell_.SetBusy(true);
        // The chain stops at the first step that returns false. That step has already shown its
        // own message, so nothing more is said here.
        const bool done = CopyProgramFiles() && CopySampleFiles() && InstallControls() && MakeProgramGroup();
        if (done)
            shell_.ShowMessage("Sevrak is installed in " + destination_ + ".", kInstallCompleteTitle,
                               InstallShell::Icon::kInformation);
        // Reached after a failure as well, so the dialog is usable again for another try.
        shell_.SetGauge("", 0);
        shell_.SetBusy(false);
        return done;
    }

private:
    // Returns false so that a step can show its message and give up in one statement.
    bool Fail(const std::string& text)
    {
        shell_.ShowMessage(text, kInstallErrorTitle, InstallShell::Icon::kStop);
        return false;
    }

    // A failed file operation: the message with the file and the system's
    // reason that the operation noted.
    bool FailOnFile(const std::string& text) { return Fail(WithFileFailure(text)); }

    // errno, the message and the reason, as the folder's failure reads.
    bool FailToCreate(const std::string& target, const std::string& folder)
    {
        // errno is taken before other calls can change it. The number leads the message: error 13
        // gives "13 Couldn't create file" and the target.
        const int error = errno;
        NoteFileFailure(folder, error);
        return FailOnFile(std::to_string(error) + Format(" Couldn't create file '%s'", target));
    }

    // The folder a target goes into: the destination is made with every
    // missing folder above it, and the set's own folders inside it.
    bool MakeFolderOf(const std::string& target)
    {
        const std::string folder = fs::path(target).parent_path().string();
        std::error_code ec;
        if (fs::is_directory(folder, ec)) return true;
        // Cleared so that the message below can't carry the reason of an earlier failure.
        ClearFileFailure();
        if (!fs::is_directory(NormalDestination(), ec) && !MakeFolders(NormalDestination()))
            return FailOnFile(Format("Couldn't create installation directory '%s'", destination_));
        // This mkdir makes a single level, so a target may lie at most one folder below the
        // destination, as "gm/NAME.xi" does. A destination spelled with a doubled slash differs
        // from its normal form, but the mkdir then just answers EEXIST.
        if (folder != NormalDestination() && ::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return FailToCreate(target, folder);
        return true;
    }

    // The destination in the form that parent_path can be compared with: "/home/u//sevrak/"
    // becomes "/home/u/sevrak". Normalizing works on the text alone and keeps a trailing slash,
    // which is why it is cut here; the root keeps its only slash.
    std::string NormalDestination() const
    {
        std::string folder = fs::path(destination_).lexically_normal().string();
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        return folder;
    }

    // Expands one file of the disk into its place.
    bool Copy(const DiskFile& file, const std::string& target)
    {
        const std::string source = Join(disk_, file.source);
        // Checked before any folder is made, so a missing source doesn't leave a new folder
        // behind.
        if (::access(source.c_str(), R_OK) != 0) return Fail(Format("'%s' file is missing", file.source));
        if (!MakeFolderOf(target)) return false;
        if (::access(fs::path(target).parent_path().c_str(), W_OK) != 0)
            return FailToCreate(target, fs::path(target).parent_path().string());
        // ExpandFile starts with an empty note, so a reason shown below belongs to this file.
        ClearFileFailure();
        switch (ExpandFile(source, target)) {
        case ExpandResult::kExpanded:
        case ExpandResult::kCopied: break;
        case ExpandResult::kCantRead: return Fail(Format("'%s' file is missing", file.source));
        case ExpandResult::kCorrupt: return FailOnFile(Format("Couldn't install file '%s'", target));
        case ExpandResult::kCantWrite: return FailOnFile(Format("Couldn't install file '%s'", target));
        }
        // The mode matters beyond starting the program: the menu writer tells a program from a
        // document by its execute permission.
        if (file.executable && ::chmod(target.c_str(), 0755) != 0) {
            NoteFileFailure(target, errno);
            return FailOnFile(Format("Couldn't install file '%s'", target));
        }
        return true;
    }

    // The gauge counts finished files, set before and after each copy. With four program files it
    // ends at 4, which is where the sample files go on.
    bool CopyProgramFiles()
    {
        int done = 0;
        for (const DiskFile& file : ProgramFiles()) {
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
        const int programs = static_cast<int>(ProgramFiles().size());
        const std::vector<DiskFile> samples = SampleFiles(disk_);
        enum { kNotAsked, kOverwrite, kKeep } answer = kNotAsked;
        for (size_t i = 0; i < samples.size(); ++i) {
            const DiskFile& file = samples[i];
            const std::string target = Join(destination_, file.target);
            shell_.SetGauge(fs::path(file.target).filename().string(), programs + static_cast<int>(i));
            // Checked before the question, so the user isn't asked about a file the disk lacks. It
            // also applies to files that would be kept: a missing source ends the installation
            // even then.
            if (::access(Join(disk_, file.source).c_str(), R_OK) != 0)
                return Fail(Format("'%s' file is missing", file.source));
            std::error_code ec;
            if (fs::exists(target, ec) && answer == kNotAsked)
                answer = shell_.AskYesNo(Format("'%s' already exists.\nDo you want to overwrite it?", target),
                                         kOverwriteTitle)
                             ? kOverwrite
                             : kKeep;
            // After a No, only the files already present are skipped. Those that don't exist are
            // still copied, which completes a partly installed set.
            if (!(fs::exists(target, ec) && answer == kKeep) && !Copy(file, target)) return false;
            shell_.SetGauge(fs::path(file.target).filename().string(), programs + 1 + static_cast<int>(i));
        }
        return true;
    }

    // The controls library stays when the installed one is newer than ours.
    bool InstallControls()
    {
        // One less than the range is the number of program and sample files. With 4 and 10 of them
        // the range is 15: the copying ends at 14, this step stays there, and the menu group moves
        // to 15.
        shell_.SetGauge(kControlsGaugeText, GaugeRange(disk_) - 1);
        const std::string target = Join(SystemDirectory(destination_), kControlsLibrary);
        FileVersion installed;
        // Keeping the installed library counts as success and comes before the look at the disk,
        // so the disk's copy isn't needed in that case.
        if (KeepsInstalledLibrary(ReadVersionBlock(target, installed), installed)) return true;
        const std::string source = Join(disk_, kControlsSource);
        if (::access(source.c_str(), R_OK) != 0) return Fail("'bwcc.dl_' file is missing");
        std::error_code ec;
        // The result isn't looked at here, since without the folder ExpandFile can't write the
        // target and the failure is reported there.
        fs::create_directories(SystemDirectory(destination_), ec);
        ClearFileFailure();
        switch (ExpandFile(source, target)) {
        case ExpandResult::kExpanded:
        case ExpandResult::kCopied: return true;
        case ExpandResult::kCantRead: return Fail("'bwcc.dl_' file is missing");
        case ExpandResult::kCorrupt: return FailOnFile(Format("Couldn't install file '%s'", target));
        case ExpandResult::kCantWrite: break;
        }
        return FailOnFile(Format("Couldn't create file '%s'. Restart Windows and try again.", target));
    }

    bool MakeProgramGroup()
    {
        // Connect has to come before Execute because DesktopMenu finds its folders there. The
        // number in each message tells which of the two calls failed.
        shell_.SetGauge(kGroupGaugeText, GaugeRange(disk_));
        if (!menu_.Connect()) return Fail("Can't create program group(1)");
        if (!menu_.Execute(ProgramGroupCommands(destination_))) return Fail("Can't create program group(2)");
        return true;
    }

    const std::string& disk_;
    const std::string& destination_;
    InstallShell& shell_;
    MenuService& menu_;
};

} // namespace

// The targets are fixed here instead of being read from the compressed headers.
// ProgramGroupCommands names the same installed files, so a renamed target must be changed there
// too.
std::vector<DiskFile> ProgramFiles()
{
    return {{"sevrak.ex_", "sevrak", true},
            {"sevrak.hl_", "sevrak.html"},
            {"sevrak.txt", "sevrak.txt"},
            {std::string(kIconFile), std::string(kIconFile)}};
}

std::vector<DiskFile> SampleFiles(const std::string& disk)
{
    // The set file is listed whether or not the disk has it, so its absence becomes an error
    // during copying. A gm folder that can't be read just adds no XIs.
    std::vector<DiskFile> files = {
        {std::string(kSampleSetSource), InstalledName(Join(disk, kSampleSetSource), kSampleSetSource, 'p')}};
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(Join(disk, kSampleFolder), ec))
        if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
    // A directory is read in no particular order; sorting makes the copying and the gauge run the
    // same way each time.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string source = Join(kSampleFolder, name);
        // The source keeps the disk's name and only the target gets the restored letter:
        // "gm/piano.x_" goes to "gm/piano.xi" unless its header says otherwise.
        files.push_back({source, Join(kSampleFolder, InstalledName(Join(disk, source), name, 'i'))});  // .xi
    }
    return files;
}

std::string DefaultDestination()
{
    const char* home = std::getenv("HOME");
    // With HOME unset or empty this gives "/sevrak".
    return Join(home && *home ? home : "/", "sevrak");
}

std::string SystemDirectory(const std::string& destination)
{
    return Join(destination, "lib");
}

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
    // For "/opt/sevrak" the read-me's item is [AddItem(/opt/sevrak/sevrak.txt,"sevrak.txt",,0)],
    // with the icon field empty. Nothing is escaped, so the destination must be an absolute path
    // without commas or the other characters the menu parser refuses.
    for (const Item& item : items)
        text += "[AddItem(" + Join(destination, item.file) + ",\"" + item.description + "\"," +
                (item.icon ? Join(destination, kIconFile) : std::string()) + "," + std::to_string(kIconIndex) + ")]";
    return text;
}

bool DesktopMenu::Connect()
{
    const auto folder = [](const char* variable, std::string_view fallback) {
        // A variable counts only when it holds an absolute path; otherwise the fallback under an
        // absolute HOME is used. With neither, the result is empty and Connect fails.
        if (const char* value = std::getenv(variable); value && *value == '/') return std::string(value);
        const char* home = std::getenv("HOME");
        return home && *home == '/' ? Join(home, fallback) : std::string();
    };
    dataHome_ = folder("XDG_DATA_HOME", ".local/share");
    configHome_ = folder("XDG_CONFIG_HOME", ".config");
    return !dataHome_.empty() && !configHome_.empty();
}

bool DesktopMenu::Execute(std::string_view commands)
{
    // Bad commands and failed writes both come back as false, so the caller can't tell them apart.
    return RunMenuCommands(commands, {dataHome_, configHome_}) == MenuResult::kDone;
}

int GaugeRange(const std::string& disk)
{
    // The extra one is the menu group's place at the end of the gauge. The disk's folder is listed
    // anew on each call.
    return static_cast<int>(ProgramFiles().size() + SampleFiles(disk).size()) + 1;
}

bool RunInstallation(const std::string& disk, const std::string& destination, InstallShell& shell,
                     MenuService& menu)
{
    return Installation(disk, destination, shell, menu).Run();
}

} // namespace sevrak
