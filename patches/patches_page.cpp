/*
 * Builds the list entries, captions and paths that the Patches page shows, and runs the conversion
 * of a WAV into an XI. The texts are computed afresh from the arguments, with no state kept here,
 * and the kit captions reuse the kit list so that both name a kit alike. The conversion reads the
 * WAV first and hands what it learned to the XI writer, stopping at the first failure.
 */
#include "patches/patches_page.h"

#include <algorithm>

#include "instruments/xi_file.h"
#include "platform/file_failure.h"
#include "platform/file_search.h"

namespace sevrak {

namespace {

std::vector<std::string> Numbers(int first, int last)
{
    std::vector<std::string> items;
    for (int n = first; n <= last; ++n) items.push_back(std::to_string(n));
    return items;
}

} // namespace

std::vector<std::string> ProgramItems()
{
    return Numbers(0, kPrograms - 1);
}

std::vector<std::string> ModSensItems()
{
    return Numbers(0, 4);
}

std::vector<std::string> DrumChannelItems()
{
    // With "--" at index 0, an entry's index equals its channel number.
    std::vector<std::string> items = {"--"};
    for (std::string& n : Numbers(1, 16)) items.push_back(std::move(n));
    return items;
}

std::vector<std::string> DrumXINumberItems()
{
    return Numbers(1, kDrumXIs);
}

std::vector<std::string> DrumKitItems(const PatchSet& set)
{
    std::vector<std::string> items = {"0 - Standard"};
    // Entry k + 1 stands for Kits[k], since the standard kit holds entry 0 and counts towards
    // kMaxDrumKits.
    for (size_t k = 0; k < set.Kits.size() && k + 1 < kMaxDrumKits; ++k) {
        const DrumKit& kit = set.Kits[k];
        items.push_back(std::to_string(kit.program) + (kit.name.empty() ? "" : " - " + kit.name));
    }
    return items;
}

int DrumXIIndex(int kit, int drumXI)
{
    return kit * kDrumXIs + drumXI;
}

std::string ClipProgramName(std::string_view text)
{
    return std::string(text.substr(0, kPatchNameMax));
}

std::string ProgramChooserCaption(int program)
{
    return "Select an instrument for MIDI Prog " + std::to_string(program);
}

std::string DrumChooserCaption(const PatchSet& set, int kit, int drumXI)
{
    const std::string caption = "Select an instrument for DRUM XI " + std::to_string(drumXI + 1);
    // `kit` is an index into the list, not a program number; at() throws when it is past the end.
    return kit == 0 ? caption : caption + " of kit " + DrumKitItems(set).at(kit);
}

std::string DrumXIOwner(const PatchSet& set, int kit)
{
    if (set.Kits.empty()) return {};
    return "kit " + DrumKitItems(set).at(kit);
}

std::string ChooserStartPath(const std::string& field)
{
    if (!field.empty()) return field;
    std::string folder = CurrentDirectory();
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string XIPathOfWAV(std::string_view wavPath)
{
    // A dot among the last four characters starts the extension, as long as
    // it lies in the file's name: a dot of a folder name is no extension.
    const size_t slash = wavPath.rfind('/');
    const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
    // "kick.wav" has its dot at 4, where the tail starts, and becomes "kick.xi". In "kick.wave"
    // the tail starts at 5, so the dot is too early and the result is "kick.wave.xi".
    const size_t tailStart = std::max(nameStart, wavPath.size() >= 4 ? wavPath.size() - 4 : size_t{0});
    const size_t dot = wavPath.rfind('.');
    const bool extension = dot != std::string_view::npos && dot >= tailStart;
    return std::string(extension ? wavPath.substr(0, dot) : wavPath) + ".xi";
}

WAVToXIResult ConvertWAVToXI(const std::string& wavPath, const WAVOptions& options, int key)
{
    WAVToXIResult result;
    result.xiPath = XIPathOfWAV(wavPath);
    // Cleared first so that a reason noted by earlier work is not taken for this conversion's.
    ClearFileFailure();
    if (!ReadWAVInfo(wavPath, result.info, options.startLevel, options.endLevel, options.maximize)) {
        result.errorText = InstrumentMessageText();
        result.errorCaption = kWAVErrorCaption;
        return result;
    }
    if (!CreateXIFromWAV(result.xiPath, wavPath, result.info, key)) {
        result.errorText = InstrumentMessageText();
        result.errorCaption = kXIErrorCaption;
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace sevrak
