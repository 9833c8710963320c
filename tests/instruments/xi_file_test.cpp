/*
 * Tests reading, header rewriting and sample clearing of XI instrument files, mostly by comparing
 * whole files byte for byte. A typical test builds an xi::Instrument, writes it into a Workspace,
 * runs the operation on that path and compares the result with the build of a changed instrument.
 * Reader and rewriter keep state between calls: OpenXI or RewriteXIHeader comes first, then one
 * NextSampleHeader or WriteSampleHeader call per sample, and CloseXI ends a sequence early.
 * LastError and ErrorName tell why a call failed. System limits are set in child processes, so
 * they do not reach the other tests.
 */
#include "instruments/xi_file.h"

#include <gtest/gtest.h>

#include "tests/support/case_name.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "instruments/last_error.h"
#include "tests/support/odd_xi_fields.h"
#include "tests/support/scratch_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

using test::FilesIn;
using test::ReadBytes;
using test::ScopedTmpDir;
using test::WriteBytes;

using test::PrintTo;
using xi::Bytes;
namespace fs = std::filesystem;

// An XI folder and an empty TMPDIR, so that a test sees every file that an
// operation leaves behind.
struct Workspace {
    // Members are initialized in the order of their declaration, not of this list, so dir must
    // stay declared before the paths that are made from it.
    Workspace() : tmp(dir.Path("tmp")), xi(dir.Path("inst")), tmpDir(tmp)
    {
        fs::create_directories(tmp);
        fs::create_directories(xi);
    }
    std::string Xi(const Bytes& bytes, const std::string& name = "test.xi") const
    {
        WriteBytes(xi + "/" + name, bytes);
        return xi + "/" + name;
    }

    test::TempDir dir;  // made before TMPDIR moves into it
    std::string tmp;
    std::string xi;
    // Declared last, so it is destroyed first, while dir is still alive.
    ScopedTmpDir tmpDir;
};

// Makes n points that climb by step from lo and wrap within lo..hi. Ramp(21000, 7, -128, 127)
// starts -128, -121 and so on; at i = 37 the product 259 wraps to 3, giving -125. The product is
// unsigned, so step is meant to be positive.
std::vector<int32_t> Ramp(size_t n, int32_t step, int32_t lo, int32_t hi)
{
    std::vector<int32_t> points;
    for (size_t i = 0; i < n; ++i) points.push_back(lo + static_cast<int32_t>((i * step) % (hi - lo + 1)));
    return points;
}

// The drum kit of the clearing example: sample 0 empty, keys 36..40 play
// sample 2, keys 41..42 sample 3. Samples 1 and 2 are longer than a copy
// block, so moving and dropping both take several blocks.
xi::Instrument DrumKit()
{
    // The samples differ in width, loop type, panning and tuning, so a header written to the wrong
    // slot or data moved by a wrong amount shows up in a byte comparison. Keys that are not mapped
    // below play sample 0.
    xi::Instrument in{.name = "Kit"};
    in.samples = {
        xi::Sample::Empty(),
        {.name = "Kick", .points = Ramp(21000, 7, -128, 127), .volume = 60, .finetune = -5, .relativeNote = 3},
        {.name = "Snare", .points = Ramp(11000, 301, -32768, 32767), .sixteenBit = true, .loopType = 1,
         .loopStart = 100, .loopLength = 2000, .panning = 40},
        {.name = "Hat", .points = {5, -5, 127, -128, 0}, .loopType = 2, .loopLength = 4, .relativeNote = -12},
    };
    xi::MapKeys(in, 36, 40, 2);
    xi::MapKeys(in, 41, 42, 3);
    xi::MapKeys(in, 43, 50, 1);
    return in;
}

// Sample i is named "S" plus i and holds the two 8-bit points i and 1, so both name and data tell
// which sample was read. Sixteen is the largest count that the reader accepts.
xi::Instrument WithSamples(size_t n)
{
    xi::Instrument in{.name = "Many"};
    for (size_t i = 0; i < n; ++i) in.samples.push_back({.name = "S" + std::to_string(i), .points = {int32_t(i), 1}});
    return in;
}

// Copies the 40 bytes of the fixture's sample header straight over the struct, which works because
// XISampleHeader has the layout of the file.
XISampleHeader ToRecord(const xi::Sample& s)
{
    const Bytes bytes = xi::SampleHeader(s);
    XISampleHeader header;
    std::memcpy(&header, bytes.data(), sizeof header);
    return header;
}

// The way back from ToRecord. Comparing bytes covers the whole record at once, so a field added to
// the struct needs no extra check here.
Bytes RecordBytes(const XISampleHeader& header)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
    return Bytes(bytes, bytes + sizeof header);
}

// The array starts zeroed and the copy does not check its size, so text may have at most 22
// characters; the zero after them ends the name.
XIName ToName(const std::string& text)
{
    XIName name{};
    std::copy(text.begin(), text.end(), name.begin());
    return name;
}

XIKeyMap ToKeyMap(const xi::Instrument& in)
{
    XIKeyMap map;
    std::copy(in.keyMap.begin(), in.keyMap.end(), map.begin());
    return map;
}

// What every modification of an XI writes into its header.
xi::Instrument Modified(xi::Instrument in)
{
    // RewriteXIHeader and ClearXISample both leave this text in the file, so the expected
    // instrument needs it before the bytes are compared.
    in.trackerName = "Created by SEVRAK";
    return in;
}

// The first n bytes of the drum kit, for files that end too early. n must not exceed the size of
// the whole file. The header takes 298 bytes and each sample header 40, so Prefix(298 + 40 * 2 +
// 7) ends inside the third sample header.
Bytes Prefix(size_t n)
{
    const Bytes whole = xi::Build(DrumKit());
    return Bytes(whole.begin(), whole.begin() + static_cast<long>(n));
}

// ---- The signature check -------------------------------------------------

struct ProbeCase {
    const char* name;
    std::optional<Bytes> file;  // none: the file does not exist
    bool isXI;
    int16_t openError;  // 0: OpenXI succeeds
};

class ProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// IsXIFile and OpenXI are asked about the same file, because a file that passes the probe should
// also open. When opening fails, the error must carry both the code and the path.
TEST_P(ProbeTest, ProbeAndReaderAgree)
{
    const ProbeCase& c = GetParam();
    Workspace ws;
    const std::string path = c.file ? ws.Xi(*c.file) : ws.xi + "/none.xi";
    EXPECT_EQ(IsXIFile(path), c.isXI);
    XIName name;
    EXPECT_EQ(OpenXI(path, name), c.openError == 0);
    if (c.openError != 0) {
        EXPECT_EQ(LastError(), c.openError);
        EXPECT_EQ(ErrorName(), path);
    }
    // Also runs after a failed OpenXI, so CloseXI has to accept that nothing is open. After a
    // successful one it ends the reader before the next case.
    CloseXI();
}

// Changes one byte of an otherwise whole drum kit, so a refusal can only come from that byte. The
// index must lie inside the file.
Bytes WithByte(size_t at, uint8_t value)
{
    Bytes b = xi::Build(DrumKit());
    b[at] = value;
    return b;
}

// The file really holds 16 samples and only the count in its header differs, so a refusal is due
// to the count and not to the data.
xi::Instrument CountSaying(uint16_t count)
{
    xi::Instrument in = WithSamples(16);
    in.sampleCount = count;
    return in;
}

// The signature is bytes 0 to 20: a file of 20 bytes is refused, while one of 21 opens and the
// rest of its header reads as zeros. The count is part of the probe too: 16 samples pass, 17 do
// not.
const ProbeCase kProbeCases[] = {
    {"WholeInstrument", xi::Build(DrumKit()), true, 0},
    {"EmptyFile", Bytes{}, false, XIError::kNotXI},
    {"ShorterThanSignature", Prefix(20), false, XIError::kNotXI},
    {"SignatureOnlyReadsAsZeros", Prefix(21), true, 0},
    {"EndsInsideKeyMap", Prefix(100), true, 0},
    {"FirstByteOff", WithByte(0, 'e'), false, XIError::kNotXI},
    {"LastSignatureByteOff", WithByte(20, '_'), false, XIError::kNotXI},
    {"VersionIsNotChecked", WithByte(65, 0x7F), true, 0},
    {"SixteenSamples", xi::Build(WithSamples(16)), true, 0},
    {"SeventeenSamplesRefused", xi::Build(CountSaying(17)), false, XIError::kNotXI},
    {"LargestCountRefused", xi::Build(CountSaying(0xFFFF)), false, XIError::kNotXI},
    {"MissingFile", std::nullopt, false, XIError::kCantOpen},
};
INSTANTIATE_TEST_SUITE_P(XiFile, ProbeTest, ::testing::ValuesIn(kProbeCases), test::CaseName());

TEST(XiFile, ShortHeaderReadsAsZeros)
{
    Workspace ws;
    xi::Instrument in = DrumKit();
    in.name = "Cut";
    in.cutAt = 100;  // inside the key map: keys 0..33 are in the file
    const std::string path = ws.Xi(xi::Build(in));
    XIName name;
    XIKeyMap map;
    // Filled with a value that the file does not hold, so the zeros expected below must come from
    // the reader.
    map.fill(0xEE);
    ASSERT_TRUE(OpenXIWithMap(path, name, map));
    EXPECT_STREQ(name.data(), "Cut");
    XIKeyMap expected{};
    // The map starts at byte 66, so a cut at 100 leaves 100 - 66 = 34 keys. The keys 36..50 that
    // DrumKit maps lie past the cut and must read as 0.
    std::copy(in.keyMap.begin(), in.keyMap.begin() + 34, expected.begin());
    EXPECT_EQ(map, expected);
    XISampleHeader header;
    // The sample count is past the cut as well and reads as 0, so the reader reports that there
    // are no more samples, not an unexpected end.
    EXPECT_FALSE(NextSampleHeader(header));
    EXPECT_EQ(LastError(), XIError::kNoMoreSamples);
}

// ---- Names ---------------------------------------------------------------

struct NameCase {
    const char* name;
    std::string stored;
    std::string read;
};

class NameTest : public ::testing::TestWithParam<NameCase> {};

// Stores the same text as instrument name and as sample name, since the two are read through
// different calls.
TEST_P(NameTest, ReadsAtMost22BytesUpToNul)
{
    const NameCase& c = GetParam();
    Workspace ws;
    xi::Instrument in = WithSamples(1);
    in.name = c.stored;
    in.samples[0].name = c.stored;
    const std::string path = ws.Xi(xi::Build(in));

    XIName instrument;
    XIName sample;
    // Without this fill, a reader that forgot the terminating zero could pass by luck.
    instrument.fill('x');
    sample.fill('x');
    ASSERT_TRUE(OpenXI(path, instrument));
    ASSERT_TRUE(NextSampleName(sample));
    CloseXI();
    for (const XIName& name : {instrument, sample}) {
        EXPECT_EQ(std::string(name.data()), c.read);
        // A name of 22 characters fills its field in the file and has no zero of its own, so the
        // reader must put one in the extra last element.
        EXPECT_EQ(name[kXINameSize], '\0');
    }
}

// The length 5 is given because a std::string made from the bare literal would already stop at the
// zero and never store "cd".
const NameCase kNameCases[] = {
    {"ShortName", "Kick", "Kick"},
    {"TwentyTwoCharacters", "Twenty-two characters!", "Twenty-two characters!"},
    {"StopsAtFirstNul", std::string("ab\0cd", 5), "ab"},
    {"EmptyName", "", ""},
};
INSTANTIATE_TEST_SUITE_P(XiFile, NameTest, ::testing::ValuesIn(kNameCases), test::CaseName());

// ---- Sequential reading of sample headers ---------------------------------

struct SequenceCase {
    const char* name;
    xi::Instrument instrument;
    size_t headers;   // read before the reader stops
    int16_t endCode;  // why it stops
};

class SequenceTest : public ::testing::TestWithParam<SequenceCase> {};

// Reads headers until the reader stops, then checks why it stopped, how many it gave and that each
// equals the stored record byte for byte.
TEST_P(SequenceTest, HeadersThenEnd)
{
    const SequenceCase& c = GetParam();
    Workspace ws;
    const std::string path = ws.Xi(xi::Build(c.instrument));
    XIName name;
    ASSERT_TRUE(OpenXI(path, name));
    std::vector<XISampleHeader> read;
    XISampleHeader header;
    while (NextSampleHeader(header)) read.push_back(header);
    // Must be asked before the next reader call: the extra NextSampleHeader at the end replaces
    // the code with kNoMoreSamples.
    EXPECT_EQ(LastError(), c.endCode);
    if (c.endCode == XIError::kUnexpectedEnd) {
        EXPECT_EQ(ErrorName(), path);
    }
    ASSERT_EQ(read.size(), c.headers);
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(RecordBytes(read[i]), xi::SampleHeader(c.instrument.samples[i])) << "sample " << i;
    // Either way the reader has closed the file.
    EXPECT_FALSE(NextSampleHeader(header));
    EXPECT_EQ(LastError(), XIError::kNoMoreSamples);
}

xi::Instrument Cut(xi::Instrument in, size_t at)
{
    in.cutAt = at;
    return in;
}

// The header of 298 bytes is followed by sample headers of 40. A cut at 298 + 40 + 20 leaves one
// whole header and half of the second, so one is read. With a cut at 298 the count still says 3,
// so the missing headers are an unexpected end, unlike in a file whose count itself is cut off.
const SequenceCase kSequenceCases[] = {
    {"ThreeSamplesThenNoMore", WithSamples(3), 3, XIError::kNoMoreSamples},
    {"NoSamples", WithSamples(0), 0, XIError::kNoMoreSamples},
    {"EndsInsideSecondHeader", Cut(WithSamples(3), 298 + 40 + 20), 1, XIError::kUnexpectedEnd},
    {"EndsAfterHeader", Cut(WithSamples(3), 298), 0, XIError::kUnexpectedEnd},
    {"FieldsAsStored", DrumKit(), 4, XIError::kNoMoreSamples},
};
INSTANTIATE_TEST_SUITE_P(XiFile, SequenceTest, ::testing::ValuesIn(kSequenceCases), test::CaseName());

TEST(XiFile, ReaderIsPerThread)
{
    Workspace ws;
    const std::string mine = ws.Xi(xi::Build(WithSamples(2)), "mine.xi");
    const std::string theirs = ws.Xi(xi::Build(DrumKit()), "theirs.xi");
    XIName name;
    ASSERT_TRUE(OpenXI(mine, name));
    ASSERT_TRUE(NextSampleName(name));
    // The thread is joined at once, so the two readers never run at the same time. What is tested
    // is that each thread has its own open file and position, not locking.
    std::thread([&] {
        XIName other;
        EXPECT_TRUE(OpenXI(theirs, other));
        while (NextSampleName(other)) {
        }
        EXPECT_EQ(LastError(), XIError::kNoMoreSamples);
    }).join();
    // The first call, before the thread ran, gave "S0". Getting "S1" now shows that the other
    // thread's reading to the end neither closed nor moved this reader.
    ASSERT_TRUE(NextSampleName(name));
    EXPECT_STREQ(name.data(), "S1");
    CloseXI();
}

// ---- Rewriting headers in place -------------------------------------------

TEST(XiFile, RewriteWithWhatWasReadChangesOnlyTrackerName)
{
    Workspace ws;
    const xi::Instrument in = DrumKit();
    const std::string path = ws.Xi(xi::Build(in));
    XIName name;
    XIKeyMap map;
    ASSERT_TRUE(OpenXIWithMap(path, name, map));
    std::vector<XISampleHeader> headers(in.samples.size());
    for (XISampleHeader& h : headers) ASSERT_TRUE(NextSampleHeader(h));
    CloseXI();

    // Returns how many sample headers must follow, in file order; 0 means failure.
    ASSERT_EQ(RewriteXIHeader(path, name, map), in.samples.size());
    for (const XISampleHeader& h : headers) ASSERT_TRUE(WriteSampleHeader(h));
    CloseXI();
    EXPECT_EQ(ReadBytes(path), xi::Build(Modified(in)));
}

// One edit to the expected instrument. It may touch only what headers carry, because a rewrite
// gets no sample data: a changed point would be expected in the file but never written.
struct RewriteCase {
    const char* name;
    std::function<void(xi::Instrument&)> change;
};

class RewriteTest : public ::testing::TestWithParam<RewriteCase> {};

// The name, the key map and the sample headers come from the changed instrument, the file from the
// unchanged one. After the rewrite the file must equal a fresh build of the changed one.
TEST_P(RewriteTest, ChangesOnlyWhatWasChanged)
{
    Workspace ws;
    const xi::Instrument before = DrumKit();
    xi::Instrument after = Modified(before);
    GetParam().change(after);
    const std::string path = ws.Xi(xi::Build(before));

    ASSERT_EQ(RewriteXIHeader(path, ToName(after.name), ToKeyMap(after)), after.samples.size());
    for (const xi::Sample& s : after.samples) ASSERT_TRUE(WriteSampleHeader(ToRecord(s)));
    CloseXI();
    EXPECT_EQ(ReadBytes(path), xi::Build(after));
}

const RewriteCase kRewriteCases[] = {
    {"Name", [](xi::Instrument& in) { in.name = "Other kit"; }},
    {"TwentyTwoCharacterName", [](xi::Instrument& in) { in.name = "Twenty-two characters!"; }},
    {"KeyMap", [](xi::Instrument& in) { xi::MapKeys(in, 0, 95, 1); }},
    {"OneSampleHeader",
     [](xi::Instrument& in) {
         // The loop of 1 + 3 = 4 bytes stays inside the five-byte sample. A longer one would be
         // cut on writing and the bytes would differ from the plain build.
         xi::Sample& s = in.samples[3];
         s.name = "Open hat";
         s.volume = 20;
         s.panning = 200;
         s.finetune = 100;
         s.relativeNote = -40;
         s.loopType = 1;
         s.loopStart = 1;
         s.loopLength = 3;
     }},
};
INSTANTIATE_TEST_SUITE_P(XiFile, RewriteTest, ::testing::ValuesIn(kRewriteCases), test::CaseName());

struct RefuseCase {
    const char* name;
    std::optional<Bytes> file;
    int16_t code;
};

class RewriteRefusedTest : public ::testing::TestWithParam<RefuseCase> {};

// A refusal has three parts: the result 0 with code and path set, no rewrite left open for
// WriteSampleHeader to continue, and the file as it was. A missing file must not be created
// either.
TEST_P(RewriteRefusedTest, ReturnsZeroAndLeavesFile)
{
    const RefuseCase& c = GetParam();
    Workspace ws;
    const std::string path = c.file ? ws.Xi(*c.file) : ws.xi + "/none.xi";
    EXPECT_EQ(RewriteXIHeader(path, ToName("New"), XIKeyMap{}), 0);
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(ErrorName(), path);
    EXPECT_FALSE(WriteSampleHeader(XISampleHeader{}));
    if (c.file) {
        EXPECT_EQ(ReadBytes(path), *c.file);
    } else {
        EXPECT_FALSE(fs::exists(path));
    }
}

// An instrument without samples is refused as well, since no sample header could follow to
// complete the rewrite. A bare signature falls into the same case because its count reads as 0.
const RefuseCase kRefuseCases[] = {
    {"NoSamples", xi::Build(WithSamples(0)), XIError::kNoMoreSamples},
    {"SignatureOnly", Prefix(21), XIError::kNoMoreSamples},
    {"SeventeenSamples", xi::Build(CountSaying(17)), XIError::kNotXI},
    {"NotAnXI", WithByte(3, '!'), XIError::kNotXI},
    {"MissingFile", std::nullopt, XIError::kCantOpen},
};
INSTANTIATE_TEST_SUITE_P(XiFile, RewriteRefusedTest, ::testing::ValuesIn(kRefuseCases), test::CaseName());

// A rewrite takes effect with its last sample header. Closing after one of four drops the new name
// and key map, and no half-written file may stay in the folder.
TEST(XiFile, RewriteClosedBeforeTheLastHeaderWritesNothing)
{
    Workspace ws;
    const xi::Instrument in = DrumKit();
    const Bytes original = xi::Build(in);
    const std::string path = ws.Xi(original);
    ASSERT_EQ(RewriteXIHeader(path, ToName("Other kit"), XIKeyMap{}), in.samples.size());
    ASSERT_TRUE(WriteSampleHeader(ToRecord(in.samples[0])));
    CloseXI();
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(FilesIn(ws.xi), std::vector<std::string>{"test.xi"});
}

TEST(XiFile, RewriteKeepsWhatFollowsTheSampleData)
{
    Workspace ws;
    Bytes original = xi::Build(DrumKit());
    // These bytes belong to no sample, so a rewrite that copied just the sample lengths would lose
    // them.
    original.insert(original.end(), {'t', 'a', 'i', 'l'});
    const std::string path = ws.Xi(original);
    XIName name;
    XIKeyMap map;
    std::vector<XISampleHeader> headers;
    XISampleHeader header;
    ASSERT_TRUE(OpenXIWithMap(path, name, map));
    while (NextSampleHeader(header)) headers.push_back(header);
    ASSERT_EQ(RewriteXIHeader(path, name, map), headers.size());
    // No CloseXI follows: the last of these calls completes the file, so it can be compared right
    // away. The reading loop above likewise closed the reader when it reached the end.
    for (const XISampleHeader& h : headers) ASSERT_TRUE(WriteSampleHeader(h));
    Bytes expected = xi::Build(Modified(DrumKit()));
    expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
    EXPECT_EQ(ReadBytes(path), expected);
}

TEST(XiFile, RewriteOfAReaderForReadingIsRefused)
{
    Workspace ws;
    const Bytes original = xi::Build(DrumKit());
    const std::string path = ws.Xi(original);
    XIName name;
    ASSERT_TRUE(OpenXI(path, name));
    // The reader is open, but for reading. The write must fail without touching the file, and its
    // code differs from the kNoMoreSamples of a finished rewrite.
    EXPECT_FALSE(WriteSampleHeader(XISampleHeader{}));
    EXPECT_EQ(LastError(), XIError::kUnexpectedEnd);
    EXPECT_EQ(ReadBytes(path), original);
}

TEST(XiFile, RewriteOfAFileWithDataCutShortIsRefused)
{
    Workspace ws;
    xi::Instrument in = DrumKit();
    // The size is taken from the uncut build first, so the file lacks just the last data byte of
    // sample 3. RewriteXIHeader refuses it before a sample header is passed.
    in.cutAt = xi::Build(in).size() - 1;
    const Bytes original = xi::Build(in);
    const std::string path = ws.Xi(original);
    EXPECT_EQ(RewriteXIHeader(path, ToName("Kit"), XIKeyMap{}), 0);
    EXPECT_EQ(LastError(), XIError::kUnexpectedEnd);
    EXPECT_EQ(ReadBytes(path), original);
}

TEST(XiFile, WriteSampleHeaderStopsBeforeSampleData)
{
    Workspace ws;
    const xi::Instrument in = WithSamples(2);
    const std::string path = ws.Xi(xi::Build(in));
    ASSERT_EQ(RewriteXIHeader(path, ToName(in.name), ToKeyMap(in)), 2);
    ASSERT_TRUE(WriteSampleHeader(ToRecord(in.samples[0])));
    ASSERT_TRUE(WriteSampleHeader(ToRecord(in.samples[1])));
    // Both headers are used up, so a third would land on sample data. The call must fail and leave
    // the finished file alone.
    EXPECT_FALSE(WriteSampleHeader(XISampleHeader{}));
    EXPECT_EQ(LastError(), XIError::kNoMoreSamples);
    EXPECT_EQ(ReadBytes(path), xi::Build(Modified(in)));
}

// ---- Clearing a sample -----------------------------------------------------

struct ClearCase {
    const char* name;
    int sample;
};

class ClearTest : public ::testing::TestWithParam<ClearCase> {};

// Clearing empties a slot but does not remove it, so later samples keep their numbers. For sample
// 2, keys 36..40 go to sample 0 while 41..42 still play sample 3.
TEST_P(ClearTest, EmptiesSlotAndKeepsTheRest)
{
    const int s = GetParam().sample;
    Workspace ws;
    const xi::Instrument before = DrumKit();
    const std::string path = ws.Xi(xi::Build(before));

    xi::Instrument after = Modified(before);
    // Number 9 is past the four samples: nothing is emptied, yet the call succeeds and the file
    // still gets the new tracker name.
    if (s < static_cast<int>(after.samples.size())) after.samples[static_cast<size_t>(s)] = xi::Sample::Empty();
    for (uint8_t& key : after.keyMap)
        if (key == s) key = 0;

    ASSERT_TRUE(ClearXISample(path, s)) << InstrumentErrorText();
    EXPECT_EQ(ReadBytes(path), xi::Build(after));
    // Both folders are checked, because a leftover working file could lie in TMPDIR or beside the
    // XI.
    EXPECT_EQ(FilesIn(ws.tmp), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(ws.xi), std::vector<std::string>{"test.xi"});
}

// DrumKit: keys 36..40 play sample 2, 41..42 sample 3, 43..50 sample 1.
const ClearCase kClearCases[] = {
    {"SixteenBitSampleInTheMiddle", 2},
    {"LongestSampleAcrossBlocks", 1},
    {"LastSample", 3},
    {"AlreadyEmptySample", 0},
    {"NumberPastTheCount", 9},
};
INSTANTIATE_TEST_SUITE_P(XiFile, ClearTest, ::testing::ValuesIn(kClearCases), test::CaseName());

struct ClearFailureCase {
    const char* name;
    std::optional<Bytes> file;
    int16_t code;
};

class ClearFailureTest : public ::testing::TestWithParam<ClearFailureCase> {};

// Tries to clear sample 1 in files that are missing, foreign or cut short. Besides the code and
// the path, the original bytes and both folders must be unchanged.
TEST_P(ClearFailureTest, LeavesEverythingAsItWas)
{
    const ClearFailureCase& c = GetParam();
    Workspace ws;
    const std::string path = c.file ? ws.Xi(*c.file) : ws.xi + "/none.xi";
    EXPECT_FALSE(ClearXISample(path, 1));
    EXPECT_EQ(LastError(), c.code);
    EXPECT_EQ(ErrorName(), path);
    if (c.file) {
        EXPECT_EQ(ReadBytes(path), *c.file);
    }
    EXPECT_EQ(FilesIn(ws.tmp), std::vector<std::string>{});
    EXPECT_EQ(FilesIn(ws.xi).size(), c.file ? 1u : 0u);
}

// Changes the length in the sample's header but not its data, so header and file contradict each
// other.
xi::Instrument LengthOf(size_t sample, uint32_t length)
{
    xi::Instrument in = DrumKit();
    in.samples[sample].length = length;
    return in;
}

// The last sample has 5 bytes, so a length of 6 ends one byte past the file. With 0xFFFFFFFF for
// sample 1, a 32-bit sum of the lengths would wrap: 4294967295 + 22000 + 5 becomes 22004, which
// would seem to fit. The sum must therefore be wider.
const ClearFailureCase kClearFailureCases[] = {
    {"MissingFile", std::nullopt, XIError::kCantOpen},
    {"NotAnXI", WithByte(0, 'X'), XIError::kNotXI},
    {"SeventeenSamples", xi::Build(CountSaying(17)), XIError::kNotXI},
    {"LastSampleOneBytePastEnd", xi::Build(LengthOf(3, 6)), XIError::kUnexpectedEnd},
    {"LengthsSumPastEnd", xi::Build(LengthOf(1, 0xFFFFFFFF)), XIError::kUnexpectedEnd},
    {"EndsInsideSampleHeaders", Prefix(298 + 40 * 2 + 7), XIError::kUnexpectedEnd},
    {"EndsInsideData", Prefix(298 + 40 * 4 + 100), XIError::kUnexpectedEnd},
};
INSTANTIATE_TEST_SUITE_P(XiFile, ClearFailureTest, ::testing::ValuesIn(kClearFailureCases), test::CaseName());

// The XI's folder cannot take the new file: the XI stays, nothing is left.
TEST(XiFile, ClearWithoutRoomForTheNewFileLeavesXi)
{
    Workspace ws;
    const Bytes original = xi::Build(DrumKit());
    const std::string path = ws.Xi(original);
    // Runs in a child process, so the limit on open files ends with it. One more file may be
    // opened, which the XI takes, so creating the new file beside it fails. The process id in the
    // expected name is the child's, as the text is built there.
    EXPECT_EXIT(
        {
            test::AllowOnlyMoreOpenFiles(1);  // the XI itself
            const bool refused = !ClearXISample(path, 2) && LastError() == XIError::kCantCreateTemp &&
                                 InstrumentErrorText() == "Can't create temp file - " + ws.xi + "/.test.xi.sevrak-" + std::to_string(::getpid()) + "-XXXXXX";
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(FilesIn(ws.xi), std::vector<std::string>{"test.xi"});
}

// ---- Odd fields that reading clamps ----------------------------------------

struct LoopCase {
    const char* name;
    xi::Sample sample;
    uint32_t loopStart, loopLength;  // bytes, as read
    uint8_t loopType;
};

class LoopTest : public ::testing::TestWithParam<LoopCase> {};

// Start and length are bytes also for 16-bit samples, and they are stored unchecked so that the
// reader meets them as given. The ramp of -100..100 fits both widths.
xi::Sample Looped(bool sixteenBit, uint8_t type, uint32_t start, uint32_t length)
{
    return {.name = "Odd", .points = Ramp(100, 3, -100, 100), .sixteenBit = sixteenBit, .loopType = type,
            .loopStart = start, .loopLength = length};
}

// The reader, and a rewrite that keeps the sample, both see the loop inside it.
TEST_P(LoopTest, LoopLiesInsideTheSample)
{
    const LoopCase& c = GetParam();
    Workspace ws;
    // The second sample exists to be cleared: that rewrites the file while the odd first sample
    // has to be carried over.
    const xi::Instrument in{.name = "Odd", .samples = {c.sample, {.name = "Plain", .points = {1, 2}}}};
    const std::string path = ws.Xi(xi::Build(in));
    XIName name;
    ASSERT_TRUE(OpenXI(path, name));
    XISampleHeader read;
    ASSERT_TRUE(NextSampleHeader(read));
    CloseXI();
    // Start is held to the sample and length to what is left: 40 and 100 in 100 bytes become 40
    // and 60. For 16 bits both are rounded down to whole points, so 11 and 51 become 10 and 50.
    // When no length remains, the type becomes 0; a start of 150 ends up as 100 with length 0.
    xi::Sample expected = c.sample;
    expected.loopStart = c.loopStart;
    expected.loopLength = c.loopLength;
    expected.loopType = c.loopType;
    EXPECT_EQ(RecordBytes(read), xi::SampleHeader(expected));

    ASSERT_TRUE(ClearXISample(path, 1)) << InstrumentErrorText();
    const Bytes written = ReadBytes(path);
    // Bytes 298 to 337 are the first sample header, read directly from the file so that the
    // reader's own clamping cannot hide a wrong value.
    EXPECT_EQ(Bytes(written.begin() + 298, written.begin() + 298 + 40), xi::SampleHeader(expected));
}

// 100 points: 100 bytes at 8 bits, 200 at 16.
const LoopCase kLoopCases[] = {
    {"InsideIsKept", Looped(false, 1, 10, 20), 10, 20, 1},
    {"PastTheEndIsCut", Looped(false, 1, 40, 100), 40, 60, 1},
    {"PingPongPastTheEndIsCut", Looped(false, 2, 0, 1000), 0, 100, 2},
    {"StartPastTheEndIsNoLoop", Looped(false, 1, 150, 10), 100, 0, 0},
    {"ZeroLengthIsNoLoop", Looped(false, 2, 10, 0), 10, 0, 0},
    {"SixteenBitOnWholePoints", Looped(true, 1, 11, 51), 10, 50, 1},
    {"SixteenBitPastTheEndIsCut", Looped(true, 1, 101, 150), 100, 100, 1},
    {"SixteenBitOfOneByteIsNoLoop", Looped(true, 1, 20, 1), 20, 0, 0},
    {"WithoutTypeKeptInside", Looped(false, 0, 90, 50), 90, 10, 0},
};
INSTANTIATE_TEST_SUITE_P(XiFile, LoopTest, ::testing::ValuesIn(kLoopCases), test::CaseName());

// Two samples; keys 36..40 play sample 1, 41..42 the missing sample 2, 43
// the missing sample 255.
xi::Instrument StrayKeys()
{
    xi::Instrument in{.name = "Stray", .samples = {{.name = "A", .points = {1}}, {.name = "B", .points = {2}}}};
    xi::MapKeys(in, 36, 40, 1);
    xi::MapKeys(in, 41, 42, 2);
    xi::MapKeys(in, 43, 43, 255);
    return in;
}

// One way to obtain the key map after handling the file, either from a reader or from the bytes
// that an operation wrote.
struct StrayKeyCase {
    const char* name;
    std::function<XIKeyMap(const std::string& path)> keyMapOf;
};

class StrayKeyTest : public ::testing::TestWithParam<StrayKeyCase> {};

TEST_P(StrayKeyTest, KeysOfMissingSamplesPlaySampleZero)
{
    Workspace ws;
    const std::string path = ws.Xi(xi::Build(StrayKeys()));
    xi::Instrument expected = StrayKeys();
    // Keys 41..43 name samples 2 and 255, which a file of two samples does not have. Keys 36..40
    // must keep sample 1.
    xi::MapKeys(expected, 41, 43, 0);
    EXPECT_EQ(GetParam().keyMapOf(path), ToKeyMap(expected));
}

// Takes the 96 map bytes at offset 66 without the reader, which would clear stray keys itself and
// hide that they were still in the file.
XIKeyMap KeyMapInTheFile(const std::string& path)
{
    const Bytes bytes = ReadBytes(path);
    XIKeyMap map{};
    std::copy(bytes.begin() + 66, bytes.begin() + 66 + 96, map.begin());
    return map;
}

const StrayKeyCase kStrayKeyCases[] = {
    {"OpenXIWithMap",
     [](const std::string& path) {
         XIName name;
         XIKeyMap map;
         EXPECT_TRUE(OpenXIWithMap(path, name, map));
         CloseXI();
         return map;
     }},
    {"ReadXIHeader",
     [](const std::string& path) {
         XIHeader header;
         EXPECT_TRUE(ReadXIHeader(path, header));
         XIKeyMap map;
         std::copy(std::begin(header.keyMap), std::end(header.keyMap), map.begin());
         return map;
     }},
    {"ClearXISampleWritesThemCleared",
     [](const std::string& path) {
         // Clearing sample 0 turns its keys into 0, which they already are, so a change in the map
         // can only come from the stray keys.
         EXPECT_TRUE(ClearXISample(path, 0)) << InstrumentErrorText();
         return KeyMapInTheFile(path);
     }},
    {"RewriteXIHeaderWritesThemCleared",
     [](const std::string& path) {
         // The map is passed with its stray keys, so the rewrite has to clear them. Both sample
         // headers must follow, or the file would stay as it was.
         EXPECT_EQ(RewriteXIHeader(path, ToName("Stray"), ToKeyMap(StrayKeys())), 2);
         EXPECT_TRUE(WriteSampleHeader(ToRecord(StrayKeys().samples[0])));
         EXPECT_TRUE(WriteSampleHeader(ToRecord(StrayKeys().samples[1])));
         return KeyMapInTheFile(path);
     }},
};
INSTANTIATE_TEST_SUITE_P(XiFile, StrayKeyTest, ::testing::ValuesIn(kStrayKeyCases), test::CaseName());

class OddFieldsTest : public ::testing::TestWithParam<xi::OddFieldsCase> {};

// The envelopes through the fadeout, then the sample header.
Bytes ClampedFields(const Bytes& xi)
{
    // Cuts out just the parts that are clamped, so names, key map and tracker name do not take
    // part in the comparison.
    Bytes fields(xi.begin() + xi::kVolumeEnvelope, xi.begin() + xi::kEnvelopesEnd);
    fields.insert(fields.end(), xi.begin() + xi::kFirstSample, xi.begin() + xi::kFirstSample + 40);
    return fields;
}

// The readers hand out the fields clamped, and a rewrite writes them so.
TEST_P(OddFieldsTest, ReadAndRewrittenInRange)
{
    Workspace ws;
    // The flag selects between the fields as an odd file stores them (false) and the values that
    // they must be clamped to (true).
    const Bytes odd = xi::OddFields(GetParam(), false);
    const Bytes expected = ClampedFields(xi::OddFields(GetParam(), true));
    const std::string path = ws.Xi(odd);

    XIHeader header;
    ASSERT_TRUE(ReadXIHeader(path, header));
    XIName name;
    ASSERT_TRUE(OpenXI(path, name));
    XISampleHeader sample;
    ASSERT_TRUE(NextSampleHeader(sample));
    CloseXI();
    // Uses file offsets inside the struct, which needs XIHeader to be laid out like the file,
    // without padding between these fields.
    Bytes read(reinterpret_cast<const uint8_t*>(&header) + xi::kVolumeEnvelope,
               reinterpret_cast<const uint8_t*>(&header) + xi::kEnvelopesEnd);
    const Bytes record = RecordBytes(sample);
    read.insert(read.end(), record.begin(), record.end());
    EXPECT_EQ(read, expected);

    // The sample header as the file has it, odd fields and all.
    XISampleHeader given;
    std::memcpy(&given, odd.data() + xi::kFirstSample, sizeof given);
    // The call is given no envelopes: it takes them from the file, so their clamping is tested
    // too. The name and the empty map do not affect the fields compared.
    ASSERT_EQ(RewriteXIHeader(path, ToName("Odd fields"), XIKeyMap{}), 1);
    ASSERT_TRUE(WriteSampleHeader(given)) << InstrumentErrorText();
    EXPECT_EQ(ClampedFields(ReadBytes(path)), expected);
}
INSTANTIATE_TEST_SUITE_P(XiFile, OddFieldsTest, ::testing::ValuesIn(xi::kOddFieldsCases), test::CaseName());

TEST(XiFile, ClearThroughALinkKeepsTheLinkAndThePermissions)
{
    Workspace ws;
    const std::string real = ws.Xi(xi::Build(DrumKit()), "real.xi");
    chmod(real.c_str(), 0640);
    const std::string link = ws.xi + "/link.xi";
    // The relative target is resolved from the link's own folder, so it reaches real.xi.
    fs::create_symlink("real.xi", link);

    ASSERT_TRUE(ClearXISample(link, 2)) << InstrumentErrorText();
    EXPECT_TRUE(fs::is_symlink(link));
    // Shows that the file behind the link was changed. Replacing the link with a new file would
    // have left this one as it was.
    EXPECT_NE(ReadBytes(real), xi::Build(DrumKit()));
    struct stat st {};
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits. A new file would not have 0640
    // by itself, so the mode has to be carried over.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The parentheses are needed: the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(FilesIn(ws.xi), (std::vector<std::string>{"link.xi", "real.xi"}));
    EXPECT_EQ(FilesIn(ws.tmp), std::vector<std::string>{});
}

// A full disk, made with a file size limit in a child process so that the
// writes come back short for root as well.
struct DiskFullCase {
    const char* name;
    std::function<bool(const std::string& xi)> run;
    int16_t code;
};

class DiskFullTest : public ::testing::TestWithParam<DiskFullCase> {};

// The kit has 298 + 4 * 40 bytes of headers and 21000 + 22000 + 5 of data, 43463 in all, so a new
// copy runs into the limit.
constexpr rlim_t kFileSizeLimit = 30000;  // below the drum kit's size
// The sum with the error code must stay below 256 to fit an exit status; code 17, for example,
// gives 117.
constexpr int kExitBase = 100;            // clear of the sanitizers' exit code 1

// Runs in the child; exits with kExitBase + the error code, or 0.
[[noreturn]] void RunOnFullDisk(const DiskFullCase& c, const std::string& xi)
{
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Leaves without running destructors, since the folders belong to the parent, which still has
    // to inspect them. Success exits with 0, which the parent counts as a failed test because it
    // expects an error code.
    std::_Exit(c.run(xi) ? 0 : kExitBase + LastError());
}

TEST_P(DiskFullTest, OriginalStaysIntact)
{
    const DiskFullCase& c = GetParam();
    Workspace ws;
    const Bytes original = xi::Build(DrumKit());
    const Bytes changed = xi::Build(Modified(DrumKit()));
    // Guards the setup: with a smaller drum kit the write would fit under the limit and no error
    // would occur.
    ASSERT_GT(changed.size(), kFileSizeLimit);
    const std::string path = ws.Xi(original);

    // The limit applies to the child alone; the parent wrote the original before and reads it
    // afterwards without a limit.
    EXPECT_EXIT(RunOnFullDisk(c, path), ::testing::ExitedWithCode(kExitBase + c.code), "");
    EXPECT_EQ(ReadBytes(path), original);
    EXPECT_EQ(FilesIn(ws.xi), std::vector<std::string>{"test.xi"});
    EXPECT_EQ(FilesIn(ws.tmp), std::vector<std::string>{});
}

// Clearing sample 3 saves just 5 bytes, so the new file is still far above the limit. Sample 1 or
// 2 would shrink it by about half.
const DiskFullCase kDiskFullCases[] = {
    {"ClearRemovesItsNewFile", [](const std::string& xi) { return ClearXISample(xi, 3); }, XIError::kCantCreate},
    {"HeaderRewriteLeavesTheXI",
     [](const std::string& xi) {
         XIName name;
         XIKeyMap map;
         std::vector<XISampleHeader> headers;
         XISampleHeader header;
         if (!OpenXIWithMap(xi, name, map)) return false;
         while (NextSampleHeader(header)) headers.push_back(header);
         // The limit may be hit here or in a later WriteSampleHeader. Either way the function
         // returns false at once, so LastError still holds the code of the failing call.
         const uint16_t count = RewriteXIHeader(xi, ToName("Renamed"), map);
         for (uint16_t i = 0; i < count; ++i)
             if (!WriteSampleHeader(headers[i])) return false;
         return count != 0;
     },
     XIError::kCantCreate},
};
INSTANTIATE_TEST_SUITE_P(XiFile, DiskFullTest, ::testing::ValuesIn(kDiskFullCases), test::CaseName());

// ---- Error texts -----------------------------------------------------------

struct TextCase {
    const char* name;
    int16_t code;
    const char* text;
};

class ErrorTextTest : public ::testing::TestWithParam<TextCase> {};

// Sets the error directly instead of causing it, so codes that no operation in these tests
// produces can be checked as well.
TEST_P(ErrorTextTest, ReadsAsListed)
{
    const TextCase& c = GetParam();
    SetError(c.code, "/x/drums.xi");
    EXPECT_EQ(InstrumentErrorText(), c.text);
}

// Codes are plain numbers, so the table ties each text to its number. Codes 2, 3, 11 and 12
// include the path and the others ignore it; a code without a text, even a negative one, is shown
// in parentheses.
const TextCase kTextCases[] = {
    {"CantCreate", 1, "Can't create the file"},
    {"CantOpen", 2, "Can't open the file - /x/drums.xi"},
    {"NotXI", 3, "The file - /x/drums.xi - is not an XI instrument file"},
    {"NoMemory", 5, "Can't allocate the required memory"},
    {"KeyOutOfRange", 8, "The WAV can't be assigned to the selected key/note."},
    {"UnexpectedEnd", 11, "Unexpected end of file - /x/drums.xi"},
    {"CantCreateTemp", 12, "Can't create temp file - /x/drums.xi"},
    {"ThirteenHasNoText", 13, "? (13)"},
    {"UnsupportedWave", 14, "This WAVE has an unsupported format."},
    {"NotWave", 15, "This file is not a WAVE file."},
    {"NotMono", 16, "Only mono WAVEs are allowed. This WAVE is not mono."},
    {"FourHasNoText", 4, "? (4)"},
    {"NoMoreSamplesHasNoText", 10, "? (10)"},
    {"SeventeenHasNoText", 17, "? (17)"},
    {"NegativeCode", -1, "? (-1)"},
};
INSTANTIATE_TEST_SUITE_P(XiFile, ErrorTextTest, ::testing::ValuesIn(kTextCases), test::CaseName());

// ---- The fixture writer ----------------------------------------------------

struct DeltaCase {
    const char* name;
    xi::Sample sample;
    Bytes stored;
};

class DeltaCodeTest : public ::testing::TestWithParam<DeltaCase> {};

// The expected files in these tests are built by the fixture writer, so its delta coding is
// checked against bytes worked out by hand.
TEST_P(DeltaCodeTest, StoresDifferencesWithWrapAround)
{
    EXPECT_EQ(xi::DeltaCode(GetParam().sample), GetParam().stored);
}

// Each value is stored as its difference from the one before, starting from 0 and wrapping at the
// sample width. At 8 bits, 3 to 0 is -3 or 0xFD, and -128 to 127 is 255 or 0xFF. At 16 bits, 256
// to -1 is -257 or 0xFEFF, stored as FF FE, and 32767 to -32768 wraps to 1.
const DeltaCase kDeltaCases[] = {
    {"EightBit", {.points = {1, 3, 0, -128, 127}}, {0x01, 0x02, 0xFD, 0x80, 0xFF}},
    {"SixteenBitLowByteFirst", {.points = {256, -1, 32767, -32768}, .sixteenBit = true},
     {0x00, 0x01, 0xFF, 0xFE, 0x00, 0x80, 0x01, 0x00}},
};
INSTANTIATE_TEST_SUITE_P(XiWriter, DeltaCodeTest, ::testing::ValuesIn(kDeltaCases), test::CaseName());

} // namespace
} // namespace sevrak
