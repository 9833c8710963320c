#include "install/version_block.h"

#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLittleEndian = 1;
constexpr uint32_t kSectionNoBits = 8;  // SHT_NOBITS: no bytes in the file
constexpr uint64_t kMaxNameTableSize = uint64_t{1} << 20;  // bytes; a real one has a few hundred

struct Elf64Header {
    uint8_t ident[16];  // magic, class, data, version, ABI, padding
    le16 type, machine;
    le32 version;
    le64 entry, programHeaderOffset, sectionHeaderOffset;
    le32 flags;
    le16 headerSize, programHeaderSize, programHeaderCount;
    le16 sectionHeaderSize, sectionHeaderCount, sectionNameTableIndex;
};
static_assert(sizeof(Elf64Header) == 64);

struct Elf64SectionHeader {
    le32 name;  // offset into the section name table
    le32 type;
    le64 flags, address, offset, size;
    le32 link, info;
    le64 alignment, entrySize;
};
static_assert(sizeof(Elf64SectionHeader) == 64);

constexpr size_t kIdentClass = 4;
constexpr size_t kIdentData = 5;

bool Within(uint64_t offset, uint64_t length, uint64_t fileSize)
{
    return offset <= fileSize && length <= fileSize - offset;
}

// Reads `length` bytes at `offset`; false unless all of them are in the file.
bool ReadAt(std::FILE* file, uint64_t fileSize, uint64_t offset, size_t length, void* out)
{
    if (length == 0) return Within(offset, 0, fileSize);
    return Within(offset, length, fileSize) && ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, length, file) == length;
}

bool IsElf64LittleEndian(const Elf64Header& header)
{
    return std::memcmp(header.ident, kElfMagic, sizeof kElfMagic) == 0 && header.ident[kIdentClass] == kElfClass64 &&
           header.ident[kIdentData] == kElfDataLittleEndian;
}

// The name at `offset` in the name table, or empty when it runs off the table.
std::string_view NameAt(const std::vector<char>& table, uint32_t offset)
{
    if (offset >= table.size()) return {};
    const char* start = table.data() + offset;
    const void* end = std::memchr(start, '\0', table.size() - offset);
    return end == nullptr ? std::string_view() : std::string_view(start, static_cast<const char*>(end) - start);
}

VersionResult ReadBlock(std::FILE* file, uint64_t fileSize, const Elf64SectionHeader& section, FileVersion& version)
{
    FixedFileInfo info;
    if (section.type == kSectionNoBits || section.size < sizeof info ||
        !ReadAt(file, fileSize, section.offset, sizeof info, &info) || info.signature != kFixedFileInfoSignature)
        return VersionResult::kCorrupt;
    version = {info.fileVersionMs, info.fileVersionLs};
    return VersionResult::kFound;
}

} // namespace

VersionResult ReadVersionBlock(const std::string& path, FileVersion& version)
{
    UniqueFile file = OpenFile(path, "rb");
    if (!file) return VersionResult::kCantRead;
    const uint64_t fileSize = FileSize(file.get());

    Elf64Header header{};
    const size_t got = std::fread(&header, 1, sizeof header, file.get());
    if (got < sizeof kElfMagic || std::memcmp(header.ident, kElfMagic, sizeof kElfMagic) != 0)
        return VersionResult::kNotElf;
    if (got < sizeof header) return VersionResult::kCorrupt;  // an ELF file cut short
    if (!IsElf64LittleEndian(header)) return VersionResult::kNotElf;
    // Files with more sections than the header's count can hold move the count
    // elsewhere; ours never have that many.
    const uint16_t count = header.sectionHeaderCount;
    if (count == 0) return VersionResult::kNoBlock;
    if (header.sectionHeaderSize != sizeof(Elf64SectionHeader) || header.sectionNameTableIndex >= count)
        return VersionResult::kCorrupt;

    std::vector<Elf64SectionHeader> sections(count);
    if (!ReadAt(file.get(), fileSize, header.sectionHeaderOffset, count * sizeof(Elf64SectionHeader), sections.data()))
        return VersionResult::kCorrupt;

    const Elf64SectionHeader& names = sections[header.sectionNameTableIndex];
    if (names.type == kSectionNoBits || names.size > kMaxNameTableSize) return VersionResult::kCorrupt;
    std::vector<char> table(static_cast<size_t>(names.size));
    if (!ReadAt(file.get(), fileSize, names.offset, table.size(), table.data())) return VersionResult::kCorrupt;

    for (const Elf64SectionHeader& section : sections)
        if (NameAt(table, section.name) == kVersionSectionName) return ReadBlock(file.get(), fileSize, section, version);
    return VersionResult::kNoBlock;
}

} // namespace sevrak
