// INI text as the profile reads it, and as the settings file SEVRAK.INI,
// then a change written back over it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/settings_file.h"
#include "fuzz/fuzz_support.h"
#include "platform/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sevrak;
    // The length goes with the view because the input need not end in a zero byte and may hold
    // zeros inside.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const Profile parsed = Profile::Parse(text);
    (void)parsed.Get("Config", "Quantize");
    (void)parsed.GetInt("Config", "Channels", 0);
    (void)parsed.GetString("Config", "PatchConfigFile", "gm.svp", 80);

    const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
    // The calls below take a path, so the same bytes are put in a file, which the single-key write
    // and then the save change in turn.
    const std::string path = scratch.Write("SEVRAK.INI", fuzz::Input(data, size));
    // The save runs whatever the load returned.
    ConvSettings settings;
    (void)LoadSettingsFile(path, settings);
    (void)GetPrivateProfileInt("Config", "Tempo", 1, path);
    (void)GetPrivateProfileString("Config", "ChanOff", "", 17, path);
    (void)WritePrivateProfileString("Config", "Channels", "8", path);
    (void)SaveSettingsFile(path, settings);
    return 0;
}
