// What a press of Play comes to, without a sound device and with one (the
// "file" driver, rendering into the test's folder).
#include "app/midi_preview.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/soundless.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

smf::Bytes ShortSong()
{
    return smf::File(0, 480, {smf::Track().noteOn(0, 1, 60, 100).noteOff(240, 1, 60).end()});
}

class MidiPreviewTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        ClosePreviewAndWait();
        SetPreviewAudio({});
    }
    void WithSoundDevice(bool device)
    {
        SetPreviewAudio(device ? PreviewAudio{.driver = "file", .file = dir_.Path("preview.raw"), .soundFont = ""}
                               : test::SoundlessPreview());
    }

    test::TempDir dir_;
};

// Each press is answered alike: the second finds what the first found.
struct PressCase {
    const char* name;
    std::string_view content;  // "song" writes a short song
    bool soundDevice;
    bool playing;
    std::string_view error;
};

const PressCase kPresses[] = {
    {"SongWithoutSoundDevice", "song", false, false, kNoSoundDeviceText},
    {"SongWithSoundDevice", "song", true, true, ""},
    // The track list already says what is wrong with the file; no device is looked for.
    {"TextFileWithoutSoundDevice", "not a MIDI file", false, false, ""},
    {"TextFileWithSoundDevice", "not a MIDI file", true, false, ""},
};

class MidiPreviewPressTest : public MidiPreviewTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(MidiPreviewPressTest, EveryPressAnswersAlike)
{
    const PressCase& c = GetParam();
    const std::string path = dir_.Path("song.mid");
    if (c.content == "song") ASSERT_TRUE(smf::WriteFile(path, ShortSong()));
    else dir_.Write("song.mid", std::string(c.content));
    WithSoundDevice(c.soundDevice);
    for (const int press : {1, 2}) {
        const PreviewStart start = StartPreview(path, {});
        EXPECT_EQ(start.playing, c.playing) << "press " << press;
        EXPECT_EQ(start.error, c.error) << "press " << press;
    }
}

INSTANTIATE_TEST_SUITE_P(MidiPreview, MidiPreviewPressTest, ::testing::ValuesIn(kPresses), test::CaseName());

TEST_F(MidiPreviewTest, APressAfterTheDeviceIsBackPlays)
{
    const std::string path = dir_.Path("song.mid");
    ASSERT_TRUE(smf::WriteFile(path, ShortSong()));
    WithSoundDevice(false);
    ASSERT_FALSE(StartPreview(path, {}).playing);
    WithSoundDevice(true);
    const PreviewStart start = StartPreview(path, {});
    EXPECT_TRUE(start.playing);
    EXPECT_EQ(start.error, "");
}

} // namespace
} // namespace sevrak
