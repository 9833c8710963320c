// Plays a module from memory: libopenmpt renders it, SDL's audio sends it to
// the sound device (PipeWire, PulseAudio or ALSA, in SDL's own order). The
// device is opened for exactly what is rendered, float stereo at
// kModuleRate, so that SDL converts whatever the device wants from that.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace sevrak {

constexpr int kModuleRate = 48000;  // frames a second, rendered and sent

enum ModulePlayError : int {
    kModuleOk = 0,
    kModuleUnreadable = 1,     // libopenmpt cannot load the bytes
    kModuleNoAudioOutput = 2,  // SDL has no audio driver or device that opens
};

// Called once when a play has reached the song's end, from the audio thread:
// the caller posts it to its GUI thread and calls Stop there to let the
// device go. A Stop before the end silences the play and no notification
// comes. It must not call the player.
using ModuleNotify = std::function<void()>;

class ModulePlayer {
public:
    ModulePlayer();
    ~ModulePlayer();
    ModulePlayer(const ModulePlayer&) = delete;
    ModulePlayer& operator=(const ModulePlayer&) = delete;

    // Plays `module` from its start, once (no repeat); a play still running
    // is stopped first. The bytes are copied.
    int Play(std::span<const uint8_t> module, ModuleNotify notify);
    // Stops at once and closes the device; nothing when no play runs.
    void Stop();
    // Sounding: started and neither at its end nor stopped.
    bool IsPlaying() const;
    // When the audio thread first rendered a sample that is not silence, for
    // the benchmark of a press; unset until then and when no play runs.
    std::optional<std::chrono::steady_clock::time_point> FirstSoundAt() const;

private:
    struct Session;
    std::unique_ptr<Session> play_;
};

// Where the modules' sound goes; empty fields leave SDL its own choice (and
// its environment variables). Tests use SDL's "disk" driver with a file, or
// a driver that is not there. It applies from the next Play.
struct ModuleAudio {
    std::string driver{};  // SDL's audio driver ("disk", "dummy", "alsa", ...)
    std::string file{};    // the "disk" driver's output: the raw samples SDL writes
    int diskDelayMs = -1;  // the "disk" driver's pause after each buffer; -1: the buffer's length, real time
};
void SetModuleAudio(const ModuleAudio& audio);

} // namespace sevrak
