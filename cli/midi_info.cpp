#include "cli/midi_info.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "engine/midi_file.h"

namespace sevrak::cli {

namespace {

// MIDI texts carry no declared encoding; bytes above 127 are taken as Latin-1
// so that the JSON stays valid UTF-8.
std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* QuantizeName(int16_t quantize)
{
    switch (quantize) {
    case ConvSettings::kQuantize32nd: return "1/32";
    case ConvSettings::kQuantize16th: return "1/16";
    default: return "1/64";
    }
}

using Figure = std::pair<const char*, int32_t>;

void PrintText(const std::string& path, const MIDIfile& midi, const ConvSettings& settings)
{
    const MIDIStats& s = midi.Stats();
    const Figure figures[] = {
        {"Format", s.format},         {"Tracks", s.tracks}, {"Channels", s.channels}, {"Bars", s.bars},
        {"Notes", s.notes},           {"Pan", s.pan},       {"Volume", s.volume},     {"Expression", s.expression},
        {"Pitch", s.pitch},           {"Tempo", s.tempo},   {"Modulation", s.modulation},
        {"Hold", s.hold},             {"Patterns", midi.BlockCount()},
    };
    std::printf("File:        %s\n", path.c_str());
    std::printf("Song name:   %s\n", midi.SongName().c_str());
    std::printf("Quantize:    %s (%u ticks per quarter, %u per pattern)\n", QuantizeName(settings.Quantize),
                midi.Division(), midi.TicksPerPattern());
    for (const auto& [label, value] : figures) std::printf("%-12s %d\n", (std::string(label) + ":").c_str(), value);
    std::printf("Track names:\n");
    int number = 1;
    for (const std::string& name : midi.TrackNames()) std::printf("  %2d  %s\n", number++, name.c_str());
}

void PrintJson(const std::string& path, const MIDIfile& midi, const ConvSettings& settings)
{
    const MIDIStats& s = midi.Stats();
    const Figure figures[] = {
        {"format", s.format},       {"tracks", s.tracks},   {"channels", s.channels},
        {"bars", s.bars},           {"notes", s.notes},     {"pan", s.pan},
        {"volume", s.volume},       {"expression", s.expression}, {"pitch", s.pitch},
        {"tempo", s.tempo},         {"modulation", s.modulation}, {"hold", s.hold},
    };
    std::printf("{\n  \"file\": %s,\n  \"song_name\": %s,\n", JsonString(path).c_str(),
                JsonString(midi.SongName()).c_str());
    std::printf("  \"quantize\": \"%s\",\n  \"division\": %u,\n  \"ticks_per_pattern\": %u,\n",
                QuantizeName(settings.Quantize), midi.Division(), midi.TicksPerPattern());
    std::printf("  \"stats\": {");
    const char* separator = "";
    for (const auto& [key, value] : figures) {
        std::printf("%s\"%s\": %d", separator, key, value);
        separator = ", ";
    }
    std::printf("},\n  \"event_blocks\": %u,\n  \"track_names\": [", midi.BlockCount());
    separator = "";
    for (const std::string& name : midi.TrackNames()) {
        std::printf("%s%s", separator, JsonString(name).c_str());
        separator = ", ";
    }
    std::printf("]\n}\n");
}

} // namespace

int RunMidiInfo(ConvSettings& settings, const std::string& path, bool json)
{
    settings.MIDIFileName = path;
    MIDIfile midi(settings);
    if (!midi.Load()) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), midi.MIDIErrorText().c_str());
        return 1;
    }
    if (json)
        PrintJson(path, midi, settings);
    else
        PrintText(path, midi, settings);
    return 0;
}

} // namespace sevrak::cli
