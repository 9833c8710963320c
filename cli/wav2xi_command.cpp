#include "cli/commands.h"

namespace sevrak::cli {

void AddWav2XiCommand(CLI::App&, int&) {}

} // namespace sevrak::cli
