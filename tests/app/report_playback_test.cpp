// The report's two players: what each press does, one sound at a time, the
// module made once, the players' ends handed back through the shell, and
// what is said when a player cannot start. The module goes to SDL's "disk"
// driver, the MIDI file to FluidSynth's "file" driver, both into the test's
// folder.
#include "app/report_playback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scripts/smf_writer.h"
#include "tests/support/module_audio.h"
#include "tests/support/scratch_files.h"
#include "tests/support/soundless.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using namespace std::chrono_literals;

class ReportPlaybackTest : public ::testing::Test {
protected:
    ReportPlaybackTest()
    {
        module_ = test::ShortModule(dir_);
        // Ten minutes: it plays on until the test stops it.
        midiFile_ = dir_.Path("long.mid");
        EXPECT_TRUE(smf::WriteFile(midiFile_, smf::File(0, 96, {smf::Track().noteOn(0, 1, 60, 100).end(96 * 1200)})));
        WithSound(true);
    }
    ~ReportPlaybackTest() override
    {
        SetModuleAudio({});
        SetPreviewAudio({});
    }

    void WithSound(bool device, int diskDelayMs = -1)
    {
        SetModuleAudio(device ? ModuleAudio{"disk", dir_.Path("module.raw"), diskDelayMs}
                              : ModuleAudio{.driver = "sevrak-no-such-driver"});
        SetPreviewAudio(device ? PreviewAudio{.driver = "file", .file = dir_.Path("midi.raw"), .soundFont = ""}
                               : test::SoundlessPreview());
    }

    // The source the job gives: counts its calls, fails while `failWith` says why.
    ModuleSource Source()
    {
        return [this] {
            ++made_;
            if (whileMade_) whileMade_();
            return failWith_.empty() ? ModuleInMemory{module_, {}} : ModuleInMemory{{}, failWith_};
        };
    }

    std::unique_ptr<ReportPlayback> Playback()
    {
        return std::make_unique<ReportPlayback>(
            Source(), midiFile_,
            [this](std::function<void()> ended) {
                std::lock_guard lock(mutex_);
                posted_.push_back(std::move(ended));
            },
            [this] { ++pageStops_; });
    }

    // Runs what the players posted, as the shell's event loop does.
    size_t RunPosted()
    {
        std::vector<std::function<void()>> posted;
        {
            std::lock_guard lock(mutex_);
            posted.swap(posted_);
        }
        for (const auto& ended : posted) ended();
        return posted.size();
    }
    bool WaitForPost()
    {
        for (int waited = 0; waited < 20000; waited += 5) {
            {
                std::lock_guard lock(mutex_);
                if (!posted_.empty()) return true;
            }
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    test::TempDir dir_;
    std::vector<uint8_t> module_;
    std::string midiFile_;
    int made_ = 0;
    std::string failWith_;
    std::function<void()> whileMade_;
    int pageStops_ = 0;
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
};

const PlaybackMessage kNothing;

TEST_F(ReportPlaybackTest, EachButtonPlaysAndStopsAndTheOtherStopsForIt)
{
    auto playback = Playback();
    EXPECT_TRUE(playback->ModuleAvailable());
    EXPECT_TRUE(playback->MIDIAvailable());
    EXPECT_EQ(playback->ModuleButtonText(), kPlayModuleText);
    EXPECT_EQ(playback->MIDIButtonText(), kPlayMIDIText);
    EXPECT_EQ(made_, 0);  // nothing is made until Play

    EXPECT_EQ(playback->PressModule(), kNothing);
    EXPECT_TRUE(playback->ModulePlaying());
    EXPECT_EQ(playback->ModuleButtonText(), kStopModuleText);
    EXPECT_EQ(pageStops_, 1);
    EXPECT_EQ(playback->PressModule(), kNothing);
    EXPECT_FALSE(playback->ModulePlaying());
    EXPECT_EQ(playback->ModuleButtonText(), kPlayModuleText);

    EXPECT_EQ(playback->PressModule(), kNothing);
    EXPECT_EQ(playback->PressMIDI(), kNothing);
    EXPECT_FALSE(playback->ModulePlaying());
    EXPECT_TRUE(playback->MIDIPlaying());
    EXPECT_EQ(playback->ModuleButtonText(), kPlayModuleText);
    EXPECT_EQ(playback->MIDIButtonText(), kStopMIDIText);
    EXPECT_EQ(playback->PressModule(), kNothing);
    EXPECT_TRUE(playback->ModulePlaying());
    EXPECT_FALSE(playback->MIDIPlaying());
    EXPECT_EQ(playback->MIDIButtonText(), kPlayMIDIText);
    EXPECT_EQ(pageStops_, 4);

    playback->StopAll();
    EXPECT_FALSE(playback->ModulePlaying());
    EXPECT_FALSE(playback->MIDIPlaying());
    EXPECT_EQ(made_, 1);  // once, for every press
    // The stopped MIDI play's end comes late and changes nothing.
    RunPosted();
    EXPECT_FALSE(playback->MIDIPlaying());
}

TEST_F(ReportPlaybackTest, AnEndComesThroughTheShellAndALateOneIsPassedOver)
{
    WithSound(true, 0);  // the module runs to its end at once
    auto playback = Playback();
    EXPECT_EQ(playback->PressModule(), kNothing);
    ASSERT_TRUE(WaitForPost());
    EXPECT_TRUE(playback->ModulePlaying());  // until the shell hands the end back
    EXPECT_EQ(RunPosted(), 1u);
    EXPECT_FALSE(playback->ModulePlaying());
    EXPECT_EQ(playback->ModuleButtonText(), kPlayModuleText);

    // Stop and Play again before the stopped play's end is handed back: the new play goes on.
    EXPECT_EQ(playback->PressMIDI(), kNothing);
    EXPECT_EQ(playback->PressMIDI(), kNothing);
    EXPECT_EQ(playback->PressMIDI(), kNothing);
    RunPosted();
    EXPECT_TRUE(playback->MIDIPlaying());
    EXPECT_EQ(playback->MIDIButtonText(), kStopMIDIText);
}

TEST_F(ReportPlaybackTest, APlayerThatCannotStartSaysWhyOnEveryPressAndStaysPlay)
{
    EXPECT_NE(kNoSoundDeviceForModuleText.find(kPlayModuleText), std::string_view::npos);
    WithSound(false);
    auto playback = Playback();
    const PlaybackMessage noModuleDevice = {std::string(kModulePlayErrorCaption),
                                            std::string(kNoSoundDeviceForModuleText)};
    const PlaybackMessage noMIDIDevice = {std::string(kPreviewErrorCaption), std::string(kNoSoundDeviceText)};
    for (int press = 0; press < 2; ++press) {
        EXPECT_EQ(playback->PressModule(), noModuleDevice);
        EXPECT_EQ(playback->ModuleButtonText(), kPlayModuleText);
        EXPECT_EQ(playback->PressMIDI(), noMIDIDevice);
        EXPECT_EQ(playback->MIDIButtonText(), kPlayMIDIText);
    }
    EXPECT_EQ(made_, 1);
    WithSound(true);
    EXPECT_EQ(playback->PressModule(), kNothing);
    EXPECT_TRUE(playback->ModulePlaying());
}

TEST_F(ReportPlaybackTest, AModuleThatCannotBeMadeIsAskedForAgainAndAGoneMIDIFileIsSaid)
{
    failWith_ = "Can't open the instrument file - piano.xi (piano.xi: No such file or directory)";
    auto playback = Playback();
    EXPECT_EQ(playback->PressModule(), (PlaybackMessage{std::string(kModulePlayErrorCaption), failWith_}));
    EXPECT_FALSE(playback->ModulePlaying());
    failWith_.clear();
    EXPECT_EQ(playback->PressModule(), kNothing);
    EXPECT_TRUE(playback->ModulePlaying());
    EXPECT_EQ(made_, 2);

    std::filesystem::remove(midiFile_);
    EXPECT_EQ(playback->PressMIDI(),
              (PlaybackMessage{std::string(kPreviewErrorCaption), std::string(kMIDIFileNotPlayedText)}));
    EXPECT_FALSE(playback->MIDIPlaying());
    EXPECT_FALSE(playback->ModulePlaying());  // stopped for the MIDI file all the same
}

// A batch's report plays the module from its file, read at the press; one
// gone since says so with the system's reason.
TEST_F(ReportPlaybackTest, ASavedModuleIsReadAtThePressAndAGoneOneIsSaid)
{
    const std::string saved = dir_.Path("saved.xm");
    test::WriteBytes(saved, module_);
    const ModuleSource source = SavedModuleSource(saved);
    EXPECT_EQ(source().bytes, module_);

    std::filesystem::remove(saved);
    const ModuleInMemory gone = source();
    EXPECT_TRUE(gone.bytes.empty());
    EXPECT_EQ(gone.error, std::string(kModuleNotReadText) + " (" + saved + ": No such file or directory)");
}

// Making the module lets the window's events run: a press of Play or a close
// meanwhile.
TEST_F(ReportPlaybackTest, WhatComesWhileTheModuleIsMadeKeepsItFromStarting)
{
    auto playback = Playback();
    whileMade_ = [&] {
        EXPECT_EQ(playback->PressModule(), kNothing);  // passed over
        playback->StopAll();
    };
    EXPECT_EQ(playback->PressModule(), kNothing);
    EXPECT_FALSE(playback->ModulePlaying());
    EXPECT_EQ(made_, 1);

    whileMade_ = {};
    EXPECT_EQ(playback->PressModule(), kNothing);  // the module made then
    EXPECT_TRUE(playback->ModulePlaying());
    EXPECT_EQ(made_, 1);
}

} // namespace
} // namespace sevrak
