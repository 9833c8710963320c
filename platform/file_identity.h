// Whether an output would land on an input: commands refuse to write over
// the files they read.
#pragma once

#include <string>

namespace sevrak {

// Two paths name one file: the same device and inode, links followed.
// False when either cannot be looked at (an output that does not exist yet).
bool SameFile(const std::string& a, const std::string& b);
// `path` lies in `folder` or below it, links followed.
bool InsideFolder(const std::string& path, const std::string& folder);

} // namespace sevrak
