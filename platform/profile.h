// Private-profile (INI) files: sections of "key=value" lines (LF, CRLF or
// CR line ends, after an optional UTF-8 byte-order mark; UTF-16 is refused). Section and key
// names match without regard to case; comments and every other line are
// kept as they stand; a write replaces a value where it stands, or appends
// the key to its section, or a new section to the end, and the file is
// rewritten atomically so that a crash never leaves half a file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sevrak {

class Profile {
public:
    Profile() = default;
    static Profile Parse(std::string_view text);
    // Reads the file; a file that does not exist gives an empty profile and
    // false, as does one that cannot be read.
    static bool Load(const std::string& path, Profile& out);

    // The value of the first such key in the first such section, with the
    // blanks around it removed; nothing when either is missing.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    bool HasSection(std::string_view section) const;
    // As the platform's integer read: an optional sign and the leading
    // digits; a value that does not start as a number gives 0; a missing
    // key gives the default.
    int GetInt(std::string_view section, std::string_view key, int defaultValue) const;
    // As the platform's string read into a buffer of `bufferSize` bytes with
    // its terminator: at most bufferSize - 1 characters.
    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          size_t bufferSize) const;

    // A key that is there keeps its spelling and the layout of its line; only
    // the value after the '=' changes, and every other line of the key in a
    // section of that name goes, so that the file holds the one value in use. A new key goes after the last key of
    // its section. The value is cut at a line break, which would start a new
    // line of its own. When memory runs out the profile is left as it was.
    void Set(std::string_view section, std::string_view key, std::string_view value);

    // Loads the file (a missing one starts empty), applies `change` and
    // saves. A file that is there but cannot be read is left alone rather
    // than replaced by the changed keys alone.
    static bool Update(const std::string& path, const std::function<void(Profile&)>& change);

    std::string Text() const;
    // Atomic: a temporary file in the same folder, then a rename over the file.
    // The file keeps its permissions, and a link to it stays a link.
    bool Save(const std::string& path) const;

private:
    // False, leaving the profile empty, when the text has too many lines to
    // hold or memory runs out.
    bool ReadLines(std::string_view text) noexcept;

    // Where each key that Get finds stands, so that reading many keys does
    // not walk the lines once per key. Built again after every change; when
    // it could not be built, Get walks the lines.
    void IndexKeys() noexcept;
    std::optional<std::string_view> FindValue(std::string_view section, std::string_view key) const;

    std::vector<std::string> lines_;  // without their line ends
    std::string lineEnd_ = "\n";      // that of the file read, kept for the lines we add
    bool lastLineEnded_ = true;       // false when the file ends inside its last line
    bool utf8Mark_ = false;           // the file starts with a UTF-8 byte-order mark, kept when saved
    std::unordered_map<std::string, size_t> keyLines_;  // section '\0' key, in ASCII lower case -> line
    bool indexed_ = false;
};

// The platform's three functions, each a whole read or read-modify-write.
int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, const std::string& file);
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    size_t bufferSize, const std::string& file);
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file);

} // namespace sevrak
