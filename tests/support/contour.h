// How loud one note is along its life, frame by frame, as FluidSynth plays a
// one-note MIDI file with a SoundFont and as libopenmpt plays the module
// converted from the same file, and how far the two contours lie apart while
// the key is held and after it is released. Shared by the tests and the
// fidelity report's --envelopes.
//
// Both renders are lined up at time 0, where the song's one note-on lies: the
// module starts it on its first row, FluidSynth on its first block, so that
// neither is more than a few milliseconds late against a 50 ms frame.
// Lining them up on the first frame that sounds instead would hide the very
// thing measured when one attack is slower than the other.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fluidsynth.h>
#include <libopenmpt/libopenmpt.h>

#include "scripts/smf_writer.h"
#include "tests/support/module_timing.h"
#include "tests/support/user_conversion.h"

namespace sevrak::test {

inline constexpr int kContourRate = 48000;
inline constexpr int kContourFrame = kContourRate / 20;  // 50 ms
inline constexpr double kContourFloorDb = -40;

// Format 0: a Set Tempo, the program, one note held `heldSeconds`, and the
// end of the track `tailSeconds` after its note-off, so that the module plays
// on through the release. Channel 10 plays the drum kit and takes no program.
struct OneNoteSong {
    static constexpr uint16_t kDivision = 480;
    static constexpr int kDrumChannel = 10;

    double bpm = 120;
    int program = 0;
    int key = 60;
    int channel = 1;
    int velocity = 100;
    double heldSeconds = 1.0;
    double tailSeconds = 4.0;

    uint32_t MicrosecondsPerQuarter() const { return static_cast<uint32_t>(std::lround(60e6 / bpm)); }
    double TickSeconds() const { return MicrosecondsPerQuarter() * 1e-6 / kDivision; }
    uint32_t Ticks(double seconds) const { return static_cast<uint32_t>(std::lround(seconds / TickSeconds())); }
    // On whole ticks, as the file has them.
    double NoteOffSeconds() const { return Ticks(heldSeconds) * TickSeconds(); }
    double EndSeconds() const { return (Ticks(heldSeconds) + Ticks(tailSeconds)) * TickSeconds(); }

    smf::Bytes Midi() const
    {
        smf::Track t;
        t.tempo(0, MicrosecondsPerQuarter());
        if (channel != kDrumChannel) t.program(0, channel, program);
        t.noteOn(0, channel, key, velocity).noteOff(Ticks(heldSeconds), channel, key).end(Ticks(tailSeconds));
        return smf::File(0, kDivision, {t});
    }
};

// FluidSynth playing whole MIDI files offline with one SoundFont: reverb and
// chorus off, which a module has not, left and right mixed. Each song gets a
// synth of its own, since the player times events by the synth's running
// sample count in whole milliseconds, which would make a song's note-off
// move with what the synth played before; the first synth keeps the font's
// samples loaded, which FluidSynth shares with the later ones.
class FluidSongs {
public:
    explicit FluidSongs(std::string font) : font_(std::move(font)), settings_(MakeSettings()), keeper_(NewSynth()) {}

    bool Loaded() const { return keeper_ != nullptr; }

    // The first `seconds` of the song; empty when the player does not take it.
    std::vector<float> Render(const smf::Bytes& midi, double seconds)
    {
        const SynthPtr synth = NewSynth();
        if (!synth) return {};
        std::unique_ptr<fluid_player_t, decltype(&delete_fluid_player)> player(new_fluid_player(synth.get()),
                                                                               delete_fluid_player);
        if (!player || fluid_player_add_mem(player.get(), midi.data(), midi.size()) != FLUID_OK ||
            fluid_player_play(player.get()) != FLUID_OK)
            return {};
        const auto frames = static_cast<size_t>(seconds * kContourRate);
        std::vector<float> left(frames), right(frames), mono(frames);
        constexpr size_t kBlock = 4096;
        for (size_t at = 0; at < frames; at += kBlock) {
            const int n = static_cast<int>(std::min(kBlock, frames - at));
            fluid_synth_write_float(synth.get(), n, left.data() + at, 0, 1, right.data() + at, 0, 1);
        }
        for (size_t i = 0; i < frames; ++i) mono[i] = 0.5f * (left[i] + right[i]);
        fluid_player_stop(player.get());
        return mono;
    }

private:
    using SettingsPtr = std::unique_ptr<fluid_settings_t, decltype(&delete_fluid_settings)>;
    using SynthPtr = std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)>;

    static SettingsPtr MakeSettings()
    {
        fluid_set_log_function(FLUID_WARN, nullptr, nullptr);
        fluid_set_log_function(FLUID_INFO, nullptr, nullptr);
        SettingsPtr settings(new_fluid_settings(), delete_fluid_settings);
        fluid_settings_setnum(settings.get(), "synth.sample-rate", kContourRate);
        fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
        fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
        fluid_settings_setint(settings.get(), "synth.lock-memory", 0);
        // The player follows the rendered samples, not the clock.
        fluid_settings_setstr(settings.get(), "player.timing-source", "sample");
        return settings;
    }

    SynthPtr NewSynth()
    {
        SynthPtr synth(new_fluid_synth(settings_.get()), delete_fluid_synth);
        if (synth && fluid_synth_sfload(synth.get(), font_.c_str(), 1) == FLUID_FAILED) synth.reset();
        return synth;
    }

    std::string font_;
    SettingsPtr settings_;
    SynthPtr keeper_;
};

// The whole song as libopenmpt plays it once, mono: no repeat, and nothing
// past its end, nor past `atMostSeconds`.
inline std::vector<float> RenderModuleOnce(const std::vector<char>& data, double atMostSeconds)
{
    const openmpt_module_initial_ctl ctls[] = {{"play.at_end", "stop"}, {nullptr, nullptr}};
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(data.data(), data.size(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, ctls),
        openmpt_module_destroy);
    std::vector<float> wave;
    if (!mod) return wave;
    openmpt_module_set_repeat_count(mod.get(), 0);
    const auto most = static_cast<size_t>(atMostSeconds * kContourRate);
    std::vector<float> block(4096);
    while (wave.size() < most) {
        const size_t got = openmpt_module_read_float_mono(mod.get(), kContourRate,
                                                          std::min(block.size(), most - wave.size()), block.data());
        if (got == 0) break;
        wave.insert(wave.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return wave;
}

// Per 50 ms frame: the RMS in dB against the loudest frame, floored. Empty
// for a render that is silent throughout, which has no contour.
inline std::vector<double> Contour(const std::vector<float>& wave)
{
    std::vector<double> squares;
    for (size_t from = 0; from < wave.size(); from += kContourFrame) {
        const size_t to = std::min(wave.size(), from + kContourFrame);
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double{wave[i]} * wave[i];
        squares.push_back(sum / kContourFrame);  // a short last frame is as quiet as it is short
    }
    const double peak = squares.empty() ? 0 : *std::max_element(squares.begin(), squares.end());
    if (peak <= 0) return {};
    std::vector<double> db;
    for (double s : squares)
        db.push_back(s > 0 ? std::max(kContourFloorDb, 10 * std::log10(s / peak)) : kContourFloorDb);
    return db;
}

// Mean absolute differences in dB: "held" over the frames that end by the
// note-off, "released" over those that start after it, up to the last one
// where either contour is above the floor. A frame that holds the note-off
// counts in neither.
struct ContourDifference {
    double heldDb = 0;
    int heldFrames = 0;
    double releasedDb = 0;
    int releasedFrames = 0;
};

inline ContourDifference CompareContours(std::vector<double> ours, std::vector<double> theirs, double noteOffSeconds)
{
    const size_t frames = std::max(ours.size(), theirs.size());
    ours.resize(frames, kContourFloorDb);
    theirs.resize(frames, kContourFloorDb);
    const double frameSeconds = double{kContourFrame} / kContourRate;
    const auto heldEnd = std::min(frames, static_cast<size_t>(std::floor(noteOffSeconds / frameSeconds + 1e-9)));
    const auto releaseStart = std::min(frames, static_cast<size_t>(std::ceil(noteOffSeconds / frameSeconds - 1e-9)));
    size_t releaseEnd = releaseStart;
    for (size_t i = releaseStart; i < frames; ++i)
        if (ours[i] > kContourFloorDb || theirs[i] > kContourFloorDb) releaseEnd = i + 1;
    auto mean = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += std::fabs(ours[i] - theirs[i]);
        return to > from ? sum / static_cast<double>(to - from) : 0.0;
    };
    return {mean(0, heldEnd), static_cast<int>(heldEnd), mean(releaseStart, releaseEnd),
            static_cast<int>(releaseEnd - releaseStart)};
}

// One song converted with `patchSet` as a user converts it, in `scratch`, and
// played by both; `error` says what kept it from being measured.
struct NoteContours {
    std::string error;
    std::vector<double> module, fluid;
    ContourDifference difference;
};

inline NoteContours MeasureNote(const OneNoteSong& song, const std::string& patchSet, FluidSongs& fluid,
                                const std::filesystem::path& scratch)
{
    NoteContours c;
    const smf::Bytes midi = song.Midi();
    const std::string midiPath = (scratch / "note.mid").string();
    const std::string modulePath = (scratch / "note.xm").string();
    if (!smf::WriteFile(midiPath, midi)) {
        c.error = "cannot write " + midiPath;
        return c;
    }
    c.error = ConvertWithPatchSet(patchSet, midiPath, modulePath);
    if (!c.error.empty()) return c;
    // Both over the MIDI song's length; a module that ends a row early is
    // silent for the rest.
    c.module = Contour(RenderModuleOnce(ReadModule(modulePath), song.EndSeconds()));
    c.fluid = Contour(fluid.Render(midi, song.EndSeconds()));
    if (c.module.empty() || c.fluid.empty()) {
        c.error = c.module.empty() ? "the module is silent" : "FluidSynth is silent";
        return c;
    }
    c.difference = CompareContours(c.module, c.fluid, song.NoteOffSeconds());
    return c;
}

} // namespace sevrak::test
