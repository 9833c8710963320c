// What the conversion report shows, as data: the desktop program's report
// dialog and the command line lay it out, neither computes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/conv_settings.h"
#include "engine/conv_stats.h"
#include "engine/midi_file.h"

namespace sevrak {

struct ReportFigure {
    int id;             // the report dialog's control
    std::string label;  // as the dialog shows it, e.g. "Format\t:"
    long value;
    std::string Text() const { return label + " " + std::to_string(value); }
};

struct ConversionReport {
    std::vector<ReportFigure> midiFile;  // "MIDI File Information"
    std::vector<ReportFigure> events;    // "Events"
    std::vector<ReportFigure> module;    // "XM Conversion Information"
    std::vector<ReportFigure> lost;      // "Lost Notes", the total last
    std::vector<std::string> instruments;  // "Instruments", then the programs without an XI that lost notes
    std::vector<std::string> drums;        // "Drums", then the drum keys without a sample that lost notes and the kits the set lacks
    std::vector<int> drumChannels;         // the MIDI channels (1..16) whose notes played the drum kit
    std::string drumChannelsText;          // the dialog's line of them, "Drums\t: 10, 11"
};

// The report dialog's control of drumChannelsText.
constexpr int kDrumChannelsControl = 96;

// "10, 11", or `none` where no channel played drums.
std::string ChannelList(const std::vector<int>& channels, std::string_view none);

ConversionReport BuildReport(const ConvSettings& settings, const MIDIStats& midi, const ConvStats& conversion);

// The grid as the report names it: "1/16", "1/32", "1/64", "Auto" for one
// no job resolved.
std::string GridName(int16_t quantize);
// The report window's caption, saying which song it is about and the grid
// it was converted at, which "Auto" chose where it was asked:
// "Conversion Report - song.mid, grid 1/32". `settings` are the job's while
// the report shows, the grid resolved.
std::string ReportCaption(std::string_view caption, const ConvSettings& settings);

} // namespace sevrak
