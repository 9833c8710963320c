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
#include "tests/support/user_conversion.h"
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
// 39.01 (XM 19.5, written 20); a sample at volume 32 halves each, to 9.75: 10.
const SampleVolumeCase kSampleVolumeCases[] = {
    {"FullVolumeSampleKeepsTheLevel", 32, kSplitKey - 1, 64, 0x10 + 64, 0x10 + 20},
    {"HalfVolumeSampleHalvesTheLevel", 32, kSplitKey, 64, 0x10 + 32, 0x10 + 10},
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

// ---- Dense chords under full scale ------------------------------------------------

// libopenmpt's float render at openmpt123's defaults: 1 is full scale.
double OpenmptPeak(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> data((std::istreambuf_iterator<char>(in)), {});
    openmpt::module module(data);
    std::vector<float> buffer(2 * 4096);
    double peak = 0;
    while (const size_t frames = module.read_interleaved_stereo(48000, buffer.size() / 2, buffer.data()))
        for (size_t i = 0; i < 2 * frames; ++i) peak = std::max(peak, double{std::fabs(buffer[i])});
    return peak;
}

// libxmp's default 16-bit render: the samples it clipped to the ends of the range.
int64_t XmpClipped(const std::string& path)
{
    std::unique_ptr<std::remove_pointer_t<xmp_context>, decltype(&xmp_free_context)> xmp(xmp_create_context(),
                                                                                        xmp_free_context);
    EXPECT_EQ(xmp_load_module(xmp.get(), path.c_str()), 0);
    EXPECT_EQ(xmp_start_player(xmp.get(), 44100, 0), 0);
    int64_t clipped = 0;
    xmp_frame_info info{};
    while (xmp_play_frame(xmp.get()) == 0) {
        xmp_get_frame_info(xmp.get(), &info);
        if (info.loop_count > 0) break;
        const auto* samples = static_cast<const int16_t*>(info.buffer);
        for (int i = 0; i < info.buffer_size / 2; ++i)
            if (samples[i] == INT16_MAX || samples[i] == INT16_MIN) ++clipped;
    }
    xmp_end_player(xmp.get());
    xmp_release_module(xmp.get());
    return clipped;
}

struct ChordCase {
    const char* name;
    std::vector<int> programs;  // of the channels in turn, the drum channel skipped
    uint32_t start;             // ticks; at 0 every channel has an effect in the first row
};

// Before these levels leads and organs passed full scale in both players.
const ChordCase kChordCases[] = {
    {"LeadsInTheFirstRow", {80, 81, 82, 83, 84, 85, 86, 87}, 0},
    {"LeadsAfterABeat", {80, 81, 82, 83, 84, 85, 86, 87}, kDivision},
    {"OrgansAndStringsInTheFirstRow", {16, 17, 18, 19, 48, 49, 50, 61}, 0},
};

class DenseChordTest : public ::testing::TestWithParam<ChordCase> {};

// Sixteen notes over fifteen channels at full velocity, volume and
// expression, through the shipped patch set as a new user converts.
TEST_P(DenseChordTest, StaysUnderFullScaleInBothPlayers)
{
    const ChordCase& k = GetParam();
    constexpr int kKeys[] = {36, 43, 48, 52, 55, 59, 60, 62, 64, 67, 71, 72, 74, 76, 79, 84};
    constexpr int kChannels[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 1};
    Track t;
    for (int c : kChannels) {
        const int program = k.programs[static_cast<size_t>(c - 1) % k.programs.size()];
        t.program(0, c, program).controller(0, c, 7, 127).controller(0, c, 11, 127);
    }
    for (size_t n = 0; n < std::size(kKeys); ++n) t.noteOn(n == 0 ? k.start : 0, kChannels[n], kKeys[n], 127);
    for (size_t n = 0; n < std::size(kKeys); ++n) t.noteOff(n == 0 ? 4 * kDivision : 0, kChannels[n], kKeys[n]);

    test::TempDir dir;
    const std::string midiPath = dir.Path("chord.mid");
    ASSERT_TRUE(smf::WriteFile(midiPath, smf::File(0, kDivision, {t.end()})));
    ASSERT_EQ(test::ConvertLikeAUser(midiPath, dir.Path("chord.xm")), "");

    EXPECT_LT(OpenmptPeak(dir.Path("chord.xm")), 1.0);
    EXPECT_EQ(XmpClipped(dir.Path("chord.xm")), 0);
}

INSTANTIATE_TEST_SUITE_P(Loudness, DenseChordTest, ::testing::ValuesIn(kChordCases), test::CaseName());

} // namespace
} // namespace sevrak
