// The library's version block, in a section of its own where the installer
// finds it without loading the library.
#include "platform/version_info.h"

namespace sevrak {
namespace {

static_assert(kVersionSectionName == ".sevrak_version", "the attribute below names the section");

// `used`: nothing refers to it, and it must still reach the file.
[[gnu::used, gnu::section(".sevrak_version")]] constinit const FixedFileInfo kVersionBlock =
    MakeFixedFileInfo(kControlsLibraryVersion, kProductVersion, kFileTypeLibrary);

} // namespace
} // namespace sevrak
