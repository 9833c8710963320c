// XIs whose volume, envelopes and types lie outside what every player reads
// alike, each with the XI as the readers and writers are to clamp it. Both
// are the bytes of one fixture, patched at the offsets of the format.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <utility>

#include "tests/support/xi_writer.h"

namespace sevrak::xi {

inline constexpr size_t kVolumeEnvelope = 162, kPanningEnvelope = 210;  // 12 points of x, y
inline constexpr size_t kVolumePoints = 258, kPanningPoints = 259;
inline constexpr size_t kVolumeSustain = 260, kVolumeLoopStart = 261, kVolumeLoopEnd = 262;
inline constexpr size_t kVolumeType = 266, kPanningType = 267, kVibratoType = 268;
inline constexpr size_t kEnvelopesEnd = 274;  // after the fadeout
inline constexpr size_t kFirstSample = 298;
inline constexpr size_t kSampleVolume = kFirstSample + 12, kSampleType = kFirstSample + 14;

// One 8-bit sample looped forward over 10..29; the volume envelope of
// xi::Build: (0, 64), (20, 32), on with sustain at point 0.
inline Instrument OddFieldsFixture()
{
    Sample s{.name = "A", .loopType = 1, .loopStart = 10, .loopLength = 20};
    for (int i = 0; i < 100; ++i) s.points.push_back(i - 50);
    return {.name = "Odd fields", .samples = {s}};
}

inline void SetPoints(Bytes& b, size_t envelope, std::initializer_list<std::pair<uint16_t, uint16_t>> points)
{
    size_t at = envelope;
    for (const auto& [x, y] : points) {
        PutLe16(b, at, x);
        PutLe16(b, at + 2, y);
        at += 4;
    }
}

struct OddFieldsCase {
    const char* name;
    std::function<void(Bytes&)> odd, clamped;  // applied to the fixture's bytes
};

inline const OddFieldsCase kOddFieldsCases[] = {
    {"InRangeIsKept", [](Bytes&) {}, [](Bytes&) {}},
    {"SampleVolume65", [](Bytes& b) { b[kSampleVolume] = 65; }, [](Bytes& b) { b[kSampleVolume] = 64; }},
    {"SampleVolume255", [](Bytes& b) { b[kSampleVolume] = 255; }, [](Bytes& b) { b[kSampleVolume] = 64; }},
    {"ThirteenVolumePoints",
     [](Bytes& b) {
         for (size_t i = 0; i < 12; ++i) PutLe16(b, kVolumeEnvelope + 4 * i, static_cast<uint16_t>(10 * i));
         b[kVolumePoints] = 13;
     },
     [](Bytes& b) {
         for (size_t i = 0; i < 12; ++i) PutLe16(b, kVolumeEnvelope + 4 * i, static_cast<uint16_t>(10 * i));
         b[kVolumePoints] = 12;
     }},
    // Its points all at 0: each comes one tick after the one before.
    {"TwoHundredPanningPoints", [](Bytes& b) { b[kPanningPoints] = 200; },
     [](Bytes& b) {
         for (size_t i = 0; i < 12; ++i) PutLe16(b, kPanningEnvelope + 4 * i, static_cast<uint16_t>(i));
         b[kPanningPoints] = 12;
     }},
    {"Level255", [](Bytes& b) { PutLe16(b, kVolumeEnvelope + 6, 255); }, [](Bytes& b) { PutLe16(b, kVolumeEnvelope + 6, 64); }},
    {"Level65535", [](Bytes& b) { PutLe16(b, kVolumeEnvelope + 2, 65535); }, [](Bytes&) {}},
    {"SustainPastTheEnd", [](Bytes& b) { b[kVolumeSustain] = 2; },
     [](Bytes& b) {
         b[kVolumeSustain] = 2;
         b[kVolumeType] = 0x01;
     }},
    {"LoopPastTheEnd",
     [](Bytes& b) {
         b[kVolumeType] = 0x07;
         b[kVolumeLoopEnd] = 2;
     },
     [](Bytes& b) {
         b[kVolumeType] = 0x03;
         b[kVolumeLoopEnd] = 2;
     }},
    {"LoopEndBeforeItsStart",
     [](Bytes& b) {
         b[kVolumeType] = 0x05;
         b[kVolumeLoopStart] = 1;
     },
     [](Bytes& b) {
         b[kVolumeType] = 0x01;
         b[kVolumeLoopStart] = 1;
     }},
    {"FallingX",
     [](Bytes& b) {
         SetPoints(b, kVolumeEnvelope, {{0, 64}, {20, 32}, {10, 0}, {10, 16}});
         b[kVolumePoints] = 4;
     },
     [](Bytes& b) {
         SetPoints(b, kVolumeEnvelope, {{0, 64}, {20, 32}, {21, 0}, {22, 16}});
         b[kVolumePoints] = 4;
     }},
    // No tick is left after the last one players keep: the envelope ends
    // there, and the sustain that named a later point is off.
    {"FallingAfterTheLastTick",
     [](Bytes& b) {
         SetPoints(b, kVolumeEnvelope, {{0, 64}, {32767, 32}, {5, 0}});
         b[kVolumePoints] = 3;
         b[kVolumeSustain] = 2;
     },
     [](Bytes& b) {
         SetPoints(b, kVolumeEnvelope, {{0, 64}, {32767, 32}, {5, 0}});
         b[kVolumePoints] = 2;
         b[kVolumeSustain] = 2;
         b[kVolumeType] = 0x01;
     }},
    {"OnWithoutPoints", [](Bytes& b) { b[kVolumePoints] = 0; },
     [](Bytes& b) {
         b[kVolumePoints] = 0;
         b[kVolumeType] = 0;
     }},
    {"PanningOnWithoutPoints", [](Bytes& b) { b[kPanningType] = 0x01; }, [](Bytes&) {}},
    {"LoopType3IsForward", [](Bytes& b) { b[kSampleType] = 0x03; }, [](Bytes&) {}},
    {"VibratoType3IsKept", [](Bytes& b) { b[kVibratoType] = 3; }, [](Bytes& b) { b[kVibratoType] = 3; }},
    {"VibratoType4IsSine", [](Bytes& b) { b[kVibratoType] = 4; }, [](Bytes& b) { b[kVibratoType] = 0; }},
    {"VibratoType9IsSine", [](Bytes& b) { b[kVibratoType] = 9; }, [](Bytes& b) { b[kVibratoType] = 0; }},
};

inline Bytes OddFields(const OddFieldsCase& c, bool clamped)
{
    Bytes b = Build(OddFieldsFixture());
    (clamped ? c.clamped : c.odd)(b);
    return b;
}

} // namespace sevrak::xi
