// An XI's envelope and fadeout count ticks of a module at 125 BPM; the module
// writer retimes them to the module's own tick, so that a hand-made
// instrument's attack and release last as many seconds at any MIDI tempo.
// Judged by what libopenmpt and libxmp play.
#include <gtest/gtest.h>

#include <xmp.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/conv_xm.h"
#include "instruments/xi_file.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/contour.h"
#include "tests/support/conversion.h"
#include "tests/support/module_timing.h"
#include "tests/support/pitch.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

constexpr int kRate = test::kContourRate;
constexpr double kSongSeconds = 10;  // longer than any song here
constexpr uint16_t kDivision = 96;
constexpr double kHeldSeconds = 1.0;
constexpr int kKey = 60;

struct EnvelopeCase {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> points;  // ticks at 125 BPM, level
    int sustain;                                        // -1 for none
    uint16_t fadeout;
    bool afterRelease;    // the half level is timed from the key-off, else from the note's start
    double halfSeconds;   // when the note has fallen (or risen) to half its held level
};

// 20 ms a tick: a rise over 25 ticks passes half at 0.25 s; a fall from the
// sustain point over 25 ticks likewise; a fadeout of 1024 ends a note in
// 32 ticks, half of it after 0.32 s.
const EnvelopeCase kCases[] = {
    {"AttackByEnvelope", {{0, 0}, {25, 64}}, -1, 0, false, 0.25},
    {"ReleaseByEnvelope", {{0, 64}, {25, 0}}, 0, 0, true, 0.25},
    {"ReleaseByFadeout", {{0, 64}}, 0, 1024, true, 0.32},
};

std::string WriteXI(const test::TempDir& dir, const EnvelopeCase& k)
{
    // A looped square wave at full level.
    xi::Sample square{.name = "square", .points = {}, .loopType = 1};
    for (int i = 0; i < 64; ++i) square.points.push_back(i < 32 ? 100 : -100);
    square.loopLength = 64;
    xi::Instrument instrument{.name = "hand-made", .samples = {square}};
    xi::Bytes bytes = xi::Build(instrument);
    for (size_t i = 0; i < k.points.size(); ++i) {
        xi::PutLe16(bytes, 162 + 4 * i, k.points[i].first);
        xi::PutLe16(bytes, 164 + 4 * i, k.points[i].second);
    }
    bytes[258] = static_cast<uint8_t>(k.points.size());
    bytes[260] = static_cast<uint8_t>(std::max(k.sustain, 0));
    bytes[266] = static_cast<uint8_t>(XIHeader::kEnvelopeOn | (k.sustain >= 0 ? XIHeader::kEnvelopeSustain : 0));
    bytes[268] = bytes[269] = bytes[270] = bytes[271] = 0;  // no vibrato
    xi::PutLe16(bytes, 272, k.fadeout);
    return dir.Write("hand-made.xi", std::string(bytes.begin(), bytes.end()));
}

// One note held a second at `bpm` beats a minute, and two seconds more of song.
smf::Bytes OneNote(int bpm)
{
    const auto ticks = [&](double seconds) { return static_cast<uint32_t>(std::lround(seconds * bpm / 60 * kDivision)); };
    smf::Track t;
    t.tempo(0, static_cast<uint32_t>(std::lround(60e6 / bpm)))
        .program(0, 1, 0)
        .controller(0, 1, 7, 127)
        .controller(0, 1, 11, 127)
        .noteOn(0, 1, kKey, 127)
        .noteOff(ticks(kHeldSeconds), 1, kKey)
        .controller(ticks(2.0), 1, 11, 127);
    return smf::File(0, kDivision, {t.end()});
}

std::vector<float> RenderXmp(const std::string& path)
{
    std::unique_ptr<std::remove_pointer_t<xmp_context>, decltype(&xmp_free_context)> xmp(xmp_create_context(),
                                                                                        xmp_free_context);
    std::vector<float> out;
    if (xmp_load_module(xmp.get(), path.c_str()) != 0) return out;
    if (xmp_start_player(xmp.get(), kRate, XMP_FORMAT_MONO) == 0) {
        xmp_frame_info info{};
        while (xmp_play_frame(xmp.get()) == 0) {
            xmp_get_frame_info(xmp.get(), &info);
            if (info.loop_count > 0) break;
            const auto* samples = static_cast<const int16_t*>(info.buffer);
            for (int i = 0; i < info.buffer_size / 2; ++i) out.push_back(samples[i] / 32768.0f);
        }
        xmp_end_player(xmp.get());
    }
    xmp_release_module(xmp.get());
    return out;
}

// The level of 5 ms windows, and the first time from `from` seconds on
// that it passes half of the held level (the loudest window), rising or falling.
double HalfLevelSeconds(const std::vector<float>& x, double from, bool falling)
{
    constexpr size_t kWindow = kRate / 200;
    std::vector<double> levels;
    for (size_t at = 0; at + kWindow <= x.size(); at += kWindow) levels.push_back(test::Rms(x, at, kWindow));
    double held = 0;
    for (double l : levels) held = std::max(held, l);
    for (auto i = static_cast<size_t>(from * 200); i < levels.size(); ++i)
        if (falling ? levels[i] < held / 2 : levels[i] >= held / 2) return (i + 0.5) / 200.0;
    return -1;
}

class EnvelopeTimeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(EnvelopeTimeTest, LastsAsManySecondsAtEveryTempo)
{
    const EnvelopeCase& k = GetParam();
    for (int bpm : {40, 200}) {
        SCOPED_TRACE("MIDI tempo " + std::to_string(bpm));
        test::TempDir dir;
        ConvSettings settings;
        settings.Channels = 2;
        settings.DrumChan = 0;
        settings.Inst[0] = WriteXI(dir, k);
        settings.Quantize = ConvSettings::kQuantize16th;
        test::Conversion c(OneNote(bpm), settings);
        ASSERT_TRUE(c.Convert()) << c.error;
        const std::string path = dir.Path("song.xm");
        c.engine->SetOutputPath(path);
        ASSERT_TRUE(c.engine->WriteXM()) << c.engine->ConvErrorText();
        // Players step an envelope once a tick, from the tick after the
        // note's: two ticks of the module and a window.
        const double tolerance = 2 * c.Header().tickSeconds + 0.005;
        const double expected = k.halfSeconds + (k.afterRelease ? kHeldSeconds : 0);
        const double from = k.afterRelease ? kHeldSeconds : 0;
        const std::vector<float> openmpt = test::RenderModuleOnce(test::ReadModule(path), kSongSeconds);
        EXPECT_NEAR(HalfLevelSeconds(openmpt, from, k.afterRelease), expected, tolerance) << "libopenmpt";
        EXPECT_NEAR(HalfLevelSeconds(RenderXmp(path), from, k.afterRelease), expected, tolerance) << "libxmp";
    }
}

INSTANTIATE_TEST_SUITE_P(HandMadeXI, EnvelopeTimeTest, ::testing::ValuesIn(kCases), test::CaseName());

// What the writer does to the fields that count ticks, at twice the reference tick's length.
TEST(RetimeXIHeader, ScalesTicksAndKeepsFieldsInRange)
{
    XIHeader h = NewXIHeader("x", 1);
    const uint16_t xs[] = {0, 1, 2, 3, 20000};
    for (size_t i = 0; i < std::size(xs); ++i) h.volumeEnvelope[i].x = xs[i];
    h.volumePoints = 5;
    h.volumeSustain = 4;
    h.volumeType = XIHeader::kEnvelopeOn | XIHeader::kEnvelopeSustain;
    h.fadeout = 4095;
    h.vibratoRate = 63;
    h.vibratoSweep = 1;
    h.vibratoDepth = 9;
    RetimeXIHeader(h, 2 * kXIReferenceTickSeconds);
    // 0, 0.5, 1, 1.5 round to 0, 1 (0.5 away from zero), 1 and 2: kept rising, 0 1 2 3.
    EXPECT_EQ(h.volumeEnvelope[0].x, 0);
    EXPECT_EQ(h.volumeEnvelope[1].x, 1);
    EXPECT_EQ(h.volumeEnvelope[2].x, 2);
    EXPECT_EQ(h.volumeEnvelope[3].x, 3);
    EXPECT_EQ(h.volumeEnvelope[4].x, 10000);
    EXPECT_EQ(h.fadeout, 4095);   // a longer tick takes more off each
    EXPECT_EQ(h.vibratoRate, 63);
    EXPECT_EQ(h.vibratoSweep, 1);  // 0.5 ticks, but a sweep stays
    EXPECT_EQ(h.vibratoDepth, 9);

    // At a tick an eighth as long, the last point passes what players keep.
    RetimeXIHeader(h, kXIReferenceTickSeconds / 8);
    EXPECT_EQ(h.volumePoints, 4);
    EXPECT_EQ(h.volumeType, XIHeader::kEnvelopeOn);  // the sustain point went with it
    EXPECT_EQ(h.fadeout, 512);
    EXPECT_EQ(h.vibratoRate, 8);
    EXPECT_EQ(h.vibratoSweep, 8);
}

// A module tick so short that even the first point passes the last position
// players keep leaves no point: the envelope is off, not on without points.
TEST(RetimeXIHeader, FirstPointPushedPastTheLastTickTurnsTheEnvelopeOff)
{
    XIHeader h = NewXIHeader("x", 1);
    h.panningEnvelope[0] = {};
    h.panningEnvelope[0].x = 5000;
    h.panningEnvelope[1].x = 5010;
    h.panningPoints = 2;
    h.panningSustain = 1;
    h.panningType = XIHeader::kEnvelopeOn | XIHeader::kEnvelopeSustain;
    RetimeXIHeader(h, kXIReferenceTickSeconds / 8);
    EXPECT_EQ(h.panningPoints, 0);
    EXPECT_EQ(h.panningType, 0);
    EXPECT_EQ(h.panningSustain, 0);
    EXPECT_EQ(h.panningEnvelope[0].x, 0);
}

} // namespace
} // namespace sevrak
