// Zones that sound together at a key, imported, converted and rendered by
// libopenmpt, held against FluidSynth playing the same font: two layers a
// few cents apart beat at FluidSynth's rate and are as much louder than one
// as FluidSynth makes them, a slow layer over a fast one rises as
// FluidSynth's note does, and a hard-panned pair whose halves differ keeps
// its width across the keys. Each font holds looped waves at 441 Hz.
#include <gtest/gtest.h>

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "tests/support/contour.h"
#include "tests/support/imported_set.h"
#include "tests/support/module_audio.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

constexpr int kPeriodPoints = 100;  // 441 Hz at 44.1 kHz, root key 60
constexpr int kLoopPeriods = 40;
constexpr double kHeldSeconds = 1.5;

int Timecents(double seconds)
{
    return static_cast<int>(std::lround(1200 * std::log2(seconds)));
}

// A fundamental and, for `harmonic` > 1, one overtone, looped whole.
std::vector<int16_t> Wave(int harmonic, double overtone)
{
    std::vector<int16_t> points(kPeriodPoints * kLoopPeriods);
    for (size_t i = 0; i < points.size(); ++i) {
        const double phase = 2 * std::numbers::pi * static_cast<double>(i) / kPeriodPoints;
        points[i] = static_cast<int16_t>(std::lround(8000 * std::sin(phase) + overtone * std::sin(harmonic * phase)));
    }
    return points;
}

sf2::Sample Looped(const std::string& name, std::vector<int16_t> points, uint16_t type = sf2::kMono, uint16_t link = 0)
{
    const auto end = static_cast<uint32_t>(points.size());
    return {.name = name, .points = std::move(points), .loopStart = 0, .loopEnd = end, .rate = 44100, .root = 60,
            .link = link, .type = type};
}

sf2::Zone Zone(int sample, std::vector<sf2::Gen> gens)
{
    gens.push_back(sf2::Value(sf2::kReleaseVolEnv, Timecents(0.3)));
    gens.push_back(sf2::Value(sf2::kSampleModes, 1));
    gens.push_back(sf2::Value(sf2::kSampleId, sample));
    return {gens};
}

std::string WriteFont(const test::TempDir& dir, const std::string& name, std::vector<sf2::Sample> samples,
                      std::vector<sf2::Zone> zones)
{
    sf2::Font font;
    font.samples = std::move(samples);
    font.instruments = {{"layers", std::move(zones)}};
    font.presets = {{"layers", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}}}}};
    const sf2::Bytes bytes = sf2::Build(font);
    return dir.Write(name + ".sf2", std::string(bytes.begin(), bytes.end()));
}

// One note of `key` held, as FluidSynth and as the converted module play it, mono.
struct Played {
    std::string error;
    std::vector<float> ours, fluid;
};

Played PlayNote(const std::string& font, const test::TempDir& dir, int key = 60)
{
    Played p;
    const test::ImportedSet set(font);
    if (!set.problem.empty()) {
        p.error = set.problem;
        return p;
    }
    test::FluidSongs fluid(font);
    const test::OneNoteSong song{.key = key, .heldSeconds = kHeldSeconds, .tailSeconds = 0.5};
    const std::string midi = dir.Path("note.mid"), module = dir.Path("note.xm");
    if (!smf::WriteFile(midi, song.Midi())) return {"cannot write the song", {}, {}};
    p.error = test::ConvertWithPatchSet(set.PatchSetPath(), midi, module);
    if (!p.error.empty()) return p;
    p.ours = test::RenderModuleOnce(test::ReadModule(module), kHeldSeconds);
    p.fluid = fluid.Render(song.Midi(), kHeldSeconds);
    return p;
}

// RMS in dB of [from, to) seconds.
double LevelDb(const std::vector<float>& wave, double from, double to)
{
    const auto a = static_cast<size_t>(from * test::kContourRate), b = std::min(wave.size(), static_cast<size_t>(to * test::kContourRate));
    double sum = 0;
    for (size_t i = a; i < b; ++i) sum += double{wave[i]} * wave[i];
    return b > a ? 10 * std::log10(std::max(1e-20, sum / double(b - a))) : -200;
}

// The period of the level's swing over [from, to) seconds: the lag of the
// strongest repeat of its 10 ms RMS, past the first dip.
double BeatSeconds(const std::vector<float>& wave, double from, double to)
{
    constexpr int kFrame = test::kContourRate / 100;
    std::vector<double> level;
    for (auto i = static_cast<size_t>(from * test::kContourRate); i + kFrame <= std::min(wave.size(), static_cast<size_t>(to * test::kContourRate)); i += kFrame) {
        double sum = 0;
        for (size_t j = i; j < i + kFrame; ++j) sum += double{wave[j]} * wave[j];
        level.push_back(std::sqrt(sum / kFrame));
    }
    double mean = 0;
    for (double l : level) mean += l / double(level.size());
    for (double& l : level) l -= mean;
    const auto score = [&](size_t lag) {
        double s = 0;
        for (size_t i = 0; i + lag < level.size(); ++i) s += level[i] * level[i + lag];
        return s / double(level.size() - lag);
    };
    size_t lag = 1;
    while (lag < level.size() / 2 && score(lag) > 0) ++lag;  // past the first dip
    size_t best = lag;
    for (size_t l = lag; l < level.size() * 2 / 3; ++l)
        if (score(l) > score(best)) best = l;
    return double(best) / 100;
}

// Two layers of one wave, the second 10 cents up: they beat at 2.55 Hz.
// The mix keeps the beat, and the pair is as much louder than the first
// layer alone as FluidSynth makes it.
TEST(Sf2Layers, DetunedLayersBeatAsFluidSynthsDo)
{
    test::TempDir dir;
    const std::vector<int16_t> wave = Wave(3, 2500);
    const std::string one = WriteFont(dir, "one", {Looped("wave", wave)}, {Zone(0, {})});
    const std::string two = WriteFont(dir, "two", {Looped("wave", wave)},
                                      {Zone(0, {}), Zone(0, {sf2::Value(sf2::kFineTune, 10)})});
    const Played alone = PlayNote(one, dir);
    ASSERT_EQ(alone.error, "");
    const Played both = PlayNote(two, dir);
    ASSERT_EQ(both.error, "");
    const double beat = 1 / (441 * (std::exp2(10 / 1200.0) - 1));
    const double theirs = BeatSeconds(both.fluid, 0.1, kHeldSeconds), ours = BeatSeconds(both.ours, 0.1, kHeldSeconds);
    RecordProperty("beat_seconds", std::to_string(ours));
    EXPECT_NEAR(theirs, beat, 0.02);
    EXPECT_NEAR(ours, theirs, 0.03);
    const double gainTheirs = LevelDb(both.fluid, 0.1, kHeldSeconds) - LevelDb(alone.fluid, 0.1, kHeldSeconds);
    const double gainOurs = LevelDb(both.ours, 0.1, kHeldSeconds) - LevelDb(alone.ours, 0.1, kHeldSeconds);
    RecordProperty("layer_gain_db", std::to_string(gainOurs));
    EXPECT_NEAR(gainTheirs, 3, 1.5);  // two unrelated layers: power doubles, over a beat
    EXPECT_NEAR(gainOurs, gainTheirs, 1);
}

// A loud layer that sounds at once over a quieter one an octave up that
// rises over 0.8 s: the instrument plays the first one's envelope, and the
// second rises within the points as FluidSynth's voice does.
TEST(Sf2Layers, ASlowLayerRisesAsFluidSynthsDoes)
{
    test::TempDir dir;
    const std::string font = WriteFont(
        dir, "slow", {Looped("wave", Wave(1, 0)), Looped("octave", Wave(2, 8000))},
        {Zone(0, {sf2::Value(sf2::kInitialAttenuation, 100)}), Zone(1, {sf2::Value(sf2::kAttackVolEnv, Timecents(0.8))})});
    const Played p = PlayNote(font, dir);
    ASSERT_EQ(p.error, "");
    const std::vector<double> ours = test::Contour(p.ours), theirs = test::Contour(p.fluid);
    ASSERT_FALSE(ours.empty());
    ASSERT_FALSE(theirs.empty());
    const test::ContourDifference d = test::CompareContours(ours, theirs, kHeldSeconds);
    RecordProperty("held_db", std::to_string(d.heldDb));
    EXPECT_LE(d.heldDb, 1.5) << d.heldFrames << " frames";
    // The rise itself: the first 50 ms frame against the settled level.
    const double riseTheirs = LevelDb(p.fluid, 1.0, 1.4) - LevelDb(p.fluid, 0, 0.05);
    const double riseOurs = LevelDb(p.ours, 1.0, 1.4) - LevelDb(p.ours, 0, 0.05);
    EXPECT_GT(riseTheirs, 4);
    EXPECT_NEAR(riseOurs, riseTheirs, 1.5);
}

// Stereo, interleaved, at the contour rate.
std::vector<float> FluidStereo(const std::string& font, const std::vector<int>& keys, double seconds)
{
    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> settings(new_fluid_settings(),
                                                                                 delete_fluid_settings);
    fluid_settings_setnum(settings.get(), "synth.sample-rate", test::kContourRate);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth(new_fluid_synth(settings.get()),
                                                                         delete_fluid_synth);
    std::vector<float> out;
    if (fluid_synth_sfload(synth.get(), font.c_str(), 1) == FLUID_FAILED) return out;
    for (int key : keys) fluid_synth_noteon(synth.get(), 0, key, 100);
    const auto frames = static_cast<int>(seconds * test::kContourRate);
    std::vector<float> left(frames), right(frames);
    fluid_synth_write_float(synth.get(), frames, left.data(), 0, 1, right.data(), 0, 1);
    for (int i = 0; i < frames; ++i) out.insert(out.end(), {left[i], right[i]});
    return out;
}

// RMS of the side against the mid, and of the side's sign: + left.
struct Width {
    double width = 0, lean = 0;
};
Width WidthOf(const std::vector<float>& stereo, size_t from)
{
    double mid = 0, side = 0, both = 0;
    for (size_t i = from; 2 * i + 1 < stereo.size(); ++i) {
        const double m = (stereo[2 * i] + stereo[2 * i + 1]) / 2, s = (stereo[2 * i] - stereo[2 * i + 1]) / 2;
        mid += m * m;
        side += s * s;
        both += m * s;
    }
    return {mid > 0 ? std::sqrt(side / mid) : 0, mid > 0 ? both / mid : 0};
}

// A stereo pair panned hard apart whose halves differ (a fundamental with
// a third harmonic on the left, with a fifth on the right), recorded for
// the low keys and again for the high ones: one note of it is wide in
// FluidSynth. Ours keeps the width across the keys: a low note leans left,
// a high one right, and a chord of the two is wide.
TEST(Sf2Layers, AWidePairKeepsItsWidthAcrossTheKeys)
{
    test::TempDir dir;
    const auto lowKeys = sf2::Range(sf2::kKeyRange, 0, 63), highKeys = sf2::Range(sf2::kKeyRange, 64, 127);
    const std::string font = WriteFont(
        dir, "pair",
        {Looped("left", Wave(3, 8000), sf2::kLeft, 1), Looped("right", Wave(5, 8000), sf2::kRight, 0),
         Looped("left high", Wave(3, 8000), sf2::kLeft, 3), Looped("right high", Wave(5, 8000), sf2::kRight, 2)},
        {Zone(0, {lowKeys, sf2::Value(sf2::kPan, -500)}), Zone(1, {lowKeys, sf2::Value(sf2::kPan, 500)}),
         Zone(2, {highKeys, sf2::Value(sf2::kPan, -500)}), Zone(3, {highKeys, sf2::Value(sf2::kPan, 500)})});
    const Width one = WidthOf(FluidStereo(font, {60}, 0.5), test::kContourRate / 10);
    EXPECT_GT(one.width, 0.5);

    const test::ImportedSet set(font);
    ASSERT_EQ(set.problem, "");
    const std::string midiPath = dir.Path("chord.mid"), modulePath = dir.Path("chord.xm");
    const auto lean = [&](std::vector<int> keys) {
        smf::Track t;
        t.tempo(0, 500000).program(0, 1, 0);
        for (int k : keys) t.noteOn(0, 1, k, 100);
        for (int k : keys) t.noteOff(480, 1, k);
        t.end(480);
        EXPECT_TRUE(smf::WriteFile(midiPath, smf::File(0, 480, {t})));
        EXPECT_EQ(test::ConvertWithPatchSet(set.PatchSetPath(), midiPath, modulePath), "");
        const std::vector<char> module = test::ReadModule(modulePath);
        return WidthOf(test::RenderModule(std::vector<uint8_t>(module.begin(), module.end())), kModuleRate / 10);
    };
    const Width low = lean({36}), high = lean({96}), chord = lean({36, 96});
    EXPECT_GT(low.lean, 0.3);
    EXPECT_LT(high.lean, -0.3);
    // Two notes at either end, as wide as one of the font's notes, or as
    // wide as a tracker's pan can make them.
    EXPECT_GT(chord.width, std::min(0.9 * one.width, 0.8));
    RecordProperty("chord_width", std::to_string(chord.width));
    RecordProperty("fluid_width", std::to_string(one.width));
}

} // namespace
} // namespace sevrak
