// The rules of the Patches page: its lists, captions and texts, and the
// WAV to XI conversion behind "Create XI".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "instruments/wav_file.h"
#include "instruments/wav_options.h"
#include "patches/patch_set.h"

namespace sevrak {

constexpr std::string_view kLoadPatchSetTitle = "Load Sevrak patch file";
constexpr std::string_view kSavePatchSetTitle = "Save Sevrak patch file";
constexpr std::string_view kPatchSetFilter = "Sevrak patches (*.svp)";
constexpr std::string_view kChooseWAVCaption = "Select a WAV to convert into a XI";
constexpr std::string_view kChooseKeyCaption = "Select the key of this sample";
constexpr std::string_view kWAVErrorCaption = "WAVE Error";
constexpr std::string_view kXIErrorCaption = "XI Error";

std::vector<std::string> ProgramItems();      // "0" .. "127"
std::vector<std::string> ModSensItems();      // "0" .. "4"
std::vector<std::string> DrumChannelItems();  // "--" (none), "1" .. "16"
std::vector<std::string> DrumXINumberItems(); // "1" .. "4"
// The set's kits in order, the standard kit first: "0 - Standard", "25 - TR-808".
std::vector<std::string> DrumKitItems(const PatchSet& set);
// The drum XI the page shows: XI `drumXI` (0..3) of kit `kit` (0 the standard
// kit, else Kits[kit - 1]), numbered as DrumXIPath numbers them.
int DrumXIIndex(int kit, int drumXI);

// A program name as the patch set keeps it.
std::string ClipProgramName(std::string_view text);
std::string ProgramChooserCaption(int program);  // counted from 0
std::string DrumChooserCaption(const PatchSet& set, int kit, int drumXI);  // drumXI 0..3, shown from 1
// What the drum XI editor's caption adds to say whose XI it edits: the kit,
// where the set has other kits than the standard one; else nothing.
std::string DrumXIOwner(const PatchSet& set, int kit);
// Where an XI chooser starts: the field's path, or the current folder.
std::string ChooserStartPath(const std::string& field);

// The new XI beside the WAV: its extension replaced by ".xi", or ".xi" added.
std::string XIPathOfWAV(std::string_view wavPath);

// Reads the WAV with the trigger levels and maximising, then writes the XI
// tuned to `key`. On failure `errorText` and `errorCaption` say what failed.
struct WAVToXIResult {
    bool ok = false;
    std::string xiPath;
    WAVInfo info{};
    std::string errorText;
    std::string errorCaption;
};
WAVToXIResult ConvertWAVToXI(const std::string& wavPath, const WAVOptions& options, int key);

} // namespace sevrak
