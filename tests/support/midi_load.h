// Loading fixtures through the reader, and looking at what it stored.
#pragma once

#include <string>
#include <vector>

#include "engine/midi_file.h"
#include "scripts/smf_writer.h"

namespace sevrak::test {

inline std::vector<MIDIEvent> EventsAt(const MIDIfile& midi, unsigned pattern, int row)
{
    if (pattern >= midi.Blocks().size()) return {};
    return midi.Blocks()[pattern].Row(row);
}

// Every stored event with its place, in block, row and list order.
struct Placed {
    unsigned pattern;
    int row;
    MIDIEvent event;
};

inline std::vector<Placed> AllEvents(const MIDIfile& midi)
{
    std::vector<Placed> all;
    for (unsigned p = 0; p < midi.Blocks().size(); ++p)
        for (int r = 0; r < kRowsPerPattern; ++r)
            for (const MIDIEvent& e : midi.Blocks()[p].Row(r)) all.push_back({p, r, e});
    return all;
}

} // namespace sevrak::test
