// XIs whose volume, envelopes, vibrato, types and reserved bytes lie outside
// what every player reads alike, each with the XI as the readers and writers
// are to clamp it. Both are the bytes of one fixture, patched at the offsets
// of the format.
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
inline constexpr size_t kPanningSustain = 263, kPanningLoopEnd = 265;
inline constexpr size_t kVolumeType = 266, kPanningType = 267, kVibratoType = 268;
inline constexpr size_t kVibratoSweep = 269, kVibratoDepth = 270, kVibratoRate = 271, kFadeout = 272;
inline constexpr size_t kEnvelopesEnd = 274;  // after the fadeout
inline constexpr size_t kFirstSample = 298;
inline constexpr size_t kSampleLength = kFirstSample, kSampleFinetune = kFirstSample + 13;
inline constexpr size_t kSampleVolume = kFirstSample + 12, kSampleType = kFirstSample + 14;
inline constexpr size_t kSamplePanning = kFirstSample + 15, kSampleRelativeNote = kFirstSample + 16;
inline constexpr size_t kSampleReserved = kFirstSample + 17;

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
    // What a module holds besides: the writer alone changes what would move
    // the data of the samples after it.
    std::function<void(Bytes&)> written = [](Bytes&) {};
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
    // A point number that names no point is 0, its flag off.
    {"SustainPastTheEnd", [](Bytes& b) { b[kVolumeSustain] = 2; }, [](Bytes& b) { b[kVolumeType] = 0x01; }},
    {"LoopPastTheEnd",
     [](Bytes& b) {
         b[kVolumeType] = 0x07;
         b[kVolumeLoopEnd] = 2;
     },
     [](Bytes& b) { b[kVolumeType] = 0x03; }},
    {"LoopEndBeforeItsStart",
     [](Bytes& b) {
         b[kVolumeType] = 0x05;
         b[kVolumeLoopStart] = 1;
     },
     [](Bytes& b) { b[kVolumeType] = 0x01; }},
    {"NumbersOfAnEnvelopeOff",
     [](Bytes& b) {
         b[kPanningSustain] = 5;
         b[kPanningLoopEnd] = 200;
     },
     [](Bytes&) {}},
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
         SetPoints(b, kVolumeEnvelope, {{0, 64}, {32767, 32}});
         b[kVolumePoints] = 2;
         b[kVolumeType] = 0x01;
     }},
    // Players that keep positions signed read one past 32767 as before the start.
    {"PointPastTheLastTick",
     [](Bytes& b) {
         SetPoints(b, kVolumeEnvelope, {{0, 64}, {20, 32}, {40000, 0}});
         b[kVolumePoints] = 3;
     },
     [](Bytes&) {}},
    // The first point past it leaves no point: the envelope is off, not on with none.
    {"FirstPointPastTheLastTick",
     [](Bytes& b) { SetPoints(b, kVolumeEnvelope, {{40000, 64}, {40020, 32}}); },
     [](Bytes& b) {
         SetPoints(b, kVolumeEnvelope, {{0, 0}, {0, 0}});
         b[kVolumePoints] = 0;
         b[kVolumeType] = 0;
     }},
    {"PointsPastTheCountAreZeros", [](Bytes& b) { SetPoints(b, kPanningEnvelope + 4 * 5, {{7, 9}}); }, [](Bytes&) {}},
    {"OnWithoutPoints", [](Bytes& b) { b[kVolumePoints] = 0; },
     [](Bytes& b) {
         SetPoints(b, kVolumeEnvelope, {{0, 0}, {0, 0}});
         b[kVolumePoints] = 0;
         b[kVolumeType] = 0;
     }},
    {"EnvelopeTypeBits",
     [](Bytes& b) {
         b[kVolumeType] = 0xFB;
         b[kPanningType] = 0xF8;
     },
     [](Bytes&) {}},
    {"PanningOnWithoutPoints", [](Bytes& b) { b[kPanningType] = 0x01; }, [](Bytes&) {}},
    {"LoopType3IsForward", [](Bytes& b) { b[kSampleType] = 0x03; }, [](Bytes&) {}},
    {"VibratoType3IsKept", [](Bytes& b) { b[kVibratoType] = 3; }, [](Bytes& b) { b[kVibratoType] = 3; }},
    {"VibratoType4IsSine", [](Bytes& b) { b[kVibratoType] = 4; }, [](Bytes& b) { b[kVibratoType] = 0; }},
    {"VibratoType9IsSine", [](Bytes& b) { b[kVibratoType] = 9; }, [](Bytes& b) { b[kVibratoType] = 0; }},
    {"VibratoDepth15IsKept", [](Bytes& b) { b[kVibratoDepth] = 15; }, [](Bytes& b) { b[kVibratoDepth] = 15; }},
    {"VibratoDepth16", [](Bytes& b) { b[kVibratoDepth] = 16; }, [](Bytes& b) { b[kVibratoDepth] = 15; }},
    {"VibratoDepth255", [](Bytes& b) { b[kVibratoDepth] = 255; }, [](Bytes& b) { b[kVibratoDepth] = 15; }},
    {"VibratoRate255", [](Bytes& b) { b[kVibratoRate] = 255; }, [](Bytes& b) { b[kVibratoRate] = 63; }},
    {"VibratoSweep255IsKept", [](Bytes& b) { b[kVibratoSweep] = 255; }, [](Bytes& b) { b[kVibratoSweep] = 255; }},
    {"Fadeout65535", [](Bytes& b) { PutLe16(b, kFadeout, 65535); }, [](Bytes& b) { PutLe16(b, kFadeout, 4095); }},
    // Players read 0xAD as ADPCM-packed data, and other values as a name's length.
    {"SampleReservedADPCM", [](Bytes& b) { b[kSampleReserved] = 0xAD; }, [](Bytes&) {}},
    {"SampleReserved7", [](Bytes& b) { b[kSampleReserved] = 7; }, [](Bytes&) {}},
    // 0x20 is stereo data to some players; the format has none.
    {"SampleTypeStereo", [](Bytes& b) { b[kSampleType] = 0x21; }, [](Bytes&) {}},
    {"SampleTypeAllBits", [](Bytes& b) { b[kSampleType] = 0xFF; }, [](Bytes& b) { b[kSampleType] = 0x11; }},
    {"SampleTypeHighBits", [](Bytes& b) { b[kSampleType] = 0xC9; }, [](Bytes&) {}},
    {"PanningTuningAreKept",
     [](Bytes& b) {
         b[kSamplePanning] = 0;
         b[kSampleFinetune] = 0x80;
         b[kSampleRelativeNote] = 24;
     },
     [](Bytes& b) {
         b[kSamplePanning] = 0;
         b[kSampleFinetune] = 0x80;
         b[kSampleRelativeNote] = 24;
     }},
    // 100 bytes of 16-bit data said to be 99: readers keep the length, by
    // which the next sample's data is found; a module holds 49 whole points.
    {"SixteenBitOddLength",
     [](Bytes& b) {
         b[kSampleType] = 0x11;
         PutLe32(b, kSampleLength, 99);
     },
     [](Bytes& b) {
         b[kSampleType] = 0x11;
         PutLe32(b, kSampleLength, 99);
     },
     [](Bytes& b) { PutLe32(b, kSampleLength, 98); }},
};

inline Bytes OddFields(const OddFieldsCase& c, bool clamped)
{
    Bytes b = Build(OddFieldsFixture());
    (clamped ? c.clamped : c.odd)(b);
    return b;
}

// The fixture's bytes as a module's instrument holds them.
inline Bytes WrittenOddFields(const OddFieldsCase& c)
{
    Bytes b = OddFields(c, true);
    c.written(b);
    return b;
}

} // namespace sevrak::xi
