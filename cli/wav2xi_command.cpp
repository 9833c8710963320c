// sevrak-cli wav2xi: a WAV recording as the sample of a new one-sample XI,
// or put into a slot of an existing (drum) XI, as the WAV dialogs do it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "cli/file_errors.h"
#include "instruments/last_error.h"
#include "instruments/wav_file.h"
#include "instruments/xi_file.h"
#include "platform/file_identity.h"
#include "platform/note_name.h"

namespace sevrak::cli {

namespace {

constexpr int kDefaultKey = 48;        // C4
constexpr int kDefaultStartLevel = 5;  // the WAV dialog's initial levels
constexpr int kDefaultEndLevel = 2;
// Slots count from 0, so the last one is one below the maximum number of samples.
constexpr int kMaxSlot = kXIMaxSamples - 1;

// A key by its name as NoteName writes it ("C4", "C#1") or its number.
std::optional<int> ParseNote(std::string_view text)
{
    // std::isdigit is undefined for negative values, which a plain char may hold, hence the cast.
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const auto number = [&](std::string_view digits) -> std::optional<int> {
        // Two digits at most keep std::stoi from overflowing, and the digit test refuses signs and
        // blanks that it would accept.
        if (digits.empty() || digits.size() > 2 || !std::all_of(digits.begin(), digits.end(), isDigit))
            return std::nullopt;
        return std::stoi(std::string(digits));
    };
    std::optional<int> key;
    // A leading digit means the whole text is a key number; otherwise it is read as letter,
    // optional sharp and octave.
    if (!text.empty() && isDigit(text[0])) {
        key = number(text);
    } else if (!text.empty()) {
        // Semitones of C D E F G A B; E and B have no sharp.
        static constexpr std::string_view kLetters = "CDEFGAB";
        static constexpr int kSemitones[] = {0, 2, 4, 5, 7, 9, 11};
        // Lower-case letters are accepted: "c#4" names the same key as "C#4".
        const size_t letter = kLetters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(text[0]))));
        if (letter == std::string_view::npos) return std::nullopt;
        int semitone = kSemitones[letter];
        text.remove_prefix(1);
        if (!text.empty() && text[0] == '#') {
            if (semitone == 4 || semitone == 11) return std::nullopt;
            ++semitone;
            text.remove_prefix(1);
        }
        // C#4 gives 4 * 12 + 1 = 49 and B7 gives 7 * 12 + 11 = 95. Without a valid octave, as in
        // "C#", key stays empty and the text is refused below.
        if (const std::optional<int> octave = number(text)) key = *octave * 12 + semitone;
    }
    if (!key || *key >= static_cast<int>(kXIKeys)) return std::nullopt;
    return key;
}

// Checks the text but leaves it as typed, so Run parses it a second time.
CLI::Validator NoteValidator()
{
    return CLI::Validator(
        [](std::string& text) {
            return ParseNote(text) ? std::string() : "not a key: " + text + " (a note C0..B7, e.g. C#4, or 0..95)";
        },
        "NOTE");
}

// Empty strings mean that the option was not given; Run relies on this to tell a new XI from an
// addition and to choose the default key.
struct Options {
    std::string wav;
    std::string out;
    std::string addTo;
    int slot = 0;
    std::string key;
    int startLevel = kDefaultStartLevel;
    int endLevel = kDefaultEndLevel;
    bool maximize = false;
};


// What a slot of the XI holds now: the sample header there (none past the
// count) and the key map.
struct SlotState {
    XIKeyMap keyMap{};
    std::optional<XISampleHeader> sample;
};

// True means that the state can be relied on, not that the slot holds a sample: a slot past the
// last header leaves state.sample empty and still succeeds.
bool ReadSlot(const std::string& path, int slot, SlotState& state)
{
    XIName name;
    if (!OpenXIWithMap(path, name, state.keyMap)) return false;
    XISampleHeader header;
    for (int i = 0; NextSampleHeader(header); ++i) {
        if (i != slot) continue;
        state.sample = header;
        // The search stops before the reader has run out of headers, so the XI is closed here.
        CloseXI();
        return true;
    }
    // The loop ends in the same way after the last header and after a read error; only the last
    // error tells them apart.
    return LastError() == XIError::kNoMoreSamples;
}

void PrintConversion(const std::string& path, const WAVInfo& info)
{
    std::printf("WAV:           %s, %u Hz, %d-bit, %u bytes of data\n", path.c_str(), static_cast<unsigned>(info.rate),
                info.sixteenBit ? 16 : 8, static_cast<unsigned>(info.chunkLength));
    std::printf("Cut at start:  %u bytes\n", static_cast<unsigned>(info.startCut));
    std::printf("Cut at end:    %u bytes\n", static_cast<unsigned>(info.endCut));
    std::printf("Total cut:     %u bytes\n", static_cast<unsigned>(info.startCut + info.endCut));
    // The scale is a factor, so 1.5 is shown as 150.0%.
    std::printf("Volume scale:  %.1f%%\n", info.volumeScale * 100.0);
}

std::string TuningText(const WAVInfo& info, int key)
{
    // Without a tuning for this rate and key the text is empty, and the caller's sentence simply
    // ends after the rate.
    const std::optional<XITuning> tuning = TuneSample(info.rate, key);
    if (!tuning) return {};
    return " (relative note " + std::to_string(tuning->relativeNote) + ", finetune " +
           std::to_string(tuning->finetune) + ")";
}

// Checks everything that can be refused before it writes: first the arguments, then the files,
// then the target slot, then the WAV. Only CreateXIFromWAV or AddWAVToXI, called last, changes an
// XI.
int Run(const Options& o)
{
    const bool adding = !o.addTo.empty();
    // The two sides are equal exactly when both targets are given or neither is, so one test
    // covers both mistakes.
    if (adding == !o.out.empty()) {
        std::fprintf(stderr, "Give either OUT.xi or --add-to DRUM.xi\n");
        return kExitUsage;
    }
    // A new XI can fall back on the default key, but in an existing one a key may already play
    // another sample, so the user has to name it.
    if (adding && o.key.empty()) {
        std::fprintf(stderr, "--add-to needs --key: the key that is to play the sample\n");
        return kExitUsage;
    }
    // The validator on --key has already accepted this text, so ParseNote returns a value here.
    const int key = o.key.empty() ? kDefaultKey : *ParseNote(o.key);
    if (const std::string& xi = adding ? o.addTo : o.out; SameFile(xi, o.wav)) {
        std::fprintf(stderr, "sevrak-cli: the XI %s would replace the WAV it is made from; choose another file\n",
                     xi.c_str());
        return kExitFailure;
    }

    SlotState slot;
    if (adding) {
        if (!ReadSlot(o.addTo, o.slot, slot)) return FailWithInstrumentError();
        // As the drum XI editor does, never overwrite a sample unasked.
        if (slot.sample && slot.sample->length > 0) {
            // A header with length 0 counts as an empty slot, as does a slot past the sample
            // count; neither gets here.
            std::fprintf(stderr,
                         "Slot %d of %s holds a sample; empty it first with: sevrak-cli xi clear-sample %s %d\n",
                         o.slot, o.addTo.c_str(), o.addTo.c_str(), o.slot);
            return kExitUsage;
        }
    }

    WAVInfo info;
    if (!ReadWAVInfo(o.wav, info, o.startLevel, o.endLevel, o.maximize)) return FailWithInstrumentError();
    PrintConversion(o.wav, info);

    if (!adding) {
        if (!CreateXIFromWAV(o.out, o.wav, info, key)) return FailWithInstrumentError();
        std::printf("Wrote %s: key %s plays the sample at %u Hz%s\n", o.out.c_str(), NoteName(key).c_str(),
                    static_cast<unsigned>(info.rate), TuningText(info, key).c_str());
        return kExitOk;
    }
    // The key map was read before the WAV is added, so this is the sample the key played until
    // now.
    const int previous = slot.keyMap[key];
    if (!AddWAVToXI(o.addTo, o.slot, o.wav, info, key)) return FailWithInstrumentError();
    std::printf("Put the sample into slot %d of %s: key %s plays it at %u Hz%s\n", o.slot, o.addTo.c_str(),
                NoteName(key).c_str(), static_cast<unsigned>(info.rate), TuningText(info, key).c_str());
    // Nothing is reported when the key played sample 0 or this very slot.
    if (previous != 0 && previous != o.slot)
        std::printf("Key %s played sample %d before\n", NoteName(key).c_str(), previous);
    return kExitOk;
}

} // namespace

void AddWav2XiCommand(CLI::App& app, int& exitCode)
{
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand(
        "wav2xi", "Make a mono 8- or 16-bit PCM WAV the sample of a new XI, or add it to a slot of a drum XI");
    command->add_option("IN.wav", options->wav, "WAV recording")->required();
    CLI::Option* out = command->add_option("OUT.xi", options->out, "New one-sample XI to write");
    CLI::Option* addTo = command->add_option("--add-to", options->addTo, "Existing XI to put the sample into");
    CLI::Option* slot = command->add_option("--slot", options->slot, "Empty sample slot of that XI")
                            ->check(CLI::Range(1, kMaxSlot));
    command->add_option("--key", options->key, "Key that plays the sample at its rate (default C4 for a new XI)")
        ->check(NoteValidator());
    command->add_option("--start-level", options->startLevel, "Cut what lies below this level at the start, percent")
        ->check(CLI::Range(0, kMaxStartLevel))
        ->capture_default_str();
    command->add_option("--end-level", options->endLevel, "Cut what lies below this level at the end, percent")
        ->check(CLI::Range(0, kMaxEndLevel))
        ->capture_default_str();
    command->add_flag("--maximize", options->maximize, "Scale the sample up to full volume");
    // The parser refuses OUT.xi together with --add-to, and --add-to and --slot without each
    // other. Giving no target at all passes the parser and is caught in Run.
    out->excludes(addTo);
    addTo->needs(slot);
    slot->needs(addTo);
    command->callback([options, &exitCode] { exitCode = Run(*options); });
}

} // namespace sevrak::cli
