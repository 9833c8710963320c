/*
 * Runs one file at a time through ConvertBatchFile and whole batches through RunBatch, and checks
 * what each hands back. Every file case builds its input in a fresh temporary folder, converts it
 * with the shipped patch set, then compares the outcome's flags, report, error and messages with a
 * row of the table and with what is on disk. The batch tests convert nothing real: their callbacks
 * record indices or sleep, so that stopping, order and event pumping can be seen on their own.
 */
#include "engine/file_conversion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/batch.h"
#include "engine/instrument_cache.h"
#include "patches/patch_set_file.h"
#include "platform/progress.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/module_check.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

// Each note lasts 48 ticks, with 48 ticks of rest before the next: at 96 ticks a beat, one note
// starts per beat. Five notes take keys 60 to 64; from the thirteenth on the keys repeat. A failed
// ASSERT here leaves only this function, and the calling test runs on.
void WriteSong(const std::string& path, int notes)
{
    smf::Track track;
    for (int n = 0; n < notes; ++n) track.noteOn(n == 0 ? 0 : 48, 1, 60 + n % 12, 100).noteOff(48, 1, 60 + n % 12);
    track.end();
    ASSERT_TRUE(smf::WriteFile(path, smf::File(0, 96, {track})));
}

// The automatic grid lets the test see that a report carries the grid chosen, not the one asked
// for. The read is checked with EXPECT because ASSERT can't be used in a function that returns a
// value.
ConvSettings ShippedSettings()
{
    ConvSettings settings;
    EXPECT_TRUE(ReadPatchSetFile(SEVRAK_SHIPPED_PATCH_SET, settings));
    settings.PatchConfigFile = SEVRAK_SHIPPED_PATCH_SET;
    settings.Quantize = ConvSettings::kQuantizeAuto;
    return settings;
}

struct FileCase {
    const char* name;
    enum Input { kSong, kNotMIDI, kMissing, kModuleIsTheSong, kModuleInMissingFolder } input;
    bool write;
    bool stopFirst;
    // What the outcome holds.
    bool report, written, cancelled;
    // A case expects failure exactly when this isn't empty. "-" matches an error whose caption is
    // unset.
    const char* caption;  // of the error, "" for none, "-" for the batch's own
    const char* text;     // the error's text begins so
    const char* reason;   // the system's reason noted, or null
};

const FileCase kFileCases[] = {
    {"WritesTheModuleAndKeepsTheReport", FileCase::kSong, true, false, true, true, false, "", "", nullptr},
    {"ReportOnlyWritesNothing", FileCase::kSong, false, false, true, false, false, "", "", nullptr},
    {"AStopBeforeTheWriteAbandonsIt", FileCase::kSong, true, true, true, false, true, "", "", nullptr},
    {"NotAMIDIFile", FileCase::kNotMIDI, true, false, false, false, false, "File Error",
     "The file is not a MIDI file", nullptr},
    {"AMissingFileNamesItsReason", FileCase::kMissing, true, false, false, false, false, "File Error",
     "Can't open the file", "No such file or directory"},
    {"AModuleOverItsOwnSongIsRefused", FileCase::kModuleIsTheSong, true, false, false, false, false, "-",
     "the module ", nullptr},
    {"AFailedWriteKeepsTheReport", FileCase::kModuleInMissingFolder, true, false, true, false, false, "File Error",
     "Can't create the file", "No such file or directory"},
};

class ConvertBatchFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ConvertBatchFileTest, KeepsWhatTheFileWouldShow)
{
    const FileCase& c = GetParam();
    test::TempDir dir;
    std::string song = dir.Path("song.mid");
    std::string module = dir.Path("song.xm");
    if (c.input == FileCase::kSong || c.input == FileCase::kModuleIsTheSong || c.input == FileCase::kModuleInMissingFolder)
        WriteSong(song, 5);
    // For kMissing nothing is written, so the song's path names no file.
    if (c.input == FileCase::kNotMIDI) dir.Write("song.mid", "not a song at all");
    if (c.input == FileCase::kModuleIsTheSong) module = song;
    // The folder "none" is never made, so the module can't be created there.
    if (c.input == FileCase::kModuleInMissingFolder) module = dir.Path("none/song.xm");

    std::stop_source stop;
    // The stop is already set when the call begins, yet a report is still expected: only the write
    // is given up.
    if (c.stopFirst) stop.request_stop();
    const FileOutcome out = ConvertBatchFile(
        ShippedSettings(), {song, module, std::make_shared<InstrumentCache>(), c.write, stop.get_token()});

    EXPECT_EQ(out.report.has_value(), c.report);
    EXPECT_EQ(out.written, c.written);
    EXPECT_EQ(out.cancelled, c.cancelled);
    // Looks for song.xm by name, not for `module`, which in the case of a module over its own song
    // is the MIDI file and does exist.
    EXPECT_EQ(fs::exists(dir.Path("song.xm")), c.written);
    if (c.written) {
        test::PlayedModule played(module);
        EXPECT_EQ(played.Patterns(), out.report->stats.patterns);
    }
    if (c.report) {
        EXPECT_EQ(out.report->stats.notes, 5);
        EXPECT_EQ(out.report->settings.MIDIFileName, song);
        EXPECT_NE(out.report->settings.Quantize, ConvSettings::kQuantizeAuto);  // the grid the job chose
        EXPECT_NE(out.report->header.defaultBpm, 0);
    }
    // Must be an ASSERT, since the error is dereferenced below.
    ASSERT_EQ(out.Failed(), std::string(c.caption) != "");
    if (!out.Failed()) {
        EXPECT_TRUE(out.messages.empty());
        return;
    }
    const FileError& error = *out.error;
    EXPECT_EQ(error.caption.value_or("-"), c.caption);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(error.text.rfind(c.text, 0), 0u) << error.text;
    EXPECT_EQ(error.failure.has_value(), c.reason != nullptr);
    if (c.reason) {
        EXPECT_EQ(error.failure->reason, c.reason);
        EXPECT_NE(error.shown.find(c.reason), std::string::npos) << error.shown;
    } else {
        EXPECT_EQ(error.shown, error.text);
    }
    // The error is also the file's message, as the command line prints it.
    ASSERT_EQ(out.messages.size(), 1u);
    EXPECT_EQ(out.messages[0].caption, error.caption);
    EXPECT_EQ(out.messages[0].text, error.shown);
}

INSTANTIATE_TEST_SUITE_P(FileConversion, ConvertBatchFileTest, ::testing::ValuesIn(kFileCases), test::CaseName());

TEST(RunBatch, AStopStartsNoMoreFilesAndHandsOnThoseStarted)
{
    for (const int jobs : {1, 3}) {
        constexpr size_t kFiles = 30;
        std::stop_source stop;
        // Atomic because several workers may write at once; all start false.
        std::vector<std::atomic<bool>> converted(kFiles);
        std::vector<size_t> handed;
        const size_t started = RunBatch(
            kFiles, jobs,
            [&](size_t i) {
                converted[i] = true;
                // Files 0 to 4 have started by now, hence at least 5. Each job may take one more
                // before it sees the stop: at most 6 with one job, 8 with three.
                if (i == 4) stop.request_stop();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            },
            [&](size_t i) { handed.push_back(i); }, stop.get_token());
        EXPECT_GE(started, 5u) << jobs;
        EXPECT_LE(started, 5u + static_cast<size_t>(jobs)) << jobs;
        ASSERT_EQ(handed.size(), started);
        for (size_t i = 0; i < kFiles; ++i) {
            EXPECT_EQ(converted[i], i < started) << i;
            // Files are handed on in index order, even if three jobs finish them in another.
            if (i < started) EXPECT_EQ(handed[i], i);
        }
    }
}

TEST(RunBatch, PumpsTheCallingThreadsEventsWhileItWaits)
{
    int pumped = 0;
    SetMessagePump([&] { ++pumped; });
    RunBatch(2, 2, [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }, [](size_t) {});
    // The pump holds a reference to the local `pumped`, so it must be removed before the test
    // returns.
    SetMessagePump({});
    EXPECT_GE(pumped, 2);  // the wait gives up every 20 ms
}

} // namespace
} // namespace sevrak
