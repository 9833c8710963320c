// The SoundFont reader on fonts the tests build, whole and broken, the
// import of one into a patch set, and a set built from a real General MIDI
// font, judged by what a player library makes of the modules it plays.
#include "instruments/sf2_file.h"
#include "patches/sf2_import.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/conv_xm.h"
#include "engine/midi_file.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "platform/file_failure.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/imported_set.h"
#include "tests/support/module_check.h"
#include "tests/support/pitch.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;
using sf2::Range;
using test::PrintTo;
using sf2::Value;

// ---- The small font ---------------------------------------------------------------

constexpr uint32_t kTonePoints = 1000;
// Positions are counted from the sample's first point. The loop spans 800 points, eight whole
// periods of the tones' 100, so it joins without a jump; the import tests rely on both numbers.
constexpr uint32_t kToneLoopStart = 100, kToneLoopEnd = 900;

// A rising saw with a period of 100 points: -1000 at point 0, 980 at point 99, then -1000 again.
// The cast to int comes before the subtraction, because unsigned arithmetic would wrap below zero.
int16_t ToneLeft(uint32_t i)
{
    return static_cast<int16_t>(static_cast<int>(i % 100) * 20 - 1000);
}
// Falls from 1000 to 10 over the same 100 points. It differs from the left half, so a mix of the
// two can be told from either one alone, and the pair counts as truly stereo.
int16_t ToneRight(uint32_t i)
{
    return static_cast<int16_t>(1000 - static_cast<int>(i % 100) * 10);
}

// Samples a point function at 0 to count - 1, so a test can call the same function again to get
// the value it should find.
std::vector<int16_t> Points(uint32_t count, int16_t (*point)(uint32_t))
{
    std::vector<int16_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(point(i));
    return out;
}

// Two presets over two instruments: a melodic one with global zones at both
// levels, a looped stereo pair below middle C, a louder layer above the
// middle velocity and a mono sample above; and a kit of three keys.
sf2::Font SmallFont()
{
    sf2::Font f;
    f.name = "Small test font";
    // The order matters: zones name a sample by its place here through kSampleId, the two tones
    // link to each other as 1 and 0, and tests patch the shdr records by the same index.
    f.samples = {
        {.name = "Tone L", .points = Points(kTonePoints, ToneLeft), .loopStart = kToneLoopStart,
         .loopEnd = kToneLoopEnd, .link = 1, .type = sf2::kLeft},
        {.name = "Tone R", .points = Points(kTonePoints, ToneRight), .loopStart = kToneLoopStart,
         .loopEnd = kToneLoopEnd, .link = 0, .type = sf2::kRight},
        {.name = "Bass", .points = std::vector<int16_t>(500, 300), .rate = 16726, .root = 48},
        {.name = "Kick", .points = std::vector<int16_t>(300, -200)},
        {.name = "Snare", .points = std::vector<int16_t>(200, 100), .rate = 22050, .correction = -20},
    };
    // A first zone that names no sample is global and lends its values to the zones after it. Tone
    // therefore gives four regions, in this order: left half, right half, the layer from velocity
    // 100, and the mono sample from key 60. A time of 0 is in timecents, which means one second,
    // not none.
    f.instruments = {
        {"Tone",
         {
             {{Value(sf2::kSampleModes, 1), Value(sf2::kInitialAttenuation, 100), Value(sf2::kCoarseTune, 1),
               Value(sf2::kAttackVolEnv, 0), Value(sf2::kDecayVolEnv, 0), Value(sf2::kSustainVolEnv, 100),
               Value(sf2::kReleaseVolEnv, 0)}},
             {{Range(sf2::kKeyRange, 0, 59), Value(sf2::kPan, -500), Value(sf2::kSampleId, 0)}},
             {{Range(sf2::kKeyRange, 0, 59), Value(sf2::kPan, 500), Value(sf2::kSampleId, 1)}},
             {{Range(sf2::kKeyRange, 0, 59), Range(sf2::kVelRange, 100, 127), Value(sf2::kSampleId, 2)}},
             {{Range(sf2::kKeyRange, 60, 127), Value(sf2::kSampleModes, 0), Value(sf2::kOverridingRootKey, 72),
               Value(sf2::kFineTune, 50), Value(sf2::kSampleId, 2)}},
         }},
        {"Kit",
         {
             {{Range(sf2::kKeyRange, 36, 36), Value(sf2::kSampleId, 3)}},
             {{Range(sf2::kKeyRange, 38, 38), Value(sf2::kPan, 250), Value(sf2::kSampleId, 4)}},
             {{Range(sf2::kKeyRange, 40, 40), Value(sf2::kCoarseTune, 2), Value(sf2::kSampleId, 4)}},
         }},
    };
    // The generators come out in this order: two of the global zone, then key range and instrument
    // of the second zone, then the kit's instrument. A test further down patches the fourth by its
    // position, so adding a value here moves its target.
    f.presets = {
        {"Test Tone", 0, 0,
         {
             {{Value(sf2::kCoarseTune, 2), Value(sf2::kInitialAttenuation, 50)}},
             {{Range(sf2::kKeyRange, 0, 100), Value(sf2::kInstrument, 0)}},
         }},
        {"Test Kit", 0, kSf2DrumBank, {{{Value(sf2::kInstrument, 1)}}}},
    };
    return f;
}

Sf2Status LoadFont(const sf2::Bytes& bytes, SoundFont& font)
{
    return SoundFont::LoadBytes(bytes, font);
}

// Looks for the text anywhere inside a warning, so a test can quote the telling part and leave out
// the rest.
bool HasWarning(const std::vector<std::string>& warnings, const std::string& text)
{
    for (const std::string& w : warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

// ---- Reading a good font ----------------------------------------------------------

TEST(SoundFontReader, ReadsNamesPresetsAndSamples)
{
    SoundFont font;
    const Sf2Status status = LoadFont(sf2::Build(SmallFont()), font);
    ASSERT_TRUE(status.ok()) << status.text;
    EXPECT_EQ(font.Name(), "Small test font");
    // ASSERT rather than EXPECT, since the lines below index the list and would read past its end
    // if it were shorter.
    ASSERT_EQ(font.Presets().size(), 2u);
    EXPECT_EQ(font.Presets()[0].name, "Test Tone");
    EXPECT_EQ(font.Presets()[1].bank, kSf2DrumBank);
    ASSERT_NE(font.FindPreset(kSf2DrumBank, 0), nullptr);
    EXPECT_EQ(font.FindPreset(kSf2DrumBank, 0)->name, "Test Kit");
    EXPECT_EQ(font.FindPreset(0, 1), nullptr);
    ASSERT_EQ(font.Samples().size(), 5u);
    const Sf2Sample& left = font.Samples()[0];
    EXPECT_TRUE(left.playable);
    EXPECT_TRUE(left.stereoLeft());
    EXPECT_EQ(left.link, 1);
    // Positions in a sample header count from the start of the font's whole sample data, so the
    // sample's own start is taken off before they are compared with the constants.
    EXPECT_EQ(left.end - left.start, kTonePoints);
    EXPECT_EQ(left.loopStart - left.start, kToneLoopStart);
    EXPECT_EQ(left.loopEnd - left.start, kToneLoopEnd);
    EXPECT_EQ(font.Samples()[4].pitchCorrection, -20);
    std::vector<int16_t> points;
    // The end of the range is exclusive: start to start + 3 gives points 0, 1 and 2.
    ASSERT_TRUE(font.ReadPoints(left.start, left.start + 3, points));
    EXPECT_EQ(points, (std::vector<int16_t>{ToneLeft(0), ToneLeft(1), ToneLeft(2)}));
    // A range one point longer than the data must be refused as a whole, not cut to fit.
    EXPECT_FALSE(font.ReadPoints(0, font.PointCount() + 1, points));
    EXPECT_TRUE(font.Warnings().empty());
}

// One region of a preset with its expected ranges and sample, plus a single generator to check.
// The region is picked by its index in the list Regions returns, so the cases depend on the zone
// order in SmallFont.
struct RegionCase {
    const char* name;
    uint16_t bank;
    size_t region;
    int keyLow, keyHigh, velLow, velHigh, sample;
    Sf2Gen::Op op;
    int32_t value;
};

// The values follow from SmallFont. Preset and instrument amounts add up: coarse tune 2 + 1 = 3,
// attenuation 50 + 100 = 150. Key ranges intersect: 0-100 with 60-127 leaves 60-100. Inside an
// instrument a local zone replaces the global value, as loop mode 0 does over 1. Scale tuning and
// filter cutoff are set nowhere in the font, so their cases expect defaults.
const RegionCase kRegionCases[] = {
    {"PresetKeyRangeIntersectsTheInstruments", 0, 3, 60, 100, 0, 127, 2, Sf2Gen::kOverridingRootKey, 72},
    {"PresetCoarseTuneAddsToTheInstrumentGlobalOne", 0, 0, 0, 59, 0, 127, 0, Sf2Gen::kCoarseTune, 3},
    {"PresetAttenuationAddsToTheInstrumentGlobalOne", 0, 1, 0, 59, 0, 127, 1, Sf2Gen::kInitialAttenuation, 150},
    {"LocalPanStandsBesideGlobalValues", 0, 1, 0, 59, 0, 127, 1, Sf2Gen::kPan, 500},
    {"GlobalLoopModeReachesLocalZones", 0, 0, 0, 59, 0, 127, 0, Sf2Gen::kSampleModes, 1},
    {"LocalLoopModeOverridesTheGlobalOne", 0, 3, 60, 100, 0, 127, 2, Sf2Gen::kSampleModes, 0},
    {"VelocityRangeIsKept", 0, 2, 0, 59, 100, 127, 2, Sf2Gen::kScaleTuning, 100},
    {"UnsetGeneratorTakesItsDefault", 0, 3, 60, 100, 0, 127, 2, Sf2Gen::kInitialFilterFc, 13500},
    {"KitZoneKeepsItsOwnKey", kSf2DrumBank, 2, 40, 40, 0, 127, 4, Sf2Gen::kCoarseTune, 2},
};

class RegionTest : public ::testing::TestWithParam<RegionCase> {};

TEST_P(RegionTest, ResolvesZones)
{
    const RegionCase& c = GetParam();
    SoundFont font;
    ASSERT_TRUE(LoadFont(sf2::Build(SmallFont()), font).ok());
    // The preset is dereferenced unchecked, so a case may name only a bank that has a program 0 in
    // SmallFont: bank 0 or the drum bank.
    const std::vector<Sf2Region> regions = font.Regions(*font.FindPreset(c.bank, 0));
    // Guards the index below; a reader that drops a zone then fails here instead of reading past
    // the list.
    ASSERT_LT(c.region, regions.size());
    const Sf2Region& r = regions[c.region];
    EXPECT_EQ(r.keyLow, c.keyLow);
    EXPECT_EQ(r.keyHigh, c.keyHigh);
    EXPECT_EQ(r.velLow, c.velLow);
    EXPECT_EQ(r.velHigh, c.velHigh);
    EXPECT_EQ(r.sample, c.sample);
    EXPECT_EQ(r[c.op], c.value);
}

INSTANTIATE_TEST_SUITE_P(SoundFontReader, RegionTest, ::testing::ValuesIn(kRegionCases), test::CaseName());

// ---- Broken fonts -----------------------------------------------------------------

using Breaker = std::function<void(sf2::Bytes&, const sf2::Layout&)>;

// A font is spoiled in one of two ways: `font` builds one that is already wrong, or `breakIt`
// patches the bytes of a good one. The layout gives the places of the chunks, so the patches need
// no fixed file offsets.
struct BrokenCase {
    std::string name;
    std::function<sf2::Font()> font;  // the font before it is broken
    // Left empty where the built font is already the broken one.
    Breaker breakIt;
    int16_t code;
};

// A RIFF chunk starts with a four-byte id, and its size follows. The same offset from the start of
// the file reaches the size of the RIFF chunk itself.
constexpr size_t kChunkSizeField = 4;
// The name takes the first 20 bytes, then program and bank two each; in an inst record the bag
// index follows the name directly.
constexpr size_t kPresetBagField = 24;    // in a phdr record
constexpr size_t kInstrumentBagField = 20;

void SetLe16(sf2::Bytes& b, size_t at, uint16_t v)
{
    sf2::PutLe16(b, at, v);
}

// The three lists and the chunks inside them. All of them carry a size, so the loop in BrokenCases
// can spoil any of them in the same way.
const char* const kChunkIds[] = {"INFO", "ifil", "sdta", "smpl", "pdta", "phdr", "pbag",
                                 "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"};
// The record tables inside pdta. Their sizes must be whole multiples of a record, which is why
// they get two more kinds of case than the other chunks.
const char* const kHydraIds[] = {"phdr", "pbag", "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr"};

// "pbag" and "INFO" as words of a CamelCase name: "Pbag", "Info".
std::string Capital(std::string id)
{
    // The cast to unsigned char is needed because tolower and toupper are undefined for negative
    // values other than EOF. The id must not be empty, as its first letter is written below.
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    id[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(id[0])));
    return id;
}

std::vector<BrokenCase> BrokenCases()
{
    const auto good = [] { return SmallFont(); };
    // An index that goes down is set below the one before it. The terminal phdr record normally
    // holds 3, after bags 0 and 2 of the two presets; writing 1 puts it below 2. An index past the
    // end is far too large instead: 200 where there are four preset bags. The RIFF size is set to
    // the whole file length, which is too long by the eight bytes of its own header.
    std::vector<BrokenCase> cases = {
        {"EmptyFileIsNotRiff", good, [](sf2::Bytes& b, const sf2::Layout&) { b.clear(); }, Sf2Error::kNotRiff},
        {"OtherSignatureIsNotRiff", good, [](sf2::Bytes& b, const sf2::Layout&) { b[0] = 'X'; }, Sf2Error::kNotRiff},
        {"OtherFormIsNotASoundFont", good, [](sf2::Bytes& b, const sf2::Layout&) { b[11] = 'X'; },
         Sf2Error::kNotSoundFont},
        {"RiffSizePastTheFile", good,
         [](sf2::Bytes& b, const sf2::Layout&) { sf2::PutLe32(b, kChunkSizeField, static_cast<uint32_t>(b.size())); },
         Sf2Error::kChunkOverrunsParent},
        {"OddSampleData", [] { auto f = SmallFont(); f.extra["smpl"] = {0}; return f; }, {}, Sf2Error::kOddSampleData},
        {"VersionThreeIsRefused", [] { auto f = SmallFont(); f.major = 3; return f; }, {},
         Sf2Error::kUnsupportedVersion},
        {"NoPresetAtAll", [] { auto f = SmallFont(); f.presets.clear(); return f; }, {}, Sf2Error::kNoPresets},
        {"PresetBagIndexGoesDown", good,
         [](sf2::Bytes& b, const sf2::Layout& l) { SetLe16(b, l.body("phdr") + 2 * kSf2PresetHeaderSize + kPresetBagField, 1); },
         Sf2Error::kIndexGoesDown},
        {"InstrumentBagIndexGoesDown", good,
         [](sf2::Bytes& b, const sf2::Layout& l) {
             // Record 2 is the terminal one after Tone and Kit. Tone has five zones, so Kit starts
             // at bag 5 and the terminal record should hold 8; a 3 there falls below Kit's 5.
             SetLe16(b, l.body("inst") + 2 * kSf2InstrumentHeaderSize + kInstrumentBagField, 3);
         },
         Sf2Error::kIndexGoesDown},
        {"PresetGeneratorIndexGoesDown", good,
         [](sf2::Bytes& b, const sf2::Layout& l) { SetLe16(b, l.body("pbag") + 2 * kSf2BagSize, 0); },
         Sf2Error::kIndexGoesDown},
        {"InstrumentGeneratorIndexGoesDown", good,
         [](sf2::Bytes& b, const sf2::Layout& l) { SetLe16(b, l.body("ibag") + 3 * kSf2BagSize, 1); },
         Sf2Error::kIndexGoesDown},
        {"PresetBagIndexPastTheBags", good,
         [](sf2::Bytes& b, const sf2::Layout& l) { SetLe16(b, l.body("phdr") + 2 * kSf2PresetHeaderSize + kPresetBagField, 200); },
         Sf2Error::kIndexPastEnd},
        {"GeneratorIndexPastTheGenerators", good,
         [](sf2::Bytes& b, const sf2::Layout& l) { SetLe16(b, l.body("ibag") + 8 * kSf2BagSize, 5000); },
         Sf2Error::kIndexPastEnd},
        {"NoSampleData", good,
         [](sf2::Bytes& b, const sf2::Layout& l) { std::memcpy(&b[l.at.at("smpl")], "smpX", 4); },
         Sf2Error::kMissingChunk},
    };
    // Two cases for each id: its size claims too much, or the file is cut off inside it. The
    // lambdas hold their own copy of the id, which the lookup in the layout takes as a string.
    for (const char* id : kChunkIds) {
        cases.push_back({Capital(id) + "SizePastItsList", good,
                         [id = std::string(id)](sf2::Bytes& b, const sf2::Layout& l) {
                             // A size far beyond the file. It is also near the top of the signed
                             // range, so a reader that adds it to an offset must not let the sum
                             // overflow.
                             sf2::PutLe32(b, l.at.at(id) + kChunkSizeField, 0x7FFFFFF0);
                         },
                         Sf2Error::kChunkOverrunsParent});
        // The file ends inside the chunk, but the RIFF size says so: the
        // lists around the chunk must catch it.
        cases.push_back({Capital(id) + "CutShort", good,
                         [id = std::string(id)](sf2::Bytes& b, const sf2::Layout& l) {
                             // Keeps two bytes of the chunk's body and drops everything after
                             // them, while the chunk's own size still tells the full length.
                             b.resize(l.body(id) + 2);
                             // The RIFF size does not count its own header, so that is taken off.
                             // Without this line the outermost size check would refuse the file
                             // first, and the inner checks would go untested.
                             sf2::PutLe32(b, kChunkSizeField, static_cast<uint32_t>(b.size() - kRiffChunkHeaderSize));
                         },
                         Sf2Error::kChunkOverrunsParent});
    }
    // These cases add to or rename a single table and leave the others whole, so the code returned
    // can come only from that table.
    for (const char* id : kHydraIds) {
        cases.push_back({Capital(id) + "NotWholeRecords",
                         [id = std::string(id)] {
                             auto f = SmallFont();
                             // Two bytes fit no record here, the smallest being four bytes long.
                             // The count is even, so the chunk needs no pad byte and the fault
                             // stays one of record size.
                             f.extra[id] = {0, 0};
                             return f;
                         },
                         {}, Sf2Error::kChunkSizeNotRecordMultiple});
        cases.push_back({"No" + Capital(id) + "Chunk", good,
                         [id = std::string(id)](sf2::Bytes& b, const sf2::Layout& l) {
                             // Only the id changes. The size still holds, so a walk over the list
                             // steps over the chunk as an unknown one and then finds the wanted
                             // chunk absent.
                             std::memcpy(&b[l.at.at(id)], "xxxx", 4);
                         },
                         Sf2Error::kMissingChunk});
    }
    return cases;
}

class BrokenFontTest : public ::testing::TestWithParam<BrokenCase> {};

// Loads a good font first and then the broken one into the same object, so the test sees the error
// code and also what the failed read did to the object.
TEST_P(BrokenFontTest, IsRefusedWithItsCode)
{
    const BrokenCase& c = GetParam();
    sf2::Layout layout;
    sf2::Bytes bytes = sf2::Build(c.font(), &layout);
    // Calling an empty std::function throws, so cases without a patch are passed over here.
    if (c.breakIt) c.breakIt(bytes, layout);
    SoundFont font;
    ASSERT_TRUE(LoadFont(sf2::Build(SmallFont()), font).ok());
    const Sf2Status status = LoadFont(bytes, font);
    EXPECT_EQ(status.code, c.code) << status.text;
    EXPECT_FALSE(status.text.empty());
    // Two presets are those of the good font loaded before; a reader that cleared or filled the
    // object before it was sure of the file would show another count or the wrong contents.
    EXPECT_EQ(font.Presets().size(), 2u) << "a failed read leaves the font as it was";
}

INSTANTIATE_TEST_SUITE_P(SoundFontReader, BrokenFontTest, ::testing::ValuesIn(BrokenCases()), test::CaseName());

// Odd fonts that still read: what cannot play is dropped with a warning
// that names it.
struct OddCase {
    const char* name;
    Breaker breakIt;
    std::vector<std::string> presets;  // what is left
    std::vector<std::string> warnings;  // texts found in the warnings given
};

// Name, start and end come first in the record, then the two loop ends: 20 bytes of name, and four
// for each position after it.
constexpr size_t kSampleEndField = 24;   // in an shdr record
constexpr size_t kLoopEndField = 32;
// A generator record is a two-byte operator and then its two-byte amount.
constexpr size_t kGeneratorAmountField = 2;

// The first two cases each take away all that one preset can play, so that preset goes and the
// other must stay. The third breaks a loop, which can be mended, so both presets remain.
const OddCase kOddCases[] = {
    {"SampleHeadersPastTheDataDropTheirPreset",
     [](sf2::Bytes& b, const sf2::Layout& l) {
         // Records 3 and 4 are Kick and Snare, the only samples the kit uses. Test Tone plays
         // samples 0 to 2 and is not touched.
         for (size_t s : {3, 4}) sf2::PutLe32(b, l.body("shdr") + s * kSf2SampleHeaderSize + kSampleEndField, 0xFFFFFF);
     },
     {"Test Tone"},
     {"sample 'Kick'", "lies past the sample data", "preset 128:000 'Test Kit' plays no sample; skipped"}},
    {"ZoneNamingAMissingInstrumentIsDropped",
     [](sf2::Bytes& b, const sf2::Layout& l) {
         // pgen: the preset global zone's two generators, then key range, then instrument
         SetLe16(b, l.body("pgen") + 3 * kSf2GeneratorSize + kGeneratorAmountField, 9);
     },
     {"Test Kit"},
     {"preset 000:000 'Test Tone' zone 1 names instrument 9 of 2", "preset 000:000 'Test Tone' plays no sample"}},
    {"LoopPastTheSampleIsPulledInside",
     [](sf2::Bytes& b, const sf2::Layout& l) {
         // The header holds absolute positions, so the sample's start is added. The loop then ends
         // 500 points past the end of a sample of 1000.
         sf2::PutLe32(b, l.body("shdr") + kLoopEndField, l.sampleStart.at("Tone L") + kTonePoints + 500);
     },
     {"Test Tone", "Test Kit"},
     {}},
};

class OddFontTest : public ::testing::TestWithParam<OddCase> {};

TEST_P(OddFontTest, ReadsWithWarnings)
{
    const OddCase& c = GetParam();
    sf2::Layout layout;
    sf2::Bytes bytes = sf2::Build(SmallFont(), &layout);
    c.breakIt(bytes, layout);
    SoundFont font;
    const Sf2Status status = LoadFont(bytes, font);
    ASSERT_TRUE(status.ok()) << status.text;
    std::vector<std::string> presets;
    for (const Sf2Preset& p : font.Presets()) presets.push_back(p.name);
    EXPECT_EQ(presets, c.presets);
    // Only the listed texts are looked for; further warnings do not fail the case, so an empty
    // list does not ask for silence.
    for (const std::string& text : c.warnings) EXPECT_TRUE(HasWarning(font.Warnings(), text)) << text;
    // Whatever is marked playable must hold start <= loopStart <= loopEnd <= end <= PointCount,
    // since later code reads points by these positions. Samples not marked playable may keep bad
    // positions and are passed over.
    for (const Sf2Sample& s : font.Samples()) {
        if (!s.playable) continue;
        EXPECT_LE(s.end, font.PointCount()) << s.name;
        EXPECT_LE(s.start, s.loopStart) << s.name;
        EXPECT_LE(s.loopStart, s.loopEnd) << s.name;
        EXPECT_LE(s.loopEnd, s.end) << s.name;
    }
}

INSTANTIATE_TEST_SUITE_P(SoundFontReader, OddFontTest, ::testing::ValuesIn(kOddCases), test::CaseName());

// ---- Tuning -------------------------------------------------------------------------

struct TuningCase {
    const char* name;
    double semitones;
    bool fits;
    int relativeNote, finetune;
};

// Finetune counts 128 to the semitone and does not go below zero here: -8.5 becomes -9 with 64
// added, not -8 with 64 taken off. For 2.9999 the fraction rounds to 128 of 128, which must carry
// into the next note as 3 and 0. Notes up to 95 fit, and 96 is refused.
const TuningCase kTuningCases[] = {
    {"NoShift", 0.0, true, 0, 0},
    {"OctaveDown", -12.0, true, -12, 0},
    {"HalfUp", 0.5, true, 0, 64},
    {"FractionBelowANoteCountsUpFromTheNoteUnder", -8.5, true, -9, 64},
    {"NearlyANoteCarriesIntoIt", 2.9999, true, 3, 0},
    {"HighestNote", 95.0, true, 95, 0},
    {"PastTheHighestNote", 96.0, false, 0, 0},
    {"PastTheLowestNote", -96.5, false, 0, 0},
};

class TuningTest : public ::testing::TestWithParam<TuningCase> {};

TEST_P(TuningTest, SplitsIntoNoteAndFinetune)
{
    const TuningCase& c = GetParam();
    XITuning t;
    ASSERT_EQ(TuningForShift(c.semitones, t), c.fits);
    // When the shift does not fit there is no split to compare.
    if (!c.fits) return;
    EXPECT_EQ(t.relativeNote, c.relativeNote);
    EXPECT_EQ(t.finetune, c.finetune);
}

INSTANTIATE_TEST_SUITE_P(SoundFontImport, TuningTest, ::testing::ValuesIn(kTuningCases), test::CaseName());

// ---- Importing the small font ---------------------------------------------------

std::vector<uint8_t> FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An XI read back from its bytes, at the offsets of the format; without
// `decode` only the headers and the length of the data are looked at.
struct ReadXI {
    explicit ReadXI(const std::string& path, bool decode = true) : bytes(FileBytes(path))
    {
        // Too short for the main header: `complete` stays false and nothing else is filled in.
        if (bytes.size() < kXIHeaderSize) return;
        std::memcpy(&header, bytes.data(), sizeof header);
        // All sample headers stand together before the first sample's data, so the data starts
        // after the last of them.
        size_t data = kXIHeaderSize + header.sampleCount * kXISampleHeaderSize;
        for (size_t i = 0; i < header.sampleCount; ++i) {
            XISampleHeader s;
            std::memcpy(&s, bytes.data() + kXIHeaderSize + i * kXISampleHeaderSize, sizeof s);
            samples.push_back(s);
            // One entry is added per sample even when nothing is decoded, so `points` and
            // `samples` share their indices.
            std::vector<int16_t> pts;
            uint16_t value = 0;
            for (size_t b = 0; decode && b + 1 < s.length && data + b + 1 < bytes.size(); b += 2) {
                // The data is delta coded: a little-endian 16-bit word is added to the running
                // value, which wraps at 65536. Stored words 0xFC18 and 20 give 64536 and 64556,
                // which read as signed are -1000 and -980, the first two points of ToneLeft.
                value = static_cast<uint16_t>(value + (bytes[data + b] | bytes[data + b + 1] << 8));
                pts.push_back(static_cast<int16_t>(value));
            }
            points.push_back(pts);
            // Steps by the length in the header, not by what was decoded, so the sum below also
            // holds when `decode` is false.
            data += s.length;
        }
        // True only when headers and sample lengths add up to the file size exactly, so missing
        // bytes and bytes left over both show.
        complete = data == bytes.size();
    }
    std::vector<uint8_t> bytes;
    XIHeader header{};
    std::vector<XISampleHeader> samples;
    std::vector<std::vector<int16_t>> points;
    bool complete = false;
};

// Imports a font into a temporary folder and keeps the summary and the warnings for the test to
// judge. GoogleTest makes a new fixture object for each test, so no test sees another's files or
// warnings.
class SoundFontImportTest : public ::testing::Test {
protected:
    // Goes through the reader first, as the import takes a loaded SoundFont. It returns void
    // because the ASSERT macros need that.
    void Import(const sf2::Bytes& bytes)
    {
        SoundFont font;
        const Sf2Status status = LoadFont(bytes, font);
        ASSERT_TRUE(status.ok()) << status.text;
        std::string error;
        ASSERT_TRUE(ImportSoundFont(font, dir_.path().string(), {}, summary_,
                                    [this](std::string_view w) { warnings_.emplace_back(w); }, error))
            << error;
    }
    std::string Path(const std::string& name) const { return dir_.Path(name); }

    test::TempDir dir_;
    Sf2ImportSummary summary_;
    std::vector<std::string> warnings_;
};

// What one XI sample header should hold. Lengths are in bytes and the points are 16-bit, so
// callers double their point counts.
struct SampleExpectation {
    const char* name;
    uint32_t length, loopStart, loopLength;  // bytes
    uint8_t type, volume, panning;
    int relativeNote, finetune;
    bool anyPanning = false;  // set by where its keys lie (a wide program's spread)
};

void ExpectSample(const XISampleHeader& s, const SampleExpectation& e)
{
    SCOPED_TRACE(e.name);
    // A name may fill its field with no zero at the end, so the length is bounded by the size of
    // the field.
    EXPECT_EQ(std::string(s.name, strnlen(s.name, kXINameSize)), e.name);
    EXPECT_EQ(uint32_t{s.length}, e.length);
    EXPECT_EQ(uint32_t{s.loopStart}, e.loopStart);
    EXPECT_EQ(uint32_t{s.loopLength}, e.loopLength);
    EXPECT_EQ(s.type, e.type);
    EXPECT_EQ(s.volume, e.volume);
    // Where panning depends on the keys the sample covers, the test checks its side instead of an
    // exact value.
    if (!e.anyPanning) EXPECT_EQ(s.panning, e.panning);
    EXPECT_EQ(s.relativeNote, e.relativeNote);
    EXPECT_EQ(s.finetune, e.finetune);
}

// Checks the whole path from zones to one XI: key map, tuning, mixed points and volume envelope.
// The numbers all come from the generators set in SmallFont.
TEST_F(SoundFontImportTest, ProgramXiFollowsTheZones)
{
    Import(sf2::Build(SmallFont()));
    const ReadXI xi(Path("gm/000-acoustic-grand-piano.xi"));
    ASSERT_TRUE(IsXIFile(Path("gm/000-acoustic-grand-piano.xi")));
    ASSERT_TRUE(xi.complete);
    EXPECT_EQ(std::string(xi.header.name, strnlen(xi.header.name, kXINameSize)), "Test Tone");
    // Four regions become two samples: the stereo halves are mixed into one, and the layer from
    // velocity 100 gets no sample of its own.
    ASSERT_EQ(xi.samples.size(), 2u);
    // The map covers 96 keys, so the preset's upper limit of key 100 lies beyond it; the split at
    // key 60 is what shows.
    for (int k = 0; k < 96; ++k) EXPECT_EQ(xi.header.keyMap[k], k < 60 ? 0 : 1) << "key " << k;

    // 8363 Hz at root 60, coarse 1 + 2: -9 semitones. The loop's tail is
    // dropped; 150 cB at 40 % is 6 dB, which goes into the points, the
    // sample at full volume. The halves mix as a player's mono mix of the
    // hard-panned pair has them: each at cos(pi / 4) of a centred voice.
    // They differ, so the program is wide: its keys spread, the low ones left.
    ExpectSample(xi.samples[0], {"Tone L", 2 * kToneLoopEnd, 2 * kToneLoopStart, 2 * (kToneLoopEnd - kToneLoopStart),
                                 0x11, 64, 0, -9, 0, true});
    // 16726 Hz is an octave up; root 72 by override, coarse 3, fine 50:
    // 12 + 48 - 72 + 3.5 = -8.5 semitones.
    ExpectSample(xi.samples[1], {"Bass", 1000, 0, 0, 0x10, 64, 0, -9, 64, true});
    // Centre is 128. The sample for the keys below 60 must sit well to the left, and the next line
    // asks the other one to lie right of centre.
    EXPECT_LT(xi.samples[0].panning, 64);
    EXPECT_GT(xi.samples[1].panning, 128);
    // 150 cB taken at 40 % is 60 cB, or 6 dB; a gain is 10 to the power of -cB / 200, here about
    // 0.501.
    const double gain = std::pow(10.0, -150 * 0.4 / 200);
    // Three points of the first period and the last point kept, as the sample ends with its loop
    // at 900. Point 57 is 140 on the left and 430 on the right: 570 * 0.7071 * 0.501 gives 202.
    for (uint32_t i : {0u, 1u, 57u, 899u})
        EXPECT_EQ(xi.points[0][i], std::lround((ToneLeft(i) + ToneRight(i)) * std::cos(std::numbers::pi / 4) * gain))
            << "point " << i;

    // Attack of 1 s to tick 50, then the 1 s decay falls 96 dB a second to
    // the sustain 100 cB down (9.6 dB), in two points: the first at tick 53
    // takes the level of its tick's middle, 1.07 s, 6.5 dB down (30); the
    // second holds 9.6 dB (21) from tick 55. The sustain comes after 1 s,
    // so the fadeout follows a release from anywhere: a quarter of the 1 s
    // release, 12.5 ticks (2621). Seven points fall the 38.4 dB left to 0 at
    // 1.1 + 0.4 s, tick 75; the first, at tick 58, is the level 0.07 s
    // into the release, 16.3 dB down (9.8).
    ASSERT_EQ(xi.header.volumePoints, 11);
    // Tick and level of the first five points, 50 ticks to the second; the rest of the release is
    // checked below by its shape alone.
    const int expected[][2] = {{0, 0}, {50, 64}, {53, 30}, {55, 21}, {58, 10}};
    for (size_t p = 0; p < std::size(expected); ++p) {
        EXPECT_EQ(xi.header.volumeEnvelope[p].x, expected[p][0]) << "point " << p;
        EXPECT_EQ(xi.header.volumeEnvelope[p].y, expected[p][1]) << "point " << p;
    }
    // Compares neighbours, so the last pair is points 9 and 10. The release may hold its level but
    // must not rise.
    for (int p = 4; p < 10; ++p) EXPECT_GE(xi.header.volumeEnvelope[p].y, xi.header.volumeEnvelope[p + 1].y);
    EXPECT_EQ(xi.header.volumeEnvelope[10].x, 75);
    EXPECT_EQ(xi.header.volumeEnvelope[10].y, 0);
    EXPECT_EQ(xi.header.volumeType, XIHeader::kEnvelopeOn | XIHeader::kEnvelopeSustain);
    // Counted from 0: the fourth point, tick 55, where the decay has reached its sustain level.
    EXPECT_EQ(xi.header.volumeSustain, 3);
    // 32768 / 12.5 ticks is 2621.44, cut to a whole number.
    EXPECT_EQ(xi.header.fadeout, 2621);
    EXPECT_EQ(xi.header.vibratoDepth, 0);  // the font has no vibrato
}

TEST_F(SoundFontImportTest, DrumXiKeepsSampleZeroEmptyAndTunesEachKey)
{
    Import(sf2::Build(SmallFont()));
    const ReadXI xi(Path("gm/drums-1.xi"));
    ASSERT_TRUE(xi.complete);
    EXPECT_EQ(std::string(xi.header.name, strnlen(xi.header.name, kXINameSize)), "Drums C3-E3 (36-40)");
    // Three kit keys plus the empty sample in front of them.
    ASSERT_EQ(xi.samples.size(), 4u);
    const XISampleHeader empty{};
    EXPECT_EQ(std::memcmp(&xi.samples[0], &empty, sizeof empty), 0);
    // Keys without a drum point at sample 0, which has no data, so they stay silent instead of
    // playing a neighbour's sound.
    for (int k = 0; k < 96; ++k) EXPECT_EQ(xi.header.keyMap[k], k == 36 ? 1 : k == 38 ? 2 : k == 40 ? 3 : 0) << "key " << k;
    // Type 0x10 is 16-bit data without a loop. The 300 points make 600 bytes, and with no pan set
    // the sample sits at the centre, 128.
    ExpectSample(xi.samples[1], {"Kick", 600, 0, 0, 0x10, 64, 128, -12, 0});
    // 22050 Hz, root 60, -20 cents: 4.584 semitones; key 40 adds 2 more.
    // Players keep a finetune to 1/16 semitone: 4 5/8 (80), and the points
    // are resampled by the 0.04 semitone left.
    ExpectSample(xi.samples[2], {"Snare", 400, 0, 0, 0x10, 64, 192, 4, 80});
    // The same font sample as key 38, yet an XI sample of its own, because tuning and panning
    // belong to the sample and not to the key. Key 38's pan of 250 out of 1000 moves it 64 steps,
    // from 128 to 192; this key has none.
    ExpectSample(xi.samples[3], {"Snare", 400, 0, 0, 0x10, 64, 128, 6, 80});
    EXPECT_EQ(summary_.drumXIs, 1);
    EXPECT_EQ(summary_.drumKeys, 3);
    EXPECT_TRUE(HasWarning(warnings_, "drum key 35 (B2) has no sound"));
}

// Every kit of the percussion bank gets drum XIs of its own, named by its
// program; where the font has more than the set holds, the kits General MIDI 2
// and GS name are kept before the others, and the rest are warned about.
TEST_F(SoundFontImportTest, EveryKitGetsItsOwnDrumXIsTheNamedOnesFirst)
{
    sf2::Font font = SmallFont();
    // Programs 1 to 25 join the kit at program 0 already in the font, which makes 26 kits on
    // offer. They all play the same instrument, so one XI is enough for each.
    for (int p = 1; p <= 25; ++p)
        font.presets.push_back({"Kit " + std::to_string(p), static_cast<uint16_t>(p), kSf2DrumBank,
                                {{{Value(sf2::kInstrument, 1)}}}});
    Import(sf2::Build(font));
    // This count leaves out the kit of program 0, while the count of XIs below includes its file;
    // hence the difference of one.
    EXPECT_EQ(summary_.drumKits, kMaxDrumKits - 1);
    EXPECT_EQ(summary_.drumXIs, kMaxDrumKits);
    ConvSettings s;
    ASSERT_TRUE(ReadPatchSetFile(summary_.patchSetPath, s));
    std::vector<int> programs;
    for (const DrumKit& kit : s.Kits) {
        programs.push_back(kit.program);
        EXPECT_EQ(kit.name, "Kit " + std::to_string(kit.program));
        // File names carry the program in three digits, such as drums-001-1.xi and drums-016-1.xi.
        // The padding here is enough for programs below 100.
        EXPECT_EQ(kit.xi[0], "gm/drums-" + std::string(kit.program < 10 ? "00" : "0") + std::to_string(kit.program) + "-1.xi");
        // The kit's three keys fit in its first XI, so the second slot stays blank.
        EXPECT_EQ(kit.xi[1], "");
        EXPECT_TRUE(IsXIFile(Path(kit.xi[0]))) << kit.xi[0];
    }
    // Thirteen of the 25 are kept, listed by program. That 16, 24 and 25 are here while 11 to 15
    // are not shows that places are not given out by number alone.
    EXPECT_EQ(programs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 24, 25}));
    // The kit of program 0 is the set's standard one and stands in DrumInst, not in the list of
    // kits.
    EXPECT_EQ(s.DrumInst[0], "gm/drums-1.xi");
    EXPECT_TRUE(HasWarning(warnings_, "drum kits 11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 22, 23 do not fit"));
}

TEST_F(SoundFontImportTest, PatchSetNamesEveryProgramAndReportsTheMissing)
{
    Import(sf2::Build(SmallFont()));
    ConvSettings set;
    ASSERT_TRUE(ReadPatchSetFile(Path("gm.svp"), set));
    EXPECT_EQ(summary_.patchSetPath, Path("gm.svp"));
    // Names are filled in for blank programs too: 127 has no preset in this font but still has its
    // name.
    EXPECT_EQ(set.Name[0], "Acoustic Grand Piano");
    EXPECT_EQ(set.Name[127], "Gunshot");
    // The set stores paths relative to its own folder, and ResolvePatchPath on the next line turns
    // them into full ones. This lets the folder be moved as a whole.
    EXPECT_EQ(set.Inst[0], "gm/000-acoustic-grand-piano.xi");
    EXPECT_EQ(ResolvePatchPath(set, set.Inst[0]), Path("gm/000-acoustic-grand-piano.xi"));
    for (int p = 1; p < kPrograms; ++p) EXPECT_EQ(set.Inst[p], "") << "program " << p;
    for (int p = 0; p < kPrograms; ++p) EXPECT_EQ(set.ModSens[p], 2);
    // Channels are counted from 1 here, as in the note tests further down.
    EXPECT_EQ(set.DrumChan, 10);
    EXPECT_EQ(set.DrumInst[0], "gm/drums-1.xi");
    EXPECT_EQ(set.DrumInst[1], "");
    EXPECT_EQ(summary_.programs, 1);
    // The font has a single melodic preset, so 128 - 1 programs are missing.
    EXPECT_EQ(summary_.missingPrograms.size(), 127u);
    EXPECT_TRUE(HasWarning(warnings_, "program 48 (String Ensemble 1) has no preset 0:48; left blank"));
}

TEST_F(SoundFontImportTest, LoopPastTheSampleIsPulledInsideWithAWarning)
{
    sf2::Layout layout;
    sf2::Bytes bytes = sf2::Build(SmallFont(), &layout);
    // Tone L is the first shdr record, so no record offset is needed. Tone R keeps its loop, which
    // is what makes the two halves differ.
    sf2::PutLe32(bytes, layout.body("shdr") + kLoopEndField, layout.sampleStart.at("Tone L") + kTonePoints + 500);
    Import(bytes);
    const ReadXI xi(Path("gm/000-acoustic-grand-piano.xi"));
    ASSERT_EQ(xi.samples.size(), 2u);
    // The halves no longer loop alike: their mix loops where it repeats,
    // after whole periods of the tones' 100 points, from where both loop.
    const XISampleHeader& s = xi.samples[0];
    EXPECT_EQ(std::string(s.name, strnlen(s.name, kXINameSize)), "Tone L");
    EXPECT_EQ(uint32_t{s.loopStart}, 2 * kToneLoopStart);
    EXPECT_GT(uint32_t{s.loopLength}, 0u);
    // Half the byte length is the count of points, which must be a multiple of the 100-point
    // period or the loop would click.
    EXPECT_EQ(uint32_t{s.loopLength} / 2 % 100, 0u);
    // Nothing is kept after the end of the loop, since a looping sample never plays it.
    EXPECT_EQ(uint32_t{s.length}, s.loopStart + s.loopLength);
    EXPECT_EQ(s.type, 0x11);
    EXPECT_TRUE(HasWarning(warnings_, "loop of sample 'Tone L' lay outside the sample; pulled inside"));
}

TEST_F(SoundFontImportTest, MissingKitLeavesTheDrumXIsEmpty)
{
    auto f = SmallFont();
    // The kit is the last preset in SmallFont, so this leaves the melodic one alone.
    f.presets.pop_back();
    Import(sf2::Build(f));
    ConvSettings set;
    ASSERT_TRUE(ReadPatchSetFile(Path("gm.svp"), set));
    for (const std::string& d : set.DrumInst) EXPECT_EQ(d, "");
    EXPECT_TRUE(HasWarning(warnings_, "no percussion preset"));
}

TEST_F(SoundFontImportTest, BankWithoutPresetsWritesNothing)
{
    SoundFont font;
    ASSERT_TRUE(LoadFont(sf2::Build(SmallFont()), font).ok());
    Sf2ImportOptions options;
    // SmallFont has presets in bank 0 and the drum bank, so a request for bank 8 finds nothing.
    options.bank = 8;
    std::string error;
    EXPECT_FALSE(ImportSoundFont(font, dir_.path().string(), options, summary_, {}, error));
    EXPECT_EQ(error, "the SoundFont has no preset in bank 8");
    // The refusal has to come before any folder or file is made, not after a clean-up of some of
    // them.
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// ---- A font that changes while it is read --------------------------------------------

struct ChangedFontCase {
    const char* name;
    // Changes the font at `path` (its layout as built): at once after it is
    // opened, or at the import's first warning, when program 0 is written.
    std::function<void(const std::string& path, const sf2::Layout&)> change;
    // False changes the file between Load and the import; true does it from inside the warning
    // callback, when part of the set has already been written and must be taken away again.
    bool duringTheImport;
    std::string reason;  // the start of the reason given with the file
};

class ChangedFontTest : public ::testing::TestWithParam<ChangedFontCase> {};

// Cuts the file through its path while the font holds it open. It returns void so that ASSERT can
// be used in it.
void Truncate(const std::string& path, off_t size)
{
    ASSERT_EQ(truncate(path.c_str(), size), 0);
}

// The sample data is read from the open file as the import asks for it: a
// font that shrinks or is written to meanwhile stops the import with the
// file and the reason, and leaves nothing behind (a mapping would have
// ended the process with SIGBUS).
TEST_P(ChangedFontTest, StopsTheImportAndLeavesNothing)
{
    const ChangedFontCase& c = GetParam();
    test::TempDir dir;
    // A folder of its own for the output, apart from the font, so that the listing at the end
    // cannot find small.sf2.
    const fs::path out = dir.path() / "set";
    sf2::Layout layout;
    const sf2::Bytes bytes = sf2::Build(SmallFont(), &layout);
    const std::string path = dir.Write("small.sf2", std::string(bytes.begin(), bytes.end()));
    SoundFont font;
    const Sf2Status status = SoundFont::Load(path, font);
    ASSERT_TRUE(status.ok()) << status.text;
    EXPECT_EQ(font.Path(), path);
    if (!c.duringTheImport) c.change(path, layout);

    Sf2ImportSummary summary;
    std::string error;
    bool changed = false;
    // Import warnings serve as the moment to change the file. The flag lets the change happen at
    // the first one alone, though more follow for the other missing programs.
    const auto warn = [&](std::string_view) {
        if (c.duringTheImport && !changed) c.change(path, layout);
        changed = true;
    };
    // The last failure outlives a single call, so an old one is cleared first; otherwise the
    // checks below could pass on a failure left by an earlier test.
    ClearFileFailure();
    EXPECT_FALSE(ImportSoundFont(font, out.string(), {}, summary, warn, error));
    EXPECT_EQ(error, "Can't read the SoundFont - " + path);
    ASSERT_TRUE(LastFileFailure().has_value());
    EXPECT_EQ(LastFileFailure()->path, path);
    // Only the start is compared, because the rest of the text may hold sizes that depend on the
    // font built.
    EXPECT_EQ(LastFileFailure()->reason.substr(0, c.reason.size()), c.reason) << LastFileFailure()->reason;
    ASSERT_TRUE(font.ReadFailure().has_value());
    std::vector<std::string> left;
    // The iterator throws if the folder does not exist, so this also expects the output folder
    // itself to be there, with nothing in it.
    for (const auto& entry : fs::recursive_directory_iterator(out)) left.push_back(entry.path().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

const ChangedFontCase kChangedFontCases[] = {
    {"ShrunkInsideTheSampleData",
     [](const std::string& path, const sf2::Layout& l) { Truncate(path, static_cast<off_t>(l.body("smpl") + 10)); }, false,
     "the file changed while it was read: it holds "},
    {"ShrunkToNothing", [](const std::string& path, const sf2::Layout&) { Truncate(path, 0); }, false,
     "the file changed while it was read: it holds 0 bytes now, "},
    {"ShrunkDuringTheImport",
     [](const std::string& path, const sf2::Layout& l) { Truncate(path, static_cast<off_t>(l.body("smpl"))); }, true,
     "the file changed while it was read: it holds "},
    // Written over in place, its size kept: the time it was written says so.
    {"WrittenOverInPlace",
     [](const std::string& path, const sf2::Layout& l) {
         // Opening for both reading and writing keeps the contents; opening for writing alone
         // would cut the file to nothing and turn this into a case of shrinking.
         std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
         file.seekp(static_cast<std::streamoff>(l.body("smpl")));
         const std::string zeros(64, '\0');
         file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
         // Closed before the time is set, because writing out the buffer afterwards would stamp
         // the file with the current time again.
         file.close();
         // The first entry is the access time, left alone, and the second the time of the last
         // write. It is put ten seconds ahead because a write right after opening could fall
         // within the same step of a coarse file clock.
         const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 10, 0}};
         ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
     },
     false, "the file changed while it was read: it was written to after it was opened"},
};
INSTANTIATE_TEST_SUITE_P(SoundFontImport, ChangedFontTest, ::testing::ValuesIn(kChangedFontCases), test::CaseName());

// A font read from its file gives the points a font from its bytes gives.
TEST(SoundFontReader, FileAndBytesReadTheSamePoints)
{
    test::TempDir dir;
    const sf2::Bytes bytes = sf2::Build(SmallFont());
    const std::string path = dir.Write("small.sf2", std::string(bytes.begin(), bytes.end()));
    SoundFont fromFile, fromBytes;
    ASSERT_TRUE(SoundFont::Load(path, fromFile).ok());
    ASSERT_TRUE(SoundFont::LoadBytes(bytes, fromBytes).ok());
    // Compared before the reads, so the two ranges below are known to be the same length.
    ASSERT_EQ(fromFile.PointCount(), fromBytes.PointCount());
    std::vector<int16_t> a, b;
    ASSERT_TRUE(fromFile.ReadPoints(0, fromFile.PointCount(), a));
    ASSERT_TRUE(fromBytes.ReadPoints(0, fromBytes.PointCount(), b));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(fromFile.ReadPoints(0, fromFile.PointCount() + 1, a));
    EXPECT_FALSE(fromFile.ReadFailure().has_value());  // a range outside the data is no failed read
}

// ---- A set from a real General MIDI font --------------------------------------------

// SEVRAK_TEST_SOUNDFONT names another font to judge, such as the one shipped.
std::string GmFont()
{
    // The variable wins over the usual place of the font. Nothing checks the path here; the
    // fixture skips its tests if no such file exists.
    if (const char* font = std::getenv("SEVRAK_TEST_SOUNDFONT")) return font;
    return "/usr/share/sounds/sf2/FluidR3_GM.sf2";
}
constexpr int kRenderRate = 48000;
constexpr uint16_t kDivision = 96;
// One quarter note is 96 ticks, and 500000 microseconds a quarter makes it half a second. The note
// starts after one beat and lasts four, from which kNoteStart and kNoteEnd follow; a change to any
// of these must be made to all.
constexpr uint32_t kBeat = kDivision;            // 0.5 s at 120 beats a minute
constexpr uint32_t kQuarterMicroseconds = 500000;
constexpr double kNoteStart = 0.5;               // seconds
constexpr double kNoteEnd = 2.5;

// Built once for every test of a run: it takes a second or two and a
// hundred megabytes.
class SoundFontGmSetTest : public ::testing::Test {
protected:
    // Leaves the pointer null when the font is absent, and SetUp then skips each test instead of
    // failing it.
    static void SetUpTestSuite()
    {
        if (fs::exists(GmFont())) set_ = std::make_unique<test::ImportedSet>(GmFont());
    }
    // Frees the set after the last test of a suite. The note tests are a suite of their own that
    // inherits both functions, so the set is made again for them.
    static void TearDownTestSuite() { set_.reset(); }
    void SetUp() override
    {
        if (!set_) GTEST_SKIP() << GmFont() << " is not here";
        // A problem met while the set was imported is kept as text and fails each test here, with
        // the text shown.
        ASSERT_EQ(set_->problem, "");
    }

    static std::string SetPath() { return set_->PatchSetPath(); }

    // Converts the song with the set into a module in the test's folder.
    std::string Convert(const std::vector<uint8_t>& song, ConvStats& stats)
    {
        // The steps depend on each other: the settings are read before the song, the channels are
        // counted from the loaded song, and the output path is set before the conversion. EXPECT
        // is used because a function returning a string cannot use ASSERT.
        ConvSettings settings;
        EXPECT_TRUE(ReadPatchSetFile(SetPath(), settings));
        MIDIfile midi(settings);
        EXPECT_TRUE(midi.LoadBytes(song)) << midi.MIDIErrorText();
        ConvXM engine(midi, settings);
        // Zero in the set means the number of channels is left open, so it is worked out from the
        // song. A number given by the set is kept.
        if (settings.Channels == 0) settings.Channels = static_cast<int16_t>(engine.CalcChannels());
        const std::string module = dir_.Path("song.xm");
        engine.SetOutputPath(module);
        EXPECT_TRUE(engine.Convert()) << engine.ConvErrorText();
        EXPECT_TRUE(engine.WriteXM()) << engine.ConvErrorText();
        stats = engine.Stats();
        return module;
    }

    static inline std::unique_ptr<test::ImportedSet> set_;
    test::TempDir dir_;
};

// Plays a module into mono samples from -1 to 1. The result is shorter than asked if the module
// ends first, so a caller must check its size before it indexes far into it.
std::vector<float> Render(const std::string& module, double seconds)
{
    test::PlayedModule played(module);
    std::vector<float> wave(static_cast<size_t>(seconds * kRenderRate));
    size_t done = 0;
    while (done < wave.size()) {
        // A read may return fewer points than asked, so it goes on from where the last one
        // stopped. Zero means the song is over, and without the break the loop would never end.
        const size_t got = played.module().read(kRenderRate, wave.size() - done, wave.data() + done);
        if (got == 0) break;
        done += got;
    }
    wave.resize(done);
    return wave;
}

struct PlayedNoteCase {
    const char* name;
    int program;  // -1: a drum on channel 10
    int key;
};

// The pitched notes all use key 69, the A at 440 Hz, because the test measures its cents against
// 440. Key 38 is the acoustic snare of the General MIDI drum map.
const PlayedNoteCase kPlayedNotes[] = {
    {"AcousticGrandPiano", 0, 69},
    {"StringEnsemble", 48, 69},
    {"Trumpet", 56, 69},
    {"Flute", 73, 69},
    {"AcousticSnare", -1, 38},
};

class SoundFontGmSetNoteTest : public SoundFontGmSetTest, public ::testing::WithParamInterface<PlayedNoteCase> {};

// One note from half a second to two and a half seconds, at 120 beats a minute.
smf::Bytes OneNote(const PlayedNoteCase& c)
{
    // Channel 10 is where General MIDI keeps its drums; the notes there choose the sound by key,
    // so no program is sent for them.
    const int channel = c.program < 0 ? 10 : 1;
    smf::Track t;
    t.tempo(0, kQuarterMicroseconds);
    if (c.program >= 0) t.program(0, channel, c.program);
    // The times are distances from the event before: on after 96 ticks, off 384 later, and the end
    // of the track 96 after that.
    t.noteOn(kBeat, channel, c.key, 100).noteOff(4 * kBeat, channel, c.key).end(kBeat);
    return smf::File(0, kDivision, {t});
}

TEST_P(SoundFontGmSetNoteTest, SoundsAtItsTimeAndPitch)
{
    const PlayedNoteCase& c = GetParam();
    ConvStats stats;
    // Rendering stops where the note is released, so its fading tail is not part of the checks.
    const std::vector<float> wave = Render(Convert(OneNote(c), stats), kNoteEnd);
    EXPECT_EQ(stats.notes, 1);
    // The pitch check below starts at one second, so the wave must reach well beyond it.
    ASSERT_GT(wave.size(), static_cast<size_t>(2.0 * kRenderRate));

    float peak = 0;
    for (float v : wave) peak = std::max(peak, std::abs(v));
    ASSERT_GT(peak, 0.005f) << "the note is audible";
    // The onset is the first point to reach a tenth of the peak. Being relative, it works for
    // quiet and loud instruments alike, and the 30 ms allowed leave room for a soft attack.
    size_t onset = 0;
    while (onset < wave.size() && std::abs(wave[onset]) < 0.1f * peak) ++onset;
    EXPECT_NEAR(static_cast<double>(onset) / kRenderRate, kNoteStart, 0.03);
    // Stops 10 ms before the note is due, so a slightly early start is not taken for noise.
    for (size_t i = 0; i < static_cast<size_t>((kNoteStart - 0.01) * kRenderRate); ++i)
        ASSERT_LT(std::abs(wave[i]), 1e-3f) << "silence before the note, at point " << i;
    // A snare has no clear fundamental, so a drum is judged by its time and level alone.
    if (c.program < 0) return;

    // A steady second in the middle of the note.
    const double hz = test::Fundamental(wave, static_cast<size_t>(1.0 * kRenderRate), kRenderRate / 2, kRenderRate);
    // There are 1200 cents to an octave, so the limit of 15 is about 3.8 Hz around 440.
    const double cents = 1200 * std::log2(hz / 440.0);
    EXPECT_LT(std::abs(cents), 15.0) << hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(SoundFontImport, SoundFontGmSetNoteTest, ::testing::ValuesIn(kPlayedNotes), test::CaseName());

TEST_F(SoundFontGmSetTest, EveryProgramAndDrumIsAnXi)
{
    EXPECT_EQ(set_->summary.programs, kPrograms);
    EXPECT_TRUE(set_->summary.missingPrograms.empty());
    // Both ends of the drum range count, hence the + 1. The font may cover more keys than General
    // MIDI names, so this is a lower bound.
    EXPECT_GE(set_->summary.drumKeys, kGmLastDrumKey - kGmFirstDrumKey + 1);
    ConvSettings set;
    ASSERT_TRUE(ReadPatchSetFile(SetPath(), set));
    int drums = 0;
    // Blank slots are allowed, as a kit may need fewer XIs than the set has room for, but at least
    // one has to be filled.
    for (const std::string& d : set.DrumInst)
        if (!d.empty()) {
            ++drums;
            EXPECT_TRUE(IsXIFile(ResolvePatchPath(set, d))) << d;
        }
    EXPECT_GE(drums, 1);
    for (int p = 0; p < kPrograms; ++p) {
        ASSERT_FALSE(set.Inst[p].empty()) << "program " << p;
        const std::string path = ResolvePatchPath(set, set.Inst[p]);
        EXPECT_TRUE(IsXIFile(path)) << path;
        // Decoding is turned off: the lengths in the headers are enough to show that a file is
        // whole, and 128 programs hold a great deal of sample data.
        EXPECT_TRUE(ReadXI(path, false).complete) << path;
    }
}

TEST_F(SoundFontGmSetTest, ExampleSongLosesNoInstrumentsOrDrums)
{
    // Goes up three levels from this source file, past instruments and tests, to the root of the
    // project.
    const fs::path song = fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples/sevrak-demo.mid";
    if (!fs::exists(song)) GTEST_SKIP() << song << " is not here";
    ConvStats stats;
    Convert(FileBytes(song.string()), stats);
    // Without any notes the two checks for losses below would pass while proving nothing.
    EXPECT_GT(stats.notes, 0);
    EXPECT_EQ(stats.lostInstruments, 0);
    EXPECT_EQ(stats.lostDrums, 0);
}

} // namespace
} // namespace sevrak
