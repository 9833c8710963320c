// The modulation wheel as a SoundFont routes it: the modulators a region
// plays with (the defaults, the instrument's replacing, the preset's adding),
// the patch set's ModSens made of them, and the vibrato of held notes of the
// shipped set at three wheel positions, held against FluidSynth playing the
// same MIDI file with the font the set was imported from.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "instruments/sf2_file.h"
#include "patches/patch_set_file.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/contour.h"
#include "tests/support/imported_set.h"
#include "tests/support/pitch_track.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_conversion.h"

namespace sevrak {
namespace {

using test::PrintTo;

constexpr sf2::Mod Wheel(int16_t amount, uint16_t transform = 0)
{
    return {sf2::kModWheelSource, sf2::kVibLfoToPitch, amount, 0, transform};
}

struct ModulatorCase {
    const char* name;
    std::vector<sf2::Mod> instrumentGlobal, instrumentZone, presetZone;
    int wheelCents;  // the wheel's linear routing to the vibrato LFO's pitch depth
    int modSens;
};

const ModulatorCase kModulatorCases[] = {
    {"DefaultOnly", {}, {}, {}, 50, 2},
    {"InstrumentAmountZeroDisablesTheDefault", {}, {Wheel(0)}, {}, 0, 0},
    {"InstrumentReplacesTheDefault", {}, {Wheel(30)}, {}, 30, 1},
    {"ZoneReplacesItsGlobalZone", {Wheel(100)}, {Wheel(0)}, {}, 0, 0},
    {"GlobalZoneReplacesTheDefault", {Wheel(100)}, {}, {}, 100, 4},
    {"PresetAddsToTheDefault", {}, {}, {Wheel(30)}, 80, 3},
    {"PresetAddsToTheInstrument", {}, {Wheel(0)}, {Wheel(-70)}, -70, 3},
    {"SecondIdenticalOfAZoneIsIgnored", {}, {Wheel(0), Wheel(90)}, {}, 0, 0},
    {"OtherTransformIsAnotherModulator", {}, {Wheel(0, 2)}, {}, 50, 2},
};

std::string WriteFont(const test::TempDir& dir, const ModulatorCase& c)
{
    std::vector<int16_t> points(2000);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * static_cast<double>(i) / 100)));
    sf2::Font font;
    font.samples = {{.name = "sine", .points = points, .loopStart = 0, .loopEnd = 2000, .rate = 44100, .root = 60}};
    font.instruments = {{"sine",
                         {{{}, c.instrumentGlobal},
                          {{sf2::Value(sf2::kSampleModes, 1), sf2::Value(sf2::kSampleId, 0)}, c.instrumentZone}}}};
    font.presets = {{"sine", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}, c.presetZone}}}};
    const sf2::Bytes bytes = sf2::Build(font);
    return dir.Write("wheel.sf2", std::string(bytes.begin(), bytes.end()));
}

class Sf2Modulators : public ::testing::TestWithParam<ModulatorCase> {};

TEST_P(Sf2Modulators, RouteTheWheelAsFluidSynthAppliesThem)
{
    const ModulatorCase& c = GetParam();
    test::TempDir dir;
    const std::string path = WriteFont(dir, c);
    SoundFont font;
    ASSERT_TRUE(SoundFont::Load(path, font).ok());
    ASSERT_EQ(font.Presets().size(), 1u);
    const std::vector<Sf2Region> regions = font.Regions(font.Presets()[0]);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].ModAmount(Sf2Mod::kModulationWheel, Sf2Gen::kVibLfoToPitch), c.wheelCents);
    // The other defaults stay as they are.
    EXPECT_EQ(regions[0].ModAmount(Sf2Mod::kChannelPressure, Sf2Gen::kVibLfoToPitch), 50);

    const test::ImportedSet set(path);
    ASSERT_EQ(set.problem, "");
    ConvSettings read;
    ASSERT_TRUE(ReadPatchSetFile(set.PatchSetPath(), read));
    EXPECT_EQ(read.ModSens[0], c.modSens) << "25 cents a unit, to the nearest";
}

INSTANTIATE_TEST_SUITE_P(Cases, Sf2Modulators, ::testing::ValuesIn(kModulatorCases), test::CaseName());

// ---- The shipped set against FluidSynth --------------------------------------------------

constexpr const char* kShippedFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

struct WheelProgram {
    const char* name;
    int program;
    bool routed;  // the font routes the wheel to vibrato
};

// A program whose font disables the wheel's vibrato, one with the default
// routing, and a bowed one whose modulation LFO swings the pitch by itself.
// The saxophone's breath wavers by itself, which the measure of FluidSynth's
// render and ours reads differently: there the wheel must add nothing.
const WheelProgram kWheelPrograms[] = {{"AltoSax", 65, false}, {"Piano", 0, true}, {"Violin", 40, true}};

class ModWheel : public ::testing::TestWithParam<WheelProgram> {};

TEST_P(ModWheel, SwingsAsFluidSynthPlaysTheFont)
{
    constexpr double kHeld = 2.5, kFrom = 0.7, kTo = 2.4;  // after the LFOs' delays
    constexpr double kToleranceCents = 5;
    test::TempDir dir;
    test::FluidSongs fluid(kShippedFont);
    ASSERT_TRUE(fluid.Loaded());
    double steadyOurs = 0, steadyTheirs = 0;
    for (int wheel : {0, 64, 127}) {
        SCOPED_TRACE("wheel " + std::to_string(wheel));
        constexpr int kDivision = 480;  // at 120 BPM
        smf::Track t;
        t.tempo(0, 500000).program(0, 1, GetParam().program).controller(0, 1, 1, wheel).noteOn(0, 1, 60, 100);
        t.noteOff(static_cast<uint32_t>(kHeld * 2 * kDivision), 1, 60).end(kDivision);
        const smf::Bytes midi = smf::File(0, kDivision, {t});
        const std::string midiPath = dir.Path("wheel.mid"), modulePath = dir.Path("wheel.xm");
        ASSERT_TRUE(smf::WriteFile(midiPath, midi));
        ASSERT_EQ(test::ConvertLikeAUser(midiPath, modulePath), "");
        const test::Modulation ours = test::MeasureModulation(
            test::PartialPitchTrack(test::RenderModuleOnce(test::ReadModule(modulePath), kTo), test::kContourRate,
                                    kFrom, kTo),
            kFrom, kTo);
        const test::Modulation theirs = test::MeasureModulation(
            test::PartialPitchTrack(fluid.Render(midi, kTo), test::kContourRate, kFrom, kTo), kFrom, kTo);
        RecordProperty("cents_" + std::to_string(wheel), std::to_string(ours.peakCents) + " against " +
                                                             std::to_string(theirs.peakCents));
        if (wheel == 0) {
            steadyOurs = ours.peakCents;
            steadyTheirs = theirs.peakCents;
        }
        if (GetParam().routed) {
            EXPECT_NEAR(ours.peakCents, theirs.peakCents, kToleranceCents);
            if (wheel != 0) {
                EXPECT_NEAR(ours.hz, theirs.hz, 0.15 * theirs.hz) << "the vibrato's rate";
            }
        } else {
            // Where the wheel adds no vibrato in FluidSynth, it adds none here.
            EXPECT_NEAR(theirs.peakCents, steadyTheirs, 1);
            EXPECT_NEAR(ours.peakCents, steadyOurs, 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ModWheel, ::testing::ValuesIn(kWheelPrograms), test::CaseName());

} // namespace
} // namespace sevrak
