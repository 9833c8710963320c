/*
 * Exercises the path from a mono WAV on disk to an XI instrument, and once on to a rendered
 * module. A test writes its input into a Workspace, lets ReadWAVInfo fill a WAVInfo with the
 * place, rate, cuts and scale of the data, and passes that on to CreateXIFromWAV or AddWAVToXI
 * with the same WAV path. The results are compared byte for byte with files assembled here,
 * together with the last error, its text and the folder listings. Case tables drive parameterised
 * tests; single tests cover missing files, progress frames and message pumping.
 */
#include "instruments/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/conv_xm.h"
#include "instruments/last_error.h"
#include "instruments/xi_file.h"
#include "platform/progress.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/module_check.h"
#include "tests/support/scratch_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_writer.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

using test::FilesIn;
using test::ReadBytes;
using test::ScopedTmpDir;
using test::WriteBytes;

using test::PrintTo;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// 12 bytes of RIFF header, 8 + 16 of format chunk and 8 of data header make 44. The layout and cut
// cases add their extra chunks or start cut to this.
constexpr size_t kPlainDataOffset = 44;  // RIFF header, 16-byte "fmt ", "data" header

// The message with "%s" standing for the file it names.
std::string Text(std::string text, const std::string& file = {})
{
    // A text without a placeholder comes back unchanged, so messages that name no file can go
    // through the same comparison. One placeholder is replaced, the first.
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, file);
    return text;
}

// A folder for the files and an empty TMPDIR, so that a test sees every
// file an operation leaves behind.
struct Workspace {
    // Members are initialised in declaration order, so dir exists before the two paths are taken
    // from it. tmpDir, declared last, is destroyed first, before the folder it points into goes.
    Workspace() : tmp(dir.Path("tmp")), files(dir.Path("files")), tmpDir(tmp)
    {
        fs::create_directories(tmp);
        fs::create_directories(files);
    }
    std::string File(const std::string& name, const Bytes& bytes) const
    {
        WriteBytes(Path(name), bytes);
        return Path(name);
    }
    std::string Path(const std::string& name) const { return files + "/" + name; }

    test::TempDir dir;  // made before TMPDIR moves into it
    std::string tmp;
    std::string files;
    ScopedTmpDir tmpDir;
};

// Silence of n points with a few points set.
std::vector<int32_t> Impulses(size_t n, std::initializer_list<std::pair<size_t, int32_t>> set)
{
    // The positions set must be below n, since the indexing is unchecked.
    std::vector<int32_t> points(n, 0);
    for (const auto& [at, value] : set) points[at] = value;
    return points;
}

// n must not exceed the file's size, or the end iterator runs past the vector. The cut cases rely
// on the 50 bytes of kPlain: 44 of headers and three 16-bit points.
Bytes Cut(const Bytes& file, size_t n)
{
    return Bytes(file.begin(), file.begin() + static_cast<long>(n));
}

// ---- Recognising a WAV ------------------------------------------------------------------

struct ProbeCase {
    const char* name;
    std::optional<Bytes> file;  // none: the file does not exist
    bool isWav;
};

class WavProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(WavProbeTest, LooksOnlyAtTheRiffHeader)
{
    const ProbeCase& c = GetParam();
    Workspace ws;
    // A case without bytes gets a path where nothing was written, which is how the missing file is
    // produced.
    const std::string path = c.file ? ws.File("probe.wav", *c.file) : ws.Path("none.wav");
    // Starting from zero lets the check below show that a probe records no error, even when its
    // answer is no or the file is absent.
    LastError() = 0;
    EXPECT_EQ(IsWAVFile(path), c.isWav);
    EXPECT_EQ(LastError(), 0);
}

// Defined ahead of the tables because their initialisers copy it, and globals in one source file
// are initialised in order of definition.
const Bytes kPlain = wav::Mono({100, -100, 50});

// Twelve bytes pass and eleven fail, which pins the probe to the RIFF id, the size and the form
// id. A stereo file without data passes too: refusing it is left to ReadWAVInfo, as the refused
// cases show.
const ProbeCase kProbeCases[] = {
    {"MonoPcm", kPlain, true},
    {"HeaderAloneIsEnough", Cut(kPlain, 12), true},
    {"StereoIsStillAWave", wav::Build({.chunks = {wav::FormatChunk({.channels = 2})}}), true},
    {"BigEndianRifx", wav::Build({.riffId = "RIFX"}), false},
    {"OtherForm", wav::Build({.form = "AVI "}), false},
    {"ShorterThanTheHeader", Cut(kPlain, 11), false},
    {"EmptyFile", Bytes{}, false},
    {"MissingFile", std::nullopt, false},
};
INSTANTIATE_TEST_SUITE_P(WavFile, WavProbeTest, ::testing::ValuesIn(kProbeCases), test::CaseName());

// ---- Reading the layout ------------------------------------------------------------------

struct LayoutCase {
    const char* name;
    Bytes file;
    uint32_t rate;
    bool sixteenBit;
    // The size the data chunk's header states, whereas dataLength counts the bytes that are used.
    // They differ for five bytes of 16-bit data: chunkLength stays 5 and dataLength is 4.
    uint32_t chunkLength;
    uint32_t dataOffset;
    uint32_t dataLength;
};

class WavLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavLayoutTest, FindsTheFormatAndTheData)
{
    const LayoutCase& c = GetParam();
    Workspace ws;
    WAVInfo info;
    // Levels of 0 and no maximising leave the cuts at 0 and the scale at 1.0, so a failing case
    // points to the walk over the chunks.
    ASSERT_TRUE(ReadWAVInfo(ws.File("layout.wav", c.file), info, 0, 0, false)) << InstrumentErrorText();
    EXPECT_EQ(info.rate, c.rate);
    EXPECT_EQ(info.sixteenBit, c.sixteenBit);
    // WAV stores 8-bit points unsigned and 16-bit points signed, so the two flags must agree.
    EXPECT_EQ(info.signedData, c.sixteenBit);
    EXPECT_EQ(info.chunkLength, c.chunkLength);
    EXPECT_EQ(info.dataOffset, c.dataOffset);
    EXPECT_EQ(info.dataLength, c.dataLength);
    EXPECT_EQ(info.startCut, 0u);
    EXPECT_EQ(info.endCut, 0u);
    EXPECT_EQ(info.volumeScale, 1.0);
}

// The missing third value leaves the chunk's stated size to follow its body; other cases put a
// false size there. Without the pad byte an odd chunk is followed directly by the next id, which
// the reader has to cope with.
wav::Chunk Junk(const char* id, size_t size, bool pad = true)
{
    return {id, Bytes(size, 'j'), std::nullopt, pad};
}

// These two are copied into the tables below and so must be defined before them. Together they
// take 8 + 16 and 8 + 6 bytes.
const wav::Chunk kFormat16 = wav::FormatChunk({});
const wav::Chunk kData3 = wav::DataChunk({1, 2, 3}, 16);

// An extra chunk ahead of the data moves its offset by 8 plus the body: 18 for a LIST of 10, 12
// for a padded body of 3, 11 without the pad. A RIFF size of 4 + 24 + 1 ends one byte into the
// data chunk, yet all 6 data bytes are expected: a RIFF size that is too small does not shorten a
// data chunk which starts inside it.
const LayoutCase kLayoutCases[] = {
    {"SixteenBitDataEndingAtTheFileEnd", kPlain, 22050, true, 6, kPlainDataOffset, 6},
    {"EightBit", wav::Mono({1, 2, 3}, 11025, 8), 11025, false, 3, kPlainDataOffset, 3},
    {"ListChunkBetweenFormatAndData", wav::Build({.chunks = {kFormat16, Junk("LIST", 10), kData3}}), 22050, true, 6,
     kPlainDataOffset + 18, 6},
    {"ChunksBeforeTheFormat", wav::Build({.chunks = {Junk("fact", 4), kFormat16, kData3}}), 22050, true, 6,
     kPlainDataOffset + 12, 6},
    {"FormatChunkOf18Bytes", wav::Build({.chunks = {wav::FormatChunk({.withExtraSize = true}), kData3}}), 22050, true,
     6, kPlainDataOffset + 2, 6},
    {"OddChunkIsFollowedByItsPadByte", wav::Build({.chunks = {kFormat16, Junk("junk", 3), kData3}}), 22050, true, 6,
     kPlainDataOffset + 12, 6},
    {"OddChunkWithoutItsPadByte", wav::Build({.chunks = {kFormat16, Junk("junk", 3, false), kData3}}), 22050, true,
     6, kPlainDataOffset + 11, 6},
    {"OddEightBitDataWithoutPadAtTheFileEnd",
     wav::Build({.chunks = {wav::FormatChunk({.rate = 8000, .bits = 8}), {"data", {1, 2, 3}, std::nullopt, false}}}),
     8000, false, 3, kPlainDataOffset, 3},
    {"OddSixteenBitDataLeavesOutTheHalfPoint", wav::Build({.chunks = {kFormat16, {"data", {1, 2, 3, 4, 5}}}}), 22050,
     true, 5, kPlainDataOffset, 4},
    {"StreamedRiffSizePastTheFileEnd", wav::Build({.chunks = {kFormat16, kData3}, .riffSize = 0xFFFFFFFF}), 22050,
     true, 6, kPlainDataOffset, 6},
    {"RiffSizeEndingInsideTheData", wav::Build({.chunks = {kFormat16, kData3}, .riffSize = 4 + 24 + 1}), 22050, true,
     6, kPlainDataOffset, 6},
    {"ChunksAfterTheData", wav::Build({.chunks = {kFormat16, kData3, Junk("LIST", 7)}}), 22050, true, 6,
     kPlainDataOffset, 6},
    {"EmptyData", wav::Mono({}), 22050, true, 0, kPlainDataOffset, 0},
};
INSTANTIATE_TEST_SUITE_P(WavFile, WavLayoutTest, ::testing::ValuesIn(kLayoutCases), test::CaseName());

// ---- Refused files --------------------------------------------------------------------------

struct RefusedCase {
    const char* name;
    Bytes file;
    int16_t code;
    const char* text;  // %s: the WAV's path
};

class WavRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(WavRefusedTest, FailsWithItsCodeAndText)
{
    const RefusedCase& c = GetParam();
    Workspace ws;
    const std::string path = ws.File("refused.wav", c.file);
    // Filled with nonzero values so that the zero checks at the end prove that a failed read
    // clears the struct instead of leaving old values in it.
    WAVInfo info{.chunkLength = 1, .rate = 2, .dataOffset = 3, .dataLength = 4, .volumeScale = 5};
    // Cuts and maximising are asked for as well, so a refusal has to hold with all the later
    // passes requested.
    EXPECT_FALSE(ReadWAVInfo(path, info, 5, 2, true));
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(InstrumentErrorText(), Text(c.text, path));
    EXPECT_EQ(info.rate, 0u);
    EXPECT_EQ(info.dataLength, 0u);
    // A successful read gives a scale of at least 1.0 in the cases here, so 0 marks a struct that
    // holds no usable WAV.
    EXPECT_EQ(info.volumeScale, 0.0);
}

constexpr const char* kNotWave = "This file is not a WAVE file.";
constexpr const char* kUnsupported = "This WAVE has an unsupported format.";
constexpr const char* kNotMono = "Only mono WAVEs are allowed. This WAVE is not mono.";
// Of these four texts this is the one that names the file, so its cases depend on Text filling in
// the path.
constexpr const char* kCutShort = "Unexpected end of file - %s";

Bytes WithFormat(const wav::Format& format)
{
    // The data chunk is a good one, which leaves the format as the sole reason for a refusal.
    return wav::Build({.chunks = {wav::FormatChunk(format), kData3}});
}

wav::Chunk ShortFormat()
{
    wav::Chunk c = kFormat16;
    // Tag, channels, rate, byte rate and block align take 2 + 2 + 4 + 4 + 2 = 14 bytes, so the
    // chunk ends just before the bits per sample.
    c.body.resize(14);
    return c;
}

// The place of a cut decides the code. Inside the first 12 bytes the file is no WAV, inside a
// chunk's id or size it is unsupported, and inside the format body or the data it ends
// unexpectedly. The size 0xFFFFFFF8 plus its 8 header bytes is exactly 2^32: a position kept in 32
// bits would return to the same chunk and loop. Width is judged before channels, so 24-bit stereo
// is reported as unsupported and not as stereo.
const RefusedCase kRefusedCases[] = {
    {"BigEndianRifx", wav::Build({.chunks = {kFormat16, kData3}, .riffId = "RIFX"}), XIError::kNotWav, kNotWave},
    {"OtherForm", wav::Build({.chunks = {kFormat16, kData3}, .form = "AVI "}), XIError::kNotWav, kNotWave},
    {"EmptyFile", {}, XIError::kNotWav, kNotWave},
    {"CutInRiffId", Cut(kPlain, 2), XIError::kNotWav, kNotWave},
    {"CutInRiffSize", Cut(kPlain, 6), XIError::kNotWav, kNotWave},
    {"CutInFormId", Cut(kPlain, 10), XIError::kNotWav, kNotWave},
    {"CutInChunkId", Cut(kPlain, 14), XIError::kWavUnsupported, kUnsupported},
    {"CutInChunkSize", Cut(kPlain, 18), XIError::kWavUnsupported, kUnsupported},
    {"CutInFormatTag", Cut(kPlain, 21), XIError::kUnexpectedEnd, kCutShort},
    {"CutInChannels", Cut(kPlain, 23), XIError::kUnexpectedEnd, kCutShort},
    {"CutInRate", Cut(kPlain, 26), XIError::kUnexpectedEnd, kCutShort},
    {"CutInByteRate", Cut(kPlain, 30), XIError::kUnexpectedEnd, kCutShort},
    {"CutInBlockAlign", Cut(kPlain, 33), XIError::kUnexpectedEnd, kCutShort},
    {"CutInBitsPerSample", Cut(kPlain, 35), XIError::kUnexpectedEnd, kCutShort},
    {"CutInDataId", Cut(kPlain, 38), XIError::kWavUnsupported, kUnsupported},
    {"CutInDataSize", Cut(kPlain, 42), XIError::kWavUnsupported, kUnsupported},
    {"CutRightAfterTheDataHeader", Cut(kPlain, 44), XIError::kUnexpectedEnd, kCutShort},
    {"CutOneByteBeforeTheDataEnd", Cut(kPlain, kPlain.size() - 1), XIError::kUnexpectedEnd, kCutShort},
    {"DataSizePastTheFileEnd", wav::Build({.chunks = {kFormat16, {"data", {1, 2}, 0xFFFFFFFF}}}),
     XIError::kUnexpectedEnd, kCutShort},
    {"ChunkSizePastTheFileEnd", wav::Build({.chunks = {kFormat16, {"LIST", {1, 2}, 0x7FFFFFFF}, kData3}}),
     XIError::kWavUnsupported, kUnsupported},
    {"ChunkSizeThatWouldWrapAround", wav::Build({.chunks = {kFormat16, {"LIST", {}, 0xFFFFFFF8}, kData3}}),
     XIError::kWavUnsupported, kUnsupported},
    {"DataBeforeTheFormat", wav::Build({.chunks = {kData3, kFormat16}}), XIError::kWavUnsupported, kUnsupported},
    {"NoDataChunk", wav::Build({.chunks = {kFormat16, Junk("LIST", 4)}}), XIError::kWavUnsupported, kUnsupported},
    {"NoChunks", wav::Build({}), XIError::kWavUnsupported, kUnsupported},
    {"RiffSizeHoldingNoChunk", wav::Build({.chunks = {kFormat16, kData3}, .riffSize = 4}), XIError::kWavUnsupported,
     kUnsupported},
    {"FormatChunkWithoutWidth", wav::Build({.chunks = {ShortFormat(), kData3}}), XIError::kWavUnsupported,
     kUnsupported},
    {"Stereo", WithFormat({.channels = 2}), XIError::kWavNotMono, kNotMono},
    {"StereoEightBit", WithFormat({.channels = 2, .bits = 8}), XIError::kWavNotMono, kNotMono},
    {"StereoTwentyFourBitIsRefusedForItsWidth", WithFormat({.channels = 2, .bits = 24}), XIError::kWavUnsupported,
     kUnsupported},
    {"TwentyFourBit", WithFormat({.bits = 24}), XIError::kWavUnsupported, kUnsupported},
    {"ThirtyTwoBit", WithFormat({.bits = 32}), XIError::kWavUnsupported, kUnsupported},
    {"FourBit", WithFormat({.bits = 4}), XIError::kWavUnsupported, kUnsupported},
    {"Adpcm", WithFormat({.tag = 2, .bits = 4}), XIError::kWavUnsupported, kUnsupported},
    {"FloatingPoint", WithFormat({.tag = 3, .bits = 32}), XIError::kWavUnsupported, kUnsupported},
    {"Extensible", WithFormat({.tag = 0xFFFE}), XIError::kWavUnsupported, kUnsupported},
    {"ZeroRate", WithFormat({.rate = 0}), XIError::kWavUnsupported, kUnsupported},
};
INSTANTIATE_TEST_SUITE_P(WavFile, WavRefusedTest, ::testing::ValuesIn(kRefusedCases), test::CaseName());

TEST(WavFile, MissingFileCannotBeOpened)
{
    Workspace ws;
    WAVInfo info;
    EXPECT_FALSE(ReadWAVInfo(ws.Path("none.wav"), info, 0, 0, false));
    // A missing file has its own code; an empty one is opened and then refused as no WAV.
    EXPECT_EQ(LastError(), XIError::kCantOpen);
    EXPECT_EQ(InstrumentErrorText(), "Can't open the file - " + ws.Path("none.wav"));
}

// ---- Trigger cuts and the volume scale ----------------------------------------------------

struct CutCase {
    const char* name;
    int bits;
    std::vector<int32_t> points;
    // A percentage of full scale, truncated: 5 gives 32767 * 0.05 = 1638.35, so 1638, and in 8
    // bits 127 * 0.05 = 6.35, so 6. A point counts when it reaches the threshold or its negative,
    // hence -1638 starts a sample and -1637 does not. Level 0 turns the search off.
    int startLevel;
    // This search runs backwards and covers just what the start cut left. In {0, 8, 3, 0} with
    // levels 5 and 10 the start moves to the 8, then none of the three remaining points reaches
    // 12, so all three go and nothing is kept.
    int endLevel;
    bool maximize;
    // Stays 0 when no point reaches the start level: the whole sample is kept then, unlike at the
    // end, where finding nothing drops everything.
    uint32_t startCut;    // bytes
    // Counted from the end of the data. Of the 2000 16-bit points with impulses at 700 and 1300,
    // the 699 after the second one make 1398 bytes, the 700 before the first make 1400, and 601
    // points or 1202 bytes remain.
    uint32_t endCut;      // bytes
    uint32_t dataLength;  // bytes
    // Full scale divided by the largest magnitude among the kept points, so a peak of -64 gives
    // 127 / 64. It does not drop below 1.0: -128 would give 127 / 128 and yields 1.0 instead.
    // Silence and an empty selection, which have no peak to divide by, give 1.0 too.
    double volumeScale;
};

class WavCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(WavCutTest, KeepsThePointsBetweenTheTriggers)
{
    const CutCase& c = GetParam();
    Workspace ws;
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(ws.File("cut.wav", wav::Mono(c.points, 22050, c.bits)), info, c.startLevel, c.endLevel,
                            c.maximize))
        << InstrumentErrorText();
    EXPECT_EQ(info.startCut, c.startCut);
    EXPECT_EQ(info.endCut, c.endCut);
    // The offset moves forward with the start cut, so a reader can seek to it directly and must
    // not add startCut again.
    EXPECT_EQ(info.dataOffset, kPlainDataOffset + c.startCut);
    EXPECT_EQ(info.dataLength, c.dataLength);
    // Cuts leave the chunk length alone. In these cases startCut, dataLength and endCut add up to
    // it, as in 2 + 3 + 2 = 7 for BothEnds.
    EXPECT_EQ(info.chunkLength, c.points.size() * (c.bits / 8));
    EXPECT_DOUBLE_EQ(info.volumeScale, c.volumeScale);
}

// Thresholds: 16-bit level 5 is 1638 / -1638, level 1 327 / -327; 8-bit
// level 2 is 2 / -2, level 5 6 / -6, level 10 12 / -12, level 30 38 / -38.
const CutCase kCutCases[] = {
    {"StartMovesToTheFirstPointAtTheLevel", 16, {100, -900, 1700, 5, 0}, 5, 0, false, 4, 0, 6, 1.0},
    {"LowerThresholdStartsToo", 16, {100, -1637, -1638, 0}, 5, 0, false, 4, 0, 4, 1.0},
    {"NothingAtTheLevelCutsNothingAtTheStart", 16, {100, -900, 1637, -1637}, 5, 0, false, 0, 0, 8, 1.0},
    {"EndKeepsTheLastPointAtTheLevel", 8, {50, 10, 3, 1, 0}, 0, 2, false, 0, 2, 3, 1.0},
    {"LowerThresholdEndsToo", 8, {50, -2, -1, 1}, 0, 2, false, 0, 2, 2, 1.0},
    {"NothingAtTheEndLevelCutsEverything", 8, {1, -1, 0, 1}, 0, 2, false, 0, 4, 0, 1.0},
    {"SixteenBitEnd", 16, {1000, 330, 200, 0}, 0, 1, false, 0, 4, 4, 1.0},
    {"BothEnds", 8, {0, 1, 50, 2, 60, 1, 0}, 10, 10, false, 2, 2, 3, 1.0},
    {"EndSearchStopsAtTheNewStart", 8, {0, 40, 0, 0}, 30, 10, false, 1, 2, 1, 1.0},
    {"EndCutTakesWhatTheStartLeft", 8, {0, 8, 3, 0}, 5, 10, false, 1, 3, 0, 1.0},
    {"LevelZeroCutsNothing", 8, {0, 0, 5, 0}, 0, 0, false, 0, 0, 4, 1.0},
    {"StartAcrossBlocks", 8, Impulses(1025, {{512, 100}, {1023, -100}}), 5, 5, false, 512, 1, 512, 1.0},
    {"SixteenBitAcrossBlocks", 16, Impulses(2000, {{700, 5000}, {1300, -5000}}), 5, 5, false, 1400, 1398, 1202,
     1.0},
    {"PeakOfMinus64DoublesAlmost", 8, {-64, 32, 1}, 0, 0, true, 0, 0, 3, 127.0 / 64},
    {"SixteenBitPeak", 16, {16384, -100}, 0, 0, true, 0, 0, 4, 32767.0 / 16384},
    {"SixteenBitFullNegativeKeepsOne", 16, {-32768, 100}, 0, 0, true, 0, 0, 4, 1.0},
    {"EightBitFullNegativeKeepsOne", 8, {-128, 5}, 0, 0, true, 0, 0, 2, 1.0},
    {"PeakInALaterBlock", 8, Impulses(1500, {{3, 20}, {1499, -90}}), 0, 0, true, 0, 0, 1500, 127.0 / 90},
    {"PeakOfTheKeptPoints", 8, {0, 20, -64, 10, 0}, 10, 10, true, 1, 2, 2, 127.0 / 64},
    {"SilenceKeepsOne", 8, {0, 0, 0}, 0, 0, true, 0, 0, 3, 1.0},
    {"NothingKeptKeepsOne", 8, {5, -5, 3}, 0, 10, true, 0, 3, 0, 1.0},
};
INSTANTIATE_TEST_SUITE_P(WavFile, WavCutTest, ::testing::ValuesIn(kCutCases), test::CaseName());

// ---- Writing XI files -------------------------------------------------------------------------

// The instrument header as a new XI has it, from the offsets of the format.
Bytes NewXIHeader(const std::string& name, uint16_t fadeout)
{
    // Whatever is not set below stays zero, including the 96 key map entries from offset 66, so
    // all keys name sample 0.
    Bytes h(298, 0);
    xi::PutText(h, 0, "Extended Instrument: ", 21);
    xi::PutText(h, 21, name, 22);
    h[43] = 0x1A;
    xi::PutText(h, 44, "Created by SEVRAK", 20);
    xi::PutLe16(h, 64, 0x0102);
    xi::PutLe16(h, 164, 64);  // volume envelope point 0 = (0, 64)
    h[258] = 1;               // one volume envelope point
    h[266] = 1;               // volume envelope on
    // The one value besides the name that differs between uses: 2048 for an XI made from a WAV, 0
    // for an empty drum XI.
    xi::PutLe16(h, 272, fadeout);
    // The sample count fills the last two of the 298 bytes, so the first 40-byte sample header
    // starts right after it.
    xi::PutLe16(h, 296, 1);
    return h;
}

xi::Sample NewSample(const std::string& name, std::vector<int32_t> points, bool sixteenBit, int relativeNote,
                     int finetune)
{
    // Members not named here keep the defaults of xi::Sample, which makes those defaults part of
    // what a written sample is compared with.
    return {.name = name, .points = std::move(points), .sixteenBit = sixteenBit,
            .finetune = static_cast<int8_t>(finetune), .relativeNote = static_cast<int8_t>(relativeNote)};
}

// Joins the parts of an expected file in file order. The left side is taken by value, so a chain
// of additions keeps extending one temporary.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct ConvertCase {
    const char* name;
    int bits;
    uint32_t rate;
    std::vector<int32_t> points;
    int startLevel;
    int endLevel;
    bool maximize;
    std::vector<int32_t> stored;  // the points the XI must decode to
    int relativeNote;             // on key 48
    int finetune;
};

class WavConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(WavConvertTest, NewXIHoldsTheKeptPointsScaled)
{
    const ConvertCase& c = GetParam();
    Workspace ws;
    const std::string wavPath = ws.File("tone.wav", wav::Mono(c.points, c.rate, c.bits));
    const std::string xiPath = ws.File("tone.xi", {'o', 'l', 'd'});  // replaced whole
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, c.startLevel, c.endLevel, c.maximize)) << InstrumentErrorText();
    // The WAV is opened a second time here for its points, while their place, length and scale
    // come from info. The file must therefore still be as it was when info was filled.
    ASSERT_TRUE(CreateXIFromWAV(xiPath, wavPath, info, 48)) << InstrumentErrorText();

    const xi::Sample sample = NewSample("tone.wav", c.stored, c.bits == 16, c.relativeNote, c.finetune);
    // Comparing the whole file also catches bytes left over from the old content and data written
    // past the kept points.
    EXPECT_EQ(ReadBytes(xiPath), NewXIHeader("tone.wav", 2048) + xi::SampleHeader(sample) + xi::DeltaCode(sample));
    // The listing shows that no helper file stays behind next to the result.
    EXPECT_EQ(FilesIn(ws.files), (std::vector<std::string>{"tone.wav", "tone.xi"}));
    EXPECT_TRUE(IsXIFile(xiPath));
}

// A rate of 8363 Hz on key 48 gives relative note 0 and finetune 0, so most cases look at the
// points alone. TrimmedThenMaximized shows the order of the steps: level 10 means 12, which leaves
// {20, -64}; the scale is then 127 / 64, and 20 * 1.984375 = 39.69 truncates to 39 while -64
// becomes -127.
const ConvertCase kConvertCases[] = {
    {"EightBitAsItIs", 8, 8363, {0, 10, -10, 127, -128}, 0, 0, false, {0, 10, -10, 127, -128}, 0, 0},
    {"SixteenBitAsItIs", 16, 8363, {0, 1000, -32768, 32767, -1}, 0, 0, false, {0, 1000, -32768, 32767, -1}, 0, 0},
    {"TunedForItsRate", 16, 22050, {5, -5}, 0, 0, false, {5, -5}, 16, 100},
    // Scale 127 / 64: 32 * 1.984375 = 63.5 and 1.984375 truncate to 63 and 1.
    {"MaximizedEightBit", 8, 8363, {-64, 32, 1}, 0, 0, true, {-127, 63, 1}, 0, 0},
    // Scale 32767 / 16384 = 1.99993896484375: 1999.94, -3999.88, 32767.
    {"MaximizedSixteenBit", 16, 8363, {1000, -2000, 16384}, 0, 0, true, {1999, -3999, 32767}, 0, 0},
    {"TrimmedAtBothEnds", 8, 8363, {0, 1, 50, 2, 60, 1, 0}, 10, 10, false, {50, 2, 60}, 0, 0},
    {"TrimmedThenMaximized", 8, 8363, {0, 20, -64, 10, 0}, 10, 10, true, {39, -127}, 0, 0},
    {"NothingKept", 8, 8363, {1, 2, 1}, 0, 5, true, {}, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(WavFile, WavConvertTest, ::testing::ValuesIn(kConvertCases), test::CaseName());

TEST(WavFile, HalfPointAtTheEndIsNotWritten)
{
    Workspace ws;
    const wav::Chunk data{"data", {0x10, 0x00, 0x20, 0x00, 0x7F}};  // points 16 and 32, then half a point
    const std::string wavPath = ws.File("odd.wav", wav::Build({.chunks = {wav::FormatChunk({.rate = 8363}), data}}));
    WAVInfo info;
    // The chunk holds five bytes, of which info keeps four, so the XI made from it has two points.
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    ASSERT_TRUE(CreateXIFromWAV(ws.Path("odd.xi"), wavPath, info, 48));
    const xi::Sample sample = NewSample("odd.wav", {16, 32}, true, 0, 0);
    EXPECT_EQ(ReadBytes(ws.Path("odd.xi")),
              NewXIHeader("odd.wav", 2048) + xi::SampleHeader(sample) + xi::DeltaCode(sample));
}

struct NameCase {
    const char* name;
    std::string file;
    std::string stored;  // the 22 name bytes up to the first NUL
};

class WavNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(WavNameTest, InstrumentAndSampleAreNamedAfterTheFile)
{
    const NameCase& c = GetParam();
    Workspace ws;
    const std::string wavPath = ws.File(c.file, wav::Mono({1}, 8363));
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    ASSERT_TRUE(CreateXIFromWAV(ws.Path("named.xi"), wavPath, info, 48));
    const Bytes bytes = ReadBytes(ws.Path("named.xi"));
    // All 22 bytes are compared, so those after a short name have to be zero. A stored name must
    // not be longer than this buffer.
    Bytes expected(22, 0);
    std::copy(c.stored.begin(), c.stored.end(), expected.begin());
    EXPECT_EQ(Bytes(bytes.begin() + 21, bytes.begin() + 43), expected);
    // The sample's name sits 18 bytes into its 40-byte header and fills the rest of it, so it runs
    // from 298 + 18 up to 298 + 40.
    EXPECT_EQ(Bytes(bytes.begin() + 298 + 18, bytes.begin() + 298 + 40), expected);
}

// A name of exactly 22 characters fills the field and leaves no room for a terminating zero. The
// longer one has 29 characters; dropping the first seven, "a much ", keeps the end with the
// extension.
const NameCase kNameCases[] = {
    {"FileNameWithoutTheFolder", "kick.wav", "kick.wav"},
    {"ExactlyTwentyTwoUnterminated", "exactly-22-chars-1.wav", "exactly-22-chars-1.wav"},
    {"LongerKeepsTheLastTwentyTwo", "a much longer sample name.wav", "longer sample name.wav"},
};
INSTANTIATE_TEST_SUITE_P(WavFile, WavNameTest, ::testing::ValuesIn(kNameCases), test::CaseName());

TEST(WavFile, KeyMinusOneWritesAnEmptyDrumXI)
{
    Workspace ws;
    const std::string path = ws.Path("drums.xi");
    // With this key the second argument is the instrument's name and not a path: no such file
    // exists and the call still succeeds with a blank WAVInfo.
    ASSERT_TRUE(CreateXIFromWAV(path, "New Drum XI", WAVInfo{}, kEmptyDrumXIKey)) << InstrumentErrorText();
    // The file ends after one sample header of zeros, so sample 0 exists but has no points.
    EXPECT_EQ(ReadBytes(path), NewXIHeader("New Drum XI", 0) + Bytes(40, 0));
    EXPECT_EQ(FilesIn(ws.files), (std::vector<std::string>{"drums.xi"}));
}

// ---- Tuning ---------------------------------------------------------------------------------

struct TuneCase {
    const char* name;
    uint32_t rate;
    int key;
    // Relative note first, then finetune. The cases put the limits of the relative note at -48 and
    // 47: at 22050 Hz key 17 gives 64 - 17 = 47 and converts, key 16 gives 48 and is refused.
    std::optional<XITuning> tuning;  // none: refused
};

class WavTuneTest : public ::testing::TestWithParam<TuneCase> {};

// The rate at which a key plays a sample in a linear-frequency module.
double PlayedRate(int key, int relativeNote, int finetune)
{
    // The exponent counts 768 units to the octave and 64 to the semitone, with finetune in half
    // units, so one finetune step is 1/1536 of an octave. For key 48, relative note 16 and
    // finetune 100 it is (50 + 4096 - 3072) / 768 = 1.398, or about 22046 Hz for a 22050 Hz
    // sample.
    return 8363 * std::pow(2.0, (finetune / 2.0 + (relativeNote + key) * 64 - 3072) / 768);
}

TEST_P(WavTuneTest, KeyPlaysTheSampleAtItsRate)
{
    // Both values are truncated toward zero. At 4181 Hz w is 2303.87, so the note is 35 and the
    // finetune 4607.74 - 4480 = 127.74, stored as 127. At 500 Hz w is -49.17: w / 64 truncates to
    // 0, the relative note is 0 - 48, and the finetune comes out negative at -98.
    const TuneCase& c = GetParam();
    Workspace ws;
    const std::string wavPath = ws.File("rate.wav", wav::Mono({1, 2}, c.rate));
    // The kit holds just the empty sample 0, so adding to slot 1 has to append a second sample
    // header.
    const std::string kitPath = ws.File("kit.xi", xi::Build({.name = "Kit", .samples = {xi::Sample::Empty()}}));
    const Bytes kit = ReadBytes(kitPath);
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    const bool created = CreateXIFromWAV(ws.Path("new.xi"), wavPath, info, c.key);
    // Made before any check so that both routes run on the same rate and key. In a refused case
    // the error read below is the one this later call left.
    const bool added = AddWAVToXI(kitPath, 1, wavPath, info, c.key);
    if (!c.tuning) {
        EXPECT_FALSE(created);
        EXPECT_FALSE(added);
        EXPECT_EQ(LastError(), XIError::kWavKeyOutOfRange);
        EXPECT_EQ(InstrumentErrorText(), "The WAV can't be assigned to the selected key/note.");
        EXPECT_EQ(ReadBytes(kitPath), kit);
        // The listing has no new.xi: a refused key leaves no half-made file behind.
        EXPECT_EQ(FilesIn(ws.files), (std::vector<std::string>{"kit.xi", "rate.wav"}));
        EXPECT_TRUE(FilesIn(ws.tmp).empty());
        return;
    }
    ASSERT_TRUE(created && added) << InstrumentErrorText();
    const Bytes one = ReadBytes(ws.Path("new.xi"));
    const Bytes drum = ReadBytes(kitPath);
    // The sample headers stand one after another ahead of all the data, so sample 1 follows
    // directly on the 40 bytes of sample 0.
    const size_t second = 298 + 40;  // the kit's sample 1
    EXPECT_EQ(static_cast<int8_t>(one[298 + 16]), c.tuning->relativeNote);
    EXPECT_EQ(static_cast<int8_t>(one[298 + 13]), c.tuning->finetune);
    EXPECT_EQ(static_cast<int8_t>(drum[second + 16]), c.tuning->relativeNote);
    EXPECT_EQ(static_cast<int8_t>(drum[second + 13]), c.tuning->finetune);
    // Finetune is truncated, so the key plays within one finetune step.
    EXPECT_LT(std::abs(std::log2(PlayedRate(c.key, c.tuning->relativeNote, c.tuning->finetune) / c.rate)),
              1.0 / 1536);
}

// w = 768 * log2(R / 8363) + 3072; relative note = trunc(w / 64) - key;
// finetune = trunc(2w - 128 * trunc(w / 64)).
const TuneCase kTuneCases[] = {
    {"BaseRateOnC4", 8363, 48, XITuning{0, 0}},                       // w = 3072
    {"DoubleRateIsAnOctaveUp", 16726, 48, XITuning{12, 0}},           // w = 3840
    {"CdQuarterRateOnC4", 22050, 48, XITuning{16, 100}},              // w = 4146.19
    {"HighestRelativeNote", 22050, 17, XITuning{47, 100}},
    {"PastTheHighestRelativeNote", 22050, 16, std::nullopt},          // 48
    {"CdQuarterRateOnC0", 22050, 0, std::nullopt},                    // 64
    {"CdRateOnC4", 44100, 48, XITuning{28, 100}},                     // w = 4914.19
    {"CdQuarterRateOnC5", 11025, 60, XITuning{-8, 100}},              // w = 3378.19
    {"RateBelowBase", 8000, 48, XITuning{-1, 29}},                    // w = 3022.83
    {"LowRateGetsNegativeFinetune", 500, 48, XITuning{-48, -98}},     // w = -49.17
    {"PastTheLowestRelativeNote", 500, 49, std::nullopt},             // -49
    {"FinetuneStaysBelow128", 4181, 0, XITuning{35, 127}},            // w = 2303.87
    {"HighRateOnB7", 96000, 95, XITuning{-5, 32}},                    // w = 5776.08
    {"KeyPastB7", 8363, 96, std::nullopt},
    {"NegativeKey", 8363, -2, std::nullopt},
};
INSTANTIATE_TEST_SUITE_P(WavFile, WavTuneTest, ::testing::ValuesIn(kTuneCases), test::CaseName());

// ---- The keys a WAV is offered on ----------------------------------------------------------

struct KeysCase {
    const char* name;
    uint32_t rate;
    // Tells where the sampler chunk with the root key goes, if there is one. With it after the
    // data, the reader has to go on past the data chunk to find it. For kNone the root value is
    // unused.
    enum class Root { kNone, kBeforeData, kAfterData } rootAt;
    uint32_t root;           // a MIDI key
    std::vector<int> taken;  // keys the key map already gives a sample
    int lowest;              // hand-computed from trunc(w / 64) - key <= 47 (see the tuning cases)
    // The keys from lowest to 95 less those taken: from 17 up there are 79, and with 17 and 48
    // taken 77 remain.
    size_t count;
    // The root key comes first, then C4 (48), then the lowest key offered, each passed over when
    // it is taken or cannot play the rate. With 17 and 48 taken at 22050 Hz and no root, that
    // leaves 18.
    int initial;
};

class WavKeysTest : public ::testing::TestWithParam<KeysCase> {};

TEST_P(WavKeysTest, OffersTheKeysThatConvertAndStartsAtOneOfThem)
{
    const KeysCase& c = GetParam();
    Workspace ws;
    std::vector<wav::Chunk> chunks{wav::FormatChunk({.rate = c.rate})};
    if (c.rootAt == KeysCase::Root::kBeforeData) chunks.push_back(wav::SamplerChunk(c.root));
    chunks.push_back(wav::DataChunk({1, 2, 3, 4}, 16));
    if (c.rootAt == KeysCase::Root::kAfterData) chunks.push_back(wav::SamplerChunk(c.root));
    const std::string wavPath = ws.File("tone.wav", wav::Build({.chunks = chunks}));
    // Zero marks a key as free; the test puts sample 1 on the taken ones.
    XIKeyMap map{};
    for (const int key : c.taken) map[static_cast<size_t>(key)] = 1;

    // A distinctive code and name set beforehand reveal a call that resets the error as well as
    // one that sets its own.
    SetError(XIError::kCantCreate, "kept");
    // A null map is the case without an instrument, where all keys count as free.
    const SampleKeys offered = KeysForWAV(wavPath, c.taken.empty() ? nullptr : &map);
    EXPECT_EQ(LastError(), XIError::kCantCreate);  // sets no error
    EXPECT_EQ(ErrorName(), "kept");
    ASSERT_FALSE(offered.keys.empty());
    EXPECT_EQ(offered.keys.front(), c.lowest);
    EXPECT_EQ(offered.keys.back(), 95);
    EXPECT_EQ(offered.keys.size(), c.count);
    EXPECT_EQ(offered.initial, c.initial);
    EXPECT_TRUE(std::is_sorted(offered.keys.begin(), offered.keys.end()));

    // Every free key that is offered converts, and none that is left out does.
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    for (int key = 0; key < static_cast<int>(kXIKeys); ++key) {
        // Making a new XI takes no key map, so a taken key could convert here although it is
        // rightly not offered.
        if (map[static_cast<size_t>(key)] != 0) continue;
        const bool isOffered = std::find(offered.keys.begin(), offered.keys.end(), key) != offered.keys.end();
        EXPECT_EQ(CreateXIFromWAV(ws.Path("k.xi"), wavPath, info, key), isOffered) << "key " << key;
    }
}

// The initial key must be one of those offered. Root 10 lies below the lowest key 17 and root 120
// past the last key 95, so both fall back to C4; at 200,000 Hz C4 lies below the lowest key 55 as
// well, and 55 itself is chosen.
const KeysCase kKeysCases[] = {
    // 22,050 Hz: trunc(4146.19 / 64) = 64, so keys 17 up; C4 works.
    {"CdQuarterRateStartsAtC4", 22050, KeysCase::Root::kNone, 0, {}, 17, 79, 48},
    {"CdRateStartsAtC4", 44100, KeysCase::Root::kNone, 0, {}, 29, 67, 48},  // 76 - 47
    {"RootBeforeTheData", 22050, KeysCase::Root::kBeforeData, 60, {}, 17, 79, 60},
    {"RootAfterTheData", 44100, KeysCase::Root::kAfterData, 72, {}, 29, 67, 72},
    {"RootThatCannotWorkGivesC4", 22050, KeysCase::Root::kAfterData, 10, {}, 17, 79, 48},
    {"RootPastTheKeysGivesC4", 22050, KeysCase::Root::kAfterData, 120, {}, 17, 79, 48},
    // 200,000 Hz: w = 6589.4, trunc(w / 64) = 102, so keys 55 up and C4 none of them.
    {"HighRateStartsAtItsLowestKey", 200000, KeysCase::Root::kNone, 0, {}, 55, 41, 55},
    {"TakenKeysAreLeftOut", 22050, KeysCase::Root::kNone, 0, {17, 48}, 18, 77, 18},
    {"TakenRootGivesC4", 22050, KeysCase::Root::kBeforeData, 36, {36}, 17, 78, 48},
};
INSTANTIATE_TEST_SUITE_P(WavFile, WavKeysTest, ::testing::ValuesIn(kKeysCases), test::CaseName());

TEST(WavFile, UnreadableWAVOffersEveryFreeKeyFromC4)
{
    // Without a readable rate no key can be ruled out, so the whole range is offered instead of an
    // empty list.
    const SampleKeys offered = KeysForWAV("/nonexistent-folder/none.wav");
    EXPECT_EQ(offered.keys.size(), kXIKeys);
    EXPECT_EQ(offered.initial, 48);
}

// ---- Failures of CreateXIFromWAV ------------------------------------------------------------

struct CreateFailCase {
    const char* name;
    std::string xiName;                             // in the files folder
    int key;
    void (*spoil)(const std::string& wavPath);      // after ReadWAVInfo
    int16_t code;
    const char* text;  // %s: the WAV's path
};

class CreateXIFailTest : public ::testing::TestWithParam<CreateFailCase> {};

TEST_P(CreateXIFailTest, LeavesAnEarlierFileAlone)
{
    const CreateFailCase& c = GetParam();
    Workspace ws;
    const std::string wavPath = ws.File("in.wav", wav::Mono({1, 2, 3, 4}, 22050));
    const std::string xiPath = ws.Path(c.xiName);
    // The earlier file can be placed only where its folder exists; the case with the missing
    // folder goes without it.
    if (fs::exists(fs::path(xiPath).parent_path())) WriteBytes(xiPath, {'o', 'l', 'd'});
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    // Taken before the WAV is spoiled, so it still lists in.wav even when the case then removes
    // that file.
    const std::vector<std::string> before = FilesIn(ws.files);
    if (c.spoil != nullptr) c.spoil(wavPath);

    EXPECT_FALSE(CreateXIFromWAV(xiPath, wavPath, info, c.key));
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(InstrumentErrorText(), Text(c.text, wavPath));
    if (fs::exists(xiPath)) {
        EXPECT_EQ(ReadBytes(xiPath), (Bytes{'o', 'l', 'd'}));
    }
    std::vector<std::string> after = FilesIn(ws.files);
    // Puts back the name the case itself removed, at the front where the listing had it, so that
    // the comparison sees just what the failed call changed.
    if (c.spoil != nullptr && !fs::exists(wavPath)) after.insert(after.begin(), "in.wav");
    EXPECT_EQ(after, before);  // nothing left behind
}

void RemoveFile(const std::string& path)
{
    fs::remove(path);
}

void DropLastByte(const std::string& path)
{
    // Leaves the headers whole but the last 16-bit point one byte short, so the data ends before
    // the length that info recorded.
    fs::resize_file(path, fs::file_size(path) - 1);
}

// Key 0 at 22050 Hz would need relative note 64, past the limit of 47. The two spoiled WAVs fail
// though info was read without error, because the points are fetched at conversion time.
const CreateFailCase kCreateFailCases[] = {
    {"KeyTooLowForTheRate", "out.xi", 0, nullptr, XIError::kWavKeyOutOfRange,
     "The WAV can't be assigned to the selected key/note."},
    {"KeyPastB7", "out.xi", 96, nullptr, XIError::kWavKeyOutOfRange,
     "The WAV can't be assigned to the selected key/note."},
    {"WavGoneSinceItWasRead", "out.xi", 48, RemoveFile, XIError::kCantOpen, "Can't open the file - %s"},
    {"WavShortenedSinceItWasRead", "out.xi", 48, DropLastByte, XIError::kUnexpectedEnd,
     "Unexpected end of file - %s"},
    {"FolderMissing", "no/such/out.xi", 48, nullptr, XIError::kCantCreate, "Can't create the file"},
};
INSTANTIATE_TEST_SUITE_P(WavFile, CreateXIFailTest, ::testing::ValuesIn(kCreateFailCases), test::CaseName());

// ---- Adding to a drum XI --------------------------------------------------------------------

std::vector<int32_t> Ramp(size_t n, int32_t step, int32_t lo, int32_t hi)
{
    std::vector<int32_t> points;
    // Starts at lo and wraps back to it after hi. For Ramp(21000, 7, -128, 127) the range is 256,
    // so point 1 is -121 and point 37 is -128 + 259 % 256 = -125. The product is computed
    // unsigned, so step must be positive.
    for (size_t i = 0; i < n; ++i) points.push_back(lo + static_cast<int32_t>((i * step) % (hi - lo + 1)));
    return points;
}

// Sample 0 empty, then a kick longer than a copy block and a 16-bit snare
// with a loop, so that copies are seen to keep every header byte.
xi::Sample Kick()
{
    return {.name = "Kick", .points = Ramp(21000, 7, -128, 127), .volume = 60, .finetune = -5, .relativeNote = 3};
}

xi::Sample Snare()
{
    // The loop covers points 10 to 209 of the 300, so its values lie within the sample and differ
    // from zero in the copied header.
    return {.name = "Snare", .points = Ramp(300, 301, -32768, 32767), .sixteenBit = true, .loopType = 1,
            .loopStart = 10, .loopLength = 200, .panning = 40};
}

xi::Instrument Kit(std::vector<xi::Sample> samples)
{
    // The keys are mapped whatever samples are given. With {kEmpty, Kick()}, keys 41 and 42 name a
    // sample 2 the kit does not have, which is the state the add has to clean up.
    xi::Instrument in{.name = "Kit", .samples = std::move(samples)};
    xi::MapKeys(in, 36, 40, 1);
    xi::MapKeys(in, 41, 42, 2);
    return in;
}

// Holds both 16-bit extremes side by side. The step from 32767 to -32768 is -65535, which wraps to
// 1 in the 16-bit delta coding, so the coding has to work modulo 65536.
const std::vector<int32_t> kHit = {0, 1000, -1000, 32767, -32768, 5};  // 16-bit, 22050 Hz

struct AddCase {
    const char* name;
    std::vector<xi::Sample> before;
    int slot;
    int key;
    std::vector<xi::Sample> after;  // "hit" stands for the new sample
    // At 22050 Hz this is 64 minus the key: 4 on key 60, 21 on key 43.
    int relativeNote;
};

class AddWavTest : public ::testing::TestWithParam<AddCase> {};

TEST_P(AddWavTest, OtherSamplesKeepEveryByte)
{
    const AddCase& c = GetParam();
    Workspace ws;
    const std::string wavPath = ws.File("hit.wav", wav::Mono(kHit, 22050));
    const std::string kitPath = ws.File("kit.xi", xi::Build(Kit(c.before)));
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    ASSERT_TRUE(AddWAVToXI(kitPath, c.slot, wavPath, info, c.key)) << InstrumentErrorText();

    xi::Instrument expected = Kit(c.after);
    // The add stamps its own tracker name, so besides the key map, the count and the slots this
    // field differs from the old kit.
    expected.trackerName = "Created by SEVRAK";
    // Keys that named a sample the XI lacked must not come to play a slot the add fills.
    for (uint8_t& sample : expected.keyMap)
        if (sample >= c.before.size()) sample = 0;
    // Has to follow the loop above: the slot may lie past the old count, as slot 3 does in a kit
    // of two, and the loop would turn the new entry back into 0.
    expected.keyMap[c.key] = static_cast<uint8_t>(c.slot);
    // The name "hit" marks the place of the new sample in the tables; its real header and tuning
    // are put in here, since they depend on the case's key.
    for (xi::Sample& s : expected.samples)
        if (s.name == "hit") s = NewSample("hit.wav", kHit, true, c.relativeNote, 100);
    EXPECT_EQ(ReadBytes(kitPath), xi::Build(expected));
    EXPECT_TRUE(FilesIn(ws.tmp).empty());
    EXPECT_EQ(FilesIn(ws.files), (std::vector<std::string>{"hit.wav", "kit.xi"}));
}

const xi::Sample kEmpty = xi::Sample::Empty();
const xi::Sample kNew{.name = "hit"};

// Slot 3 in a kit of two fills slot 2 with an empty sample. Replacing slot 1 leaves keys 36 to 40
// on it, so they play the new sample along with key 43. Taking key 41 over leaves key 42 on the
// snare.
const AddCase kAddCases[] = {
    {"PastTheCountAddsEmptySlots", {kEmpty, Kick()}, 3, 60, {kEmpty, Kick(), kEmpty, kNew}, 4},
    {"IntoAnEmptySlot", {kEmpty, kEmpty, Snare()}, 1, 48, {kEmpty, kNew, Snare()}, 16},
    {"ReplacesTheSampleInTheSlot", {kEmpty, Kick(), Snare()}, 1, 43, {kEmpty, kNew, Snare()}, 21},
    {"KeyOfAnotherSampleIsTakenOver", {kEmpty, Kick(), Snare()}, 3, 41, {kEmpty, Kick(), Snare(), kNew}, 23},
    {"LastSlot", {kEmpty, Snare()}, 15, 48,
     {kEmpty, Snare(), kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty,
      kEmpty, kNew},
     16},
};
INSTANTIATE_TEST_SUITE_P(WavFile, AddWavTest, ::testing::ValuesIn(kAddCases), test::CaseName());

// Keys that named samples an XI of no samples lacked stay silent when the
// add makes those slots exist.
TEST(WavFile, AddToAnXIOfNoSamplesLeavesOnlyItsKeyLive)
{
    Workspace ws;
    xi::Instrument none = Kit({});  // keys 36..42 name samples 1 and 2
    // Sample 3 is the very slot filled below, so entries left as they were would make keys 10 to
    // 12 play the hit.
    xi::MapKeys(none, 10, 12, 3);
    // 255 is the largest value an entry can hold, far past the 16 slots, and has to be cleared
    // like the others.
    xi::MapKeys(none, 95, 95, 255);
    const std::string wavPath = ws.File("hit.wav", wav::Mono(kHit, 22050));
    const std::string kitPath = ws.File("kit.xi", xi::Build(none));
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    ASSERT_TRUE(AddWAVToXI(kitPath, 3, wavPath, info, 60)) << InstrumentErrorText();

    const Bytes bytes = ReadBytes(kitPath);
    std::array<uint8_t, 96> live{};
    live[60] = 3;
    // The key map begins at offset 66 and has 96 entries. All but key 60 must be 0, the empty
    // sample.
    EXPECT_TRUE(std::equal(live.begin(), live.end(), bytes.begin() + 66));
    EXPECT_EQ(bytes[296], 4);  // samples 0..3, the first three empty
}

struct AddFailCase {
    const char* name;
    std::optional<Bytes> xi;  // none: no XI at the path
    int slot;
    int key;
    void (*spoil)(const std::string& wavPath);
    int16_t code;
    const char* text;  // %s: the file named
    // Says whose path the message must contain, which separates a broken XI from a broken WAV when
    // both give the same code. kNone goes with the text that has no placeholder.
    enum Named { kNone, kXi, kWav } named;
};

class AddWavFailTest : public ::testing::TestWithParam<AddFailCase> {};

TEST_P(AddWavFailTest, LeavesTheXIByteIdentical)
{
    const AddFailCase& c = GetParam();
    Workspace ws;
    const std::string wavPath = ws.File("hit.wav", wav::Mono(kHit, 22050));
    const std::string kitPath = c.xi ? ws.File("kit.xi", *c.xi) : ws.Path("kit.xi");
    WAVInfo info;
    // Read while the WAV is still whole, so that the failure comes from the add and not from here.
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    if (c.spoil != nullptr) c.spoil(wavPath);

    EXPECT_FALSE(AddWAVToXI(kitPath, c.slot, wavPath, info, c.key));
    EXPECT_EQ(LastError(), c.code);
    const std::string named = c.named == AddFailCase::kXi ? kitPath : c.named == AddFailCase::kWav ? wavPath : "";
    EXPECT_EQ(InstrumentErrorText(), Text(c.text, named));
    if (c.xi) {
        EXPECT_EQ(ReadBytes(kitPath), *c.xi);
    }
    EXPECT_TRUE(FilesIn(ws.tmp).empty());
}

Bytes KitBytes()
{
    // 298 bytes of header, two sample headers of 40 and the 21000 one-byte points of the kick:
    // 21378 in all. The cut cases count on this layout.
    return xi::Build(Kit({kEmpty, Kick()}));
}

Bytes KitCutAt(size_t n)
{
    return Cut(KitBytes(), n);
}

Bytes KitSaying(uint16_t count)
{
    xi::Instrument in = Kit({kEmpty, Kick()});
    // The header claims more samples than follow it, which lets a case go past the limit of 16
    // without building that many.
    in.sampleCount = count;
    return xi::Build(in);
}

constexpr const char* kKeyRefused = "The WAV can't be assigned to the selected key/note.";

// Slots 1 to 15 can be filled; 0 and 16 are refused with the code and text of an unsuitable key.
// The cut at 298 + 60 falls in the second sample header, the one at 298 + 80 + 20999 a single byte
// before the end of the kick. The latter uses slot 2, so the kick is a sample to be kept and its
// points must be copied.
const AddFailCase kAddFailCases[] = {
    {"KeyTooLowForTheRate", KitBytes(), 1, 0, nullptr, XIError::kWavKeyOutOfRange, kKeyRefused,
     AddFailCase::kNone},
    {"KeyPastB7", KitBytes(), 1, 96, nullptr, XIError::kWavKeyOutOfRange, kKeyRefused, AddFailCase::kNone},
    {"SlotZero", KitBytes(), 0, 48, nullptr, XIError::kWavKeyOutOfRange, kKeyRefused, AddFailCase::kNone},
    {"SlotPastFifteen", KitBytes(), 16, 48, nullptr, XIError::kWavKeyOutOfRange, kKeyRefused,
     AddFailCase::kNone},
    {"XiMissing", std::nullopt, 1, 48, nullptr, XIError::kCantOpen, "Can't open the file - %s",
     AddFailCase::kXi},
    {"NotAnXi", Bytes{'t', 'e', 'x', 't'}, 1, 48, nullptr, XIError::kNotXI,
     "The file - %s - is not an XI instrument file", AddFailCase::kXi},
    {"MoreThanSixteenSamples", KitSaying(17), 1, 48, nullptr, XIError::kNotXI,
     "The file - %s - is not an XI instrument file", AddFailCase::kXi},
    {"XiCutInASampleHeader", KitCutAt(298 + 60), 1, 48, nullptr, XIError::kUnexpectedEnd,
     "Unexpected end of file - %s", AddFailCase::kXi},
    {"XiCutInTheData", KitCutAt(298 + 80 + 20999), 2, 48, nullptr, XIError::kUnexpectedEnd,
     "Unexpected end of file - %s", AddFailCase::kXi},
    {"WavGone", KitBytes(), 2, 48, RemoveFile, XIError::kCantOpen, "Can't open the file - %s",
     AddFailCase::kWav},
    {"WavShortened", KitBytes(), 2, 48, DropLastByte, XIError::kUnexpectedEnd, "Unexpected end of file - %s",
     AddFailCase::kWav},
};
INSTANTIATE_TEST_SUITE_P(WavFile, AddWavFailTest, ::testing::ValuesIn(kAddFailCases), test::CaseName());

// The XI's folder cannot take the new file: the XI stays, nothing is left.
TEST(WavFile, AddWithoutRoomForTheNewFileLeavesTheXI)
{
    Workspace ws;
    const std::string wavPath = ws.File("hit.wav", wav::Mono(kHit, 22050));
    const std::string kitPath = ws.File("kit.xi", KitBytes());
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    // The statement runs in a child process, so the limit on open files does not reach the other
    // tests. The third file, the temporary one beside the XI, is the one that cannot be opened.
    // The expected name is built inside the child because it contains the child's process id, and
    // _Exit ends it without destructors, so the shared Workspace folder stays for the checks
    // below.
    EXPECT_EXIT(
        {
            test::AllowOnlyMoreOpenFiles(2);  // the XI and the WAV
            const bool refused = !AddWAVToXI(kitPath, 2, wavPath, info, 48) &&
                                 LastError() == XIError::kCantCreateTemp &&
                                 InstrumentErrorText() == "Can't create temp file - " + ws.Path(".kit.xi.sevrak-" + std::to_string(::getpid()) + "-XXXXXX");
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadBytes(kitPath), KitBytes());
    EXPECT_EQ(FilesIn(ws.files), (std::vector<std::string>{"hit.wav", "kit.xi"}));
    EXPECT_TRUE(FilesIn(ws.tmp).empty());
}

// ---- Progress ---------------------------------------------------------------------------------

class RecordingDisplay : public ProgressDisplay {
public:
    // "Ready" is the idle text; it comes back with 0 percent after each pass, which is why it
    // closes the expected frames.
    RecordingDisplay() : ProgressDisplay("Ready") {}
    std::vector<std::pair<std::string, int>> frames;  // text and percent

protected:
    // The text is copied because the frames are looked at after the display has moved on. Text
    // here is the display's own method; the helper of that name above needs an argument.
    void Repaint() override { frames.emplace_back(std::string(Text()), Percent()); }
};

TEST(WavFile, EachPassShowsItsCaption)
{
    Workspace ws;
    const std::string wavPath = ws.File("long.wav", wav::Mono(Impulses(1024, {{10, 9000}, {1000, -9000}})));
    WAVInfo info;
    // It is not passed to any call: being alive while the passes run is enough for it to receive
    // their frames, so it must be made before the first read.
    RecordingDisplay display;
    // Both levels and maximising are set, so all three passes run, in the order start, end, peak.
    // The peak search comes last because it looks at the kept points alone.
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 5, 2, true));
    using Frames = std::vector<std::pair<std::string, int>>;
    EXPECT_EQ(display.frames, (Frames{{"Calculating Sample Start Trigger Point", 0}, {"Ready", 0},
                                      {"Calculating Sample End Trigger Point", 0}, {"Ready", 0},
                                      {"Calculating Maximum Volume Scale", 0}, {"Ready", 0}}));

    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    // Drops the frames of the first read, so that what follows belongs to the conversion.
    display.frames.clear();
    ASSERT_TRUE(CreateXIFromWAV(ws.Path("long.xi"), wavPath, info, 48));
    // The 1024 points are written in two blocks of 512, which gives the steps to 50 and 100
    // percent after the opening 0.
    EXPECT_EQ(display.frames, (Frames{{"Adding Sample to XI", 0}, {"Adding Sample to XI", 50},
                                      {"Adding Sample to XI", 100}, {"Ready", 0}}));
}

TEST(WavFile, MessagesArePumpedEvery512PointsAndOncePerSample)
{
    Workspace ws;
    int pumps = 0;
    SetMessagePump([&] { ++pumps; });
    // Silence: both searches walk all three blocks, and the end search
    // keeps nothing for the peak search.
    const std::string silence = ws.File("silence.wav", wav::Mono(std::vector<int32_t>(1536, 0)));
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(silence, info, 5, 2, true));
    // 1536 points are three blocks of 512, walked once by each of the two searches. The peak
    // search has no points left and adds nothing.
    EXPECT_EQ(pumps, 6);

    pumps = 0;
    const std::string wavPath = ws.File("tone.wav", wav::Mono(Ramp(1100, 13, -3000, 3000)));
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    const std::string kitPath = ws.File("kit.xi", xi::Build(Kit({kEmpty, Snare()})));
    ASSERT_TRUE(AddWAVToXI(kitPath, 3, wavPath, info, 50));
    // The finished kit has four samples, slot 2 being filled with an empty one. The 1100 points
    // contain two full blocks of 512, and the 76 left over cause no further pump. Reading without
    // levels or maximising adds none either.
    EXPECT_EQ(pumps, 4 + 2);  // one per sample, one per 512 points written
    // Taken out again because the lambda refers to the local counter, which is gone once the test
    // returns.
    SetMessagePump(nullptr);
}

// ---- Played back from a converted module -------------------------------------------------

struct PlayCase {
    const char* name;
    int bits;
    uint32_t rate;
    int key;        // the XI key the sample is assigned to
    int midiNote;   // the note played; MIDI note n plays XI key n
    double toneHz;  // the sine recorded in the WAV
    // The recorded pitch times 2^((midiNote - key) / 12): twelve keys above its own, the 441 Hz
    // tone is heard at 882 Hz.
    double heardHz;
};

class WavPlayTest : public ::testing::TestWithParam<PlayCase> {};

std::vector<int32_t> Sine(uint32_t rate, double hz, double seconds, int bits)
{
    // Kept a little below full scale, 32767 or 127, so that rounding cannot push a peak out of
    // range.
    const double full = bits == 16 ? 30000 : 120;
    std::vector<int32_t> points(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = static_cast<int32_t>(std::lround(full * std::sin(2 * std::numbers::pi * hz * i / rate)));
    return points;
}

// The frequency of a tone from the times of its rising zero crossings.
double MeasuredHz(const std::vector<float>& wave, double rate)
{
    // Positions in samples, with the fraction found by a straight line between neighbours: from -1
    // to 3 the crossing lies -1 / -4 = 0.25 past the earlier one. The divisor cannot be zero, as
    // the earlier value is below zero and the later is not.
    std::vector<double> crossings;
    for (size_t i = 1; i < wave.size(); ++i)
        if (wave[i - 1] < 0 && wave[i] >= 0) crossings.push_back(i - 1 + wave[i - 1] / (wave[i - 1] - wave[i]));
    // One crossing gives no period to measure. The 0 returned then fails the comparison with any
    // of the expected pitches.
    if (crossings.size() < 2) return 0;
    // n crossings enclose n - 1 periods. Dividing by the whole span spreads the error of the two
    // end points over all of them.
    return (crossings.size() - 1) * rate / (crossings.back() - crossings.front());
}

TEST_P(WavPlayTest, ModulePlaysTheSampleAtItsRate)
{
    const PlayCase& c = GetParam();
    Workspace ws;
    const std::string wavPath = ws.File("sine.wav", wav::Mono(Sine(c.rate, c.toneHz, 1.0, c.bits), c.rate, c.bits));
    WAVInfo info;
    ASSERT_TRUE(ReadWAVInfo(wavPath, info, 0, 0, false));
    ConvSettings settings;
    settings.Channels = 4;
    settings.DrumChan = 0;
    settings.Inst[0] = ws.Path("sine.xi");
    ASSERT_TRUE(CreateXIFromWAV(settings.Inst[0], wavPath, info, c.key)) << InstrumentErrorText();

    smf::Track t;
    // The note lasts 96 ticks, a quarter note at the division given below. With no tempo event
    // MIDI's default of 120 beats a minute holds, so it sounds for half a second, longer than the
    // part rendered.
    t.program(0, 1, 0).noteOn(0, 1, c.midiNote, 100).noteOff(96, 1, c.midiNote).end();
    MIDIfile midi(settings);
    ASSERT_TRUE(midi.LoadBytes(smf::File(0, 96, {t})));
    ConvXM engine(midi, settings);
    engine.SetOutputPath(ws.Path("sine.xm"));
    ASSERT_TRUE(engine.Convert() && engine.WriteXM()) << engine.ConvErrorText();

    constexpr int kRenderRate = 48000;
    test::PlayedModule module(ws.Path("sine.xm"));
    // 14400 samples, or 0.3 seconds, of which the first 2400 are left out of the measurement.
    std::vector<float> wave(kRenderRate * 3 / 10);
    ASSERT_EQ(module.module().read(kRenderRate, wave.size(), wave.data()), wave.size());
    // Past the attack, while the note still sounds.
    const std::vector<float> held(wave.begin() + kRenderRate / 20, wave.end());
    // The tolerance of 0.3 percent is 1.3 Hz at 441 Hz. A semitone is about 6 percent, so a wrong
    // key or relative note fails, while the error of at most one finetune step, about 0.05
    // percent, passes.
    EXPECT_NEAR(MeasuredHz(held, kRenderRate), c.heardHz, c.heardHz * 0.003);
}

// The tones fit the rates in whole periods, 50 points for 441 Hz at 22050 and 45 for 245 Hz at
// 11025. The 8363 Hz sample on key 24 needs relative note 24, the 11025 Hz one on key 60 needs -8,
// so both signs are heard.
const PlayCase kPlayCases[] = {
    {"SixteenBitOnItsKey", 16, 22050, 48, 48, 441, 441},
    {"EightBitOnItsKey", 8, 11025, 60, 60, 245, 245},
    {"OctaveAboveItsKeyPlaysTwiceAsFast", 16, 22050, 48, 60, 441, 882},
    {"BaseRateOnALowKey", 16, 8363, 24, 24, 300, 300},
};
INSTANTIATE_TEST_SUITE_P(WavPlayback, WavPlayTest, ::testing::ValuesIn(kPlayCases), test::CaseName());

} // namespace
} // namespace sevrak
