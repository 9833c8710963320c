// The importer's parts at their seams: which region the zone model lets
// play a key among layers, velocity splits and stereo halves, and the
// tuning the renderer writes for a zone, on the grid players keep with the
// rest in the points.
#include "patches/sf2_zone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "instruments/sf2_file.h"
#include "patches/sf2_import.h"
#include "patches/sf2_render.h"
#include "tests/support/sf2_writer.h"

namespace sevrak {
namespace {

using sf2::Range;
using sf2::Value;

constexpr uint32_t kHeldPoints = 4000;

sf2::Sample Held(const std::string& name, int16_t level, uint16_t type = sf2::kMono, uint16_t link = 0)
{
    return {.name = name, .points = std::vector<int16_t>(kHeldPoints, level), .loopStart = 0,
            .loopEnd = kHeldPoints, .link = link, .type = type};
}

sf2::Zone ZoneOf(int sample, int low, int high, std::vector<sf2::Gen> gens = {}, bool loop = true)
{
    gens.insert(gens.begin(), Range(sf2::kKeyRange, low, high));
    if (loop) gens.push_back(Value(sf2::kSampleModes, 1));
    gens.push_back(Value(sf2::kSampleId, sample));
    return {gens};
}

// Two zones over each range of keys; the first of each pair louder over
// the first beat of a note, or nearer in zone order, but not the one a
// player's note is heard as. At 8363 Hz a point is 0.12 ms: 200 points of
// 20000 at their root are 24 ms, 73 dB over a beat against 70 dB for a
// held 3000; a looped 20000 that decays to silence in 0.1 s is 66 dB over
// the beat against 60 dB for a held 1000; 200 cB at 40 % takes 8 dB off
// the first of two held 10000s.
sf2::Font LayeredFont()
{
    sf2::Font f;
    sf2::Sample shortLoud{.name = "Short loud", .points = std::vector<int16_t>(200, 20000), .root = 10};
    f.samples = {shortLoud,
                 Held("Held quiet", 3000),
                 Held("Fading", 20000),
                 Held("Held", 1000),
                 Held("Attenuated", 10000),
                 Held("Plain", 10000),
                 Held("Soft layer", 20000),
                 Held("Hard layer", 3000),
                 Held("Right", 20000, sf2::kRight, 9),
                 Held("Left", 3000, sf2::kLeft, 8)};
    f.instruments = {{"Layers",
                      {ZoneOf(0, 0, 19, {}, false),
                       ZoneOf(1, 0, 19),
                       ZoneOf(2, 20, 39, {Value(sf2::kDecayVolEnv, -3986), Value(sf2::kSustainVolEnv, 1000)}),
                       ZoneOf(3, 20, 39),
                       ZoneOf(4, 40, 59, {Value(sf2::kInitialAttenuation, 200)}),
                       ZoneOf(5, 40, 59),
                       ZoneOf(6, 60, 79, {Range(sf2::kVelRange, 0, 20)}),
                       ZoneOf(7, 60, 79, {Range(sf2::kVelRange, 100, 127)}),
                       ZoneOf(8, 80, 99),
                       ZoneOf(9, 80, 99)}}};
    f.presets = {{"Layers", 0, 0, {{{Value(sf2::kInstrument, 0)}}}}};
    return f;
}

struct ChoiceCase {
    int key;
    const char* sample;  // empty: no region plays the key
};

TEST(Sf2ZoneChoice, TheRegionAKeyPlaysIsTheLayerHeardAsTheNote)
{
    SoundFont font;
    ASSERT_TRUE(SoundFont::LoadBytes(sf2::Build(LayeredFont()), font).ok());
    const std::vector<Sf2Region> regions = font.Regions(font.Presets().at(0));
    ASSERT_EQ(regions.size(), 10u);
    sf2import::Loudness loudness(font, regions);
    const ChoiceCase cases[] = {
        {10, "Held quiet"},   // the short layer is over before the beat is
        {30, "Held"},         // as is the one whose envelope falls silent
        {50, "Plain"},        // the louder of two that last
        {70, "Hard layer"},   // the layer nearest the middle velocity, however quiet
        {90, "Left"},         // the left half stands for its pair
        {110, ""},
    };
    for (const ChoiceCase& c : cases) {
        const int chosen = sf2import::ChooseRegion(font, regions, c.key, loudness);
        const std::string name =
            chosen < 0 ? "" : font.Samples().at(static_cast<size_t>(regions.at(static_cast<size_t>(chosen)).sample)).name;
        EXPECT_EQ(name, c.sample) << "key " << c.key;
    }
    // The halves mix: the left one's partner is the right one, whose own is the left.
    const int left = sf2import::ChooseRegion(font, regions, 90, loudness);
    const int right = sf2import::FindPartner(font, regions, left, 90);
    ASSERT_GE(right, 0);
    EXPECT_EQ(font.Samples().at(static_cast<size_t>(regions.at(static_cast<size_t>(right)).sample)).name, "Right");
    EXPECT_EQ(sf2import::FindPartner(font, regions, right, 90), left);
    EXPECT_EQ(sf2import::FindPartner(font, regions, sf2import::ChooseRegion(font, regions, 50, loudness), 50), -1);
}

// One 8363 Hz sample at root 60, in a zone that plays it once and one
// that loops it, played at key 60, fine-tuned 3 cents up:
// -12 + 0.03 semitones from C-4's rate. Players round a finetune down to a
// 16th of a semitone, so the tuning written is the 16th above, -11.9375
// (note -12, finetune 8), and the points are resampled by the 0.0325
// semitones between, 1.0018791 times as many.
TEST(Sf2RenderTuning, TheWrittenTuningAndThePointsTogetherPlayTheZonesPitch)
{
    sf2::Font f;
    std::vector<int16_t> points(1000);
    for (size_t i = 0; i < points.size(); ++i) points[i] = static_cast<int16_t>(8000 * std::sin(0.05 * double(i)));
    f.samples = {{.name = "Tone", .points = points, .loopStart = 100, .loopEnd = 1000}};
    f.instruments = {{"Tuned",
                      {{{Value(sf2::kFineTune, 3), Value(sf2::kSampleId, 0)}},
                       {{Value(sf2::kFineTune, 3), Value(sf2::kSampleModes, 1), Value(sf2::kSampleId, 0)}}}}};
    f.presets = {{"Tuned", 0, 0, {{{Value(sf2::kInstrument, 0)}}}}};
    SoundFont font;
    ASSERT_TRUE(SoundFont::LoadBytes(sf2::Build(f), font).ok());
    const std::vector<Sf2Region> regions = font.Regions(font.Presets().at(0));
    ASSERT_EQ(regions.size(), 2u);
    const Sf2WarningFn none;
    sf2import::Warner warn(none);
    const double shift = RegionPitchShift(regions[0], font.Samples()[0], 60);
    EXPECT_NEAR(shift, -11.97, 1e-9);

    const sf2import::Sound once = sf2import::PlanSound(font, regions, 0, 60, warn);
    EXPECT_EQ(once.header.relativeNote, -12);
    EXPECT_EQ(once.header.finetune, 8);
    EXPECT_NEAR(once.ratio, 1.0018791, 1e-7);
    EXPECT_EQ(once.header.length, 2u * 1002);  // 1001.88 points
    // Each zone sounds with the other at every key: its layer, rendered alone.
    ASSERT_EQ(once.layers.size(), 1u);
    sf2import::XiSample sample;
    ASSERT_TRUE(sf2import::RenderLayer(font, once, sample));
    EXPECT_EQ(sample.points.size(), 1002u);

    // A loop must come out whole: of the grid's tunings around the shift,
    // the one whose whole loop is nearest, -11.875 (note -12, finetune 16),
    // 905 points for the font's 900 (0.09 cents off), the loop from point
    // 101 of the 1006.
    const sf2import::Sound looped = sf2import::PlanSound(font, regions, 1, 60, warn);
    EXPECT_EQ(looped.header.relativeNote, -12);
    EXPECT_EQ(looped.header.finetune, 16);
    EXPECT_DOUBLE_EQ(looped.ratio, 905.0 / 900.0);
    EXPECT_EQ(looped.header.loopLength, 2u * 905);
    EXPECT_EQ(looped.header.loopStart, 2u * 101);
    EXPECT_EQ(looped.header.length, 2u * 1006);
    const double played = looped.header.relativeNote + looped.header.finetune / 128.0 - 12 * std::log2(looped.ratio);
    EXPECT_NEAR(100 * (played - shift), 0, 0.5) << "cents";
    ASSERT_TRUE(sf2import::RenderLayer(font, looped, sample));
    EXPECT_EQ(sample.points.size(), 1006u);
}

} // namespace
} // namespace sevrak
