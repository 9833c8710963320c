#include "cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "cli/commands.h"
#include "cli/json.h"
#include "platform/file_failure.h"

namespace sevrak::cli {

namespace {

int tFirstError = 0;  // errno of the first failed write to standard output
std::string tUsageError;

std::string JsonOrNull(const std::optional<std::string>& text)
{
    return text ? JsonString(*text) : std::string("null");
}

} // namespace

bool FlushStandardOutput()
{
    // CLI11's help goes through std::cout, which writes through stdout.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && std::cout.good()) return true;
    // A write that failed inside printf left its errno; a flush that failed now, its own.
    if (tFirstError == 0) tFirstError = errno != 0 ? errno : EIO;
    return false;
}

void KeepUsageError(std::string_view text)
{
    tUsageError = std::string(text);
}

int UsageError(std::string_view text)
{
    KeepUsageError(text);
    std::fprintf(stderr, "%s\n", tUsageError.c_str());
    return kExitUsage;
}

const std::string& LastUsageError()
{
    return tUsageError;
}

std::string UsageErrorJson(std::string_view text)
{
    // A settings file that cannot be read is named with its reason, as a file's error is.
    const std::optional<FileFailure>& failure = LastFileFailure();
    const bool aboutAFile = failure && !failure->path.empty() && text.find(failure->path) != std::string_view::npos;
    return "{\n  \"error\": {\"caption\": null, \"text\": " + JsonString(text) +
           ", \"file\": " + JsonOrNull(aboutAFile ? std::optional(failure->path) : std::nullopt) +
           ", \"reason\": " + JsonOrNull(aboutAFile ? std::optional(failure->reason) : std::nullopt) + "}\n}\n";
}

bool AsksForJson(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") break;
        if (word == "--json" || word == "--report=json") return true;
        if (word == "--report" && i + 1 < argc && std::string_view(argv[i + 1]) == "json") return true;
    }
    return false;
}

int FinishStandardOutput(int exitCode)
{
    bool written = FlushStandardOutput();
    // Some file systems (NFS) report a failed write only at the close; a
    // standard output that was never open has nothing to lose.
    if (std::fclose(stdout) != 0 && errno != EBADF && written) {
        written = false;
        tFirstError = errno;
    }
    if (written) return exitCode;
    std::fprintf(stderr, "sevrak-cli: Can't write to standard output (%s)\n", std::strerror(tFirstError));
    return exitCode == kExitOk ? kExitFailure : exitCode;
}

} // namespace sevrak::cli
