// The MIDI file page's preview: the sequencer commands in the order the
// page sends them.
#pragma once

#include <string>
#include <string_view>

#include "platform/mci.h"

namespace sevrak {

constexpr std::string_view kMciCloseAll = "close all";
constexpr std::string_view kMciCloseAllWait = "close all wait";
constexpr std::string_view kMciPlayMusic = "play MUSIC from 0 notify";
std::string MciOpenCommand(std::string_view midiFile);  // "open %s type sequencer alias MUSIC"

// A MIDI output to play through: without one the page offers no Play.
bool PreviewAvailable();
// "close all", "open ...", "play ... notify", stopping silently at the first
// command that fails. True when the file now plays; `notify` comes once when
// it ends or is stopped.
bool StartPreview(const std::string& midiFile, MciNotify notify);
// Stops at once; the notification of the play still comes.
void StopPreview();
// Stops and returns when the sequencer has let go, notification sent.
void ClosePreviewAndWait();

} // namespace sevrak
