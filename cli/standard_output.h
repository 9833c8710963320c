// What the commands print goes to standard output: a write that fails there
// (a full disk, a file-size limit) fails the run with a message, rather than
// leaving a report cut short behind an exit of 0. Usage errors are kept too,
// so that a run asked for JSON prints one for them on standard output.
#pragma once

#include <string>
#include <string_view>

namespace sevrak::cli {

// Flushes standard output; false when a write to it failed, now or before,
// the reason of the first failure kept for FinishStandardOutput.
bool FlushStandardOutput();

// A usage error: `text` on a line of its own on stderr, kept for the JSON;
// returns kExitUsage.
int UsageError(std::string_view text);
// Keeps a usage error that is on stderr already.
void KeepUsageError(std::string_view text);
// The usage error kept last, empty when there was none.
const std::string& LastUsageError();
// The JSON value of a usage error: an object whose "error" has the fields
// every failed file's has.
std::string UsageErrorJson(std::string_view text);

// Whether the words ask for a JSON report (--report json, --json).
bool AsksForJson(int argc, char** argv);

// The end of the run: flushes and closes standard output. `exitCode` when
// everything written got there, else "sevrak-cli: Can't write to standard
// output (REASON)" on stderr and a failing exit code.
int FinishStandardOutput(int exitCode);

} // namespace sevrak::cli
