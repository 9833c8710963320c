// Context help: one HTML file with an anchor per context number, shipped
// with the program's data and shown at that anchor.
#pragma once

#include <string>
#include <string_view>

namespace sevrak {

constexpr std::string_view kHelpFileName = "sevrak.html";

enum HelpContext : int {
    kHelpReport = 10001,
    kHelpErrorDialog = 10002,
    kHelpMIDIFilePage = 10010,  // the six pages follow in page order
    kHelpChannelsPage = 10011,
    kHelpEventsPage = 10012,
    kHelpQuantizPage = 10013,
    kHelpOptimizPage = 10014,
    kHelpPatchesPage = 10015,
    kHelpDrumXIEditor = 10016,
    kHelpWAVDialog = 10017,
    kHelpBatch = 10018,  // CONVERT with several MIDI files
};

// The help file found beside the program's data, or empty.
std::string FindHelpFile();
// The anchor of a context in the help file.
inline std::string HelpAnchor(int context) { return std::to_string(context); }

} // namespace sevrak
