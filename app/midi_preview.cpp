/*
 * Plays one MIDI file through the sequencer with text commands. StartPreview chains close, open
 * and play, and the two stop functions send a close command.
 */
#include "app/midi_preview.h"

namespace sevrak {

std::string MciOpenCommand(std::string_view midiFile)
{
    return "open " + std::string(midiFile) + " type sequencer alias MUSIC";
}

std::string_view PreviewErrorText(int mciError)
{
    return mciError == kMciNoAudioOutput ? kNoSoundDeviceText : std::string_view();
}

bool PreviewAvailable()
{
    return MidiOutputDeviceCount() >= 1;
}

PreviewStart StartPreview(const std::string& midiFile, MciNotify notify)
{
    // Closing first frees the alias MUSIC, which the open command takes again and the play command
    // then names.
    int error = MciSendString(kMciCloseAll);
    if (error == kMciOk) error = MciSendString(MciOpenCommand(midiFile));
    if (error == kMciOk) error = MciSendString(kMciPlayMusic, std::move(notify));
    return {.playing = error == kMciOk, .error = std::string(PreviewErrorText(error))};
}

void StopPreview()
{
    MciSendString(kMciCloseAll);
}

void ClosePreviewAndWait()
{
    MciSendString(kMciCloseAllWait);
}

} // namespace sevrak
