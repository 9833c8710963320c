/*
 * Converts a patch set between memory and the INI text of a Profile, and builds the start-up load
 * and the load and save commands on that. A load fills a local Profile and checks its "Patches"
 * section before the PatchSet receives any of the contents, so a refused file replaces none of
 * them. A save works on a copy, which becomes the live set only once the write has succeeded.
 * Relative XI paths mean something only together with PatchSetDirectory, so file loads set both
 * and a save rewrites the paths for the new folder.
 */
#include "patches/patch_set_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/file_search.h"
#include "platform/profile.h"

namespace sevrak {

namespace {

constexpr size_t kNameBuffer = kPatchNameMax + 1;
// Paths keep their whole length: Linux paths outgrow the 80-byte fields.
constexpr size_t kPathBuffer = std::string::npos;
constexpr int kMidiKeys = 128;

std::string Key(std::string_view stem, int index)
{
    return std::string(stem) + std::to_string(index);
}

// The folder is recorded along with the paths because ResolvePatchPath joins relative XI paths to
// it; PatchConfigFile is left to the caller.
void ReadPatchSetInto(const std::string& path, const Profile& file, PatchSet& settings)
{
    ReadPatchSet(file, settings);
    settings.PatchSetDirectory = FolderOf(path);
}

// The file as a patch set, or why it is not one.
PatchSetRead LoadPatchSetProfile(const std::string& path, Profile& file)
{
    if (!Profile::Load(path, file)) return IsMissing(path) ? PatchSetRead::kMissing : PatchSetRead::kCantRead;
    if (file.HasSection(kPatchSection)) return PatchSetRead::kRead;
    NoteFileFailure(path, "it has no [" + std::string(kPatchSection) + "] section");
    return PatchSetRead::kNotAPatchSet;
}

} // namespace

std::string PatchMissingText(std::string_view path)
{
    return "Patch file - " + std::string(path) + " does not exist";
}

std::string PatchSetReadText(PatchSetRead result, std::string_view path)
{
    switch (result) {
    case PatchSetRead::kRead: break;
    case PatchSetRead::kMissing: return PatchMissingText(path);
    case PatchSetRead::kCantRead: return "Can't read the patch file - " + std::string(path);
    case PatchSetRead::kNotAPatchSet: return "The file - " + std::string(path) + " - is not a patch file";
    }
    return {};
}

void ReadPatchSet(const Profile& file, PatchSet& settings)
{
    for (int p = 0; p < kPrograms; ++p) {
        settings.Name[p] = file.GetString(kPatchSection, Key("Name", p), "", kNameBuffer);
        settings.Inst[p] = file.GetString(kPatchSection, Key("Inst", p), "", kPathBuffer);
        settings.ModSens[p] = static_cast<int16_t>(file.GetInt(kPatchSection, Key("ModSens", p), kDefaultModSens));
        settings.Ranges[p] = ParseKeyRanges(file.Get(kKeyRangeSection, Key("Inst", p)).value_or(""));
    }
    settings.DrumChan = static_cast<int16_t>(file.GetInt(kPatchSection, "DrumChan", kDefaultDrumChan));
    for (int n = 0; n < kDrumXIs; ++n)
        settings.DrumInst[n] = file.GetString(kPatchSection, Key("DrumInst", n + 1), "", kPathBuffer);
    // Program 0 is the standard kit; a kit without any XI is none.
    settings.Kits.clear();
    // The standard kit takes one of the kMaxDrumKits places, hence the + 1. Programs are visited
    // upwards, so Kits is ordered by program and kits past the limit are not loaded.
    for (int p = 1; p < kPrograms && settings.Kits.size() + 1 < kMaxDrumKits; ++p) {
        DrumKit kit;
        kit.program = static_cast<uint8_t>(p);
        kit.name = file.Get(kDrumKitSection, Key("Kit", p)).value_or("");
        bool any = false;
        for (int n = 0; n < kDrumXIs; ++n) {
            kit.xi[n] = file.Get(kDrumKitSection, Key("Kit", p) + Key("Inst", n + 1)).value_or("");
            any = any || !kit.xi[n].empty();
        }
        // A name alone does not keep a kit. WritePatchSet relies on this: it blanks the lines of a
        // kit that is gone, and blank lines read back as no kit.
        if (any) settings.Kits.push_back(std::move(kit));
    }
}

void WritePatchSet(const PatchSet& settings, Profile& file)
{
    for (int p = 0; p < kPrograms; ++p) {
        file.Set(kPatchSection, Key("Name", p), settings.Name[p]);
        file.Set(kPatchSection, Key("Inst", p), settings.Inst[p]);
        file.Set(kPatchSection, Key("ModSens", p), std::to_string(settings.ModSens[p]));
    }
    // Writing an empty text over an existing key keeps ranges from an earlier save from coming
    // back at the next load.
    for (int p = 0; p < kPrograms; ++p)
        if (!settings.Ranges[p].empty() || file.Get(kKeyRangeSection, Key("Inst", p)))
            file.Set(kKeyRangeSection, Key("Inst", p), KeyRangesText(settings.Ranges[p]));
    file.Set(kPatchSection, "DrumChan", std::to_string(settings.DrumChan));
    for (int n = 0; n < kDrumXIs; ++n) file.Set(kPatchSection, Key("DrumInst", n + 1), settings.DrumInst[n]);
    for (int p = 1; p < kPrograms; ++p) {
        // A k of 0 is taken as no kit of its own for p; any other k is a place in Kits counted
        // from 1.
        const int k = DrumKitOf(settings, p);
        if (k == 0 && !file.Get(kDrumKitSection, Key("Kit", p))) continue;
        const DrumKit* kit = k != 0 ? &settings.Kits[k - 1] : nullptr;
        file.Set(kDrumKitSection, Key("Kit", p), kit ? kit->name : "");
        for (int n = 0; n < kDrumXIs; ++n)
            file.Set(kDrumKitSection, Key("Kit", p) + Key("Inst", n + 1), kit ? kit->xi[n] : "");
    }
}

std::string KeyRangesText(const std::vector<KeyRange>& ranges)
{
    std::string text;
    for (const KeyRange& r : ranges)
        text += (text.empty() ? "" : "; ") + std::to_string(r.low) + "-" + std::to_string(r.high) + " " + r.xi;
    return text;
}

namespace {

// "LOW-HIGH " at `at`, blanks before it passed over; where the path after it starts.
std::optional<size_t> RangeAt(std::string_view text, size_t at, int& low, int& high)
{
    // Reads digits and moves `at` past them; false when there are none. It stops once the value
    // exceeds 128, so a long run of digits cannot overflow: "1000" is read whole and refused later
    // for its range, while "99999" stops at 999 and fails on the digit that follows.
    const auto number = [&](int& value) {
        const size_t from = at;
        value = 0;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) && value <= kMidiKeys)
            value = value * 10 + (text[at++] - '0');
        return at > from;
    };
    while (at < text.size() && text[at] == ' ') ++at;
    // Each test moves `at` on for the next one, so their order is the syntax. low and high may
    // have changed even when no range is found.
    if (!number(low) || at >= text.size() || text[at++] != '-' || !number(high)) return std::nullopt;
    if (at >= text.size() || text[at] != ' ') return std::nullopt;
    return at + 1;
}

} // namespace

// Works one range ahead: the search for the end of a path also reads the bounds of the next range,
// which carry over to the next round. Text that does not begin with a range gives an empty list.
std::vector<KeyRange> ParseKeyRanges(std::string_view text)
{
    std::vector<KeyRange> ranges;
    int low = 0, high = 0;
    std::optional<size_t> path = RangeAt(text, 0, low, high);
    while (path) {
        // A path runs to the next "; LOW-HIGH ", so that it may hold a ';' itself.
        size_t end = *path;
        int nextLow = 0, nextHigh = 0;
        std::optional<size_t> next;
        for (; end < text.size() && !next; ++end)
            if (text[end] == ';') next = RangeAt(text, end + 1, nextLow, nextHigh);
        // The loop steps once more after finding the next range, so end goes back to the ';'. In
        // "0-47 a.xi; 84-127 b.xi" the path starts at 5 and the ';' is at 9; end leaves the loop
        // as 10 and returns to 9.
        if (next) --end;
        std::string_view xi = text.substr(*path, end - *path);
        while (!xi.empty() && xi.front() == ' ') xi.remove_prefix(1);
        while (!xi.empty() && xi.back() == ' ') xi.remove_suffix(1);
        // Compared with the last range kept, not the last one read: after 0-47, 40-60 is dropped
        // but a following 50-70 is kept. The result therefore ascends without overlaps.
        const bool apart = ranges.empty() || low > ranges.back().high;
        if (low <= high && high < kMidiKeys && !xi.empty() && apart && ranges.size() < kMaxKeyRanges)
            ranges.push_back({static_cast<uint8_t>(low), static_cast<uint8_t>(high), std::string(xi)});
        path = next;
        low = nextLow;
        high = nextHigh;
    }
    return ranges;
}

PatchSetRead LoadPatchSetFile(const std::string& path, PatchSet& settings)
{
    Profile file;
    const PatchSetRead result = LoadPatchSetProfile(path, file);
    if (result == PatchSetRead::kRead) ReadPatchSetInto(path, file, settings);
    return result;
}

bool ReadPatchSetFile(const std::string& path, PatchSet& settings)
{
    return LoadPatchSetFile(path, settings) == PatchSetRead::kRead;
}

bool WritePatchSetFile(const std::string& path, const PatchSet& settings)
{
    // Other sections and lines of the file stay.
    return Profile::Update(path, [&](Profile& file) { WritePatchSet(settings, file); });
}

void LoadStartupPatchSet(PatchSet& settings, const MessageBoxFn& showMessage)
{
    ClearFileFailure();  // a reason noted before belongs to another file
    settings.DrumChan = kDefaultDrumChan;
    if (settings.PatchConfigFile.empty()) return;
    // A reference into settings, so the message has to be built before PatchConfigFile is cleared
    // below.
    const std::string& named = settings.PatchConfigFile;
    std::optional<std::string> found = FindFile(named, DataSearchPath());
    // A path that is there but not a regular file (a folder, a device) is
    // read all the same, so that the message says what it is.
    std::error_code ec;
    if (!found && !IsBareName(named) && std::filesystem::exists(named, ec)) found = named;
    // The set's folder comes from the path found, while PatchConfigFile keeps the name as it was
    // given.
    const PatchSetRead read = found ? LoadPatchSetFile(*found, settings) : PatchSetRead::kMissing;
    if (read == PatchSetRead::kRead) return;
    if (showMessage) showMessage(PatchSetReadText(read, named), kPatchLoadErrorCaption);
    settings.PatchConfigFile.clear();
}

bool LoadPatchSetCommand(const std::string& chosen, PatchSet& settings, const MessageBoxFn& showMessage)
{
    ClearFileFailure();
    Profile file;
    // A file that is there says what is wrong with it, not that it is missing.
    if (const PatchSetRead read = LoadPatchSetProfile(chosen, file); read != PatchSetRead::kRead) {
        if (showMessage) showMessage(PatchSetReadText(read, chosen), kPatchLoadErrorCaption);
        return false;
    }
    // Settings is unchanged up to here, so a refused file leaves the old set in use, its
    // PatchConfigFile included, unlike at start-up.
    settings.PatchConfigFile = chosen;
    ReadPatchSetInto(chosen, file, settings);
    return true;
}

bool SavePatchSetCommand(const std::string& chosen, PatchSet& settings)
{
    std::string path = chosen;
    // Only the file name decides: folders such as ~/.config carry dots.
    if (std::filesystem::path(path).filename().string().find('.') == std::string::npos)
        path += kPatchFileExtension;
    // The paths are the set's as its own folder reads them; the new file
    // may lie anywhere else.
    PatchSet saved = settings;
    saved.PatchConfigFile = path;
    saved.PatchSetDirectory = FolderOf(path);
    // Paths are looked up through `settings`, which still has the old folder; `saved` would read
    // them from the new one. When a set from /a is saved into /b, an "x.xi" that exists in /a is
    // written as "/a/x.xi".
    for (std::string& xi : saved.Inst) xi = PatchPathFrom(settings, xi, saved.PatchSetDirectory);
    for (std::string& xi : saved.DrumInst) xi = PatchPathFrom(settings, xi, saved.PatchSetDirectory);
    for (DrumKit& kit : saved.Kits)
        for (std::string& xi : kit.xi) xi = PatchPathFrom(settings, xi, saved.PatchSetDirectory);
    for (std::vector<KeyRange>& ranges : saved.Ranges)
        for (KeyRange& range : ranges) range.xi = PatchPathFrom(settings, range.xi, saved.PatchSetDirectory);
    if (!WritePatchSetFile(path, saved)) return false;
    settings = std::move(saved);
    return true;
}

std::string ResolvePatchPath(const PatchSet& settings, const std::string& xiPath)
{
    // These paths are used as they stand. For the others the disk is asked at each call, so the
    // answer can change as files come and go.
    if (xiPath.empty() || xiPath.front() == '/' || settings.PatchSetDirectory.empty()) return xiPath;
    const std::string beside = JoinPath(settings.PatchSetDirectory, xiPath);
    std::error_code ec;
    return std::filesystem::exists(beside, ec) ? beside : xiPath;
}

std::string PatchPathFrom(const PatchSet& settings, const std::string& xiPath, const std::string& folder)
{
    namespace fs = std::filesystem;
    if (xiPath.empty()) return xiPath;
    std::string opened = ResolvePatchPath(settings, xiPath);
    std::error_code ec;
    // ResolvePatchPath returns the plain path both for an XI in the current folder and for one
    // found nowhere; only the latter is placed in the set's folder here.
    if (xiPath.front() != '/' && !settings.PatchSetDirectory.empty() && !fs::exists(opened, ec))
        opened = JoinPath(settings.PatchSetDirectory, xiPath);
    const fs::path file = fs::absolute(opened, ec).lexically_normal();
    fs::path base = fs::absolute(folder, ec).lexically_normal();
    if (base.has_parent_path() && base.filename().empty()) base = base.parent_path();  // "/a/b/" is "/a/b"
    // From /a/b, the file /a/b/gm/x.xi gives "gm/x.xi" and stays relative; /a/c/x.xi gives
    // "../c/x.xi", whose leading ".." shows it lies outside, so the absolute path is returned.
    const fs::path inside = file.lexically_relative(base);
    if (!inside.empty() && *inside.begin() != ".." && inside != ".") return inside.string();
    return file.string();
}

} // namespace sevrak
