/*
 * Adds the midi-info subcommand, which loads one MIDI file and prints what the reader found as
 * plain text or JSON. The command's callback applies the settings options to a fresh ConvSettings
 * and hands it to RunMidiInfo. That function stores the file name and a concrete grid in the
 * settings, loads the file through MIDIfile, and passes the loaded object to one of two printers.
 * The printers only read from it, so they run only after Load has succeeded. Results go back
 * through the caller's exitCode.
 */
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "cli/cli_settings.h"
#include "cli/commands.h"
#include "cli/file_errors.h"
#include "cli/json.h"
#include "engine/conv_xm.h"
#include "engine/midi_file.h"

namespace sevrak::cli {

namespace {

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
    // The colon joins the label before padding, so "Notes:" is filled up to 12 columns and the
    // values line up.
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
    // The separator is empty before the first entry and ", " afterwards, because JSON allows no
    // trailing comma. The track names below reuse it, so it has to be reset first.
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

// Loads the file as a conversion would and prints its figures.
int RunMidiInfo(ConvSettings& settings, const std::string& path, bool json)
{
    settings.MIDIFileName = path;
    // "Auto" from a settings file: the grid a conversion would take.
    if (settings.Quantize == ConvSettings::kQuantizeAuto) settings.Quantize = FinestQuantize(settings);
    MIDIfile midi(settings);
    if (!midi.Load()) {
        PrintFileError(path + ": " + midi.MIDIErrorText());
        return kExitFailure;
    }
    if (json)
        PrintJson(path, midi, settings);
    else
        PrintText(path, midi, settings);
    return kExitOk;
}

} // namespace

void AddMidiInfoCommand(CLI::App& app, int& exitCode)
{
    struct Options {
        SettingsOptions settings;
        std::string file;
        bool json = false;
    };
    // The parser fills these fields through references after this function has returned. The
    // callback's copy of the shared pointer keeps them alive until then; exitCode is held by
    // reference and must outlive the parse as well.
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("midi-info", "Load a MIDI file as a conversion would and print its figures");
    command->add_option("FILE", options->file, "Standard MIDI File (format 0 or 1)")->required();
    command->add_flag("--json", options->json, "Print the figures as JSON");
    AddSettingsOptions(*command, options->settings);
    command->callback([options, &exitCode] {
        ConvSettings settings;
        // When ApplySettings refuses the options, the MIDI file is not opened and the result is a
        // usage error.
        exitCode = ApplySettings(options->settings, settings) ? RunMidiInfo(settings, options->file, options->json)
                                                              : kExitUsage;
    });
}

} // namespace sevrak::cli
