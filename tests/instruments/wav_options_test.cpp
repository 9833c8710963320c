/*
 * Checks the logic behind the WAV import options: the folder where a file chooser opens, the
 * default trigger levels, whether conversion info is due, and the texts shown for a conversion or
 * a file. Most tests compare plain values with literal texts. The chooser test depends on a path
 * remembered between calls, so its steps only work in the order given. The file figures are read
 * from small WAV files written into a temporary folder.
 */
#include "instruments/wav_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file_search.h"
#include "tests/support/case_name.h"
#include "tests/support/scratch_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_writer.h"

namespace sevrak {
namespace {

using test::PrintTo;

TEST(WAVOptions, ChoosersStartInTheFolderOfTheLastWAVChosen)
{
    test::TempDir dir;
    std::filesystem::create_directories(dir.Path("kits"));
    std::filesystem::create_directories(dir.Path("other"));
    // Expects that no WAV has been noted yet in this process; an earlier NoteWAVChosen call would
    // change this first answer.
    EXPECT_EQ(WAVChooserStartPath(), JoinPath(CurrentDirectory(), ""));
    NoteWAVChosen(dir.Path("kits/snare.wav"));
    EXPECT_EQ(WAVChooserStartPath(), dir.Path("kits") + "/");
    NoteWAVChosen("");  // nothing chosen changes nothing
    EXPECT_EQ(WAVChooserStartPath(), dir.Path("kits") + "/");
    // A path that ends in a slash names the folder itself, so "other/" is kept whole, whereas
    // "kits/snare.wav" loses its last part.
    NoteWAVChosen(dir.Path("other") + "/");
    EXPECT_EQ(WAVChooserStartPath(), dir.Path("other") + "/");
    std::filesystem::remove(dir.Path("other"));  // gone: the current folder again
    EXPECT_EQ(WAVChooserStartPath(), JoinPath(CurrentDirectory(), ""));
}

TEST(WAVOptions, StartAtFiveAndTwoPercentWithoutMaximize)
{
    const WAVOptions options;
    EXPECT_EQ(options.startLevel, 5);
    EXPECT_EQ(options.endLevel, 2);
    EXPECT_FALSE(options.maximize);
    EXPECT_EQ(kStartTrigger.minimum, 0);
    EXPECT_EQ(kStartTrigger.maximum, 50);
    EXPECT_EQ(kEndTrigger.minimum, 0);
    EXPECT_EQ(kEndTrigger.maximum, 10);
    EXPECT_EQ(LevelText(5), "5%");
    EXPECT_EQ(LevelText(0), "0%");
    EXPECT_EQ(LevelText(50), "50%");
}

struct DueCase {
    const char* name;
    WAVOptions options;
    bool due;
};

class ConversionInfoDueTest : public ::testing::TestWithParam<DueCase> {};

TEST_P(ConversionInfoDueTest, WhenAnyOptionChangesTheData)
{
    EXPECT_EQ(ConversionInfoDue(GetParam().options), GetParam().due);
}

// The first four rows set both levels by hand, so at most one option is on. The empty braces take
// the defaults of 5 and 2 percent, which already cut data and make the info due.
const DueCase kDueCases[] = {
    {"AllOff", {0, 0, false}, false},
    {"StartLevel", {1, 0, false}, true},
    {"EndLevel", {0, 1, false}, true},
    {"Maximize", {0, 0, true}, true},
    {"Defaults", {}, true},
};
INSTANTIATE_TEST_SUITE_P(WAVOptions, ConversionInfoDueTest, ::testing::ValuesIn(kDueCases), test::CaseName());

TEST(WAVOptions, ReportOfACutAndScaledConversion)
{
    // 8-bit data cut by 1200 bytes at the start and 300 at the end, peak 100.
    WAVInfo info;
    info.startCut = 1200;
    info.endCut = 300;
    // The factor that lifts a peak of 100 to the 8-bit maximum of 127: 1.27, shown as 127.0%.
    info.volumeScale = 127.0 / 100;
    const ConversionInfoTexts texts = ConversionInfoOf(info);
    EXPECT_EQ(texts.start, "Start\t: 1200");
    EXPECT_EQ(texts.end, "End\t: 300");
    EXPECT_EQ(texts.total, "Total\t: 1500");
    EXPECT_EQ(texts.volume, "127.0%");
    info = {};
    info.volumeScale = 1.0;
    EXPECT_EQ(ConversionInfoOf(info).volume, "100.0%");
    EXPECT_EQ(ConversionInfoOf(info).total, "Total\t: 0");
}

TEST(WAVOptions, FiguresOfAFile)
{
    test::TempDir dir;
    const std::string mono = dir.Path("mono.wav");
    // Size counts bytes, not points: three 16-bit points give 6, and the same three at 8 bits give
    // 3 below.
    test::WriteBytes(mono, wav::Mono({1, 2, 3}, 22050, 16));
    WAVFileInfo shown = ReadWAVFigures(mono);
    EXPECT_EQ(shown.kind, WAVFileInfo::Kind::kShown);
    EXPECT_EQ(shown.figures.size, "6");
    EXPECT_EQ(shown.figures.rate, "22050");
    EXPECT_TRUE(shown.figures.sixteenBit);

    test::WriteBytes(mono, wav::Mono({1, 2, 3}, 11025, 8));
    shown = ReadWAVFigures(mono);
    EXPECT_EQ(shown.figures.size, "3");
    EXPECT_EQ(shown.figures.rate, "11025");
    EXPECT_FALSE(shown.figures.sixteenBit);

    // No file, or none chosen: nothing to say.
    EXPECT_EQ(ReadWAVFigures(dir.Path("none.wav")).kind, WAVFileInfo::Kind::kNothing);
    EXPECT_EQ(ReadWAVFigures("").kind, WAVFileInfo::Kind::kNothing);

    const std::string stereo = dir.Path("stereo.wav");
    test::WriteBytes(stereo, wav::Build({.chunks = {wav::FormatChunk({.channels = 2}), wav::DataChunk({1, 2}, 16)}}));
    const WAVFileInfo refused = ReadWAVFigures(stereo);
    EXPECT_EQ(refused.kind, WAVFileInfo::Kind::kError);
    EXPECT_EQ(refused.error, "Only mono WAVEs are allowed. This WAVE is not mono.");
}

} // namespace
} // namespace sevrak
