// What a desktop program's arguments ask before it opens a window. Qt's
// command-line parser, with its help and version options, answers
// -h, --help, --help-all, -v and --version (the short ones also run
// together, "-hv") by printing and ending; such a run needs no display,
// so the program starts Qt on a platform that has none.
#pragma once

namespace sevrak {

// Whether an argument before "--" is one of those options.
bool AsksOnlyForHelpOrVersion(int argc, const char* const* argv);

// The Qt platform a run that only prints starts on: no display, no window.
inline constexpr const char* kPrintingPlatform = "minimal";

} // namespace sevrak
