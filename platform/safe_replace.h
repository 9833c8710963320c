// The one way a file is replaced: the new content goes into a temporary file
// beside it, is flushed to the disk and renamed over it, so that a crash or
// a full disk never leaves half a file and an old one stays as it was.
//
// The temporary file is ".NAME.sevrak-PID-" and six random characters, PID
// the writer's process id and NAME cut so that the whole fits the file
// system's name limit; one left by a killed process is recognised by that
// name, and the next write to NAME removes it once that process is gone.
// Each folder is read for such names once per run, when the process first
// writes into it, so that a write costs the same in a folder of any size.
//
// One policy for all, by what the path names:
// - nothing, or a regular file: replaced as above; the new file takes the
//   old one's permissions and, where we may, its owner, else the
//   permissions a new file gets under the umask;
// - a symbolic link: written through (the file it names is replaced and the
//   link stays, as an editor does); a dangling link gets the file it names
//   created; a loop of links is refused ("Too many levels of symbolic links");
// - a character device or a FIFO (-o /dev/stdout, /dev/null): the bytes are
//   written straight into it, never replacing it; a FIFO that no process
//   reads is refused rather than waited on;
// - a folder, a socket, a block device, and a file of the kernel's proc or
//   sys file systems (/proc/version): refused, with the reason noted.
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

// `write` fills the temporary file (or the device). Whatever fails, the
// temporary file is gone and the target byte-identical; a refused target is
// kCantCreate with the reason noted.
ReplaceResult ReplaceFileWith(const std::string& path, const std::function<bool(std::FILE*)>& write);

// The temporary file's name pattern for a replace of `path`, for messages.
std::string ReplaceTempPattern(const std::string& path);

// The file that a replace of `path` writes: the target of a symbolic link.
std::string ReplaceTarget(const std::string& path);

// "FOLDER/.NAME.sevrak-PID-", which a temporary file or folder for `target`
// takes (with six random characters) so that a later run can judge it stale.
std::string TempNamePrefix(const std::string& target);
// Removes the files and folders named so for `target` whose writer is gone.
void RemoveStaleTempFiles(const std::string& target);

} // namespace sevrak
