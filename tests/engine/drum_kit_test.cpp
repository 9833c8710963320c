// Drum kits: a font's kits imported each into drum XIs of its own, and a
// program change on the drum channel choosing among them, as FluidSynth
// plays the same font; a kit the set lacks plays the standard kit and the
// report says so; a set without kits converts as it always has.
#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/report.h"
#include "engine/xm_writer.h"
#include "instruments/sf2_file.h"
#include "patches/patch_set_file.h"
#include "patches/sf2_import.h"
#include "scripts/smf_writer.h"
#include "tests/support/conversion.h"
#include "tests/support/module_audio.h"
#include "tests/support/pitch.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using sf2::Range;
using sf2::Value;

constexpr uint16_t kDivision = 96;  // ticks a beat: half a second at 120 BPM
constexpr int kDrums = 10;
constexpr int kVelocity = 100;
constexpr double kHeld = 0.25;      // seconds each drum note is held
constexpr double kApart = 1.0;      // seconds from one note to the next
constexpr int kPeriod = 32;         // points of the low sine's period
constexpr int kRate = 7040;         // the low sine plays 220 Hz at its root, key 36

// A looped sine of `period` points: the high sample has half the low's.
std::vector<int16_t> Sine(int period)
{
    std::vector<int16_t> points(4096);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<int16_t>(std::lround(16000 * std::sin(static_cast<double>(i) * 2 * std::numbers::pi / period)));
    return points;
}

// Two kits whose keys 36 and 38 swap the samples (220 and 440 Hz) and
// differ in release (0.1 s against 1 s) and pan (left against right),
// so that a note tells by its pitch and its side which kit played it:
// the standard kit at program 0, "TR 808" at 25; and a melodic program.
sf2::Font TwoKitFont()
{
    sf2::Font f;
    f.samples = {
        {.name = "Low", .points = Sine(kPeriod), .loopStart = 64, .loopEnd = 4032, .rate = kRate, .root = 36},
        {.name = "High", .points = Sine(kPeriod / 2), .loopStart = 64, .loopEnd = 4032, .rate = kRate, .root = 36},
    };
    const auto key = [](int k, int sample, int release, int pan) {
        return sf2::Zone{{Range(sf2::kKeyRange, k, k), Value(sf2::kSampleModes, 1), Value(sf2::kReleaseVolEnv, release),
                          Value(sf2::kPan, pan), Value(sf2::kSampleId, sample)}};
    };
    constexpr int kShort = -3986;  // timecents of 0.1 s
    constexpr int kLong = 0;       // 1 s
    f.instruments = {
        {"Standard", {key(36, 0, kShort, -300), key(38, 1, kShort, -300)}},
        {"Eight", {key(36, 1, kLong, 300), key(38, 0, kLong, 300)}},
        {"Tone", {{{Value(sf2::kSampleModes, 1), Value(sf2::kSampleId, 0)}}}},
    };
    f.presets = {
        {"Tone", 0, 0, {{{Value(sf2::kInstrument, 2)}}}},
        {"TR 808", 25, kSf2DrumBank, {{{Value(sf2::kInstrument, 1)}}}},
        {"Standard", 0, kSf2DrumBank, {{{Value(sf2::kInstrument, 0)}}}},
    };
    return f;
}

struct KitNote {
    int program;  // the drum channel's program change before it; -1 for none
    int key;
    int plays;    // the kit FluidSynth plays it with
};
// A second apart: the standard kit, TR 808, a kit the set lacks, TR 808
// again on the other key, and back to the standard kit.
const KitNote kSong[] = {{-1, 36, 0}, {25, 36, 25}, {99, 36, 0}, {25, 38, 25}, {0, 38, 0}};

smf::Bytes KitSong(bool programs = true)
{
    smf::Track t;
    const auto held = static_cast<uint32_t>(kHeld * 2 * kDivision);
    const auto apart = static_cast<uint32_t>(kApart * 2 * kDivision);
    uint32_t rest = 0;
    for (const KitNote& n : kSong) {
        if (n.program >= 0 && programs) t.program(rest, kDrums, n.program), rest = 0;
        t.noteOn(rest, kDrums, n.key, kVelocity).noteOff(held, kDrums, n.key);
        rest = apart - held;
    }
    return smf::File(0, kDivision, {t.end(apart)});
}

// The font imported into `dir` and read back as a conversion's patch set.
ConvSettings ImportedKits(const test::TempDir& dir, const sf2::Font& font)
{
    SoundFont sf;
    EXPECT_TRUE(SoundFont::LoadBytes(sf2::Build(font), sf).ok());
    Sf2ImportSummary summary;
    std::string error;
    EXPECT_TRUE(ImportSoundFont(sf, dir.path().string(), {}, summary, {}, error)) << error;
    EXPECT_EQ(summary.drumKits, 1);
    ConvSettings s;
    EXPECT_TRUE(ReadPatchSetFile(summary.patchSetPath, s));
    s.Channels = 8;
    s.DrumChan = kDrums;
    return s;
}

// The same note of the same kit from FluidSynth, left and right apart,
// `seconds` long, the key released after kHeld.
struct Stereo {
    std::vector<float> left, right;
};
Stereo FluidKitNote(const std::string& font, int program, int key, double seconds)
{
    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> settings(new_fluid_settings(),
                                                                                  delete_fluid_settings);
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    fluid_settings_setnum(settings.get(), "synth.sample-rate", kModuleRate);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth(new_fluid_synth(settings.get()),
                                                                        delete_fluid_synth);
    const int id = fluid_synth_sfload(synth.get(), font.c_str(), 1);
    EXPECT_NE(id, FLUID_FAILED);
    fluid_synth_program_select(synth.get(), kDrums - 1, id, kSf2DrumBank, program);
    fluid_synth_noteon(synth.get(), kDrums - 1, key, kVelocity);
    const auto held = static_cast<int>(kHeld * kModuleRate);
    const auto frames = static_cast<int>(seconds * kModuleRate);
    Stereo out{std::vector<float>(frames), std::vector<float>(frames)};
    fluid_synth_write_float(synth.get(), held, out.left.data(), 0, 1, out.right.data(), 0, 1);
    fluid_synth_noteoff(synth.get(), kDrums - 1, key);
    fluid_synth_write_float(synth.get(), frames - held, out.left.data(), held, 1, out.right.data(), held, 1);
    return out;
}

// The module's frames from..from+seconds, left and right apart.
Stereo ModuleStretch(const std::vector<float>& wave, double from, double seconds)
{
    Stereo out;
    const auto first = static_cast<size_t>(from * kModuleRate);
    const auto count = static_cast<size_t>(seconds * kModuleRate);
    for (size_t i = first; i < first + count && (i + 1) * test::kStereo <= wave.size(); ++i) {
        out.left.push_back(wave[i * test::kStereo]);
        out.right.push_back(wave[i * test::kStereo + 1]);
    }
    return out;
}

std::vector<float> Mono(const Stereo& s)
{
    std::vector<float> m(s.left.size());
    for (size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (s.left[i] + s.right[i]);
    return m;
}

// Left over right, in dB, while the note is held.
double BalanceDb(const Stereo& s)
{
    const auto from = static_cast<size_t>(0.05 * kModuleRate);
    const auto length = static_cast<size_t>(0.15 * kModuleRate);
    return 20 * std::log10(test::Rms(s.left, from, length) / test::Rms(s.right, from, length));
}

TEST(DrumKits, AProgramChangeOnTheDrumChannelPlaysThatKitAsFluidSynthDoes)
{
    test::TempDir dir;
    const sf2::Font font = TwoKitFont();
    const std::string fontPath = dir.Write("kits.sf2", [&] {
        const sf2::Bytes b = sf2::Build(font);
        return std::string(b.begin(), b.end());
    }());
    const ConvSettings s = ImportedKits(dir, font);
    ASSERT_EQ(s.Kits.size(), 1u);
    EXPECT_EQ(s.Kits[0].program, 25);
    EXPECT_EQ(s.Kits[0].name, "TR 808");

    test::Conversion c(KitSong(), s);
    ASSERT_TRUE(c.Convert()) << c.error;
    const ConversionReport report = BuildReport(s, c.midi.Stats(), c.Stats());
    EXPECT_NE(std::find(report.drums.begin(), report.drums.end(), "  kit 99: none in the set, standard kit played"),
              report.drums.end());
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(c.engine->WriteXMToMemory(bytes)) << c.engine->ConvErrorText();
    const std::vector<float> wave = test::RenderModule(bytes);

    for (size_t n = 0; n < std::size(kSong); ++n) {
        SCOPED_TRACE("note " + std::to_string(n));
        const KitNote& note = kSong[n];
        const Stereo ours = ModuleStretch(wave, static_cast<double>(n) * kApart, kApart);
        const Stereo theirs = FluidKitNote(fontPath, note.plays, note.key, kApart);
        ASSERT_GT(ours.left.size(), static_cast<size_t>(0.3 * kModuleRate));
        const auto from = static_cast<size_t>(0.05 * kModuleRate);
        const auto length = static_cast<size_t>(0.15 * kModuleRate);
        const double expected = test::Fundamental(Mono(theirs), from, length, kModuleRate);
        ASSERT_GT(expected, 0);
        EXPECT_NEAR(test::Cents(test::Fundamental(Mono(ours), from, length, kModuleRate), expected), 0, 20);
        EXPECT_NEAR(BalanceDb(ours), BalanceDb(theirs), 3);
    }
}

// A set of today's format: program changes on the drum channel change
// nothing, and a set whose kits the song never selects writes the same module.
TEST(DrumKits, ASetWithoutKitsOrWithKitsUnplayedConvertsAsBefore)
{
    test::TempDir dir;
    const ConvSettings kits = ImportedKits(dir, TwoKitFont());
    ConvSettings plain = kits;
    plain.Kits.clear();

    const auto module = [](const smf::Bytes& song, const ConvSettings& s, ConversionReport* report = nullptr) {
        test::Conversion c(song, s);
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(c.Convert()) << c.error;
        EXPECT_TRUE(c.engine->WriteXMToMemory(bytes)) << c.engine->ConvErrorText();
        if (report) *report = BuildReport(s, c.midi.Stats(), c.Stats());
        return bytes;
    };
    smf::Track unchanged;
    unchanged.noteOn(0, kDrums, 36, kVelocity).noteOff(48, kDrums, 36).noteOn(144, kDrums, 38, kVelocity).noteOff(48, kDrums, 38);
    const smf::Bytes plainSong = smf::File(0, kDivision, {unchanged.end(96)});
    const std::vector<uint8_t> before = module(plainSong, plain);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(module(plainSong, kits), before);

    ConversionReport report;
    EXPECT_EQ(module(KitSong(), plain, &report), module(KitSong(false), plain));
    EXPECT_NE(module(KitSong(), kits), module(KitSong(false), kits));
    const std::vector<std::string> nothingLost = {"Drums", "  none"};
    EXPECT_EQ(report.drums, nothingLost);
}

} // namespace
} // namespace sevrak
