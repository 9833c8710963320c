/*
 * Checks the expansion of SZDD files against two sources: the output of the mscompress tool and
 * short streams worked out by hand. ExpandBytes works in memory and reports success or failure,
 * while ExpandFile also tells a compressed file from a plain one, which it copies. The remaining
 * tests cut or alter valid data and require that nothing partial comes out, neither in the buffer
 * nor in an existing target file.
 */
#include "install/szdd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using Bytes = std::vector<uint8_t>;

// Converts to uint8_t, so that bytes above 0x7F compare the same whether char is signed or not.
Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Writes `content` as `name` and compresses it with mscompress, which puts
// its output beside the input with "_" appended to the name.
std::string Compress(const test::TempDir& dir, const std::string& name, const std::string& content)
{
    const std::string plain = dir.Write(name, content);
    const std::string command = std::string(SEVRAK_MSCOMPRESS) + " '" + plain + "' >/dev/null";
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return a string.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return plain + "_";
}

Bytes ReadBytes(const test::TempDir& dir, const std::string& name) { return ToBytes(dir.Read(name)); }

// 73 bytes, so the length fits the lowest length byte of the header, which the corrupt header
// cases change. The repeated opening words give the compressor a match.
std::string SmallText() { return "The quick brown fox jumps over the lazy dog.\nThe quick brown fox sleeps.\n"; }

// At least 3 MiB, many times the 4096-byte window, so window positions wrap around again and
// again. Row numbers repeat after 977 lines, and runs of up to 39 letters exceed the 18 bytes that
// one pair can copy.
std::string LargeWithRepeats()
{
    std::string text;
    for (int line = 0; text.size() < (3u << 20); ++line) {
        text += "row " + std::to_string(line % 977) + ": C-4 01 v64 ... ";
        text.append(static_cast<size_t>(line % 40), static_cast<char>('a' + line % 26));  // runs: overlapping matches
        text += '\n';
    }
    return text;
}

std::string Random(size_t size)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 generator(1234);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// `content` is a function, so the large text is built only when its case runs.
struct RoundTripCase {
    const char* name;
    std::string (*content)();
};

const RoundTripCase kRoundTripCases[] = {
    {"EmptyFile", [] { return std::string(); }},
    {"SmallText", SmallText},
    {"LeadingSpacesMatchThePrefilledWindow", [] { return std::string(300, ' ') + "end"; }},
    {"LargeFileWithRepeats", LargeWithRepeats},
    {"IncompressibleRandomBytes", [] { return Random(300000); }},
};

class SzddRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SzddRoundTripTest, OurExpansionOfMscompressOutputIsTheOriginal)
{
    test::TempDir dir;
    const std::string original = GetParam().content();
    const std::string compressed = Compress(dir, "file.bin", original);
    ASSERT_EQ(ExpandFile(compressed, dir.Path("out.bin")), ExpandResult::kExpanded);
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
    EXPECT_TRUE(dir.Read("out.bin") == original) << "expanded bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Szdd, SzddRoundTripTest, ::testing::ValuesIn(kRoundTripCases), test::CaseName());

// Builds the 14 header bytes: the signature, mode 'A', a zero where the name's last letter would
// be, and the length with its lowest byte first. A length of 9 ends the header with 09 00 00 00.
Bytes Header(uint32_t length)
{
    Bytes header(std::begin(kSzddSignature), std::end(kSzddSignature));
    header.insert(header.end(), {'A', 0, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                 static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)});
    return header;
}

struct StreamCase {
    const char* name;
    // The length that the header states, which may be less than the data would yield.
    uint32_t length;
    Bytes data;  // after the header
    std::string expected;
};

// Window positions: the first byte out goes to 0xFF0, all before it are spaces.
const StreamCase kStreamCases[] = {
    // flags 00: a pair; offset 0x000, length 1 + 3
    {"PairReadsThePrefilledSpaces", 4, {0x00, 0x00, 0x01}, "    "},
    // flags 01: literal 'a' at 0xFF0, then a pair from 0xFF0 (b0 F0, high nibble F), length 1 + 3
    {"OverlappingPairRepeatsItsOwnOutput", 5, {0x01, 'a', 0xF0, 0xF1}, "aaaaa"},
    // flags FF: eight literals, then a new flag byte for the ninth
    {"EachFlagByteCoversEightItemsLowestBitFirst", 9, {0xFF, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 'i'},
     "abcdefghi"},
    // a pair of 15 + 3 spaces where only 2 are stated
    {"OutputStopsAtTheStatedLength", 2, {0x00, 0x00, 0x0F}, "  "},
    // mscompress pads an empty file with one more flag group
    {"BytesAfterTheStatedLengthAreIgnored", 0, {0x01, 0x00}, ""},
};

class SzddStreamTest : public ::testing::TestWithParam<StreamCase> {};

// A pair is two bytes: the first holds the low eight bits of the offset, the second the high four
// bits and then the length less 3. F0 F1 is thus offset 0xFF0 and length 4. After the literal 'a'
// at 0xFF0 the copy reads bytes that it has just written, which gives five letters in all.
TEST_P(SzddStreamTest, ExpandsAsWorkedOutByHand)
{
    Bytes in = Header(GetParam().length);
    in.insert(in.end(), GetParam().data.begin(), GetParam().data.end());
    Bytes out;
    ASSERT_TRUE(ExpandBytes(in, out));
    EXPECT_EQ(out, ToBytes(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Szdd, SzddStreamTest, ::testing::ValuesIn(kStreamCases), test::CaseName());

TEST(Szdd, AStreamCutShortAnywhereIsAnError)
{
    test::TempDir dir;
    Compress(dir, "f.txt", LargeWithRepeats());
    const Bytes whole = ReadBytes(dir, "f.txt_");
    ASSERT_GT(whole.size(), kSzddHeaderSize);
    Bytes out;
    // The cuts fall inside the signature, after the mode, inside the length, right after the
    // header, after one byte of data, in the middle, and one byte before the end.
    for (size_t cut : {size_t{4}, size_t{9}, kSzddHeaderSize - 1, kSzddHeaderSize, kSzddHeaderSize + 1,
                       whole.size() / 3, whole.size() - 1}) {
        const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(ExpandBytes(part, out)) << "cut at " << cut;
        EXPECT_TRUE(out.empty()) << "cut at " << cut;
    }
    // The uncut data expands, so the failures above come from the cuts alone.
    EXPECT_TRUE(ExpandBytes(whole, out));
}

struct HeaderCase {
    const char* name;
    size_t offset;  // of the byte changed
    uint8_t value;
};

// Offsets follow the header: 0 to 7 signature, 8 mode, 10 to 13 length. The text has 73 bytes, so
// the third case states 74, and 0xFF at offset 13 turns the length into 0xFF000049.
const HeaderCase kCorruptHeaders[] = {
    {"WrongSignature", 5, 0xF1},
    {"ModeOtherThanA", 8, 'B'},
    {"LengthOneMoreThanTheData", 10, static_cast<uint8_t>(SmallText().size() + 1)},
    // 0xFF...: far beyond 20 times the input, refused before any allocation
    {"LengthBeyondWhatTheInputCanHold", 13, 0xFF},
};

class SzddHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(SzddHeaderTest, IsAnError)
{
    test::TempDir dir;
    const std::string compressed = Compress(dir, "f.txt", SmallText());
    Bytes in = ToBytes(dir.Read("f.txt_"));
    // If the length needed a second byte, adding one to byte 10 alone might not state one byte too
    // many.
    ASSERT_EQ(in[10], SmallText().size()) << "fixture: the length fits one byte";
    in[GetParam().offset] = GetParam().value;
    Bytes out;
    EXPECT_FALSE(ExpandBytes(in, out));
    EXPECT_TRUE(out.empty());

    // Through a file the old target stays as it was; without the signature
    // the file is not compressed at all and is copied.
    dir.Write("f.txt_", std::string(in.begin(), in.end()));
    const std::string target = dir.Write("target.txt", "old");
    // Only offset 5 lies in the signature. ExpandBytes rejects that input, but ExpandFile takes it
    // for a plain file and copies it.
    const ExpandResult expected = GetParam().offset < 8 ? ExpandResult::kCopied : ExpandResult::kCorrupt;
    EXPECT_EQ(ExpandFile(compressed, target), expected);
    if (expected == ExpandResult::kCorrupt) {
        EXPECT_EQ(dir.Read("target.txt"), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(Szdd, SzddHeaderTest, ::testing::ValuesIn(kCorruptHeaders), test::CaseName());

struct CopyCase {
    const char* name;
    std::string content;
};

// An empty file and one with only half of the signature are too short to compare with all eight
// bytes, and still count as plain files.
const CopyCase kCopyCases[] = {
    {"PlainText", "sevrak.txt is stored as it is\n"},
    {"EmptyFile", ""},
    {"ShorterThanTheSignature", "SZDD"},
};

class SzddCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(SzddCopyTest, AFileWithoutTheSignatureIsCopiedUnchanged)
{
    test::TempDir dir;
    const std::string from = dir.Write("plain", GetParam().content);
    ASSERT_EQ(ExpandFile(from, dir.Path("copy")), ExpandResult::kCopied);
    EXPECT_EQ(dir.Read("copy"), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(Szdd, SzddCopyTest, ::testing::ValuesIn(kCopyCases), test::CaseName());

TEST(Szdd, AMissingSourceOrAnUnwritableTargetIsReported)
{
    test::TempDir dir;
    EXPECT_EQ(ExpandFile(dir.Path("missing.ex_"), dir.Path("out")), ExpandResult::kCantRead);
    const std::string compressed = Compress(dir, "f.txt", SmallText());
    // The source is valid here, so the missing folder is the sole reason to fail: ExpandFile does
    // not create parent folders.
    EXPECT_EQ(ExpandFile(compressed, dir.Path("no-folder/out")), ExpandResult::kCantWrite);
}

} // namespace
} // namespace sevrak
