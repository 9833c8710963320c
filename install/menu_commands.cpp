#include "install/menu_commands.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <vector>

#include <unistd.h>

#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/safe_replace.h"

namespace sevrak {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFilePrefix = "sevrak-";
// Characters with a meaning in a desktop entry, a menu file (XML), an Exec
// line or a path; names with them are refused rather than escaped, since
// every reader of these files escapes a little differently.
constexpr std::string_view kUnsafe = "/\\[]=<>&\"'`$;%*?#~";

struct MenuItem {
    std::string path;
    std::string description;
    std::string icon;
};

struct MenuGroup {
    std::string name;
    std::vector<MenuItem> items;
};

// Without the cast, where char is signed, the bytes of UTF-8 letters, such as 0xC3, would be
// negative and count as control characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// Why `name` can't be a name in the menu's files, "" when it can.
std::string NameProblem(std::string_view name)
{
    if (name.empty() || name == ".") return "an empty name";
    if (name.find("..") != std::string_view::npos) return "'..' in a name";
    for (const char c : name) {
        if (IsControl(c)) return "a control character";
        if (kUnsafe.find(c) != kUnsafe.npos) return std::string{'\'', c, '\''};
    }
    return {};
}

bool IsSafeName(std::string_view name) { return NameProblem(name).empty(); }

// The problem of the first component that has one.
std::string PathProblem(std::string_view path)
{
    if (path.size() < 2 || path.front() != '/') return "not a path from /";
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (std::string problem = NameProblem(path.substr(start, end - start)); !problem.empty()) return problem;
        start = end + 1;
    }
    return {};
}

bool IsSafePath(std::string_view path) { return PathProblem(path).empty(); }

// On a mismatch the text stays as it was, which lets Parse try one command after another.
bool Take(std::string_view& text, std::string_view expected)
{
    if (!text.starts_with(expected)) return false;
    text.remove_prefix(expected.size());
    return true;
}

// The text up to `end`, which is consumed too.
bool TakeUntil(std::string_view& text, char end, std::string_view& field)
{
    const size_t at = text.find(end);
    if (at == text.npos) return false;
    field = text.substr(0, at);
    text.remove_prefix(at + 1);
    return true;
}

MenuResult ParseAddItem(std::string_view& text, MenuItem& item)
{
    std::string_view path, description, icon, index;
    if (!TakeUntil(text, ',', path) || !Take(text, "\"") || !TakeUntil(text, '"', description) || !Take(text, ",") ||
        !TakeUntil(text, ',', icon) || !TakeUntil(text, ')', index) || !Take(text, "]"))
        return MenuResult::kBadCommand;
    int number = 0;
    const auto [end, error] = std::from_chars(index.data(), index.data() + index.size(), number);
    if (index.empty() || error != std::errc() || end != index.data() + index.size()) return MenuResult::kBadCommand;
    const std::string_view unsafe = !IsSafePath(path) ? path : !icon.empty() && !IsSafePath(icon) ? icon : "";
    if (!unsafe.empty() || path.empty()) {
        NoteFileFailure(unsafe, MenuPathProblem(unsafe));
        return MenuResult::kBadName;
    }
    if (!IsSafeName(description)) {
        NoteFileFailure("", "a menu entry can't be named \"" + std::string(description) + "\": " + NameProblem(description));
        return MenuResult::kBadName;
    }
    item = {std::string(path), std::string(description), std::string(icon)};
    return MenuResult::kDone;
}

MenuResult Parse(std::string_view text, std::vector<MenuGroup>& groups)
{
    while (!text.empty()) {
        if (Take(text, "[CreateGroup(")) {
            std::string_view name;
            if (!TakeUntil(text, ')', name) || !Take(text, "]")) return MenuResult::kBadCommand;
            if (!IsSafeName(name)) {
                NoteFileFailure("", "a menu can't be named \"" + std::string(name) + "\": " + NameProblem(name));
                return MenuResult::kBadName;
            }
            groups.push_back({std::string(name), {}});
        } else if (Take(text, "[AddItem(")) {
            MenuItem item;
            if (const MenuResult parsed = ParseAddItem(text, item); parsed != MenuResult::kDone) return parsed;
            if (groups.empty()) return MenuResult::kNoGroup;
            groups.back().items.push_back(std::move(item));
        } else {
            return MenuResult::kBadCommand;
        }
    }
    return MenuResult::kDone;
}

bool WriteText(const fs::path& path, const std::string& text)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error) {
        NoteFileFailure(path.parent_path().string(), error.value());
        return false;
    }
    return ReplaceFileWith(path.string(), [&](std::FILE* file) { return WriteWhole(file, text.data(), text.size()); }) ==
           ReplaceResult::kOk;
}

// The path's folder is left out: "/opt/sevrak/sevrak.txt" in group "Sevrak" gives
// "sevrak-Sevrak-sevrak.txt.desktop". Two items of a group with the same file name would share one
// entry.
std::string ItemFileId(const MenuGroup& group, const MenuItem& item)
{
    return std::string(kFilePrefix) + group.name + "-" + fs::path(item.path).filename().string() + ".desktop";
}

std::string DesktopEntry(const MenuItem& item)
{
    // A program runs itself; a help or text file opens in the user's viewer.
    const bool program = ::access(item.path.c_str(), X_OK) == 0;
    // The permission is read from the file on disk, so the files must be installed before the menu
    // is made. The quotes keep a path with spaces in one argument.
    std::string text = "[Desktop Entry]\nType=Application\nName=" + item.description + "\nExec=" +
                       (program ? "\"" + item.path + "\"" : "xdg-open \"" + item.path + "\"") + "\n";
    if (!item.icon.empty()) text += "Icon=" + item.icon + "\n";
    return text;
}

std::string MenuFile(const MenuGroup& group)
{
    std::string text = "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                       "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n    <Name>" + group.name +
                       "</Name>\n    <Directory>" + std::string(kFilePrefix) + group.name +
                       ".directory</Directory>\n    <Include>\n";
    // These ids must equal the file names WriteGroup gives the entries, so both come from
    // ItemFileId.
    for (const MenuItem& item : group.items) text += "      <Filename>" + ItemFileId(group, item) + "</Filename>\n";
    return text + "    </Include>\n  </Menu>\n</Menu>\n";
}

bool WriteGroup(const MenuGroup& group, const MenuFolders& folders)
{
    const fs::path data(folders.dataHome);
    const std::string stem = std::string(kFilePrefix) + group.name;
    if (!WriteText(data / "desktop-directories" / (stem + ".directory"),
                   "[Desktop Entry]\nType=Directory\nName=" + group.name + "\n"))
        return false;
    for (const MenuItem& item : group.items)
        if (!WriteText(data / "applications" / ItemFileId(group, item), DesktopEntry(item))) return false;
    // The menu file comes last, when all the entries it names have been written. After a failure
    // the files written so far remain.
    return WriteText(fs::path(folders.configHome) / "menus" / "applications-merged" / (stem + ".menu"), MenuFile(group));
}

} // namespace

std::string MenuPathProblem(std::string_view path)
{
    const std::string problem = PathProblem(path);
    return problem.empty() ? problem : "a menu entry can't name a path with " + problem;
}

MenuResult RunMenuCommands(std::string_view commands, const MenuFolders& folders)
{
    std::vector<MenuGroup> groups;
    ClearFileFailure();
    if (const MenuResult parsed = Parse(commands, groups); parsed != MenuResult::kDone) {
        if (!LastFileFailure()) NoteFileFailure("", std::string("the menu commands are not in their form"));
        return parsed;
    }
    for (const MenuGroup& group : groups)
        if (!WriteGroup(group, folders)) return MenuResult::kCantWrite;
    return MenuResult::kDone;
}

} // namespace sevrak
