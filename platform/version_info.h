// The version record that a shared library of ours carries and the
// installer reads before it replaces the library: a fixed-file-info block in
// an ELF section of its own. One header for the writer and the reader, so
// the layout cannot drift between them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/byte_reader.h"
#include "platform/version.h"

namespace sevrak {

inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr uint32_t kFixedFileInfoStructVersion = 0x00010000;  // 1.0
inline constexpr uint32_t kFileTypeLibrary = 2;
inline constexpr std::string_view kVersionSectionName = ".sevrak_version";

// Four parts in two words: major << 16 | minor, build << 16 | revision.
struct FileVersion {
    uint32_t ms = 0;
    uint32_t ls = 0;

    static constexpr FileVersion Of(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision)
    {
        return {uint32_t{major} << 16 | minor, uint32_t{build} << 16 | revision};
    }
    constexpr uint16_t major() const { return static_cast<uint16_t>(ms >> 16); }
    constexpr uint16_t minor() const { return static_cast<uint16_t>(ms); }
    constexpr uint16_t build() const { return static_cast<uint16_t>(ls >> 16); }
    constexpr uint16_t revision() const { return static_cast<uint16_t>(ls); }
    friend constexpr bool operator==(const FileVersion&, const FileVersion&) = default;
};

// The controls library that the installer ships. One installed with a
// version above this one is the user's newer copy and stays. It is the
// library's own file version, which the installer's rule compares, and not
// the project's: libraries that earlier disks installed carry it too.
inline constexpr FileVersion kControlsLibraryVersion = FileVersion::Of(2, 3, 5, 0);
// The product the library is part of: the project's version.
inline constexpr FileVersion kProductVersion = FileVersion::Of(kVersionMajor, kVersionMinor, kVersionPatch, 0);

struct FixedFileInfo {
    le32 signature;  // kFixedFileInfoSignature
    le32 structVersion;
    le32 fileVersionMs, fileVersionLs;
    le32 productVersionMs, productVersionLs;
    le32 fileFlagsMask, fileFlags;
    le32 fileOs, fileType, fileSubtype;
    le32 fileDateMs, fileDateLs;
};
static_assert(sizeof(FixedFileInfo) == 52);

constexpr FixedFileInfo MakeFixedFileInfo(FileVersion file, FileVersion product, uint32_t fileType)
{
    FixedFileInfo info{};
    info.signature = kFixedFileInfoSignature;
    info.structVersion = kFixedFileInfoStructVersion;
    info.fileVersionMs = file.ms;
    info.fileVersionLs = file.ls;
    info.productVersionMs = product.ms;
    info.productVersionLs = product.ls;
    info.fileType = fileType;
    return info;
}

} // namespace sevrak
