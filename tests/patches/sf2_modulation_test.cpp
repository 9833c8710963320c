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

#include <xmp.h>

#include <memory>
#include <type_traits>

#include "engine/conv_settings.h"
#include "instruments/sf2_file.h"
#include "patches/patch_set_file.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/conversion.h"
#include "tests/support/xi_writer.h"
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

// ---- The wheel's vibrato in two players ----------------------------------------------

std::vector<float> RenderXmp(const std::vector<uint8_t>& module, double seconds)
{
    std::unique_ptr<std::remove_pointer_t<xmp_context>, decltype(&xmp_free_context)> xmp(xmp_create_context(),
                                                                                        xmp_free_context);
    std::vector<float> out;
    if (xmp_load_module_from_memory(xmp.get(), module.data(), static_cast<long>(module.size())) != 0) return out;
    if (xmp_start_player(xmp.get(), test::kContourRate, XMP_FORMAT_MONO) == 0) {
        xmp_frame_info info{};
        while (out.size() < seconds * test::kContourRate && xmp_play_frame(xmp.get()) == 0) {
            xmp_get_frame_info(xmp.get(), &info);
            if (info.loop_count > 0) break;
            const auto* samples = static_cast<const int16_t*>(info.buffer);
            for (int i = 0; i < info.buffer_size / 2; ++i) out.push_back(samples[i] / 32768.0f);
        }
        xmp_end_player(xmp.get());
    }
    xmp_release_module(xmp.get());
    return out;
}

struct DepthCase {
    const char* name;
    int modSens, wheel;
    double cents;  // of the nearest depth unit in libopenmpt: 255 x depth / 32, down, in 64ths of a semitone
};

// 25 cents (depth 2, 23.4), 50 (depth 4, 48.4) and 49.6 (depth 4).
const DepthCase kDepthCases[] = {{"Default", 2, 64, 23.4375}, {"Double", 4, 64, 48.4375}, {"FullWheel", 2, 127, 48.4375}};

class WheelVibrato : public ::testing::TestWithParam<DepthCase> {};

// A sine XI whose auto-vibrato has a rate and no depth, as an import writes
// it: the wheel's vibrato swings by the program's ModSens and goes at that
// rate, at any tempo, in libopenmpt and in libxmp.
TEST_P(WheelVibrato, SwingsAsThePatchSetSaysAtTheXIsRate)
{
    constexpr uint8_t kRate = 26;  // 5.08 Hz at the reference tick
    constexpr double kHz = kRate / (256 * kXIReferenceTickSeconds);
    constexpr double kFrom = 0.3, kTo = 2.0;
    test::TempDir dir;
    xi::Sample sine;
    for (int i = 0; i < 32 * 64; ++i) sine.points.push_back(static_cast<int32_t>(std::lround(100 * std::sin(i * std::numbers::pi / 16))));
    sine.loopType = 1;
    sine.loopLength = 32 * 64;
    xi::Instrument instrument;
    instrument.samples = {sine};
    xi::Bytes bytes = xi::Build(instrument);
    bytes[268] = bytes[269] = bytes[270] = 0;  // a sine without sweep or depth
    bytes[271] = kRate;
    ConvSettings settings;
    settings.Channels = 2;
    settings.DrumChan = 0;
    settings.Inst[0] = dir.Write("sine.xi", std::string(bytes.begin(), bytes.end()));
    settings.ModSens[0] = static_cast<int16_t>(GetParam().modSens);
    settings.Quantize = ConvSettings::kQuantize16th;
    for (double bpm : {120.0, 200.0}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(bpm)) + " BPM");
        constexpr int kDivision = 96;
        smf::Track t;
        t.tempo(0, static_cast<uint32_t>(std::lround(60e6 / bpm))).controller(0, 1, 1, GetParam().wheel);
        t.noteOn(0, 1, 60, 127).noteOff(static_cast<uint32_t>(kTo * bpm / 60 * kDivision), 1, 60).end(kDivision);
        test::Conversion c(smf::File(0, kDivision, {t}), settings);
        ASSERT_TRUE(c.Convert()) << c.error;
        std::vector<uint8_t> module;
        ASSERT_TRUE(c.engine->WriteXMToMemory(module));
        const test::Modulation openmpt = test::MeasureModulation(
            test::PitchTrack(test::RenderModuleOnce(std::vector<char>(module.begin(), module.end()), kTo),
                             test::kContourRate),
            kFrom, kTo);
        const test::Modulation xmp =
            test::MeasureModulation(test::PitchTrack(RenderXmp(module, kTo), test::kContourRate), kFrom, kTo);
        EXPECT_NEAR(openmpt.peakCents, GetParam().cents, 1.5);
        EXPECT_NEAR(xmp.peakCents, GetParam().cents, 6) << "libxmp swings about 5 cents less";
        EXPECT_NEAR(openmpt.hz, kHz, 0.1 * kHz);
        EXPECT_NEAR(xmp.hz, kHz, 0.1 * kHz);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, WheelVibrato, ::testing::ValuesIn(kDepthCases), test::CaseName());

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
            // The rate, where there is a vibrato to have one (the piano's sample wavers by a few cents).
            if (theirs.peakCents > 8) {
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
