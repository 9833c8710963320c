// The WAV reader, as the WAV chooser and WAV to XI read a file: the probe,
// the parse with and without trimming and maximizing, and the writes of a
// new XI and of a drum XI slot from what was read.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "instruments/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sevrak;
    const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
    const std::string wav = scratch.Write("sound.wav", fuzz::Input(data, size));
    (void)IsWAVFile(wav);

    WAVInfo whole;
    if (!ReadWAVInfo(wav, whole, 0, 0, false)) return 0;
    WAVInfo trimmed;
    if (!ReadWAVInfo(wav, trimmed, kMaxStartLevel / 2, kMaxEndLevel / 2, true)) return 0;

    const std::string xi = scratch.Path("sound.xi");
    (void)CreateXIFromWAV(xi, wav, whole, 48);
    const std::string drums = scratch.Path("drums.xi");
    if (CreateXIFromWAV(drums, wav, trimmed, kEmptyDrumXIKey)) (void)AddWAVToXI(drums, 1, wav, trimmed, 36);
    return 0;
}
