// Our modules in libmikmod, a third player, judged against the MIDI time and
// against libopenmpt: libmikmod times its ticks at 125 BPM until a voice with
// sample points plays, so a song whose first row starts no note on its first
// tick gets a note at volume 0 there, which must start it at the module's
// tempo and change nothing that libopenmpt or libxmp render. A module of a
// song without notes must load in it too.
#include <gtest/gtest.h>

#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "engine/instrument_cache.h"
#include "engine/xm_writer.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/corpus.h"
#include "tests/support/mikmod_play.h"
#include "tests/support/module_audio.h"
#include "tests/support/module_timing.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_conversion.h"
#include "tests/support/xi_writer.h"
#include "tests/support/xm_check.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;
using smf::Track;
using test::PrintTo;

constexpr int kRate = 48000;
constexpr uint16_t kDivision = 96;
constexpr uint32_t kQuarter = kDivision;
constexpr int kThreshold = 64;            // of 32767: what counts as sound in every player
constexpr double kSameOnset = 0.001;      // seconds: the players agree on the frame, give or take their mixers
constexpr uint8_t kSilentVolume = 0x10;   // volume column: set volume 0
constexpr uint8_t kSampleOffset = 9;

// A looped square wave, loud from its first point, so that every player's
// first sound is the note's first frame.
std::string WriteSquareXI(const test::TempDir& dir)
{
    xi::Sample square{.name = "square", .sixteenBit = true, .loopType = 1, .loopStart = 0, .loopLength = 2 * 80};
    for (int i = 0; i < 80; ++i) square.points.push_back(i < 40 ? 12000 : -12000);
    const xi::Bytes bytes = xi::Build({.name = "square", .samples = {square}});
    return dir.Write("square.xi", std::string(bytes.begin(), bytes.end()));
}

// A kit whose middle keys play nothing and whose snare no song here plays,
// so that the silent note must find the kick: the writer drops the snare.
std::string WriteKitXI(const test::TempDir& dir)
{
    xi::Instrument kit{.name = "kit"};
    xi::Sample kick{.name = "kick", .sixteenBit = true};
    for (int i = 0; i < 4000; ++i) kick.points.push_back(i % 60 < 30 ? 12000 : -12000);
    xi::Sample snare{.name = "snare", .points = std::vector<int32_t>(500, 60)};
    kit.samples = {xi::Sample::Empty(), kick, snare};
    kit.keyMap[36] = 1;
    kit.keyMap[38] = 2;
    const xi::Bytes bytes = xi::Build(kit);
    return dir.Write("kit.xi", std::string(bytes.begin(), bytes.end()));
}

// Seconds to the first frame louder than kThreshold in libopenmpt; -1: none.
double OpenMptFirstSound(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), &openmpt_log_func_silent, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr),
        openmpt_module_destroy);
    if (!mod) return -1;
    openmpt_module_set_repeat_count(mod.get(), 0);
    std::vector<float> block(512 * 2);
    int64_t frame = 0;
    while (const size_t got = openmpt_module_read_interleaved_float_stereo(mod.get(), kRate, 512, block.data())) {
        for (size_t i = 0; i < 2 * got; ++i)
            if (std::fabs(block[i]) * 32768 > kThreshold) return static_cast<double>(frame + static_cast<int64_t>(i / 2)) / kRate;
        frame += static_cast<int64_t>(got);
    }
    return -1;
}

std::vector<int16_t> XmpWave(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> wave;
    std::unique_ptr<char, decltype(&xmp_free_context)> ctx(xmp_create_context(), xmp_free_context);
    std::vector<uint8_t> copy = bytes;
    if (xmp_load_module_from_memory(ctx.get(), copy.data(), static_cast<long>(copy.size())) != 0) return wave;
    if (xmp_start_player(ctx.get(), kRate, 0) == 0) {
        xmp_frame_info info;
        while (xmp_play_frame(ctx.get()) == 0) {
            xmp_get_frame_info(ctx.get(), &info);
            if (info.loop_count > 0) break;
            const auto* samples = static_cast<const int16_t*>(info.buffer);
            wave.insert(wave.end(), samples, samples + info.buffer_size / 2);
        }
        xmp_end_player(ctx.get());
    }
    xmp_release_module(ctx.get());
    return wave;
}

// The cells of the first row that sound nothing: a note at volume 0.
std::vector<int> SilentNoteChannels(const Pattern& first)
{
    std::vector<int> channels;
    for (int d = 0; d < first.channels(); ++d) {
        const XMCell& cell = first.at(0, d);
        if (cell.note >= 1 && cell.note <= XMCell::kMaxNote && cell.instrument != 0 && cell.volume == kSilentVolume)
            channels.push_back(d);
    }
    return channels;
}

// ---- The start of a song ---------------------------------------------------------

struct StartCase {
    const char* name;
    Track (*song)();
    int16_t quantize;
    bool drums;
    double firstNote;   // seconds, by the tempo map
    double row;         // seconds of a row at the first note's tempo
    bool silentCell;    // whether the first row needs the silent note
    int notes;          // of the song
};

// 240 BPM (250000 us a quarter), the first note after eight silent beats.
Track FastSilentStart()
{
    Track t;
    t.tempo(0, 250000).program(0, 1, 0).noteOn(8 * kQuarter, 1, 60, 100).noteOff(kQuarter, 1, 60);
    return t.noteOn(0, 1, 64, 100).noteOff(kQuarter, 1, 64);
}

// 40 BPM: libmikmod's ticks are shorter than the module's, and it starts early.
Track SlowSilentStart()
{
    Track t;
    t.tempo(0, 1500000).program(0, 1, 0).noteOn(3 * kQuarter, 1, 60, 100).noteOff(kQuarter, 1, 60);
    return t;
}

// 120 BPM for two beats (1 s), then 200 BPM for six (1.8 s) before the first note.
Track TempoChangeBeforeTheFirstNote()
{
    Track t;
    t.tempo(0, 500000).program(0, 1, 0).tempo(2 * kQuarter, 300000).noteOn(6 * kQuarter, 1, 60, 100);
    return t.noteOff(kQuarter, 1, 60);
}

// At 1/16 a row is 24 ticks; the first note starts on tick 10 of the first
// row, through a note delay, 10 / 96 of a 0.3 s beat in.
Track DelayedFirstNote()
{
    Track t;
    t.tempo(0, 300000).program(0, 1, 0).noteOn(10, 1, 60, 100).noteOff(kQuarter, 1, 60);
    return t;
}

Track DrumsAfterSilence()
{
    Track t;
    t.tempo(0, 250000).noteOn(8 * kQuarter, 10, 36, 100).noteOff(kQuarter, 10, 36);
    return t;
}

// Four notes at once on four channels: the silent note must end its voice
// before its channel's first note.
Track EveryChannelPlays()
{
    Track t;
    t.tempo(0, 250000).program(0, 1, 0).noteOn(8 * kQuarter, 1, 60, 100);
    for (int key : {64, 67, 72}) t.noteOn(0, 1, key, 100);
    for (int key : {60, 64, 67, 72}) t.noteOff(key == 60 ? kQuarter : 0, 1, key);
    return t;
}

Track NoteAtTheStart()
{
    Track t;
    t.tempo(0, 250000).program(0, 1, 0).noteOn(0, 1, 60, 100).noteOff(kQuarter, 1, 60);
    return t;
}

const StartCase kStarts[] = {
    {"FastSilentStart", FastSilentStart, ConvSettings::kQuantize32nd, false, 2.0, 0.25 / 8, true, 2},
    {"SlowSilentStart", SlowSilentStart, ConvSettings::kQuantize64th, false, 4.5, 1.5 / 16, true, 1},
    {"TempoChangeBeforeTheFirstNote", TempoChangeBeforeTheFirstNote, ConvSettings::kQuantize32nd, false, 2.8,
     0.3 / 8, true, 1},
    {"DelayedFirstNote", DelayedFirstNote, ConvSettings::kQuantize16th, false, 10.0 / 96 * 0.3, 0.3 / 4, true, 1},
    {"DrumsAfterSilence", DrumsAfterSilence, ConvSettings::kQuantize32nd, true, 2.0, 0.25 / 8, true, 1},
    {"EveryChannelPlays", EveryChannelPlays, ConvSettings::kQuantize32nd, false, 2.0, 0.25 / 8, true, 4},
    {"NoteAtTheStart", NoteAtTheStart, ConvSettings::kQuantize32nd, false, 0.0, 0.25 / 8, false, 1},
};

class MikmodStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(MikmodStartTest, FirstNoteSoundsAtTheMidiTimeAsInLibopenmpt)
{
    const StartCase& c = GetParam();
    const test::TempDir dir;
    ConvSettings settings;
    settings.Channels = 4;
    settings.Quantize = c.quantize;
    settings.DrumChan = c.drums ? 10 : 0;
    settings.Inst[0] = WriteSquareXI(dir);
    if (c.drums) settings.DrumInst[0] = WriteKitXI(dir);
    MIDIfile midi(settings);
    ASSERT_TRUE(midi.LoadBytes(smf::File(0, kDivision, {c.song().end()})));
    ConvXM engine(midi, settings);
    ASSERT_TRUE(engine.Convert()) << engine.ConvErrorText();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(engine.WriteXMToMemory(bytes)) << engine.ConvErrorText();
    EXPECT_EQ(test::CheckXM(bytes), std::vector<std::string>{});

    const std::vector<Pattern>& patterns = engine.Patterns();
    const std::vector<int> silent = SilentNoteChannels(patterns[engine.Header().order[0]]);
    ASSERT_EQ(silent.size(), c.silentCell ? 1u : 0u);
    EXPECT_EQ(engine.Stats().notes, c.notes) << "the silent note is no note of the song's";
    if (c.silentCell) {
        // A channel that plays no note of the song takes it where there is one.
        const XMCell& cell = patterns[engine.Header().order[0]].at(0, silent[0]);
        EXPECT_EQ(cell.effect == kSampleOffset, std::string(c.name) == "EveryChannelPlays");
    }

    const test::MikmodPlay mikmod = test::PlayMikmod(bytes, kRate, kThreshold);
    ASSERT_TRUE(mikmod.loaded);
    const double openmpt = OpenMptFirstSound(bytes);
    ASSERT_GE(openmpt, 0);
    EXPECT_NEAR(mikmod.firstSound, openmpt, kSameOnset);
    EXPECT_NEAR(mikmod.firstSound, c.firstNote, c.row);
    if (!c.silentCell) return;

    // The same module without the silent note: the writer gives the engine's
    // bytes for the engine's patterns, so the two differ in that cell alone.
    InstrumentCache cache;
    std::vector<uint8_t> same, without;
    ASSERT_TRUE(WriteModuleToMemory(same, engine.Header(), patterns, engine.Stats(), settings, cache));
    ASSERT_EQ(same, bytes);
    std::vector<Pattern> bare = patterns;
    XMCell& bareCell = bare[engine.Header().order[0]].at(0, silent[0]);
    bareCell.note = bareCell.instrument = bareCell.volume = 0;
    if (bareCell.effect == kSampleOffset) bareCell.effect = bareCell.param = 0;  // a tempo there stays
    ASSERT_TRUE(WriteModuleToMemory(without, engine.Header(), bare, engine.Stats(), settings, cache));

    // libmikmod alone hears the difference: it starts the song at 125 BPM without it.
    const test::MikmodPlay late = test::PlayMikmod(without, kRate, kThreshold);
    ASSERT_TRUE(late.loaded);
    EXPECT_GT(std::fabs(late.firstSound - openmpt), kSameOnset) << "the fixture does not show the fault";

    const std::vector<float> openmptWith = test::RenderModule(bytes), openmptWithout = test::RenderModule(without);
    ASSERT_FALSE(openmptWith.empty());
    EXPECT_TRUE(openmptWith == openmptWithout) << "libopenmpt renders the silent note";
    const std::vector<int16_t> xmpWith = XmpWave(bytes), xmpWithout = XmpWave(without);
    ASSERT_FALSE(xmpWith.empty());
    EXPECT_TRUE(xmpWith == xmpWithout) << "libxmp renders the silent note";
}

INSTANTIATE_TEST_SUITE_P(Songs, MikmodStartTest, ::testing::ValuesIn(kStarts), test::CaseName());

// ---- Songs without notes ------------------------------------------------------------

struct NotelessCase {
    const char* name;
    Track (*song)();
};

Track NoEvents()
{
    return Track();
}

// Notes of a program the patch set has no XI for: none is written.
Track NotesOfAMissingProgram()
{
    Track t;
    t.program(0, 1, 5).noteOn(0, 1, 60, 100).noteOff(kQuarter, 1, 60);
    return t;
}

const NotelessCase kNoteless[] = {{"NoEvents", NoEvents}, {"NotesOfAMissingProgram", NotesOfAMissingProgram}};

class NotelessModuleTest : public ::testing::TestWithParam<NotelessCase> {};

TEST_P(NotelessModuleTest, LoadsInEveryPlayerWithOneSoundlessInstrument)
{
    const test::TempDir dir;
    ConvSettings settings;
    settings.Channels = 2;
    settings.DrumChan = 0;
    settings.Inst[0] = WriteSquareXI(dir);
    MIDIfile midi(settings);
    ASSERT_TRUE(midi.LoadBytes(smf::File(0, kDivision, {GetParam().song().end()})));
    ConvXM engine(midi, settings);
    ASSERT_TRUE(engine.Convert()) << engine.ConvErrorText();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(engine.WriteXMToMemory(bytes)) << engine.ConvErrorText();
    EXPECT_EQ(engine.Stats().instruments, 0) << "the report counts the song's instruments";

    EXPECT_EQ(test::CheckXM(bytes), std::vector<std::string>{});
    EXPECT_TRUE(test::PlayMikmod(bytes).loaded);
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(bytes.data(), bytes.size(), &openmpt_log_func_silent, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr),
        openmpt_module_destroy);
    ASSERT_TRUE(mod);
    EXPECT_EQ(openmpt_module_get_num_instruments(mod.get()), 1);
    EXPECT_EQ(openmpt_module_get_num_samples(mod.get()), 1);
    std::unique_ptr<char, decltype(&xmp_free_context)> ctx(xmp_create_context(), xmp_free_context);
    ASSERT_EQ(xmp_load_module_from_memory(ctx.get(), bytes.data(), static_cast<long>(bytes.size())), 0);
    xmp_module_info info;
    xmp_get_module_info(ctx.get(), &info);
    EXPECT_EQ(info.mod->smp, 1);
    EXPECT_EQ(info.mod->xxs[0].len, 0);
    xmp_release_module(ctx.get());
    const std::vector<float> wave = test::RenderModule(bytes);
    EXPECT_TRUE(std::all_of(wave.begin(), wave.end(), [](float s) { return s == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Songs, NotelessModuleTest, ::testing::ValuesIn(kNoteless), test::CaseName());

// ---- The corpus ----------------------------------------------------------------------

// Every song loads in libmikmod; those whose first note comes after silent
// rows (libmikmod played them up to 0.7 s late) start there within a row.
TEST(MikmodCorpusTest, EverySongLoadsAndTheLateStartersStartOnTime)
{
    const fs::path dir = test::CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    const std::set<std::string> lateStarters = {"nfmf_Yubatake_GameOver.mid", "noteseq_example_complex.mid",
                                                "jazz_test-2-tracks-type-0.mid", "tonejs_bach_bach_format0.mid"};
    const test::TempDir scratch;
    int loaded = 0, timed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        const std::string module = scratch.Path(name + ".xm");
        if (!test::ConvertLikeAUser(entry.path().string(), module).empty()) continue;
        const std::vector<char> read = test::ReadModule(module);
        const std::vector<uint8_t> bytes(read.begin(), read.end());
        const bool late = lateStarters.count(name) != 0;
        const test::MikmodPlay mikmod = test::PlayMikmod(bytes, kRate, kThreshold, late ? 5 : 0.1);
        EXPECT_TRUE(mikmod.loaded) << name;
        loaded += mikmod.loaded;
        if (!late) continue;
        // Within the row the first sound falls in, as libopenmpt plays it.
        const std::vector<test::PlayedRow> rows = test::PlayRows(read, test::Player::kOpenMpt, kRate);
        const double openmpt = OpenMptFirstSound(bytes);
        size_t r = 0;
        while (r + 2 < rows.size() && rows[r + 1].seconds <= openmpt) ++r;
        ASSERT_GE(rows.size(), r + 2) << name;
        EXPECT_NEAR(mikmod.firstSound, openmpt, rows[r + 1].seconds - rows[r].seconds) << name;
        ++timed;
    }
    EXPECT_GT(loaded, 25);
    EXPECT_EQ(timed, static_cast<int>(lateStarters.size()));
}

} // namespace
} // namespace sevrak
