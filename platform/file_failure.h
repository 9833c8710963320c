// Why the last file operation of this thread failed, in the system's words.
// The messages name the failure ("Can't open the file"); the shells add the
// file and this reason to them, so a user can act on it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sevrak {

struct FileFailure {
    std::string path;
    std::string reason;
};

// `error` is an errno value.
void NoteFileFailure(std::string_view path, int error);
void NoteFileFailure(std::string_view path, std::string reason);
// A file that ends before the data its headers announce.
void NoteShortFile(std::string_view path);
void ClearFileFailure();
const std::optional<FileFailure>& LastFileFailure();

// " (PATH: reason)", or " (reason)" when `message` names the path already;
// empty when nothing was noted.
std::string FileFailureSuffix(std::string_view message);
// `message` with that suffix: a file's message as every shell shows it.
std::string WithFileFailure(std::string_view message);

} // namespace sevrak
