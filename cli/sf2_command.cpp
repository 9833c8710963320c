#include "cli/commands.h"

namespace sevrak::cli {

void AddPatchSetFromSf2Command(CLI::App&, int&) {}

} // namespace sevrak::cli
