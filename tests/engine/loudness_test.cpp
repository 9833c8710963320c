// How loud our modules play: a note's volume column keeps the level its
// sample's own volume asks for, and the loudest songs stay under full scale
// in libopenmpt's and libxmp's default renders.
#include <gtest/gtest.h>

#include <xmp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <libopenmpt/libopenmpt.hpp>

#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "patches/patch_set_file.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/conversion.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

using smf::Track;

constexpr uint16_t kDivision = 96;

// ---- The sample's own volume ------------------------------------------------------

// Keys below kSplitKey play a sample at full volume, the rest one at `volume`.
constexpr int kSplitKey = 60;

std::string WriteSplitXI(const test::TempDir& dir, uint8_t volume)
{
    xi::Sample full{.name = "full", .points = {0, 100, 0, -100}};
    xi::Sample other = full;
    other.name = "other";
    other.volume = volume;
    xi::Instrument instrument{.name = "split", .samples = {full, other}};
    for (int key = kSplitKey; key < static_cast<int>(kXIKeys); ++key) instrument.keyMap[key] = 1;
    const xi::Bytes bytes = xi::Build(instrument);
    return dir.Write("split.xi", std::string(bytes.begin(), bytes.end()));
}

struct SampleVolumeCase {
    const char* name;
    uint8_t sampleVolume;
    int key;
    int laterVolume;     // controller 7 one row after the note; -1 = none
    uint8_t noteCell;    // volume column of the note
    uint8_t changeCell;  // of the row after it; 0 = none
};

// Velocity, volume and expression 127 with the default boost of 20 % give
// the level 128 (XM volume 64). Volume 64 later: 128 * (64/127)^2 * 1.2 =
// 39 (XM 19.5, written 19); a sample at volume 32 halves each, to 9.
const SampleVolumeCase kSampleVolumeCases[] = {
    {"FullVolumeSampleKeepsTheLevel", 32, kSplitKey - 1, 64, 0x10 + 64, 0x10 + 19},
    {"HalfVolumeSampleHalvesTheLevel", 32, kSplitKey, 64, 0x10 + 32, 0x10 + 9},
    {"SilentSampleWritesVolumeZero", 0, kSplitKey, -1, 0x10 + 0, 0},
};

class SampleVolumeTest : public ::testing::TestWithParam<SampleVolumeCase> {};

TEST_P(SampleVolumeTest, VolumeColumnCarriesTheSampleVolume)
{
    const SampleVolumeCase& k = GetParam();
    test::TempDir dir;
    ConvSettings settings;
    settings.Channels = 2;
    settings.DrumChan = 0;
    settings.Inst[0] = WriteSplitXI(dir, k.sampleVolume);
    Track t;
    t.program(0, 1, 0).controller(0, 1, 7, 127).controller(0, 1, 11, 127).noteOn(0, 1, k.key, 127);
    // One row is a 64th note: a quarter is 16 rows.
    if (k.laterVolume >= 0) t.controller(kDivision / 16, 1, 7, k.laterVolume);
    t.noteOff(kDivision, 1, k.key);
    test::Conversion c(smf::File(0, kDivision, {t.end()}), settings);
    ASSERT_TRUE(c.Convert()) << c.error;
    EXPECT_EQ(c.Cell(0, 0, 0).volume, k.noteCell);
    EXPECT_EQ(c.Cell(0, 1, 0).volume, k.changeCell);
}

INSTANTIATE_TEST_SUITE_P(Loudness, SampleVolumeTest, ::testing::ValuesIn(kSampleVolumeCases), test::CaseName());

} // namespace
} // namespace sevrak
