// The preview sequencer, heard through FluidSynth's "file" driver. That
// driver renders in real time, and the player reports the end about two
// seconds after the last event, so that tails can fade: the song that has to
// end is a quarter of a second long, the one that has to be stopped a minute.
#include "platform/mci.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/soundless.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

using namespace std::literals;

constexpr auto kDeadline = std::chrono::seconds(20);
constexpr int kTicksPerSecond = 960;  // division 480 at the default 120 beats a minute
constexpr int kAudiblePeak = 100;  // of 32767: dithered silence stays within a few steps, the note nears 1500

// The notifications of one play; the test waits for the first.
class Notifications {
public:
    MciNotify Callback()
    {
        return [this] {
            std::lock_guard lock(mutex_);
            ++count_;
            called_.notify_all();
        };
    }
    bool WaitForOne()
    {
        std::unique_lock lock(mutex_);
        return called_.wait_for(lock, kDeadline, [this] { return count_ > 0; });
    }
    int Count()
    {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable called_;
    int count_ = 0;
};

std::string OpenCommand(const std::string& path)
{
    return "open " + path + " type sequencer alias MUSIC";
}

// One piano note of `seconds`, then the end of the track.
smf::Bytes Song(double seconds)
{
    const auto length = static_cast<uint32_t>(seconds * kTicksPerSecond);
    return smf::File(0, 480, {smf::Track().program(0, 1, 0).noteOn(0, 1, 60, 100).noteOff(length, 1, 60).end()});
}

class MciTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetPreviewAudio({.driver = "file", .file = Rendered(), .soundFont = ""});
        ASSERT_TRUE(smf::WriteFile(ShortSong(), Song(0.25)));
        ASSERT_TRUE(smf::WriteFile(LongSong(), Song(60)));
    }
    void TearDown() override
    {
        MciSendString("close all wait");
        SetPreviewAudio({});
    }

    std::string ShortSong() const { return dir_.Path("short.mid"); }
    std::string LongSong() const { return dir_.Path("long.mid"); }
    // Raw 16-bit stereo, as the file driver writes a name ending in ".raw".
    std::string Rendered() const { return dir_.Path("preview.raw"); }

    int RenderedPeak() const
    {
        const std::string bytes = dir_.Read("preview.raw");
        std::vector<int16_t> points(bytes.size() / sizeof(int16_t));
        std::memcpy(points.data(), bytes.data(), points.size() * sizeof(int16_t));
        int peak = 0;
        for (int16_t p : points) peak = std::max(peak, std::abs(int{p}));
        return peak;
    }

    test::TempDir dir_;
    Notifications first_;
    Notifications second_;
};

TEST_F(MciTest, PlayBeforeOpenIsNotOpenAndNeverNotifies)
{
    EXPECT_EQ(MciSendString("play MUSIC from 0 notify", first_.Callback()), kMciNotOpen);
    EXPECT_EQ(MciSendString("close all wait"), kMciOk);
    EXPECT_EQ(first_.Count(), 0);
}

TEST_F(MciTest, ClosingWithNothingOpenIsOk)
{
    EXPECT_EQ(MciSendString("close all"), kMciOk);
    EXPECT_EQ(MciSendString("close all wait"), kMciOk);
}

TEST_F(MciTest, SecondOpenIsAliasInUseUntilClosed)
{
    ASSERT_EQ(MciSendString(OpenCommand(ShortSong())), kMciOk);
    EXPECT_EQ(MciSendString(OpenCommand(LongSong())), kMciAliasInUse);
    EXPECT_EQ(MciSendString(OpenCommand("missing.mid")), kMciAliasInUse);
    ASSERT_EQ(MciSendString("close all"), kMciOk);
    EXPECT_EQ(MciSendString(OpenCommand(LongSong())), kMciOk);
}

TEST_F(MciTest, PlayNotifiesOnceWhenTheSongEndsAndIsHeard)
{
    ASSERT_EQ(MciSendString(OpenCommand(ShortSong())), kMciOk);
    ASSERT_EQ(MciSendString("play MUSIC from 0 notify", first_.Callback()), kMciOk);
    ASSERT_TRUE(first_.WaitForOne());
    ASSERT_EQ(MciSendString("close all wait"), kMciOk);
    EXPECT_EQ(first_.Count(), 1);
    EXPECT_GT(RenderedPeak(), kAudiblePeak);
}

TEST_F(MciTest, PlayAfterTheEndStartsOverAndNotifiesAgain)
{
    ASSERT_EQ(MciSendString(OpenCommand(ShortSong())), kMciOk);
    ASSERT_EQ(MciSendString("play MUSIC from 0 notify", first_.Callback()), kMciOk);
    ASSERT_TRUE(first_.WaitForOne());
    ASSERT_EQ(MciSendString("play MUSIC from 0 notify", second_.Callback()), kMciOk);
    ASSERT_TRUE(second_.WaitForOne());
    ASSERT_EQ(MciSendString("close all wait"), kMciOk);
    EXPECT_EQ(first_.Count(), 1);
    EXPECT_EQ(second_.Count(), 1);
}

TEST_F(MciTest, PlayDuringAPlayEndsTheFirstWithItsNotification)
{
    ASSERT_EQ(MciSendString(OpenCommand(LongSong())), kMciOk);
    ASSERT_EQ(MciSendString("play MUSIC from 0 notify", first_.Callback()), kMciOk);
    ASSERT_EQ(MciSendString("play MUSIC from 0 notify", second_.Callback()), kMciOk);
    EXPECT_EQ(first_.Count(), 1);
    EXPECT_EQ(second_.Count(), 0);
    ASSERT_EQ(MciSendString("close all wait"), kMciOk);
    EXPECT_EQ(first_.Count(), 1);
    EXPECT_EQ(second_.Count(), 1);
}

// Both closes stop a minute-long song at once; the waiting one has called
// the notification by the time it returns.
struct CloseCase {
    const char* name;
    std::string_view command;
    bool returnsAfterNotification;
};

const CloseCase kCloses[] = {
    {"CloseAll", "close all", false},
    {"CloseAllWait", "close all wait", true},
};

class MciCloseTest : public MciTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(MciCloseTest, StopsALongSongAtOnceWithOneNotification)
{
    ASSERT_EQ(MciSendString(OpenCommand(LongSong())), kMciOk);
    ASSERT_EQ(MciSendString("play MUSIC from 0 notify", first_.Callback()), kMciOk);
    ASSERT_EQ(MciSendString(GetParam().command), kMciOk);
    if (GetParam().returnsAfterNotification) {
        EXPECT_EQ(first_.Count(), 1);
    }
    ASSERT_TRUE(first_.WaitForOne());
    ASSERT_EQ(MciSendString("close all wait"), kMciOk);
    EXPECT_EQ(first_.Count(), 1);
    EXPECT_EQ(MciSendString("play MUSIC from 0 notify"), kMciNotOpen);
}

INSTANTIATE_TEST_SUITE_P(Mci, MciCloseTest, ::testing::ValuesIn(kCloses), test::CaseName());

// Near misses of the four commands, sent while MUSIC is open and with a
// notification: each is refused, MUSIC stays open and no play starts.
struct NearMissCase {
    const char* name;
    std::string_view command;
};

const NearMissCase kNearMisses[] = {
    {"Empty", ""},
    {"CloseAlone", "close"},
    {"CloseAllCapitalised", "Close all"},
    {"CloseAllShouting", "CLOSE ALL"},
    {"CloseAllLeadingSpace", " close all"},
    {"CloseAllTrailingSpace", "close all "},
    {"CloseAllDoubleSpace", "close  all"},
    {"CloseAllNewline", "close all\n"},
    {"CloseAllNul", "close all\0"sv},
    {"CloseAllOtherWord", "close all now"},
    {"CloseAllWaitTrailingSpace", "close all wait "},
    {"CloseMusic", "close MUSIC"},
    {"PlayAlone", "play MUSIC"},
    {"PlayWithoutNotify", "play MUSIC from 0"},
    {"PlayFromOne", "play MUSIC from 1 notify"},
    {"PlayLowerCaseAlias", "play music from 0 notify"},
    {"PlayTrailingSpace", "play MUSIC from 0 notify "},
    {"PlayDoubleSpace", "play  MUSIC from 0 notify"},
    {"OpenWithoutPath", "open type sequencer alias MUSIC"},
    {"OpenWithoutType", "open song.mid alias MUSIC"},
    {"OpenOtherType", "open song.mid type waveaudio alias MUSIC"},
    {"OpenLowerCaseAlias", "open song.mid type sequencer alias music"},
    {"OpenOtherAlias", "open song.mid type sequencer alias MUSIC2"},
    {"OpenTrailingSpace", "open song.mid type sequencer alias MUSIC "},
    {"OpenCapitalised", "Open song.mid type sequencer alias MUSIC"},
    {"OpenPathAlone", "open song.mid"},
};

class MciNearMissTest : public MciTest, public ::testing::WithParamInterface<NearMissCase> {};

TEST_P(MciNearMissTest, IsAnUnknownCommandAndChangesNothing)
{
    ASSERT_EQ(MciSendString(OpenCommand(LongSong())), kMciOk);
    EXPECT_EQ(MciSendString(GetParam().command, first_.Callback()), kMciUnknownCommand);
    EXPECT_EQ(MciSendString(OpenCommand(LongSong())), kMciAliasInUse);
    ASSERT_EQ(MciSendString("close all wait"), kMciOk);
    EXPECT_EQ(first_.Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Mci, MciNearMissTest, ::testing::ValuesIn(kNearMisses), test::CaseName());

// "open" on files and audio of every kind; after a failure MUSIC is not open.
struct OpenCase {
    const char* name;
    std::string path;          // in the test's folder
    std::string_view content;  // "song" writes a short song, empty writes nothing
    std::string driver;        // empty keeps the "file" driver
    std::string soundFont;     // in the test's folder when relative
    int expected;
};

const std::string kLongFolder = std::string(120, 'a') + " with spaces/" + std::string(120, 'b') + " and more/";

const OpenCase kOpenCases[] = {
    {"ShortSong", "song.mid", "song", "", "", kMciOk},
    {"PathWithSpaces", "my songs/a song .mid", "song", "", "", kMciOk},
    {"LongPathWithSpaces", kLongFolder + "song with spaces.mid", "song", "", "", kMciOk},
    {"NamedSoundFont", "song.mid", "song", "", "/usr/share/sounds/sf2/TimGM6mb.sf2", kMciOk},
    {"TextFile", "notes.mid", "not a MIDI file\n", "", "", kMciCannotOpenFile},
    {"MissingFile", "missing.mid", "", "", "", kMciCannotOpenFile},
    {"EmptyPath", "", "", "", "", kMciCannotOpenFile},
    {"MissingSoundFont", "song.mid", "song", "", "missing.sf2", kMciNoDevice},
    {"SongAsSoundFont", "song.mid", "song", "", "song.mid", kMciNoDevice},
    {"UnknownDriver", "song.mid", "song", "no-such-driver", "", kMciNoAudioOutput},
};

class MciOpenTest : public MciTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(MciOpenTest, AnswersAndOpensOnlyOnSuccess)
{
    const OpenCase& c = GetParam();
    const std::string path = c.path.empty() ? "" : dir_.Path(c.path);
    if (c.content == "song") {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(smf::WriteFile(path, Song(0.25)));
    } else if (!c.content.empty()) {
        dir_.Write(c.path, std::string(c.content));
    }
    const bool relativeFont = !c.soundFont.empty() && c.soundFont.front() != '/';
    SetPreviewAudio({.driver = c.driver.empty() ? "file" : c.driver,
                     .file = Rendered(),
                     .soundFont = relativeFont ? dir_.Path(c.soundFont) : c.soundFont});

    EXPECT_EQ(MciSendString(OpenCommand(path)), c.expected);
    EXPECT_EQ(MciSendString("play MUSIC from 0 notify", first_.Callback()),
              c.expected == kMciOk ? kMciOk : kMciNotOpen);
    ASSERT_EQ(MciSendString("close all wait"), kMciOk);
    EXPECT_EQ(first_.Count(), c.expected == kMciOk ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Mci, MciOpenTest, ::testing::ValuesIn(kOpenCases), test::CaseName());

// Without a sound device: the preview's own choice of drivers and each one
// alone. "open" says so, quietly, and the same song opens and plays once a
// device is there.
struct NoOutputCase {
    const char* name;
    std::string driver;  // empty tries the desktop's drivers in turn
};

const NoOutputCase kNoOutputs[] = {
    {"DesktopDrivers", ""},
    {"PipeWire", "pipewire"},  // Debian 12's FluidSynth has no PipeWire driver at all
    {"PulseAudio", "pulseaudio"},
    {"Alsa", "alsa"},
};

class MciNoOutputTest : public MciTest, public ::testing::WithParamInterface<NoOutputCase> {};

TEST_P(MciNoOutputTest, OpenIsNoAudioOutputWithNothingOnStderrAndALaterOpenPlays)
{
    PreviewAudio soundless = test::SoundlessPreview();
    soundless.driver = GetParam().driver;
    SetPreviewAudio(soundless);
    ::testing::internal::CaptureStderr();
    const int opened = MciSendString(OpenCommand(ShortSong()));
    const int played = MciSendString("play MUSIC from 0 notify", first_.Callback());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened, kMciNoAudioOutput);
    EXPECT_EQ(played, kMciNotOpen);
    EXPECT_EQ(printed, "");

    SetPreviewAudio({.driver = "file", .file = Rendered(), .soundFont = ""});
    ASSERT_EQ(MciSendString(OpenCommand(ShortSong())), kMciOk);
    ASSERT_EQ(MciSendString("play MUSIC from 0 notify", first_.Callback()), kMciOk);
    ASSERT_EQ(MciSendString("close all wait"), kMciOk);
    EXPECT_EQ(first_.Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Mci, MciNoOutputTest, ::testing::ValuesIn(kNoOutputs), test::CaseName());

struct DeviceCountCase {
    const char* name;
    std::string soundFont;  // in the test's folder when relative
    int expected;
};

const DeviceCountCase kDeviceCounts[] = {
    {"InstalledFonts", "", 1},
    {"NamedFont", "/usr/share/sounds/sf2/FluidR3_GM.sf2", 1},
    {"MissingFont", "missing.sf2", 0},
    {"SongAsFont", "long.mid", 0},
};

class MciDeviceCountTest : public MciTest, public ::testing::WithParamInterface<DeviceCountCase> {};

TEST_P(MciDeviceCountTest, IsOneWhenAGeneralMidiFontIsThere)
{
    const DeviceCountCase& c = GetParam();
    const bool relative = !c.soundFont.empty() && c.soundFont.front() != '/';
    SetPreviewAudio({.driver = "", .file = "", .soundFont = relative ? dir_.Path(c.soundFont) : c.soundFont});
    EXPECT_EQ(MidiOutputDeviceCount(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Mci, MciDeviceCountTest, ::testing::ValuesIn(kDeviceCounts), test::CaseName());

} // namespace
} // namespace sevrak
