// A modal message with a caption, shown by whatever shell runs the core: a
// box in the desktop program, a line on stderr in the command line.
#pragma once

#include <functional>
#include <string_view>

namespace sevrak {

using MessageBoxFn = std::function<void(std::string_view text, std::string_view caption)>;

} // namespace sevrak
