#include "platform/text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/case_name.h"

namespace sevrak {
namespace {

using test::PrintTo;

constexpr size_t kModuleName = 20;  // bytes of the XM song name

struct TextCase {
    const char* name;
    std::string_view bytes;
    std::string_view shown;   // DecodeText
    std::string_view module;  // SingleByteText, 20 bytes at most
};

// The expected texts are written as UTF-8 bytes, so that no source
// encoding stands between the case and its answer.
const TextCase kTextCases[] = {
    {"EmptyStaysEmpty", "", "", ""},
    {"AsciiStaysAsItIs", "Piano 1", "Piano 1", "Piano 1"},
    {"Utf8IsShownAsItIsAndStoredOneByteAChar", "Sp\xC3\xA5r", "Sp\xC3\xA5r", "Sp\xE5r"},
    {"Latin1CopyrightSign", "Copyright \xA9 1998", "Copyright \xC2\xA9 1998", "Copyright \xA9 1998"},
    {"Latin1LetterAtTheEndIsNoCutUtf8", "Caf\xE9", "Caf\xC3\xA9", "Caf\xE9"},
    {"Windows1252QuotesAndEuro", "\x93Hi\x94 \x80", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x82\xAC", "\x93Hi\x94 \x80"},
    {"Utf8QuotesAndEuroBecomeTheirWindows1252Bytes", "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x82\xAC",
     "\xE2\x80\x9CHi\xE2\x80\x9D \xE2\x82\xAC", "\x93Hi\x94 \x80"},
    {"UndefinedBytesShowAsReplacementAndStayInTheModule", "\x81\x8D\x8F\x90\x9D",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\x81\x8D\x8F\x90\x9D"},
    {"CharactersWithoutAWindows1252ByteAreQuestionMarks", "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5",
     "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5", "?? ?"},
    // One byte that is not UTF-8 makes the whole name Windows-1252.
    {"Utf8BesideALatin1Byte", "Sp\xC3\xA5r \xE5 1", "Sp\xC3\x83\xC2\xA5r \xC3\xA5 1", "Sp\xC3\xA5r \xE5 1"},
    {"OverlongForm", "\xC0\xAF", "\xC3\x80\xC2\xAF", "\xC0\xAF"},
    {"Surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC", "\xED\xA0\x80"},
    {"PastU10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xEF\xBF\xBD\xE2\x82\xAC\xE2\x82\xAC", "\xF4\x90\x80\x80"},
    {"LeadWithoutContinuation", "\xC3(", "\xC3\x83(", "\xC3("},
    // A UTF-8 name a writer cut at a byte limit loses its cut character.
    {"CutThreeByteCharacterAtTheEnd", "Sp\xC3\xA5r \xE2\x82", "Sp\xC3\xA5r ", "Sp\xE5r "},
    {"CutLeadByteAtTheEnd", "Sp\xC3\xA5r\xC3", "Sp\xC3\xA5r", "Sp\xE5r"},
    {"CutFourByteCharacterAtTheEnd", "\xC3\xA5 \xF0\x9F\x8E", "\xC3\xA5 ", "\xE5 "},
    // The price of that: a UTF-8 name ending in a Windows-1252 letter.
    {"Utf8EndingInALatin1LetterLosesIt", "Sp\xC3\xA5r \xE5", "Sp\xC3\xA5r ", "Sp\xE5r "},
    {"CutLeadWithoutAnEarlierWideCharacterIsWindows1252", "Caf\xC3", "Caf\xC3\x83", "Caf\xC3"},
    // E0 goes on with A0..BF only: E0 80 starts no character.
    {"CutEndThatStartsNoCharacterIsWindows1252", "\xC3\xA5\xE0\x80", "\xC3\x83\xC2\xA5\xC3\xA0\xE2\x82\xAC",
     "\xC3\xA5\xE0\x80"},
    {"ModuleNameKeepsTwentyBytesOfWindows1252", "Copyright \xA9 1998 by someone",
     "Copyright \xC2\xA9 1998 by someone", "Copyright \xA9 1998 by "},
    {"ModuleNameKeepsTwentyCharactersOfUtf8",
     "\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5"
     "\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5",
     "\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5"
     "\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5\xC3\xA5",
     "\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5\xE5"},
};

class TextEncodingTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEncodingTest, ShownAsUtf8AndStoredOneByteAChar)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(DecodeText(c.bytes), c.shown);
    EXPECT_EQ(SingleByteText(c.bytes, kModuleName), c.module);
    // What is shown is UTF-8 text, and stays as it is when read again.
    EXPECT_TRUE(IsUtf8Text(DecodeText(c.bytes)));
    EXPECT_EQ(DecodeText(c.shown), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Text, TextEncodingTest, ::testing::ValuesIn(kTextCases), test::CaseName());

struct CutCase {
    const char* name;
    std::string_view bytes;
    size_t maxCharacters;
    std::string_view shown;
};

const CutCase kCutCases[] = {
    {"Windows1252ByBytes", "Sp\xE5rvagn", 3, "Sp\xC3\xA5"},
    {"Utf8ByCharacters", "Sp\xC3\xA5rvagn", 3, "Sp\xC3\xA5"},
    // Whether the name is UTF-8 is decided on the whole of it.
    {"Windows1252PastTheCut", "Sp\xC3\xA5r \xE5 1", 3, "Sp\xC3\x83"},
    {"NoCharacter", "Sp\xC3\xA5r", 0, ""},
};

class TextCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(TextCutTest, KeepsWholeCharacters)
{
    const CutCase& c = GetParam();
    EXPECT_EQ(DecodeText(c.bytes, c.maxCharacters), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Text, TextCutTest, ::testing::ValuesIn(kCutCases), test::CaseName());

} // namespace
} // namespace sevrak
