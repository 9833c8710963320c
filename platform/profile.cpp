#include "platform/profile.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_failure.h"
#include "platform/file_io.h"
#include "platform/safe_replace.h"

namespace sevrak {

namespace {

constexpr size_t kNone = std::string_view::npos;
// Settings files are a few kilobytes; anything this big is not one of ours.
constexpr size_t kMaxProfileBytes = size_t{16} << 20;
// Each line costs a std::string (32 bytes) besides its text, so a file of
// bare line ends would otherwise take 32 times its size.
constexpr size_t kMaxProfileLines = size_t{1} << 20;
constexpr size_t kReadChunk = 16384;  // bytes
constexpr std::string_view kBlanks = " \t\r";  // '\r' too: a stray one in a LF file does not belong to the value
// Editors on other systems start a file with a byte-order mark.
constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::string_view kUtf16Reason = "the file is in UTF-16; save it as UTF-8";

// ---- Lines ----

std::string_view Trim(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == kNone) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// ASCII only: names are ours ("Config", "DefTempo"), and the locale must not change a match.
char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

struct Line {
    enum class Kind { Other, Section, Key };
    Kind kind = Kind::Other;
    std::string_view name;   // of the section or key, trimmed
    std::string_view value;  // trimmed
    size_t valueStart = 0;   // where the value begins in the line, after '=' and blanks
};

Line ParseLine(std::string_view text)
{
    const std::string_view body = Trim(text);
    if (body.empty() || body.front() == ';' || body.front() == '#') return {};
    if (body.front() == '[') {
        const size_t close = body.find(']');
        if (close == kNone) return {};
        return {Line::Kind::Section, Trim(body.substr(1, close - 1)), {}, 0};
    }
    const size_t equals = text.find('=');
    if (equals == kNone) return {};
    const size_t valueStart = std::min(text.find_first_not_of(kBlanks, equals + 1), text.size());
    return {Line::Kind::Key, Trim(text.substr(0, equals)), Trim(text.substr(equals + 1)), valueStart};
}

// The first header naming `section`; keys before any header are in no section.
size_t FindSection(const std::vector<std::string>& lines, std::string_view section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line line = ParseLine(lines[i]);
        if (line.kind == Line::Kind::Section && SameName(line.name, section)) return i;
    }
    return kNone;
}

struct KeySearch {
    size_t found = kNone;  // the first line with the key
    size_t insertAt = 0;   // after the last key of the section, else after its header
};

KeySearch FindKey(const std::vector<std::string>& lines, size_t header, std::string_view key)
{
    KeySearch search{kNone, header + 1};
    for (size_t i = header + 1; i < lines.size(); ++i) {
        const Line line = ParseLine(lines[i]);
        if (line.kind == Line::Kind::Section) break;
        if (line.kind != Line::Kind::Key) continue;
        if (search.found == kNone && SameName(line.name, key)) search.found = i;
        search.insertAt = i + 1;
    }
    return search;
}

// Drops every line of `key` in the sections named `section` but `keep`
// (kNone: every one). Returns whether the last line went.
bool RemoveOtherKeys(std::vector<std::string>& lines, std::string_view section, std::string_view key, size_t keep)
{
    bool inSection = false;
    bool lastDropped = false;
    size_t kept = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line line = ParseLine(lines[i]);
        if (line.kind == Line::Kind::Section) inSection = SameName(line.name, section);
        lastDropped = inSection && i != keep && line.kind == Line::Kind::Key && SameName(line.name, key);
        if (lastDropped) continue;
        if (kept != i) lines[kept] = std::move(lines[i]);
        ++kept;
    }
    lines.resize(kept);
    return lastDropped;
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) c = AsciiLower(c);
    return lower;
}

// The index's name of a key: its section's and its own, so that equal names
// are those SameName matches.
std::string KeyName(std::string_view section, std::string_view key)
{
    return LowerAscii(section) + '\0' + LowerAscii(key);
}

std::optional<std::string_view> ScanForValue(const std::vector<std::string>& lines, std::string_view section,
                                             std::string_view key)
{
    const size_t header = FindSection(lines, Trim(section));
    if (header == kNone) return std::nullopt;
    const size_t found = FindKey(lines, header, Trim(key)).found;
    if (found == kNone) return std::nullopt;
    return ParseLine(lines[found]).value;
}

// Optional sign, then the leading digits; counted one step past int's range
// so that a long run of digits clamps instead of overflowing.
int ReadInt(std::string_view text)
{
    text = Trim(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    constexpr long long kLimit = static_cast<long long>(std::numeric_limits<int>::max()) + 1;
    long long magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') break;
        magnitude = std::min(magnitude * 10 + (c - '0'), kLimit);
    }
    return static_cast<int>(std::clamp<long long>(negative ? -magnitude : magnitude,
                                                  std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

std::string JoinLines(const std::vector<std::string>& lines, std::string_view lineEnd, bool lastLineEnded,
                      bool utf8Mark)
{
    size_t size = kUtf8Mark.size();
    for (const std::string& line : lines) size += line.size() + lineEnd.size();
    std::string text;
    text.reserve(size);
    if (utf8Mark) text = kUtf8Mark;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || lastLineEnded) text += lineEnd;
    }
    return text;
}

// ---- Files ----

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    // Checked: some file systems (NFS) report a failed write only here.
    bool Close() { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

enum class TextRead { Read, Missing, Failed };

TextRead ReadFile(const std::string& path, std::string& text)
{
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const int openError = errno;
    const FileDescriptor file(fd);
    if (!file.IsOpen()) {
        NoteFileFailure(path, openError);
        return openError == ENOENT ? TextRead::Missing : TextRead::Failed;
    }
    auto tooLarge = [&path] {
        NoteFileFailure(path, "the file is larger than " + std::to_string(kMaxProfileBytes) + " bytes");
        return TextRead::Failed;
    };
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        NoteFileFailure(path, errno);
        return TextRead::Failed;
    }
    if (!S_ISREG(info.st_mode)) {
        NoteFileFailure(path, S_ISDIR(info.st_mode) ? std::string(std::strerror(EISDIR)) : "not a regular file");
        return TextRead::Failed;
    }
    if (static_cast<unsigned long long>(info.st_size) > kMaxProfileBytes) return tooLarge();
    try {
        text.reserve(static_cast<size_t>(info.st_size));
        std::array<char, kReadChunk> chunk;
        for (;;) {
            const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                NoteFileFailure(path, errno);
                return TextRead::Failed;
            }
            if (got == 0) return TextRead::Read;
            // The file may grow after fstat(); the cap holds all the same.
            if (text.size() + static_cast<size_t>(got) > kMaxProfileBytes) return tooLarge();
            text.append(chunk.data(), static_cast<size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        NoteFileFailure(path, ENOMEM);
        return TextRead::Failed;
    }
}

} // namespace

// ---- Profile ----

Profile Profile::Parse(std::string_view text)
{
    Profile profile;
    profile.ReadLines(text);
    return profile;
}

bool Profile::Load(const std::string& path, Profile& out)
{
    out = Profile();
    std::string text;
    if (ReadFile(path, text) != TextRead::Read) return false;
    // Read as bytes, UTF-16 would be lines of NULs with no key in them: the
    // file is refused rather than taken for an empty one.
    if (text.starts_with(kUtf16LeMark) || text.starts_with(kUtf16BeMark)) {
        NoteFileFailure(path, std::string(kUtf16Reason));
        return false;
    }
    if (out.ReadLines(text)) return true;
    NoteFileFailure(path, "the file has more than " + std::to_string(kMaxProfileLines) + " lines");
    return false;
}

void Profile::IndexKeys() noexcept
{
    indexed_ = false;
    try {
        keyLines_.clear();
        std::unordered_map<std::string, bool> sections;  // lower-case names seen
        std::string_view section;
        bool first = false;  // in the first section of its name, the one Get reads
        for (size_t i = 0; i < lines_.size(); ++i) {
            const Line line = ParseLine(lines_[i]);
            if (line.kind == Line::Kind::Section) {
                section = line.name;
                first = sections.emplace(LowerAscii(section), true).second;
            } else if (line.kind == Line::Kind::Key && first) {
                keyLines_.emplace(KeyName(section, line.name), i);  // the first of a name is the one found
            }
        }
        indexed_ = true;
    } catch (const std::bad_alloc&) {
        keyLines_.clear();
    }
}

std::optional<std::string_view> Profile::FindValue(std::string_view section, std::string_view key) const
{
    if (!indexed_) return ScanForValue(lines_, section, key);
    const auto at = keyLines_.find(KeyName(Trim(section), Trim(key)));
    if (at == keyLines_.end()) return std::nullopt;
    return ParseLine(lines_[at->second]).value;
}

bool Profile::ReadLines(std::string_view text) noexcept
{
    *this = Profile();
    IndexKeys();
    const bool marked = text.starts_with(kUtf8Mark);
    if (marked) text.remove_prefix(kUtf8Mark.size());
    if (text.empty()) {
        utf8Mark_ = marked;
        return true;
    }
    // The first line end sets that of the file; in a CRLF file a line that
    // ends in a bare LF gets CRLF when rewritten. A file whose first line
    // ends in a lone CR (the old Macintosh's) is split at every CR.
    const size_t firstBreak = text.find_first_of("\r\n");
    const bool crOnly = firstBreak != kNone && text[firstBreak] == '\r' &&
                        (firstBreak + 1 == text.size() || text[firstBreak + 1] != '\n');
    const char breakChar = crOnly ? '\r' : '\n';
    const size_t count = static_cast<size_t>(std::ranges::count(text, breakChar)) + 1;
    if (count > kMaxProfileLines) return false;
    const size_t firstEnd = text.find('\n');
    const bool crlf = !crOnly && firstEnd != kNone && firstEnd > 0 && text[firstEnd - 1] == '\r';
    try {
        std::vector<std::string> lines;
        lines.reserve(count);
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find(breakChar, start);
            if (end == kNone) {
                lines.emplace_back(text.substr(start));
                lastLineEnded_ = false;
                break;
            }
            const size_t stop = crlf && end > start && text[end - 1] == '\r' ? end - 1 : end;
            lines.emplace_back(text.substr(start, stop - start));
            start = end + 1;
        }
        lines_ = std::move(lines);
        utf8Mark_ = marked;
        if (crlf) lineEnd_ = "\r\n";
        if (crOnly) lineEnd_ = "\r";
        IndexKeys();
        return true;
    } catch (const std::bad_alloc&) {
        *this = Profile();
        return false;
    }
}

std::optional<std::string> Profile::Get(std::string_view section, std::string_view key) const
{
    try {
        const std::optional<std::string_view> value = FindValue(section, key);
        if (!value) return std::nullopt;
        return std::string(*value);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

bool Profile::HasSection(std::string_view section) const
{
    return FindSection(lines_, section) != kNone;
}

int Profile::GetInt(std::string_view section, std::string_view key, int defaultValue) const
{
    const std::optional<std::string_view> value = FindValue(section, key);
    return value ? ReadInt(*value) : defaultValue;
}

std::string Profile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                               size_t bufferSize) const
{
    if (bufferSize == 0) return {};
    try {
        return std::string(FindValue(section, key).value_or(defaultValue).substr(0, bufferSize - 1));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

void Profile::Set(std::string_view section, std::string_view key, std::string_view value)
{
    section = Trim(section);
    key = Trim(key);
    value = value.substr(0, value.find_first_of("\r\n"));
    // Every change below allocates before it touches the lines, so running
    // out of memory leaves them as they were.
    try {
        std::vector<std::string> added;
        size_t insertAt = lines_.size();
        const size_t header = FindSection(lines_, section);
        if (header != kNone) {
            // One key is left, the one Get reads: a later copy would hold a
            // value that is not in use (and perhaps none in range).
            const size_t first = FindKey(lines_, header, key).found;
            if (RemoveOtherKeys(lines_, section, key, first)) lastLineEnded_ = true;
            const KeySearch search = FindKey(lines_, header, key);
            if (search.found != kNone) {
                std::string& line = lines_[search.found];
                line.replace(ParseLine(line).valueStart, kNone, value);
                IndexKeys();
                return;
            }
            insertAt = search.insertAt;
        } else {
            if (!lines_.empty() && !Trim(lines_.back()).empty()) added.emplace_back();
            added.push_back("[" + std::string(section) + "]");
        }
        added.push_back(std::string(key) + "=" + std::string(value));
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
        if (insertAt + added.size() == lines_.size()) lastLineEnded_ = true;
        IndexKeys();
    } catch (const std::bad_alloc&) {
    }
}

std::string Profile::Text() const
{
    try {
        return JoinLines(lines_, lineEnd_, lastLineEnded_, utf8Mark_);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool Profile::Save(const std::string& path) const
{
    try {
        const std::string text = JoinLines(lines_, lineEnd_, lastLineEnded_, utf8Mark_);
        return ReplaceFileWith(path, [&text](std::FILE* file) { return WriteWhole(file, text.data(), text.size()); }) ==
               ReplaceResult::kOk;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---- The platform's functions ----

int GetPrivateProfileInt(std::string_view section, std::string_view key, int defaultValue, const std::string& file)
{
    Profile profile;
    Profile::Load(file, profile);  // a file that cannot be read has every key at its default
    return profile.GetInt(section, key, defaultValue);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                    size_t bufferSize, const std::string& file)
{
    Profile profile;
    Profile::Load(file, profile);
    return profile.GetString(section, key, defaultValue, bufferSize);
}

bool Profile::Update(const std::string& path, const std::function<void(Profile&)>& change)
{
    Profile profile;
    if (!Load(path, profile) && !IsMissing(path)) return false;
    change(profile);
    return profile.Save(path);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& file)
{
    return Profile::Update(file, [&](Profile& profile) { profile.Set(section, key, value); });
}

} // namespace sevrak
