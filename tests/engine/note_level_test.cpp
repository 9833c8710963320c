// Every note heard at the level the SoundFont gives it: the shipped set,
// imported from the font, converted as a new user converts and played by
// libopenmpt, against libfluidsynth playing the same note on the same font.
// Levels count against velocity 127, so that the font's own loudness and
// the module's mix leave the comparison alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/xm_cells.h"
#include "engine/conv_xm.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/conversion.h"
#include "tests/support/corpus.h"
#include "tests/support/fluid_note.h"
#include "tests/support/module_audio.h"
#include "tests/support/module_check.h"
#include "tests/support/pitch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_conversion.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;
using smf::Track;

constexpr const char* kFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr uint16_t kDivision = 96;
constexpr int kKey = 60;
constexpr double kSeconds = 0.5;  // the note lasts a beat at 120 BPM
constexpr double kTolerance = 1.5;  // dB

struct LevelCase {
    const char* name;
    int velocity, volume, expression;  // controller 7 and 11; -1 = none, as General MIDI starts
};

// The soft end is where a step of the volume column is several dB.
const LevelCase kLevelCases[] = {
    {"v127", 127, -1, -1}, {"v112", 112, -1, -1}, {"v96", 96, -1, -1}, {"v80", 80, -1, -1},
    {"v64", 64, -1, -1},   {"v48", 48, -1, -1},   {"v40", 40, -1, -1}, {"v32", 32, -1, -1},
    {"v28", 28, -1, -1},   {"v24", 24, -1, -1},   {"v20", 20, -1, -1}, {"v16", 16, -1, -1},
    {"cc7 64", 100, 64, -1}, {"cc7 32", 100, 32, -1}, {"cc7 16", 64, 16, -1},
    {"cc11 64", 100, -1, 64}, {"cc11 24", 100, -1, 24}, {"cc7 40 cc11 40 v40", 40, 40, 40},
};

double Decibels(const std::vector<float>& mono, double rate)
{
    const auto from = static_cast<size_t>(rate * 0.02);
    const auto to = static_cast<size_t>(rate * kSeconds);
    return 20 * std::log10(test::Rms(mono, from, std::min(to, mono.size()) - from) + 1e-12);
}

class NoteLevels {
public:
    explicit NoteLevels(int program) : program_(program), synth_(kFont) {}

    bool Ready() const { return synth_.Loaded() && std::filesystem::exists(SEVRAK_SHIPPED_PATCH_SET); }

    double Module(const LevelCase& k)
    {
        Track t;
        t.program(0, 1, program_);
        if (k.volume >= 0) t.controller(0, 1, 7, k.volume);
        if (k.expression >= 0) t.controller(0, 1, 11, k.expression);
        t.noteOn(0, 1, kKey, k.velocity).noteOff(kDivision, 1, kKey);
        const std::string midi = dir_.Path("note.mid"), module = dir_.Path("note.xm");
        EXPECT_TRUE(smf::WriteFile(midi, smf::File(0, kDivision, {t.end(2 * kDivision)})));
        EXPECT_EQ(test::ConvertLikeAUser(midi, module), "");
        const std::string bytes = test::ReadBytes(fs::path(module));
        const std::vector<float> stereo =
            test::RenderModule(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        std::vector<float> mono(stereo.size() / test::kStereo);
        for (size_t i = 0; i < mono.size(); ++i) mono[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        return Decibels(mono, kModuleRate);
    }

    double Synth(const LevelCase& k)
    {
        synth_.SetVolume(k.volume >= 0 ? k.volume : 100);
        synth_.SetExpression(k.expression >= 0 ? k.expression : 127);
        return Decibels(synth_.Render(0, program_, kKey, k.velocity, kSeconds + 0.05), test::FluidNotes::kRate);
    }

private:
    int program_;
    test::FluidNotes synth_;
    test::TempDir dir_;
};

class NoteLevelTest : public ::testing::TestWithParam<int> {};

// Piano and oboe: before, piano velocities up to 24 were silent and 28 to
// 40 several dB off; oboe velocities 16 to 28 all played one level.
TEST_P(NoteLevelTest, EachVelocityAndControllerPlaysTheSynthesizersLevel)
{
    NoteLevels levels(GetParam());
    if (!levels.Ready()) GTEST_SKIP() << kFont << " or the shipped set is not here";
    const double oursFull = levels.Module(kLevelCases[0]);
    const double theirsFull = levels.Synth(kLevelCases[0]);
    for (const LevelCase& k : kLevelCases) {
        const double ours = levels.Module(k) - oursFull;
        const double theirs = levels.Synth(k) - theirsFull;
        EXPECT_NEAR(ours, theirs, kTolerance) << k.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, NoteLevelTest, ::testing::Values(0, 68));

// A note soft at its start whose channel swells before it ends must not
// play the quiet copy, whose top is 18 dB down: its loud part plays as a
// note started at that level. The hold pedal keeps the note going past
// its note-off.
TEST(NoteLevel, ASoftStartThatSwellsReachesTheLoudLevel)
{
    NoteLevels levels(0);
    if (!levels.Ready()) GTEST_SKIP() << kFont << " or the shipped set is not here";
    test::TempDir dir;
    auto render = [&](const Track& track) {
        const std::string midi = dir.Path("swell.mid"), module = dir.Path("swell.xm");
        Track t = track;
        EXPECT_TRUE(smf::WriteFile(midi, smf::File(0, kDivision, {t.end(4 * kDivision)})));
        EXPECT_EQ(test::ConvertLikeAUser(midi, module), "");
        const std::string bytes = test::ReadBytes(fs::path(module));
        const std::vector<float> stereo =
            test::RenderModule(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        std::vector<float> left(stereo.size() / test::kStereo);
        for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
        // The second half of the second beat.
        const auto from = static_cast<size_t>(kModuleRate * 0.75);
        return 20 * std::log10(test::Rms(left, from, static_cast<size_t>(kModuleRate * 0.2)) + 1e-12);
    };
    const double loud = render(Track().program(0, 1, 0).noteOn(0, 1, kKey, 64).noteOff(2 * kDivision, 1, kKey));
    const double swell = render(Track()
                                    .program(0, 1, 0)
                                    .controller(0, 1, 11, 20)
                                    .noteOn(0, 1, kKey, 64)
                                    .controller(kDivision, 1, 11, 127)
                                    .noteOff(kDivision, 1, kKey));
    EXPECT_NEAR(swell, loud, 0.5);
    const double held = render(Track()
                                   .program(0, 1, 0)
                                   .controller(0, 1, 11, 20)
                                   .controller(0, 1, 64, 127)
                                   .noteOn(0, 1, kKey, 64)
                                   .noteOff(kDivision / 2, 1, kKey)
                                   .controller(kDivision / 2, 1, 11, 127)
                                   .controller(kDivision, 1, 64, 0));
    EXPECT_NEAR(held, loud, 0.5) << "held by the pedal";
}

// Notes at the very bottom of the range, on a plain XI: a note the file
// leaves sounding gets the quietest volume rather than 0, on either curve;
// one its channel silences keeps 0, and "Ignore 0 volume notes" still drops
// notes whose level comes to 0.
struct QuietCase {
    const char* name;
    int16_t curve;
    int velocity, volume, expression;
    bool ignoreZero;
    int column;  // -1: the note is dropped
};

const QuietCase kQuietCases[] = {
    {"GeneralMidiVelocityOne", ConvSettings::kVolumeGeneralMidi, 1, 100, 127, false, 1},
    {"GeneralMidiVolumeOne", ConvSettings::kVolumeGeneralMidi, 127, 1, 127, false, 1},
    {"GeneralMidiVolumeZero", ConvSettings::kVolumeGeneralMidi, 127, 0, 127, false, 0},
    {"GeneralMidiExpressionZero", ConvSettings::kVolumeGeneralMidi, 127, 100, 0, false, 0},
    {"LinearVolumeOne", ConvSettings::kVolumeLinear, 1, 1, 127, false, 1},
    {"LinearVolumeZero", ConvSettings::kVolumeLinear, 127, 0, 127, false, 0},
    {"IgnoredWhenItsLevelIsZero", ConvSettings::kVolumeGeneralMidi, 1, 100, 127, true, -1},
};

class QuietNoteTest : public ::testing::TestWithParam<QuietCase> {};

TEST_P(QuietNoteTest, SoundsUnlessTheFileSilencesIt)
{
    const QuietCase& k = GetParam();
    test::TempDir dir;
    xi::Sample tone{.name = "tone", .loopType = 1, .loopStart = 0, .loopLength = 200};
    for (int i = 0; i < 200; ++i) tone.points.push_back(i < 100 ? 40 : -40);
    const xi::Bytes bytes = xi::Build(xi::Instrument{.name = "tone", .samples = {tone}});
    ConvSettings settings;
    settings.Channels = 2;
    settings.DrumChan = 0;
    settings.VolumeCurve = k.curve;
    settings.IgnoreZeroVol = k.ignoreZero ? 1 : 0;
    settings.Inst[0] = dir.Write("tone.xi", std::string(bytes.begin(), bytes.end()));
    Track t;
    t.program(0, 1, 0).controller(0, 1, 7, k.volume).controller(0, 1, 11, k.expression);
    t.noteOn(0, 1, kKey, k.velocity).noteOff(kDivision, 1, kKey);
    test::Conversion c(smf::File(0, kDivision, {t.end(2 * kDivision)}), settings);
    ASSERT_TRUE(c.Convert()) << c.error;
    const XMCell& cell = c.Cell(0, 0, 0);
    if (k.column < 0) {
        // At most the silent note that starts libmikmod's clock.
        EXPECT_TRUE(cell.note == 0 || cell.volume == XMCell::kSetVolume);
        EXPECT_EQ(c.Stats().lostZeroVolume, 1);
        EXPECT_EQ(c.Stats().notes, 0);
        return;
    }
    EXPECT_EQ(cell.note, kKey + 1);
    EXPECT_EQ(cell.volume, XMCell::kSetVolume + k.column);
    EXPECT_EQ(c.Stats().notes, 1);
}

INSTANTIATE_TEST_SUITE_P(NoteLevel, QuietNoteTest, ::testing::ValuesIn(kQuietCases), test::CaseName());

// The instrument table holds 126 instruments: a soft note's quiet copy
// never takes the room of a program the song plays later; the note plays
// the instrument itself then.
TEST(NoteLevel, AQuietCopyLeavesRoomForTheSongsPrograms)
{
    test::TempDir dir;
    xi::Sample tone{.name = "tone", .loopType = 1, .loopStart = 0, .loopLength = 200};
    for (int i = 0; i < 200; ++i) tone.points.push_back(i < 100 ? 40 : -40);
    const xi::Bytes bytes = xi::Build(xi::Instrument{.name = "tone", .samples = {tone}});
    constexpr int kTablePrograms = 126;
    for (bool crowded : {false, true}) {
        SCOPED_TRACE(crowded ? "crowded" : "roomy");
        ConvSettings settings;
        settings.Channels = 4;
        settings.DrumChan = 0;
        const int programs = crowded ? kTablePrograms : 2;
        for (int p = 0; p < programs; ++p)
            settings.Inst[p] = dir.Write("tone" + std::to_string(p) + ".xi", std::string(bytes.begin(), bytes.end()));
        Track t;
        t.program(0, 1, 0).noteOn(0, 1, kKey, 20).noteOff(kDivision / 4, 1, kKey);
        for (int p = 1; p < programs; ++p) t.program(0, 2, p).noteOn(0, 2, kKey, 100).noteOff(kDivision / 4, 2, kKey);
        test::Conversion c(smf::File(0, kDivision, {t.end()}), settings);
        ASSERT_TRUE(c.Convert()) << c.error;
        EXPECT_EQ(c.Stats().lostInstruments, 0);
        EXPECT_EQ(c.Stats().notes, programs);
        EXPECT_EQ(c.Cell(0, 0, 0).instrument, crowded ? 1 : 2) << "the quiet copy only where there is room";
    }
}

// A quiet copy holds only the samples its notes play: soft notes below the
// split of a two-sample XI leave the copy's upper sample without points,
// the instrument itself keeps both, and the soft note sounds.
TEST(NoteLevel, AQuietCopyKeepsOnlyTheSamplesItsNotesPlay)
{
    constexpr int kSplit = 64;
    test::TempDir dir;
    xi::Instrument two{.name = "two"};
    for (int n = 0; n < 2; ++n) {
        xi::Sample tone{.name = "tone", .loopType = 1, .loopStart = 0, .loopLength = 200};
        for (int i = 0; i < 200; ++i) tone.points.push_back(i < 100 ? 400 : -400);
        two.samples.push_back(tone);
    }
    for (int k = kSplit; k < 96; ++k) two.keyMap[static_cast<size_t>(k)] = 1;
    const xi::Bytes bytes = xi::Build(two);
    ConvSettings settings;
    settings.Channels = 2;
    settings.DrumChan = 0;
    settings.Inst[0] = dir.Write("two.xi", std::string(bytes.begin(), bytes.end()));
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, kKey, 20).noteOff(kDivision, 1, kKey);
    t.noteOn(0, 1, kSplit + 4, 100).noteOff(kDivision, 1, kSplit + 4);
    test::Conversion c(smf::File(0, kDivision, {t.end(2 * kDivision)}), settings);
    ASSERT_TRUE(c.Convert()) << c.error;
    std::vector<uint8_t> module;
    ASSERT_TRUE(c.engine->WriteXMToMemory(module));
    const bench::XmModule m = bench::ReadXmCells(module);
    ASSERT_EQ(m.instruments.size(), 2u) << "the instrument and its quiet copy";
    // The soft note starts the song, the loud one a beat later.
    ASSERT_EQ(c.Cell(0, 0, 0).note, kKey + 1);
    const int quiet = c.Cell(0, 0, 0).instrument - 1;
    const int loud = c.Cell(0, 16, 0).note != 0 ? 0 : 1;
    ASSERT_EQ(c.Cell(0, 16, loud).note, kSplit + 5);
    ASSERT_EQ(c.Cell(0, 16, loud).instrument - 1, 1 - quiet) << "the loud note plays the instrument itself";
    EXPECT_GT(m.instruments[1 - quiet].samples.at(1).length, 0u);
    EXPECT_GT(m.instruments[quiet].samples.at(0).length, 0u);
    EXPECT_EQ(m.instruments[quiet].samples.at(1).length, 0u);
    const std::vector<float> wave = test::RenderModule(module);
    EXPECT_GT(test::Rms(wave, 0, wave.size() / 2), 0);
}

// Where every channel has an effect in the first row, the half global
// volume goes into the instruments' points: the notes play as loud as the
// same notes a beat later, after a first row with room for it, and their
// volume columns are the same.
TEST(NoteLevel, AFullFirstRowCostsTheVolumeColumnsNothing)
{
    if (!std::filesystem::exists(SEVRAK_SHIPPED_PATCH_SET)) GTEST_SKIP() << "no shipped set";
    test::TempDir dir;
    struct Rendered {
        double db;
        std::vector<int> columns;
    };
    auto render = [&](uint32_t start) {
        constexpr int kKeys[] = {48, 55, 60, 64, 67, 72};
        Track t;
        for (int c = 1; c <= 6; ++c) t.program(0, c, 0);
        for (int c = 1; c <= 6; ++c) t.noteOn(c == 1 ? start : 0, c, kKeys[c - 1], 20 + 15 * c);
        for (int c = 1; c <= 6; ++c) t.noteOff(c == 1 ? kDivision : 0, c, kKeys[c - 1]);
        const std::string midi = dir.Path("row.mid"), module = dir.Path("row.xm");
        EXPECT_TRUE(smf::WriteFile(midi, smf::File(0, kDivision, {t.end(2 * kDivision)})));
        EXPECT_EQ(test::ConvertLikeAUser(midi, module), "");
        test::PlayedModule played(module);
        Rendered r;
        const int row = start == 0 ? 0 : 16;
        for (int c = 0; c < played.Channels(); ++c)
            if (const test::SeenCell cell = played.Cell(0, row, c); cell.note != 0) r.columns.push_back(cell.volume);
        std::sort(r.columns.begin(), r.columns.end());
        const std::string bytes = test::ReadBytes(fs::path(module));
        const std::vector<float> stereo =
            test::RenderModule(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        const auto from = static_cast<size_t>(kModuleRate * (start == 0 ? 0.05 : 0.55)) * test::kStereo;
        std::vector<float> part(stereo.begin() + static_cast<std::ptrdiff_t>(from),
                                stereo.begin() + static_cast<std::ptrdiff_t>(from + kModuleRate / 4 * test::kStereo));
        r.db = 20 * std::log10(test::Rms(part, 0, part.size()) + 1e-12);
        return r;
    };
    const Rendered full = render(0), room = render(kDivision);
    ASSERT_EQ(full.columns.size(), 6u);
    EXPECT_EQ(full.columns, room.columns);
    EXPECT_NEAR(full.db, room.db, 0.2);
}

// ---- Real songs -------------------------------------------------------------------

bool Silencing(const MIDIEvent& e)
{
    return e.kind() == MIDIEvent::kController && e.data2 == 0 &&
           (e.data1 == MIDIEvent::kChannelVolume || e.data1 == MIDIEvent::kExpression);
}

// The note-ons of `midi` that the file itself silences: on a channel whose
// volume or expression is 0 then, or is set to 0 later in the note's row,
// perhaps at its tick (a note-on of velocity 0 is a note-off).
int SilencedNotes(const MIDIfile& midi, const ConvSettings& settings)
{
    std::vector<int> volume(17, settings.DefVolume), expression(17, settings.DefExpression);
    int silenced = 0;
    for (size_t b = 0; b < midi.Blocks().size(); ++b)
        for (int row = 0; row < midi.BlockRows(b); ++row) {
            const std::vector<MIDIEvent>& events = midi.Blocks()[b].Row(row);
            for (auto at = events.begin(); at != events.end(); ++at) {
                const MIDIEvent& e = *at;
                const int kind = e.kind();
                const int c = e.channel();
                if (kind == MIDIEvent::kNoteOn && e.data2 != 0 &&
                    (volume[c] == 0 || expression[c] == 0 ||
                     std::any_of(at, events.end(), [&](const MIDIEvent& o) { return o.channel() == c && Silencing(o); })))
                    ++silenced;
                if (kind != MIDIEvent::kController) continue;
                if (e.data1 == MIDIEvent::kChannelVolume) volume[c] = e.data2;
                if (e.data1 == MIDIEvent::kExpression) expression[c] = e.data2;
                if (e.data1 == MIDIEvent::kResetAllControllers) {
                    volume[c] = settings.DefVolume;
                    expression[c] = settings.DefExpression;
                }
            }
        }
    return silenced;
}

// No module of the corpus holds a note at volume 0 that the MIDI file did
// not silence; before, a tenth of some songs' notes did, counted as written.
TEST(NoteLevelCorpus, NoSoundingNoteIsWrittenSilent)
{
    const fs::path dir = test::CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    if (!fs::exists(SEVRAK_SHIPPED_PATCH_SET)) GTEST_SKIP() << "no shipped set";
    test::TempDir work;
    int songs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        int silenced = 0;
        const std::string module = work.Path("song.xm");
        const std::string error = test::ConvertLikeAUser(entry.path().string(), module, [&](const MIDIfile& midi) {
            silenced = SilencedNotes(midi, ConvSettings{});
        });
        if (!error.empty()) continue;
        test::PlayedModule played(module);
        int silent = 0;
        // The song's first row may hold one note at volume 0 of no MIDI
        // note's, which starts libmikmod's clock (PlaceSilentNote).
        const int firstPattern = played.module().get_order_pattern(0);
        int clockNotes = 0;
        for (int p = 0; p < played.Patterns(); ++p)
            for (int row = 0; row < played.module().get_pattern_num_rows(p); ++row)
                for (int c = 0; c < played.Channels(); ++c) {
                    const test::SeenCell cell = played.Cell(p, row, c);
                    if (cell.note < 1 || cell.note > 96 || cell.volume != 0) continue;
                    if (p == firstPattern && row == 0 && clockNotes == 0)
                        ++clockNotes;
                    else
                        ++silent;
                }
        EXPECT_LE(silent, silenced);
        ++songs;
        fs::remove(module);
    }
    EXPECT_GT(songs, 25);
}

} // namespace
} // namespace sevrak
