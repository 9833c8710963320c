#include "engine/xm_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <csignal>

#include <sys/resource.h>
#include <xmp.h>

#include "engine/conv_xm.h"
#include "engine/report.h"
#include "instruments/last_error.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/module_check.h"
#include "tests/support/odd_xi_fields.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"
#include "tests/support/xm_check.h"

namespace sevrak {
namespace {

using smf::Track;
using test::PrintTo;

// ---- Packing ------------------------------------------------------------------------

struct PackCase {
    const char* name;
    XMCell cell;
    std::vector<uint8_t> packed;
};

class PackCellTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackCellTest, CellIsPackedAsPlayersRead)
{
    Pattern pattern(2);
    pattern.at(0, 0) = GetParam().cell;
    const std::vector<uint8_t> packed = PackPattern(pattern);
    ASSERT_EQ(packed.size(), GetParam().packed.size() + 127u);  // every other cell is 0x80
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.begin() + GetParam().packed.size()), GetParam().packed);
    EXPECT_EQ(packed.back(), 0x80);
}

const PackCase kPackCases[] = {
    {"EmptyCellIsOneFlagByte", {}, {0x80}},
    {"FullCellHasNoFlagByte", {61, 1, 0x50, 15, 7}, {61, 1, 0x50, 15, 6}},
    {"PanZeroKeepsItsParameter", {0, 0, 0, XMCell::kPanEffect, 1}, {0x98, 8, 0}},
    {"NoteAndVolume", {97, 0, 0x20, 0, 0}, {0x85, 97, 0x20}},
    {"VibratoWithoutParameter", {0, 0, 0, XMCell::kVibratoEffect, 0}, {0x88, 4}},
};

INSTANTIATE_TEST_SUITE_P(Xm, PackCellTest, ::testing::ValuesIn(kPackCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Whole modules -----------------------------------------------------------------

std::string WriteXI(const test::TempDir& dir, const std::string& name, const xi::Instrument& instrument)
{
    const xi::Bytes bytes = xi::Build(instrument);
    return dir.Write(name, std::string(bytes.begin(), bytes.end()));
}

xi::Sample Ramp(int frames, bool sixteenBit, int8_t relativeNote = 0)
{
    xi::Sample s;
    s.name = "ramp";
    s.sixteenBit = sixteenBit;
    s.relativeNote = relativeNote;
    for (int i = 0; i < frames; ++i) s.points.push_back(sixteenBit ? (i * 37) % 60000 - 30000 : (i % 200) - 100);
    return s;
}

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest()
    {
        settings_.Channels = 4;
        settings_.DrumChan = 0;
        xi::Instrument piano;
        piano.name = "Piano";
        piano.samples = {Ramp(1000, false)};
        settings_.Inst[0] = WriteXI(dir_, "piano.xi", piano);
    }

    // Converts and writes; false with the job's text in error_.
    bool ConvertAndWrite(const Track& track, const std::string& output)
    {
        Track t = track;
        midi_ = std::make_unique<MIDIfile>(settings_);
        EXPECT_TRUE(midi_->LoadBytes(smf::File(0, 96, {t.end()})));
        engine_ = std::make_unique<ConvXM>(*midi_, settings_);
        engine_->SetOutputPath(output);
        LastError() = 0;
        const bool ok = engine_->Convert() && engine_->WriteXM();
        if (!ok) error_ = engine_->ConvErrorText();
        return ok;
    }

    xmp_context LoadXmp(const std::string& path)
    {
        xmp_context context = xmp_create_context();
        EXPECT_EQ(xmp_load_module(context, path.c_str()), 0);
        return context;
    }

    test::TempDir dir_;
    ConvSettings settings_;
    std::unique_ptr<MIDIfile> midi_;
    std::unique_ptr<ConvXM> engine_;
    std::string error_;
};

// Players read the song name one byte a character: a UTF-8 name goes in as
// Windows-1252, a name of that era as it is.
TEST_F(ModuleTest, SongNameIsWrittenOneByteACharacter)
{
    const struct {
        std::string_view midi, module;
    } names[] = {
        {"Sp\xC3\xA5r \xE2\x80\x9C" "1\xE2\x80\x9D", "Sp\xE5r \x93" "1\x94"},
        {"Copyright \xA9 1998", "Copyright \xA9 1998"},
    };
    constexpr size_t kNameOffset = 17;  // after "Extended Module: "
    for (const auto& name : names) {
        Track t;
        t.name(0, name.midi).program(0, 1, 0).noteOn(0, 1, 60, 100).noteOff(96, 1, 60);
        const std::string path = dir_.Path("named.xm");
        ASSERT_TRUE(ConvertAndWrite(t, path)) << error_;
        std::ifstream file(path, std::ios::binary);
        std::string field(kModuleNameSize, '\0');
        file.seekg(kNameOffset);
        file.read(field.data(), static_cast<std::streamsize>(field.size()));
        std::string expected(name.module);
        expected.resize(kModuleNameSize, '\0');
        EXPECT_EQ(field, expected) << name.module;
    }
}

TEST_F(ModuleTest, PlayersSeeTheChannelsPatternsInstrumentsAndNotes)
{
    Track t;
    t.name(0, "Test Song").program(0, 1, 0).noteOn(0, 1, 60, 100).noteOn(0, 1, 67, 100);
    t.noteOff(96, 1, 60).noteOff(0, 1, 67).noteOn(384 - 96, 1, 72, 100).noteOff(96, 1, 72);
    const std::string path = dir_.Path("song.xm");
    ASSERT_TRUE(ConvertAndWrite(t, path)) << error_;

    test::PlayedModule module(path);
    EXPECT_EQ(module.Channels(), 4);
    EXPECT_EQ(module.Patterns(), 2);
    EXPECT_EQ(module.Orders(), (std::vector<int>{0, 1}));
    EXPECT_EQ(module.Instruments(), 1);
    EXPECT_EQ(module.Samples(), 1);
    EXPECT_EQ(module.module().get_metadata("title"), "Test Song");
    // At 1/64 and 96 ticks a quarter, a quarter note is 16 rows. Velocity
    // 100 at volume 100 and boost 20: 128 (100/127)^2 (100/127)^2 1.2 = 59.05,
    // volume 29.5, written 30; every channel has an effect in the first
    // row, so the module's half global volume is in the instrument's points.
    EXPECT_EQ(module.Cell(0, 0, 0), (test::SeenCell{61, 1, 30, 8, 128}));
    EXPECT_EQ(module.Cell(0, 0, 1), (test::SeenCell{68, 1, 30, 8, 128}));
    EXPECT_EQ(module.Cell(0, 0, 2), (test::SeenCell{0, 0, -1, 15, 2}));    // speed 2
    // 1920 rows a minute is 160 BPM at speed 2, which is not whole in frames
    // at 22.05 kHz: the first row plays 199, the steady BPM nearer its length.
    EXPECT_EQ(module.Cell(0, 0, 3), (test::SeenCell{0, 0, -1, 15, 199}));
    EXPECT_EQ(module.Cell(0, 16, 0).note, 97);
    EXPECT_EQ(module.Cell(0, 16, 1).note, 97);
    EXPECT_EQ(module.Cell(1, 0, 0).note, 73);
    // The song ends with the last note-off, 16 rows into the second
    // pattern: that pattern has 16 rows, the key-off in the last.
    EXPECT_EQ(module.module().get_pattern_num_rows(0), 64);
    EXPECT_EQ(module.module().get_pattern_num_rows(1), 16);
    EXPECT_EQ(module.Cell(1, 15, 0).note, 97);
    EXPECT_EQ(module.module().get_current_speed(), 2);
    EXPECT_EQ(module.module().get_current_tempo(), 160);

    xmp_context xmp = LoadXmp(path);
    xmp_module_info info;
    xmp_get_module_info(xmp, &info);
    EXPECT_EQ(info.mod->chn, 4);
    EXPECT_EQ(info.mod->len, 2);
    EXPECT_EQ(info.mod->xxp[1]->rows, 16);
    EXPECT_EQ(info.mod->ins, 1);
    EXPECT_EQ(info.mod->xxs[0].len, 1000);
    xmp_release_module(xmp);
    xmp_free_context(xmp);
}

TEST_F(ModuleTest, OptimizationsChangeTheWrittenSamples)
{
    // A drum XI of six samples of which the song plays 1, 2 and 4.
    xi::Instrument kit;
    kit.name = "Kit";
    kit.samples = {xi::Sample::Empty()};
    for (int s = 1; s <= 5; ++s) kit.samples.push_back(Ramp(100 * s, s == 4));
    for (int s = 1; s <= 5; ++s) kit.keyMap[35 + s] = static_cast<uint8_t>(s);
    settings_.DrumChan = 10;
    settings_.DrumInst[0] = WriteXI(dir_, "kit.xi", kit);
    xi::Instrument strings;
    strings.samples = {Ramp(1000, false, 5), Ramp(800, true, 0)};
    settings_.Inst[0] = WriteXI(dir_, "strings.xi", strings);
    Track t;
    t.program(0, 1, 0).noteOn(0, 1, 60, 100).noteOn(0, 10, 36, 100).noteOn(0, 10, 37, 100).noteOn(0, 10, 39, 100);

    struct Case {
        const char* name;
        int16_t optimization;
        int16_t resample;
        std::vector<int> lengths;  // frames of the samples as the player sees them
        bool firstDrumKept16Bit;
        int relativeNote;          // of the strings' first sample
    };
    const Case cases[] = {
        {"Nothing", 0, 100, {1000, 800, 0, 100, 200, 300, 400, 500}, true, 5},
        {"DropUnusedDrums", ConvSettings::kRemoveUnusedDrumSamples, 100, {1000, 800, 0, 100, 200, 0, 400, 0}, true, 5},
        {"SixteenToEight", ConvSettings::kConvert16To8Bit, 100, {1000, 800, 0, 100, 200, 300, 400, 500}, false, 5},
        {"HalfLength", ConvSettings::kResample, 50, {500, 400, 0, 50, 100, 150, 200, 250}, true, 5 - 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.Optimization = c.optimization;
        settings_.Resample = c.resample;
        const std::string path = dir_.Path(std::string(c.name) + ".xm");
        ASSERT_TRUE(ConvertAndWrite(t, path)) << error_;
        test::PlayedModule played(path);  // loads
        EXPECT_EQ(played.Instruments(), 2);

        xmp_context xmp = LoadXmp(path);
        xmp_module_info info;
        xmp_get_module_info(xmp, &info);
        std::vector<int> lengths;
        for (int i = 0; i < info.mod->smp; ++i) lengths.push_back(info.mod->xxs[i].len);
        EXPECT_EQ(lengths, c.lengths);
        EXPECT_EQ((info.mod->xxs[6].flg & XMP_SAMPLE_16BIT) != 0, c.firstDrumKept16Bit);
        EXPECT_EQ(info.mod->xxi[0].sub[0].xpo, c.relativeNote);
        if (std::string(c.name) == "HalfLength") {
            // Every second point of the ramp survives: output point i takes
            // the source value at the end of its step, point 2i + 1.
            const int8_t* data = reinterpret_cast<const int8_t*>(info.mod->xxs[0].data);
            for (int i = 0; i < 500; ++i) ASSERT_EQ(data[i], ((2 * i + 1) % 200) - 100) << i;
        }
        if (std::string(c.name) == "SixteenToEight") {
            // The 8-bit points follow the high byte of the 16-bit ones.
            const int8_t* data = reinterpret_cast<const int8_t*>(info.mod->xxs[6].data);
            for (int i = 0; i < 400; ++i) ASSERT_EQ(data[i], ((i * 37) % 60000 - 30000) >> 8) << i;
        }
        xmp_release_module(xmp);
        xmp_free_context(xmp);
    }
}

// ---- XIs with odd fields --------------------------------------------------------

class OddFieldsModuleTest : public ModuleTest, public ::testing::WithParamInterface<xi::OddFieldsCase> {};

// The module carries the XI's key map, envelopes, vibrato, fadeout and
// sample header clamped as the readers clamp them (and a 16-bit sample
// without its odd byte), with zeros where the format reserves the bytes,
// and both players load its one sample as written. At this tempo its tick
// is the XI's, so nothing is retimed.
TEST_P(OddFieldsModuleTest, ModuleHoldsThemInRange)
{
    const xi::Bytes odd = xi::OddFields(GetParam(), false);
    const xi::Bytes written = xi::WrittenOddFields(GetParam());
    settings_.Inst[0] = dir_.Write("odd.xi", std::string(odd.begin(), odd.end()));
    const std::string path = dir_.Path("odd.xm");
    ASSERT_TRUE(ConvertAndWrite(Track().tempo(0, 640000).program(0, 1, 0).noteOn(0, 1, 60, 100), path)) << error_;

    EXPECT_EQ(test::CheckXMFile(path), std::vector<std::string>{});
    const std::string raw = test::ReadBytes(std::filesystem::path(path));
    const xi::Bytes module(raw.begin(), raw.end());
    const std::string name = "Odd fields";
    const auto found = std::search(module.begin(), module.end(), name.begin(), name.end());
    ASSERT_NE(found, module.end());
    const auto instrument = found - module.begin() - 4;
    // In the module's instrument: its type, the key map through the fadeout
    // (the XI's bytes from 66), the reserved bytes, then the sample header.
    constexpr ptrdiff_t kType = 26, kKeyMap = 33, kReserved = 241, kSampleHeader = 263;
    constexpr ptrdiff_t kXIKeyMap = 66, kXISampleHeader = 298;
    ASSERT_GE(std::ssize(module), instrument + kSampleHeader + 40);
    EXPECT_EQ(module[instrument + kType], 0);
    EXPECT_EQ(xi::Bytes(module.begin() + instrument + kKeyMap, module.begin() + instrument + kReserved),
              xi::Bytes(written.begin() + kXIKeyMap, written.begin() + xi::kEnvelopesEnd));
    EXPECT_EQ(xi::Bytes(module.begin() + instrument + kReserved, module.begin() + instrument + kSampleHeader),
              xi::Bytes(kSampleHeader - kReserved, 0));
    EXPECT_EQ(xi::Bytes(module.begin() + instrument + kSampleHeader, module.begin() + instrument + kSampleHeader + 40),
              xi::Bytes(written.begin() + kXISampleHeader, written.begin() + kXISampleHeader + 40));

    const bool sixteenBit = (written[xi::kSampleType] & 0x10) != 0;
    const int points = static_cast<int>(written[xi::kSampleLength] | written[xi::kSampleLength + 1] << 8) / (sixteenBit ? 2 : 1);
    EXPECT_EQ(test::PlayedModule(path).Samples(), 1);
    xmp_context xmp = LoadXmp(path);
    xmp_module_info info;
    xmp_get_module_info(xmp, &info);
    ASSERT_EQ(info.mod->smp, 1);
    EXPECT_EQ(info.mod->xxs[0].len, points);
    EXPECT_EQ((info.mod->xxs[0].flg & XMP_SAMPLE_16BIT) != 0, sixteenBit);
    xmp_release_module(xmp);
    xmp_free_context(xmp);
}
INSTANTIATE_TEST_SUITE_P(XmWriter, OddFieldsModuleTest, ::testing::ValuesIn(xi::kOddFieldsCases), test::CaseName());

// Crafted XIs of many samples each, every one with bytes players read their
// own ways: 0xAD in the reserved byte (ADPCM data to some, in 8-bit
// samples), the stereo bit, odd 16-bit lengths, and an instrument of undefined envelope bits and
// vibrato out of range. Every player loads every instrument and sample of
// the module as it is written, so the ones after a crafted one are found.
TEST_F(ModuleTest, CraftedXIsLoadWholeInEveryPlayer)
{
    constexpr int kPrograms = 5, kSamples = 16;
    Track t;
    t.tempo(0, 640000);
    std::vector<int> lengths;  // points of every sample, in module order
    for (int p = 0; p < kPrograms; ++p) {
        xi::Instrument crafted;
        crafted.name = "Crafted " + std::to_string(p);
        for (int n = 0; n < kSamples; ++n) {
            crafted.samples.push_back(Ramp(100 + 10 * n, n % 2 == 1));
            xi::MapKeys(crafted, 6 * n, 6 * n + 5, static_cast<uint8_t>(n));
        }
        xi::Bytes bytes = xi::Build(crafted);
        bytes[xi::kVolumeType] = 0xFB;
        bytes[xi::kVibratoDepth] = 255;
        bytes[xi::kVibratoRate] = 255;
        for (int n = 0; n < kSamples; ++n) {
            const size_t header = xi::kFirstSample + 40 * static_cast<size_t>(n);
            bytes[header + 17] = 0xAD;
            if (n % 4 == 1) bytes[header + 14] = static_cast<uint8_t>(bytes[header + 14] | 0x20);
            // A 16-bit sample said to be a byte shorter: its data ends a byte early.
            if (n % 2 == 1) xi::PutLe32(bytes, header, static_cast<uint32_t>(2 * (100 + 10 * n) - 1));
            lengths.push_back(n % 2 == 1 ? 100 + 10 * n - 1 : 100 + 10 * n);
        }
        settings_.Inst[p] = dir_.Write("crafted" + std::to_string(p) + ".xi", std::string(bytes.begin(), bytes.end()));
        t.program(0, static_cast<uint8_t>(p + 1), static_cast<uint8_t>(p)).noteOn(0, static_cast<uint8_t>(p + 1), 60, 100);
    }
    settings_.Channels = 8;
    const std::string path = dir_.Path("crafted.xm");
    ASSERT_TRUE(ConvertAndWrite(t, path)) << error_;

    EXPECT_EQ(test::CheckXMFile(path), std::vector<std::string>{});
    test::PlayedModule played(path);
    EXPECT_EQ(played.Instruments(), kPrograms);
    EXPECT_EQ(played.Samples(), kPrograms * kSamples);
    xmp_context xmp = LoadXmp(path);
    xmp_module_info info;
    xmp_get_module_info(xmp, &info);
    ASSERT_EQ(info.mod->ins, kPrograms);
    ASSERT_EQ(info.mod->smp, kPrograms * kSamples);
    std::vector<int> loaded;
    for (int i = 0; i < info.mod->smp; ++i) loaded.push_back(info.mod->xxs[i].len);
    EXPECT_EQ(loaded, lengths);
    for (int i = 0; i < kPrograms; ++i) {
        EXPECT_EQ(info.mod->xxi[i].sub[0].vde, 15 << 2) << i;  // libxmp keeps the depth times 4
        EXPECT_EQ(info.mod->xxi[i].aei.flg, 0x03) << i;
    }
    xmp_release_module(xmp);
    xmp_free_context(xmp);
}

struct OddLoopCase {
    const char* name;
    xi::Sample sample;  // of 1000 frames
    int16_t optimization;
    int loopStart, loopEnd;  // frames as the player sees them
    bool loops;
};

class OddLoopTest : public ModuleTest, public ::testing::WithParamInterface<OddLoopCase> {};

xi::Sample LoopedRamp(bool sixteenBit, uint8_t type, uint32_t start, uint32_t length)
{
    xi::Sample s = Ramp(1000, sixteenBit);
    s.loopType = type;
    s.loopStart = start;
    s.loopLength = length;
    return s;
}

TEST_P(OddLoopTest, ModuleLoopsInsideTheSample)
{
    const OddLoopCase& c = GetParam();
    xi::Instrument odd;
    odd.samples = {c.sample};
    settings_.Inst[0] = WriteXI(dir_, "odd.xi", odd);
    settings_.Optimization = c.optimization;
    settings_.Resample = 50;
    const std::string path = dir_.Path("odd.xm");
    ASSERT_TRUE(ConvertAndWrite(Track().program(0, 1, 0).noteOn(0, 1, 60, 100), path)) << error_;

    EXPECT_EQ(test::CheckXMFile(path), std::vector<std::string>{});
    test::PlayedModule played(path);
    EXPECT_EQ(played.Samples(), 1);
    xmp_context xmp = LoadXmp(path);
    xmp_module_info info;
    xmp_get_module_info(xmp, &info);
    const xmp_sample& sample = info.mod->xxs[0];
    EXPECT_EQ((sample.flg & XMP_SAMPLE_LOOP) != 0, c.loops);
    if (c.loops) {
        EXPECT_EQ(sample.lps, c.loopStart);
        EXPECT_EQ(sample.lpe, c.loopEnd);
    }
    xmp_release_module(xmp);
    xmp_free_context(xmp);
}

const OddLoopCase kOddLoopCases[] = {
    {"PastTheEndIsCut", LoopedRamp(false, 1, 400, 1000), 0, 400, 1000, true},
    {"StartPastTheEndIsNoLoop", LoopedRamp(false, 1, 2000, 10), 0, 0, 0, false},
    {"ZeroLengthIsNoLoop", LoopedRamp(false, 2, 10, 0), 0, 0, 0, false},
    // 2000 bytes: bytes 201 + 401 become 200 + 400, points 100..300.
    {"SixteenBitOnWholePoints", LoopedRamp(true, 1, 201, 401), 0, 100, 300, true},
    {"SixteenBitPastTheEndIsCut", LoopedRamp(true, 1, 1000, 5000), 0, 500, 1000, true},
    // Halving leaves a loop of one point without length.
    {"ResampledToNoLengthIsNoLoop", LoopedRamp(false, 1, 500, 1), ConvSettings::kResample, 0, 0, false},
    {"EightBitOfSixteenIsCut", LoopedRamp(true, 1, 1001, 5000), ConvSettings::kConvert16To8Bit, 500, 1000, true},
};
INSTANTIATE_TEST_SUITE_P(Xm, OddLoopTest, ::testing::ValuesIn(kOddLoopCases), test::CaseName());

// Keys of a sample the XI lacks play its sample 0 in the module.
TEST_F(ModuleTest, KeysOfMissingSamplesPlaySampleZero)
{
    xi::Instrument piano;
    piano.samples = {Ramp(100, false), Ramp(200, false)};
    xi::MapKeys(piano, 48, 59, 1);
    xi::MapKeys(piano, 60, 71, 2);
    xi::MapKeys(piano, 72, 95, 200);
    settings_.Inst[0] = WriteXI(dir_, "piano.xi", piano);
    const std::string path = dir_.Path("keys.xm");
    ASSERT_TRUE(ConvertAndWrite(Track().program(0, 1, 0).noteOn(0, 1, 60, 100), path)) << error_;

    EXPECT_EQ(test::CheckXMFile(path), std::vector<std::string>{});
    xmp_context xmp = LoadXmp(path);
    xmp_module_info info;
    xmp_get_module_info(xmp, &info);
    const xmp_instrument& instrument = info.mod->xxi[0];
    // The player's keys start an octave below the module's.
    for (const auto& [key, sample] : {std::pair{47, 0}, {48, 1}, {59, 1}, {60, 0}, {72, 0}, {95, 0}})
        EXPECT_EQ(instrument.map[key + 12].ins, sample) << "key " << key;
    xmp_release_module(xmp);
    xmp_free_context(xmp);
}

// A drum key that names a sample the drum XI lacks is no drum sound: the
// note is lost as one without a sample, and the module keeps no such key.
TEST_F(ModuleTest, DrumKeyOfAMissingSampleLosesItsNote)
{
    xi::Instrument kit;
    kit.samples = {xi::Sample::Empty(), Ramp(100, false)};
    kit.keyMap[36] = 1;
    kit.keyMap[38] = 7;
    settings_.DrumChan = 10;
    settings_.DrumInst[0] = WriteXI(dir_, "kit.xi", kit);
    const std::string path = dir_.Path("drums.xm");
    ASSERT_TRUE(ConvertAndWrite(Track().noteOn(0, 10, 36, 100).noteOn(0, 10, 38, 100), path)) << error_;

    EXPECT_EQ(engine_->Stats().lostDrums, 1);
    EXPECT_EQ(engine_->Stats().lostPerDrumNote[38], 1);
    EXPECT_EQ(test::CheckXMFile(path), std::vector<std::string>{});
}

// A program whose XI the writer could not copy is met at the conversion:
// its notes are lost, counted for it with the reason, and the module is
// written without it (as for a program without an XI).
struct UnusableXICase {
    const char* name;
    std::function<std::string(test::TempDir&)> xi;  // the program's XI, written into the folder
    std::string problem;                           // %s: the XI's path
};

class UnusableXITest : public ModuleTest, public ::testing::WithParamInterface<UnusableXICase> {};

TEST_P(UnusableXITest, LosesItsProgramsNotesWithTheReason)
{
    const UnusableXICase& c = GetParam();
    const std::string xiPath = c.xi(dir_);
    settings_.Inst[0] = xiPath;
    settings_.Name[0] = "Piano";
    xi::Instrument strings;
    strings.samples = {Ramp(100, false)};
    settings_.Inst[1] = WriteXI(dir_, "strings.xi", strings);
    const Track t = Track().program(0, 1, 0).noteOn(0, 1, 60, 100).noteOn(96, 1, 62, 100).program(0, 2, 1).noteOn(0, 2, 64, 90);
    const std::string path = dir_.Path("song.xm");
    ASSERT_TRUE(ConvertAndWrite(t, path)) << error_;

    std::string problem = c.problem;
    problem.replace(problem.find("%s"), 2, xiPath);
    const ConvStats& stats = engine_->Stats();
    EXPECT_EQ(stats.lostInstruments, 2);
    EXPECT_EQ(stats.lostPerProgram[0], 2);
    EXPECT_EQ(stats.programXIProblems[0], problem);
    EXPECT_EQ(stats.notes, 1);  // the strings' note
    EXPECT_EQ(stats.instruments, 1);
    const ConversionReport report = BuildReport(settings_, MIDIStats{}, stats);
    EXPECT_EQ(report.instruments, (std::vector<std::string>{"Instruments", "  0 : Piano (2): " + problem}));
    EXPECT_EQ(test::CheckXMFile(path), std::vector<std::string>{});

    // The same program with the XI mended converts its notes.
    xi::Instrument piano;
    piano.samples = {Ramp(100, false)};
    settings_.Inst[0] = WriteXI(dir_, "mended.xi", piano);
    ASSERT_TRUE(ConvertAndWrite(t, path)) << error_;
    EXPECT_EQ(engine_->Stats().lostInstruments, 0);
    EXPECT_EQ(engine_->Stats().programXIProblems[0], "");
}

const UnusableXICase kUnusableXICases[] = {
    {"Missing", [](test::TempDir& dir) { return dir.Path("bad.xi"); },
     "Can't open the instrument file - %s (No such file or directory)"},
    {"Folder",
     [](test::TempDir& dir) {
         std::filesystem::create_directory(dir.Path("bad.xi"));
         return dir.Path("bad.xi");
     },
     "Can't open the instrument file - %s (Is a directory)"},
    {"Text", [](test::TempDir& dir) { return dir.Write("bad.xi", "not an instrument"); },
     "The file - %s - is not an XI instrument file"},
    {"TooManySamples",
     [](test::TempDir& dir) {
         xi::Instrument many;
         many.samples = {Ramp(100, false)};
         many.sampleCount = 0xFFFF;
         return WriteXI(dir, "bad.xi", many);
     },
     "The file - %s - is not an XI instrument file"},
    {"DataEndsShort",
     [](test::TempDir& dir) {
         xi::Instrument longer;
         longer.samples = {Ramp(100, false), Ramp(100, false)};
         longer.samples[0].length = 150;  // runs into the second sample's data, which then ends short
         return WriteXI(dir, "bad.xi", longer);
     },
     "Unexpected end of file - %s"},
};
INSTANTIATE_TEST_SUITE_P(ModuleTest, UnusableXITest, ::testing::ValuesIn(kUnusableXICases), test::CaseName());

// The report plays the module from memory: the same writer gives the bytes
// SAVE writes, and refuses an XI the same way.
TEST_F(ModuleTest, TheModuleInMemoryIsTheSavedModuleByteForByte)
{
    xi::Instrument strings;
    strings.samples = {Ramp(1000, false, 5), Ramp(800, true, 0)};
    settings_.Inst[1] = WriteXI(dir_, "strings.xi", strings);
    settings_.Optimization = ConvSettings::kResample;
    settings_.Resample = 50;
    const Track t = Track().program(0, 1, 0).noteOn(0, 1, 60, 100).program(0, 2, 1).noteOn(96, 2, 64, 90);
    const std::string path = dir_.Path("song.xm");
    ASSERT_TRUE(ConvertAndWrite(t, path)) << error_;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(engine_->WriteXMToMemory(bytes)) << engine_->ConvErrorText();
    const std::string saved = test::ReadBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), saved);
    EXPECT_GT(bytes.size(), kXMHeaderSize);

    // An XI that cannot be resampled this far is refused the same way.
    xi::Instrument low;
    low.samples = {Ramp(1000, false, -30)};  // -30 * 128 - 3072 < -6144
    settings_.Inst[1] = WriteXI(dir_, "low.xi", low);
    settings_.Resample = 25;
    const std::string refusal = "The instrument - " + dir_.Path("low.xi") + " - cannot be resampled this much";
    EXPECT_FALSE(ConvertAndWrite(t, dir_.Path("low.xm")));
    EXPECT_EQ(error_, refusal);
    std::vector<uint8_t> refused;
    LastError() = 0;
    EXPECT_FALSE(engine_->WriteXMToMemory(refused));
    EXPECT_EQ(engine_->ConvErrorText(), refusal);
    EXPECT_TRUE(refused.empty());
}

TEST_F(ModuleTest, ResamplingTooFarDownFailsAndLeavesNoModule)
{
    xi::Instrument low;
    low.samples = {Ramp(1000, false, -30)};  // -30 * 128 - 3072 < -6144
    settings_.Inst[0] = WriteXI(dir_, "low.xi", low);
    settings_.Optimization = ConvSettings::kResample;
    settings_.Resample = 25;
    const std::string path = dir_.Path("low.xm");
    EXPECT_FALSE(ConvertAndWrite(Track().program(0, 1, 0).noteOn(0, 1, 60, 100), path));
    EXPECT_EQ(error_, "The instrument - " + dir_.Path("low.xi") + " - cannot be resampled this much");
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ModuleTest, WriteErrorsLeaveAnOlderModuleIntact)
{
    const std::string path = dir_.Write("keep.xm", "an older module");
    dir_.NotAModule("keep.xm");
    const Track t = Track().program(0, 1, 0).noteOn(0, 1, 60, 100);

    // An XI the conversion takes but the writer cannot resample this far.
    xi::Instrument low;
    low.samples = {Ramp(1000, false, -30)};
    settings_.Inst[0] = WriteXI(dir_, "low.xi", low);
    settings_.Optimization = ConvSettings::kResample;
    settings_.Resample = 25;
    EXPECT_FALSE(ConvertAndWrite(t, path));
    EXPECT_EQ(error_, "The instrument - " + dir_.Path("low.xi") + " - cannot be resampled this much");
    settings_.Optimization = ConvSettings{}.Optimization;
    settings_.Resample = 100;

    EXPECT_EQ(dir_.Read("keep.xm"), "an older module");
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().filename().string().find(".keep.xm"), std::string::npos) << "temporary file left";

    EXPECT_FALSE(ConvertAndWrite(t, dir_.Path("no/such/folder/song.xm")));
    EXPECT_EQ(error_, "Can't create the file");
}

// A disk that fills up while the module is written: the write fails with
// code 13 and neither a module nor a temporary file stays. The limit is set
// in a child process, so the test runner is not bound by it.
TEST_F(ModuleTest, FullDiskLeavesNoModule)
{
    constexpr rlim_t kFileSizeLimit = 4096;
    constexpr int kExitBase = 100;  // apart from the sanitizers' exit codes
    xi::Instrument big;
    big.samples = {Ramp(20000, true)};  // 40000 bytes of data
    settings_.Inst[0] = WriteXI(dir_, "big.xi", big);
    const std::string path = dir_.Path("full.xm");
    const Track t = Track().program(0, 1, 0).noteOn(0, 1, 60, 100);
    auto writeOnFullDisk = [&] {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
        const rlimit limit{kFileSizeLimit, kFileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = ConvertAndWrite(t, path);
        std::_Exit(ok ? 0 : kExitBase + LastError());
    };
    EXPECT_EXIT(writeOnFullDisk(), ::testing::ExitedWithCode(kExitBase + ConvXM::kCantWrite), "");
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
        EXPECT_EQ(entry.path().extension(), ".xi") << entry.path();
    ASSERT_TRUE(ConvertAndWrite(t, path)) << "the same module is written on a disk with room";
    LastError() = ConvXM::kCantWrite;
    EXPECT_EQ(engine_->ConvErrorText(), "Can't write to file (disk full?)");
}

} // namespace
} // namespace sevrak
