// Extended Instrument (XI) files: the layout as we read and write it, a
// sequential reader of the instrument name, key map and sample headers, the
// in-place header rewrite, removal of one sample's data, and the instrument
// module's error texts.
//
// An XI is an XIHeader, one XISampleHeader per sample, then the delta-coded
// data of every sample in header order, with no gaps. All numbers are
// little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_reader.h"

namespace sevrak {

inline constexpr size_t kXIHeaderSize = 298;
inline constexpr size_t kXISampleHeaderSize = 40;
inline constexpr size_t kXISignatureSize = 21;
inline constexpr std::string_view kXISignature = "Extended Instrument: ";
inline constexpr uint8_t kXIMarker = 0x1A;
inline constexpr uint16_t kXIVersion = 0x0102;
inline constexpr size_t kXINameSize = 22;         // bytes in the file
inline constexpr size_t kXINameBufferSize = 23;   // with the terminating NUL
inline constexpr size_t kXITrackerNameSize = 20;
inline constexpr std::string_view kXITrackerName = "Created by SEVRAK";  // NUL-padded to 20
inline constexpr size_t kXIKeys = 96;             // C0..B7
inline constexpr size_t kXIEnvelopePoints = 12;
inline constexpr uint16_t kXIMaxSamples = 16;     // sample numbers 0..15
inline constexpr uint8_t kXIFullLevel = 64;       // of a sample's volume and an envelope point
inline constexpr uint8_t kXICentrePanning = 128;
inline constexpr double kXIBaseRate = 8363;       // Hz of C-4 at relative note 0, finetune 0
inline constexpr int kFinetuneSteps = 128;        // finetune units per semitone
// Envelopes, fadeout and auto-vibrato count ticks. Every XI counts them at
// this BPM, a tracker's default, so that it sounds in a tracker as it was
// meant; a module retimes them to its own tick (RetimeXIHeader).
inline constexpr int kXIReferenceBpm = 125;
inline constexpr double kXIReferenceTickSeconds = 2.5 / kXIReferenceBpm;
inline constexpr uint16_t kXIMaxEnvelopeTick = 32767;  // players keep envelope positions as signed 16-bit
inline constexpr uint16_t kXIMaxFadeout = 4095;        // the largest a tracker lets one set
inline constexpr uint8_t kXIMaxVibratoRate = 63;
inline constexpr uint8_t kXIMaxVibratoDepth = 15;     // the format's auto-vibrato depths
inline constexpr uint8_t kXILastVibratoType = 3;      // sine, square, ramp down, ramp up

// The relative note and finetune that tune a sample.
struct XITuning {
    int8_t relativeNote = 0;  // semitones
    int8_t finetune = 0;      // 1/128 semitone
};

using XIName = std::array<char, kXINameBufferSize>;  // NUL at index 22
using XIKeyMap = std::array<uint8_t, kXIKeys>;       // sample number per key

struct XIEnvelopePoint {
    le16 x;  // ticks
    le16 y;  // level 0..64
};
static_assert(sizeof(XIEnvelopePoint) == 4);

struct XIHeader {
    enum EnvelopeType : uint8_t { kEnvelopeOn = 0x01, kEnvelopeSustain = 0x02, kEnvelopeLoop = 0x04 };

    char signature[kXISignatureSize];      //   0 "Extended Instrument: "
    char name[kXINameSize];                //  21 NUL-padded, unterminated at 22
    uint8_t marker;                        //  43 0x1A
    char trackerName[kXITrackerNameSize];  //  44
    le16 version;                          //  64 0x0102
    uint8_t keyMap[kXIKeys];               //  66
    XIEnvelopePoint volumeEnvelope[kXIEnvelopePoints];   // 162
    XIEnvelopePoint panningEnvelope[kXIEnvelopePoints];  // 210
    uint8_t volumePoints, panningPoints;                 // 258
    uint8_t volumeSustain, volumeLoopStart, volumeLoopEnd;     // 260
    uint8_t panningSustain, panningLoopStart, panningLoopEnd;  // 263
    uint8_t volumeType, panningType;                     // 266 EnvelopeType bits
    uint8_t vibratoType, vibratoSweep, vibratoDepth, vibratoRate;  // 268
    le16 fadeout;                                        // 272
    uint8_t reserved[22];                                // 274
    le16 sampleCount;                                    // 296
};
static_assert(sizeof(XIHeader) == kXIHeaderSize);
static_assert(offsetof(XIHeader, trackerName) == 44 && offsetof(XIHeader, keyMap) == 66);
static_assert(offsetof(XIHeader, volumePoints) == 258 && offsetof(XIHeader, fadeout) == 272);
static_assert(offsetof(XIHeader, sampleCount) == 296);

struct XISampleHeader {
    enum Type : uint8_t { kLoopForward = 0x01, kLoopTypeMask = 0x03, k16Bit = 0x10 };

    le32 length, loopStart, loopLength;  // bytes, not points
    uint8_t volume;                      // 0..64
    int8_t finetune;                     // 1/128 semitone
    uint8_t type;                        // Type bits
    uint8_t panning;                     // 0..255, 128 = centre
    int8_t relativeNote;                 // semitones
    uint8_t reserved;
    char name[kXINameSize];              // NUL-padded, unterminated at 22
};
static_assert(sizeof(XISampleHeader) == kXISampleHeaderSize);
static_assert(offsetof(XISampleHeader, volume) == 12 && offsetof(XISampleHeader, name) == 18);

// Values of LastError() raised by the instrument operations. Codes without
// a name of their own here (4, 6, 7, 9, 13, 17 and up) read "? (n)".
namespace XIError {
inline constexpr int16_t kCantCreate = 1;
inline constexpr int16_t kCantOpen = 2;            // %s: the file
inline constexpr int16_t kNotXI = 3;               // %s: the XI; also more than 16 samples
inline constexpr int16_t kNoMemory = 5;
inline constexpr int16_t kWavKeyOutOfRange = 8;
inline constexpr int16_t kNoMoreSamples = 10;      // the normal end of reading; also 0 samples
inline constexpr int16_t kUnexpectedEnd = 11;      // %s: the file
inline constexpr int16_t kCantCreateTemp = 12;     // %s: the temporary file
inline constexpr int16_t kWavUnsupported = 14;
inline constexpr int16_t kNotWav = 15;
inline constexpr int16_t kWavNotMono = 16;
} // namespace XIError

// An XI's header and sample headers as a rewrite needs them.
struct XILayout {
    XIHeader header{};
    std::array<XISampleHeader, kXIMaxSamples> samples{};
};
// Reads them from the start of `file` and checks everything before a
// rewrite writes its first byte: the signature, the sample count, whole
// sample headers, and every sample's data within the file. `path` names the
// XI in the error. The header, the sample headers and the key map come back
// clamped.
bool ReadXILayout(std::FILE* file, const std::string& path, XILayout& layout);

// The signature is there and the sample count within the limit.
bool IsValidXIHeader(const XIHeader& header);

// ---- What every reader makes of odd fields --------------------------------------------
//
// Trackers write loops that run past the sample, key maps that name samples
// the instrument lacks, and volumes, envelopes and types out of range;
// players clamp them, each its own way. Our
// readers fix them as they read, so that a module or a rewrite never passes
// them on and every caller sees what will play.

// Pulls the loop inside the sample, on whole points for 16-bit data; a loop
// left without length is no loop.
void ClampXILoop(XISampleHeader& sample);
// A sample header as every player reads it alike: the volume at most 64, loop
// type 3 (which players take as forward, ping-pong or none) a forward loop,
// only the type bits the format defines (the loop's and 16-bit), the
// reserved byte 0, and the loop clamped. The length stays as it is: the
// data of the samples after it starts where it ends.
void ClampXISample(XISampleHeader& sample);
// The envelopes and vibrato as every player reads them alike: at most 12
// points, levels at most 64, each point's x past the one before (a point
// that does not rise comes one tick after it, as players that step on
// when a point is passed hear it) and none past the last position players
// keep (those are dropped), sustain and loop flags off and their point
// numbers 0 when they name a point the envelope lacks (or the loop ends
// before it starts), an envelope without points off, the points past the
// count zeros, only the type bits the format defines (on, sustain, loop),
// a vibrato type past 3 (sine, square, ramp down, ramp up) sine, its depth
// at most 15 and rate at most 63, and the fadeout at most 4095.
void ClampXIHeader(XIHeader& header);
void ClearMissingSampleKeys(std::span<uint8_t, kXIKeys> keyMap, uint16_t sampleCount);
// The signature alone, whatever the count.
bool HasXISignature(const XIHeader& header);
// Every write of an XI names us as its tracker.
void SetTrackerName(XIHeader& header);

// Makes the envelopes, fadeout and auto-vibrato of an XI, counted in ticks
// of the reference BPM, last as many seconds with ticks of `tickSeconds`:
// envelope points stay in order (one tick apart at least; those that would
// pass the last position players keep are dropped, with the sustain and
// loop points that named them), and the fadeout and vibrato stay in the
// ranges a tracker sets.
void RetimeXIHeader(XIHeader& header, double tickSeconds);

// ---- The encoder that every writer of XIs uses ----------------------------------------

// A name field: `text` cut to 22 bytes and NUL-padded.
void SetXIName(char (&field)[kXINameSize], std::string_view text);
// A new instrument's header: the signature, `name`, the marker, our tracker
// name, the version and `sampleCount`; no envelope, no key map.
XIHeader NewXIHeader(std::string_view name, uint16_t sampleCount);
// The header, then the sample headers, as the file holds them.
void AppendXIHeaders(const XIHeader& header, std::span<const XISampleHeader> samples, std::vector<uint8_t>& out);

// Sample points as an XI stores them: each the difference from the point
// before (0 before the first), modulo the width, one byte or two, low first.
class XIDeltaEncoder {
public:
    explicit XIDeltaEncoder(bool sixteenBit) : sixteenBit_(sixteenBit) {}
    void Append(int32_t point, std::vector<uint8_t>& out)
    {
        const auto delta = static_cast<uint32_t>(point - previous_);
        previous_ = point;
        out.push_back(static_cast<uint8_t>(delta));
        if (sixteenBit_) out.push_back(static_cast<uint8_t>(delta >> 8));
    }

private:
    bool sixteenBit_;
    int32_t previous_ = 0;
};

// ---- Reading and rewriting ---------------------------------------------------------

// Whether the file has the XI signature and at most 16 samples. A file
// shorter than the header counts as zero-filled. Sets no error.
bool IsXIFile(const std::string& path);

// The whole instrument header, checked as IsXIFile checks it, clamped with
// its key map. A header that is refused (code 3) is still there to look at.
bool ReadXIHeader(const std::string& path, XIHeader& header);

// The sequential reader: at most one XI open per thread. Any failing call
// closes the file; after code 10 (no sample header left) it is closed too.
// The key map and the sample headers come clamped.
bool OpenXI(const std::string& path, XIName& name);
bool OpenXIWithMap(const std::string& path, XIName& name, XIKeyMap& keyMap);
bool NextSampleName(XIName& name);
bool NextSampleHeader(XISampleHeader& header);
void CloseXI();

// Rewrites the tracker name, the 22 name bytes (as they stand in `name`) and
// the key map, then each sample header in turn: RewriteXIHeader reads and
// checks the whole layout and returns the sample count (0 on failure; a
// file with no samples is refused with code 10), WriteSampleHeader takes
// the headers in sample order. Nothing is written before the last header
// is given; with it the file is replaced whole, the sample data unchanged,
// or on any failure left as it was. Closing the reader before the last
// header leaves the file as it was too. Keys of `keyMap` that name a sample
// the file lacks are written as 0, and the header and sample headers clamped.
uint16_t RewriteXIHeader(const std::string& path, const XIName& name, const XIKeyMap& keyMap);
// Takes the next sample header; with the last one writes the file (and
// closes the reader). Refuses to go past the last one.
bool WriteSampleHeader(const XISampleHeader& header);

// Empties sample `sample`: its header becomes zeros, its data goes, and keys
// that played it, or a sample the file lacks, play sample 0. The XI stays
// as it was on any failure.
bool ClearXISample(const std::string& path, int sample);

// Replaces the XI whole with what `write` writes, or leaves it as it was:
// the new file is made beside it (code 12 names it when it cannot be made).
// `write` may read the old XI while it writes; it sets the error it returns.
bool RewriteXI(const std::string& path, const std::function<bool(std::FILE*)>& write);

// Code 11 for a file that ends before the data its headers announce, with the
// file's size noted as the reason; returns false.
bool FileEndsEarly(const std::string& path);

// `code` (not an XI, not a WAVE) for the file read from `file`; returns
// false. When the read itself failed (a folder), the system's reason is
// noted with the path, and the error counts as one about a file.
bool NotOfKind(int16_t code, std::FILE* file, const std::string& path);

// LastError() as a message, with ErrorName() for "%s".
std::string InstrumentErrorText();
// Whether the error is about a file that could not be opened, read or
// written, for which the system may have said why.
bool IsFileError(int16_t code);
// InstrumentErrorText as both shells show it: with the noted file and the
// system's reason when the error is about a file.
std::string InstrumentMessageText();

} // namespace sevrak
