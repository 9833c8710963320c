/*
 * Holds one failure record per thread, which every Note function overwrites, so only the latest
 * failure is kept. The record stays until it is cleared or replaced, and the suffix functions read
 * it without consuming it. A success does not reset it here.
 */
#include "platform/file_failure.h"

#include <cstring>
#include <utility>

#include <sys/stat.h>

namespace sevrak {

namespace {
thread_local std::optional<FileFailure> tFailure;
} // namespace

void NoteFileFailure(std::string_view path, int error)
{
    NoteFileFailure(path, std::string(std::strerror(error)));
}

void NoteFileFailure(std::string_view path, std::string reason)
{
    tFailure = FileFailure{std::string(path), std::move(reason)};
}

void NoteShortFile(std::string_view path)
{
    // Looks the path up again by name, so the size reported is the one at this moment. Only a
    // regular file has a meaningful size; pipes, devices and failed lookups get the plain wording.
    struct stat info {};
    const std::string name(path);
    if (::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        NoteFileFailure(path, "the file ends after " + std::to_string(info.st_size) + " bytes, before its data");
    else
        NoteFileFailure(path, std::string("the file ends before its data"));
}

void ClearFileFailure()
{
    tFailure.reset();
}

const std::optional<FileFailure>& LastFileFailure()
{
    return tFailure;
}

std::string FileFailureSuffix(std::string_view message)
{
    if (!tFailure) return {};
    if (!tFailure->path.empty() && message.find(tFailure->path) == std::string_view::npos)
        return " (" + tFailure->path + ": " + tFailure->reason + ")";
    return " (" + tFailure->reason + ")";
}

std::string WithFileFailure(std::string_view message)
{
    return std::string(message) + FileFailureSuffix(message);
}

} // namespace sevrak
