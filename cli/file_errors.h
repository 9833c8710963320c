// Messages about files, as the command line prints them: the core's text
// with the file and the system's reason added, when the core noted them.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "engine/conversion_job.h"
#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "platform/file_failure.h"

namespace sevrak::cli {

inline std::string WithReason(std::string_view text)
{
    return WithFileFailure(text);
}

// "text (file: reason)" on a line of its own on stderr.
inline void PrintFileError(std::string_view text)
{
    std::fprintf(stderr, "%s\n", WithReason(text).c_str());
}

// An instrument operation failed: its message, with the reason when it is about a file.
inline int FailWithInstrumentError()
{
    std::fprintf(stderr, "%s\n", InstrumentMessageText().c_str());
    return kExitFailure;
}

} // namespace sevrak::cli
