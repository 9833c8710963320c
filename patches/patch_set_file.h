// The patch-set file: INI text whose "Patches" section names the XI of
// every program, the modulation sensitivities, the drum channel and the four
// drum XIs, a whole set for any reader; "KeyRanges", which older readers
// pass over, names the XIs of the programs' key ranges, a line a program:
// "Inst5=0-47 gm/005-keys-0-47.xi; 84-127 gm/005-keys-84-127.xi"; and
// "DrumKits", passed over alike, the kits besides the standard one, each its
// name and four drum XIs: "Kit25=TR-808", "Kit25Inst1=gm/drums-025-1.xi".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "patches/patch_set.h"
#include "platform/message_box.h"

namespace sevrak {

class Profile;

constexpr std::string_view kPatchSection = "Patches";
constexpr std::string_view kKeyRangeSection = "KeyRanges";
constexpr std::string_view kDrumKitSection = "DrumKits";
constexpr std::string_view kPatchFileExtension = ".svp";
constexpr std::string_view kPatchLoadErrorCaption = "Patch File Load Error";
constexpr int16_t kDefaultModSens = 2;
constexpr int16_t kDefaultDrumChan = 10;

// Every program, DrumChan and every drum XI is overwritten: keys that are
// missing take their defaults.
void ReadPatchSet(const Profile& file, PatchSet& settings);
// All 389 keys of "Patches" in their order; empty values are written too.
// A program's key ranges are written where it has some or the file has
// its key already (emptied when it has none now); the kits alike.
void WritePatchSet(const PatchSet& settings, Profile& file);

// A program's key ranges as the file writes them, and back: ranges that
// are out of 0..127, overlap one before them, have no XI, or are past
// kMaxKeyRanges are left out.
std::string KeyRangesText(const std::vector<KeyRange>& ranges);
std::vector<KeyRange> ParseKeyRanges(std::string_view text);

enum class PatchSetRead { kRead, kMissing, kCantRead, kNotAPatchSet };

// Reads the file at `path` into the patch set. A file without the "Patches"
// section is not a patch set (a binary file reads as INI text with no
// sections): it is refused and the patch set left as it was.
PatchSetRead LoadPatchSetFile(const std::string& path, PatchSet& settings);
// LoadPatchSetFile(...) == kRead.
bool ReadPatchSetFile(const std::string& path, PatchSet& settings);
// Writes the keys into the file, keeping its other sections and lines.
bool WritePatchSetFile(const std::string& path, const PatchSet& settings);

// The load at start-up, after the settings file has named PatchConfigFile:
// a bare name is searched in the data folders. A file that is named but not
// found is reported and forgotten.
void LoadStartupPatchSet(PatchSet& settings, const MessageBoxFn& showMessage);

// LOAD: replaces the patch set with the chosen file; a file that cannot be
// read is reported and changes nothing.
bool LoadPatchSetCommand(const std::string& chosen, PatchSet& settings, const MessageBoxFn& showMessage);
// SAVE: writes under the chosen name, with ".svp" added when the file name
// has no extension, every XI path as the new file's folder finds it
// (`PatchPathFrom`), the key ranges' XIs alike, and makes it the current patch-set file with those
// paths. A failed write changes nothing.
bool SavePatchSetCommand(const std::string& chosen, PatchSet& settings);

// Where an XI path of the patch set is opened: a relative path is taken from
// the patch-set file's folder when the XI is there, else from the current
// folder.
std::string ResolvePatchPath(const PatchSet& settings, const std::string& xiPath);
// The XI path that names, from a patch-set file in `folder`, the file the
// set's path opens (`ResolvePatchPath`; one found nowhere stays where the
// set's folder puts it): relative when it lies in or below `folder`, else
// absolute. Empty stays empty.
std::string PatchPathFrom(const PatchSet& settings, const std::string& xiPath, const std::string& folder);

std::string PatchMissingText(std::string_view path);
// What the command line says: the failure as it is, rather than one text for all.
std::string PatchSetReadText(PatchSetRead result, std::string_view path);

} // namespace sevrak
