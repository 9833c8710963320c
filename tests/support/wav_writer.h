// Builds RIFF WAVE files in memory, byte by byte, so that the reader's
// record structs are checked against an independent writing. Chunks may
// state a size of their own and leave out their pad byte, so that tests can
// build hostile files as well as good ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sevrak::wav {

using Bytes = std::vector<uint8_t>;

inline void PutLe16(Bytes& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void PutLe32(Bytes& out, uint32_t v)
{
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

struct Chunk {
    std::string id;
    Bytes body{};
    std::optional<uint32_t> size{};  // the stated size; the body's own when unset
    bool pad = true;                 // a pad byte after an odd-sized body
};

struct Format {
    uint16_t tag = 1;  // PCM
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
    bool withExtraSize = false;  // the 18-byte form with a zero extra size
};

inline Chunk FormatChunk(const Format& f)
{
    const uint16_t blockAlign = static_cast<uint16_t>(f.channels * ((f.bits + 7) / 8));
    Chunk c{"fmt "};
    PutLe16(c.body, f.tag);
    PutLe16(c.body, f.channels);
    PutLe32(c.body, f.rate);
    PutLe32(c.body, f.rate * blockAlign);
    PutLe16(c.body, blockAlign);
    PutLe16(c.body, f.bits);
    if (f.withExtraSize) PutLe16(c.body, 0);
    return c;
}

// 8-bit points are stored unsigned (value + 128), wider ones signed, low
// byte first.
inline Bytes PointBytes(const std::vector<int32_t>& points, int bits)
{
    Bytes out;
    for (int32_t p : points) {
        if (bits == 8) {
            out.push_back(static_cast<uint8_t>(p + 128));
            continue;
        }
        const uint32_t bitsOfP = static_cast<uint32_t>(p);
        for (int shift = 0; shift < bits; shift += 8) out.push_back(static_cast<uint8_t>(bitsOfP >> shift));
    }
    return out;
}

inline Chunk DataChunk(const std::vector<int32_t>& points, int bits)
{
    return {"data", PointBytes(points, bits)};
}

// A sampler chunk saying the recording sounds `unityNote` (a MIDI key) at
// its own rate; no loops.
inline Chunk SamplerChunk(uint32_t unityNote)
{
    Chunk c{"smpl"};
    for (uint32_t field : {0u, 0u, 45351u, unityNote, 0u, 0u, 0u, 0u, 0u}) PutLe32(c.body, field);
    return c;
}

struct File {
    std::vector<Chunk> chunks{};
    std::optional<uint32_t> riffSize{};  // the body's own when unset
    std::string riffId = "RIFF";
    std::string form = "WAVE";
    std::optional<size_t> cutAt{};  // the file ends after this many bytes
};

inline Bytes Build(const File& f)
{
    Bytes body(f.form.begin(), f.form.end());
    for (const Chunk& c : f.chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        PutLe32(body, c.size.value_or(static_cast<uint32_t>(c.body.size())));
        body.insert(body.end(), c.body.begin(), c.body.end());
        if (c.pad && c.body.size() % 2 == 1) body.push_back(0);
    }
    Bytes out(f.riffId.begin(), f.riffId.end());
    PutLe32(out, f.riffSize.value_or(static_cast<uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    if (f.cutAt && *f.cutAt < out.size()) out.resize(*f.cutAt);
    return out;
}

// The common file: a format chunk and the points.
inline Bytes Mono(const std::vector<int32_t>& points, uint32_t rate = 22050, int bits = 16)
{
    const Format format{.rate = rate, .bits = static_cast<uint16_t>(bits)};
    return Build({.chunks = {FormatChunk(format), DataChunk(points, bits)}});
}

} // namespace sevrak::wav
