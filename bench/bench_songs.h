// Songs and a patch set for the benchmarks, generated so that the figures
// do not hang on files that may be missing: corpus-like songs (a tempo
// track, five instruments and drums, controllers, the wheel and the hold
// pedal, as the real songs of the corpus have) and a patch set whose XIs are
// about the size of the General MIDI set's.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/conv_settings.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "scripts/smf_writer.h"

namespace sevrak::bench {

constexpr uint16_t kDivision = 480;
constexpr int kInstrumentFiles = 16;     // programs share them, eight programs to a file
constexpr uint32_t kToneFrames = 24000;  // 16-bit: 48 KB, like a General MIDI set's XI
constexpr int kDrumSamplesInKit = 9;  // sample 0 of a drum XI stays empty: keys that play it play nothing
constexpr uint32_t kDrumFrames = 6000;

// Reproducible choices without the library's generators, which differ between implementations.
class Dice {
public:
    explicit Dice(uint32_t seed) : state_(seed * 2654435761u + 1) {}
    int Roll(int sides)
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(sides));
    }

private:
    uint32_t state_;
};

inline void WriteXI(const std::filesystem::path& path, const std::string& name, int samples, uint32_t frames,
                    bool drums)
{
    XIHeader header = NewXIHeader(name, static_cast<uint16_t>(samples));
    if (drums)
        for (size_t key = 0; key < kXIKeys; ++key) header.keyMap[key] = static_cast<uint8_t>(1 + key % (samples - 1));
    std::vector<XISampleHeader> sampleHeaders(samples);
    for (int s = 0; s < samples; ++s) {
        XISampleHeader& h = sampleHeaders[s];
        if (drums && s == 0) continue;
        h.length = frames * 2;
        h.volume = kXIFullLevel;
        h.panning = kXICentrePanning;
        h.type = XISampleHeader::k16Bit | (drums ? 0 : XISampleHeader::kLoopForward);
        h.loopStart = drums ? 0 : frames;
        h.loopLength = drums ? 0 : frames;
        SetXIName(h.name, name);
    }
    std::vector<uint8_t> bytes;
    AppendXIHeaders(header, sampleHeaders, bytes);
    for (int s = 0; s < samples; ++s) {
        XIDeltaEncoder encoder(true);
        for (uint32_t i = 0; i < sampleHeaders[s].length / 2; ++i)
            encoder.Append(static_cast<int32_t>(12000 * std::sin(i * (0.01 + 0.003 * s)) * (frames - i) / frames), bytes);
    }
    smf::WriteFile(path.string(), bytes);
}

// `dir`/set.svp with its XIs in `dir`/xi; gives the patch-set file.
inline std::string WritePatchSet(const std::filesystem::path& dir)
{
    std::filesystem::create_directories(dir / "xi");
    PatchSet set;
    for (int f = 0; f < kInstrumentFiles; ++f)
        WriteXI(dir / "xi" / ("tone" + std::to_string(f) + ".xi"), "tone " + std::to_string(f), 1, kToneFrames, false);
    WriteXI(dir / "xi" / "drums.xi", "drums", kDrumSamplesInKit, kDrumFrames, true);
    for (int p = 0; p < kPrograms; ++p) {
        set.Name[p] = "Program " + std::to_string(p);
        set.Inst[p] = "xi/tone" + std::to_string(p / 8) + ".xi";
    }
    set.DrumChan = 10;
    set.DrumInst[0] = "xi/drums.xi";
    const std::string path = (dir / "set.svp").string();
    WritePatchSetFile(path, set);
    return path;
}

// About `notes` notes over five instrument tracks and a drum track, eight
// notes a second at 120 BPM.
inline smf::Bytes CorpusLikeSong(int notes, uint32_t seed)
{
    Dice dice(seed);
    std::vector<smf::Track> tracks(7);
    tracks[0].name(0, "Song " + std::to_string(seed)).tempo(0, 500000).timeSignature(0, 4, 2);
    tracks[0].tempo(kDivision * 64, 480000 + 2000 * dice.Roll(20));
    tracks[0].end();
    const int perTrack = std::max(1, notes / 6);
    for (int t = 1; t <= 6; ++t) {
        smf::Track& track = tracks[t];
        const bool drums = t == 6;
        const int channel = drums ? 10 : t;
        track.name(0, drums ? "Drums" : "Track " + std::to_string(t));
        if (!drums) track.program(0, channel, dice.Roll(kPrograms));
        track.controller(0, channel, 7, 90 + dice.Roll(37)).controller(0, channel, 10, 20 + dice.Roll(88));
        uint32_t rest = 0;
        for (int n = 0; n < perTrack; ++n) {
            const uint32_t length = kDivision / 4 * (1 + dice.Roll(3));
            const int key = drums ? 35 + dice.Roll(12) : 40 + dice.Roll(40);
            if (!drums && n % 16 == 0) {
                track.pitchWheel(rest, channel, dice.Roll(2048) - 1024);
                rest = 0;
            }
            if (!drums && n % 32 == 5) {
                track.controller(rest, channel, 1, dice.Roll(64));
                rest = 0;
            }
            const bool pedal = t == 1;  // the piano's
            if (pedal && n % 16 == 0) {
                track.controller(rest, channel, 64, 127);
                rest = 0;
            }
            track.noteOn(rest, channel, key, 60 + dice.Roll(60));
            if (pedal && n % 16 == 3)
                track.controller(length / 2, channel, 64, 0).noteOff(length / 2, channel, key);
            else
                track.noteOff(length, channel, key);
            rest = length / 2 * dice.Roll(2);  // legato or a short rest
        }
        if (t == 1) track.controller(rest, channel, 64, 0);
        track.end();
    }
    return smf::File(1, kDivision, tracks);
}

// Notes of the songs of a corpus-like batch, cycling through the sizes of
// typical corpus songs.
inline int CorpusLikeNotes(size_t index)
{
    constexpr int kSizes[] = {300, 800, 1500, 2500, 4000};
    return kSizes[index % std::size(kSizes)];
}

} // namespace sevrak::bench
