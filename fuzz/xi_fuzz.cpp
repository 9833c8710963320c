// The XI readers, over the input as a file: the probe and header read, the
// sequential reader as the XI chooser's sample list and `xi info` use it,
// the layout check of the rewrites, the drum XI editor's load and save, a
// sample cleared, and the module writer reading it as the instrument of a
// small song's melody and drums.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/conv_xm.h"
#include "engine/midi_file.h"
#include "fuzz/fuzz_support.h"
#include "instruments/drum_xi_editor.h"
#include "instruments/xi_file.h"
#include "patches/xi_chooser.h"
#include "platform/temp_file.h"
#include "scripts/smf_writer.h"

namespace {

using namespace sevrak;

// A user who answers no and cancels every question.
class NoShell : public DrumXIShell {
public:
    bool AskYesNo(std::string_view, std::string_view) override { return false; }
    void ShowError(std::string_view, std::string_view) override {}
    std::optional<WAVChoice> ChooseWAV(std::string_view) override { return std::nullopt; }
    std::optional<int> ChooseKey(std::string_view, const SampleKeys&) override { return std::nullopt; }
    bool EditNotes(XIKeyMap&, int) override { return false; }
    void ShowConversionInfo(const WAVInfo&) override {}
    void SetBusy(bool) override {}
    std::string InstrumentName() override { return "fuzz"; }
};

void ReadSequentially(const std::string& path)
{
    XIName name;
    XIKeyMap keyMap;
    if (!OpenXIWithMap(path, name, keyMap)) return;
    XISampleHeader header;
    while (NextSampleHeader(header)) {
    }
}

void EditAsDrumXI(const std::string& path)
{
    NoShell shell;
    DrumXIEditor editor(path);
    if (!editor.Open(shell)) return;
    for (int sample = 1; sample <= kDrumSounds; ++sample) {
        editor.Select(sample);
        (void)editor.View();
    }
    (void)editor.SampleNumberTexts();
    (void)editor.Accept(shell);
}

// One note of program 0 and two drum keys, converted with the XI as every
// instrument and written as a module; with `shrink` its samples are made
// 8-bit and resampled.
void WriteAsInstrument(const std::string& path, const std::string& module, bool shrink)
{
    static const smf::Bytes song = [] {
        smf::Track t;
        t.program(0, 1, 0).noteOn(0, 1, 60, 100).noteOn(0, 10, 36, 100).noteOn(0, 10, 38, 90);
        t.noteOff(96, 1, 60).noteOff(0, 10, 36).noteOff(0, 10, 38).noteOn(0, 1, 100, 80).noteOff(96, 1, 100);
        return smf::File(0, 96, {t.end()});
    }();
    ConvSettings settings;
    settings.Channels = 4;
    settings.Inst.fill(path);
    settings.DrumInst.fill(path);
    if (shrink) {
        settings.Optimization |= ConvSettings::kConvert16To8Bit | ConvSettings::kResample;
        settings.Resample = 60;
    }
    MIDIfile midi(settings);
    if (!midi.LoadBytes(song)) std::abort();
    ConvXM engine(midi, settings);
    engine.SetOutputPath(module);
    if (engine.Convert()) (void)engine.WriteXM();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
    const std::string path = scratch.Write("instrument.xi", fuzz::Input(data, size));
    (void)IsXIFile(path);
    XIHeader header;
    (void)ReadXIHeader(path, header);
    ReadSequentially(path);
    (void)ListXISamples(path);
    if (UniqueFile file = OpenFile(path, "rb")) {
        XILayout layout;
        (void)ReadXILayout(file.get(), path, layout);
    }
    WriteAsInstrument(path, scratch.Path("song.xm"), size % 2 != 0);

    EditAsDrumXI(path);
    scratch.Write("instrument.xi", fuzz::Input(data, size));
    (void)ClearXISample(path, 1);
    return 0;
}
