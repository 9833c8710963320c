// Where files named without a folder are looked for. The program may be
// started from any folder, so a bare name is searched in the current
// folder, beside the program, and in a folder of the installation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sevrak {

std::string CurrentDirectory();
// The folder of the running program; empty when it cannot be told.
std::string ProgramDirectory();

// The user's settings folder: $XDG_CONFIG_HOME/sevrak, else
// ~/.config/sevrak (a relative XDG_CONFIG_HOME counts as unset); empty when
// neither variable names a folder.
std::string SettingsHomeDirectory();
// For the settings file: the current folder, the program's folder, the
// settings folder.
std::vector<std::string> SettingsSearchPath();
// For shipped data such as the default patch set: the current folder, the
// program's folder, and share/sevrak of the installation.
std::vector<std::string> DataSearchPath();

// A name with a folder in it is taken as it stands (relative to the current
// folder); a bare name is looked for in each folder in turn. Gives the path
// of the first regular file found.
std::optional<std::string> FindFile(std::string_view name, const std::vector<std::string>& folders);

bool IsBareName(std::string_view name);
std::string JoinPath(std::string_view folder, std::string_view name);
std::string FolderOf(std::string_view path);  // "." for a bare name

} // namespace sevrak
