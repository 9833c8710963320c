// What a listener hears, judged by independent players: libopenmpt plays
// our modules, libfluidsynth plays the MIDI file with a SoundFont holding
// the same sine, and the two must agree on pitch and on level steps.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "scripts/smf_writer.h"
#include "tests/support/fluid_note.h"
#include "tests/support/module_check.h"
#include "tests/support/pitch.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

using smf::Track;

constexpr int kRenderRate = 48000;
constexpr uint16_t kDivision = 96;
// A looped sine of 10 periods in 760 points: 110.04 Hz at XM's C-4 (key 48).
constexpr int kLoopPoints = 760;
constexpr int kLoopPeriods = 10;
constexpr double kSineHzAtKey48 = 8363.0 * kLoopPeriods / kLoopPoints;

std::vector<int16_t> SineLoop()
{
    std::vector<int16_t> points(kLoopPoints);
    for (int i = 0; i < kLoopPoints; ++i)
        points[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * std::numbers::pi * kLoopPeriods * i / kLoopPoints)));
    return points;
}

std::string WriteSineXI(const test::TempDir& dir)
{
    xi::Sample sample{.name = "sine", .sixteenBit = true, .loopType = 1, .loopStart = 0,
                      .loopLength = 2 * kLoopPoints};
    for (int16_t p : SineLoop()) sample.points.push_back(p);
    xi::Instrument sine{.name = "sine", .samples = {sample}};
    const xi::Bytes bytes = xi::Build(sine);
    return dir.Write("sine.xi", std::string(bytes.begin(), bytes.end()));
}

// The module converted from `track` with the sine as program 0, rendered
// by libopenmpt for `seconds`, left channel.
std::vector<float> RenderModule(const test::TempDir& dir, Track track, double seconds)
{
    ConvSettings settings;
    settings.Channels = 4;
    settings.DrumChan = 0;
    settings.Inst[0] = WriteSineXI(dir);
    MIDIfile midi(settings);
    EXPECT_TRUE(midi.LoadBytes(smf::File(0, kDivision, {track.end()})));
    ConvXM engine(midi, settings);
    engine.SetOutputPath(dir.Path("song.xm"));
    EXPECT_TRUE(engine.Convert() && engine.WriteXM()) << engine.ConvErrorText();
    test::PlayedModule module(dir.Path("song.xm"));
    std::vector<float> wave(static_cast<size_t>(kRenderRate * seconds));
    module.module().read(kRenderRate, wave.size(), wave.data());
    return wave;
}

// The frequency of a sine from the times of its rising zero crossings: it
// holds at the top of the keyboard, four points a period.
double MeasuredHz(const std::vector<float>& wave, size_t from)
{
    std::vector<double> crossings;
    for (size_t i = from + 1; i < wave.size(); ++i)
        if (wave[i - 1] < 0 && wave[i] >= 0) crossings.push_back(i - 1 + wave[i - 1] / (wave[i - 1] - wave[i]));
    if (crossings.size() < 2) return 0;
    return (crossings.size() - 1) * kRenderRate / (crossings.back() - crossings.front());
}

// The level past both attacks, in dB.
double Decibels(const std::vector<float>& wave, double rate)
{
    const size_t from = static_cast<size_t>(rate / 10);
    return 20 * std::log10(test::Rms(wave, from, wave.size() - from) + 1e-15);
}

// ---- Pitch over the whole keyboard --------------------------------------------------

TEST(Playback, KeysAboveTheKeyMapSoundAtTheirPitch)
{
    test::TempDir dir;
    for (int key : {60, 95, 96, 108, 118, 119, 120, 127}) {
        Track t;
        t.program(0, 1, 0).noteOn(0, 1, key, 100).noteOff(kDivision, 1, key);
        const std::vector<float> wave = RenderModule(dir, t, 0.3);
        const double expected = kSineHzAtKey48 * std::pow(2.0, (key - 48) / 12.0);
        EXPECT_NEAR(MeasuredHz(wave, kRenderRate / 20), expected, expected * 0.003) << "key " << key;
    }
}

// ---- Level steps against a General MIDI synthesizer ---------------------------------

std::string WriteSineFont(const test::TempDir& dir)
{
    sf2::Font font;
    std::vector<int16_t> points = SineLoop();
    font.samples = {{.name = "sine", .points = points, .loopStart = 0, .loopEnd = kLoopPoints, .rate = 44100}};
    font.instruments = {{"sine", {{{sf2::Value(sf2::kSampleModes, 1), sf2::Value(sf2::kSampleId, 0)}}}}};
    font.presets = {{"sine", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}}}}};
    const sf2::Bytes bytes = sf2::Build(font);
    return dir.Write("sine.sf2", std::string(bytes.begin(), bytes.end()));
}

struct LevelCase {
    const char* name;
    int velocity, volume;  // against the first case
};

TEST(Playback, LevelStepsMatchAGeneralMidiSynthesizer)
{
    test::TempDir dir;
    test::FluidNotes synth(WriteSineFont(dir));
    ASSERT_TRUE(synth.Loaded());
    // Velocity steps at the volume General MIDI players start with, then volume steps.
    const std::vector<std::vector<LevelCase>> series = {
        {{"v127", 127, 100}, {"v96", 96, 100}, {"v64", 64, 100}, {"v32", 32, 100}},
        {{"cc127", 100, 127}, {"cc64", 100, 64}, {"cc32", 100, 32}},
    };
    constexpr double kSeconds = 0.3;
    for (const auto& cases : series) {
        double oursFirst = 0, theirsFirst = 0;
        for (const LevelCase& k : cases) {
            Track t;
            t.program(0, 1, 0).controller(0, 1, 7, k.volume).noteOn(0, 1, 60, k.velocity).noteOff(kDivision, 1, 60);
            const double ours = Decibels(RenderModule(dir, t, kSeconds), kRenderRate);
            synth.SetVolume(k.volume);
            const double theirs = Decibels(synth.Render(0, 0, 60, k.velocity, kSeconds), test::FluidNotes::kRate);
            if (&k == &cases.front()) {
                oursFirst = ours;
                theirsFirst = theirs;
                continue;
            }
            EXPECT_NEAR(ours - oursFirst, theirs - theirsFirst, 1.5) << k.name;
        }
    }
}

} // namespace
} // namespace sevrak
