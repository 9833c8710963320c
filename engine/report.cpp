/*
 * Turns the counts of a MIDI file and its conversion into labelled figures and finished text
 * lines. BuildReport fills one ConversionReport and gets its drum channel line from ChannelList,
 * while ReportCaption takes the grid's name from GridName. They share no state, but the settings
 * must belong to the job that was counted, since program names and the channel count come from
 * them.
 */
#include "engine/report.h"

#include "platform/note_name.h"

namespace sevrak {

std::string ChannelList(const std::vector<int>& channels, std::string_view none)
{
    std::string text;
    for (const int channel : channels) text += (text.empty() ? "" : ", ") + std::to_string(channel);
    return text.empty() ? std::string(none) : text;
}

std::string GridName(int16_t quantize)
{
    switch (quantize) {
    case ConvSettings::kQuantize64th: return "1/64";
    case ConvSettings::kQuantize32nd: return "1/32";
    case ConvSettings::kQuantize16th: return "1/16";
    default: return "Auto";
    }
}

std::string ReportCaption(std::string_view caption, const ConvSettings& settings)
{
    const std::string& path = settings.MIDIFileName;
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. A
    // path ending in a slash leaves the name empty, and the caption then shows the full path.
    const std::string name = path.substr(path.rfind('/') + 1);
    return std::string(caption) + " - " + (name.empty() ? path : name) + ", grid " + GridName(settings.Quantize);
}

ConversionReport BuildReport(const ConvSettings& settings, const MIDIStats& m, const ConvStats& c)
{
    ConversionReport r;
    r.midiFile = {{81, "Format\t:", m.format}, {70, "Tracks\t:", m.tracks}, {72, "Chans\t:", m.channels},
                  {71, "Bars\t:", m.bars}};
    r.events = {{74, "Notes\t:", m.notes},      {75, "Pan\t:", m.pan},     {76, "Volume\t:", m.volume},
                {78, "Expres.\t:", m.expression}, {73, "Modul.\t:", m.modulation}, {79, "Pitch\t:", m.pitch},
                {77, "Tempo\t:", m.tempo},      {94, "Hold\t:", m.hold}};
    r.module = {{92, "Chans\t:", settings.Channels}, {93, "Length\t:", c.songLength}, {82, "Patts\t:", c.patterns},
                {84, "Insts\t:", c.instruments},   {83, "Notes\t:", c.notes},
                {95, "Clamped\t:", c.clampedBends}};  // bends beyond the portamento's reach
    // The first term is made long so that the sum is worked out in long.
    const long total = long{c.lostChannels} + c.lostInstruments + c.lostDrums + c.lostZeroVolume + c.lostRange;
    r.lost = {{85, "Chans\t:", c.lostChannels}, {87, "Insts\t:", c.lostInstruments}, {86, "Drums\t:", c.lostDrums},
              {89, "0 Vol.\t:", c.lostZeroVolume}, {90, "Range\t:", c.lostRange}, {88, "Total\t:", total}};

    r.instruments = {"Instruments"};
    for (int p = 0; p < kPrograms; ++p)
        if (c.lostPerProgram[p] != 0)
            r.instruments.push_back("  " + std::to_string(p) + " : " + settings.Name[p] + " (" +
                                    std::to_string(c.lostPerProgram[p]) + ")" +
                                    (c.programXIProblems[p].empty() ? "" : ": " + c.programXIProblems[p]));
    // Size 1 means that only the heading is there.
    if (r.instruments.size() == 1) r.instruments.push_back("  none");

    r.drums = {"Drums"};
    for (int k = 0; k < static_cast<int>(kXIKeys); ++k)
        if (c.lostPerDrumNote[k] != 0)
            r.drums.push_back("  " + NoteName(k) + " (" + std::to_string(c.lostPerDrumNote[k]) + ")");
    for (int p = 0; p < kPrograms; ++p)
        if (c.missingDrumKits[p]) r.drums.push_back("  kit " + std::to_string(p) + ": none in the set, standard kit played");
    // Checked after both loops, as lost keys and missing kits share this list.
    if (r.drums.size() == 1) r.drums.push_back("  none");
    // Bit 0 stands for channel 1: a mask of 0x600 has bits 9 and 10 set and gives channels 10 and
    // 11, in rising order.
    for (int channel = 1; channel <= kMidiChannels; ++channel)
        if (c.drumChannels >> (channel - 1) & 1) r.drumChannels.push_back(channel);
    r.drumChannelsText = "Drums\t: " + ChannelList(r.drumChannels, "none");
    return r;
}

} // namespace sevrak
