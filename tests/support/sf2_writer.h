// Builds SoundFont 2 files in memory, byte by byte from the offsets of the
// format, so that the reader's record structs are checked against an
// independent writing. The layout tells where each chunk starts, so that a
// test can break one field of a good file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sevrak::sf2 {

using Bytes = std::vector<uint8_t>;

// Generator operators the fixtures use, numbered as the format numbers them.
enum Op : uint16_t {
    kStartAddrsOffset = 0,
    kEndAddrsOffset = 1,
    kModLfoToPitch = 5,
    kVibLfoToPitch = 6,
    kPan = 17,
    kDelayModLfo = 21,
    kFreqModLfo = 22,
    kDelayVibLfo = 23,
    kFreqVibLfo = 24,
    kAttackVolEnv = 34,
    kHoldVolEnv = 35,
    kDecayVolEnv = 36,
    kSustainVolEnv = 37,
    kReleaseVolEnv = 38,
    kInstrument = 41,
    kKeyRange = 43,
    kVelRange = 44,
    kInitialAttenuation = 48,
    kCoarseTune = 51,
    kFineTune = 52,
    kSampleId = 53,
    kSampleModes = 54,
    kScaleTuning = 56,
    kOverridingRootKey = 58,
};

enum SampleType : uint16_t { kMono = 1, kRight = 2, kLeft = 4 };

struct Gen {
    uint16_t op;
    uint16_t amount;
};

inline Gen Range(Op op, int low, int high)
{
    // The low bound goes to the low byte, which is written first: keys 36 to 60 give 36 + 60 * 256
    // = 15396, in the file the bytes 36, 60. Both bounds must fit a byte.
    return {op, static_cast<uint16_t>(low | high << 8)};
}
inline Gen Value(Op op, int value)
{
    // A negative value becomes its two's complement: -10 is stored as 65526.
    return {op, static_cast<uint16_t>(value)};
}

// A modulator as the format packs it; sources are controller words
// (0x0081: the modulation wheel, linear, unipolar, rising).
struct Mod {
    uint16_t source = 0;
    uint16_t destination = 0;
    int16_t amount = 0;
    uint16_t amountSource = 0;
    uint16_t transform = 0;
};
constexpr uint16_t kModWheelSource = 0x0081;

// A zone is its generators in file order, the terminal one included (a
// zone without it is global when it comes first), and its modulators.
struct Zone {
    std::vector<Gen> gens{};
    std::vector<Mod> mods{};
};

struct Instrument {
    std::string name{};
    std::vector<Zone> zones{};
};

struct Preset {
    std::string name{};
    uint16_t program = 0;
    uint16_t bank = 0;
    std::vector<Zone> zones{};
};

struct Sample {
    // Sample starts are kept by name, so names must differ within a font; a repeated one would
    // give both headers the start of the later sample.
    std::string name{};
    std::vector<int16_t> points{};
    uint32_t loopStart = 0, loopEnd = 0;  // points from the sample's start
    uint32_t rate = 8363;
    uint8_t root = 60;
    int8_t correction = 0;                // cents
    uint16_t link = 0;
    uint16_t type = kMono;
};

struct Font {
    std::string name = "Fixture font";
    uint16_t major = 2, minor = 1;
    std::vector<Sample> samples{};
    std::vector<Instrument> instruments{};
    std::vector<Preset> presets{};
    // Added before the chunk's size is counted, so the stated sizes cover these bytes. Only chunk
    // ids are looked up here, not list types such as "pdta".
    std::map<std::string, Bytes> extra{};  // bytes appended to the body of a chunk, by id
};

// Where each chunk's header starts, by id; the lists by their type
// ("INFO", "sdta", "pdta").
struct Layout {
    std::map<std::string, size_t> at;
    std::map<std::string, uint32_t> sampleStart;  // absolute point of each sample, by name

    // Skips four id bytes and four size bytes. "ifil" starts at 24, after 12 bytes of RIFF header
    // and form and 12 of LIST header and type, so its body is at 32. For a list this is where its
    // type stands. An unknown id throws std::out_of_range.
    size_t body(const std::string& id) const { return at.at(id) + 8; }
};

// The format asks for 46 zero points after each sample.
constexpr size_t kGuardPoints = 46;

// Overwrites bytes that already exist, so `at + 1` must lie inside the buffer; the Append
// functions grow it instead.
inline void PutLe16(Bytes& out, size_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(Bytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void AppendLe16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void AppendLe32(Bytes& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes exactly `size` bytes: a short name is filled up with zeros, a long one is cut, and one of
// `size` characters or more gets no ending zero.
inline void AppendName(Bytes& out, const std::string& name, size_t size)
{
    for (size_t i = 0; i < size; ++i) out.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
}

class Writer {
public:
    explicit Writer(const Font& font) : font_(font) {}

    Bytes Build(Layout* layout = nullptr)
    {
        Bytes out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 's', 'f', 'b', 'k'};
        Bytes info;
        Bytes version;
        AppendLe16(version, font_.major);
        AppendLe16(version, font_.minor);
        Bytes name(font_.name.begin(), font_.name.end());
        name.resize(name.size() + 2 - name.size() % 2, 0);
        Chunk(info, "ifil", version);
        Chunk(info, "INAM", name);
        List(out, "INFO", info);

        Bytes smpl;
        for (const Sample& s : font_.samples) {
            starts_[s.name] = static_cast<uint32_t>(smpl.size() / 2);
            for (int16_t p : s.points) AppendLe16(smpl, static_cast<uint16_t>(p));
            for (size_t i = 0; i < kGuardPoints; ++i) AppendLe16(smpl, 0);
        }
        Bytes sdta;
        Chunk(sdta, "smpl", smpl);
        List(out, "sdta", sdta);

        Bytes pdta;
        Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
        uint16_t bags = 0, gens = 0, mods = 0;
        for (const Preset& p : font_.presets) {
            AppendName(phdr, p.name, 20);
            AppendLe16(phdr, p.program);
            AppendLe16(phdr, p.bank);
            AppendLe16(phdr, bags);
            AppendLe32(phdr, 0);
            AppendLe32(phdr, 0);
            AppendLe32(phdr, 0);
            Zones(p.zones, pbag, pgen, pmod, bags, gens, mods);
        }
        AppendName(phdr, "EOP", 20);
        for (int i = 0; i < 3; ++i) AppendLe16(phdr, i == 2 ? bags : 0);
        for (int i = 0; i < 3; ++i) AppendLe32(phdr, 0);
        AppendLe16(pbag, gens);
        AppendLe16(pbag, mods);
        AppendLe32(pgen, 0);
        pmod.resize(pmod.size() + 10, 0);

        bags = 0;
        gens = 0;
        mods = 0;
        for (const Instrument& in : font_.instruments) {
            AppendName(inst, in.name, 20);
            AppendLe16(inst, bags);
            Zones(in.zones, ibag, igen, imod, bags, gens, mods);
        }
        AppendName(inst, "EOI", 20);
        AppendLe16(inst, bags);
        AppendLe16(ibag, gens);
        AppendLe16(ibag, mods);
        AppendLe32(igen, 0);
        imod.resize(imod.size() + 10, 0);

        for (const Sample& s : font_.samples) {
            const uint32_t start = starts_[s.name];
            AppendName(shdr, s.name, 20);
            AppendLe32(shdr, start);
            AppendLe32(shdr, start + static_cast<uint32_t>(s.points.size()));
            AppendLe32(shdr, start + s.loopStart);
            AppendLe32(shdr, start + s.loopEnd);
            AppendLe32(shdr, s.rate);
            shdr.push_back(s.root);
            shdr.push_back(static_cast<uint8_t>(s.correction));
            AppendLe16(shdr, s.link);
            AppendLe16(shdr, s.type);
        }
        AppendName(shdr, "EOS", 20);
        shdr.resize(shdr.size() + 26, 0);

        const std::pair<const char*, const Bytes*> hydra[] = {
            {"phdr", &phdr}, {"pbag", &pbag}, {"pmod", &pmod}, {"pgen", &pgen}, {"inst", &inst},
            {"ibag", &ibag}, {"imod", &imod}, {"igen", &igen}, {"shdr", &shdr},
        };
        for (const auto& [id, body] : hydra) Chunk(pdta, id, *body);
        List(out, "pdta", pdta);
        PutLe32(out, 4, static_cast<uint32_t>(out.size() - 8));
        if (layout) {
            layout->at = at_;
            layout->at["RIFF"] = 0;
            layout->sampleStart = starts_;
        }
        return out;
    }

private:
    void Zones(const std::vector<Zone>& zones, Bytes& bag, Bytes& gen, Bytes& mod, uint16_t& bags, uint16_t& gens,
               uint16_t& mods)
    {
        for (const Zone& z : zones) {
            AppendLe16(bag, gens);
            AppendLe16(bag, mods);
            ++bags;
            for (const Gen& g : z.gens) {
                AppendLe16(gen, g.op);
                AppendLe16(gen, g.amount);
                ++gens;
            }
            for (const Mod& m : z.mods) {
                AppendLe16(mod, m.source);
                AppendLe16(mod, m.destination);
                AppendLe16(mod, static_cast<uint16_t>(m.amount));
                AppendLe16(mod, m.amountSource);
                AppendLe16(mod, m.transform);
                ++mods;
            }
        }
    }

    // A chunk inside a list body, with its extra bytes; offsets are kept
    // relative to the list body and fixed up by List().
    void Chunk(Bytes& list, const std::string& id, const Bytes& body)
    {
        Bytes data = body;
        if (auto e = font_.extra.find(id); e != font_.extra.end()) data.insert(data.end(), e->second.begin(), e->second.end());
        pending_[id] = list.size();
        list.insert(list.end(), id.begin(), id.end());
        AppendLe32(list, static_cast<uint32_t>(data.size()));
        list.insert(list.end(), data.begin(), data.end());
        // The pad byte keeps the next chunk on an even offset and is not counted in the stated
        // size.
        if (data.size() % 2 != 0) list.push_back(0);
    }

    void List(Bytes& out, const std::string& type, const Bytes& body)
    {
        at_[type] = out.size();
        // LIST, size and type take 12 bytes before the body, so each pending offset moves by that
        // much. Clearing them afterwards keeps the next list from moving these chunks again, so a
        // list must be closed before chunks of another are made.
        const size_t bodyAt = out.size() + 12;
        for (const auto& [id, offset] : pending_) at_[id] = bodyAt + offset;
        pending_.clear();
        out.insert(out.end(), {'L', 'I', 'S', 'T'});
        AppendLe32(out, static_cast<uint32_t>(body.size() + 4));
        out.insert(out.end(), type.begin(), type.end());
        out.insert(out.end(), body.begin(), body.end());
    }

    // Held by reference, so the font must outlive the writer.
    const Font& font_;
    std::map<std::string, uint32_t> starts_;
    std::map<std::string, size_t> pending_;
    std::map<std::string, size_t> at_;
};

inline Bytes Build(const Font& font, Layout* layout = nullptr)
{
    return Writer(font).Build(layout);
}

} // namespace sevrak::sf2
