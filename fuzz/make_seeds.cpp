// Writes the generated seeds of the fuzz targets into OUTDIR/<target>/:
// files built the way the tests build theirs, each a small example of a
// feature the reader handles, and a few with one field broken.
//
//   make-fuzz-seeds OUTDIR
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/settings_file.h"
#include "instruments/sf2_file.h"
#include "patches/patch_set_file.h"
#include "platform/profile.h"
#include "scripts/smf_writer.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/wav_writer.h"
#include "tests/support/xi_writer.h"

namespace {

using namespace sevrak;
using Bytes = std::vector<uint8_t>;

// Set by main before the first seed is built, since Put places every target's folder under it.
std::filesystem::path gOut;
// Put sets it and nothing clears it, so one file that can't be written doesn't stop the later
// seeds but still makes main return 1.
bool gFailed = false;

// Makes the target's folder on demand, so a new target needs no setup elsewhere. A file of the
// same name is replaced, which lets the tool run again over an old OUTDIR.
void Put(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const std::filesystem::path folder = gOut / target;
    std::filesystem::create_directories(folder);
    const std::string path = (folder / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // The result of fclose counts too: buffered bytes may reach the disk only then, so a full disk
    // can show up there after fwrite has reported success.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fclose(file) != 0) {
        std::fprintf(stderr, "make-fuzz-seeds: can't write %s\n", path.c_str());
        gFailed = true;
    }
}

// The characters go out unchanged through the byte version, with no terminating zero and no
// newline conversion, so the CR LF ends of a seed stay as they are written.
void Put(const std::string& target, const std::string& name, const std::string& text)
{
    Put(target, name, Bytes(text.begin(), text.end()));
}

// ---- MIDI ---------------------------------------------------------------------------

void MidiSeeds()
{
    using smf::Track;
    using smf::operator+;
    // Collected first because three targets get the same set of files at the end.
    std::vector<std::pair<std::string, Bytes>> files;

    Track simple;
    simple.name(0, "Seed Song").tempo(0, 500000).timeSignature(0, 4, 2).program(0, 1, 0);
    // The first number of each event is the ticks since the event before it. At 96 ticks to a
    // quarter note, keys 60 and 64 sound together for one quarter and key 67 follows for two.
    simple.noteOn(0, 1, 60, 100).noteOn(0, 1, 64, 100).noteOff(96, 1, 60).noteOff(0, 1, 64).noteOn(0, 1, 67, 90);
    simple.noteOff(192, 1, 67);
    files.emplace_back("format0.mid", smf::File(0, 96, {simple.end()}));

    // Controllers, the wheel and its range by RPN 0, the hold pedal, a tempo
    // change, running status and a system exclusive message.
    Track conductor;
    // The times add up: the tempo changes at tick 384 and the track ends at 768, four quarter
    // notes of 192 ticks. The lead's last event is at tick 144, so the tracks end at different
    // times.
    conductor.name(0, "Conductor").tempo(0, 400000).tempo(384, 750000).end(384);
    Track lead;
    lead.name(0, "Lead").program(0, 2, 40).controller(0, 2, 7, 100).controller(0, 2, 10, 20).controller(0, 2, 11, 90);
    // Controllers 101 and 100 select RPN 0 and only then does controller 6 set its value, 12
    // semitones. In another order the value would go to whatever parameter was selected before.
    lead.controller(0, 2, 101, 0).controller(0, 2, 100, 0).controller(0, 2, 6, 12).pitchWheel(0, 2, 0);
    lead.noteOn(0, 2, 72, 110).pitchWheel(24, 2, 4000).pitchWheel(24, 2, -8192).controller(0, 2, 1, 64);
    // The pedal goes down before key 72 is released and comes up 48 ticks later, so the release
    // falls while it is held. The two raw events have data bytes only and take their status from
    // the noteOff before them; an event put in between would change their meaning.
    lead.controller(0, 2, 64, 127).noteOff(48, 2, 72).event(0, {74, 100}).event(48, {74, 0});
    lead.controller(0, 2, 64, 0).sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}).aftertouch(0, 2, 74, 3).pressure(0, 2, 9);
    Track drums;
    drums.name(0, "Drums").noteOn(0, 10, 36, 120).noteOn(0, 10, 42, 80).noteOff(24, 10, 36).noteOff(0, 10, 42);
    drums.noteOn(72, 10, 38, 100).noteOff(24, 10, 38).controller(0, 10, 121, 0).controller(0, 10, 123, 0);
    // The conductor was already ended above, at its own time; the other two get their end of track
    // here.
    files.emplace_back("format1.mid", smf::File(1, 192, {conductor, lead.end(), drums.end()}));

    // A real-time division: 25 frames of 40 ticks.
    Track timed;
    timed.noteOn(0, 1, 48, 100).noteOff(1000, 1, 48);
    // The high byte 0xE7 is -25 as a signed byte, which marks a frame rate, and the low byte 0x28
    // is 40 ticks a frame. That makes 1000 ticks a second, so the note lasts one second whatever
    // the tempo.
    files.emplace_back("smpte.mid", smf::Header(1, 1, 0xE728) + smf::Chunk("MTrk", timed.end().bytes()));

    // Many channels at once, so that "Auto" needs many XM channels.
    Track chord;
    // Channel c plays keys 40 + c and 60 + c, so 32 notes start at tick 0, on keys 41 to 56 and 61
    // to 76.
    for (int c = 1; c <= 16; ++c) chord.program(0, c, c * 7).noteOn(0, c, 40 + c, 100).noteOn(0, c, 60 + c, 100);
    // Only the first release carries the 96 ticks; the others follow at 0, so all the notes end
    // together.
    for (int c = 1; c <= 16; ++c) chord.noteOff(c == 1 ? 96 : 0, c, 40 + c).noteOff(0, c, 60 + c);
    files.emplace_back("chord.mid", smf::File(0, 48, {chord.end()}));

    Track cut;
    cut.noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end();
    Bytes truncated = smf::File(0, 96, {cut});
    // An end of track with its delta time takes four bytes, so five also remove the last byte of
    // the note off. The track chunk still states its full length.
    truncated.resize(truncated.size() - 5);
    files.emplace_back("truncated.mid", truncated);

    for (const char* target : {"midi_file", "midi_probe", "conversion"})
        for (const auto& [name, bytes] : files) Put(target, name, bytes);
}

// ---- XI -----------------------------------------------------------------------------

xi::Sample Points(int frames, bool sixteenBit, uint8_t loopType)
{
    // A rising ramp as a sample, with the loop over its middle half.
    xi::Sample s;
    s.name = sixteenBit ? "sixteen" : "eight";
    s.sixteenBit = sixteenBit;
    // The remainders keep the points in range for their width: -25000 to 24999 for 16 bits, and
    // -125 to 120 for 8 bits, where the ramp starts over every 50 frames.
    for (int i = 0; i < frames; ++i) s.points.push_back(sixteenBit ? i * 311 % 50000 - 25000 : i * 5 % 250 - 125);
    s.loopType = loopType;
    // The loop is counted in bytes, not frames. With 80 frames of 16 bits it starts at 20 * 2 = 40
    // and is 40 * 2 = 80 long; dividing before multiplying keeps both on whole points.
    const uint32_t width = sixteenBit ? 2 : 1;
    s.loopStart = static_cast<uint32_t>(frames / 4) * width;
    s.loopLength = static_cast<uint32_t>(frames / 2) * width;
    return s;
}

void XiSeeds()
{
    xi::Instrument one{.name = "one sample"};
    one.samples = {Points(100, false, 0)};
    Put("xi", "one.xi", xi::Build(one));

    xi::Instrument looped{.name = "two looped"};
    // One 16-bit sample with a forward loop and one 8-bit sample with a ping-pong loop, so both
    // widths and both loop kinds occur in one file.
    looped.samples = {Points(80, true, 1), Points(60, false, 2)};
    // The last argument is the sample's index from 0, so keys 48 to 95 play the second sample.
    xi::MapKeys(looped, 48, 95, 1);
    Put("xi", "looped.xi", xi::Build(looped));

    xi::Instrument drums{.name = "drum kit"};
    // The empty sample takes index 0, so that n below is both the drum's number and its index.
    drums.samples.push_back(xi::Sample::Empty());
    for (int n = 1; n <= 15; ++n) {
        drums.samples.push_back(Points(10 + n, n % 2 == 0, 0));
        // Four keys for each drum without gap or overlap: drum 1 has 24 to 27, drum 15 has 80 to
        // 83.
        xi::MapKeys(drums, 20 + n * 4, 23 + n * 4, static_cast<uint8_t>(n));
    }
    Put("xi", "drums.xi", xi::Build(drums));

    xi::Instrument empty{.name = "no samples"};
    Put("xi", "empty.xi", xi::Build(empty));

    xi::Instrument cut = looped;
    // The XI header takes 298 bytes and each sample header 40, so the file ends at byte 358,
    // halfway through the second of its two sample headers.
    cut.cutAt = 298 + 40 + 20;
    Put("xi", "cut.xi", xi::Build(cut));
}

// ---- WAV ----------------------------------------------------------------------------

std::vector<int32_t> Wave(int frames, int bits)
{
    const int top = bits == 8 ? 127 : 32767;
    std::vector<int32_t> out;
    // A square wave of 40 frames a period at a third of full level, 10922 or 42, with silence at
    // both ends for the trimming to find. Of 200 frames, 0 to 9 and 191 to 199 are silent.
    for (int i = 0; i < frames; ++i) out.push_back((i % 40 < 20 ? top : -top) * (i < 10 || i > frames - 10 ? 0 : 1) / 3);
    return out;
}

void WavSeeds()
{
    Put("wav", "mono16.wav", wav::Mono(Wave(200, 16), 22050, 16));
    // 151 frames of one byte give the data chunk an odd size, the case in which RIFF calls for a
    // pad byte.
    Put("wav", "mono8.wav", wav::Mono(Wave(151, 8), 11025, 8));

    // Chunks stand before the format and between it and the data, so the reader has to step over
    // them by their size. The LIST body is 5 bytes, an odd size again.
    wav::File extra{.chunks = {wav::Chunk{.id = "LIST", .body = {'I', 'N', 'F', 'O', 'x'}},
                               wav::FormatChunk({.rate = 44100, .bits = 16, .withExtraSize = true}),
                               wav::Chunk{.id = "fact", .body = {1, 0, 0, 0}}, wav::DataChunk(Wave(64, 16), 16)}};
    Put("wav", "extra-chunks.wav", wav::Build(extra));

    wav::File stereo{.chunks = {wav::FormatChunk({.channels = 2, .bits = 16}), wav::DataChunk(Wave(64, 16), 16)}};
    Put("wav", "stereo.wav", wav::Build(stereo));

    wav::File overlong{.chunks = {wav::FormatChunk({.bits = 8}), wav::DataChunk(Wave(32, 8), 8)}};
    // Index 1 is the data chunk, which has 32 bytes but now claims 1000.
    overlong.chunks[1].size = 1000;
    Put("wav", "data-past-end.wav", wav::Build(overlong));
}

// ---- SoundFont ----------------------------------------------------------------------

void Sf2Seeds()
{
    using sf2::Range;
    using sf2::Value;
    sf2::Font f;
    f.name = "Seed font";
    // The links are indexes into this list, so the left and right halves of the pair name each
    // other as 1 and 0. Moving a sample means changing the links and the sample ids in the zones
    // below.
    f.samples = {
        {.name = "Left", .points = std::vector<int16_t>(300, 500), .loopStart = 20, .loopEnd = 280, .link = 1,
         .type = sf2::kLeft},
        {.name = "Right", .points = std::vector<int16_t>(300, -500), .loopStart = 20, .loopEnd = 280, .link = 0,
         .type = sf2::kRight},
        {.name = "Low", .points = std::vector<int16_t>(200, 900), .rate = 16000, .root = 40, .correction = 12},
        {.name = "Kick", .points = std::vector<int16_t>(120, -300)},
    };
    // Pad's first zone names no sample, which makes it the global zone whose values the other
    // zones inherit. SF2 wants the key range first in a zone, the velocity range next and the
    // sample id last, so the order inside the braces matters.
    f.instruments = {
        {"Pad",
         {
             {{Value(sf2::kSampleModes, 1), Value(sf2::kAttackVolEnv, -1200), Value(sf2::kSustainVolEnv, 100)}},
             {{Range(sf2::kKeyRange, 0, 63), Value(sf2::kPan, -500), Value(sf2::kSampleId, 0)}},
             {{Range(sf2::kKeyRange, 0, 63), Value(sf2::kPan, 500), Value(sf2::kSampleId, 1)}},
             {{Range(sf2::kKeyRange, 64, 127), Range(sf2::kVelRange, 0, 90), Value(sf2::kOverridingRootKey, 70),
               Value(sf2::kFineTune, -30), Value(sf2::kScaleTuning, 50), Value(sf2::kSampleId, 2)}},
         }},
        {"Kit", {{{Range(sf2::kKeyRange, 35, 36), Value(sf2::kCoarseTune, -2), Value(sf2::kSampleId, 3)}}}},
    };
    // The same pattern one level up: Seed Pad's first zone names no instrument and so is global.
    // Seed Bass reuses the Pad instrument an octave lower.
    f.presets = {
        {"Seed Pad", 0, 0,
         {{{Value(sf2::kInitialAttenuation, 60)}}, {{Range(sf2::kKeyRange, 0, 120), Value(sf2::kInstrument, 0)}}}},
        {"Seed Bass", 33, 0, {{{Value(sf2::kCoarseTune, -12), Value(sf2::kInstrument, 0)}}}},
        {"Seed Kit", 0, kSf2DrumBank, {{{Value(sf2::kInstrument, 1)}}}},
    };
    Put("sf2", "font.sf2", sf2::Build(f));

    sf2::Font old = f;
    old.major = 1;
    Put("sf2", "version1.sf2", sf2::Build(old));

    // Modulators in a global and a local instrument zone and a preset zone:
    // the wheel's routing replaced, added to, and one of another transform.
    sf2::Font routed = f;
    const sf2::Mod wheel{sf2::kModWheelSource, sf2::kVibLfoToPitch, 0, 0, 0};
    routed.instruments[0].zones[0].mods = {{sf2::kModWheelSource, sf2::kVibLfoToPitch, 100, 0, 0}};
    // A local modulator replaces a global one when source, destination, amount source and
    // transform all match. So `wheel`, with amount 0, cancels the global 100 in this zone, while
    // the one with transform 2 doesn't match and stands beside it.
    routed.instruments[0].zones[1].mods = {wheel, {sf2::kModWheelSource, sf2::kVibLfoToPitch, 30, 0, 2}};
    routed.presets[0].zones[1].mods = {{sf2::kModWheelSource, sf2::kVibLfoToPitch, -40, 0x0010, 0}};
    Put("sf2", "modulators.sf2", sf2::Build(routed));
}

// ---- INI files ----------------------------------------------------------------------

void IniSeeds()
{
    PatchSet set;
    set.ModSens.fill(kDefaultModSens);
    // Only every ninth program gets a name and a path, so the set has gaps between its entries.
    for (int p = 0; p < kPrograms; p += 9) {
        set.Name[static_cast<size_t>(p)] = "Program " + std::to_string(p);
        set.Inst[static_cast<size_t>(p)] = "gm/program-" + std::to_string(p) + ".xi";
    }
    // One path of each shape that has to be resolved: relative, absolute, empty, and through the
    // parent folder.
    set.DrumInst = {"gm/drums-1.xi", "/abs/drums-2.xi", "", "../drums-4.xi"};
    Profile patches;
    WritePatchSet(set, patches);
    Put("patch_set", "set.svp", patches.Text());
    // It has CR LF line ends, a blank after a value, a negative channel, an unrelated section and
    // a last line without an end.
    Put("patch_set", "short.svp", std::string("; a hand-written set\r\n[patches]\r\nInst0 = piano.xi \r\n"
                                              "ModSens0=9\r\nDrumChan=-3\r\nDrumInst1=kit.xi\r\n[Other]\r\nx=y"));

    ConvSettings settings;
    settings.Channels = 12;
    settings.ChanOff[9] = 1;
    Profile config;
    WriteSettings(settings, config);
    Put("settings", "SEVRAK.INI", config.Text());
    // The channel count exceeds 32 bits, and other values have letters where digits belong. The
    // section returns in another case, and the end has an empty value, a line with no key and a
    // bracket left open.
    Put("settings", "odd.ini", std::string("[config]\nQuantize=-7\nChannels=99999999999\nChanOff=01x\n"
                                           "Cflags1=zz\n[Config]\nTempo=\n=\n[\n"));
}

// ---- SZDD ---------------------------------------------------------------------------

Bytes SzddHeader(uint32_t length)
{
    // Byte 9 is the last character of the expanded file's name, which turns literal.ex_ into
    // literal.exe. The expanded length follows as four bytes, lowest first, for 14 bytes in all.
    Bytes out = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', 'e'};
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(length >> shift));
    return out;
}

void SzddSeeds()
{
    // Literals only: a flag byte of all ones before every eight bytes.
    const std::string text = "Sevrak distribution file, stored as literals.\n";
    Bytes literal = SzddHeader(static_cast<uint32_t>(text.size()));
    // The text has 46 characters, so there are six flag bytes and the last one covers only six
    // literals. The length in the header tells the reader to stop there.
    for (size_t i = 0; i < text.size(); ++i) {
        if (i % 8 == 0) literal.push_back(0xFF);
        literal.push_back(static_cast<uint8_t>(text[i]));
    }
    Put("szdd", "literal.ex_", literal);

    // "abc" then a pair copying 15 bytes from window position 4080 (where
    // the first literal went): "abcabcabc...", and a pair into the spaces
    // the window starts with.
    Bytes pairs = SzddHeader(3 + 15 + 5);
    // The low three bits of 0x07 mark the literals and the clear bits after them the pairs. In
    // 0xF0 0xFC, the high digit F goes above 0xF0 to give position 0xFF0 = 4080, and the low digit
    // C plus 3 gives length 15. Only three of those bytes exist when the copy starts, so it must
    // go byte by byte and read what it has just written.
    pairs.insert(pairs.end(), {0x07, 'a', 'b', 'c', 0xF0, 0xFC, 0x00, 0x02});
    Put("szdd", "pairs.ex_", pairs);

    Put("szdd", "plain.txt", std::string("not compressed: copied as it is\n"));
}

} // namespace

int main(int argc, char** argv)
{
    // A wrong call returns 2, which a script can tell from the 1 of a seed that wasn't written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-fuzz-seeds OUTDIR\n");
        return 2;
    }
    gOut = argv[1];
    MidiSeeds();
    XiSeeds();
    WavSeeds();
    Sf2Seeds();
    IniSeeds();
    SzddSeeds();
    return gFailed ? 1 : 0;
}
