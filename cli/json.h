// Just enough JSON for the command line's reports.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace sevrak::cli {

// Paths and the names of XI files carry no declared encoding (the MIDI
// reader hands its names on decoded). Valid UTF-8 passes through as it is;
// a byte that is not part of valid UTF-8 is written as the lone surrogate
// U+DC00 + byte ("\udcff" for 0xFF), which no text holds, so the
// original bytes can always be got back.
inline std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text[0]);
        char escape[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            text.remove_prefix(1);
        } else if (c < 0x20) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            text.remove_prefix(1);
        } else if (const size_t length = Utf8SequenceLength(text); length > 0) {
            out += text.substr(0, length);
            text.remove_prefix(length);
        } else {
            std::snprintf(escape, sizeof escape, "\\udc%02x", c);
            out += escape;
            text.remove_prefix(1);
        }
    }
    return out + "\"";
}

} // namespace sevrak::cli
