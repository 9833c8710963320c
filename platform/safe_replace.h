// The one way a file is replaced: the new content goes into a temporary file
// beside it, is flushed to the disk and renamed over it, so that a crash or
// a full disk never leaves half a file and an old one stays as it was.
//
// The temporary file is ".NAME.sevrak-PID-" and six random characters, PID
// the writer's process id and NAME cut so that the whole fits the file
// system's name limit; one left by a killed process is recognised by that
// name, and the next write to NAME removes it once that process is gone.
//
// One policy for all: a symbolic link is written through (the file it names
// is replaced and the link stays, as an editor does; a dangling link is
// replaced), and the new file takes the old one's permissions and, where we
// may, its owner, else the permissions a new file gets under the umask.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace sevrak {

enum class ReplaceResult {
    kOk,
    kCantCreate,   // no temporary file beside the target
    kWriteFailed,  // `write` returned false
    kCantSync,     // the data did not reach the disk
    kCantRename,
};

// `write` fills the temporary file. Whatever fails, the temporary file is
// gone and the target byte-identical.
ReplaceResult ReplaceFileWith(const std::string& path, const std::function<bool(std::FILE*)>& write);

// The temporary file's name pattern for a replace of `path`, for messages.
std::string ReplaceTempPattern(const std::string& path);

// The file that a replace of `path` writes: the target of a symbolic link.
std::string ReplaceTarget(const std::string& path);

} // namespace sevrak
