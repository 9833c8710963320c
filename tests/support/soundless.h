// The preview on a machine without a sound device, made on any machine: each
// driver the preview tries is sent to a device that is not there, so that it
// fails at once as it does where there is no sound card, and nothing is heard.
#pragma once

#include <cstdlib>

#include "platform/mci.h"

namespace sevrak::test {

inline PreviewAudio SoundlessPreview()
{
    // FluidSynth's PipeWire driver, in the builds that have it, has no setting
    // for its server: it connects to the one this names.
    setenv("PIPEWIRE_REMOTE", "sevrak-no-such-remote", 1);
    return {.driver = "",
            .file = "",
            .soundFont = "",
            .settings = {{"audio.pulseaudio.server", "unix:/nonexistent/sevrak-no-such-server"},
                         {"audio.alsa.device", "sevrak_no_such_device"}}};
}

} // namespace sevrak::test
