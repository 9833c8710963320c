// The preview of a MIDI file: a stand-in for a system sequencer driven by
// command strings, playing through FluidSynth with a General MIDI SoundFont.
// There is one sequencer per process. It understands exactly these commands,
// byte for byte:
//   "open PATH type sequencer alias MUSIC"  loads the song, not playing
//   "play MUSIC from 0 notify"              plays it from the start
//   "close all" / "close all wait"          stops it and releases the device
// Both forms of close return only when the player has ended and any
// notification has been called: stopping takes milliseconds here.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sevrak {

// Called once when a play with "notify" ends, finished or stopped. It may run
// on the player's own thread: the caller posts it to its GUI thread.
using MciNotify = std::function<void()>;

enum MciError : int {
    kMciOk = 0,
    kMciUnknownCommand = 1,
    kMciNotOpen = 2,
    kMciAliasInUse = 3,
    kMciCannotOpenFile = 4,
    kMciNoDevice = 5,       // no synthesizer or no General MIDI SoundFont
    kMciNoAudioOutput = 6,  // no audio driver could be opened: no sound device to play on
};

// The audio drivers tried in turn when none is chosen: the desktop's sound
// servers first, then the sound card itself. A driver this build of
// FluidSynth lacks fails like one that cannot open, and the next is tried.
constexpr std::array<std::string_view, 3> kPreviewDrivers = {"pipewire", "pulseaudio", "alsa"};

// Runs one command; `notify` belongs to "play" and is ignored by the others.
// The notification must not send commands itself, since a close waits for it.
int MciSendString(std::string_view command, MciNotify notify = {});

// 1 when FluidSynth can make a synthesizer and a General MIDI SoundFont is there, else 0.
int MidiOutputDeviceCount();

// Where the preview's sound goes; empty fields try kPreviewDrivers and take the
// first SoundFont found. Tests use driver "file" with a file name, or send
// the drivers to a device that is not there. It applies from the next "open"
// and to MidiOutputDeviceCount.
struct PreviewAudio {
    std::string driver;     // FluidSynth's "audio.driver"
    std::string file;       // "audio.file.name", for the "file" driver
    std::string soundFont;  // a path; empty searches the installed General MIDI fonts
    // More of FluidSynth's string settings by name, such as "audio.alsa.device";
    // a name this build of FluidSynth lacks is passed over.
    std::vector<std::pair<std::string, std::string>> settings = {};
};
void SetPreviewAudio(const PreviewAudio& audio);

} // namespace sevrak
