/*
 * Checks the batch conversion at two levels. The first tests feed plain values to the functions
 * that name files, modules, questions and clashes and that make the result lines. The later ones
 * run RunDesktopBatch on real MIDI files in a temporary folder, with a scripted shell in place of
 * the dialogs. That shell records each call in one log, so a test can compare the order of the
 * steps as well as their texts, and then look at the files left on disk.
 */
#include "app/batch_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "patches/patch_set_file.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

TEST(BatchJob, ThePageNamesTheFilesChosen)
{
    // The text leaves out the folders, even where the files come from different ones.
    EXPECT_EQ(ChosenFilesText({"/music/a.mid", "/music/b.kar", "/other/c.mid"}), "3 files: a.mid, b.kar, c.mid");
    // Only files count, in the list's order, whatever the order of the selection.
    const std::vector<FileItem> items = {{FileItemKind::kFixedDrive, 0, "/", "/"},
                                         {FileItemKind::kPathFolder, 1, "music", "/music"},
                                         {FileItemKind::kSubFolder, 2, "old", "/music/old"},
                                         {FileItemKind::kFile, 2, "a.mid", "/music/a.mid"},
                                         {FileItemKind::kFile, 2, "b.mid", "/music/b.mid"}};
    // Positions 4 and 3 are files and come back as a.mid, then b.mid. Position 0 is a drive and 2
    // a folder, so both drop out, and 9 lies past the five items and is passed over.
    EXPECT_EQ(SelectedFiles(items, {4, 0, 2, 3, 9}), (std::vector<std::string>{"/music/a.mid", "/music/b.mid"}));
}

TEST(BatchJob, ModulesGoBesideTheirFilesOrIntoTheFolder)
{
    const std::vector<std::string> songs = {"/music/a.mid", "/other/b.kar"};
    // With the flag false the folder is ignored and each module takes its song's folder; with it
    // true both go to /out. The ending is replaced, whether it was .mid or .kar.
    EXPECT_EQ(BatchModules(songs, {false, "/out"}), (std::vector<std::string>{"/music/a.xm", "/other/b.xm"}));
    EXPECT_EQ(BatchModules(songs, {true, "/out"}), (std::vector<std::string>{"/out/a.xm", "/out/b.xm"}));
}

struct QuestionCase {
    const char* name;
    size_t existing, total;
    const char* text;
};

// The wording turns on two things: one existing module takes the singular, and a count equal to
// the total takes the "All" form, in which NO leaves nothing to convert.
const QuestionCase kQuestions[] = {
    {"One", 1, 12, "1 of the 12 modules exists already. Replace it?\nNO keeps it and converts the other files."},
    {"Some", 3, 12, "3 of the 12 modules exist already. Replace them?\nNO keeps them and converts the other files."},
    {"All", 4, 4, "All 4 modules exist already. Replace them?\nNO converts none of the files."},
};

class ReplaceQuestionTest : public ::testing::TestWithParam<QuestionCase> {};

TEST_P(ReplaceQuestionTest, CountsTheModulesThere)
{
    EXPECT_EQ(ReplaceModulesQuestion(GetParam().existing, GetParam().total), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(BatchJob, ReplaceQuestionTest, ::testing::ValuesIn(kQuestions), test::CaseName());

TEST(BatchJob, AClashNamesTheFilesAndWhatToDo)
{
    const std::vector<std::string> songs = {"/a/song.mid", "/b/song.mid", "/a/x.mid"};
    // Written by hand rather than taken from BatchModules, which gives names ending in .xm: the
    // third module has to equal the second song for the other kind of clash.
    const std::vector<std::string> modules = {"/out/song.xm", "/out/song.xm", "/b/song.mid"};
    // The two numbers are positions in the lists: songs 0 and 1 share the module at position 0.
    EXPECT_EQ(BatchClashText(songs, modules, {BatchClash::kSameModule, 0, 1}),
              "/a/song.mid and /b/song.mid would both write the module /out/song.xm. Convert one of them on its "
              "own, or choose a folder for the modules.");
    // Here the order of the numbers matters. The first, 2, picks the song whose module is in the
    // way, and the second, 1, picks the input that module would replace.
    EXPECT_EQ(BatchClashText(songs, modules, {BatchClash::kModuleOverInput, 2, 1}),
              "The module /b/song.mid of /a/x.mid would replace /b/song.mid, which the batch converts. Choose a "
              "folder for the modules, or convert /b/song.mid on its own.");
}

// Fills just the three figures a result line draws on; the rest of the report keeps its defaults.
FileReport Report(long notes, uint16_t lostChannels, uint16_t lostRange)
{
    FileReport r;
    r.stats.notes = notes;
    r.stats.lostChannels = lostChannels;
    r.stats.lostRange = lostRange;
    return r;
}

// One file's outcome and the five texts expected for it.
struct LineCase {
    const char* name;
    BatchFile file;
    BatchLine line;
};

// The lost column is the sum of both losses: 2 channels and 3 for range give "5". Without a report
// the figures stay empty rather than "0", while a report made before a failed write or a stop
// still shows its own. An error's message joins its caption, if it has one, to the last of its
// texts, which is why "(x)" appears in the second case. A file that was not started and one
// stopped before its write both read as cancelled.
const LineCase kLines[] = {
    {"Converted", {"/m/a.mid", "/m/a.xm", false, true, {{}, Report(120, 2, 3), {}, true, false}},
     {"a.mid", "converted", "120", "5", ""}},
    {"FailedBeforeItsReport",
     {"/m/b.mid", "/m/b.xm", false, true,
      {{}, std::nullopt, FileError{"File Error", "Can't open the file", std::nullopt, "Can't open the file (x)"}}},
     {"b.mid", "failed", "", "", "File Error: Can't open the file (x)"}},
    {"FailedWriteKeepsItsFigures",
     {"/m/c.mid", "/m/c.xm", false, true,
      {{}, Report(7, 0, 0), FileError{"File Error", "Can't create the file", std::nullopt, "Can't create the file"}}},
     {"c.mid", "failed", "7", "0", "File Error: Can't create the file"}},
    {"RefusedByTheBatch",
     {"/m/d.mid", "/m/d.xm", false, true, {{}, std::nullopt, FileError{std::nullopt, "the module", {}, "the module"}}},
     {"d.mid", "failed", "", "", "the module"}},
    {"Kept", {"/m/e.mid", "/m/e.xm", true, false, {}},
     {"e.mid", "kept", "", "", "The module was there already"}},
    {"NeverStarted", {"/m/f.mid", "/m/f.xm", false, false, {}},
     {"f.mid", "cancelled", "", "", ""}},
    {"StoppedBeforeItsWrite", {"/m/g.mid", "/m/g.xm", false, true, {{}, Report(9, 0, 1), {}, false, true}},
     {"g.mid", "cancelled", "9", "1", ""}},
};

class BatchLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(BatchLineTest, SaysHowTheFileFared)
{
    const BatchLine line = MakeBatchLine(GetParam().file);
    const BatchLine& want = GetParam().line;
    // Comparing field by field lets a failure show which column differs.
    EXPECT_EQ(line.file, want.file);
    EXPECT_EQ(line.result, want.result);
    EXPECT_EQ(line.written, want.written);
    EXPECT_EQ(line.lost, want.lost);
    EXPECT_EQ(line.message, want.message);
}

INSTANTIATE_TEST_SUITE_P(BatchJob, BatchLineTest, ::testing::ValuesIn(kLines), test::CaseName());

// Answers the batch's dialogs from a script and notes what they were asked.
class ScriptedShell : public BatchShell {
public:
    // Left empty, it stands for a cancelled place dialog.
    std::optional<BatchPlace> place;
    Answer answer = kYes;
    // One log for every call, so the order between different dialogs can be compared too.
    std::vector<std::string> log;
    // The files as the list was given them, copied so that they can be checked after the run.
    std::vector<BatchFile> listed;

    std::optional<BatchPlace> ChoosePlace(const BatchPlace& proposed, size_t files) override
    {
        // Notes the proposed folder and the number of files; the reply comes from the script,
        // whatever was proposed.
        log.push_back("place " + proposed.folder + " " + std::to_string(files));
        return place;
    }
    void ShowError(std::string_view text, std::string_view caption) override
    {
        log.push_back(std::string(caption) + ": " + std::string(text));
    }
    // The caption is not logged, so a wrong one would pass unnoticed here.
    Answer Ask(std::string_view text, std::string_view) override
    {
        log.push_back("ask " + std::string(text));
        return answer;
    }
    // The stop source is dropped, so no test in this file stops a batch through it.
    void ShowWaitPanel(std::stop_source) override { log.push_back("wait panel"); }
    void RestoreMainDialog() override { log.push_back("main dialog"); }
    void ShowStatus(std::string_view text) override { log.push_back(std::string(text)); }
    void ShowList(const std::vector<BatchFile>& files) override
    {
        log.push_back("list");
        listed = files;
    }
};

// Gives each test its own folder with three songs of the same content, and settings read from the
// shipped patch set.
class DesktopBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here is fatal, so the test body does not run with settings that were only half
        // read.
        ASSERT_TRUE(ReadPatchSetFile(SEVRAK_SHIPPED_PATCH_SET, settings_));
        settings_.PatchConfigFile = SEVRAK_SHIPPED_PATCH_SET;
        settings_.Quantize = ConvSettings::kQuantizeAuto;
        smf::Track track;
        // One note of 96 ticks at 96 ticks to the quarter: a song one beat long.
        track.noteOn(0, 1, 60, 100).noteOff(96, 1, 60).end();
        const smf::Bytes bytes = smf::File(0, 96, {track});
        for (const char* name : {"a.mid", "b.mid", "c.mid"}) {
            // The stream is a temporary, so the file is flushed and closed at the end of this
            // statement, before anything reads it.
            std::ofstream(dir_.Path(name), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            // The order a, b, c is relied on below: position 1 is b.mid.
            songs_.push_back(dir_.Path(name));
        }
    }

    test::TempDir dir_;
    ConvSettings settings_;
    std::vector<std::string> songs_;
};

TEST_F(DesktopBatchTest, AsksOnceAboutTheModulesThereAndNoKeepsThem)
{
    dir_.NotAModule("b.xm");
    dir_.Write("b.xm", "kept");
    // NO has to come first: the round with YES replaces b.xm, after which its old content could
    // not be checked.
    for (const BatchShell::Answer answer : {BatchShell::kNo, BatchShell::kYes}) {
        // The first round leaves a.xm and c.xm behind. Without removing them the second would find
        // three modules, not one, and ask a different question. Removing a file that is not there
        // does no harm.
        fs::remove(dir_.Path("a.xm"));
        fs::remove(dir_.Path("c.xm"));
        ScriptedShell shell;
        shell.place = BatchPlace{false, ""};
        shell.answer = answer;
        // Differs from the shell's answer, so the check below can tell that the run stored the
        // answer here.
        BatchPlace place{false, dir_.path().string()};
        RunDesktopBatch(settings_, songs_, place, shell, 2);
        const std::string written = answer == BatchShell::kNo ? "Wrote 2 of 3 modules" : "Wrote 3 of 3 modules";
        // The whole log is compared, so an extra dialog, a second question or a changed order
        // fails as well.
        EXPECT_EQ(shell.log, (std::vector<std::string>{"place " + dir_.path().string() + " 3",
                                                       "ask " + ReplaceModulesQuestion(1, 3), "wait panel",
                                                       "main dialog", written, "list"}));
        EXPECT_EQ(place, (BatchPlace{false, ""}));  // the answer, for the next batch
        ASSERT_EQ(shell.listed.size(), 3u);
        // The list keeps the order of the songs, and a kept file still has its place in it.
        EXPECT_EQ(shell.listed[1].skipped, answer == BatchShell::kNo);
        EXPECT_EQ(MakeBatchLine(shell.listed[0]).result, "converted");
        EXPECT_EQ(MakeBatchLine(shell.listed[1]).result, answer == BatchShell::kNo ? "kept" : "converted");
        if (answer == BatchShell::kNo) EXPECT_EQ(dir_.Read("b.xm"), "kept");
        EXPECT_TRUE(fs::exists(dir_.Path("a.xm")));
        EXPECT_TRUE(fs::exists(dir_.Path("c.xm")));
    }
}

// Three ways a batch ends before its first write: at the place dialog, at the question and at a
// clash. The old c.xm has to survive each of them.
TEST_F(DesktopBatchTest, CancelOrAClashWritesNothing)
{
    fs::create_directory(dir_.path() / "other");
    // A second a.mid in another folder: sent to one folder, both songs would become out/a.xm.
    fs::copy_file(songs_[0], dir_.path() / "other" / "a.mid");
    dir_.NotAModule("c.xm");
    dir_.Write("c.xm", "old");
    const struct {
        const char* name;
        std::vector<std::string> songs;
        std::optional<BatchPlace> place;
        BatchShell::Answer answer;
        std::vector<std::string> log;  // after the place dialog
    } cases[] = {
        {"PlaceCancelled", songs_, std::nullopt, BatchShell::kYes, {}},
        {"QuestionCancelled", songs_, BatchPlace{}, BatchShell::kCancel, {"ask " + ReplaceModulesQuestion(1, 3)}},
        {"TwoFilesForOneModule", {songs_[0], dir_.Path("other/a.mid")}, BatchPlace{true, dir_.Path("out")},
         BatchShell::kYes,
         {std::string(kBatchQuestionCaption) + ": " + songs_[0] + " and " + dir_.Path("other/a.mid") +
          " would both write the module " + dir_.Path("out/a.xm") +
          ". Convert one of them on its own, or choose a folder for the modules."}},
    };
    for (const auto& c : cases) {
        ScriptedShell shell;
        shell.place = c.place;
        shell.answer = c.answer;
        BatchPlace place;
        RunDesktopBatch(settings_, c.songs, place, shell, 2);
        // Fatal, because the next line steps one past the beginning, which an empty log does not
        // allow.
        ASSERT_FALSE(shell.log.empty()) << c.name;
        // The first entry is the place dialog and is left out. An empty rest shows that neither
        // the wait panel nor the list was reached.
        EXPECT_EQ(std::vector<std::string>(shell.log.begin() + 1, shell.log.end()), c.log) << c.name;
        EXPECT_FALSE(fs::exists(dir_.Path("a.xm"))) << c.name;
        EXPECT_FALSE(fs::exists(dir_.Path("out/a.xm"))) << c.name;
        EXPECT_EQ(dir_.Read("c.xm"), "old") << c.name;
    }
}

} // namespace
} // namespace sevrak
