// One drum key as FluidSynth plays it from a SoundFont and as libopenmpt
// plays the module converted from the same one-note file: how long it
// sounds (to 40 dB below its peak), how loud its peak is and where it sits
// between the speakers. Shared by the tests and the fidelity report's --drums.
#pragma once

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fluidsynth.h>
#include <libopenmpt/libopenmpt.h>

#include "scripts/smf_writer.h"
#include "tests/support/module_timing.h"
#include "tests/support/user_conversion.h"

namespace sevrak::test {

inline constexpr int kDrumRate = 48000;
inline constexpr int kDrumFrame = kDrumRate / 100;  // 10 ms
inline constexpr double kDrumLengthDb = 40;

// Left and right, interleaved.
using StereoWave = std::vector<float>;

struct DrumFigures {
    double seconds = 0;    // until the last frame within kDrumLengthDb of the peak ends
    double peakDb = -200;  // the loudest frame's RMS, left and right mixed, against full scale
    double balanceDb = 0;  // left against right over those frames, positive to the left
};

inline DrumFigures MeasureDrum(const StereoWave& wave)
{
    std::vector<double> mid, left, right;
    const size_t frames = wave.size() / 2;
    for (size_t from = 0; from < frames; from += kDrumFrame) {
        double m = 0, l = 0, r = 0;
        for (size_t i = from; i < std::min(frames, from + kDrumFrame); ++i) {
            const double a = wave[2 * i], b = wave[2 * i + 1];
            m += 0.25 * (a + b) * (a + b);
            l += a * a;
            r += b * b;
        }
        mid.push_back(m / kDrumFrame);
        left.push_back(l);
        right.push_back(r);
    }
    DrumFigures f;
    if (mid.empty()) return f;
    const double peak = *std::max_element(mid.begin(), mid.end());
    if (peak <= 0) return f;
    f.peakDb = 10 * std::log10(peak);
    double l = 0, r = 0;
    for (size_t i = 0; i < mid.size(); ++i)
        if (10 * std::log10(std::max(mid[i], 1e-30) / peak) >= -kDrumLengthDb) {
            f.seconds = double(i + 1) * kDrumFrame / kDrumRate;
            l += left[i];
            r += right[i];
        }
    f.balanceDb = 10 * std::log10(std::max(l, 1e-30) / std::max(r, 1e-30));
    return f;
}

// The song's first `seconds` as FluidSynth plays it with `font`, reverb and
// chorus off.
inline StereoWave FluidStereo(const std::string& font, const smf::Bytes& midi, double seconds)
{
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> settings(new_fluid_settings(),
                                                                               delete_fluid_settings);
    fluid_settings_setnum(settings.get(), "synth.sample-rate", kDrumRate);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    fluid_settings_setint(settings.get(), "synth.lock-memory", 0);
    fluid_settings_setstr(settings.get(), "player.timing-source", "sample");
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth(new_fluid_synth(settings.get()),
                                                                         delete_fluid_synth);
    StereoWave wave;
    if (!synth || fluid_synth_sfload(synth.get(), font.c_str(), 1) == FLUID_FAILED) return wave;
    std::unique_ptr<fluid_player_t, decltype(&delete_fluid_player)> player(new_fluid_player(synth.get()),
                                                                           delete_fluid_player);
    if (!player || fluid_player_add_mem(player.get(), midi.data(), midi.size()) != FLUID_OK ||
        fluid_player_play(player.get()) != FLUID_OK)
        return wave;
    const auto frames = static_cast<size_t>(seconds * kDrumRate);
    wave.resize(frames * 2);
    constexpr size_t kBlock = 4096;
    for (size_t at = 0; at < frames; at += kBlock) {
        const int n = static_cast<int>(std::min(kBlock, frames - at));
        fluid_synth_write_float(synth.get(), n, wave.data(), static_cast<int>(2 * at), 2, wave.data(),
                                static_cast<int>(2 * at + 1), 2);
    }
    fluid_player_stop(player.get());
    return wave;
}

// The module as libopenmpt plays it once, at most `seconds`.
inline StereoWave ModuleStereo(const std::vector<char>& data, double seconds)
{
    const openmpt_module_initial_ctl ctls[] = {{"play.at_end", "stop"}, {nullptr, nullptr}};
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, ctls),
        openmpt_module_destroy);
    StereoWave wave;
    if (!mod) return wave;
    openmpt_module_set_repeat_count(mod.get(), 0);
    const auto most = static_cast<size_t>(seconds * kDrumRate) * 2;
    std::vector<float> block(4096 * 2);
    while (wave.size() < most) {
        const size_t got = openmpt_module_read_interleaved_float_stereo(
            mod.get(), kDrumRate, std::min(block.size(), most - wave.size()) / 2, block.data());
        if (got == 0) break;
        wave.insert(wave.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * 2));
    }
    return wave;
}

// Format 0: `program` selected on the drum channel where it is not 0, then
// `key` at `velocity` held `heldSeconds`, the track ending `tailSeconds` later.
struct DrumNoteSong {
    static constexpr uint16_t kDivision = 480;
    static constexpr int kChannel = 10;
    static constexpr uint32_t kQuarter = 500000;  // 120 BPM

    int key = 36;
    int velocity = 100;
    int program = 0;
    double heldSeconds = 0.1;
    double tailSeconds = 4.0;

    static uint32_t Ticks(double seconds) { return static_cast<uint32_t>(std::lround(seconds / (kQuarter * 1e-6 / kDivision))); }
    double EndSeconds() const { return (Ticks(heldSeconds) + Ticks(tailSeconds)) * kQuarter * 1e-6 / kDivision; }

    smf::Bytes Midi() const
    {
        smf::Track t;
        t.tempo(0, kQuarter);
        if (program != 0) t.program(0, kChannel, program);
        t.noteOn(0, kChannel, key, velocity).noteOff(Ticks(heldSeconds), kChannel, key).end(Ticks(tailSeconds));
        return smf::File(0, kDivision, {t});
    }
};

inline constexpr std::string_view kModuleSilent = "the module is silent";
inline constexpr std::string_view kFluidSilent = "FluidSynth is silent";

struct DrumComparison {
    std::string error;
    DrumFigures module, fluid;
};

// The song converted with `patchSet` as a user converts it, in `scratch`.
inline DrumComparison CompareDrum(const DrumNoteSong& song, const std::string& patchSet, const std::string& font,
                                  const std::filesystem::path& scratch)
{
    DrumComparison c;
    const smf::Bytes midi = song.Midi();
    const std::string midiPath = (scratch / "drum.mid").string();
    const std::string modulePath = (scratch / "drum.xm").string();
    if (!smf::WriteFile(midiPath, midi)) {
        c.error = "cannot write " + midiPath;
        return c;
    }
    c.error = ConvertWithPatchSet(patchSet, midiPath, modulePath);
    if (!c.error.empty()) return c;
    c.module = MeasureDrum(ModuleStereo(ReadModule(modulePath), song.EndSeconds()));
    c.fluid = MeasureDrum(FluidStereo(font, midi, song.EndSeconds()));
    if (c.module.seconds == 0 || c.fluid.seconds == 0)
        c.error = c.module.seconds == 0 ? kModuleSilent : kFluidSilent;
    return c;
}

} // namespace sevrak::test
