// The version of an installed library, read from its version block without
// loading it, and the rule that decides whether the installer replaces it.
#pragma once

#include <string>

#include "platform/version_info.h"

namespace sevrak {

enum class VersionResult {
    kFound,
    kCantRead,  // missing or unreadable
    kNotElf,    // not a little-endian 64-bit ELF file
    kCorrupt,   // headers or the block point outside the file, or the block is not one
    kNoBlock,   // an ELF file without a version section
};

// Finds the section kVersionSectionName through the section headers and
// their name table and gives the file version of the block in it.
VersionResult ReadVersionBlock(const std::string& path, FileVersion& version);

// Compares the most significant word pair first, then the least.
constexpr bool IsNewer(FileVersion version, FileVersion than)
{
    return version.ms > than.ms || (version.ms == than.ms && version.ls > than.ls);
}

// An installed library stays only when it is newer than the one we ship; one
// without a readable version block is replaced.
constexpr bool KeepsInstalledLibrary(VersionResult read, FileVersion installed)
{
    return read == VersionResult::kFound && IsNewer(installed, kControlsLibraryVersion);
}

} // namespace sevrak
