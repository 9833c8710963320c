// The conversion report's two players, so that the module can be heard
// against the MIDI file before it is saved: the module from memory
// (platform/module_player) and the MIDI file through the preview, one at a
// time. What each press does, what the buttons read and what the report
// says when a player cannot start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/midi_preview.h"
#include "engine/conversion_job.h"
#include "platform/module_player.h"

namespace sevrak {

constexpr std::string_view kPlayModuleText = "Play XM";
constexpr std::string_view kStopModuleText = "Stop XM";
constexpr std::string_view kPlayMIDIText = "Play MIDI";
constexpr std::string_view kStopMIDIText = "Stop MIDI";

constexpr std::string_view kModulePlayErrorCaption = "XM Play Error";
constexpr std::string_view kNoSoundDeviceForModuleText =
    "No sound device could be opened to play the module. Start the sound server or connect a sound card, "
    "then press Play XM again.";
// Never expected of a module the writer made; said rather than a button that does nothing.
constexpr std::string_view kUnplayableModuleText =
    "The converted module could not be loaded for playing. Save it and open it in a module player to hear it.";
// The file converted a moment ago, so it was moved, changed or removed since.
constexpr std::string_view kMIDIFileNotPlayedText =
    "The MIDI file could not be opened to play it. If it was moved or changed since the conversion, convert it "
    "again.";

// What the report shows after a press: a message box, or nothing when the caption is empty.
struct PlaybackMessage {
    std::string caption;
    std::string text;
    bool operator==(const PlaybackMessage&) const = default;
};

// A module a batch wrote, read back from its file at each call: the batch
// list's reports play what was saved.
constexpr std::string_view kModuleNotReadText = "The module could not be read to play it.";
ModuleSource SavedModuleSource(std::string path);

// The text of a module player's code (platform/module_player), empty for kModuleOk.
std::string_view ModulePlayErrorText(int error);

class ReportPlayback {
public:
    // Runs a function later on the shell's thread: the players end on
    // threads of their own. What it holds must be dropped once this object
    // is gone (a Qt shell posts it with the report as the context).
    using Post = std::function<void(std::function<void()>)>;

    // `stopPagePreview` stops a preview of the MIDI File page, which shares
    // the one sequencer, and tells the page; called before either player
    // starts, so that one sound plays at a time.
    ReportPlayback(ModuleSource module, std::string midiFile, Post post, std::function<void()> stopPagePreview = {});
    ~ReportPlayback();
    ReportPlayback(const ReportPlayback&) = delete;
    ReportPlayback& operator=(const ReportPlayback&) = delete;

    // A button that cannot play is disabled: no module to get, or no MIDI
    // output (as on the MIDI File page).
    bool ModuleAvailable() const { return static_cast<bool>(module_); }
    bool MIDIAvailable() const { return midiAvailable_; }
    std::string_view ModuleButtonText() const { return modulePlaying_ ? kStopModuleText : kPlayModuleText; }
    std::string_view MIDIButtonText() const { return midiPlaying_ ? kStopMIDIText : kPlayMIDIText; }
    bool ModulePlaying() const { return modulePlaying_; }
    bool MIDIPlaying() const { return midiPlaying_; }

    // Play stops the other player first; Stop ends at once. The first Play
    // of the module makes its bytes, kept for every later press; presses of
    // Play while they are made are passed over, and a press of the MIDI's
    // Play or StopAll then keeps the module from starting. A press that
    // cannot start leaves its button at Play for another try.
    PlaybackMessage PressModule();
    PlaybackMessage PressMIDI();
    // SAVE, Cancel, Esc and the close box: nothing plays on.
    void StopAll();

    // The module's bytes once made, and the player that sounds them.
    const std::vector<uint8_t>& Module() const { return bytes_; }
    const ModulePlayer& Player() const { return player_; }

private:
    void StopModule();
    void StopMIDI();
    void ModuleEnded(unsigned serial);
    void MIDIEnded(unsigned serial);

    ModuleSource module_;
    std::string midiFile_;
    Post post_;
    std::function<void()> stopPagePreview_;
    bool midiAvailable_;

    ModulePlayer player_;
    std::vector<uint8_t> bytes_;  // the module, once made
    bool making_ = false;
    bool startAbandoned_ = false;  // a press or a close came while the module was made
    bool modulePlaying_ = false;
    bool midiPlaying_ = false;
    // Each start's number: a player's end that comes after a later start is not that start's end.
    unsigned moduleSerial_ = 0;
    unsigned midiSerial_ = 0;
};

} // namespace sevrak
