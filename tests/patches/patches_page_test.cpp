/*
 * Checks the helpers that turn a patch set into list entries, captions and paths, and the
 * conversion that writes an XI beside its WAV. Kit 0 is the standard kit held in DrumInst, and a
 * higher kit k is Kits[k - 1]. DrumXIIndex joins a kit and a zero-based number into the one index
 * that DrumXIPath and SetDrumXI take. The conversion runs on real files in a temporary folder,
 * through a success, an unreadable input and a blocked output.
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
    // An extension counts only when its dot is among the last four characters and no slash follows
    // it; otherwise .xi is appended to the whole path.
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
    // The 34 characters are cut to the first 29, without regard to word ends.
    EXPECT_EQ(ClipProgramName("An instrument name of thirty-three"), "An instrument name of thirty-");
    EXPECT_EQ(ChooserStartPath("/xi/piano.xi"), "/xi/piano.xi");
    EXPECT_EQ(ChooserStartPath("").back(), '/');
}

// A set's kits as the Drums box lists them and names them in its captions;
// a set of the standard kit only names none.
TEST(PatchesPage, KitsOfTheDrums)
{
    PatchSet set;
    EXPECT_EQ(DrumKitItems(set), (std::vector<std::string>{"0 - Standard"}));
    EXPECT_EQ(DrumChooserCaption(set, 0, 0), "Select an instrument for DRUM XI 1");
    EXPECT_EQ(DrumXIOwner(set, 0), "");

    set.Kits = {{25, "TR-808", {"a.xi", "b.xi", "", ""}}, {40, "", {"c.xi", "", "", ""}}};
    EXPECT_EQ(DrumKitItems(set), (std::vector<std::string>{"0 - Standard", "25 - TR-808", "40"}));
    EXPECT_EQ(DrumChooserCaption(set, 0, 3), "Select an instrument for DRUM XI 4");
    EXPECT_EQ(DrumChooserCaption(set, 1, 1), "Select an instrument for DRUM XI 2 of kit 25 - TR-808");
    EXPECT_EQ(DrumXIOwner(set, 0), "kit 0 - Standard");
    EXPECT_EQ(DrumXIOwner(set, 2), "kit 40");

    // The page's kit and number reach the XI that kit's program change plays.
    set.DrumInst = {"s1.xi", "s2.xi", "s3.xi", "s4.xi"};
    EXPECT_EQ(DrumXIPath(set, DrumXIIndex(0, 2)), "s3.xi");
    // DrumKitOf turns program 25 into kit 1, so number 1 reads Kits[0].xi[1], which is b.xi.
    EXPECT_EQ(DrumXIPath(set, DrumXIIndex(DrumKitOf(set, 25), 1)), "b.xi");
    SetDrumXI(set, DrumXIIndex(2, 0), "mine.xi");
    EXPECT_EQ(set.Kits[1].xi[0], "mine.xi");
    SetDrumXI(set, DrumXIIndex(3, 0), "lost.xi");  // no third kit: nothing changes
    EXPECT_EQ(set.Kits.size(), 2u);
}

TEST(PatchesPage, ConvertsAWAVIntoAnXIBesideIt)
{
    const test::TempDir dir;
    std::vector<int32_t> points(2000);
    for (size_t i = 0; i < points.size(); ++i) points[i] = static_cast<int32_t>((i % 100) * 300) - 15000;
    const wav::Bytes wavBytes = wav::Mono(points, 22050, 16);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the conversion opens the file.
    std::ofstream(dir.Path("flute.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(wavBytes.data()), static_cast<std::streamsize>(wavBytes.size()));

    const WAVToXIResult made = ConvertWAVToXI(dir.Path("flute.wav"), {0, 0, false}, 48);
    ASSERT_TRUE(made.ok) << made.errorText;
    EXPECT_EQ(made.xiPath, dir.Path("flute.xi"));
    EXPECT_TRUE(IsXIFile(made.xiPath));

    // The RIFF and WAVE marks are in place but no valid chunk follows, so the failure must come
    // from reading and leave no XI behind.
    dir.Write("broken.wav", "RIFF....WAVEjunk");
    const WAVToXIResult broken = ConvertWAVToXI(dir.Path("broken.wav"), {0, 0, false}, 48);
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.errorCaption, "WAVE Error");
    EXPECT_FALSE(broken.errorText.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.Path("broken.xi")));

    std::filesystem::create_directory(dir.Path("taken.xi"));  // in the XI's way
    // A copy of the WAV that converted above leaves the folder at the XI's path as the only cause
    // of failure, hence the other caption.
    std::filesystem::copy_file(dir.Path("flute.wav"), dir.Path("taken.wav"));
    const WAVToXIResult blocked = ConvertWAVToXI(dir.Path("taken.wav"), {0, 0, false}, 48);
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.errorCaption, "XI Error");
}

} // namespace
} // namespace sevrak
