// The MIDI reader over any bytes, on the finest grid with every event kind
// kept, and on the coarsest with times cut to their row.
#include <cstddef>
#include <cstdint>

#include "engine/midi_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sevrak;
    ConvSettings fine;
    ConvSettings coarse;
    coarse.Quantize = ConvSettings::kQuantize16th;
    coarse.RoundDown = 1;
    for (const ConvSettings* settings : {&fine, &coarse}) {
        MIDIfile midi(*settings);
        if (!midi.LoadBytes(fuzz::Input(data, size))) (void)midi.MIDIErrorText();
    }
    return 0;
}
