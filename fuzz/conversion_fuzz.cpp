// The whole conversion as the conversion job runs it: the MIDI bytes read,
// the channels worked out, the song converted and the module written, with
// a small patch set made once: an 8-bit and a 16-bit looped instrument for
// the programs and a drum XI of three sounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "engine/midi_file.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/xi_writer.h"

namespace {

using namespace sevrak;

xi::Sample Tone(int frames, bool sixteenBit, int8_t relativeNote)
{
    xi::Sample s;
    s.name = sixteenBit ? "tone 16" : "tone 8";
    s.sixteenBit = sixteenBit;
    s.relativeNote = relativeNote;
    for (int i = 0; i < frames; ++i) s.points.push_back(sixteenBit ? (i * 997) % 60000 - 30000 : (i * 7) % 200 - 100);
    s.loopType = 1;
    s.loopStart = 0;
    s.loopLength = static_cast<uint32_t>(frames * (sixteenBit ? 2 : 1));
    return s;
}

std::string WriteXI(const fuzz::ScratchFolder& scratch, const std::string& name, const xi::Instrument& instrument)
{
    const xi::Bytes bytes = xi::Build(instrument);
    return scratch.Write(name, bytes);
}

// The patch set, written into the scratch folder at the first run.
const ConvSettings& Settings()
{
    static const ConvSettings settings = [] {
        const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
        xi::Instrument low{.name = "low"};
        low.samples = {Tone(64, false, 0)};
        xi::Instrument high{.name = "high"};
        high.samples = {Tone(48, true, 12), Tone(32, false, -12)};
        xi::MapKeys(high, 48, 95, 1);
        xi::Instrument drums{.name = "drums"};
        drums.samples = {xi::Sample::Empty(), Tone(40, false, 0), Tone(24, true, 5), Tone(16, false, -3)};
        xi::MapKeys(drums, 24, 35, 1);
        xi::MapKeys(drums, 36, 47, 2);
        xi::MapKeys(drums, 48, 95, 3);

        ConvSettings s;
        const std::string lowPath = WriteXI(scratch, "low.xi", low);
        const std::string highPath = WriteXI(scratch, "high.xi", high);
        for (int p = 0; p < kPrograms; ++p) s.Inst[static_cast<size_t>(p)] = p % 2 == 0 ? lowPath : highPath;
        s.DrumInst[0] = WriteXI(scratch, "drums.xi", drums);
        return s;
    }();
    return settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ConvSettings settings = Settings();
    // The input's length picks one of four sets of options, so that every
    // input meets the defaults or one other set the option pages allow.
    switch (size % 4) {
    case 1:
        settings.Optimization |= ConvSettings::kConvert16To8Bit | ConvSettings::kResample;
        settings.Resample = 70;
        break;
    case 2:
        settings.Quantize = ConvSettings::kQuantize16th;
        settings.RoundDown = 1;
        settings.HoldDrums = 1;
        settings.IgnoreZeroVol = 1;
        settings.VolumeCurve = ConvSettings::kVolumeLinear;
        settings.Channels = 6;
        break;
    case 3:
        settings.Tempo = 0;
        settings.Pitch = 0;
        settings.Hold = 0;
        settings.DrumChan = 0;
        settings.PitchRange = 12;
        settings.ChanMask[0] = 0x3;
        settings.Optimization = 0;
        break;
    default: break;
    }
    MIDIfile midi(settings);
    if (!midi.LoadBytes(fuzz::Input(data, size)) || midi.BlockCount() > kMaxPatterns) return 0;
    ConvXM engine(midi, settings);
    if (settings.Channels == 0) {
        const int channels = engine.CalcChannels();
        if (channels == -1) return 0;
        settings.Channels = static_cast<int16_t>(channels);
    }
    if (!engine.Convert()) return 0;
    engine.SetOutputPath(fuzz::ScratchFolder::Get().Path("song.xm"));
    (void)engine.WriteXM();
    return 0;
}
