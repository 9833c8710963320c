#include "platform/program_arguments.h"

#include <string_view>

namespace sevrak {

bool AsksOnlyForHelpOrVersion(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--") return false;  // file names from here on
        if (argument == "--help" || argument == "--help-all" || argument == "--version") return true;
        // Short options run together: only the parser's own two letters, or
        // the argument is something else (Qt's "-reverse", an unknown option).
        if (argument.size() > 1 && argument[0] == '-' && argument[1] != '-' &&
            argument.find_first_not_of("hv", 1) == std::string_view::npos)
            return true;
    }
    return false;
}

} // namespace sevrak
