// The MIDI file page's checks of a chosen file: the format probe and the
// track list, over files built byte by byte and over the shared corpus.
#include "engine/midi_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "engine/midi_file.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/corpus.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

using smf::Bytes;
using smf::operator+;
using smf::Track;
using test::PrintTo;
using Lines = std::vector<std::string>;

enum class Where { kFile, kNoFile, kFolder, kFifo, kEmptyPath };

// The path a case hands over: its bytes written under `fileName`, or a
// path that is missing, a folder, a FIFO no one writes to (which must not
// wait for a writer) or empty.
std::string PathFor(const test::TempDir& dir, Where where, const std::string& fileName, const Bytes& bytes)
{
    switch (where) {
    case Where::kFile: return dir.Write(fileName, std::string(bytes.begin(), bytes.end()));
    case Where::kNoFile: return dir.Path("missing.mid");
    case Where::kFolder: fs::create_directory(dir.Path("folder.mid")); return dir.Path("folder.mid");
    case Where::kFifo:
        if (mkfifo(dir.Path("fifo.mid").c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo";
        return dir.Path("fifo.mid");
    case Where::kEmptyPath: return "";
    }
    return "";
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Prefix(const Bytes& bytes, size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// A track chunk whose length field says 0, whatever follows.
Bytes ZeroLengthChunk(const Track& t) { return Text("MTrk") + Bytes{0, 0, 0, 0} + t.bytes(); }

Bytes OneTrack(const Track& t) { return smf::File(0, 96, {t}); }

// ---- The probe -------------------------------------------------------------

struct ProbeCase {
    const char* name;
    Bytes bytes;
    bool accepted;
    const char* fileName = "song.mid";
    Where where = Where::kFile;
};

class MidiProbeFileTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(MidiProbeFileTest, AcceptsFormatZeroAndOneByTheHeader)
{
    const ProbeCase& c = GetParam();
    test::TempDir dir;
    EXPECT_EQ(ProbeMIDIFile(PathFor(dir, c.where, c.fileName, c.bytes)), c.accepted);
}

const Bytes kFormat0 = smf::File(0, 96, {Track().name(0, "Piano").end()});

const ProbeCase kProbeCases[] = {
    {"FormatZero", kFormat0, true},
    {"FormatOne", smf::File(1, 96, {Track().end(), Track().end()}), true},
    {"FormatTwo", smf::File(2, 96, {Track().end(), Track().end()}), false},
    {"FormatThree", smf::File(3, 96, {Track().end()}), false},
    // Only the first 14 bytes are read: the tracks need not be there or be sound.
    {"HeaderAloneIsEnough", smf::Header(0, 5, 96), true},
    {"BrokenTracksAreNotLookedAt", smf::Header(1, 1, 96) + Bytes{0xDE, 0xAD}, true},
    {"ThirteenBytes", Prefix(kFormat0, 13), false},
    {"EmptyFile", {}, false},
    {"IdIsCaseSensitive", Text("mthd") + Bytes(kFormat0.begin() + 4, kFormat0.end()), false},
    {"TextFileNamedMid", Text("This is not a MIDI file.\n"), false},
    {"FormatZeroNamedDat", kFormat0, true, "song.dat"},
    {"MissingFile", {}, false, "", Where::kNoFile},
    {"Folder", {}, false, "", Where::kFolder},
    {"Fifo", {}, false, "", Where::kFifo},
    {"EmptyPath", {}, false, "", Where::kEmptyPath},
};

INSTANTIATE_TEST_SUITE_P(MidiProbe, MidiProbeFileTest, ::testing::ValuesIn(kProbeCases), test::CaseName());

// ---- The track list --------------------------------------------------------

Lines Listed(std::initializer_list<const char*> names)
{
    Lines lines{"Tracks"};
    lines.insert(lines.end(), names.begin(), names.end());
    return lines;
}

std::string Repeated(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

const Lines kCorrupt = {"Tracks", "** CORRUPT FILE **"};
const Lines kCantOpen = {"Tracks", "** CAN'T OPEN FILE **"};

// Whether a conversion reads the file: the converter's reader at the finest
// grid, where it starts.
bool ConverterLoads(const std::string& path)
{
    ConvSettings settings;
    settings.MIDIFileName = path;
    settings.Quantize = ConvSettings::kQuantize64th;
    MIDIfile midi(settings);
    return midi.Load();
}

struct ListCase {
    const char* name;
    Bytes bytes;
    Lines lines;
    Where where = Where::kFile;
};

class MidiProbeListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(MidiProbeListTest, ListsTheNamedTracks)
{
    const ListCase& c = GetParam();
    test::TempDir dir;
    EXPECT_EQ(ListTrackNames(PathFor(dir, c.where, "song.mid", c.bytes)), c.lines);
    // The page shows a note of why there are no names apart from the names.
    const bool noNames = c.lines == kCorrupt || c.lines == kCantOpen;
    for (size_t row = 1; row < c.lines.size(); ++row) EXPECT_EQ(IsTrackListNote(c.lines[row]), noNames) << c.lines[row];
    // The page calls corrupt exactly what a conversion refuses.
    if (c.where == Where::kFile) EXPECT_EQ(c.lines != kCorrupt, ConverterLoads(dir.Path("song.mid")));
}

TEST(MidiProbeTips, ACutTrackNameIsWholeInItsTipAndEveryOtherLineIsItsOwnTip)
{
    test::TempDir dir;
    const std::string long36 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string whole29 = long36.substr(0, 29);
    const std::string huge(400, 'x');
    const Bytes song = smf::File(1, 96,
                                 {Track().name(0, long36).end(), Track().name(0, whole29).end(),
                                  Track().name(0, Repeated("\xC3\xA5", 30)).end(), Track().name(0, huge).end()});
    const TrackList list = ListTracks(dir.Write("song.mid", std::string(song.begin(), song.end())));
    EXPECT_EQ(list.lines, ListTrackNames(dir.Path("song.mid")));
    EXPECT_EQ(list.tips, (Lines{"Tracks", long36, whole29, Repeated("\xC3\xA5", 30), huge.substr(0, kTrackNameTipMax)}));
    const TrackList none = ListTracks(dir.Path("none.mid"));
    EXPECT_EQ(none.tips, none.lines);
}

// Most cases put the name last, so that it is only found when every event
// before it was read at its right length.
const ListCase kListCases[] = {
    {"NamedAndUnnamedTracksInOrder",
     smf::File(1, 96,
               {Track().name(0, "Piano").noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(),
                Track().noteOn(0, 2, 48, 90).end(), Track().name(0, "Bass").end()}),
     Listed({"Piano", "Bass"})},
    {"NoNamesGiveTheHeaderAlone", smf::File(1, 96, {Track().end(), Track().noteOn(0, 1, 60, 1).end()}),
     Listed({})},
    {"FirstNameOfATrackIsKept", OneTrack(Track().name(0, "Lead").name(0, "Solo").end()), Listed({"Lead"})},
    {"EmptyNameLeavesRoomForALaterOne", OneTrack(Track().name(0, "").name(0, "Lead").end()), Listed({"Lead"})},
    {"NameEndsAtANul", OneTrack(Track().meta(0, 3, Text("Pad") + Bytes{0, 0, 'x'}).end()), Listed({"Pad"})},
    {"NameOfNulsCountsAsEmpty", OneTrack(Track().meta(0, 3, {0, 0}).name(0, "Pad").end()), Listed({"Pad"})},
    // A name that is not UTF-8 is Windows-1252, as the files of the 1990s wrote them.
    {"NameOfWindows1252IsShownAsUtf8",
     OneTrack(Track().meta(0, 3, Text("MiXeD \xC4 \x93") + Bytes{0x01, 0xFE}).end()),
     Listed({"MiXeD \xC3\x84 \xE2\x80\x9C\x01\xC3\xBE"})},
    {"NameOfUtf8IsShownAsItIs", OneTrack(Track().name(0, "Sp\xC3\xA5r 1").end()), Listed({"Sp\xC3\xA5r 1"})},
    // 36 characters: the first 29 are kept, and the rest of the event is passed over.
    {"LongNameCutAt29",
     smf::File(1, 96, {Track().name(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").end(), Track().name(0, "Next").end()}),
     Listed({"ABCDEFGHIJKLMNOPQRSTUVWXYZ012", "Next"})},
    // 30 two-byte characters.
    {"LongUtf8NameCutAt29Characters", OneTrack(Track().name(0, Repeated("\xC3\xA5", 30)).end()),
     Lines{"Tracks", Repeated("\xC3\xA5", 29)}},
    {"TwentyNineCharactersKeptWhole", OneTrack(Track().name(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012").end()),
     Listed({"ABCDEFGHIJKLMNOPQRSTUVWXYZ012"})},
    // 90 3C 64, then 3E 64 and 40 64 under running status.
    {"RunningStatusTwoDataBytes",
     OneTrack(Track().noteOn(0, 1, 60, 100).event(10, {62, 100}).event(10, {64, 100}).name(0, "Keys").end()),
     Listed({"Keys"})},
    // C0 05, then 06 and 07: one data byte each.
    {"RunningStatusAfterProgramChange",
     OneTrack(Track().program(0, 1, 5).event(0, {6}).event(0, {7}).name(0, "Organ").end()), Listed({"Organ"})},
    {"RunningStatusAfterChannelPressure",
     OneTrack(Track().pressure(0, 1, 50).event(0, {60}).name(0, "Pad").end()), Listed({"Pad"})},
    {"RunningStatusAfterPitchWheel",
     OneTrack(Track().pitchWheel(0, 1, 100).event(0, {0, 0x50}).name(0, "Bend").end()), Listed({"Bend"})},
    {"RunningStatusOutlivesSysExAndMeta",
     OneTrack(Track()
                  .noteOn(0, 1, 60, 100)
                  .sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
                  .event(0, {62, 100})
                  .meta(0, 0x01, Text("text"))
                  .event(0, {64, 100})
                  .name(0, "Keys")
                  .end()),
     Listed({"Keys"})},
    // The track's first event is a data byte: without a status the converter
    // reads data bytes in pairs and drops them.
    {"DataBytesBeforeAnyStatusAreDropped", OneTrack(Track().event(0, {60, 100}).name(0, "Keys").end()),
     Listed({"Keys"})},
    {"RunningStatusEndsWithItsTrack",
     smf::File(1, 96, {Track().noteOn(0, 1, 60, 100).end(), Track().event(0, {62, 100}).name(0, "Two").end()}),
     Listed({"Two"})},
    // The skipped bodies hold what would read as a name event.
    {"SysExBodySkipped",
     OneTrack(Track().sysex(0, {0xFF, 0x03, 0x01, 'X', 0xF7}).name(0, "After").end()), Listed({"After"})},
    {"SysExEscapeBodySkipped",
     OneTrack(Track().sysex(0, {0xFF, 0x03, 0x01, 'X'}, 0xF7).name(0, "After").end()), Listed({"After"})},
    {"LongSysExSkippedByATwoByteCount",
     OneTrack(Track().sysex(0, Bytes(300, 0x03)).name(0, "After").end()), Listed({"After"})},
    {"OtherMetaEventsSkipped",
     OneTrack(Track()
                  .meta(0, 0x01, Text("not a name"))
                  .tempo(0, 500000)
                  .meta(0, 0x7F, {0xFF, 0x2F, 0x00})
                  .name(0, "After")
                  .end()),
     Listed({"After"})},
    {"EndOfTrackDataIsPassedOver",
     smf::File(1, 96, {Track().meta(0, 0x2F, {1, 2}), Track().name(0, "Next").end()}), Listed({"Next"})},
    {"SystemBytesStandAlone",
     OneTrack(Track()
                  .noteOn(0, 1, 60, 100)
                  .raw({0, 0xF4, 0, 0xF5, 0, 0xF6, 0, 0xF8, 0, 0xF9, 0, 0xFA, 0, 0xFB, 0, 0xFC, 0, 0xFD, 0, 0xFE})
                  .event(0, {62, 100})
                  .name(0, "Clock")
                  .end()),
     Listed({"Clock"})},
    // Time code, song position and song select carry data that has no place in a file.
    {"SongPositionIsCorrupt", OneTrack(Track().raw({0, 0xF2, 0, 0}).name(0, "After").end()), kCorrupt},
    // 0x0FFFFFFF takes four bytes, the most there are; 0x10000000 takes five.
    // At 96 ticks a quarter that many ticks are too long a song to convert.
    {"FourByteDeltaTime", smf::File(0, 0x7000, {Track().noteOn(0x0FFFFFFF, 1, 60, 100).name(0, "Far").end()}),
     Listed({"Far"})},
    {"SongTooLongForTheGrid", OneTrack(Track().noteOn(0x0FFFFFFF, 1, 60, 100).name(0, "Far").end()), kCorrupt},
    {"FiveByteDeltaTimeIsCorrupt", OneTrack(Track().noteOn(0x10000000, 1, 60, 100).name(0, "Far").end()), kCorrupt},
    {"FiveByteSysExCountIsCorrupt", OneTrack(Track().raw({0, 0xF0, 0x81, 0x80, 0x80, 0x80, 0x00}).end()), kCorrupt},
    {"FiveByteMetaCountIsCorrupt", OneTrack(Track().raw({0, 0xFF, 0x01, 0x81, 0x80, 0x80, 0x80, 0x00}).end()),
     kCorrupt},
    // F0, a count of 384, one byte.
    {"SysExCountPastTheEnd", OneTrack(Track().raw({0, 0xF0, 0x83, 0x00, 0xF7})), kCorrupt},
    {"NameCountPastTheEnd", OneTrack(Track().raw({0, 0xFF, 0x03, 0x10, 'P', 'i', 'a', 'n', 'o'})), kCorrupt},
    {"NoEndOfTrack", OneTrack(Track().name(0, "Piano").noteOn(0, 1, 60, 100)), kCorrupt},
    // The chunk's length bounds the track: its events are not read past it.
    {"ChunkLengthBoundsTheTrack",
     smf::Header(1, 2, 96) + ZeroLengthChunk(Track().name(0, "One").end()) +
         ZeroLengthChunk(Track().name(0, "Two").end()),
     kCorrupt},
    {"TruncatedTrack", Prefix(OneTrack(Track().name(0, "One").noteOn(0, 1, 60, 100).end()), 30), kCorrupt},
    {"TrackLengthPastTheEnd",
     smf::Header(0, 1, 96) + Text("MTrk") + Bytes{0xFF, 0xFF, 0xFF, 0xF0} + Track().name(0, "One").end().bytes(),
     kCorrupt},
    // The next track starts where the chunk's length says, whatever is left after the end event.
    {"BytesAfterEndOfTrackArePassedOver",
     smf::File(1, 96, {Track().end().raw({0, 0}), Track().name(0, "Two").end()}), Listed({"Two"})},
    {"BytesAfterTheLastTrackAreNotRead", OneTrack(Track().name(0, "One").end()) + Bytes{0xFF, 0xFF}, Listed({"One"})},
    {"HeaderIdIsChecked",
     Text("RIFF") + Bytes{0, 0, 0, 6, 0, 1, 0, 1, 0, 96} + smf::Chunk("MTrk", Track().name(0, "One").end().bytes()),
     kCorrupt},
    {"ShortHeaderLength",
     Text("MThd") + Bytes{0, 0, 0, 5, 0, 1, 0, 1, 0, 96} + smf::Chunk("MTrk", Track().name(0, "One").end().bytes()),
     kCorrupt},
    // A longer header keeps its extra bytes to itself.
    {"LongerHeaderIsHonoured",
     Text("MThd") + Bytes{0, 0, 0, 8, 0, 1, 0, 1, 0, 96, 0xAB, 0xCD} +
         smf::Chunk("MTrk", Track().name(0, "One").end().bytes()),
     Listed({"One"})},
    {"FormatTwoIsCorrupt", smf::File(2, 96, {Track().name(0, "One").end()}), kCorrupt},
    {"ZeroDivisionIsCorrupt", smf::File(0, 0, {Track().name(0, "One").end()}), kCorrupt},
    {"ZeroTempoIsCorrupt", OneTrack(Track().tempo(0, 0).name(0, "One").end()), kCorrupt},
    {"FewerTracksThanDeclared",
     smf::Header(1, 3, 96) + smf::Chunk("MTrk", Track().name(0, "One").end().bytes()) +
         smf::Chunk("MTrk", Track().name(0, "Two").end().bytes()),
     kCorrupt},
    // Only the declared tracks are read: none, an empty song.
    {"NoTracksDeclared", smf::Header(1, 0, 96) + smf::Chunk("MTrk", Track().name(0, "One").end().bytes()),
     Listed({})},
    {"NoTracksDeclaredNorPresent", smf::Header(1, 0, 96), Listed({})},
    {"ChunkOfAnotherKindIsSkipped",
     smf::Header(1, 2, 96) + smf::Chunk("MTrk", Track().name(0, "One").end().bytes()) +
         smf::Chunk("XFIH", {1, 2, 3}) + smf::Chunk("MTrk", Track().name(0, "Two").end().bytes()),
     Listed({"One", "Two"})},
    {"ChunkOfAnotherKindFirst",
     smf::Header(0, 1, 96) + smf::Chunk("XFIH", {1, 2, 3}) + smf::Chunk("MTrk", Track().name(0, "One").end().bytes()),
     Listed({"One"})},
    {"ChunkIdOfControlBytes",
     smf::Header(0, 1, 96) + smf::Chunk("\x01\x02\x03\x04", {1}) +
         smf::Chunk("MTrk", Track().name(0, "One").end().bytes()),
     kCorrupt},
    {"ShortChunkHeader", smf::Header(1, 1, 96) + Text("MTrk") + Bytes{0, 0}, kCorrupt},
    {"ThirteenByteFile", Prefix(smf::Header(0, 1, 96), 13), kCorrupt},
    {"EmptyFile", {}, kCorrupt},
    {"TextFile", Text("This is not a MIDI file, it only has a .mid name.\n"), kCorrupt},
    {"MissingFile", {}, kCantOpen, Where::kNoFile},
    {"Folder", {}, kCantOpen, Where::kFolder},
    {"Fifo", {}, kCantOpen, Where::kFifo},
    {"EmptyPathIsNoFileChosen", {}, {"Tracks"}, Where::kEmptyPath},
};

INSTANTIATE_TEST_SUITE_P(MidiProbe, MidiProbeListTest, ::testing::ValuesIn(kListCases), test::CaseName());

// Every kind of event, in a file cut after each of its bytes in turn: each
// cut lands in a header or inside a track before its end is read.
TEST(MidiProbeCut, EveryCutOfAFileIsCorrupt)
{
    const Bytes file = smf::File(
        1, 0x7000,
        {Track().name(0, "Conductor").tempo(0, 500000).end(),
         Track()
             .name(0, "Piano")
             .program(0, 1, 3)
             .event(0, {4})
             .noteOn(200, 1, 60, 100)
             .event(0, {64, 100})
             .sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
             .raw({0, 0xF8})
             .noteOff(0x0FFFFFFF, 1, 60)
             .end()});
    test::TempDir dir;
    ASSERT_EQ(ListTrackNames(dir.Write("whole.mid", std::string(file.begin(), file.end()))),
              Listed({"Conductor", "Piano"}));
    for (size_t n = 0; n < file.size(); ++n) {
        const Bytes cut = Prefix(file, n);
        EXPECT_EQ(ListTrackNames(dir.Write("cut.mid", std::string(cut.begin(), cut.end()))), kCorrupt)
            << "cut after " << n << " of " << file.size() << " bytes";
    }
}

// ---- Real files --------------------------------------------------------------

bool IsFormatTwo(const std::string& name)
{
    return name.find("type-2") != std::string::npos || name.find("Format2") != std::string::npos;
}

// Every good file but those of format 2 passes the probe and lists its tracks.
TEST(MidiProbeCorpus, GoodFilesOfFormatZeroAndOneList)
{
    const fs::path dir = test::CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        ++files;
        const std::string name = entry.path().filename().string();
        const bool accepted = ProbeMIDIFile(entry.path().string());
        EXPECT_EQ(accepted, !IsFormatTwo(name)) << name;
        EXPECT_EQ(ListTrackNames(entry.path().string()) == kCorrupt, !accepted) << name;
    }
    EXPECT_GT(files, 0);
}

// Over every real file, good or broken (and under the sanitizers, safely):
// the page calls corrupt exactly what a conversion refuses, and lists the
// names the converter reads.
TEST(MidiProbeCorpus, ListAgreesWithTheConverter)
{
    int files = 0;
    for (const char* kind : {"good", "malformed"}) {
        const fs::path dir = test::CorpusDir() / kind;
        if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
        for (const auto& entry : fs::directory_iterator(dir)) {
            ++files;
            const std::string path = entry.path().string();
            const Lines lines = ListTrackNames(path);
            ConvSettings settings;
            settings.MIDIFileName = path;
            settings.Quantize = ConvSettings::kQuantize64th;
            MIDIfile midi(settings);
            if (!midi.Load()) {
                EXPECT_EQ(lines, kCorrupt) << path << ": " << midi.MIDIErrorText();
                continue;
            }
            Lines names{"Tracks"};
            for (const std::string& name : midi.TrackNames())
                if (!name.empty()) names.push_back(name);
            EXPECT_EQ(lines, names) << path;
        }
    }
    EXPECT_GT(files, 0);
}

} // namespace
} // namespace sevrak
