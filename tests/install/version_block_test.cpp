/*
 * Checks how the version block is found in an ELF library and how its version decides whether an
 * installed library is kept. The real controls library serves as the good example, and most bad
 * ones are copies with a few bytes overwritten or the end cut off. ReadVersionBlock yields a
 * result and a version, and KeepsInstalledLibrary takes both, so the last table tests the decision
 * by itself without files.
 */
#include "install/version_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/version.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

std::string Library() { return test::ReadBytes(SEVRAK_CONTROLS_LIBRARY); }

// A copy of the controls library with `bytes` written at `offset`.
std::string Poked(const test::TempDir& dir, size_t offset, const std::string& bytes)
{
    std::string library = Library();
    // Replaces as many bytes as it writes, so everything behind them keeps its offset. The count
    // comes from the string, so a value with zero bytes must be passed with an explicit size.
    library.replace(offset, bytes.size(), bytes);
    return dir.Write("poked.so", library);
}

// Gives the first match, or npos when there is none, which a caller has to check before using the
// offset.
size_t BlockOffset(const std::string& library)
{
    const std::string signature = {'\xBD', '\x04', '\xEF', '\xFE', '\x00', '\x00', '\x01', '\x00'};
    return library.find(signature);
}

TEST(VersionBlock, TheControlsLibraryCarriesItsVersion)
{
    FileVersion version;
    ASSERT_EQ(ReadVersionBlock(SEVRAK_CONTROLS_LIBRARY, version), VersionResult::kFound);
    EXPECT_EQ(version.major(), 2);
    EXPECT_EQ(version.minor(), 3);
    EXPECT_EQ(version.build(), 5);
    EXPECT_EQ(version.revision(), 0);
}

// The file version is the library's own, which the installer compares; the
// product version is the project's one number.
TEST(VersionBlock, TheControlsLibraryNamesTheProjectAsItsProduct)
{
    const std::string library = Library();
    const size_t offset = BlockOffset(library);
    FixedFileInfo info;
    ASSERT_NE(offset, std::string::npos);
    // The whole structure must fit in what follows the signature, or the copy below would read
    // past the end.
    ASSERT_LE(sizeof info, library.size() - offset);
    // Copied rather than cast, because the block may start at an address that does not suit the
    // structure's alignment.
    std::memcpy(&info, library.data() + offset, sizeof info);
    const FileVersion product{info.productVersionMs, info.productVersionLs};
    // The project's number has three parts, so the fourth is checked separately and must be zero.
    EXPECT_EQ(std::to_string(product.major()) + "." + std::to_string(product.minor()) + "." +
                  std::to_string(product.build()),
              kVersion);
    EXPECT_EQ(product.revision(), 0);
}

// ELF64 header offsets: class at 4, section header offset at 40, entry size
// at 58, count at 60, name table index at 62.
struct FileCase {
    const char* name;
    // Makes the file in the test's own directory and returns its path, so nothing is written until
    // the case runs.
    std::string (*make)(const test::TempDir&);
    VersionResult expected;
};

// kNotElf means that the file is not a 64-bit ELF at all, and kCorrupt that it starts as one but
// can't be followed. Forty bytes are enough to show the class at offset 4 but fall short of the
// 64-byte header. An offset of eight FF bytes is the largest possible, so adding a table size to
// it would wrap around. 0x28 is 40, the section header size of 32-bit ELF, where 64 is required.
const FileCase kFileCases[] = {
    {"MissingFile", [](const test::TempDir& dir) { return dir.Path("bwcc.so"); }, VersionResult::kCantRead},
    {"EmptyFile", [](const test::TempDir& dir) { return dir.Write("empty.so", ""); }, VersionResult::kNotElf},
    {"TextFile", [](const test::TempDir& dir) { return dir.Write("text.so", "not a library at all\n"); },
     VersionResult::kNotElf},
    {"ThirtyTwoBitElf", [](const test::TempDir& dir) { return Poked(dir, 4, "\x01"); }, VersionResult::kNotElf},
    {"ElfCutInItsHeader", [](const test::TempDir& dir) { return dir.Write("cut.so", Library().substr(0, 40)); },
     VersionResult::kCorrupt},
    // The section headers sit at the end of the file.
    {"ElfCutBeforeItsSectionHeaders",
     [](const test::TempDir& dir) { return dir.Write("cut.so", Library().substr(0, Library().size() / 2)); },
     VersionResult::kCorrupt},
    {"SectionHeadersPastTheEnd", [](const test::TempDir& dir) { return Poked(dir, 40, std::string(8, '\xFF')); },
     VersionResult::kCorrupt},
    {"SectionHeaderSizeNotSixtyFour", [](const test::TempDir& dir) { return Poked(dir, 58, std::string("\x28\x00", 2)); },
     VersionResult::kCorrupt},
    {"NameTableIndexPastTheCount", [](const test::TempDir& dir) { return Poked(dir, 62, "\xFF\xFF"); },
     VersionResult::kCorrupt},
    {"BlockWithoutItsSignature",
     [](const test::TempDir& dir) { return Poked(dir, BlockOffset(Library()), std::string(4, '\0')); },
     VersionResult::kCorrupt},
    // The test program links the installer's core only, so it has no block.
    {"ElfWithoutTheSection", [](const test::TempDir&) { return std::string("/proc/self/exe"); },
     VersionResult::kNoBlock},
};

class VersionBlockFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(VersionBlockFileTest, IsReadAs)
{
    test::TempDir dir;
    FileVersion version;
    // Only the result is compared; the version matters just for kFound.
    EXPECT_EQ(ReadVersionBlock(GetParam().make(dir), version), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(VersionBlock, VersionBlockFileTest, ::testing::ValuesIn(kFileCases), test::CaseName());

struct KeepCase {
    const char* name;
    // What ReadVersionBlock reported for the installed file; for results other than kFound the
    // version must be ignored.
    VersionResult read;
    FileVersion installed;
    bool kept;
};

const KeepCase kKeepCases[] = {
    {"SameVersionIsReplaced", VersionResult::kFound, FileVersion::Of(2, 3, 5, 0), false},
    {"OlderBuildIsReplaced", VersionResult::kFound, FileVersion::Of(2, 3, 4, 65535), false},
    {"OlderMinorIsReplaced", VersionResult::kFound, FileVersion::Of(2, 2, 9, 9), false},
    {"NextRevisionStays", VersionResult::kFound, FileVersion::Of(2, 3, 5, 1), true},
    {"NewerBuildStays", VersionResult::kFound, FileVersion::Of(2, 3, 6, 0), true},
    {"NewerMinorWithLowerLowWordStays", VersionResult::kFound, FileVersion::Of(2, 4, 0, 0), true},
    {"NextMajorStays", VersionResult::kFound, FileVersion::Of(3, 0, 0, 0), true},
    {"NewerButUnreadableIsReplaced", VersionResult::kNoBlock, FileVersion::Of(3, 0, 0, 0), false},
    {"MissingIsReplaced", VersionResult::kCantRead, {}, false},
};

class KeepInstalledTest : public ::testing::TestWithParam<KeepCase> {};

TEST_P(KeepInstalledTest, OnlyANewerReadableLibraryStays)
{
    EXPECT_EQ(KeepsInstalledLibrary(GetParam().read, GetParam().installed), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(VersionBlock, KeepInstalledTest, ::testing::ValuesIn(kKeepCases), test::CaseName());

} // namespace
} // namespace sevrak
