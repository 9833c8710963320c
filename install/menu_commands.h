// The installer's program group as a freedesktop menu. The installer speaks
// the command texts "[CreateGroup(name)]" and
// "[AddItem(path,\"description\",icon,index)]", concatenated; this turns
// them into a submenu of the applications menu:
//   $XDG_DATA_HOME/desktop-directories/sevrak-<group>.directory
//   $XDG_CONFIG_HOME/menus/applications-merged/sevrak-<group>.menu
//   $XDG_DATA_HOME/applications/sevrak-<group>-<file name>.desktop per item
#pragma once

#include <string>
#include <string_view>

namespace sevrak {

struct MenuFolders {
    std::string dataHome;    // XDG_DATA_HOME
    std::string configHome;  // XDG_CONFIG_HOME
};

enum class MenuResult {
    kDone,
    kBadCommand,  // not one of the two commands, or not in their exact form
    kBadName,     // a name, path or description that could break or leave our files
    kNoGroup,     // an item before any group
    kCantWrite,
};

// Runs the commands in order; files of a group are written once all its
// items are known. Nothing is written when the text does not parse. What
// failed is noted (platform/file_failure): the name the menu can't hold, or
// the file or folder that could not be written with the system's reason.
MenuResult RunMenuCommands(std::string_view commands, const MenuFolders& folders);

// Why a menu entry can't name `path` ("" when it can): not absolute, or a
// name holding a character listed in the menu's files or "..".
std::string MenuPathProblem(std::string_view path);

} // namespace sevrak
