/*
 * Holds a drum kit's name, key map and fifteen sample headers in memory and runs the editor's
 * commands on them. Load fills that state from the file, and typed names and panning change only
 * the held copy until Save writes the headers back. Clearing a slot and loading a WAV save first,
 * then change the file, then reload, so the held headers describe the file again; a note edit
 * changes the held map, saves and reloads. Before each rewrite the file is compared with what was
 * read, and a file changed meanwhile is not written over.
 */
#include "instruments/drum_xi_editor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "platform/file_failure.h"
#include "platform/note_name.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr double kUnitsPerSemitone = 64;  // of the tuning value
// An octave is 12 semitones of 64 units, 768 in all, and the base of 3072 units is key 48, the C4,
// times 64.
constexpr double kUnitsPerOctave = 768;
constexpr double kBaseUnits = 3072;       // C4 at the base rate
constexpr size_t kFirstSampleIndex = 1;   // sample 0 is the empty one

std::string CopyName(const char (&field)[kXINameSize])
{
    // A name that fills its field has no NUL, so the search stops at the field's end and the whole
    // field becomes the name.
    return std::string(field, std::find(field, field + kXINameSize, '\0'));
}

void InsertSorted(std::vector<int>& keys, int key)
{
    // Needs `keys` in ascending order and keeps it so; the binary search would find a wrong place
    // in an unsorted list.
    keys.insert(std::lower_bound(keys.begin(), keys.end(), key), key);
}

bool Move(std::vector<int>& from, std::vector<int>& to, int row)
{
    if (row < 0 || row >= static_cast<int>(from.size())) return false;
    // The key is taken out before the erase, which shifts the later keys down into this row.
    const int key = from[static_cast<size_t>(row)];
    from.erase(from.begin() + row);
    InsertSorted(to, key);
    return true;
}

// Runs a command with the editor taking no other until it ends.
class Busy {
public:
    // The flag is cleared by the destructor, so a command with many early returns cannot leave the
    // editor busy.
    explicit Busy(DrumXIShell& shell) : shell_(shell) { shell_.SetBusy(true); }
    ~Busy() { shell_.SetBusy(false); }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    DrumXIShell& shell_;
};

} // namespace

std::string FormatMessage(std::string_view text, std::string_view s, int d)
{
    // This is plain search and replace, not printf: other conversions and a doubled percent sign
    // stay in the text as they are.
    std::string out(text);
    if (const size_t at = out.find("%s"); at != std::string::npos) out.replace(at, 2, s);
    if (const size_t at = out.find("%d"); at != std::string::npos) out.replace(at, 2, std::to_string(d));
    return out;
}

std::string CutName(std::string_view text, size_t size)
{
    // Past this return the text is longer than `size`, so text[size] exists and shows whether the
    // cut falls inside a character. With "a" followed by the two bytes C3 A9 and a size of 2,
    // text[2] is the continuation byte A9, the end moves back to 1, and "a" remains.
    if (text.size() <= size) return std::string(text);
    // Back up over continuation bytes to the start of the character cut.
    size_t end = size;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// ---- The key dialogs ---------------------------------------------------------

std::string KeyEntryText(int key)
{
    char number[8];
    std::snprintf(number, sizeof number, "%02d", key);
    return std::string(number) + " - " + NoteName(key);
}

std::vector<int> OfferedKeys(const XIKeyMap* keyMap)
{
    std::vector<int> keys;
    for (int key = 0; key < static_cast<int>(kXIKeys); ++key)
        if (!keyMap || (*keyMap)[static_cast<size_t>(key)] == 0) keys.push_back(key);
    return keys;
}

NoteLists::NoteLists(const XIKeyMap& keyMap, int sample) : sampleNumber_(sample)
{
    for (int key = 0; key < static_cast<int>(kXIKeys); ++key) {
        // Going through the keys in ascending order leaves both lists sorted, as InsertSorted
        // needs later. A key that plays another sample enters neither list, which is why ApplyTo
        // leaves it alone.
        const int plays = keyMap[static_cast<size_t>(key)];
        if (plays == 0)
            free_.push_back(key);
        else if (plays == sample)
            sample_.push_back(key);
    }
}

bool NoteLists::GiveToSample(int row)
{
    return Move(free_, sample_, row);
}

bool NoteLists::GiveBack(int row)
{
    return Move(sample_, free_, row);
}

void NoteLists::ApplyTo(XIKeyMap& keyMap) const
{
    // Both lists are written back because keys may have moved either way. For sample 3, key 36
    // moved out of the free list ends as map entry 3, and a key given back ends as 0.
    for (const int key : free_) keyMap[static_cast<size_t>(key)] = 0;
    for (const int key : sample_) keyMap[static_cast<size_t>(key)] = static_cast<uint8_t>(sampleNumber_);
}

// ---- The editor ---------------------------------------------------------------

DrumXIEditor::DrumXIEditor(std::string path, std::string owner) : path_(std::move(path)), owner_(std::move(owner)) {}

std::string DrumXIEditor::Caption() const
{
    const std::string caption = FormatMessage(DrumXIText::kCaption, path_);
    return owner_.empty() ? caption : caption + " (" + owner_ + ")";
}

std::string DrumXIEditor::InstrumentName() const
{
    return name_.data();
}

const XISampleHeader& DrumXIEditor::Sample(int sample) const
{
    // Sample n lies in entry n - 1. For sample 0 the subtraction wraps to the largest size_t, so
    // at() throws for it just as it does for a number above 15.
    return samples_.at(static_cast<size_t>(sample) - kFirstSampleIndex);
}

bool DrumXIEditor::IsFree(int sample) const
{
    // Slots beyond the file's last sample were zeroed by Load, so they count as free like a
    // cleared one.
    return Sample(sample).length == 0;
}

bool DrumXIEditor::CheckDrumXI(const XIHeader& header)
{
    // Saving keeps 16 samples and an empty sample 0; any other file would
    // lose data, so it is refused before anything is written.
    if (!HasXISignature(header)) return true;  // not an XI at all: the reader says so
    if (header.sampleCount > kXIMaxSamples) {
        refusal_ = FormatMessage(DrumXIText::kTooManySamples, path_, header.sampleCount);
        return false;
    }
    if (header.sampleCount == 0) {
        refusal_ = FormatMessage(DrumXIText::kNoSamples, path_);
        return false;
    }
    return true;
}

DrumXIEditor::Loaded DrumXIEditor::Load()
{
    // The held state is emptied before anything is read, so a load that fails early does not leave
    // the name, map or headers of the previous load behind.
    ClearFileFailure();  // each command's reason is its own
    name_ = {};
    keyMap_ = {};
    samples_ = {};
    count_ = 0;
    refusal_.clear();

    // A file that cannot be opened or is no XI leaves the header zero; the reader says why.
    XIHeader header{};
    ReadXIHeader(path_, header);
    if (!CheckDrumXI(header)) return Loaded::kNotDrumXI;
    if (!OpenXIWithMap(path_, name_, keyMap_)) return Loaded::kCantRead;
    count_ = header.sampleCount;

    XISampleHeader empty;
    // Sample 0 comes first in the file and is read apart, since it has no entry in samples_.
    // Running out of headers is the normal end of a short file; another error means damage.
    if (!NextSampleHeader(empty)) return LastError() == XIError::kNoMoreSamples ? Loaded::kLoaded : Loaded::kCorrupt;
    if (empty.length != 0) {
        CloseXI();
        refusal_ = FormatMessage(DrumXIText::kSampleZeroHoldsData, path_);
        return Loaded::kNotDrumXI;
    }
    // With 5 samples in the file, samples 1 to 4 fill entries 0 to 3. The next call reports the
    // end, entry 4 is set back to empty, and the rest are still empty from the reset above.
    for (XISampleHeader& sample : samples_) {
        if (NextSampleHeader(sample)) continue;
        sample = {};
        return LastError() == XIError::kNoMoreSamples ? Loaded::kLoaded : Loaded::kCorrupt;
    }
    // Reached only when all fifteen headers were read, so no call has reported the end of the
    // samples.
    CloseXI();
    return Loaded::kLoaded;
}

bool DrumXIEditor::Open(DrumXIShell& shell)
{
    Loaded loaded = Load();
    // Only an unreadable file leads to the offer to create one; a refused or corrupt file goes
    // straight to its message below.
    if (loaded == Loaded::kCantRead) {
        if (!shell.AskYesNo(FormatMessage(DrumXIText::kCantOpen, path_), DrumXIText::kFileErrorCaption)) return false;
        if (!CreateXIFromWAV(path_, std::string(kNewDrumXIName), WAVInfo{}, kEmptyDrumXIKey)) {
            shell.ShowError(DrumXIText::kCantCreate, DrumXIText::kFileErrorCaption);
            return false;
        }
        // The new file is read back like any other, so the held state and count_ come from the
        // file and not from the values it was created with.
        loaded = Load();
    }
    switch (loaded) {
    case Loaded::kLoaded: break;
    case Loaded::kNotDrumXI: shell.ShowError(refusal_, DrumXIText::kEditingErrorCaption); return false;
    case Loaded::kCantRead:
    case Loaded::kCorrupt: shell.ShowError(FormatMessage(DrumXIText::kCorrupt, path_), DrumXIText::kFileErrorCaption); return false;
    }
    selected_ = 1;
    return true;
}

bool DrumXIEditor::Reload(DrumXIShell& shell)
{
    switch (Load()) {
    case Loaded::kLoaded: return true;
    case Loaded::kNotDrumXI: shell.ShowError(refusal_, DrumXIText::kEditingErrorCaption); return false;
    case Loaded::kCantRead: shell.ShowError(InstrumentMessageText(), DrumXIText::kFileErrorCaption); return false;
    case Loaded::kCorrupt: shell.ShowError(FormatMessage(DrumXIText::kCorrupt, path_), DrumXIText::kFileErrorCaption); return false;
    }
    return false;
}

bool DrumXIEditor::StillTheFileRead() const
{
    // Headers written over another file's would no longer match its data.
    UniqueFile file = OpenFile(path_, "rb");
    XILayout layout;
    if (!file || !ReadXILayout(file.get(), path_, layout)) return true;  // the rewrite reports it
    if (layout.header.sampleCount != count_ || layout.samples[0].length != 0) return false;
    for (uint16_t i = kFirstSampleIndex; i < count_; ++i) {
        // Length and the 16-bit flag are compared because they decide how the sound data is laid
        // out. Name and panning are left out, since the user may have edited the held ones. count_
        // is at most 16 after CheckDrumXI, so the index stays within 1..15.
        const XISampleHeader& held = Sample(i);
        if (layout.samples[i].length != held.length ||
            (layout.samples[i].type & XISampleHeader::k16Bit) != (held.type & XISampleHeader::k16Bit))
            return false;
    }
    return true;
}

DrumXIEditor::Saved DrumXIEditor::WriteFile(const std::string& instrumentName)
{
    ClearFileFailure();
    // Has to come before the rewrite: the held headers are about to be put in front of sound data
    // that they must still describe.
    if (!StillTheFileRead()) return Saved::kChangedOutside;
    XIName name{};
    const std::string cut = CutName(instrumentName, kXINameSize);
    // The array starts as zeros and the cut name is no longer than it, so a shorter name is padded
    // with NULs and a full one has no terminator.
    std::copy(cut.begin(), cut.end(), name.begin());
    // The result is the number of sample headers that must now follow, in order from sample 0; 0
    // stands for failure.
    const uint16_t count = RewriteXIHeader(path_, name, keyMap_);
    if (count == 0) return Saved::kFailed;
    // Sample 0 is always written empty; the rewrite writes the file with the last header.
    if (!WriteSampleHeader(XISampleHeader{})) return Saved::kFailed;
    for (uint16_t i = kFirstSampleIndex; i < count; ++i)
        if (!WriteSampleHeader(Sample(i))) return Saved::kFailed;
    CloseXI();
    return Saved::kSaved;
}

DrumXIEditor::Saved DrumXIEditor::Save(DrumXIShell& shell)
{
    const Saved saved = WriteFile(shell.InstrumentName());
    if (saved == Saved::kFailed) shell.ShowError(InstrumentMessageText(), DrumXIText::kXIErrorCaption);
    if (saved == Saved::kChangedOutside)
        shell.ShowError(FormatMessage(DrumXIText::kChangedOutside, path_), DrumXIText::kXIErrorCaption);
    return saved;
}

DrumXIEditor::Next DrumXIEditor::ClearSample(DrumXIShell& shell)
{
    if (IsFree(selected_)) return Next::kStay;  // the button is off for a free slot
    const Busy busy(shell);
    // A file changed behind the editor is shown as it is before anything else happens to it.
    if (Save(shell) == Saved::kChangedOutside) return Reload(shell) ? Next::kStay : Next::kCancel;
    ClearFileFailure();
    if (!ClearXISample(path_, selected_)) {
        shell.ShowError(InstrumentMessageText(), DrumXIText::kXIErrorCaption);
        return Next::kCancel;
    }
    return Reload(shell) ? Next::kStay : Next::kCancel;
}

DrumXIEditor::Next DrumXIEditor::LoadSample(DrumXIShell& shell)
{
    if (!IsFree(selected_)) {
        shell.ShowError(DrumXIText::kSlotNotClear, DrumXIText::kEditingErrorCaption);
        return Next::kStay;
    }
    // With the key map given, only keys whose entry is 0 are counted. Without one there would be
    // no key to hand the new sample, so the command stops before any dialog opens.
    if (OfferedKeys(&keyMap_).empty()) {
        shell.ShowError(DrumXIText::kNoFreeKey, DrumXIText::kEditingErrorCaption);
        return Next::kStay;
    }
    // Both checks above return before anything is written. From here on the save has been made,
    // and a Cancel in a later dialog does not undo it.
    const Busy busy(shell);
    if (Save(shell) == Saved::kChangedOutside) return Reload(shell) ? Next::kStay : Next::kCancel;
    const std::optional<DrumXIShell::WAVChoice> wav = shell.ChooseWAV(DrumXIText::kWAVCaption);
    if (!wav || wav->path.empty()) return Next::kStay;
    // Only the free keys on which the WAV's rate can be tuned are offered.
    const SampleKeys offered = KeysForWAV(wav->path, &keyMap_);
    if (offered.keys.empty()) {
        // No call has failed here, so the code is set by hand to give InstrumentErrorText
        // something to describe.
        SetError(XIError::kWavKeyOutOfRange);
        shell.ShowError(InstrumentErrorText(), DrumXIText::kXIErrorCaption);
        return Next::kStay;
    }
    const std::optional<int> key = shell.ChooseKey(DrumXIText::kNoteCaption, offered);
    if (!key) return Next::kStay;

    WAVInfo info;
    const WAVOptions& options = wav->options;
    // A reason kept from the steps before must not appear in the message of a failure that
    // follows.
    ClearFileFailure();
    if (!ReadWAVInfo(wav->path, info, options.startLevel, options.endLevel, options.maximize)) {
        shell.ShowError(InstrumentMessageText(), DrumXIText::kWAVErrorCaption);
        return Next::kStay;
    }
    if (!AddWAVToXI(path_, selected_, wav->path, info, *key)) {
        shell.ShowError(InstrumentMessageText(), DrumXIText::kXIErrorCaption);
        return Next::kStay;
    }
    if (ConversionInfoDue(options)) shell.ShowConversionInfo(info);
    // The file now holds the new sample's header and its key; reading it again brings both into
    // the held state.
    return Reload(shell) ? Next::kStay : Next::kCancel;
}

DrumXIEditor::Next DrumXIEditor::EditNotes(DrumXIShell& shell)
{
    if (IsFree(selected_)) {
        shell.ShowError(DrumXIText::kSlotClear, DrumXIText::kEditingErrorCaption);
        return Next::kStay;
    }
    if (!shell.EditNotes(keyMap_, selected_)) return Next::kStay;
    // The shell has already changed keyMap_ itself. Save shows its own message, and the Reload
    // then takes the map from the file either way, so a map that was not saved is not shown as if
    // it were.
    Save(shell);
    return Reload(shell) ? Next::kStay : Next::kCancel;
}

DrumXIEditor::Next DrumXIEditor::Accept(DrumXIShell& shell)
{
    // A failed save has said so; the editor closes all the same.
    Save(shell);
    return Next::kAccept;
}

DrumXIEditor::Next DrumXIEditor::Close(DrumXIShell& shell)
{
    return Accept(shell);
}

std::vector<std::string> DrumXIEditor::SampleNumberTexts() const
{
    std::vector<std::string> texts;
    for (int sample = 1; sample <= kDrumSounds; ++sample)
        texts.push_back(std::to_string(sample) + (IsFree(sample) ? "*" : ""));
    return texts;
}

void DrumXIEditor::Select(int sample)
{
    // Other numbers are ignored, which keeps selected_ within 1..15; the setters below index
    // samples_ with it unchecked.
    if (sample >= 1 && sample <= kDrumSounds) selected_ = sample;
}

DrumSampleView DrumXIEditor::View() const
{
    const XISampleHeader& sample = Sample(selected_);
    DrumSampleView view;
    view.name = CopyName(sample.name);
    view.panning = sample.panning;
    view.panningText = std::to_string(sample.panning);
    view.size = std::to_string(sample.length);
    view.frequency = FrequencyText(selected_);
    view.sixteenBit = (sample.type & XISampleHeader::k16Bit) != 0;
    view.notes = NotesText(selected_);
    const bool held = !IsFree(selected_);
    view.canClear = held;
    view.canLoad = !held;
    view.canEditNotes = held;
    return view;
}

void DrumXIEditor::SetSampleName(std::string_view text)
{
    XISampleHeader& sample = samples_[static_cast<size_t>(selected_) - kFirstSampleIndex];
    // CutName may keep fewer than 21 bytes: a character that would cross the limit is dropped
    // whole.
    SetXIName(sample.name, CutName(text, kTypedSampleNameSize));
}

void DrumXIEditor::SetPanning(int panning)
{
    // Clamping comes before the narrowing: 300 becomes 255, where the cast alone would give 44,
    // and -5 becomes 0 instead of 251.
    samples_[static_cast<size_t>(selected_) - kFirstSampleIndex].panning =
        static_cast<uint8_t>(std::clamp(panning, 0, kMaxPanning));
}

std::string DrumXIEditor::NotesText(int sample) const
{
    std::string notes;
    for (int key = 0; key < static_cast<int>(kXIKeys); ++key) {
        if (keyMap_[static_cast<size_t>(key)] != sample) continue;
        if (!notes.empty()) notes += ", ";
        notes += NoteName(key);
    }
    return notes.empty() ? "-" : notes;
}

std::string DrumXIEditor::FrequencyText(int sample) const
{
    const auto first = std::find(keyMap_.begin(), keyMap_.end(), sample);
    // Each key plays the sample at a different rate, so one frequency can be named only when
    // exactly one key maps to it; none or several give "-".
    if (first == keyMap_.end() || std::find(first + 1, keyMap_.end(), sample) != keyMap_.end()) return "-";
    const int key = static_cast<int>(first - keyMap_.begin());
    const XISampleHeader& header = Sample(sample);
    // The rate at which the key plays the sample: 64 units a semitone, C4
    // at relative note 0 and finetune 0 plays the base rate.
    const double units = header.finetune / 2.0 + (header.relativeNote + key) * kUnitsPerSemitone - kBaseUnits;
    // Key 48 with relative note 0 and finetune 0 gives 48 * 64 - 3072 = 0 units, the base rate.
    // Key 60 gives 768 units, and 2^(768/768) doubles it. The cast below drops the fraction.
    const double rate = kXIBaseRate * std::pow(2.0, units / kUnitsPerOctave);
    return std::to_string(static_cast<long>(rate));
}

} // namespace sevrak
