#include "patches/sf2_import.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include <stdlib.h>
#include <sys/stat.h>

#include "patches/patch_set_file.h"
#include "patches/sf2_ranges.h"
#include "patches/xi_builder.h"
#include "platform/file_failure.h"
#include "platform/file_search.h"
#include "platform/progress.h"
#include "platform/safe_replace.h"
#include "platform/temp_file.h"

// The importer's parts: sf2_zone (the font's model of a zone), sf2_render
// (a zone's sample), xi_builder (the XIs); here the set, written whole.

namespace sevrak {

namespace {

using sf2import::BuildDrumXIs;
using sf2import::BuildKeyRangeXIs;
using sf2import::LeaveToRanges;
using sf2import::BuildProgramXI;
using sf2import::RangeXI;
using sf2import::FindDrumKit;
using sf2import::Warner;
using sf2import::WriteXI;
using sf2import::XiInstrument;

constexpr std::string_view kGeneralMidiNames[kPrograms] = {
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavinet",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone",
    "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ",
    "Reed Organ", "Accordion", "Harmonica", "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass",
    "Slap Bass 1", "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass",
    "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2",
    "Choir Aahs", "Voice Oohs", "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet",
    "French Horn", "Brass Section", "Synth Brass 1", "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax",
    "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute",
    "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)",
    "Lead 5 (charang)", "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)",
    "Pad 5 (bowed)", "Pad 6 (metallic)", "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)",
    "FX 5 (brightness)", "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto",
    "Kalimba", "Bagpipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock",
    "Taiko Drum", "Melodic Tom", "Synth Drum", "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet",
    "Telephone Ring", "Helicopter", "Applause", "Gunshot",
};

// ---- The set ------------------------------------------------------------------------

// The folder a set's XIs are written into, beside the one they end up in,
// so that a failed import leaves no half-written set: it goes with its
// owner unless moved in, and with a signal that stops the import. Named as
// the temporary files of a replace of the set's folder are, so that one left
// by a killed import goes at the next import into the same folder.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& xiFolder) : temp_(Create(xiFolder)), path_(temp_.path()) {}
    ~StagingFolder() { Remove(path_); Remove(aside_); }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool Made() const { return !path_.empty(); }
    const std::string& Path() const { return path_; }

    // Puts the written folder at `target`; a folder there goes aside until
    // Keep() or the end. Noted with the reason when a rename fails.
    bool MoveTo(const std::string& target)
    {
        struct stat info {};
        if (::lstat(target.c_str(), &info) == 0) {
            const std::string aside = path_ + ".old";
            if (::rename(target.c_str(), aside.c_str()) != 0) {
                NoteFileFailure(target, errno);
                return false;
            }
            aside_ = aside;
        }
        if (::rename(path_.c_str(), target.c_str()) != 0) {
            NoteFileFailure(target, errno);
            PutBack(target);
            return false;
        }
        temp_.Release();
        path_ = target;  // removed at the end unless kept
        target_ = target;
        return true;
    }
    // Undoes MoveTo: the new folder goes, the one that was there comes back.
    void PutBack(const std::string& target)
    {
        if (!target_.empty()) Remove(std::exchange(path_, {}));
        if (!aside_.empty() && ::rename(aside_.c_str(), target.c_str()) == 0) aside_.clear();
        target_.clear();
    }
    // The import is complete: what the old folder held besides the set's
    // own files joins the new one, and the rest of the old folder goes.
    void Keep()
    {
        if (!aside_.empty()) {
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(aside_, ec)) {
                const std::filesystem::path into = std::filesystem::path(target_) / entry.path().filename();
                if (!std::filesystem::exists(std::filesystem::symlink_status(into, ec)))
                    std::filesystem::rename(entry.path(), into, ec);
            }
        }
        path_.clear();
    }

private:
    static TempFolder Create(const std::string& xiFolder)
    {
        RemoveStaleTempFiles(xiFolder);
        return TempFolder::Create(TempNamePrefix(xiFolder));
    }
    static void Remove(const std::string& path)
    {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }

    TempFolder temp_;     // while it is the staging folder
    std::string path_;    // the written folder, wherever it is now
    std::string aside_;   // the folder that was at the target
    std::string target_;  // where the written folder was moved
};

// "000-acoustic-grand-piano.xi": sorted by program, and a name any shell
// takes without quotes.
std::string ProgramFileName(int program)
{
    char number[8];
    std::snprintf(number, sizeof number, "%03d", program);
    std::string name = number;
    bool dash = true;
    for (char c : GeneralMidiProgramName(program)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            if (dash) name += '-';
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            dash = false;
        } else {
            dash = true;
        }
    }
    return name + ".xi";
}

// "005-electric-piano-1-keys-84-127.xi": beside the program's own.
std::string RangeFileName(int program, int low, int high)
{
    std::string name = ProgramFileName(program);
    name.resize(name.size() - 3);
    return name + "-keys-" + std::to_string(low) + "-" + std::to_string(high) + ".xi";
}

// A file or device where the set's folder goes is not a set to replace: only
// nothing, a folder, or a link to one (or to nothing) is.
bool MayBecomeSetFolder(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return true;
    if (S_ISLNK(info.st_mode) && ::stat(path.c_str(), &info) != 0) return true;
    if (S_ISDIR(info.st_mode)) return true;
    NoteFileFailure(path, "not a folder");
    return false;
}

bool ValidSetName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

} // namespace

std::string_view GeneralMidiProgramName(int program)
{
    return program >= 0 && program < kPrograms ? kGeneralMidiNames[program] : std::string_view{};
}

bool ImportSoundFont(const SoundFont& font, const std::string& folder, const Sf2ImportOptions& options,
                     Sf2ImportSummary& summary, const Sf2WarningFn& warnFn, std::string& error)
{
    summary = {};
    if (!ValidSetName(options.name)) {
        error = "the patch-set name '" + options.name + "' is not a file name";
        return false;
    }
    const auto inBank = [&](const Sf2Preset& p) { return p.bank == options.bank; };
    if (std::none_of(font.Presets().begin(), font.Presets().end(), inBank)) {
        error = "the SoundFont has no preset in bank " + std::to_string(options.bank);
        return false;
    }
    const std::string xiFolder = JoinPath(folder, options.name);
    error = "Can't create the folder - " + xiFolder;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        NoteFileFailure(folder, ec.value());
        return false;
    }
    if (!MayBecomeSetFolder(xiFolder)) return false;
    StagingFolder staging(xiFolder);
    if (!staging.Made()) {
        NoteFileFailure(xiFolder, errno);
        return false;
    }
    error.clear();

    // A font that shrank or was written to while it was read gives points
    // it does not hold: the import stops, and nothing of it stays.
    const auto fontChanged = [&] {
        const std::optional<std::string> failure = font.ReadFailure();
        if (!failure) return false;
        error = "Can't read the SoundFont - " + font.Path();
        NoteFileFailure(font.Path(), *failure);
        return true;
    };
    Warner warn(warnFn);
    PatchSet set;
    set.ModSens.fill(kDefaultModSens);
    set.DrumChan = kDefaultDrumChan;
    ProgInt progress(kPrograms + 1, "Importing SoundFont");
    for (int p = 0; p < kPrograms; ++p) {
        PumpMessages();
        set.Name[p] = std::string(GeneralMidiProgramName(p));
        const Sf2Preset* preset = font.FindPreset(options.bank, static_cast<uint16_t>(p));
        XiInstrument xi;
        const bool built = preset != nullptr && BuildProgramXI(font, *preset, xi, warn);
        if (fontChanged()) return false;
        if (!built) {
            warn("program " + std::to_string(p) + " (" + set.Name[p] + ") has no preset " +
                 std::to_string(options.bank) + ":" + std::to_string(p) + "; left blank");
            summary.missingPrograms.push_back(p);
            progress.Step();
            continue;
        }
        const std::vector<RangeXI> ranges = BuildKeyRangeXIs(font, *preset, xi);
        if (fontChanged()) return false;
        LeaveToRanges(xi, ranges);
        const std::string relative = options.name + "/" + ProgramFileName(p);
        if (!WriteXI(JoinPath(staging.Path(), ProgramFileName(p)), JoinPath(folder, relative), xi, summary.bytes,
                     error))
            return false;
        set.Inst[p] = relative;
        set.ModSens[p] = xi.modSens;
        for (const RangeXI& range : ranges) {
            const std::string file = RangeFileName(p, range.low, range.high);
            const std::string path = options.name + "/" + file;
            if (!WriteXI(JoinPath(staging.Path(), file), JoinPath(folder, path), range.xi, summary.bytes, error))
                return false;
            set.Ranges[p].push_back({static_cast<uint8_t>(range.low), static_cast<uint8_t>(range.high), path});
            ++summary.rangeXIs;
        }
        ++summary.programs;
        progress.Step();
    }

    // The standard kit fills DrumInst as it always has; every other kit of
    // the percussion bank gets drum XIs of its own, named by its program.
    const Sf2Preset* standard = FindDrumKit(font);
    if (standard == nullptr) warn("no percussion preset (bank 128); the patch set has no drum XIs");
    std::vector<const Sf2Preset*> kits;
    if (standard != nullptr) kits.push_back(standard);
    for (const Sf2Preset& p : font.Presets())
        if (p.bank == kSf2DrumBank && p.program != 0 && p.program < kPrograms && &p != standard &&
            std::none_of(kits.begin(), kits.end(), [&](const Sf2Preset* k) { return k->program == p.program; }))
            kits.push_back(&p);
    // Where the font has more kits than the set holds, the ones General MIDI 2
    // and GS name (Room, Power, Electronic, TR 808, Jazz, Brush, Orchestra,
    // SFX) go first, the rest by program; the kept ones in program order.
    const auto named = [](const Sf2Preset* k) {
        constexpr uint16_t kNamedKits[] = {8, 16, 24, 25, 32, 40, 48, 56};
        return std::find(std::begin(kNamedKits), std::end(kNamedKits), k->program) != std::end(kNamedKits);
    };
    if (!kits.empty()) {
        std::sort(kits.begin() + 1, kits.end(), [&](const Sf2Preset* a, const Sf2Preset* b) {
            return named(a) != named(b) ? named(a) : a->program < b->program;
        });
        const auto kept = kits.begin() + std::min<ptrdiff_t>(kMaxDrumKits, static_cast<ptrdiff_t>(kits.size()));
        std::sort(kits.begin() + 1, kept, [](const Sf2Preset* a, const Sf2Preset* b) { return a->program < b->program; });
        std::sort(kept, kits.end(), [](const Sf2Preset* a, const Sf2Preset* b) { return a->program < b->program; });
    }
    if (kits.size() > static_cast<size_t>(kMaxDrumKits)) {
        std::string left;
        for (size_t k = kMaxDrumKits; k < kits.size(); ++k)
            left += (left.empty() ? "" : ", ") + std::to_string(kits[k]->program);
        warn("drum kits " + left + " do not fit the patch set's " + std::to_string(kMaxDrumKits) + " kits; the standard kit plays them");
        kits.resize(kMaxDrumKits);
    }
    for (size_t k = 0; k < kits.size(); ++k) {
        PumpMessages();
        std::vector<XiInstrument> drums;
        int keys = 0;
        BuildDrumXIs(font, *kits[k], drums, keys, warn);
        if (fontChanged()) return false;
        if (k == 0) summary.drumKeys = keys;
        char stem[16];
        std::snprintf(stem, sizeof stem, "drums-%03d-", kits[k]->program);
        DrumKit kit;
        kit.program = static_cast<uint8_t>(kits[k]->program);
        kit.name = kits[k]->name;
        for (size_t n = 0; n < drums.size(); ++n) {
            const std::string file = (k == 0 ? std::string("drums-") : std::string(stem)) + std::to_string(n + 1) + ".xi";
            const std::string relative = options.name + "/" + file;
            if (!WriteXI(JoinPath(staging.Path(), file), JoinPath(folder, relative), drums[n], summary.bytes, error))
                return false;
            (k == 0 ? set.DrumInst[n] : kit.xi[n]) = relative;
            ++summary.drumXIs;
        }
        if (k == 0) continue;
        if (drums.empty()) {
            warn("drum kit " + std::to_string(kit.program) + " (" + kit.name + ") plays no key; left out");
            continue;
        }
        set.Kits.push_back(std::move(kit));
        ++summary.drumKits;
    }
    progress.Step();

    // Written last, so that a build sees it newer than every XI it names.
    summary.patchSetPath = JoinPath(folder, options.name + std::string(kPatchFileExtension));
    if (fontChanged()) return false;
    if (!staging.MoveTo(xiFolder)) {
        error = "Can't create the folder - " + xiFolder;
        return false;
    }
    if (!WritePatchSetFile(summary.patchSetPath, set)) {
        staging.PutBack(xiFolder);
        error = "Can't create the file - " + summary.patchSetPath;
        return false;
    }
    staging.Keep();
    return true;
}

} // namespace sevrak
