// Texts that files store without naming their encoding. The MIDI files of
// the 1990s wrote names in Windows-1252 ("Copyright \xA9 1998", "Sp\xE5r"),
// newer writers UTF-8; a name is one or the other, and valid UTF-8 beyond
// ASCII is next to impossible by chance in Windows-1252 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sevrak {

// The length of the valid UTF-8 sequence at the start of `text`, or 0
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
size_t Utf8SequenceLength(std::string_view text);

// Whether `bytes` are UTF-8 text: every sequence valid, save that a last one
// cut short still counts once an earlier character took more than one byte
// (a UTF-8 name cut at a writer's byte limit). Without that earlier
// character a cut lead byte is far likelier a Windows-1252 name ending in an
// accented letter ("Caf\xE9").
bool IsUtf8Text(std::string_view bytes);

// `bytes` as UTF-8 for the screen, at most `maxCharacters` characters: as
// they are when they are UTF-8 text (a cut last character dropped), else each
// byte as its Windows-1252 character. The five bytes that code leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) show as U+FFFD: their C1 code
// points are controls without a glyph, two of which (0x90, 0x9D) open a
// control string in a terminal, and the raw bytes stay wherever bytes matter.
std::string DecodeText(std::string_view bytes, size_t maxCharacters = std::string_view::npos);

// `bytes` for a field that players read as one byte a character (the XM
// song name), at most `maxLength` bytes: UTF-8 text becomes its Windows-1252
// bytes, '?' for a character that code lacks; any other bytes stay as they
// are, so a name from a file of the Windows-1252 era is kept byte for byte.
std::string SingleByteText(std::string_view bytes, size_t maxLength);

} // namespace sevrak
