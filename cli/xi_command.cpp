// sevrak-cli xi info / xi clear-sample: what an XI instrument holds, and
// emptying one of its sample slots as the drum XI editor does.
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/file_errors.h"
#include "cli/json.h"
#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "platform/note_name.h"

namespace sevrak::cli {

namespace {

// Everything the two printers need, gathered by LoadXi. A sample's position in the vector is the
// number printed for it.
struct XiContents {
    XIHeader header;
    XIName name;
    XIKeyMap keyMap;
    std::vector<XISampleHeader> samples;
};

// The header for the figures the reader does not hand out, then the reader
// for the name, key map and every sample header.
bool LoadXi(const std::string& path, XiContents& xi)
{
    // The first failure ends the load, and the caller reports it from the last error, so nothing
    // may be called in between that could change that error.
    if (!ReadXIHeader(path, xi.header) || !OpenXIWithMap(path, xi.name, xi.keyMap)) return false;
    XISampleHeader sample;
    while (NextSampleHeader(sample)) xi.samples.push_back(sample);
    // NextSampleHeader returns false both at the end of the list and on a read error. Only
    // kNoMoreSamples means that the list is complete.
    return LastError() == XIError::kNoMoreSamples;
}


// A fixed-size text field of the file, up to its first NUL.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    // The view is bounded by the array size, because a completely filled field has no NUL. In that
    // case find returns npos and substr keeps the whole field; a 4-byte field holding 'a', 'b',
    // NUL, 'x' gives "ab".
    const std::string_view whole(field, N);
    return std::string(whole.substr(0, whole.find('\0')));
}

// Both ends are included. A single key prints as its name, and keys 48 to 59 print as "C4-B4".
struct KeyRange {
    int first;
    int last;
    std::string Text() const { return first == last ? NoteName(first) : NoteName(first) + "-" + NoteName(last); }
};

// Runs of neighbouring keys that play the same sample, by sample number.
std::map<int, std::vector<KeyRange>> KeyRanges(const XIKeyMap& keyMap)
{
    std::map<int, std::vector<KeyRange>> ranges;
    for (int key = 0; key < static_cast<int>(keyMap.size()); ++key) {
        // Looking up the sample creates its list on first use. The key extends the last run if
        // that run ended at the key before it, else it starts a new one. Keys 0 to 3 mapped to 0,
        // 0, 1, 0 give sample 0 the runs 0-1 and 3-3, and sample 1 the run 2-2. Runs stay in key
        // order because the keys are scanned upwards.
        std::vector<KeyRange>& runs = ranges[keyMap[key]];
        if (!runs.empty() && runs.back().last == key - 1 && keyMap[key - 1] == keyMap[key])
            runs.back().last = key;
        else
            runs.push_back({key, key});
    }
    return ranges;
}

std::string LoopTypeName(const XISampleHeader& s)
{
    // The type byte also carries the 16-bit flag that Bits tests, so the loop type is masked out
    // before it is compared.
    switch (s.type & XISampleHeader::kLoopTypeMask) {
    case 0: return "none";
    case 1: return "forward";
    case 2: return "pingpong";
    default: return "3";
    }
}

int Bits(const XISampleHeader& s)
{
    return s.type & XISampleHeader::k16Bit ? 16 : 8;
}

std::string EnvelopeTypeText(uint8_t type)
{
    std::string text;
    // Set flags are joined in this fixed order, so on and loop give "on, loop". With none of the
    // three set the result is "off"; PrintText shows the raw number beside it, so other bits
    // remain visible.
    for (const auto& [bit, name] : {std::pair{XIHeader::kEnvelopeOn, "on"}, std::pair{XIHeader::kEnvelopeSustain, "sustain"},
                                    std::pair{XIHeader::kEnvelopeLoop, "loop"}})
        if (type & bit) text += (text.empty() ? "" : ", ") + std::string(name);
    return text.empty() ? "off" : text;
}

// One shape for both envelopes, so that each printer can handle them in a single loop. The fields
// are all uint8_t and are filled by position, so a changed order here must be repeated in the two
// functions below; the compiler would not notice a mix-up.
struct Envelope {
    uint8_t points, type, sustain, loopStart, loopEnd;
};

Envelope VolumeEnvelope(const XIHeader& h)
{
    return {h.volumePoints, h.volumeType, h.volumeSustain, h.volumeLoopStart, h.volumeLoopEnd};
}

Envelope PanningEnvelope(const XIHeader& h)
{
    return {h.panningPoints, h.panningType, h.panningSustain, h.panningLoopStart, h.panningLoopEnd};
}

void PrintText(const std::string& path, const XiContents& xi)
{
    const XIHeader& h = xi.header;
    std::printf("File:              %s\n", path.c_str());
    // Printed as a C string, so the name must end in a NUL; the fixed-size fields of the headers
    // go through FieldText instead.
    std::printf("Name:              %s\n", xi.name.data());
    std::printf("Tracker name:      %s\n", FieldText(h.trackerName).c_str());
    std::printf("Version:           0x%04X\n", static_cast<unsigned>(h.version));
    for (const auto& [label, e] : {std::pair{"Volume envelope:  ", VolumeEnvelope(h)},
                                   std::pair{"Panning envelope: ", PanningEnvelope(h)}})
        std::printf("%s %u points, type %u (%s), sustain %u, loop %u-%u\n", label, e.points, e.type,
                    EnvelopeTypeText(e.type).c_str(), e.sustain, e.loopStart, e.loopEnd);
    std::printf("Vibrato:           type %u, sweep %u, depth %u, rate %u\n", h.vibratoType, h.vibratoSweep,
                h.vibratoDepth, h.vibratoRate);
    std::printf("Fadeout:           %u\n", static_cast<unsigned>(h.fadeout));
    // This count comes from the file header, while the table rows come from the sample headers
    // that were read.
    std::printf("Samples:           %u\n", static_cast<unsigned>(h.sampleCount));
    if (!xi.samples.empty())
        std::printf("   #  %-22s  %10s  %10s  %11s  %-8s  %4s  %3s  %3s  %4s  %4s\n", "Name", "Length", "Loop start",
                    "Loop length", "Loop", "Bits", "Vol", "Pan", "Note", "Fine");
    int number = 0;
    for (const XISampleHeader& s : xi.samples) {
        std::printf("  %2d  %-22s  %10u  %10u  %11u  %-8s  %4d  %3u  %3u  %4d  %4d\n", number++,
                    FieldText(s.name).c_str(), static_cast<unsigned>(s.length), static_cast<unsigned>(s.loopStart),
                    static_cast<unsigned>(s.loopLength), LoopTypeName(s).c_str(), Bits(s), s.volume, s.panning,
                    s.relativeNote, s.finetune);
    }
    std::printf("Key map:\n");
    // The map is sorted by sample number, and each sample gets one line with its runs joined by
    // commas, such as "C4-B4, D5".
    for (const auto& [sample, runs] : KeyRanges(xi.keyMap)) {
        std::string text;
        for (const KeyRange& r : runs) text += (text.empty() ? "" : ", ") + r.Text();
        std::printf("  sample %2d  %s\n", sample, text.c_str());
    }
}

void PrintJson(const std::string& path, const XiContents& xi)
{
    const XIHeader& h = xi.header;
    // The version is a plain decimal number here, since JSON has no hexadecimal: 0x0102, as
    // PrintText would show it, becomes 258.
    std::printf("{\n  \"file\": %s,\n  \"name\": %s,\n  \"tracker_name\": %s,\n  \"version\": %u,\n",
                JsonString(path).c_str(), JsonString(xi.name.data()).c_str(),
                JsonString(FieldText(h.trackerName)).c_str(), static_cast<unsigned>(h.version));
    // The type is given as its raw number only; the flag names appear in the text output alone.
    // Each line can end in a comma because the vibrato member always follows.
    for (const auto& [key, e] :
         {std::pair{"volume_envelope", VolumeEnvelope(h)}, std::pair{"panning_envelope", PanningEnvelope(h)}})
        std::printf("  \"%s\": {\"points\": %u, \"type\": %u, \"sustain\": %u, \"loop_start\": %u, \"loop_end\": %u},\n",
                    key, e.points, e.type, e.sustain, e.loopStart, e.loopEnd);
    std::printf("  \"vibrato\": {\"type\": %u, \"sweep\": %u, \"depth\": %u, \"rate\": %u},\n", h.vibratoType,
                h.vibratoSweep, h.vibratoDepth, h.vibratoRate);
    std::printf("  \"fadeout\": %u,\n  \"sample_count\": %u,\n  \"samples\": [", static_cast<unsigned>(h.fadeout),
                static_cast<unsigned>(h.sampleCount));
    // The first entry needs only a line break and each later one a comma before it, so no comma is
    // left after the last.
    const char* separator = "\n";
    int number = 0;
    for (const XISampleHeader& s : xi.samples) {
        std::printf("%s    {\"number\": %d, \"name\": %s, \"length\": %u, \"loop_start\": %u, \"loop_length\": %u, "
                    "\"loop_type\": \"%s\", \"bits\": %d, \"volume\": %u, \"panning\": %u, \"relative_note\": %d, "
                    "\"finetune\": %d}",
                    separator, number++, JsonString(FieldText(s.name)).c_str(), static_cast<unsigned>(s.length),
                    static_cast<unsigned>(s.loopStart), static_cast<unsigned>(s.loopLength),
                    LoopTypeName(s).c_str(), Bits(s), s.volume, s.panning, s.relativeNote, s.finetune);
        separator = ",\n";
    }
    // An empty list closes on the same line as "[]"; otherwise the bracket goes on a line of its
    // own.
    std::printf("%s],\n  \"key_map\": [", xi.samples.empty() ? "" : "\n  ");
    separator = "\n";
    for (const auto& [sample, runs] : KeyRanges(xi.keyMap)) {
        std::printf("%s    {\"sample\": %d, \"ranges\": [", separator, sample);
        const char* inner = "";
        for (const KeyRange& r : runs) {
            // The key text is quoted without JsonString because note names and the dash between
            // them contain nothing that needs escaping.
            std::printf("%s{\"first\": %d, \"last\": %d, \"keys\": \"%s\"}", inner, r.first, r.last, r.Text().c_str());
            inner = ", ";
        }
        std::printf("]}");
        separator = ",\n";
    }
    std::printf("\n  ]\n}\n");
}

int RunInfo(const std::string& path, bool json)
{
    XiContents xi;
    // The whole file is read before the first line is printed, so a failed load leaves no partial
    // listing or broken JSON on stdout.
    if (!LoadXi(path, xi)) return FailWithInstrumentError();
    if (json)
        PrintJson(path, xi);
    else
        PrintText(path, xi);
    return kExitOk;
}

int RunClearSample(const std::string& path, int sample)
{
    XIHeader header;
    if (!ReadXIHeader(path, header)) return FailWithInstrumentError();
    // The parser bounds the number only by the largest count an XI can have; this test uses the
    // count of the actual file. With 3 samples, 0 to 2 are accepted and 3 is a usage error,
    // reported before the file is changed.
    if (sample >= header.sampleCount) {
        std::fprintf(stderr, "%s has %u samples; there is no sample %d\n", path.c_str(),
                     static_cast<unsigned>(header.sampleCount), sample);
        return kExitUsage;
    }
    if (!ClearXISample(path, sample)) return FailWithInstrumentError();
    std::printf("Cleared sample %d of %s\n", sample, path.c_str());
    return kExitOk;
}

} // namespace

void AddXiCommands(CLI::App& app, int& exitCode)
{
    CLI::App* xi = app.add_subcommand("xi", "Inspect and edit XI instrument files");
    xi->require_subcommand(1);

    struct InfoOptions {
        std::string file;
        bool json = false;
    };
    // Each subcommand has its own options object, kept alive by its callback, since parsing takes
    // place after this function has returned.
    auto info = std::make_shared<InfoOptions>();
    CLI::App* infoCommand = xi->add_subcommand("info", "Print the header, the sample headers and the key map");
    infoCommand->add_option("FILE", info->file, "XI instrument file")->required();
    infoCommand->add_flag("--json", info->json, "Print it as JSON");
    infoCommand->callback([info, &exitCode] { exitCode = RunInfo(info->file, info->json); });

    struct ClearOptions {
        std::string file;
        int sample = 0;
    };
    auto clear = std::make_shared<ClearOptions>();
    CLI::App* clearCommand = xi->add_subcommand(
        "clear-sample", "Empty one sample slot: drop its data and map the keys that played it to sample 0");
    clearCommand->add_option("FILE", clear->file, "XI instrument file")->required();
    clearCommand->add_option("N", clear->sample, "Sample number")
        ->required()
        ->check(CLI::Range(0, kXIMaxSamples - 1));
    // The callback runs once parsing has succeeded, so FILE and N are both present and N is within
    // the range checked above.
    clearCommand->callback([clear, &exitCode] { exitCode = RunClearSample(clear->file, clear->sample); });
}

} // namespace sevrak::cli
