// Renders single notes of a SoundFont with FluidSynth, an independent player,
// so that an imported instrument can be judged against how the font sounds.
// Each voice a note starts is also rendered alone, with the others muted, so
// that a test can tell layers of different pitch apart by loudness.
#pragma once

#include <fluidsynth.h>

#include <memory>
#include <string>
#include <vector>

namespace sevrak::test {

class FluidNotes {
public:
    static constexpr double kRate = 44100;

    explicit FluidNotes(const std::string& font)
        : settings_(new_fluid_settings(), delete_fluid_settings), synth_(nullptr, delete_fluid_synth)
    {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        fluid_settings_setnum(settings_.get(), "synth.sample-rate", kRate);
        fluid_settings_setint(settings_.get(), "synth.reverb.active", 0);
        fluid_settings_setint(settings_.get(), "synth.chorus.active", 0);
        fluid_settings_setint(settings_.get(), "synth.polyphony", kMaxVoices);
        synth_.reset(new_fluid_synth(settings_.get()));
        font_ = fluid_synth_sfload(synth_.get(), font.c_str(), 1);
    }

    bool Loaded() const { return font_ != FLUID_FAILED; }

    // Channel volume (controller 7) of the melodic channel for the notes that follow.
    void SetVolume(int value) { fluid_synth_cc(synth_.get(), 0, 7, value); }
    // Expression (controller 11) of the melodic channel.
    void SetExpression(int value) { fluid_synth_cc(synth_.get(), 0, 11, value); }

    // The first `seconds` of the note, the channel's left and right mixed;
    // `voice` >= 0 keeps that one of the note's voices and mutes the rest.
    std::vector<float> Render(int bank, int program, int key, int velocity, double seconds, int voice = -1)
    {
        const int channel = bank == kDrumBank ? kDrumChannel : 0;
        fluid_synth_program_select(synth_.get(), channel, font_, bank, program);
        fluid_synth_noteon(synth_.get(), channel, key, velocity);
        const std::vector<fluid_voice_t*> voices = Voices();
        voices_ = static_cast<int>(voices.size());
        if (voice >= 0)
            for (int v = 0; v < voices_; ++v)
                if (v != voice) {
                    fluid_voice_gen_set(voices[v], GEN_ATTENUATION, kSilentCentibels);
                    fluid_voice_update_param(voices[v], GEN_ATTENUATION);
                }
        // Changes to voices reach the renderer when the next call into the
        // synth returns; this one changes nothing else.
        fluid_synth_set_gain(synth_.get(), fluid_synth_get_gain(synth_.get()));
        const auto frames = static_cast<int>(seconds * kRate);
        std::vector<float> left(frames), right(frames), mono(frames);
        fluid_synth_write_float(synth_.get(), frames, left.data(), 0, 1, right.data(), 0, 1);
        for (int i = 0; i < frames; ++i) mono[i] = 0.5f * (left[i] + right[i]);
        fluid_synth_all_sounds_off(synth_.get(), -1);
        // Lets the voices that were cut free themselves, so that the next
        // note takes the same voices in the same order.
        fluid_synth_write_float(synth_.get(), kSettleFrames, left.data(), 0, 1, right.data(), 0, 1);
        return mono;
    }

    // How many voices the last note rendered started.
    int VoiceCount() const { return voices_; }

private:
    static constexpr int kDrumBank = 128;
    static constexpr int kDrumChannel = 9;
    static constexpr int kMaxVoices = 64;
    static constexpr float kSilentCentibels = 1440;
    static constexpr int kSettleFrames = 256;

    std::vector<fluid_voice_t*> Voices()
    {
        std::vector<fluid_voice_t*> list(kMaxVoices, nullptr);
        fluid_synth_get_voicelist(synth_.get(), list.data(), kMaxVoices, -1);
        size_t n = 0;
        while (n < list.size() && list[n] != nullptr) ++n;
        list.resize(n);
        return list;
    }

    std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)> settings_;
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> synth_;
    int font_ = FLUID_FAILED;
    int voices_ = 0;
};

} // namespace sevrak::test
