// Writes the example song that the demo converts: eight bars in format 1 with
// lead, bass, strings and drums, a tempo change, pitch bend, volume, pan and
// modulation. Usage: make-example-midi OUTPUT.mid
#include <algorithm>
#include <cstdio>
#include <vector>

#include "scripts/smf_writer.h"

namespace {

using sevrak::smf::Bytes;
using sevrak::smf::Track;

constexpr uint32_t kDivision = 480;     // ticks per quarter note
constexpr uint32_t kBar = 4 * kDivision;
constexpr uint32_t kEighth = kDivision / 2;
constexpr int kBars = 8;

// Events of one track at absolute times, emitted in time order.
class Timeline {
public:
    void at(uint32_t tick, Bytes event) { events_.push_back({tick, order_++, std::move(event)}); }
    void note(uint32_t tick, uint32_t length, int channel, int key, int velocity)
    {
        at(tick, {static_cast<uint8_t>(0x90 | (channel - 1)), static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)});
        at(tick + length, {static_cast<uint8_t>(0x80 | (channel - 1)), static_cast<uint8_t>(key), 64});
    }
    void controller(uint32_t tick, int channel, int number, int value)
    {
        at(tick, {static_cast<uint8_t>(0xB0 | (channel - 1)), static_cast<uint8_t>(number), static_cast<uint8_t>(value)});
    }
    void program(uint32_t tick, int channel, int program)
    {
        at(tick, {static_cast<uint8_t>(0xC0 | (channel - 1)), static_cast<uint8_t>(program)});
    }
    void pitchWheel(uint32_t tick, int channel, int value)
    {
        const int raw = value + 8192;
        at(tick, {static_cast<uint8_t>(0xE0 | (channel - 1)), static_cast<uint8_t>(raw & 0x7F), static_cast<uint8_t>(raw >> 7)});
    }

    Track write(const char* name, Track track = {}) const
    {
        std::vector<Entry> sorted = events_;
        std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) {
            // note offs before note ons at the same tick, so repeated keys restart
            if (a.tick != b.tick) return a.tick < b.tick;
            return IsNoteOff(a) && !IsNoteOff(b);
        });
        track.name(0, name);
        uint32_t now = 0;
        for (const Entry& e : sorted) {
            Bytes event;
            sevrak::smf::PutVarLen(event, e.tick - now);
            event.insert(event.end(), e.bytes.begin(), e.bytes.end());
            track.raw(event);
            now = e.tick;
        }
        return track.end(kBars * kBar - now);
    }

private:
    struct Entry {
        uint32_t tick;
        int order;
        Bytes bytes;
    };
    static bool IsNoteOff(const Entry& e) { return (e.bytes[0] & 0xF0) == 0x80; }

    std::vector<Entry> events_;
    int order_ = 0;
};

// C, A minor, F, G, twice over.
constexpr int kRoots[] = {48, 45, 41, 43};
constexpr int kChords[][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
// One note per beat or longer: key, start in eighths within the bar, length in eighths.
struct MelodyNote {
    int key, start, length;
};
constexpr MelodyNote kMelody[][4] = {
    {{72, 0, 2}, {76, 2, 2}, {79, 4, 3}, {76, 7, 1}},
    {{74, 0, 2}, {72, 2, 2}, {69, 4, 4}, {0, 0, 0}},
    {{69, 0, 2}, {72, 2, 2}, {77, 4, 2}, {76, 6, 2}},
    {{74, 0, 4}, {71, 4, 2}, {74, 6, 2}, {0, 0, 0}},
};

Track Conductor()
{
    Track t;
    t.name(0, "Sevrak Demo").timeSignature(0, 4, 2).tempo(0, 600000);  // 100 beats per minute
    t.tempo(4 * kBar, 500000);                                         // 120 from bar 5
    return t.end(4 * kBar);
}

Track Lead()
{
    Timeline lead;
    lead.program(0, 1, 73);  // flute
    lead.controller(0, 1, 7, 100);
    lead.controller(0, 1, 10, 64);
    for (int bar = 0; bar < kBars; ++bar) {
        for (const MelodyNote& n : kMelody[bar % 4]) {
            if (n.key == 0) continue;
            const uint32_t start = bar * kBar + n.start * kEighth;
            const uint32_t length = n.length * kEighth;
            lead.note(start, length - 20, 1, n.key, bar >= 4 ? 110 : 96);
            // Vibrato creeps in on the long notes and is gone for the next one.
            if (n.length >= 3) {
                for (int step = 1; step <= 4; ++step)
                    lead.controller(start + step * length / 5, 1, 1, step * 20);
                lead.controller(start + length - 10, 1, 1, 0);
            }
        }
    }
    return lead.write("Lead");
}

Track Bass()
{
    Timeline bass;
    bass.program(0, 2, 33);  // finger bass
    bass.controller(0, 2, 7, 110);
    bass.controller(0, 2, 10, 54);
    // Pitch-wheel range of 2 semitones, set through registered parameter 0.
    bass.controller(0, 2, 101, 0);
    bass.controller(0, 2, 100, 0);
    bass.controller(0, 2, 6, 2);
    // A slide up a whole tone into bar 5, back to centre on the downbeat;
    // at a shared tick the wheel moves before the note starts.
    const uint32_t slide = 4 * kBar - kDivision;
    for (int step = 0; step <= 8; ++step) bass.pitchWheel(slide + step * kDivision / 8, 2, step * 1023);
    bass.pitchWheel(4 * kBar, 2, 0);
    for (int bar = 0; bar < kBars; ++bar) {
        const int root = kRoots[bar % 4];
        for (int eighth = 0; eighth < 8; ++eighth) {
            const int key = eighth == 6 ? root + 7 : root;
            bass.note(bar * kBar + eighth * kEighth, kEighth - 30, 2, key, eighth % 2 ? 80 : 100);
        }
    }
    return bass.write("Bass");
}

Track Strings()
{
    Timeline strings;
    strings.program(0, 3, 48);  // string ensemble
    strings.controller(0, 3, 11, 127);
    // A swell over the first bar, then a pan sweep from left to right.
    for (int step = 0; step <= 16; ++step) strings.controller(step * kBar / 16, 3, 7, 30 + step * 5);
    for (int step = 0; step <= 32; ++step) strings.controller(step * kBars * kBar / 32, 3, 10, std::min(127, 16 + step * 3));
    for (int bar = 0; bar < kBars; ++bar)
        for (int key : kChords[bar % 4]) strings.note(bar * kBar, kBar - 10, 3, key, 70);
    return strings.write("Strings");
}

Track Drums()
{
    constexpr int kChannel = 10;
    constexpr int kKick = 36, kSnare = 38, kClosedHat = 42, kCrash = 49;
    Timeline drums;
    for (int bar = 0; bar < kBars; ++bar) {
        const uint32_t start = bar * kBar;
        if (bar == 0 || bar == 4) drums.note(start, kEighth, kChannel, kCrash, 110);
        for (int beat = 0; beat < 4; ++beat)
            drums.note(start + beat * kDivision, kEighth / 2, kChannel, beat % 2 ? kSnare : kKick, beat % 2 ? 100 : 120);
        for (int eighth = 0; eighth < 8; ++eighth)
            drums.note(start + eighth * kEighth, kEighth / 2, kChannel, kClosedHat, eighth % 2 ? 60 : 85);
    }
    return drums.write("Drums");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-example-midi OUTPUT.mid\n");
        return 2;
    }
    const Bytes file = sevrak::smf::File(1, kDivision, {Conductor(), Lead(), Bass(), Strings(), Drums()});
    if (!sevrak::smf::WriteFile(argv[1], file)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
