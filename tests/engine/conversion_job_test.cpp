/*
 * Checks the order in which a conversion job calls its shell and its converter, and the settings
 * it leaves behind. A recording shell and a fake converter append lines to one shared log, so
 * comparing that log shows which steps ran, which were skipped and when the converter was
 * destroyed. The fixture writes a small MIDI file and passes its settings to RunConversionJob,
 * while the fake's canned results steer the job into its failures. Two tables use the real ConvXM
 * instead, because the limits on tempo depend on real conversion. The last table tests
 * JobMessageText by itself, against a file failure noted just before.
 */
#include "engine/conversion_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "patches/patch_set_file.h"
#include "platform/file_failure.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"

namespace sevrak {
namespace {

using Log = std::vector<std::string>;
using test::PrintTo;  // cases print as their names

// Holds the log by reference, as FakeConverter does, so the log must be declared before the shell
// and outlive the job.
class RecordingShell : public JobShell {
public:
    explicit RecordingShell(Log& log) : log_(log) {}
    ReportResult answer = kCancel;
    // -1 and the -2 below are values no report is expected to pass, so a test can tell that
    // RunReport was not called.
    int channelsSeenByReport = -1;
    int quantizeSeenByReport = -2;
    int playPresses = 0;  // how often the report asks for the module's bytes

    void ShowWaitPanel() override { log_.push_back("wait panel"); }
    // Logs the text just as the job passes it. The noted file and reason are not joined here,
    // which is why a failed load is expected without its path.
    void ShowError(std::string_view text, std::string_view caption) override
    {
        log_.push_back(std::string(caption) + ": " + std::string(text));
    }
    ReportResult RunReport(const ConvSettings& settings, const MIDIStats&, const ConvStats&,
                           const ModuleSource& source) override
    {
        channelsSeenByReport = settings.Channels;
        quantizeSeenByReport = settings.Quantize;
        log_.push_back("report");
        // Each press calls the source again, so two presses must give two "write to memory" lines
        // from the converter.
        for (int press = 0; press < playPresses; ++press) {
            const ModuleInMemory module = source();
            log_.push_back(module.bytes.empty() ? "no module: " + module.error
                                                : "module of " + std::to_string(module.bytes.size()) + " bytes");
        }
        return answer;
    }
    void ShowSaved(std::string_view text) override { log_.push_back(std::string(text)); }
    void RestoreMainDialog() override { log_.push_back("main dialog"); }

private:
    Log& log_;
};

// The defaults describe a converter that succeeds at every step, so a test names only what it
// changes, as in {.convert = false}.
struct FakeBehaviour {
    int channels = 6;
    bool convert = true;
    bool write = true;
    bool writeToMemory = true;
};

class FakeConverter : public Converter {
public:
    FakeConverter(Log& log, FakeBehaviour behaviour) : log_(log), behaviour_(behaviour) {}
    // The destructor logs too, which lets the expected logs pin that the converter is gone before
    // the main dialog returns, and that an error is shown while it still exists.
    ~FakeConverter() override { log_.push_back("converter destroyed"); }

    int CalcChannels() override
    {
        log_.push_back("calc channels");
        return behaviour_.channels;
    }
    bool Convert() override
    {
        log_.push_back("convert");
        return behaviour_.convert;
    }
    bool WriteXM() override
    {
        log_.push_back("write");
        return behaviour_.write;
    }
    bool WriteXMToMemory(std::vector<uint8_t>& bytes) override
    {
        log_.push_back("write to memory");
        if (!behaviour_.writeToMemory) {
            // The failure is noted before returning false, as the reason is not part of the engine
            // text. The job joins both into "engine text (/patches/piano.xi: No such file or
            // directory)".
            NoteFileFailure("/patches/piano.xi", ENOENT);
            return false;
        }
        // Three bytes are enough for the shell to log "module of 3 bytes"; their content is not
        // examined.
        bytes = {'X', 'M', '!'};
        return true;
    }
    std::string OutputPath() const override { return "/modules/song.xm"; }
    std::string ConvErrorText() const override { return "engine text"; }
    const ConvStats& Stats() const override { return stats_; }

private:
    Log& log_;
    FakeBehaviour behaviour_;
    ConvStats stats_;
};

class ConversionJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ctest runs the cases side by side: each gets a file of its own.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // With a slash left in, the path would point into a directory that does not exist. Only
        // the test name goes into the path, not the suite name, so tests on this fixture need
        // names that differ between suites.
        std::replace(name.begin(), name.end(), '/', '-');  // a case of a table
        path_ = (std::filesystem::temp_directory_path() / ("sevrak-job-" + name + ".mid")).string();
        settings_.MIDIFileName = path_;
        // WriteSongOfPatterns counts on these two settings; with another grid its 384 ticks would
        // no longer make one pattern.
        settings_.Quantize = ConvSettings::kQuantize64th;
        settings_.RoundDown = 1;
    }
    void TearDown() override { std::remove(path_.c_str()); }

    // Division 96 at 1/64 with RoundDown: a pattern is 384 ticks, and the
    // end of the track, half way through the last, decides how many
    // patterns the file needs.
    void WriteSongOfPatterns(uint32_t patterns)
    {
        // For 3 patterns the end is 2 * 384 + 192 = 960 ticks, in the middle of the third.
        // Patterns must be at least 1, since 0 would wrap around in unsigned arithmetic.
        const uint32_t end = (patterns - 1) * 384 + 192;
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(smf::WriteFile(path_, smf::File(0, 96, {smf::Track().noteOn(0, 1, 60, 100).end(end)})));
    }

    // Runs one job with the fake converter and returns the log. The job has destroyed the
    // converter by then, so its last line is included.
    Log Run(FakeBehaviour behaviour = {}, JobShell::ReportResult answer = JobShell::kCancel, int playPresses = 0)
    {
        Log log;
        RecordingShell shell(log);
        shell.answer = answer;
        shell.playPresses = playPresses;
        // Logging BlockCount shows that the song was loaded and divided into patterns before the
        // converter was asked for.
        RunConversionJob(settings_, shell, [&](const MIDIfile& midi, const ConvSettings&) {
            log.push_back("converter for " + std::to_string(midi.BlockCount()) + " patterns");
            return std::make_unique<FakeConverter>(log, behaviour);
        });
        // Copied out because the shell ends with this call.
        channelsSeenByReport_ = shell.channelsSeenByReport;
        return log;
    }

    std::string path_;
    // Passed to the job itself rather than as a copy, so a test can check afterwards that the job
    // put back what it changed.
    ConvSettings settings_;
    int channelsSeenByReport_ = -1;
};

// Channels 0 asks for Auto: the fake computes 6, the report sees 6, and the setting is 0 again
// afterwards. The default answer is kCancel, so no "write" appears.
TEST_F(ConversionJobTest, AutoChannelsAreComputedShownAndRestored)
{
    WriteSongOfPatterns(3);
    settings_.Channels = 0;
    const Log expected = {"wait panel", "converter for 3 patterns", "calc channels", "convert", "report",
                          "converter destroyed", "main dialog"};
    EXPECT_EQ(Run(), expected);
    EXPECT_EQ(channelsSeenByReport_, 6);
    EXPECT_EQ(settings_.Channels, 0);
}

// A channel count other than 0 is used as it stands, so "calc channels" is missing from the log.
// SAVE adds the write and the message with the converter's output path.
TEST_F(ConversionJobTest, FixedChannelsSkipTheCalculation)
{
    WriteSongOfPatterns(1);
    settings_.Channels = 8;
    const Log expected = {"wait panel", "converter for 1 patterns", "convert", "report", "write",
                          "Saved /modules/song.xm", "converter destroyed", "main dialog"};
    EXPECT_EQ(Run({}, JobShell::kSave), expected);
    EXPECT_EQ(channelsSeenByReport_, 8);
}

// The report's Play gets the module from the converter while the report
// runs; one that cannot be made says why as a file error does, and the job
// goes on to SAVE.
TEST_F(ConversionJobTest, TheReportGetsTheModuleInMemoryFromTheConverter)
{
    WriteSongOfPatterns(1);
    settings_.Channels = 8;
    const Log played = {"wait panel", "converter for 1 patterns", "convert", "report", "write to memory",
                        "module of 3 bytes", "write to memory", "module of 3 bytes", "write",
                        "Saved /modules/song.xm", "converter destroyed", "main dialog"};
    // Playing does not replace saving: after two modules made in memory, SAVE still calls WriteXM.
    EXPECT_EQ(Run({}, JobShell::kSave, 2), played);
    const Log failed = {"wait panel", "converter for 1 patterns", "convert", "report", "write to memory",
                        "no module: engine text (/patches/piano.xi: No such file or directory)",
                        "converter destroyed", "main dialog"};
    EXPECT_EQ(Run({.writeToMemory = false}, JobShell::kCancel, 1), failed);
}

// The wait panel is already up when the load fails, so the main dialog must come back even though
// no converter was made.
TEST_F(ConversionJobTest, LoadFailureIsAFileError)
{
    settings_.MIDIFileName = "/nonexistent/song.mid";
    const Log expected = {"wait panel", "File Error: Can't open the file", "main dialog"};
    EXPECT_EQ(Run(), expected);
}

// The largest count accepted: the track ends at 254 * 384 + 192 = 97728 ticks. The size is
// asserted first so that log[1] exists.
TEST_F(ConversionJobTest, TwoHundredFiftyFivePatternsConvert)
{
    WriteSongOfPatterns(255);
    const Log log = Run();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], "converter for 255 patterns");
}

// One pattern more, ending at 98112 ticks, is refused before a converter is made.
TEST_F(ConversionJobTest, TwoHundredFiftySixPatternsAreRefused)
{
    WriteSongOfPatterns(256);
    const Log expected = {
        "wait panel",
        "Conversion Error: Over 256 patterns are required for this file, use a coarser quantization value (towards "
        "1/16).",
        "main dialog"};
    EXPECT_EQ(Run(), expected);
}

// A count of -1 means the calculation failed. The job must stop there and not pass -1 on to the
// conversion or leave it in the settings.
TEST_F(ConversionJobTest, FailedChannelCalculationStopsBeforeConverting)
{
    WriteSongOfPatterns(1);
    settings_.Channels = 0;
    const Log expected = {"wait panel", "converter for 1 patterns", "calc channels", "Conversion Error: engine text",
                          "converter destroyed", "main dialog"};
    EXPECT_EQ(Run({.channels = -1}), expected);
    EXPECT_EQ(settings_.Channels, 0);
}

TEST_F(ConversionJobTest, FailedConversionIsAConversionError)
{
    WriteSongOfPatterns(1);
    settings_.Channels = 4;
    const Log expected = {"wait panel", "converter for 1 patterns", "convert", "Conversion Error: engine text",
                          "converter destroyed", "main dialog"};
    EXPECT_EQ(Run({.convert = false}), expected);
}

// The converter gives the same text as for a failed conversion; the caption is what tells that
// writing failed. Auto channels had become 6 by then, so the comparison with the copy shows they
// were restored on this path too.
TEST_F(ConversionJobTest, FailedWriteIsAFileErrorAndKeepsTheSettings)
{
    WriteSongOfPatterns(1);
    settings_.Channels = 0;
    settings_.DefTempo = 140;
    const ConvSettings before = settings_;
    const Log expected = {"wait panel", "converter for 1 patterns", "calc channels", "convert", "report", "write",
                          "File Error: engine text", "converter destroyed", "main dialog"};
    EXPECT_EQ(Run({.write = false}, JobShell::kSave), expected);
    EXPECT_EQ(settings_.Channels, before.Channels);
    EXPECT_EQ(settings_.DefTempo, before.DefTempo);
}

// Calls the job directly, as Run always supplies a converter. With a null one there is nothing to
// destroy, and the log goes from the error straight to the main dialog.
TEST_F(ConversionJobTest, ConverterThatCannotBeMadeIsAConversionError)
{
    WriteSongOfPatterns(1);
    Log log;
    RecordingShell shell(log);
    RunConversionJob(settings_, shell, [](const MIDIfile&, const ConvSettings&) { return nullptr; });
    const Log expected = {"wait panel", "Conversion Error: Insufficient memory to convert the file", "main dialog"};
    EXPECT_EQ(log, expected);
}

// One song run with Auto quantization. Each coarser grid halves the rows per quarter, so the limit
// of about 190 quarters a minute at 1/64 doubles to about 380 at 1/32: a tempo of 300 fails the
// first and fits the second.
struct AutoCase {
    const char* name;
    smf::Track track;
    int16_t defTempo;
    // 0 is 1/64 and 1 the next coarser grid. -2 is the recording shell's starting value, expected
    // where the job fails before the report.
    int16_t quantize;   // the grid the report sees
    // nullptr where the job reaches the report.
    const char* error;  // or the report
};

// A quarter at 96 ticks; the song ends with its track. At 1/64 a pattern
// holds four quarters, and with Pitch and Modulation on a grid's rows can
// follow up to about 190 quarters a minute at 1/64.
const AutoCase kAutoCases[] = {
    {"FitsTheFinest", smf::Track().noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(), 120, 0, nullptr},
    {"TooFastForTheFinest", smf::Track().noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(), 300, 1, nullptr},
    {"TooLongForTheFinest", smf::Track().noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(1020 * 96), 120, 1, nullptr},
    // 1000 quarters a minute: too fast for 1/16 as well, which is said,
    // without advice: no grid is coarser.
    {"TooFastForEveryGrid", smf::Track().tempo(0, 60000).noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(), 120, -2,
     "Conversion Error: A too FAST tempo is used, even at the coarsest quantization value (1/16)."},
    // 4 quarters a minute: 64 rows at 1/64, below the slowest pair; Auto
    // tried the finer grids, so none is advised.
    {"TooSlowForEveryGrid", smf::Track().tempo(0, 15000000).noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(), 120, -2,
     "Conversion Error: A too SLOW tempo is used, and no finer quantization value converts this file."},
    // 4200 quarters: 263 patterns of 16 quarters at 1/16.
    {"TooLongForEveryGrid", smf::Track().noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(4200 * 96), 120, -2,
     "Conversion Error: Over 256 patterns are required for this file, even at the coarsest quantization value "
     "(1/16)."},
};

class AutoQuantizeTest : public ConversionJobTest, public ::testing::WithParamInterface<AutoCase> {};

// The report must see the grid that was chosen, while the caller's settings still say Auto, so
// that the next song gets a search of its own.
TEST_P(AutoQuantizeTest, TheJobConvertsAtTheFinestGridThatFitsAndKeepsAuto)
{
    const AutoCase& c = GetParam();
    ASSERT_TRUE(smf::WriteFile(path_, smf::File(0, 96, {c.track})));
    settings_.Quantize = ConvSettings::kQuantizeAuto;
    settings_.DefTempo = c.defTempo;
    Log log;
    RecordingShell shell(log);
    // ConvXM does not write to the log, so no line for making or destroying a converter is
    // expected. The shell cancels, so no module is saved.
    RunConversionJob(settings_, shell, [](const MIDIfile& midi, const ConvSettings& settings) {
        return std::make_unique<ConvXM>(midi, settings);
    });
    const Log expected = {"wait panel", c.error ? c.error : "report", "main dialog"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(shell.quantizeSeenByReport, c.quantize);
    EXPECT_EQ(settings_.Quantize, ConvSettings::kQuantizeAuto);
    EXPECT_EQ(settings_.Channels, 0);
}

INSTANTIATE_TEST_SUITE_P(Job, AutoQuantizeTest, ::testing::ValuesIn(kAutoCases), test::CaseName());

// One song at a fixed grid, which the job may not change. Tempos are microseconds per quarter:
// 200000 is 300 quarters a minute, too fast for 1/64. At 6000000 there are 10 a minute, which is
// 40 rows at 1/16 but 160 at 1/64, so a finer grid is advised.
struct GridErrorCase {
    const char* name;
    smf::Track track;
    int16_t quantize;
    // Without the caption, which the test puts in front.
    const char* error;
};

// A grid of its own advises another only where there is one on the side that helps.
const GridErrorCase kGridErrorCases[] = {
    {"TooFastAtTheFinest", smf::Track().tempo(0, 200000).noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(),
     ConvSettings::kQuantize64th, "A too FAST tempo is used, use a coarser quantization value (towards 1/16)."},
    {"TooFastAtTheCoarsest", smf::Track().tempo(0, 60000).noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(),
     ConvSettings::kQuantize16th, "A too FAST tempo is used, even at the coarsest quantization value (1/16)."},
    {"TooSlowAtTheCoarsest", smf::Track().tempo(0, 6000000).noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(),
     ConvSettings::kQuantize16th, "A too SLOW tempo is used, use a finer quantization value (towards 1/64)."},
    {"TooSlowAtTheFinest", smf::Track().tempo(0, 15000000).noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(),
     ConvSettings::kQuantize64th, "A too SLOW tempo is used, even at the finest quantization value (1/64)."},
    {"TooLongAtTheMiddle", smf::Track().noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(2100 * 96),
     ConvSettings::kQuantize32nd,
     "Over 256 patterns are required for this file, use a coarser quantization value (towards 1/16)."},
    {"TooLongAtTheCoarsest", smf::Track().noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end(4200 * 96),
     ConvSettings::kQuantize16th,
     "Over 256 patterns are required for this file, even at the coarsest quantization value (1/16)."},
};

class GridErrorTest : public ConversionJobTest, public ::testing::WithParamInterface<GridErrorCase> {};

// Advice to go coarser must be absent at 1/16, and advice to go finer absent at 1/64. At 1/32,
// 2100 quarters need 263 patterns of 8, and a coarser grid is still there to advise.
TEST_P(GridErrorTest, AdvisesOnlyAGridThatExists)
{
    const GridErrorCase& c = GetParam();
    ASSERT_TRUE(smf::WriteFile(path_, smf::File(0, 96, {c.track})));
    settings_.Quantize = c.quantize;
    Log log;
    RecordingShell shell(log);
    RunConversionJob(settings_, shell, [](const MIDIfile& midi, const ConvSettings& settings) {
        return std::make_unique<ConvXM>(midi, settings);
    });
    const Log expected = {"wait panel", std::string("Conversion Error: ") + c.error, "main dialog"};
    EXPECT_EQ(log, expected);
}

INSTANTIATE_TEST_SUITE_P(Job, GridErrorTest, ::testing::ValuesIn(kGridErrorCases), test::CaseName());

// What both shells show: the file and the reason join a message about a
// file, and only such a message.
struct MessageCase {
    const char* name;
    // Decides together with the text: under "Conversion Error" a noted failure is added only if
    // the text names the noted path.
    std::string_view caption;
    const char* text;
    const char* notedPath;  // nullptr: nothing noted
    const char* shown;
};

// A text without the path gets both path and reason in brackets; one that already names the file
// gets the reason alone, so the path is not shown twice.
const MessageCase kMessageCases[] = {
    {"ModuleNotWritten", kFileErrorCaption, "Can't write to file (disk full?)", "/music/song.xm",
     "Can't write to file (disk full?) (/music/song.xm: No space left on device)"},
    {"TextNamesTheFile", kPatchLoadErrorCaption, "Patch file - /music/song.xm does not exist", "/music/song.xm",
     "Patch file - /music/song.xm does not exist (No space left on device)"},
    {"NothingNoted", kFileErrorCaption, "Can't create the file", nullptr, "Can't create the file"},
    {"ConversionErrorElsewhere", "Conversion Error", "A too FAST tempo is used, use a coarser quantization value (towards 1/16).",
     "/music/song.xm", "A too FAST tempo is used, use a coarser quantization value (towards 1/16)."},
    {"ConversionErrorAboutTheFile", "Conversion Error", "Can't read /music/song.xm", "/music/song.xm",
     "Can't read /music/song.xm (No space left on device)"},
};

class JobMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(JobMessageTest, AddsTheNotedFileAndReasonToAMessageAboutAFile)
{
    const MessageCase& c = GetParam();
    // The noted failure persists between calls, so one left by an earlier test would otherwise
    // turn up in the case that notes nothing.
    ClearFileFailure();
    // ENOSPC is where the expected "No space left on device" comes from.
    if (c.notedPath) NoteFileFailure(c.notedPath, ENOSPC);
    EXPECT_EQ(JobMessageText(c.text, c.caption), c.shown);
    // Cleared again so that later tests start with nothing noted; EXPECT_EQ does not leave the
    // test, so this runs after a mismatch as well.
    ClearFileFailure();
}

INSTANTIATE_TEST_SUITE_P(ConversionJob, JobMessageTest, ::testing::ValuesIn(kMessageCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace sevrak
