#include "app/midi_preview.h"

namespace sevrak {

std::string MciOpenCommand(std::string_view midiFile)
{
    return "open " + std::string(midiFile) + " type sequencer alias MUSIC";
}

bool PreviewAvailable()
{
    return MidiOutputDeviceCount() >= 1;
}

bool StartPreview(const std::string& midiFile, MciNotify notify)
{
    return MciSendString(kMciCloseAll) == kMciOk && MciSendString(MciOpenCommand(midiFile)) == kMciOk &&
           MciSendString(kMciPlayMusic, std::move(notify)) == kMciOk;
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
