// The SoundFont 2 reader: the font from memory and read from a file, the
// regions of every preset with their sample points, and the import of the
// font into a patch set of XIs.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "instruments/sf2_file.h"
#include "patches/sf2_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace sevrak;
    const fuzz::ScratchFolder& scratch = fuzz::ScratchFolder::Get();
    const std::string path = scratch.Write("font.sf2", fuzz::Input(data, size));
    std::vector<int16_t> points;
    const auto readAll = [&points](const SoundFont& font) {
        for (const Sf2Preset& preset : font.Presets()) {
            for (const Sf2Region& region : font.Regions(preset)) {
                const Sf2Sample& sample = font.Samples().at(static_cast<size_t>(region.sample));
                (void)font.ReadPoints(sample.start, sample.end, points);
            }
        }
    };
    SoundFont fromFile;
    if (SoundFont::Load(path, fromFile).ok()) readAll(fromFile);

    SoundFont font;
    if (!SoundFont::LoadBytes(std::vector<uint8_t>(data, data + size), font).ok()) return 0;
    readAll(font);

    Sf2ImportSummary summary;
    std::string error;
    (void)ImportSoundFont(font, scratch.Path("patches"), {}, summary, [](std::string_view) {}, error);
    return 0;
}
