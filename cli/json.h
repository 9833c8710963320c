// Just enough JSON for the command line's reports.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sevrak::cli {

// Texts from files carry no declared encoding; bytes above 127 are taken as
// Latin-1 so that the output stays valid UTF-8.
inline std::string JsonString(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

} // namespace sevrak::cli
