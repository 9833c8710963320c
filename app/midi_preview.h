// The MIDI file page's preview: the sequencer commands in the order the
// page sends them, and what the page says when they fail.
#pragma once

#include <string>
#include <string_view>

#include "platform/mci.h"

namespace sevrak {

constexpr std::string_view kMciCloseAll = "close all";
constexpr std::string_view kMciCloseAllWait = "close all wait";
constexpr std::string_view kMciPlayMusic = "play MUSIC from 0 notify";
std::string MciOpenCommand(std::string_view midiFile);  // "open %s type sequencer alias MUSIC"

constexpr std::string_view kPreviewErrorCaption = "MIDI Preview Error";
constexpr std::string_view kNoSoundDeviceText =
    "No sound device could be opened to play the MIDI file. Start the sound server or connect a sound card, "
    "then press Play again.";

// The message for a sequencer's answer, empty where the page says nothing: a
// file that cannot be played already reads "** CAN'T OPEN FILE **" or
// "** CORRUPT FILE **" in the track list.
std::string_view PreviewErrorText(int mciError);

// What a press of Play came to. Every press that finds no sound device says
// so: each is a new try, perhaps after the sound server was started, and a
// press that showed nothing would look like a button that does not work.
struct PreviewStart {
    bool playing = false;
    std::string error;  // for a box captioned kPreviewErrorCaption; empty when there is nothing to say
};

// A MIDI output to play through: without one the page offers no Play.
bool PreviewAvailable();
// "close all", "open ...", "play ... notify", stopping at the first command
// that fails; `notify` comes once when a play that started ends or is stopped.
PreviewStart StartPreview(const std::string& midiFile, MciNotify notify);
// Stops at once; the notification of the play still comes.
void StopPreview();
// Stops and returns when the sequencer has let go, notification sent.
void ClosePreviewAndWait();

} // namespace sevrak
