/*
 * Looks for the help file, a bare name, through the data folders in turn.
 */
#include "platform/help.h"

#include "platform/file_search.h"

namespace sevrak {

std::string FindHelpFile()
{
    return FindFile(kHelpFileName, DataSearchPath()).value_or(std::string());
}

} // namespace sevrak
