// The drum XI editor without its windows: an XI whose sample 0 is empty and
// whose samples 1..15 are drum sounds, each played by the keys that map to
// it. The editor holds the key map and the headers of samples 1..15, writes
// them back with every file command, and runs each command's order and
// messages through a shell that shows the dialogs.
//
// Also the rules of the two key dialogs: which keys the note chooser offers
// and how "Edit Notes" moves keys between "Free Notes" and "This Sample".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/wav_file.h"
#include "instruments/wav_options.h"
#include "instruments/xi_file.h"

namespace sevrak {

inline constexpr int kDrumSounds = 15;             // samples 1..15 hold drum sounds
inline constexpr size_t kTypedSampleNameSize = 21;  // bytes a typed sample name keeps
inline constexpr int kMaxPanning = 255;
inline constexpr std::string_view kNewDrumXIName = "New Drum XI";

// Captions and texts of the editor's messages.
namespace DrumXIText {
inline constexpr std::string_view kFileErrorCaption = "File Error";
inline constexpr std::string_view kEditingErrorCaption = "Drum XI Editing Error";
inline constexpr std::string_view kXIErrorCaption = "XI Error";
inline constexpr std::string_view kWAVErrorCaption = "WAVE Error";
inline constexpr std::string_view kCantOpen = "Can't open XI file :\n%s\n\nDo you want to create it?";
inline constexpr std::string_view kCantCreate = "Can't create XI file.";
inline constexpr std::string_view kCorrupt = "Corrupt XI file - %s";
inline constexpr std::string_view kSlotNotClear = "The sample slot is not clear. Clear it first.";
inline constexpr std::string_view kSlotClear = "The sample slot is clear. Load a sample first.";
inline constexpr std::string_view kNoFreeKey = "Every key already plays a sample. Give keys back with Edit Notes first.";
inline constexpr std::string_view kChangedOutside =
    "The file - %s - was changed by another program after the editor read it, so the editor's changes are not saved.";
inline constexpr std::string_view kTooManySamples =
    "Can't edit %s as a drum XI: it holds %d samples, and a drum XI holds at most 16.";
inline constexpr std::string_view kSampleZeroHoldsData =
    "Can't edit %s as a drum XI: its sample 0 holds sound data, and in a drum XI sample 0 is empty.";
inline constexpr std::string_view kNoSamples =
    "Can't edit %s as a drum XI: it holds no samples, and a drum XI keeps an empty sample 0.";
inline constexpr std::string_view kWAVCaption = "Select a WAVE to insert into this drum XI";
inline constexpr std::string_view kNoteCaption = "Select the note of this drum sample";
inline constexpr std::string_view kCaption = "Editing Drum XI - %s";
} // namespace DrumXIText

// A text with its "%s" (and "%d") filled in.
std::string FormatMessage(std::string_view text, std::string_view s, int d = 0);

// ---- The key dialogs ---------------------------------------------------------

// A key as both key dialogs list it: "36 - C3". The two-digit number keeps
// sorted lists in key order.
std::string KeyEntryText(int key);
// The keys the note chooser offers, in order: all 96 without a key map,
// else those that play no drum sound (map entry 0).
std::vector<int> OfferedKeys(const XIKeyMap* keyMap);

// The two lists of "Edit Notes" for one sample, each in key order.
class NoteLists {
public:
    NoteLists(const XIKeyMap& keyMap, int sample);

    const std::vector<int>& FreeKeys() const { return free_; }
    const std::vector<int>& SampleKeys() const { return sample_; }
    // ">>": the free key at `row` goes to the sample; "<<": back again.
    // A row outside the list moves nothing.
    bool GiveToSample(int row);
    bool GiveBack(int row);
    // Free keys play sample 0, the sample's keys the sample; the keys of
    // other samples stay as they are.
    void ApplyTo(XIKeyMap& keyMap) const;

private:
    int sampleNumber_;
    std::vector<int> free_;
    std::vector<int> sample_;
};

// ---- The editor ---------------------------------------------------------------

// What the editor needs from its windows. Each call runs modally.
class DrumXIShell {
public:
    struct WAVChoice {
        std::string path;
        WAVOptions options;
    };

    virtual ~DrumXIShell() = default;
    virtual bool AskYesNo(std::string_view text, std::string_view caption) = 0;  // true on YES
    virtual void ShowError(std::string_view text, std::string_view caption) = 0;
    // None when the user cancels or chose no file.
    virtual std::optional<WAVChoice> ChooseWAV(std::string_view caption) = 0;
    // One of `offered.keys` (free keys that can play the chosen WAV),
    // starting at `offered.initial`; none on Cancel.
    virtual std::optional<int> ChooseKey(std::string_view caption, const SampleKeys& offered) = 0;
    // Changes `keyMap` only when the user ends with OK, and says so.
    virtual bool EditNotes(XIKeyMap& keyMap, int sample) = 0;
    virtual void ShowConversionInfo(const WAVInfo& info) = 0;
    // The editor takes no command while busy.
    virtual void SetBusy(bool busy) = 0;
    // The instrument name as the user left it, in the bytes the file keeps.
    virtual std::string InstrumentName() = 0;
};

// The fields of the selected sample as the editor shows them.
struct DrumSampleView {
    std::string name;     // at most 22 bytes
    int panning = 0;      // 0..255
    std::string panningText;
    std::string size;     // bytes
    std::string frequency;
    bool sixteenBit = false;
    std::string notes;    // the keys that play it
    bool canClear = false;
    bool canLoad = false;
    bool canEditNotes = false;
};

class DrumXIEditor {
public:
    // What a command leaves the window to do.
    enum class Next { kStay, kCancel, kAccept };

    // `owner` says whose XI this is (the kit of a patch set); the caption adds it.
    explicit DrumXIEditor(std::string path, std::string owner = {});

    const std::string& Path() const { return path_; }
    std::string Caption() const;  // "Editing Drum XI - PATH", with " (OWNER)" where there is one

    // Opening: load, or offer to create the file; false when the editor
    // closes at once (with the cancel result).
    bool Open(DrumXIShell& shell);

    // The commands of the editor's buttons.
    Next ClearSample(DrumXIShell& shell);
    Next LoadSample(DrumXIShell& shell);
    Next EditNotes(DrumXIShell& shell);
    Next Accept(DrumXIShell& shell);
    // Esc or the window's close box: the editor has no Cancel, so what was
    // typed (names, panning) is written as OK writes it, never dropped.
    Next Close(DrumXIShell& shell);

    // The held state.
    std::string InstrumentName() const;  // as loaded
    const XIKeyMap& KeyMap() const { return keyMap_; }
    const XISampleHeader& Sample(int sample) const;  // 1..15
    bool IsFree(int sample) const;

    // The sample number list: "1".."15", a free slot marked "*".
    std::vector<std::string> SampleNumberTexts() const;
    int Selected() const { return selected_; }  // 1..15
    void Select(int sample);
    DrumSampleView View() const;  // of the selected sample

    // Edits of the selected sample, kept until the next save.
    void SetSampleName(std::string_view text);  // its first 21 bytes
    void SetPanning(int panning);

    // The texts of any sample.
    std::string NotesText(int sample) const;      // "C3, D3", or "-"
    std::string FrequencyText(int sample) const;  // Hz when one key plays it, else "-"

private:
    enum class Loaded { kLoaded, kCantRead, kCorrupt, kNotDrumXI };
    enum class Saved { kSaved, kFailed, kChangedOutside };

    Loaded Load();
    bool CheckDrumXI(const XIHeader& header);  // false, with the refusal, for an XI saving would damage
    bool Reload(DrumXIShell& shell);
    Saved Save(DrumXIShell& shell);
    Saved WriteFile(const std::string& instrumentName);
    bool StillTheFileRead() const;

    std::string path_;
    std::string owner_;
    XIName name_{};
    XIKeyMap keyMap_{};
    std::array<XISampleHeader, kDrumSounds> samples_{};  // entry i: sample i + 1
    uint16_t count_ = 0;     // samples in the file when it was read
    int selected_ = 1;
    std::string refusal_;    // why the file is no drum XI
};

// A name cut to `size` bytes without splitting a UTF-8 character.
std::string CutName(std::string_view text, size_t size);

} // namespace sevrak
