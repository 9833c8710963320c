// Builds XI instrument files in memory, byte by byte from the offsets of the
// format, so that the reader's record structs are checked against an
// independent writing. Sample points are delta-coded as the format stores
// them; `sampleCount` and `cutAt` build hostile files.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace sevrak::xi {

using Bytes = std::vector<uint8_t>;

struct Sample {
    std::string name{};
    std::vector<int32_t> points{};  // -128..127, or -32768..32767 when sixteenBit
    bool sixteenBit = false;
    uint8_t loopType = 0;         // 0 none, 1 forward, 2 ping-pong
    uint32_t loopStart = 0;       // bytes
    uint32_t loopLength = 0;      // bytes
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    std::optional<uint32_t> length{};  // bytes; the data's own length when unset

    // A slot with no data and a header of zeros.
    static Sample Empty() { return {.volume = 0, .panning = 0}; }
};

struct Instrument {
    std::string name{};
    std::string trackerName = "Fixture writer";
    std::array<uint8_t, 96> keyMap{};
    std::vector<Sample> samples{};
    std::optional<uint16_t> sampleCount{};  // the header's count; samples.size() when unset
    std::optional<size_t> cutAt{};          // the file ends after this many bytes
};

inline void PutLe16(Bytes& out, size_t at, uint16_t v)
{
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(Bytes& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void PutText(Bytes& out, size_t at, const std::string& text, size_t size)
{
    for (size_t i = 0; i < text.size() && i < size; ++i) out[at + i] = static_cast<uint8_t>(text[i]);
}

// Each stored value is the difference from the point before, modulo 256 or
// 65536, low byte first; the point before the first counts as 0.
inline Bytes DeltaCode(const Sample& s)
{
    Bytes out;
    int32_t previous = 0;
    for (int32_t point : s.points) {
        const uint32_t delta = static_cast<uint32_t>(point - previous);
        out.push_back(static_cast<uint8_t>(delta));
        if (s.sixteenBit) out.push_back(static_cast<uint8_t>(delta >> 8));
        previous = point;
    }
    return out;
}

inline Bytes SampleHeader(const Sample& s)
{
    Bytes h(40, 0);
    PutLe32(h, 0, s.length.value_or(static_cast<uint32_t>(DeltaCode(s).size())));
    PutLe32(h, 4, s.loopStart);
    PutLe32(h, 8, s.loopLength);
    h[12] = s.volume;
    h[13] = static_cast<uint8_t>(s.finetune);
    h[14] = static_cast<uint8_t>((s.loopType & 0x03) | (s.sixteenBit ? 0x10 : 0));
    h[15] = s.panning;
    h[16] = static_cast<uint8_t>(s.relativeNote);
    PutText(h, 18, s.name, 22);
    return h;
}

inline Bytes Build(const Instrument& in)
{
    Bytes out(298, 0);
    PutText(out, 0, "Extended Instrument: ", 21);
    PutText(out, 21, in.name, 22);
    out[43] = 0x1A;
    PutText(out, 44, in.trackerName, 20);
    PutLe16(out, 64, 0x0102);
    for (size_t k = 0; k < in.keyMap.size(); ++k) out[66 + k] = in.keyMap[k];
    // A volume envelope with two points and sustain, and a vibrato, so that
    // copies are seen to keep the bytes they do not interpret.
    PutLe16(out, 162, 0);
    PutLe16(out, 164, 64);
    PutLe16(out, 166, 20);
    PutLe16(out, 168, 32);
    out[258] = 2;
    out[266] = 0x03;
    out[268] = 1;
    out[269] = 2;
    out[270] = 3;
    out[271] = 4;
    PutLe16(out, 272, 2048);
    PutLe16(out, 296, in.sampleCount.value_or(static_cast<uint16_t>(in.samples.size())));
    for (const Sample& s : in.samples) {
        const Bytes h = SampleHeader(s);
        out.insert(out.end(), h.begin(), h.end());
    }
    for (const Sample& s : in.samples) {
        const Bytes data = DeltaCode(s);
        out.insert(out.end(), data.begin(), data.end());
    }
    if (in.cutAt && *in.cutAt < out.size()) out.resize(*in.cutAt);
    return out;
}

// Keys first..last (inclusive) play `sample`.
inline void MapKeys(Instrument& in, int first, int last, uint8_t sample)
{
    for (int k = first; k <= last; ++k) in.keyMap[static_cast<size_t>(k)] = sample;
}

// The path of an XI named `name` without samples, envelopes or vibrato, in a folder of this
// process under $TMPDIR (made again where a test's own TMPDIR took it away).
// A conversion takes it as it takes any XI and its keys play nothing, as a
// test of the rows wants; the folder goes when the process ends.
inline std::string EmptyXIPath(const std::string& name)
{
    static std::string folder;
    if (folder.empty() || !std::filesystem::is_directory(folder)) {
        std::string pattern = (std::filesystem::temp_directory_path() / "sevrak-empty-xis-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return {};
        folder = pattern;
        static bool registered = false;
        if (!registered) {
            registered = true;
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            });
        }
    }
    const std::string path = folder + "/" + name;
    if (!std::filesystem::exists(path)) {
        Bytes bytes = Build({.name = name});
        // No envelope, fadeout or auto-vibrato either.
        std::fill(bytes.begin() + 162, bytes.begin() + 296, uint8_t{0});
        if (std::FILE* out = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    }
    return path;
}

} // namespace sevrak::xi
