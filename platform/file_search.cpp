/*
 * Builds ordered lists of folders from the process's surroundings and looks names up in them. The
 * order is the priority, as FindFile stops at the first match. A folder that cannot be determined
 * is left out of the lists, except the current one, which falls back to ".". The path helpers work
 * on text alone and do not touch the disk.
 */
#include "platform/file_search.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace sevrak {

namespace fs = std::filesystem;

std::string CurrentDirectory()
{
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

std::string ProgramDirectory()
{
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

std::string SettingsHomeDirectory()
{
    // A relative value is ignored and the lookup falls through to HOME, so the result does not
    // depend on the current directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') return JoinPath(config, "sevrak");
    if (const char* home = std::getenv("HOME"); home && *home) return JoinPath(home, ".config/sevrak");
    return {};
}

std::vector<std::string> SettingsSearchPath()
{
    std::vector<std::string> folders = {CurrentDirectory()};
    if (const std::string program = ProgramDirectory(); !program.empty()) folders.push_back(program);
    if (const std::string settings = SettingsHomeDirectory(); !settings.empty()) folders.push_back(settings);
    return folders;
}

std::vector<std::string> DataSearchPath()
{
    std::vector<std::string> folders = {CurrentDirectory()};
    if (const std::string program = ProgramDirectory(); !program.empty()) {
        folders.push_back(program);
        // Goes up from the program's folder: a program in "/usr/bin" also searches
        // "/usr/share/sevrak".
        folders.push_back((fs::path(program).parent_path() / "share" / "sevrak").string());
    }
    return folders;
}

bool IsBareName(std::string_view name)
{
    return name.find('/') == std::string_view::npos;
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    // An empty folder must not gain a slash, which would turn a relative name into one under the
    // root.
    if (folder.empty()) return std::string(name);
    std::string path(folder);
    if (path.back() != '/') path += '/';
    return path + std::string(name);
}

std::string FolderOf(std::string_view path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // For "/a" the text before the slash is empty, so the root is named outright.
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::optional<std::string> FindFile(std::string_view name, const std::vector<std::string>& folders)
{
    if (name.empty()) return std::nullopt;
    std::error_code ec;
    // A name with a slash is taken as it stands and is not tried in the folders.
    if (!IsBareName(name)) {
        if (fs::is_regular_file(fs::path(name), ec)) return std::string(name);
        return std::nullopt;
    }
    for (const std::string& folder : folders) {
        const std::string path = JoinPath(folder, name);
        // Folders and failed lookups both count as no match, so the search moves on to the next
        // folder.
        if (fs::is_regular_file(path, ec)) return path;
    }
    return std::nullopt;
}

} // namespace sevrak
