// WAV files written by an independent program, sox: what it writes we must
// read as it meant, and refuse what we do not take. Skipped without sox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "instruments/last_error.h"
#include "instruments/wav_file.h"
#include "instruments/xi_file.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

bool HaveSox()
{
    return std::system("command -v sox >/dev/null 2>&1") == 0;
}

// A second of a 440 Hz sine, written by sox with the given options.
std::string Sox(const test::TempDir& dir, const std::string& name, const std::string& options)
{
    const std::string path = dir.Path(name);
    const std::string command = "sox -n " + options + " '" + path + "' synth 1 sine 440 vol 0.5 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

TEST(WavFromSox, MonoFilesBecomeInstruments)
{
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* options;
        uint32_t rate;
        bool sixteenBit;
    };
    for (const Case& c : {Case{"pcm16.wav", "-r 22050 -c 1 -b 16 -e signed-integer", 22050, true},
                          Case{"pcm8.wav", "-r 11025 -c 1 -b 8 -e unsigned-integer", 11025, false},
                          Case{"pcm16-44k.wav", "-r 44100 -c 1 -b 16", 44100, true}}) {
        SCOPED_TRACE(c.name);
        const std::string wav = Sox(dir, c.name, c.options);
        EXPECT_TRUE(IsWAVFile(wav));
        WAVInfo info;
        ASSERT_TRUE(ReadWAVInfo(wav, info, 0, 0, false)) << InstrumentErrorText();
        EXPECT_EQ(info.rate, c.rate);
        EXPECT_EQ(info.sixteenBit, c.sixteenBit);
        EXPECT_EQ(info.dataLength, c.rate * (c.sixteenBit ? 2 : 1));  // one second, nothing cut

        // Half the full scale: maximizing about doubles it (8-bit steps and
        // sox's dither move the peak by a point or two).
        WAVInfo loud;
        ASSERT_TRUE(ReadWAVInfo(wav, loud, 0, 0, true));
        EXPECT_NEAR(loud.volumeScale, 2.0, 0.06);

        const std::string xi = dir.Path(std::string(c.name) + ".xi");
        ASSERT_TRUE(CreateXIFromWAV(xi, wav, info, 48)) << InstrumentErrorText();
        XIName name{};
        ASSERT_TRUE(OpenXI(xi, name));
        XISampleHeader sample{};
        ASSERT_TRUE(NextSampleHeader(sample));
        CloseXI();
        EXPECT_EQ(sample.length, info.dataLength);
        EXPECT_EQ((sample.type & XISampleHeader::k16Bit) != 0, c.sixteenBit);
    }
}

TEST(WavFromSox, OtherFormatsAreRefusedWithTheirText)
{
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    test::TempDir dir;
    struct Case {
        const char* name;
        const char* options;
        const char* text;
    };
    for (const Case& c : {Case{"stereo.wav", "-r 22050 -c 2 -b 16", "Only mono WAVEs are allowed. This WAVE is not mono."},
                          Case{"float.wav", "-r 22050 -c 1 -b 32 -e floating-point", "This WAVE has an unsupported format."},
                          Case{"pcm24.wav", "-r 22050 -c 1 -b 24", "This WAVE has an unsupported format."},
                          Case{"alaw.wav", "-r 8000 -c 1 -e a-law", "This WAVE has an unsupported format."}}) {
        SCOPED_TRACE(c.name);
        const std::string wav = Sox(dir, c.name, c.options);
        WAVInfo info;
        EXPECT_FALSE(ReadWAVInfo(wav, info, 0, 0, false));
        EXPECT_EQ(InstrumentErrorText(), c.text);
    }
}

} // namespace
} // namespace sevrak
