/*
 * Compares paths by what they reach on disk instead of by spelling: one check uses device and
 * inode, the other climbs resolved parent folders.
 */
#include "platform/file_identity.h"

#include <filesystem>

#include <sys/stat.h>

namespace sevrak {

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool InsideFolder(const std::string& path, const std::string& folder)
{
    std::error_code ec;
    const std::filesystem::path inside = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path around = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    // Starting at the parent means a folder does not count as inside itself.
    for (std::filesystem::path at = inside.parent_path(); !at.empty(); at = at.parent_path()) {
        if (at == around) return true;
        // The root is its own parent, so without this stop the climb would never end.
        if (at == at.root_path()) break;
    }
    return false;
}

} // namespace sevrak
