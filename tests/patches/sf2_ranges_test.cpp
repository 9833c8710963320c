// A program whose zones decay differently: each key range plays an XI with
// its own zone's envelope, so that every key decays as FluidSynth plays the
// font, where one envelope for all keys (middle C's) is far off above and
// below it. And the choice of ranges itself, over shaped envelopes.
#include "patches/sf2_ranges.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "patches/patch_set_file.h"
#include "tests/support/case_name.h"
#include "tests/support/contour.h"
#include "tests/support/imported_set.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using sf2import::KeySpan;
using sf2import::XiInstrument;
using test::PrintTo;

constexpr int kPeriodPoints = 100;  // 441 Hz at 44.1 kHz, root key 60
constexpr int kLoopPeriods = 20;

int Timecents(double seconds)
{
    return static_cast<int>(std::lround(1200 * std::log2(seconds)));
}

// One looped wave in three zones: held at full below key 48, falling 24 dB
// in half a second to sustain there around middle C, and to silence in
// 0.8 s from key 72.
std::string WriteFont(const test::TempDir& dir)
{
    std::vector<int16_t> points(kPeriodPoints * kLoopPeriods);
    for (size_t i = 0; i < points.size(); ++i) {
        const double phase = 2 * std::numbers::pi * static_cast<double>(i) / kPeriodPoints;
        points[i] = static_cast<int16_t>(std::lround(12000 * std::sin(phase) + 4000 * std::sin(3 * phase)));
    }
    const auto zone = [](int low, int high, double decaySeconds, int sustainCentibels) {
        return sf2::Zone{{sf2::Range(sf2::kKeyRange, low, high), sf2::Value(sf2::kDecayVolEnv, Timecents(decaySeconds)),
                          sf2::Value(sf2::kSustainVolEnv, sustainCentibels), sf2::Value(sf2::kReleaseVolEnv, Timecents(0.3)),
                          sf2::Value(sf2::kSampleModes, 1), sf2::Value(sf2::kSampleId, 0)}};
    };
    sf2::Font font;
    font.samples = {{.name = "wave", .points = points, .loopStart = 0,
                     .loopEnd = static_cast<uint32_t>(points.size()), .rate = 44100, .root = 60}};
    font.instruments = {{"wave", {zone(0, 47, 2, 0), zone(48, 71, 2, 240), zone(72, 127, 0.8, 1000)}}};
    font.presets = {{"wave", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}}}}};
    const sf2::Bytes bytes = sf2::Build(font);
    return dir.Write("ranges.sf2", std::string(bytes.begin(), bytes.end()));
}

constexpr double kHeldSeconds = 1.5;
constexpr double kAfterAttack = 1.45;

// The contour's frame that ends at 1.45 s.
double LevelAfterAttack(const std::vector<double>& contour)
{
    const auto frame = static_cast<size_t>(std::lround(kAfterAttack * test::kContourRate / test::kContourFrame)) - 1;
    return frame < contour.size() ? contour[frame] : test::kContourFloorDb;
}

TEST(Sf2KeyRanges, EveryKeyDecaysAsItsZoneDoes)
{
    test::TempDir dir;
    const std::string font = WriteFont(dir);
    const test::ImportedSet set(font);
    ASSERT_EQ(set.problem, "");
    ConvSettings s;
    ASSERT_TRUE(ReadPatchSetFile(set.PatchSetPath(), s));
    const std::vector<KeyRange> expected = {{0, 47, "gm/000-acoustic-grand-piano-keys-0-47.xi"},
                                            {72, 127, "gm/000-acoustic-grand-piano-keys-72-127.xi"}};
    EXPECT_EQ(s.Ranges[0], expected);
    EXPECT_EQ(set.summary.rangeXIs, 2);

    // The same set with middle C's envelope for every key, as before ranges.
    ConvSettings single = s;
    single.Ranges[0].clear();
    const std::string singlePath = set.folder + "/single.svp";
    ASSERT_TRUE(WritePatchSetFile(singlePath, single));

    test::FluidSongs fluid(font);
    ASSERT_TRUE(fluid.Loaded());
    for (int key : {36, 60, 84, 96}) {
        SCOPED_TRACE("key " + std::to_string(key));
        const test::OneNoteSong song{.key = key, .heldSeconds = kHeldSeconds, .tailSeconds = 1.0};
        const test::NoteContours ours = test::MeasureNote(song, set.PatchSetPath(), fluid, dir.path());
        ASSERT_EQ(ours.error, "");
        RecordProperty("held_db_" + std::to_string(key), std::to_string(ours.difference.heldDb));
        EXPECT_LE(ours.difference.heldDb, 3.0);
        EXPECT_LE(ours.difference.releasedDb, 3.0);
        EXPECT_NEAR(LevelAfterAttack(ours.module), LevelAfterAttack(ours.fluid), 3.0);
        if (key == 60) continue;
        // The fault the ranges mend: one envelope is far off at these keys.
        const test::NoteContours one = test::MeasureNote(song, singlePath, fluid, dir.path());
        ASSERT_EQ(one.error, "");
        EXPECT_GT(std::abs(LevelAfterAttack(one.module) - LevelAfterAttack(one.fluid)), 6.0);
    }
}

// ---- Which keys go together ---------------------------------------------------------

XIEnvelopePoint Point(int x, int y)
{
    XIEnvelopePoint p;
    p.x = static_cast<uint16_t>(x);
    p.y = static_cast<uint16_t>(y);
    return p;
}

// An envelope that falls from full to silence in `seconds`, held there.
XiInstrument Falling(double seconds)
{
    XiInstrument xi;
    xi.volume = {Point(0, kXIFullLevel), Point(static_cast<int>(std::lround(seconds / kXIReferenceTickSeconds)), 0)};
    xi.sustain = 1;
    xi.fadeout = 1024;
    return xi;
}

struct Band {
    int from;  // first key
    double seconds;
};

struct PlanCase {
    const char* name;
    std::vector<Band> bands;  // in key order, the first from key 0
    std::vector<std::pair<int, int>> spans;
};

const PlanCase kPlanCases[] = {
    {"OneEnvelope", {{0, 3}}, {}},
    {"ShortAboveKey72", {{0, 3}, {73, 0.5}}, {{73, 127}}},
    {"LongBelowShortAbove", {{0, 8}, {48, 3}, {72, 0.5}}, {{0, 47}, {72, 127}}},
    // Near enough to middle C's to share its XI.
    {"CloseBelow", {{0, 3.1}, {48, 3}}, {}},
    // A key a little off is not worth an XI of its own.
    {"OneKeyALittleOff", {{0, 3}, {30, 2.5}, {31, 3}}, {}},
    // Five envelopes, middle C's one of them: the three that are most off
    // over the most keys have XIs.
    {"MoreThanTheSetHolds", {{0, 9}, {10, 8}, {48, 3}, {80, 1}, {100, 0.4}}, {{0, 47}, {80, 99}, {100, 127}}},
};

class PlanKeyRangesTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanKeyRangesTest, GivesXIsWhereEnvelopesDiffer)
{
    std::array<XiInstrument, sf2import::kSf2KeyCount> shaped;
    const std::vector<Band>& bands = GetParam().bands;
    for (size_t b = 0; b < bands.size(); ++b) {
        const int to = b + 1 < bands.size() ? bands[b + 1].from : sf2import::kSf2KeyCount;
        for (int k = bands[b].from; k < to; ++k) shaped[static_cast<size_t>(k)] = Falling(bands[b].seconds);
    }
    std::vector<std::pair<int, int>> spans;
    for (const KeySpan& s : sf2import::PlanKeyRanges(shaped, 60)) {
        spans.emplace_back(s.low, s.high);
        EXPECT_TRUE(s.shapeKey >= s.low && s.shapeKey <= s.high);
    }
    EXPECT_EQ(spans, GetParam().spans);
}

INSTANTIATE_TEST_SUITE_P(Sf2KeyRanges, PlanKeyRangesTest, ::testing::ValuesIn(kPlanCases), test::CaseName());

// The level a player gives an envelope: held at the sustain point while
// the key is down, then the fadeout; hand-worked at the 20 ms reference tick.
TEST(Sf2KeyRanges, ShapedLevelFollowsThePointsTheSustainAndTheFadeout)
{
    XiInstrument xi;
    xi.volume = {Point(0, 64), Point(50, 32), Point(100, 0)};
    xi.sustain = 1;
    xi.fadeout = 1024;  // silent 32 ticks after the release
    const double releasedAt = 2.0;
    EXPECT_NEAR(sf2import::ShapedLevelDb(xi, releasedAt, 0.5), 20 * std::log10(48.0 / 64), 0.01);
    EXPECT_NEAR(sf2import::ShapedLevelDb(xi, releasedAt, 1.9), 20 * std::log10(0.5), 0.01);
    // 10.5 ticks past the release: that far down the fall, and faded by 10 whole ticks of 32.
    EXPECT_NEAR(sf2import::ShapedLevelDb(xi, releasedAt, 2.21), 20 * std::log10(25.28 / 64 * (1 - 10.0 / 32)), 0.01);
    EXPECT_EQ(sf2import::ShapedLevelDb(xi, releasedAt, 2.7), sf2import::kEnvelopeFloorDb);
    EXPECT_LT(sf2import::EnvelopeDistanceDb(xi, xi), 1e-9);
}

} // namespace
} // namespace sevrak
