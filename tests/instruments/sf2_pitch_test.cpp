// The imported instrument's pitch as players sound it, against the pitch
// the font gives each key, worked out from its generators: players keep a
// sample's finetune only to 1/16 semitone, sound keys above the key map
// from a copy of half the points, and drop a note whose sample's relative
// note puts it below C-0. Each key here must sound within a cent of the
// font in libopenmpt and libxmp, or be counted lost for its range.
#include <gtest/gtest.h>
#include <xmp.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "engine/midi_file.h"
#include "patches/patch_set_file.h"
#include "platform/module_player.h"
#include "scripts/smf_writer.h"
#include "tests/support/imported_set.h"
#include "tests/support/module_audio.h"
#include "tests/support/pitch.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

constexpr double kNoteSeconds = 1.5;
constexpr double kMeasureFrom = 0.3;  // seconds, past the attack and into the loop
constexpr size_t kWindow = 32768;
constexpr double kToleranceCents = 1;

// A sine of `periods` periods over `loop` points, after `lead` points of
// the same wave, so that the loop [lead, lead + loop) is seamless.
sf2::Sample Tone(const std::string& name, uint32_t rate, uint8_t root, uint32_t lead, uint32_t loop, int periods)
{
    sf2::Sample s{.name = name, .rate = rate, .root = root};
    for (uint32_t i = 0; i < lead + loop; ++i) {
        const double phase = 2 * std::numbers::pi * periods * (double(i) - lead) / loop;
        s.points.push_back(static_cast<int16_t>(std::lround(12000 * std::sin(phase))));
    }
    s.loopStart = lead;
    s.loopEnd = lead + loop;
    return s;
}

struct ToneZone {
    sf2::Sample sample;
    int lowKey, highKey, fineTune;
    double Hz(int key) const
    {
        const double loop = sample.loopEnd - sample.loopStart;
        const double f0 = sample.rate * (periods / loop);
        return f0 * std::exp2(((key - sample.root) * 100.0 + fineTune + sample.correction) / 1200);
    }
    int periods;
};

// Tuned off the players' grid on purpose: odd rates for the key map, fine
// tune and pitch correction, and a loop of odd start and length in the
// zone that the copies for keys above the map halve.
std::vector<ToneZone> Zones()
{
    ToneZone low{Tone("Low", 32000, 48, 100, 4001, 31), 0, 59, 37, 31};
    low.sample.correction = -13;
    ToneZone high{Tone("High odd loop", 44100, 60, 101, 353, 1), 60, 127, -23, 1};
    return {low, high};
}

sf2::Font FontOf(const std::vector<ToneZone>& zones)
{
    sf2::Font f;
    f.instruments.push_back({"Tones", {}});
    for (size_t i = 0; i < zones.size(); ++i) {
        f.samples.push_back(zones[i].sample);
        f.instruments[0].zones.push_back({{sf2::Range(sf2::kKeyRange, zones[i].lowKey, zones[i].highKey),
                                           sf2::Value(sf2::kFineTune, zones[i].fineTune),
                                           sf2::Value(sf2::kSampleModes, 1),
                                           sf2::Value(sf2::kSampleId, static_cast<int>(i))}});
    }
    f.presets = {{"Tones", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}}}}};
    return f;
}

struct Imported {
    test::TempDir dir;
    std::unique_ptr<test::ImportedSet> set;
    ConvSettings settings;

    explicit Imported(const sf2::Font& font)
    {
        const std::string path = dir.Path("tones.sf2");
        EXPECT_TRUE(smf::WriteFile(path, sf2::Build(font)));
        set = std::make_unique<test::ImportedSet>(path);
        EXPECT_EQ(set->problem, "");
        EXPECT_TRUE(ReadPatchSetFile(set->PatchSetPath(), settings));
    }
};

// The keys of program 0 one after another, a note each, as a module.
struct Converted {
    std::vector<uint8_t> module;
    ConvStats stats;
};

Converted Convert(const ConvSettings& set, const std::vector<int>& keys)
{
    constexpr uint16_t kDivision = 96;
    const auto ticks = static_cast<uint32_t>(kNoteSeconds * 2 * kDivision);  // 120 BPM
    smf::Track t;
    t.tempo(0, 500000).program(0, 1, 0);
    for (int key : keys) t.noteOn(0, 1, key, 127).noteOff(ticks, 1, key);
    t.end(kDivision);
    ConvSettings settings = set;
    MIDIfile midi(settings);
    EXPECT_TRUE(midi.LoadBytes(smf::File(0, kDivision, {t}))) << midi.MIDIErrorText();
    ConvXM engine(midi, settings);
    if (settings.Channels == 0) settings.Channels = static_cast<int16_t>(engine.CalcChannels());
    Converted c;
    EXPECT_TRUE(engine.Convert()) << engine.ConvErrorText();
    EXPECT_TRUE(engine.WriteXMToMemory(c.module)) << engine.ConvErrorText();
    c.stats = engine.Stats();
    return c;
}

std::vector<float> Mono(const std::vector<float>& stereo)
{
    std::vector<float> mono(stereo.size() / 2);
    for (size_t i = 0; i < mono.size(); ++i) mono[i] = stereo[2 * i] + stereo[2 * i + 1];
    return mono;
}

// libxmp's render of the module, mono at kModuleRate.
std::vector<float> RenderWithXmp(const std::vector<uint8_t>& module, const test::TempDir& dir)
{
    const std::string path = dir.Path("tones-xmp.xm");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(module.data()),
                                                static_cast<std::streamsize>(module.size()));
    std::unique_ptr<std::remove_pointer_t<xmp_context>, decltype(&xmp_free_context)> xmp(xmp_create_context(),
                                                                                        xmp_free_context);
    std::vector<float> wave;
    if (xmp_load_module(xmp.get(), path.c_str()) != 0) return wave;
    xmp_start_player(xmp.get(), kModuleRate, 0);
    xmp_frame_info info{};
    while (xmp_play_frame(xmp.get()) == 0) {
        xmp_get_frame_info(xmp.get(), &info);
        if (info.loop_count > 0) break;
        const auto* samples = static_cast<const int16_t*>(info.buffer);
        for (int i = 0; i + 1 < info.buffer_size / 2; i += 2) wave.push_back((samples[i] + samples[i + 1]) / 32768.0f);
    }
    xmp_end_player(xmp.get());
    xmp_release_module(xmp.get());
    fs::remove(path);
    return wave;
}

double HzOfNote(const std::vector<float>& wave, size_t note)
{
    const auto from = static_cast<size_t>((double(note) * kNoteSeconds + kMeasureFrom) * kModuleRate);
    return test::Fundamental(wave, from, kWindow, kModuleRate);
}

// Low and middle keys of the key map, the two sides of its zones' border,
// and keys above it that play from halved copies of an odd loop.
TEST(SoundFontImportPitch, EveryKeySoundsWithinACentOfTheFont)
{
    const std::vector<ToneZone> zones = Zones();
    Imported imported(FontOf(zones));
    const std::vector<int> keys = {24, 47, 59, 60, 71, 84, 95, 96, 100, 107, 108, 113};
    const Converted c = Convert(imported.settings, keys);
    EXPECT_EQ(c.stats.lostRange, 0);
    const std::vector<float> openmpt = Mono(test::RenderModule(c.module));
    const std::vector<float> xmp = RenderWithXmp(c.module, imported.dir);
    for (size_t n = 0; n < keys.size(); ++n) {
        const int key = keys[n];
        const ToneZone& zone = key < zones[1].lowKey ? zones[0] : zones[1];
        SCOPED_TRACE("key " + std::to_string(key) + ", " + std::to_string(zone.Hz(key)) + " Hz");
        EXPECT_NEAR(test::Cents(HzOfNote(openmpt, n), zone.Hz(key)), 0, kToleranceCents) << "libopenmpt";
        EXPECT_NEAR(test::Cents(HzOfNote(xmp, n), zone.Hz(key)), 0, kToleranceCents) << "libxmp";
    }
}

// Samples of a low rate, their relative notes far down: the lowest keys
// would land below C-0, where players sound nothing. A copy of the
// instrument upsampled by octaves sounds them at their pitch, and one of
// fewer points the keys a sample of a high rate would put above B-9; a
// sample tuned lower than such a copy reaches loses them, counted for
// their range rather than written and counted.
TEST(SoundFontImportPitch, KeysOutsideC0ToB9SoundFromResampledCopiesOrAreCountedLost)
{
    const ToneZone slow{Tone("Slow", 8000, 60, 0, 4000, 500), 0, 127, 0, 500};
    Imported imported(FontOf({slow}));
    const std::vector<int> keys = {1, 2, 3, 60};
    const Converted c = Convert(imported.settings, keys);
    EXPECT_EQ(c.stats.lostRange, 0);
    EXPECT_EQ(c.stats.notes, 4);
    const std::vector<float> openmpt = Mono(test::RenderModule(c.module));
    const std::vector<float> xmp = RenderWithXmp(c.module, imported.dir);
    for (size_t n = 0; n < keys.size(); ++n) {
        SCOPED_TRACE("key " + std::to_string(keys[n]) + ", " + std::to_string(slow.Hz(keys[n])) + " Hz");
        EXPECT_NEAR(test::Cents(HzOfNote(openmpt, n), slow.Hz(keys[n])), 0, kToleranceCents) << "libopenmpt";
        EXPECT_NEAR(test::Cents(HzOfNote(xmp, n), slow.Hz(keys[n])), 0, kToleranceCents) << "libxmp";
    }

    // Recorded at key 24 at 48 kHz: keys from 65 lie above B-9, and sound
    // from copies of half and a quarter of the points.
    const ToneZone fast{Tone("Fast", 48000, 24, 0, 400, 1), 0, 127, 0, 1};
    Imported high(FontOf({fast}));
    const std::vector<int> highKeys = {60, 70, 80};
    const Converted top = Convert(high.settings, highKeys);
    EXPECT_EQ(top.stats.lostRange, 0);
    EXPECT_EQ(top.stats.notes, 3);
    const std::vector<float> topWave = Mono(test::RenderModule(top.module));
    const std::vector<float> topXmp = RenderWithXmp(top.module, high.dir);
    for (size_t n = 0; n < highKeys.size(); ++n) {
        SCOPED_TRACE("key " + std::to_string(highKeys[n]) + ", " + std::to_string(fast.Hz(highKeys[n])) + " Hz");
        EXPECT_NEAR(test::Cents(HzOfNote(topWave, n), fast.Hz(highKeys[n])), 0, kToleranceCents) << "libopenmpt";
        EXPECT_NEAR(test::Cents(HzOfNote(topXmp, n), fast.Hz(highKeys[n])), 0, kToleranceCents) << "libxmp";
    }

    // Recorded at key 127 at 8000 Hz: key 1 lies 78 semitones below C-0.
    const ToneZone slowest{Tone("Slowest", 8000, 127, 0, 4000, 40), 0, 127, 0, 40};
    Imported lowest(FontOf({slowest}));
    const Converted lost = Convert(lowest.settings, {1, 2, 3});
    EXPECT_EQ(lost.stats.lostRange, 3);
    EXPECT_EQ(lost.stats.notes, 0);
}

// The level of the strongest partial within 1 % of `hz` in a stretch of
// the wave, Hann-windowed, by single-bin transforms.
double LevelNear(const std::vector<float>& wave, size_t from, size_t length, double hz)
{
    double best = 0;
    for (double f = hz * 0.99; f <= hz * 1.01; f += 1) {
        double re = 0, im = 0, weights = 0;
        for (size_t i = 0; i < length && from + i < wave.size(); ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(length));
            const double phase = 2 * std::numbers::pi * f * double(i) / kModuleRate;
            re += w * wave[from + i] * std::cos(phase);
            im += w * wave[from + i] * std::sin(phase);
            weights += w;
        }
        best = std::max(best, std::hypot(re, im) * 2 / weights);
    }
    return best;
}

// The copy that plays a key above the map halves a sample tuned high. Of a
// tone at 0.02 of the sample's rate with a partial at 0.45 of it, every
// second point alone would fold the partial down to 0.1 of the halved rate,
// as loud as the tone and well inside what one hears; the copy filters it
// out first.
TEST(SoundFontImportPitch, HalvedCopyDoesNotFoldItsHighestPartialsDown)
{
    constexpr int kLoop = 1000;  // 20 periods of the tone, 450 of the partial
    xi::Sample tone{.name = "tone", .sixteenBit = true, .loopType = 1, .loopLength = 2 * kLoop, .relativeNote = 12};
    for (int i = 0; i < kLoop; ++i) {
        const double phase = 2 * std::numbers::pi * double(i) / kLoop;
        tone.points.push_back(static_cast<int32_t>(std::lround(8000 * std::sin(20 * phase) + 8000 * std::sin(450 * phase))));
    }
    xi::Instrument instrument{.name = "Tone"};
    instrument.samples = {tone};
    test::TempDir dir;
    const xi::Bytes bytes = xi::Build(instrument);
    ConvSettings settings;
    settings.Channels = 4;
    settings.DrumChan = 0;
    settings.Inst[0] = dir.Write("tone.xi", std::string(bytes.begin(), bytes.end()));
    const Converted c = Convert(settings, {96});
    ASSERT_EQ(c.stats.instrumentOctaves[2], 1);
    // Key 96 as the copy's C-7 (note 85) at relative note 12 over half the points.
    const double halvedRate = 8363 * std::exp2((85 - 49 + 12) / 12.0);
    const std::vector<float> wave = Mono(test::RenderModule(c.module));
    const auto from = static_cast<size_t>(kMeasureFrom * kModuleRate);
    const double toneLevel = LevelNear(wave, from, kWindow / 4, 0.04 * halvedRate);
    const double foldedLevel = LevelNear(wave, from, kWindow / 4, 0.1 * halvedRate);
    EXPECT_GT(toneLevel, 0.005);
    EXPECT_LT(20 * std::log10(foldedLevel / toneLevel), -40) << foldedLevel << " against " << toneLevel;
}

} // namespace
} // namespace sevrak
