#include "platform/text_encoding.h"

#include <array>
#include <cstdint>

namespace sevrak {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr size_t kMaxUtf8Length = 4;
constexpr size_t kNotUtf8 = std::string_view::npos;

// What Windows-1252 puts at 0x80..0x9F, where Latin-1 has C1 controls; 0
// where it puts nothing. The other bytes are their own code points.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 0x88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 0x98
};
constexpr uint8_t kWindows1252HighFirst = 0x80;

uint8_t Byte(std::string_view text, size_t i) { return static_cast<uint8_t>(text[i]); }

char32_t Windows1252Character(uint8_t byte)
{
    if (byte < kWindows1252HighFirst || byte >= kWindows1252HighFirst + kWindows1252High.size()) return byte;
    const char16_t c = kWindows1252High[byte - kWindows1252HighFirst];
    return c != 0 ? c : kReplacementCharacter;
}

// The Windows-1252 byte of a character, or -1 when that code has none.
int Windows1252Byte(char32_t c)
{
    if (c < kWindows1252HighFirst || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (size_t i = 0; i < kWindows1252High.size(); ++i)
        if (kWindows1252High[i] == c) return static_cast<int>(kWindows1252HighFirst + i);
    return -1;
}

// The code point of a valid sequence of `length` bytes.
char32_t CodePoint(std::string_view sequence, size_t length)
{
    if (length == 1) return Byte(sequence, 0);
    char32_t c = Byte(sequence, 0) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) c = c << 6 | (Byte(sequence, i) & 0x3F);
    return c;
}

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {  // Windows-1252 reaches no further than three bytes
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Whether `tail`, the end of a text, is the start of a valid sequence: with
// continuation bytes added it would be one. 0x80 and 0xBF between them meet
// the narrower second-byte ranges after E0, ED, F0 and F4.
bool IsCutSequence(std::string_view tail)
{
    if (tail.empty() || tail.size() >= kMaxUtf8Length) return false;
    for (const char pad : {'\x80', '\xBF'}) {
        std::string whole(tail);
        whole.resize(kMaxUtf8Length, pad);
        if (Utf8SequenceLength(whole) > tail.size()) return true;
    }
    return false;
}

// Where UTF-8 text ends: its size, or where a cut last character starts;
// kNotUtf8 for other bytes.
size_t Utf8TextEnd(std::string_view bytes)
{
    bool wide = false;  // a character of more than one byte was read
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t length = Utf8SequenceLength(bytes.substr(at));
        if (length == 0) return wide && IsCutSequence(bytes.substr(at)) ? at : kNotUtf8;
        wide = wide || length > 1;
        at += length;
    }
    return at;
}

} // namespace

size_t Utf8SequenceLength(std::string_view text)
{
    if (text.empty()) return 0;
    const uint8_t lead = Byte(text, 0);
    size_t length;
    uint32_t code;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((Byte(text, i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (Byte(text, i) & 0x3F);
    }
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool IsUtf8Text(std::string_view bytes) { return Utf8TextEnd(bytes) != kNotUtf8; }

std::string DecodeText(std::string_view bytes, size_t maxCharacters)
{
    std::string out;
    const size_t end = Utf8TextEnd(bytes);
    if (end != kNotUtf8) {
        for (size_t at = 0, characters = 0; at < end && characters < maxCharacters; ++characters) {
            const size_t length = Utf8SequenceLength(bytes.substr(at));
            out += bytes.substr(at, length);
            at += length;
        }
    } else {
        for (size_t at = 0; at < bytes.size() && at < maxCharacters; ++at)
            AppendUtf8(out, Windows1252Character(Byte(bytes, at)));
    }
    return out;
}

std::string SingleByteText(std::string_view bytes, size_t maxLength)
{
    const size_t end = Utf8TextEnd(bytes);
    if (end == kNotUtf8) return std::string(bytes.substr(0, maxLength));
    std::string out;
    for (size_t at = 0; at < end && out.size() < maxLength;) {
        const size_t length = Utf8SequenceLength(bytes.substr(at));
        const int byte = Windows1252Byte(CodePoint(bytes.substr(at), length));
        out += byte >= 0 ? static_cast<char>(byte) : '?';
        at += length;
    }
    return out;
}

} // namespace sevrak
