// The two renders the fidelity report holds against each other, stereo:
// FluidSynth playing a MIDI file with a SoundFont and libopenmpt playing a
// module, both at kRenderRate and at most kMostRenderSeconds.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fluidsynth.h>
#include <libopenmpt/libopenmpt.h>

namespace sevrak::bench {

constexpr int kRenderRate = 48000;
constexpr double kMostRenderSeconds = 40 * 60;  // past the longest corpus song, some 20 minutes

using Stereo = std::vector<float>;  // interleaved left and right

// Settings for FluidSynth's offline renders, reverb and chorus off, its log quiet.
inline std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> FluidRenderSettings()
{
    fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
    fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> s(new_fluid_settings(), delete_fluid_settings);
    fluid_settings_setnum(s.get(), "synth.sample-rate", kRenderRate);
    fluid_settings_setint(s.get(), "synth.reverb.active", 0);
    fluid_settings_setint(s.get(), "synth.chorus.active", 0);
    fluid_settings_setint(s.get(), "synth.lock-memory", 0);
    fluid_settings_setstr(s.get(), "player.timing-source", "sample");
    return s;
}

// FluidSynth's offline render of the file, stereo, up to its player's end:
// a synth of its own, so that no song's timing moves with another's.
inline Stereo RenderFluid(fluid_settings_t* settings, const std::string& font, const std::filesystem::path& midi)
{
    Stereo wave;
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth(new_fluid_synth(settings), delete_fluid_synth);
    if (!synth || fluid_synth_sfload(synth.get(), font.c_str(), 1) == FLUID_FAILED) return wave;
    std::unique_ptr<fluid_player_t, decltype(&delete_fluid_player)> player(new_fluid_player(synth.get()),
                                                                           delete_fluid_player);
    if (!player || fluid_player_add(player.get(), midi.c_str()) != FLUID_OK || fluid_player_play(player.get()) != FLUID_OK)
        return wave;
    constexpr int kBlock = 4096;
    std::vector<float> left(kBlock), right(kBlock);
    while (fluid_player_get_status(player.get()) == FLUID_PLAYER_PLAYING && wave.size() < kMostRenderSeconds * kRenderRate * 2) {
        if (fluid_synth_write_float(synth.get(), kBlock, left.data(), 0, 1, right.data(), 0, 1) != FLUID_OK) break;
        for (int i = 0; i < kBlock; ++i) wave.insert(wave.end(), {left[i], right[i]});
    }
    return wave;
}

// libopenmpt's default render, once, stereo.
inline Stereo RenderModule(const std::vector<char>& data)
{
    const openmpt_module_initial_ctl ctls[] = {{"play.at_end", "stop"}, {nullptr, nullptr}};
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(data.data(), data.size(), &openmpt_log_func_silent, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, ctls),
        openmpt_module_destroy);
    Stereo wave;
    if (!mod) return wave;
    openmpt_module_set_repeat_count(mod.get(), 0);
    std::vector<float> block(2 * 4096);
    while (wave.size() < kMostRenderSeconds * kRenderRate * 2) {
        const size_t got = openmpt_module_read_interleaved_float_stereo(mod.get(), kRenderRate, block.size() / 2, block.data());
        if (got == 0) break;
        wave.insert(wave.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(2 * got));
    }
    return wave;
}

} // namespace sevrak::bench
