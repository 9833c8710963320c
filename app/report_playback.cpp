/*
 * Plays the converted module or its MIDI file from the report, one at a time. A press stops the
 * other player and the page's preview, then starts its own under a new serial number. The players
 * report their end through post_, which brings the call to the shell's thread, where the serial
 * and the playing flag decide whether it still counts. The module's bytes are fetched at the first
 * press and kept in bytes_.
 */
#include "app/report_playback.h"

#include <utility>

#include "platform/file_failure.h"
#include "platform/file_io.h"

namespace sevrak {

std::string_view ModulePlayErrorText(int error)
{
    switch (error) {
    case kModuleOk: return {};
    case kModuleNoAudioOutput: return kNoSoundDeviceForModuleText;
    default: return kUnplayableModuleText;
    }
}

ModuleSource SavedModuleSource(std::string path)
{
    return [path = std::move(path)]() -> ModuleInMemory {
        // No module the writer makes comes near this; a file grown past it was replaced by something else.
        constexpr size_t kMaxModuleSize = size_t{1} << 30;
        ClearFileFailure();
        ModuleInMemory read;
        // An empty file counts as a failure because PressModule takes empty bytes to mean that
        // there is no module. Clearing drops what a failed read may have left.
        if (ReadWholeFile(path, kMaxModuleSize, read.bytes) != ReadResult::kRead || read.bytes.empty()) {
            read.bytes.clear();
            read.error = WithFileFailure(kModuleNotReadText);
        }
        return read;
    };
}

ReportPlayback::ReportPlayback(ModuleSource module, std::string midiFile, Post post,
                               std::function<void()> stopPagePreview)
    : module_(std::move(module)),
      midiFile_(std::move(midiFile)),
      post_(std::move(post)),
      stopPagePreview_(std::move(stopPagePreview)),
      midiAvailable_(PreviewAvailable())
{
}

ReportPlayback::~ReportPlayback()
{
    StopAll();
}

PlaybackMessage ReportPlayback::PressModule()
{
    if (making_) return {};
    if (modulePlaying_) {
        StopModule();
        return {};
    }
    if (bytes_.empty()) {
        // Writing the module pumps the window's messages: a press or a close may come meanwhile.
        making_ = true;
        startAbandoned_ = false;
        ModuleInMemory made = module_();
        making_ = false;
        // The bytes are kept though nothing starts, so the next press can play them without making
        // them again.
        if (startAbandoned_) {
            bytes_ = std::move(made.bytes);
            return {};
        }
        if (made.bytes.empty()) return {std::string(kModulePlayErrorCaption), made.error};
        bytes_ = std::move(made.bytes);
    }
    StopMIDI();
    if (stopPagePreview_) stopPagePreview_();
    // If play 1 ends but play 2 starts before the posted call runs, ModuleEnded(1) finds serial 2
    // and leaves the new play alone.
    const unsigned serial = ++moduleSerial_;
    const int error = player_.Play(bytes_, [this, serial] { post_([this, serial] { ModuleEnded(serial); }); });
    if (error != kModuleOk) return {std::string(kModulePlayErrorCaption), std::string(ModulePlayErrorText(error))};
    modulePlaying_ = true;
    return {};
}

PlaybackMessage ReportPlayback::PressMIDI()
{
    if (midiPlaying_) {
        StopMIDI();
        return {};
    }
    if (making_) startAbandoned_ = true;
    StopModule();
    if (stopPagePreview_) stopPagePreview_();
    const unsigned serial = ++midiSerial_;
    const PreviewStart start =
        StartPreview(midiFile_, [this, serial] { post_([this, serial] { MIDIEnded(serial); }); });
    if (!start.playing)
        return {std::string(kPreviewErrorCaption), start.error.empty() ? std::string(kMIDIFileNotPlayedText) : start.error};
    midiPlaying_ = true;
    return {};
}

void ReportPlayback::StopAll()
{
    if (making_) startAbandoned_ = true;
    StopModule();
    StopMIDI();
}

void ReportPlayback::StopModule()
{
    if (!modulePlaying_) return;
    // Cleared before the player stops, so an end notification that arrives afterwards finds no
    // play and does nothing.
    modulePlaying_ = false;
    player_.Stop();
}

void ReportPlayback::StopMIDI()
{
    // StopPreview closes everything on the sequencer, including a preview of the MIDI File page,
    // so it is sent for a play of this object alone.
    if (!midiPlaying_) return;
    midiPlaying_ = false;
    StopPreview();  // its notification comes too, and finds the play over
}

void ReportPlayback::ModuleEnded(unsigned serial)
{
    if (serial != moduleSerial_ || !modulePlaying_) return;
    modulePlaying_ = false;
    player_.Stop();  // lets the device go
}

void ReportPlayback::MIDIEnded(unsigned serial)
{
    if (serial != midiSerial_ || !midiPlaying_) return;
    midiPlaying_ = false;
    StopPreview();  // lets the sequencer go
}

} // namespace sevrak
