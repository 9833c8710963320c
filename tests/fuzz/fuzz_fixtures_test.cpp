// The inputs the fuzz targets found a fault with (tests/fixtures/fuzz/TARGET/),
// each fed to the reader it broke as the program feeds it, under the
// sanitizers: the reader must refuse it or read it, and say which.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/sf2_file.h"
#include "patches/sf2_import.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

const std::filesystem::path kFixtures = SEVRAK_FUZZ_FIXTURES;

// How a fixture reaches its reader, as its fuzz target feeds it.
enum class Reader {
    kSoundFontImport,  // the font read from its bytes, then imported as a patch set
};

struct FixtureCase {
    const char* name;
    Reader reader;
    const char* file;  // under tests/fixtures/fuzz/
    bool accepted;     // read whole, or refused with an error
};

// True when the reader took the input.
bool Feed(Reader reader, const std::string& bytes, const test::TempDir& dir)
{
    switch (reader) {
    case Reader::kSoundFontImport: {
        SoundFont font;
        if (!SoundFont::LoadBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), font).ok()) return false;
        Sf2ImportSummary summary;
        std::string error;
        return ImportSoundFont(font, dir.Path("patches"), {}, summary, [](std::string_view) {}, error);
    }
    }
    return false;
}

// Each fixture, named by what it holds.
const FixtureCase kFixtureCases[] = {
    // A preset tunes its region so far up that the loudness of a beat
    // would count more points than 64 bits hold.
    {"SoundFontRegionTunedPast64BitPointCount", Reader::kSoundFontImport,
     "sf2/crash-region-tuned-past-64-bit-point-count.sf2", true},
};

class FuzzFixtureTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FuzzFixtureTest, ReaderRefusesOrReadsItCleanly)
{
    const std::string bytes = test::ReadBytes(kFixtures / GetParam().file);
    ASSERT_FALSE(bytes.empty()) << GetParam().file;
    test::TempDir dir;
    EXPECT_EQ(Feed(GetParam().reader, bytes, dir), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, FuzzFixtureTest, ::testing::ValuesIn(kFixtureCases), test::CaseName{});

// A fixture without a row would be a seed of its target and nothing more.
TEST(FuzzFixtures, EveryFixtureHasACase)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixtures)) {
        if (!entry.is_regular_file()) continue;
        const std::string file = std::filesystem::relative(entry.path(), kFixtures).generic_string();
        EXPECT_TRUE(std::any_of(std::begin(kFixtureCases), std::end(kFixtureCases),
                                [&](const FixtureCase& c) { return file == c.file; }))
            << file << " has no row in kFixtureCases";
    }
}

} // namespace
} // namespace sevrak
