// The MIDI file page's probe and track-name list, over the input as a file.
#include <cstddef>
#include <cstdint>

#include "engine/midi_probe.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sevrak;
    const std::string path = fuzz::ScratchFolder::Get().Write("probe.mid", fuzz::Input(data, size));
    (void)ProbeMIDIFile(path);
    (void)ListTrackNames(path);
    return 0;
}
