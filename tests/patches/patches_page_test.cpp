/*
 * Checks the helpers behind a page of patch settings, from path and caption building to the
 * conversion of a WAV into an XI. The first two tests call plain functions and compare what they
 * return. The last one works in a temporary folder, where one good WAV is converted, then a broken
 * one, then a copy of the good one whose target is blocked, so that the error caption shows which
 * end failed.
 */
#include "patches/patches_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "instruments/xi_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_writer.h"

namespace sevrak {
namespace {

TEST(PatchesPage, XIPathReplacesTheWAVsExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/wav/flute.wav", "/wav/flute.xi"},
        {"/wav/flute", "/wav/flute.xi"},
        {"/wav/a.b/sample", "/wav/a.b/sample.xi"},  // the dot lies further back
        {"/wav/x.ab", "/wav/x.xi"},
        {"/wav/long.name.wave", "/wav/long.name.wave.xi"},  // the last dot is five from the end
        {"/wav/a.b/cd", "/wav/a.b/cd.xi"},  // a folder's dot among the last four is no extension
        {"drum.WAV", "drum.xi"},
    };
    for (const auto& [wav, xi] : cases) EXPECT_EQ(XIPathOfWAV(wav), xi) << wav;
}

TEST(PatchesPage, ListsCaptionsAndNames)
{
    EXPECT_EQ(ProgramItems().size(), 128u);
    EXPECT_EQ(ProgramItems().back(), "127");
    EXPECT_EQ(ModSensItems(), (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(DrumChannelItems().size(), 17u);
    EXPECT_EQ(DrumChannelItems().front(), "--");
    EXPECT_EQ(DrumXINumberItems().front(), "1");
    EXPECT_EQ(ProgramChooserCaption(0), "Select an instrument for MIDI Prog 0");
    EXPECT_EQ(DrumChooserCaption(0), "Select an instrument for DRUM XI 1");
    // The name has 34 characters and the clipped one 29, so the cut may fall inside a word.
    EXPECT_EQ(ClipProgramName("An instrument name of thirty-three"), "An instrument name of thirty-");
    EXPECT_EQ(ChooserStartPath("/xi/piano.xi"), "/xi/piano.xi");
    // An empty path gives one that ends in a slash, which XIChooser takes as a folder with no file
    // proposed.
    EXPECT_EQ(ChooserStartPath("").back(), '/');
}

TEST(PatchesPage, ConvertsAWAVIntoAnXIBesideIt)
{
    const test::TempDir dir;
    std::vector<int32_t> points(2000);
    for (size_t i = 0; i < points.size(); ++i) points[i] = static_cast<int32_t>((i % 100) * 300) - 15000;
    const wav::Bytes wavBytes = wav::Mono(points, 22050, 16);
    // The stream is a temporary, closed at the end of this statement, so the whole WAV is on disk
    // before the conversion reads it.
    std::ofstream(dir.Path("flute.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(wavBytes.data()), static_cast<std::streamsize>(wavBytes.size()));

    const WAVToXIResult made = ConvertWAVToXI(dir.Path("flute.wav"), {0, 0, false}, 48);
    ASSERT_TRUE(made.ok) << made.errorText;
    EXPECT_EQ(made.xiPath, dir.Path("flute.xi"));
    EXPECT_TRUE(IsXIFile(made.xiPath));

    // The RIFF and WAVE marks are in place, but the four bytes after them are too few for a chunk
    // header.
    dir.Write("broken.wav", "RIFF....WAVEjunk");
    const WAVToXIResult broken = ConvertWAVToXI(dir.Path("broken.wav"), {0, 0, false}, 48);
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.errorCaption, "WAVE Error");
    EXPECT_FALSE(broken.errorText.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.Path("broken.xi")));

    std::filesystem::create_directory(dir.Path("taken.xi"));  // in the XI's way
    std::filesystem::copy_file(dir.Path("flute.wav"), dir.Path("taken.wav"));
    const WAVToXIResult blocked = ConvertWAVToXI(dir.Path("taken.wav"), {0, 0, false}, 48);
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.errorCaption, "XI Error");
}

} // namespace
} // namespace sevrak
