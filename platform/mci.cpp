#include "platform/mci.h"

#include <alsa/asoundlib.h>
#include <fluidsynth.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace sevrak {

namespace {

constexpr std::string_view kCloseAll = "close all";
constexpr std::string_view kCloseAllWait = "close all wait";
constexpr std::string_view kOpenPrefix = "open ";
constexpr std::string_view kOpenSuffix = " type sequencer alias MUSIC";
constexpr std::string_view kPlayFromStart = "play MUSIC from 0 notify";

// The General MIDI fonts Debian installs, the fullest first.
constexpr std::array<const char*, 3> kSoundFonts = {
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
};

// How often the watcher looks whether the song has ended; a close waits at
// most about this long for it to leave.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

template <auto Delete>
struct FluidDeleter {
    template <class T>
    void operator()(T* object) const { Delete(object); }
};
using Settings = std::unique_ptr<fluid_settings_t, FluidDeleter<&delete_fluid_settings>>;
using Synth = std::unique_ptr<fluid_synth_t, FluidDeleter<&delete_fluid_synth>>;
using Player = std::unique_ptr<fluid_player_t, FluidDeleter<&delete_fluid_player>>;
using AudioDriver = std::unique_ptr<fluid_audio_driver_t, FluidDeleter<&delete_fluid_audio_driver>>;

void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Every failure of ours reaches the caller as a code, and FluidSynth would
// also print a line for each, down to a missing candidate SoundFont; the ALSA
// library prints its own lines for a sound card that is not there. Both logs
// are process-wide; nothing else in the program listens to them.
void SilenceSoundLogs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, nullptr, nullptr);
        snd_lib_error_set_handler(&IgnoreAlsaError);
    });
}

// FluidSynth takes C strings: a name with a NUL inside would open another file.
bool HasNul(std::string_view path)
{
    return path.find('\0') != std::string_view::npos;
}

std::string FindSoundFont(const std::string& chosen)
{
    if (!chosen.empty()) return !HasNul(chosen) && fluid_is_soundfont(chosen.c_str()) ? chosen : std::string();
    for (const char* path : kSoundFonts)
        if (fluid_is_soundfont(path)) return path;
    return {};
}

// One open song: the synthesizer with its font, the player and the audio
// driver whose thread renders the synth and so runs the player's clock.
// The driver goes first, so that nothing runs the player while it is
// deleted; then the player, the synth and the settings (the members' reverse
// order).
class Song {
public:
    Song() = default;
    Song(const Song&) = delete;
    Song& operator=(const Song&) = delete;
    ~Song() { Stop(); }

    // kMciOk with the song loaded, not playing.
    int Load(std::string path, const std::string& font, const PreviewAudio& audio)
    {
        path_ = std::move(path);
        settings_.reset(new_fluid_settings());
        if (!settings_) return kMciNoDevice;
        if (audio.driver.empty()) drivers_.assign(kPreviewDrivers.begin(), kPreviewDrivers.end());
        else drivers_ = {audio.driver};
        if (!audio.file.empty() &&
            fluid_settings_setstr(settings_.get(), "audio.file.name", audio.file.c_str()) != FLUID_OK)
            return kMciNoDevice;
        for (const auto& [name, value] : audio.settings)
            fluid_settings_setstr(settings_.get(), name.c_str(), value.c_str());
        synth_.reset(new_fluid_synth(settings_.get()));
        if (!synth_ || fluid_synth_sfload(synth_.get(), font.c_str(), 1) == FLUID_FAILED) return kMciNoDevice;
        return Cue();
    }

    // Plays from the start; a play still running ends first, with its notification.
    int Play(MciNotify notify)
    {
        Stop();
        // A player that has run keeps its place in the song; a new one starts at tick 0.
        if (played_)
            if (const int error = Cue(); error != kMciOk) return error;
        played_ = true;
        if (fluid_player_play(player_.get()) != FLUID_OK) return kMciNoDevice;
        watcher_ = std::jthread([player = player_.get(), notify = std::move(notify)](std::stop_token stop) {
            while (!stop.stop_requested() && fluid_player_get_status(player) != FLUID_PLAYER_DONE)
                std::this_thread::sleep_for(kPollInterval);
            if (notify) notify();
        });
        return kMciOk;
    }

    // Silences a running play and returns once its watcher has called the notification.
    void Stop()
    {
        if (!watcher_.joinable()) return;
        fluid_player_stop(player_.get());
        fluid_synth_all_sounds_off(synth_.get(), -1);
        watcher_.request_stop();
        watcher_.join();
    }

private:
    // A fresh player on the song and a driver that runs it; no play is running.
    int Cue()
    {
        driver_.reset();
        player_.reset();
        player_.reset(new_fluid_player(synth_.get()));
        if (!player_) return kMciNoDevice;
        // Only the name is kept here; fluid_is_midifile has looked at the file.
        if (fluid_player_add(player_.get(), path_.c_str()) != FLUID_OK) return kMciCannotOpenFile;
        // An unknown name fails at the setting or at the driver: either way the next is tried.
        for (const std::string& driver : drivers_) {
            if (fluid_settings_setstr(settings_.get(), "audio.driver", driver.c_str()) != FLUID_OK) continue;
            driver_.reset(new_fluid_audio_driver(settings_.get(), synth_.get()));
            if (driver_) return kMciOk;
        }
        return kMciNoAudioOutput;
    }

    std::string path_;
    std::vector<std::string> drivers_;  // FluidSynth's names, in the order tried
    Settings settings_;
    Synth synth_;
    Player player_;
    AudioDriver driver_;
    std::jthread watcher_;
    bool played_ = false;
};

// The one sequencer of the process. Every command holds the lock to its end,
// so that a close has finished with the notification before anyone else
// goes on.
struct Sequencer {
    std::mutex mutex;
    PreviewAudio audio;
    std::unique_ptr<Song> music;  // the alias MUSIC while it is open
};

Sequencer& TheSequencer()
{
    static Sequencer sequencer;
    return sequencer;
}

int Open(Sequencer& sequencer, std::string_view path)
{
    if (sequencer.music) return kMciAliasInUse;
    std::string file(path);
    if (HasNul(file) || !fluid_is_midifile(file.c_str())) return kMciCannotOpenFile;
    const std::string font = FindSoundFont(sequencer.audio.soundFont);
    if (font.empty()) return kMciNoDevice;
    auto song = std::make_unique<Song>();
    if (const int error = song->Load(std::move(file), font, sequencer.audio); error != kMciOk) return error;
    sequencer.music = std::move(song);
    return kMciOk;
}

} // namespace

int MciSendString(std::string_view command, MciNotify notify)
{
    Sequencer& sequencer = TheSequencer();
    std::lock_guard lock(sequencer.mutex);
    SilenceSoundLogs();
    // Both closes wait: stopping the player and joining its watcher takes
    // milliseconds, so a close that returned earlier would save nothing.
    if (command == kCloseAll || command == kCloseAllWait) {
        sequencer.music.reset();
        return kMciOk;
    }
    if (command == kPlayFromStart) {
        if (!sequencer.music) return kMciNotOpen;
        return sequencer.music->Play(std::move(notify));
    }
    if (command.size() >= kOpenPrefix.size() + kOpenSuffix.size() && command.starts_with(kOpenPrefix) &&
        command.ends_with(kOpenSuffix))
        return Open(sequencer, command.substr(kOpenPrefix.size(),
                                              command.size() - kOpenPrefix.size() - kOpenSuffix.size()));
    return kMciUnknownCommand;
}

int MidiOutputDeviceCount()
{
    Sequencer& sequencer = TheSequencer();
    std::lock_guard lock(sequencer.mutex);
    SilenceSoundLogs();
    if (FindSoundFont(sequencer.audio.soundFont).empty()) return 0;
    const Settings settings(new_fluid_settings());
    if (!settings) return 0;
    const Synth synth(new_fluid_synth(settings.get()));
    return synth ? 1 : 0;
}

void SetPreviewAudio(const PreviewAudio& audio)
{
    Sequencer& sequencer = TheSequencer();
    std::lock_guard lock(sequencer.mutex);
    sequencer.audio = audio;
}

} // namespace sevrak
