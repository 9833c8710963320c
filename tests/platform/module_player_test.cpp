// The module player through SDL's "disk" driver: what it sends is what
// libopenmpt renders of the bytes, it ends by itself at the song's end, and
// a driver that cannot open is no sound device.
#include "platform/module_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/support/module_audio.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using namespace std::chrono_literals;

class ModulePlayerTest : public ::testing::Test {
protected:
    // SetModuleAudio sets state that outlasts a single player, so the default settings go back in
    // after each test and no driver or output path carries over to the next.
    void TearDown() override { SetModuleAudio({}); }

    std::vector<uint8_t> ShortModule()
    {
        std::vector<uint8_t> bytes = test::ShortModule(dir_);
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a vector cannot do.
        EXPECT_FALSE(bytes.empty());
        return bytes;
    }

    test::TempDir dir_;
};

TEST_F(ModulePlayerTest, SendsWhatLibopenmptRendersAndEndsAtTheSongsEnd)
{
    const std::vector<uint8_t> module = ShortModule();
    const std::string output = dir_.Path("played.raw");
    SetModuleAudio({.driver = "disk", .file = output, .diskDelayMs = 0});
    // The callback may run on another thread while this one polls, so the counter is atomic.
    std::atomic<int> ends = 0;
    ModulePlayer player;
    ASSERT_EQ(player.Play(module, [&] { ++ends; }), kModuleOk);
    EXPECT_TRUE(player.IsPlaying());
    // At most 4000 naps of 5 ms, about 20 seconds: a notification that never comes fails the next
    // assertion instead of hanging the test.
    for (int waited = 0; ends == 0 && waited < 20000; waited += 5) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(ends, 1);
    EXPECT_FALSE(player.IsPlaying());
    player.Stop();

    const std::vector<float> sent = test::ReadFloats(output);
    const std::vector<float> rendered = test::RenderModule(module);
    const std::span<const float> heard = test::Sounding(sent), expected = test::Sounding(rendered);
    // At least half a second of sound must be expected, or two nearly empty recordings would pass
    // as equal.
    ASSERT_GT(expected.size(), kModuleRate / 2 * test::kStereo);
    // The two lengths may differ by up to the first row's duration. They are counted in single
    // samples, so the difference is divided by the channels to compare it in frames.
    const double rowFrames = test::FirstRowSeconds(module) * kModuleRate;
    EXPECT_LE(std::abs(static_cast<double>(heard.size()) - static_cast<double>(expected.size())) / test::kStereo,
              rowFrames);
    EXPECT_LE(test::LargestDifference(heard, expected), 1e-6f);
    EXPECT_EQ(ends, 1);  // once, and not again at the Stop
}

TEST_F(ModulePlayerTest, StopSilencesAtOnceWithoutANotification)
{
    const std::vector<uint8_t> module = ShortModule();
    const std::string output = dir_.Path("stopped.raw");
    SetModuleAudio({.driver = "disk", .file = output});  // in real time
    std::atomic<int> ends = 0;
    ModulePlayer player;
    ASSERT_EQ(player.Play(module, [&] { ++ends; }), kModuleOk);
    // Long enough for the song to be under way, yet too short for it to finish in real time, so
    // the output must stay shorter than the full render.
    std::this_thread::sleep_for(100ms);
    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    // Measured after Stop has returned: a device still running would make the file grow during the
    // next pause.
    const size_t written = test::ReadFloats(output).size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(test::ReadFloats(output).size(), written);  // the device is closed
    EXPECT_LT(written, test::RenderModule(module).size());
    EXPECT_EQ(ends, 0);
}

TEST_F(ModulePlayerTest, WhatCannotPlaySaysWhyAndTheNextPlayMayWork)
{
    const std::vector<uint8_t> module = ShortModule();
    // One player goes through all three attempts, so a failure that left it in a bad state would
    // show in the last one.
    ModulePlayer player;
    SetModuleAudio({.driver = "sevrak-no-such-driver"});
    EXPECT_EQ(player.Play(module, {}), kModuleNoAudioOutput);
    EXPECT_FALSE(player.IsPlaying());
    const std::vector<uint8_t> text = {'n', 'o', ' ', 'm', 'o', 'd', 'u', 'l', 'e'};
    SetModuleAudio({.driver = "disk", .file = dir_.Path("again.raw"), .diskDelayMs = 0});
    EXPECT_EQ(player.Play(text, {}), kModuleUnreadable);
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_EQ(player.Play(module, {}), kModuleOk);
    player.Stop();
}

} // namespace
} // namespace sevrak
