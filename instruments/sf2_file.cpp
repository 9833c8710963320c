/*
 * Reads a SoundFont into samples, instruments and presets, and flattens a preset into regions,
 * each a box of keys and velocities with one sample, its generator values and its modulators. Load
 * opens an Image and a Loader walks the RIFF chunks once: the INFO and pdta lists are read into
 * memory, while for the sample data only its place is noted. The index chains are checked before
 * any record is followed; then samples, instruments and presets are built in that order, as each
 * refers to the one before. Structural damage ends the load with a status, while zones and presets
 * that cannot play are dropped. ReadPoints later fetches sample points through the same Image.
 */
#include "instruments/sf2_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_failure.h"
#include "platform/temp_file.h"

namespace sevrak {

namespace {

constexpr uint16_t kSupportedMajorVersion = 2;  // 3 stores compressed samples
constexpr size_t kVersionSize = 4;               // ifil: major, minor as le16

// Copies the record out because the bytes may lie at any alignment. Record has to be laid out
// exactly as in the file, without padding.
template <class Record>
bool ReadRecord(ByteReader& in, Record& out)
{
    std::span<const uint8_t> bytes;
    if (!in.bytes(sizeof out, bytes)) return false;
    std::memcpy(&out, bytes.data(), sizeof out);
    return true;
}

std::string IdText(const char (&id)[4])
{
    std::string text(id, 4);
    // Where char is signed, bytes from 0x80 up are negative and caught by the first test; where it
    // is unsigned, the second one catches them.
    for (char& c : text)
        if (c < 0x20 || c > 0x7E) c = '?';
    return text;
}

// Names are NUL-padded, or fill their field; writers also pad with spaces.
// Bytes that are not printable ASCII would garble the files and lines we
// write, so they become '?'.
std::string NameText(const char* name, size_t size)
{
    // The search is bounded by the field, since a name that fills it has no NUL.
    std::string text(name, std::find(name, name + size, '\0'));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    for (char& c : text)
        if (c < 0x20 || c > 0x7E) c = '?';
    return text;
}

Sf2Status Fail(int16_t code, std::string text)
{
    return {code, std::move(text)};
}

bool IsRangeOp(uint16_t op)
{
    // These two hold a packed pair of bounds, not a quantity, so Regions intersects them instead
    // of adding them up.
    return op == Sf2Gen::kKeyRange || op == Sf2Gen::kVelRange;
}

// Generators a preset zone may not change: they only mean something for
// one sample, so the instrument's value stands.
bool IsInstrumentOnly(int op)
{
    // The links and ranges are listed too: one is an index and the other a packed pair, so adding
    // a preset's value to either would give nonsense.
    switch (op) {
    case Sf2Gen::kStartAddrsOffset:
    case Sf2Gen::kEndAddrsOffset:
    case Sf2Gen::kStartloopAddrsOffset:
    case Sf2Gen::kEndloopAddrsOffset:
    case Sf2Gen::kStartAddrsCoarseOffset:
    case Sf2Gen::kEndAddrsCoarseOffset:
    case Sf2Gen::kStartloopAddrsCoarseOffset:
    case Sf2Gen::kEndloopAddrsCoarseOffset:
    case Sf2Gen::kKeynum:
    case Sf2Gen::kVelocity:
    case Sf2Gen::kSampleModes:
    case Sf2Gen::kExclusiveClass:
    case Sf2Gen::kOverridingRootKey:
    case Sf2Gen::kSampleId:
    case Sf2Gen::kInstrument:
    case Sf2Gen::kKeyRange:
    case Sf2Gen::kVelRange: return true;
    default: return false;
    }
}

struct Range {
    int low = 0, high = kSf2Keys - 1;
};

Range RangeOf(int16_t value)
{
    const auto raw = static_cast<uint16_t>(value);
    // The low byte is the lower bound: 0x3C30 gives 48..60. The value is made unsigned first,
    // because shifting a negative one right would bring sign bits into the upper bound.
    return {raw & 0xFF, raw >> 8};
}

// The range a zone plays: its own, else its global zone's, else all.
Range ZoneRange(Sf2Gen::Op op, const Sf2Zone& zone, const std::optional<Sf2Zone>& global)
{
    // A zone's own range replaces the global zone's; the two are not intersected. Preset and
    // instrument ranges are intersected later, in Regions.
    if (zone.set[op]) return RangeOf(zone.value[op]);
    if (global && global->set[op]) return RangeOf(global->value[op]);
    return {};
}

int16_t ZoneValue(Sf2Gen::Op op, const Sf2Zone& zone, const std::optional<Sf2Zone>& global, int16_t fallback)
{
    // The fallback differs by level: instrument zones pass the generator's default, preset zones
    // pass 0 because their value is added on top.
    if (zone.set[op]) return zone.value[op];
    if (global && global->set[op]) return global->value[op];
    return fallback;
}

// Modulators of a global zone that the zone has no identical one of, after
// the zone's own.
std::vector<Sf2Mod> ZoneMods(const Sf2Zone& zone, const std::optional<Sf2Zone>& global)
{
    // The zone's own modulators win over identical global ones, so a global one is appended only
    // when the zone has no match.
    std::vector<Sf2Mod> mods = zone.mods;
    if (global)
        for (const Sf2Mod& g : global->mods)
            if (std::none_of(zone.mods.begin(), zone.mods.end(), [&](const Sf2Mod& m) { return m.sameAs(g); }))
                mods.push_back(g);
    return mods;
}

} // namespace

const std::vector<Sf2Mod>& Sf2DefaultModulators()
{
    constexpr uint16_t kInitialPitch = 59;  // no generator: the note's pitch itself
    // Built once, at the first call, and shared by all callers; Regions copies the list before
    // changing amounts in it.
    static const std::vector<Sf2Mod> defaults = {
        {0x0502, Sf2Gen::kInitialAttenuation, 960},
        {0x0102, Sf2Gen::kInitialFilterFc, -2400},
        {Sf2Mod::kChannelPressure, Sf2Gen::kVibLfoToPitch, 50},
        {Sf2Mod::kModulationWheel, Sf2Gen::kVibLfoToPitch, 50},
        {0x0587, Sf2Gen::kInitialAttenuation, 960},
        {0x028A, Sf2Gen::kPan, 1000},
        {0x058B, Sf2Gen::kInitialAttenuation, 960},
        {0x00DB, Sf2Gen::kReverbEffectsSend, 200},
        {0x00DD, Sf2Gen::kChorusEffectsSend, 200},
        {0x020E, kInitialPitch, 12700, Sf2Mod::kPitchWheelSensitivity},
    };
    return defaults;
}

int32_t Sf2Region::ModAmount(uint16_t source, Sf2Gen::Op destination) const
{
    // Only plain modulators are summed, those without a second source or a transform. The sum is
    // 32 bits wide because several 16-bit amounts together can leave the 16-bit range.
    int32_t amount = 0;
    for (const Sf2Mod& m : mods)
        if (m.source == source && m.destination == destination && m.amountSource == Sf2Mod::kNoController &&
            m.transform == 0)
            amount += m.amount;
    return amount;
}

int16_t Sf2DefaultValue(Sf2Gen::Op op)
{
    switch (op) {
    case Sf2Gen::kInitialFilterFc: return 13500;
    case Sf2Gen::kDelayModLfo:
    case Sf2Gen::kDelayVibLfo:
    case Sf2Gen::kDelayModEnv:
    case Sf2Gen::kAttackModEnv:
    case Sf2Gen::kHoldModEnv:
    case Sf2Gen::kDecayModEnv:
    case Sf2Gen::kReleaseModEnv:
    case Sf2Gen::kDelayVolEnv:
    case Sf2Gen::kAttackVolEnv:
    case Sf2Gen::kHoldVolEnv:
    case Sf2Gen::kDecayVolEnv:
    case Sf2Gen::kReleaseVolEnv: return -12000;
    case Sf2Gen::kKeyRange:
    // Packed like a range in the file: low byte 0, high byte 127, so the default is the full
    // range.
    case Sf2Gen::kVelRange: return static_cast<int16_t>(0x7F00);
    case Sf2Gen::kKeynum:
    case Sf2Gen::kVelocity:
    // -1 lies outside the keys and velocities 0..127, so it can be told apart from a value that
    // was set, 0 included.
    case Sf2Gen::kOverridingRootKey: return -1;
    case Sf2Gen::kScaleTuning: return 100;
    default: return 0;
    }
}

// ---- The file's bytes ---------------------------------------------------------------

// A SoundFont runs to hundreds of megabytes, nearly all of it sample data, of
// which an import reads a fraction: only the structure is read whole, the
// sample data is read from the open file when it is asked for. It is not
// mapped: a file that shrinks under a mapping ends the process (SIGBUS),
// while a read that comes back short can be said.
class SoundFont::Image {
public:
    // An Image is either bytes in memory, with fd_ left at -1, or an open file with owned_ empty.
    // size_ can be taken from owned_ after the move because owned_ is declared first and so is
    // initialised first.
    explicit Image(std::vector<uint8_t> bytes) : owned_(std::move(bytes)), size_(owned_.size()) {}
    ~Image()
    {
        if (fd_ >= 0) close(fd_);
    }
    // The object owns its descriptor; a copy would close it a second time.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    static std::unique_ptr<Image> Open(const std::string& path)
    {
        const int fd = OpenRegularFile(path, O_RDONLY);
        if (fd < 0) return nullptr;
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            // errno is handed over before close(), which may overwrite it.
            NoteFileFailure(path, errno);
            close(fd);
            return nullptr;
        }
        auto image = std::make_unique<Image>(std::vector<uint8_t>{});
        image->fd_ = fd;
        image->path_ = path;
        // Size and modification time are kept as the state the structure was read from; Read
        // compares the file with them each time.
        image->size_ = static_cast<uint64_t>(info.st_size);
        image->modified_ = info.st_mtim;
        return image;
    }

    uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Bytes [offset, offset + count), which lie inside the size the file
    // had when it was opened. False, with the failure kept, when the file
    // no longer holds them or was written to since.
    bool Read(uint64_t offset, size_t count, uint8_t* out) const
    {
        // Written as a subtraction because offset + count could wrap around. The first test makes
        // sure that size_ - offset does not wrap either.
        if (offset > size_ || count > size_ - offset) return Failed("a read past the end of the file");
        if (fd_ < 0) {
            std::memcpy(out, owned_.data() + offset, count);
            return true;
        }
        size_t done = 0;
        while (done < count) {
            // pread takes its own offset and leaves the file position alone, so reads do not
            // disturb one another. It may return fewer bytes than asked for, hence the loop.
            const ssize_t got = pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return Failed(std::strerror(errno));
            // Zero bytes before `count` is reached means the file ends earlier than it did when it
            // was opened.
            if (got == 0) return Changed();
            done += static_cast<size_t>(got);
        }
        // Checked after the bytes were read, so that a write made during the read is noticed too.
        // On false, `out` may already be partly or wholly filled, and its content must not be
        // used.
        struct stat info {};
        if (fstat(fd_, &info) != 0) return Failed(std::strerror(errno));
        if (static_cast<uint64_t>(info.st_size) != size_ || info.st_mtim.tv_sec != modified_.tv_sec ||
            info.st_mtim.tv_nsec != modified_.tv_nsec)
            return Changed();
        return true;
    }

    // The first failed read, as "reason".
    std::optional<std::string> failure() const
    {
        // Read is const and records failures, so the text may be written by one thread while
        // another asks for it.
        const std::lock_guard lock(mutex_);
        return failure_;
    }

private:
    bool Changed() const
    {
        struct stat info {};
        std::string now;
        // Two sizes are named only when they differ. With an equal size, or when fstat fails, the
        // text speaks of a write.
        if (fstat(fd_, &info) == 0 && static_cast<uint64_t>(info.st_size) != size_)
            now = ": it holds " + std::to_string(info.st_size) + " bytes now, " + std::to_string(size_) +
                  " when it was opened";
        else
            now = ": it was written to after it was opened";
        return Failed(std::string(kSf2ChangedText) + now);
    }

    bool Failed(std::string reason) const
    {
        const std::lock_guard lock(mutex_);
        // The first reason is kept, as later reads may fail merely as a consequence. The result is
        // false so that callers can return it directly.
        if (!failure_) failure_ = std::move(reason);
        return false;
    }

    std::vector<uint8_t> owned_;
    int fd_ = -1;
    std::string path_;
    uint64_t size_ = 0;
    timespec modified_{};
    mutable std::mutex mutex_;
    mutable std::optional<std::string> failure_;
};

// ---- Reading ------------------------------------------------------------------------

class SoundFont::Loader {
public:
    explicit Loader(SoundFont& font) : font_(font) {}

    Sf2Status Read(const Image& file)
    {
        RiffChunkHeader riff;
        // Tested before reading, so that a tiny file is reported as no RIFF file and not as a
        // failed read. It also keeps the subtractions below from wrapping.
        if (file.size() < sizeof riff) return Fail(Sf2Error::kNotRiff, "not a RIFF file");
        if (!file.Read(0, sizeof riff, reinterpret_cast<uint8_t*>(&riff))) return ReadFailed(file);
        if (std::memcmp(riff.id, "RIFF", 4) != 0) return Fail(Sf2Error::kNotRiff, "not a RIFF file");
        // The file may be longer than the RIFF chunk says; bytes after the chunk are not looked
        // at.
        if (riff.size > file.size() - sizeof riff)
            return Fail(Sf2Error::kChunkOverrunsParent, "RIFF size " + std::to_string(riff.size) +
                                                            " runs past the end of the file (" +
                                                            std::to_string(file.size() - sizeof riff) + " bytes left)");
        FileSpan body{sizeof riff, riff.size};
        char form[kRiffIdSize];
        if (body.size < kRiffIdSize) return Fail(Sf2Error::kNotSoundFont, "RIFF form is not 'sfbk'");
        if (!file.Read(body.offset, kRiffIdSize, reinterpret_cast<uint8_t*>(form))) return ReadFailed(file);
        if (std::memcmp(form, "sfbk", 4) != 0) return Fail(Sf2Error::kNotSoundFont, "RIFF form is not 'sfbk'");
        body.Skip(kRiffIdSize);

        while (body.size > 0) {
            FileChunk chunk;
            if (Sf2Status s = NextChunk(file, body, "RIFF", chunk); !s.ok()) return s;
            // NextChunk has already moved `body` past this chunk, so skipping it needs nothing
            // more.
            if (chunk.id != "LIST") continue;
            char type[kRiffIdSize];
            if (chunk.body.size < kRiffIdSize)
                return Fail(Sf2Error::kChunkOverrunsParent, "LIST chunk too short for its type");
            if (!file.Read(chunk.body.offset, kRiffIdSize, reinterpret_cast<uint8_t*>(type))) return ReadFailed(file);
            chunk.body.Skip(kRiffIdSize);
            const std::string list(type, kRiffIdSize);
            Sf2Status s;
            // The first INFO list counts and later ones are passed over; the same holds for pdta.
            if (list == "INFO" && !seenInfo_) {
                if (!ReadWhole(file, chunk.body, info_)) return ReadFailed(file);
                s = ReadInfo(ByteReader(info_));
            } else if (list == "sdta" && !seenSampleData_) {
                // The flag is set when a 'smpl' chunk is found, not when the list is entered, so
                // an 'sdta' list without one leaves the next still to be tried.
                s = ReadSampleData(file, chunk.body);
            } else if (list == "pdta" && !seenHydra_) {
                // The record spans in hydra_ point into this buffer. seenHydra_ keeps a second
                // 'pdta' list from resizing it and leaving them dangling.
                if (!ReadWhole(file, chunk.body, hydraBytes_)) return ReadFailed(file);
                s = ReadHydraChunks(ByteReader(hydraBytes_));
            }
            if (!s.ok()) return s;
        }
        // An absent INFO list is no error; the version is checked only where an 'ifil' chunk is
        // found.
        if (!seenSampleData_) return Fail(Sf2Error::kMissingChunk, "no 'sdta' list with a 'smpl' chunk");
        if (!seenHydra_) return Fail(Sf2Error::kMissingChunk, "no 'pdta' list");
        return BuildHydra();
    }

private:
    struct Chunk {
        std::string id;
        ByteReader body;
    };

    // Where a chunk's body lies in the file: the sample data is not read here.
    struct FileSpan {
        uint64_t offset = 0, size = 0;
        void Skip(uint64_t n)
        {
            // Callers test `n` against `size` first; the subtraction would wrap otherwise.
            offset += n;
            size -= n;
        }
    };
    struct FileChunk {
        std::string id;
        FileSpan body;
    };

    static Sf2Status ReadFailed(const Image& file)
    {
        return Fail(Sf2Error::kReadFailed, file.failure().value_or(std::string(kSf2ChangedText)));
    }

    static bool ReadWhole(const Image& file, FileSpan span, std::vector<uint8_t>& out)
    {
        // The span was checked against its parent, and the outermost one against the file, so a
        // false size in a header cannot ask for more memory than the file has bytes.
        out.resize(span.size);
        return file.Read(span.offset, out.size(), out.data());
    }

    static std::string StrayText(uint64_t left, std::string_view parentName)
    {
        return std::to_string(left) + " stray bytes at the end of '" + std::string(parentName) + "'";
    }
    static std::string OverrunText(const std::string& id, uint32_t size, std::string_view parentName, uint64_t left)
    {
        return "chunk '" + id + "' of " + std::to_string(size) + " bytes overruns '" + std::string(parentName) +
               "' (" + std::to_string(left) + " bytes left)";
    }

    // The next chunk of a list in the file, as the one below does it in memory.
    static Sf2Status NextChunk(const Image& file, FileSpan& parent, std::string_view parentName, FileChunk& chunk)
    {
        RiffChunkHeader header;
        if (parent.size < sizeof header) return Fail(Sf2Error::kChunkOverrunsParent, StrayText(parent.size, parentName));
        if (!file.Read(parent.offset, sizeof header, reinterpret_cast<uint8_t*>(&header))) return ReadFailed(file);
        parent.Skip(sizeof header);
        chunk.id = IdText(header.id);
        if (header.size > parent.size)
            return Fail(Sf2Error::kChunkOverrunsParent, OverrunText(chunk.id, header.size, parentName, parent.size));
        chunk.body = {parent.offset, header.size};
        parent.Skip(header.size);
        // The pad byte is not part of the chunk's size. With 20 bytes left, an 8-byte header and a
        // body of 5 leave 7, and the pad makes it 6. A missing pad at the very end of the parent
        // is accepted.
        if ((header.size & 1) != 0 && parent.size > 0) parent.Skip(1);  // RIFF pads odd chunks
        return {};
    }

    // The next chunk of a list; its body is spent from the list's budget.
    static Sf2Status NextChunk(ByteReader& parent, std::string_view parentName, Chunk& chunk)
    {
        RiffChunkHeader header;
        if (!ReadRecord(parent, header)) return Fail(Sf2Error::kChunkOverrunsParent, StrayText(parent.left(), parentName));
        chunk.id = IdText(header.id);
        // Compared with what is left after the header, so the body taken next cannot reach beyond
        // its list.
        if (header.size > parent.left())
            return Fail(Sf2Error::kChunkOverrunsParent, OverrunText(chunk.id, header.size, parentName, parent.left()));
        chunk.body = parent.sub(header.size);
        if ((header.size & 1) != 0 && parent.left() > 0) parent.skip(1);  // RIFF pads odd chunks
        return {};
    }

    Sf2Status ReadInfo(ByteReader list)
    {
        seenInfo_ = true;
        while (!list.atEnd()) {
            Chunk chunk;
            if (Sf2Status s = NextChunk(list, "INFO", chunk); !s.ok()) return s;
            std::span<const uint8_t> text;
            chunk.body.bytes(chunk.body.left(), text);
            if (chunk.id == "ifil") {
                if (text.size() < kVersionSize) return Fail(Sf2Error::kChunkOverrunsParent, "'ifil' is cut short");
                // Two little-endian words, major first: the bytes 02 00 01 00 are version 2.1.
                const uint16_t major = static_cast<uint16_t>(text[0] | text[1] << 8);
                const uint16_t minor = static_cast<uint16_t>(text[2] | text[3] << 8);
                if (major != kSupportedMajorVersion)
                    return Fail(Sf2Error::kUnsupportedVersion, "version " + std::to_string(major) + "." +
                                                                   std::to_string(minor) + " cannot be read");
            } else if (chunk.id == "INAM") {
                font_.name_ = NameText(reinterpret_cast<const char*>(text.data()), text.size());
            }
        }
        return {};
    }

    Sf2Status ReadSampleData(const Image& file, FileSpan list)
    {
        while (list.size > 0) {
            FileChunk chunk;
            if (Sf2Status s = NextChunk(file, list, "sdta", chunk); !s.ok()) return s;
            // The first 'smpl' chunk is the one used; other chunks of the list are passed over.
            if (chunk.id != "smpl" || seenSampleData_) continue;
            if (chunk.body.size % kSf2PointSize != 0)
                return Fail(Sf2Error::kOddSampleData,
                            "'smpl' size " + std::to_string(chunk.body.size) + " is not whole 16-bit points");
            // An absolute position in the file, since spans count from its start; ReadPoints adds
            // its own offset to it.
            font_.sampleOffset_ = chunk.body.offset;
            font_.sampleBytes_ = chunk.body.size;
            seenSampleData_ = true;
        }
        return {};
    }

    struct HydraChunk {
        std::string_view id;
        size_t recordSize;
        std::span<const uint8_t> bytes{};
        bool seen = false;

        // A whole number, because ReadHydraChunks refuses sizes that are not a multiple of the
        // record.
        size_t count() const { return bytes.size() / recordSize; }
        template <class Record>
        Record at(size_t i) const
        {
            // Neither the index nor the type is checked here: `i` must be below count(), and
            // Record must be the type whose size is recordSize.
            Record r;
            std::memcpy(&r, bytes.data() + i * sizeof r, sizeof r);
            return r;
        }
    };
    // The order must match the initialiser of hydra_, which is indexed with these values.
    enum HydraIndex { kPhdr, kPbag, kPmod, kPgen, kInst, kIbag, kImod, kIgen, kShdr, kHydraChunks };

    Sf2Status ReadHydraChunks(ByteReader list)
    {
        seenHydra_ = true;
        while (!list.atEnd()) {
            Chunk chunk;
            if (Sf2Status s = NextChunk(list, "pdta", chunk); !s.ok()) return s;
            for (HydraChunk& h : hydra_) {
                if (chunk.id != h.id || h.seen) continue;
                if (chunk.body.size() % h.recordSize != 0)
                    return Fail(Sf2Error::kChunkSizeNotRecordMultiple,
                                "chunk '" + chunk.id + "' size " + std::to_string(chunk.body.size()) +
                                    " is not a multiple of " + std::to_string(h.recordSize));
                // The span refers to hydraBytes_, not to `chunk`, so it stays valid when the local
                // chunk goes.
                chunk.body.bytes(chunk.body.left(), h.bytes);
                h.seen = true;
            }
        }
        // All nine chunks must be present, even those that may be empty, such as the modulators.
        for (const HydraChunk& h : hydra_)
            if (!h.seen) return Fail(Sf2Error::kMissingChunk, "the 'pdta' list has no '" + std::string(h.id) + "' chunk");
        return {};
    }

    // The first index of each header's zones must not go down, and the
    // terminal record's index must name a record that is there: the zones of
    // record i are [index(i), index(i + 1)).
    template <class Record, class Index>
    static Sf2Status CheckIndices(const HydraChunk& headers, const HydraChunk& targets, Index index, size_t targetCount)
    {
        uint32_t previous = 0;
        for (size_t i = 0; i < headers.count(); ++i) {
            const uint32_t value = index(headers.at<Record>(i));
            // Equal indices are fine and mean a record without entries: with 0, 3, 3, 7 the second
            // record has none. A falling index would give a range that ends before it starts.
            if (value < previous)
                return Fail(Sf2Error::kIndexGoesDown, "'" + std::string(headers.id) + "' record " + std::to_string(i) +
                                                          " index " + std::to_string(value) + " < " +
                                                          std::to_string(previous) + " of the record before");
            if (value > targetCount)
                return Fail(Sf2Error::kIndexPastEnd, "'" + std::string(headers.id) + "' record " + std::to_string(i) +
                                                         " index " + std::to_string(value) + " past the " +
                                                         std::to_string(targetCount) + " records of '" +
                                                         std::string(targets.id) + "'");
            previous = value;
        }
        return {};
    }

    Sf2Status CheckAllIndices()
    {
        const HydraChunk& phdr = hydra_[kPhdr];
        const HydraChunk& inst = hydra_[kInst];
        // One record is the terminal, so a single preset already takes two. 'inst' may hold its
        // terminal alone; the file then fails later, when no preset can play.
        if (phdr.count() < 2) return Fail(Sf2Error::kNoPresets, "'phdr' holds no preset");
        if (inst.count() < 1) return Fail(Sf2Error::kMissingChunk, "'inst' has no terminal record");
        if (hydra_[kShdr].count() < 1) return Fail(Sf2Error::kMissingChunk, "'shdr' has no terminal record");
        // Guards the count() - 1 below, which would wrap to a huge limit for an empty bag chunk
        // and let any index pass.
        if (hydra_[kPbag].count() < 1 || hydra_[kIbag].count() < 1)
            return Fail(Sf2Error::kMissingChunk, "a bag chunk has no terminal record");
        const auto bagOfPreset = [](const Sf2PresetHeader& h) { return uint32_t{h.bagIndex}; };
        const auto bagOfInstrument = [](const Sf2InstrumentHeader& h) { return uint32_t{h.bagIndex}; };
        const auto generatorOfBag = [](const Sf2Bag& b) { return uint32_t{b.generatorIndex}; };
        const auto modulatorOfBag = [](const Sf2Bag& b) { return uint32_t{b.modulatorIndex}; };
        // A header's last zone ends at the next bag, so the terminal header
        // names at most the last bag; a bag's generators end at the next
        // bag's index, which may be the count itself.
        const Sf2Status checks[] = {
            CheckIndices<Sf2PresetHeader>(phdr, hydra_[kPbag], bagOfPreset, hydra_[kPbag].count() - 1),
            CheckIndices<Sf2Bag>(hydra_[kPbag], hydra_[kPgen], generatorOfBag, hydra_[kPgen].count()),
            CheckIndices<Sf2Bag>(hydra_[kPbag], hydra_[kPmod], modulatorOfBag, hydra_[kPmod].count()),
            CheckIndices<Sf2InstrumentHeader>(inst, hydra_[kIbag], bagOfInstrument, hydra_[kIbag].count() - 1),
            CheckIndices<Sf2Bag>(hydra_[kIbag], hydra_[kIgen], generatorOfBag, hydra_[kIgen].count()),
            CheckIndices<Sf2Bag>(hydra_[kIbag], hydra_[kImod], modulatorOfBag, hydra_[kImod].count()),
        };
        // All six checks have run by now; the first failure in the order of the list is the one
        // reported.
        for (const Sf2Status& s : checks)
            if (!s.ok()) return s;
        return {};
    }

    Sf2Status BuildHydra()
    {
        if (Sf2Status s = CheckAllIndices(); !s.ok()) return s;
        // The order matters: ReadInstruments looks up which samples are playable, and ReadPresets
        // calls Regions, which follows links into the instruments.
        ReadSamples();
        ReadInstruments();
        ReadPresets();
        if (font_.presets_.empty()) return Fail(Sf2Error::kNoPresets, "no preset has a sample to play");
        return {};
    }

    void Warn(std::string text) { font_.warnings_.push_back(std::move(text)); }

    void ReadSamples()
    {
        const HydraChunk& shdr = hydra_[kShdr];
        const uint32_t points = font_.PointCount();
        // The last record is the terminal and describes no sample.
        for (size_t i = 0; i + 1 < shdr.count(); ++i) {
            const auto h = shdr.at<Sf2SampleHeader>(i);
            Sf2Sample s;
            s.name = NameText(h.name, kSf2NameSize);
            s.start = h.start;
            s.end = h.end;
            s.loopStart = h.startLoop;
            s.loopEnd = h.endLoop;
            s.sampleRate = h.sampleRate;
            s.originalPitch = h.originalPitch;
            s.pitchCorrection = h.pitchCorrection;
            s.link = h.sampleLink;
            s.type = h.sampleType;
            const std::string what = "sample '" + s.name + "'";
            // Tested first, since the points of a ROM sample do not refer to this file's data and
            // a range check on them would mislead.
            if ((s.type & Sf2SampleHeader::kRom) != 0) {
                Warn(what + " lies in ROM; zones that play it are dropped");
            } else if (s.end > points || s.start >= s.end) {
                Warn(what + " (points " + std::to_string(s.start) + ".." + std::to_string(s.end) +
                     ") lies past the sample data (" + std::to_string(points) + " points); zones that play it are dropped");
            } else if (s.sampleRate == 0) {
                Warn(what + " has no sample rate; zones that play it are dropped");
            } else {
                s.playable = true;
                // Writers leave the loop of a sample that never loops at
                // 0..0; whoever plays the loop pulls it inside and says so.
                const uint32_t loopStart = std::clamp(s.loopStart, s.start, s.end);
                // Clamped from the new loop start, so the end cannot come before it. A sample at
                // 1000..5000 with the loop 0..0 gets 1000..1000, an empty loop, and is marked as
                // pulled inside.
                const uint32_t loopEnd = std::clamp(s.loopEnd, loopStart, s.end);
                s.loopPulledInside = loopStart != s.loopStart || loopEnd != s.loopEnd;
                s.loopStart = loopStart;
                s.loopEnd = loopEnd;
            }
            // Unplayable samples are kept as well: zones name samples by their index in this list,
            // and leaving one out would shift all that follow.
            font_.samples_.push_back(std::move(s));
        }
    }

    // The zones of bags [first, end), each up to its terminal generator.
    template <class Header>
    void ReadZones(HydraIndex bagChunk, HydraIndex genChunk, HydraIndex modChunk, uint16_t terminal, uint32_t first,
                   uint32_t end, Header& out, const std::string& owner, size_t linkCount)
    {
        const HydraChunk& bags = hydra_[bagChunk];
        const HydraChunk& gens = hydra_[genChunk];
        const HydraChunk& mods = hydra_[modChunk];
        for (uint32_t b = first; b < end; ++b) {
            const uint32_t genFirst = bags.at<Sf2Bag>(b).generatorIndex;
            // Reading bag b + 1 stays in bounds because CheckAllIndices limits header indices to
            // the last bag, which serves as the end of the one before.
            const uint32_t genEnd = bags.at<Sf2Bag>(b + 1).generatorIndex;
            Sf2Zone zone;
            // A modulator identical to an earlier one of its zone is ignored.
            const uint32_t modEnd = bags.at<Sf2Bag>(b + 1).modulatorIndex;
            for (uint32_t m = bags.at<Sf2Bag>(b).modulatorIndex; m < modEnd && m < mods.count(); ++m) {
                const auto r = mods.at<Sf2Modulator>(m);
                const Sf2Mod mod{r.source, r.destination, static_cast<int16_t>(static_cast<uint16_t>(r.amount)),
                                 r.amountSource, r.transform};
                if (std::none_of(zone.mods.begin(), zone.mods.end(), [&](const Sf2Mod& o) { return o.sameAs(mod); }))
                    zone.mods.push_back(mod);
            }
            bool linked = false;
            // The loop ends at the terminal generator, so those after the link have no effect.
            // When a generator occurs twice before it, the later value stays.
            for (uint32_t g = genFirst; g < genEnd && g < gens.count() && !linked; ++g) {
                const auto gen = gens.at<Sf2Gen>(g);
                const uint16_t op = gen.op;
                if (op >= Sf2Gen::kCount) continue;  // unknown operators are ignored
                const auto amount = static_cast<int16_t>(static_cast<uint16_t>(gen.amount));
                if (op == terminal) {
                    // An index is unsigned: 0x8001 means 32769. Without the cast the signed amount
                    // would turn it negative.
                    zone.link = static_cast<uint16_t>(amount);
                    linked = true;
                } else {
                    zone.set[op] = true;
                    zone.value[op] = amount;
                }
            }
            if (!linked) {
                // Only the first zone may be global; a later zone with no
                // sample or instrument plays nothing.
                if (b == first) out.global = zone;
                continue;
            }
            // Checked before the link is used as an index below and in Regions, which does not
            // check it again.
            if (static_cast<size_t>(zone.link) >= linkCount) {
                Warn(owner + " zone " + std::to_string(b - first) + " names " +
                     (terminal == Sf2Gen::kSampleId ? "sample " : "instrument ") + std::to_string(zone.link) +
                     " of " + std::to_string(linkCount) + "; the zone is dropped");
                continue;
            }
            // Dropped without a warning of its own, because ReadSamples has already said that
            // zones playing this sample are dropped.
            if (terminal == Sf2Gen::kSampleId && !font_.samples_[static_cast<size_t>(zone.link)].playable) continue;
            out.zones.push_back(zone);
        }
    }

    void ReadInstruments()
    {
        const HydraChunk& inst = hydra_[kInst];
        for (size_t i = 0; i + 1 < inst.count(); ++i) {
            const auto h = inst.at<Sf2InstrumentHeader>(i);
            // The following record's bag index ends this instrument's zones; for the last
            // instrument that record is the terminal.
            const auto next = inst.at<Sf2InstrumentHeader>(i + 1);
            Sf2Instrument instrument;
            instrument.name = NameText(h.name, kSf2NameSize);
            ReadZones(kIbag, kIgen, kImod, Sf2Gen::kSampleId, h.bagIndex, next.bagIndex, instrument,
                      "instrument '" + instrument.name + "'", font_.samples_.size());
            // Kept even when no zone is left, since preset zones name instruments by their index
            // in this list.
            font_.instruments_.push_back(std::move(instrument));
        }
    }

    void ReadPresets()
    {
        const HydraChunk& phdr = hydra_[kPhdr];
        for (size_t i = 0; i + 1 < phdr.count(); ++i) {
            const auto h = phdr.at<Sf2PresetHeader>(i);
            const auto next = phdr.at<Sf2PresetHeader>(i + 1);
            Sf2Preset preset;
            preset.name = NameText(h.name, kSf2NameSize);
            preset.program = h.preset;
            preset.bank = h.bank;
            ReadZones(kPbag, kPgen, kPmod, Sf2Gen::kInstrument, h.bagIndex, next.bagIndex, preset,
                      "preset " + Describe(preset), font_.instruments_.size());
            // One region is enough to know that the preset can be heard, so the limit of 1 saves
            // building the rest.
            if (font_.Regions(preset, 1).empty()) {
                Warn("preset " + Describe(preset) + " plays no sample; skipped");
                continue;
            }
            font_.presets_.push_back(std::move(preset));
        }
    }

    SoundFont& font_;
    std::vector<uint8_t> info_, hydraBytes_;  // the INFO and pdta lists, which the hydra's records point into
    bool seenInfo_ = false;
    bool seenSampleData_ = false;
    bool seenHydra_ = false;
    HydraChunk hydra_[kHydraChunks] = {
        {"phdr", kSf2PresetHeaderSize}, {"pbag", kSf2BagSize},     {"pmod", kSf2ModulatorSize},
        {"pgen", kSf2GeneratorSize},    {"inst", kSf2InstrumentHeaderSize}, {"ibag", kSf2BagSize},
        {"imod", kSf2ModulatorSize},    {"igen", kSf2GeneratorSize}, {"shdr", kSf2SampleHeaderSize},
    };
};

// ---- SoundFont ----------------------------------------------------------------------

SoundFont::SoundFont() = default;
// Defined here and not in the header because destroying the Image that the font owns needs the
// complete class.
SoundFont::~SoundFont() = default;
SoundFont::SoundFont(SoundFont&&) noexcept = default;
SoundFont& SoundFont::operator=(SoundFont&&) noexcept = default;

Sf2Status SoundFont::Load(const std::string& path, SoundFont& out)
{
    // The load works on a local font, so `out` keeps its former content when any step fails.
    SoundFont font;
    font.image_ = Image::Open(path);
    if (!font.image_) return Fail(Sf2Error::kCantOpen, "cannot open " + path);
    Loader loader(font);
    if (Sf2Status s = loader.Read(*font.image_); !s.ok()) return s;
    out = std::move(font);
    return {};
}

Sf2Status SoundFont::LoadBytes(std::vector<uint8_t> bytes, SoundFont& out)
{
    SoundFont font;
    // An Image made from bytes has no path and no descriptor; its reads copy from memory.
    font.image_ = std::make_unique<Image>(std::move(bytes));
    Loader loader(font);
    if (Sf2Status s = loader.Read(*font.image_); !s.ok()) return s;
    out = std::move(font);
    return {};
}

const Sf2Preset* SoundFont::FindPreset(uint16_t bank, uint16_t program) const
{
    // When several presets share a bank and program, the first in file order is returned. The
    // pointer leads into presets_ and lasts only as long as that list.
    for (const Sf2Preset& p : presets_)
        if (p.bank == bank && p.program == program) return &p;
    return nullptr;
}

std::vector<Sf2Region> SoundFont::Regions(const Sf2Preset& preset, size_t limit) const
{
    std::vector<Sf2Region> regions;
    size_t pairs = 0;
    for (const Sf2Zone& pz : preset.zones) {
        const Sf2Instrument& instrument = instruments_[static_cast<size_t>(pz.link)];
        // Worked out once per preset zone, as it is the same for every instrument zone below.
        const std::vector<Sf2Mod> presetMods = ZoneMods(pz, preset.global);
        const Range presetKeys = ZoneRange(Sf2Gen::kKeyRange, pz, preset.global);
        const Range presetVels = ZoneRange(Sf2Gen::kVelRange, pz, preset.global);
        for (const Sf2Zone& iz : instrument.zones) {
            // Each pair counts, including those that turn out not to overlap, so a font with very
            // many zones on both levels cannot keep this running without end. What was found so
            // far is returned.
            if (regions.size() >= limit || ++pairs > kSf2MaxZonePairs) return regions;
            const Range keys = ZoneRange(Sf2Gen::kKeyRange, iz, instrument.global);
            const Range vels = ZoneRange(Sf2Gen::kVelRange, iz, instrument.global);
            Sf2Region r;
            // The region is the overlap of both boxes: instrument keys 36..60 under preset keys
            // 48..127 give 48..60.
            r.keyLow = static_cast<uint8_t>(std::max(keys.low, presetKeys.low));
            r.keyHigh = static_cast<uint8_t>(std::min({keys.high, presetKeys.high, kSf2Keys - 1}));
            r.velLow = static_cast<uint8_t>(std::max(vels.low, presetVels.low));
            r.velHigh = static_cast<uint8_t>(std::min({vels.high, presetVels.high, kSf2MaxVelocity}));
            // Also drops a zone whose own range is reversed, as its low bound then exceeds the
            // high one.
            if (r.keyLow > r.keyHigh || r.velLow > r.velHigh) continue;
            r.sample = iz.link;
            for (int op = 0; op < Sf2Gen::kCount; ++op) {
                const auto o = static_cast<Sf2Gen::Op>(op);
                if (IsRangeOp(o)) continue;
                r.value[op] = ZoneValue(o, iz, instrument.global, Sf2DefaultValue(o));
                // Preset values are offsets to the instrument's. With no cutoff in the instrument
                // and -1200 in the preset, 13500 - 1200 gives 12300.
                if (!IsInstrumentOnly(o)) r.value[op] += ZoneValue(o, pz, preset.global, 0);
            }
            // The instrument's modulators replace identical defaults, the
            // preset's add to identical ones; others join the list.
            r.mods = Sf2DefaultModulators();
            // The sum is formed in int and clamped, as 16 bits could overflow: 30000 plus 10000
            // becomes 32767. Without `add` the old amount counts as 0, which makes it a
            // replacement.
            const auto put = [&r](const Sf2Mod& m, bool add) {
                const auto same = std::find_if(r.mods.begin(), r.mods.end(), [&](const Sf2Mod& o) { return o.sameAs(m); });
                if (same == r.mods.end()) r.mods.push_back(m);
                else same->amount = static_cast<int16_t>(std::clamp(int{add ? same->amount : 0} + m.amount, -32768, 32767));
            };
            // The instrument goes first so that the preset adds to its amounts: a default of 960
            // replaced by 0 and then raised by 100 ends at 100, not at 1060.
            for (const Sf2Mod& m : ZoneMods(iz, instrument.global)) put(m, false);
            for (const Sf2Mod& m : presetMods) put(m, true);
            regions.push_back(std::move(r));
        }
    }
    return regions;
}

bool SoundFont::ReadPoints(uint32_t first, uint32_t end, std::vector<int16_t>& out) const
{
    out.clear();
    // `end` is exclusive, so first == end is valid and gives an empty result with true.
    if (first > end || end > PointCount() || !image_) return false;
    out.resize(end - first);
    // The index is widened before it is scaled, so the byte offset is worked out in 64 bits.
    if (!image_->Read(sampleOffset_ + uint64_t{first} * kSf2PointSize, out.size() * kSf2PointSize,
                      reinterpret_cast<uint8_t*>(out.data()))) {
        // A failed read may have filled part of the buffer; the caller gets an empty one instead.
        out.clear();
        return false;
    }
    // The file's points are little-endian, so a big-endian machine swaps the two bytes: a raw
    // 0x3412 becomes 0x1234.
    if constexpr (std::endian::native != std::endian::little)
        for (int16_t& point : out) {
            const auto raw = static_cast<uint16_t>(point);
            point = static_cast<int16_t>(raw >> 8 | raw << 8);
        }
    return true;
}

const std::string& SoundFont::Path() const
{
    // A static string, because the function returns a reference that must outlive the call even
    // when there is no image.
    static const std::string kNone;
    return image_ ? image_->path() : kNone;
}

std::optional<std::string> SoundFont::ReadFailure() const
{
    return image_ ? image_->failure() : std::nullopt;
}

std::string SoundFont::Describe(const Sf2Preset& preset)
{
    // Two 16-bit numbers take at most five digits each, so with the colon and the NUL 12 bytes are
    // used. Bank 0, program 5 reads "000:005".
    char number[16];
    std::snprintf(number, sizeof number, "%03u:%03u", unsigned{preset.bank}, unsigned{preset.program});
    return std::string(number) + " '" + preset.name + "'";
}

} // namespace sevrak
