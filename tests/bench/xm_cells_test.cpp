// The fidelity report's reading of note cells, on modules built here byte by
// byte, and the bounds of the played note it counts as unplayable, held
// against what libopenmpt and libxmp render.
#include "bench/xm_cells.h"

#include <gtest/gtest.h>
#include <libopenmpt/libopenmpt.h>
#include <xmp.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace sevrak::bench {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, int v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v)
{
    Put16(b, static_cast<int>(v & 0xFFFF));
    Put16(b, static_cast<int>(v >> 16));
}
void PutText(Bytes& b, const std::string& s, size_t n)
{
    for (size_t i = 0; i < n; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
}

struct TestSample {
    int volume = 64;
    int finetune = 0;
    int relativeNote = 0;
};

// One pattern of `rows` rows, written unpacked, and one instrument per
// entry of `instruments`, each with its samples (a looped square wave) and
// key k playing sample keyMap[k].
struct TestModule {
    int channels = 2;
    int rows = 4;
    std::vector<XmCell> cells;  // rows * channels
    struct Instrument {
        std::vector<TestSample> samples;
        std::array<uint8_t, 96> keyMap{};
    };
    std::vector<Instrument> instruments;

    Bytes Build() const
    {
        Bytes b;
        PutText(b, "Extended Module: ", 17);
        PutText(b, "cells", 20);
        b.push_back(0x1A);
        PutText(b, "test", 20);
        Put16(b, 0x0104);
        Put32(b, 276);
        Put16(b, 1);  // song length
        Put16(b, 0);
        Put16(b, channels);
        Put16(b, 1);
        Put16(b, static_cast<int>(instruments.size()));
        Put16(b, 1);  // linear frequencies
        Put16(b, 6);
        Put16(b, 125);
        PutText(b, "", 256);
        Put32(b, 9);
        b.push_back(0);
        Put16(b, rows);
        Put16(b, static_cast<int>(cells.size() * 5));
        for (const XmCell& c : cells) b.insert(b.end(), {c.note, c.instrument, c.volume, c.effect, c.param});
        constexpr int kPoints = 64;
        for (const Instrument& ins : instruments) {
            const size_t start = b.size();
            Put32(b, 263);
            PutText(b, "ins", 22);
            b.push_back(0);
            Put16(b, static_cast<int>(ins.samples.size()));
            Put32(b, 40);
            b.insert(b.end(), ins.keyMap.begin(), ins.keyMap.end());
            while (b.size() < start + 263) b.push_back(0);
            for (const TestSample& s : ins.samples) {
                Put32(b, kPoints);
                Put32(b, 0);
                Put32(b, kPoints);
                b.push_back(static_cast<uint8_t>(s.volume));
                b.push_back(static_cast<uint8_t>(static_cast<int8_t>(s.finetune)));
                b.push_back(1);  // forward loop, 8-bit
                b.push_back(128);
                b.push_back(static_cast<uint8_t>(static_cast<int8_t>(s.relativeNote)));
                b.push_back(0);
                PutText(b, "", 22);
            }
            for (size_t s = 0; s < ins.samples.size(); ++s) {
                int last = 0;
                for (int i = 0; i < kPoints; ++i) {
                    const int v = i < kPoints / 2 ? 100 : -100;
                    b.push_back(static_cast<uint8_t>(static_cast<int8_t>(v - last)));
                    last = v;
                }
            }
        }
        return b;
    }
};

TEST(XmCells, CountsSilentAndUnplayableNotes)
{
    TestModule t;
    t.channels = 2;
    t.rows = 4;
    t.cells.assign(8, {});
    // Instrument 1: keys below 48 play a full sample, the rest a silent one
    // an octave and a half down.
    TestModule::Instrument one;
    one.samples = {{64, 0, 0}, {0, 0, -18}};
    for (int k = 48; k < 96; ++k) one.keyMap[k] = 1;
    // Instrument 2: tuned five octaves up.
    TestModule::Instrument two;
    two.samples = {{40, 0, 60}};
    t.instruments = {one, two};
    auto cell = [&](int row, int channel) -> XmCell& { return t.cells[row * t.channels + channel]; };
    cell(0, 0) = {49, 1, 0x10, 0, 0};  // volume column 0: silent
    cell(1, 0) = {49, 1, 0x50, 0, 0};  // full
    cell(2, 0) = {20, 0, 0, 0x0C, 0};  // no instrument: its volume, then C00: silent
    cell(3, 0) = {60, 1, 0, 0, 0};     // the silent sample at its own volume: silent
    cell(0, 1) = {70, 2, 0, 0, 0};     // played 69 + 60 = 129: unplayable, at 40
    cell(1, 1) = {0, 2, 0x20, 0, 0};   // instrument only: volume 16 for what follows
    cell(2, 1) = {58, 0, 0, 0, 0};     // played 117, at 16
    cell(3, 1) = {97, 0, 0, 0, 0};     // key-off: no note
    const Bytes bytes = t.Build();
    const XmModule m = ReadXmCells(bytes);
    ASSERT_TRUE(m.ok);
    const std::vector<PlayedCell> cells = PlayedCells(m);
    ASSERT_EQ(cells.size(), 6u);
    struct Want {
        int64_t row;
        int channel, volume, played;
        bool silent, unplayable;
    };
    const Want want[] = {{0, 0, 0, 30, true, false},  {0, 1, 40, 129, false, true}, {1, 0, 64, 30, false, false},
                         {2, 0, 0, 19, true, false},  {2, 1, 40, 117, false, false}, {3, 0, 0, 41, true, false}};
    for (size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cells[i].songRow, want[i].row);
        EXPECT_EQ(cells[i].channel, want[i].channel);
        EXPECT_EQ(cells[i].playedNote, want[i].played);
        EXPECT_EQ(cells[i].Silent(), want[i].silent);
        EXPECT_EQ(cells[i].Unplayable(), want[i].unplayable);
        if (i != 4) EXPECT_EQ(cells[i].volume, want[i].volume);
    }
    // The instrument-only cell set volume 16 for the note after it.
    EXPECT_EQ(cells[4].volume, 16);
}

// One note at `note` on a sample tuned `relativeNote` and `finetune` away.
Bytes OneNote(int note, int relativeNote, int finetune)
{
    TestModule t;
    t.rows = 16;
    t.cells.assign(32, {});
    t.cells[0] = {static_cast<uint8_t>(note), 1, 0, 0, 0};
    TestModule::Instrument ins;
    ins.samples = {{64, finetune, relativeNote}};
    t.instruments = {ins};
    return t.Build();
}

double OpenMptLevel(const Bytes& b)
{
    std::unique_ptr<openmpt_module, decltype(&openmpt_module_destroy)> mod(
        openmpt_module_create_from_memory2(b.data(), b.size(), &openmpt_log_func_silent, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr),
        openmpt_module_destroy);
    if (!mod) return -1;
    std::vector<float> wave(48000 / 2);
    const size_t got = openmpt_module_read_float_mono(mod.get(), 48000, wave.size(), wave.data());
    double sum = 0;
    for (size_t i = 0; i < got; ++i) sum += double{wave[i]} * wave[i];
    return got ? std::sqrt(sum / double(got)) : 0;
}

double XmpLevel(const Bytes& b)
{
    std::unique_ptr<std::remove_pointer_t<xmp_context>, decltype(&xmp_free_context)> ctx(xmp_create_context(),
                                                                                        xmp_free_context);
    if (xmp_load_module_from_memory(ctx.get(), b.data(), static_cast<long>(b.size())) != 0) return -1;
    xmp_start_player(ctx.get(), 44100, 0);
    xmp_frame_info info{};
    double sum = 0;
    long count = 0;
    for (int frame = 0; frame < 20 && xmp_play_frame(ctx.get()) == 0; ++frame) {
        xmp_get_frame_info(ctx.get(), &info);
        const auto* s = static_cast<const int16_t*>(info.buffer);
        for (int i = 0; i < info.buffer_size / 2; ++i) sum += double{s[i]} * s[i] / (32768.0 * 32768.0);
        count += info.buffer_size / 2;
    }
    xmp_end_player(ctx.get());
    xmp_release_module(ctx.get());
    return count ? std::sqrt(sum / double(count)) : 0;
}

TEST(XmCells, PlayersPlayTheBoundsAndNothingPast)
{
    // (cell note, relative note): played notes at and just past each bound,
    // reached from either end of the cell's range.
    struct Case {
        int note, relative;
    };
    const Case cases[] = {{1, 0},   {1, -1},  {13, -12}, {13, -13}, {96, 23}, {96, 24},
                          {49, 70}, {49, 71}, {1, 118},  {1, 119},  {96, -95}, {96, -96}};
    for (const Case& c : cases)
        for (int finetune : {-128, 0, 127}) {
            const int played = c.note - 1 + c.relative;
            const bool inside = played >= kLowestPlayedNote && played <= kHighestPlayedNote;
            SCOPED_TRACE("played " + std::to_string(played) + " finetune " + std::to_string(finetune));
            const Bytes b = OneNote(c.note, c.relative, finetune);
            const XmModule m = ReadXmCells(b);
            ASSERT_TRUE(m.ok);
            const std::vector<PlayedCell> cells = PlayedCells(m);
            ASSERT_EQ(cells.size(), 1u);
            EXPECT_EQ(cells[0].Unplayable(), !inside);
            const double mpt = OpenMptLevel(b), xmp = XmpLevel(b);
            // libopenmpt also plays one below C-0; libxmp does not.
            EXPECT_EQ(mpt > 1e-3, inside || played == kLowestPlayedNote - 1) << "libopenmpt rms " << mpt;
            EXPECT_EQ(xmp > 1e-3, inside) << "libxmp rms " << xmp;
        }
}

} // namespace
} // namespace sevrak::bench
