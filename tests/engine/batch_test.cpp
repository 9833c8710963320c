/*
 * Tests the parts that convert several MIDI files together: the instrument cache the jobs share,
 * the naming of modules, the search for clashing paths, and the runner that spreads jobs over
 * threads. Most cases write real files into a temporary folder, because the checks depend on what
 * the disk holds, links included. The runner's test watches progress through a display that
 * records its repaints. Results produced on other threads are read only after those threads were
 * joined or the runner has handed the job over.
 */
#include "engine/batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/instrument_cache.h"
#include "platform/file_failure.h"
#include "platform/progress.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

TEST(InstrumentCache, ReadsEachFileOnceAndKeepsWhatItRead)
{
    test::TempDir dir;
    const std::string xi = dir.Write("a.xi", "first");
    InstrumentCache cache;
    const CachedFile& first = cache.Read(xi);
    ASSERT_EQ(first.result, ReadResult::kRead);
    // The file changes on disk between the two reads, so a second trip to the disk would show up
    // as "changed" instead of "first".
    dir.Write("a.xi", "changed");
    const CachedFile& again = cache.Read(xi);
    // Comparing addresses proves that the same entry came back, not an equal copy.
    EXPECT_EQ(&again, &first);
    EXPECT_EQ(std::string(again.bytes.begin(), again.bytes.end()), "first");
}

TEST(InstrumentCache, KeepsAFailedReadAsItsResult)
{
    test::TempDir dir;
    InstrumentCache cache;
    EXPECT_EQ(cache.Read(dir.Path("missing.xi")).result, ReadResult::kCantRead);
    // Creating the file after the failure must change nothing: a failed read is kept just as a
    // successful one is, for the life of the cache.
    dir.Write("missing.xi", "now here");
    EXPECT_EQ(cache.Read(dir.Path("missing.xi")).result, ReadResult::kCantRead);
}

TEST(InstrumentCache, AFailedReadNotesItsReasonAtEveryUseOnEachThread)
{
    test::TempDir dir;
    const std::string missing = dir.Path("missing.xi");
    InstrumentCache cache;
    // The first use meets the failure on disk, the second finds it already in the cache. Each runs
    // on a new thread, so the second passes only if the cached failure is noted again for the
    // thread that asks.
    for (int use = 0; use < 2; ++use) {
        std::optional<FileFailure> noted;
        std::jthread([&] {
            ClearFileFailure();
            cache.Read(missing);
            // The failure is copied out on the thread that made the read, and the join makes it
            // readable here.
            noted = LastFileFailure();
        }).join();
        ASSERT_TRUE(noted.has_value()) << "use " << use;
        EXPECT_EQ(noted->path, missing);
        EXPECT_EQ(noted->reason, "No such file or directory");
    }
    // Clearing first means that a failure noted earlier on this thread can't be mistaken for one
    // from the read below.
    ClearFileFailure();
    cache.Read(dir.Write("there.xi", "x"));
    EXPECT_FALSE(LastFileFailure().has_value()) << "a file that was read notes nothing";
}

TEST(InstrumentCache, ThreadsShareOneCopyOfEachFile)
{
    test::TempDir dir;
    std::vector<std::string> paths;
    // The sizes differ, 1000 to 1003 bytes, so an entry handed out for the wrong path is caught by
    // the size check at the end.
    for (int i = 0; i < 4; ++i) paths.push_back(dir.Write("x" + std::to_string(i) + ".xi", std::string(1000 + i, 'x')));
    InstrumentCache cache;
    // All eight lists exist before a thread starts, so the references the threads hold stay valid
    // and each thread appends only to its own list.
    std::vector<std::vector<const CachedFile*>> seen(8);
    {
        // The inner scope joins the threads when this vector is destroyed, before the lists are
        // compared.
        std::vector<std::jthread> threads;
        for (auto& mine : seen)
            threads.emplace_back([&] {
                for (int round = 0; round < 50; ++round)
                    for (const std::string& path : paths) mine.push_back(&cache.Read(path));
            });
    }
    // Each list holds 200 pointers, 50 rounds of 4 paths; equal lists mean every thread got the
    // same entry for the same path.
    for (const auto& mine : seen) EXPECT_EQ(mine, seen.front());
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(seen.front()[i]->bytes.size(), 1000 + i);
}

struct PathCase {
    const char* name;
    const char* midi;
    const char* outDir;
    const char* module;
};

// In "/music/v1.2/song" the only dot belongs to a folder, so nothing is cut from the name and
// "song" becomes "song.xm".
const PathCase kPathCases[] = {
    {"BesideTheMidiFile", "/music/song.mid", "", "/music/song.xm"},
    {"IntoTheFolder", "/music/song.mid", "/out", "/out/song.xm"},
    {"OnlyTheFileNamesExtensionGoes", "/music/v1.2/song", "/out", "/out/song.xm"},
    {"ABareName", "song.kar", "out", "out/song.xm"},
};

class BatchModulePathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(BatchModulePathTest, NamesTheModule)
{
    EXPECT_EQ(BatchModulePath(GetParam().midi, GetParam().outDir), GetParam().module);
}

INSTANTIATE_TEST_SUITE_P(Batch, BatchModulePathTest, ::testing::ValuesIn(kPathCases), test::CaseName());

TEST(FindBatchClash, FindsTwoNamesOfOneModule)
{
    test::TempDir dir;
    dir.NotAModule("real.xm");
    const std::string real = dir.Write("real.xm", "old module");
    // The link gives one file two names that differ as text, so comparing the paths as strings
    // would miss this clash.
    std::filesystem::create_symlink(real, dir.Path("link.xm"));
    std::filesystem::create_directories(dir.path() / "sub");
    const std::vector<std::string> midi = {"a.mid", "b.mid", "c.mid"};

    EXPECT_FALSE(FindBatchClash(midi, std::vector<std::string>{dir.Path("a.xm"), dir.Path("b.xm"), real}));
    const struct {
        const char* name;
        std::vector<std::string> modules;
        // Positions in the list of modules, the earlier one first.
        size_t first, second;
    } cases[] = {
        {"SamePath", {dir.Path("a.xm"), dir.Path("b.xm"), dir.Path("a.xm")}, 0, 2},
        {"DotDot", {dir.Path("x.xm"), dir.Path("sub/../x.xm"), dir.Path("c.xm")}, 0, 1},
        {"LinkToAnother", {dir.Path("a.xm"), real, dir.Path("link.xm")}, 1, 2},
    };
    for (const auto& c : cases) {
        const std::optional<BatchClash> clash = FindBatchClash(midi, c.modules);
        ASSERT_TRUE(clash) << c.name;
        EXPECT_EQ(clash->kind, BatchClash::kSameModule) << c.name;
        EXPECT_EQ(clash->first, c.first) << c.name;
        EXPECT_EQ(clash->second, c.second) << c.name;
    }
}

TEST(FindBatchClash, FindsAModuleOverAnotherFileOfTheBatch)
{
    test::TempDir dir;
    dir.NotAModule("a.xm");  // a MIDI file of that name
    const std::vector<std::string> midi = {dir.Write("a.mid", "MThd"), dir.Write("a.xm", "MThd")};
    const std::vector<std::string> modules = {dir.Path("a.xm"), dir.Path("other.xm")};
    const std::optional<BatchClash> clash = FindBatchClash(midi, modules);
    ASSERT_TRUE(clash);
    // For this kind the two positions refer to different lists: module 0 would land on MIDI file
    // 1.
    EXPECT_EQ(clash->kind, BatchClash::kModuleOverInput);
    EXPECT_EQ(clash->first, 0u);
    EXPECT_EQ(clash->second, 1u);
    // Its own MIDI file is the file's own refusal, not the batch's.
    EXPECT_FALSE(FindBatchClash(std::vector<std::string>{midi[1]}, std::vector<std::string>{midi[1]}));
}

class CountingDisplay : public ProgressDisplay {
public:
    std::vector<int> percents;
    std::vector<std::string> captions;

protected:
    void Repaint() override
    {
        // Repaints outside a running step are left out, so the last recorded percentage is the
        // bar's own final value.
        if (!Busy()) return;
        percents.push_back(Percent());
        captions.emplace_back(Text());
    }
};

TEST(RunBatch, HandsOnEveryJobInOrderOnTheCallingThreadWithOneBar)
{
    // One job at a time, fewer jobs than the 40 files, and more jobs than files.
    for (int jobs : {1, 4, 64}) {
        CountingDisplay display;
        constexpr size_t kFiles = 40;
        // Sized up front so that each job writes only its own element; a default id marks a file
        // whose job hasn't run.
        std::vector<std::thread::id> ranOn(kFiles);
        std::vector<size_t> handed;
        std::atomic<int> silentProgress = 0;
        const std::thread::id caller = std::this_thread::get_id();
        RunBatch(
            kFiles, jobs,
            [&](size_t i) {
                ProgInt inner(10, "Converting Data");  // a job's own step
                // The runner owns the only visible bar, so a step opened inside a job must stay
                // inactive, even with a single job.
                if (!inner.Active()) ++silentProgress;
                // Later files finish first, so that finishing waits for the order.
                std::this_thread::sleep_for(std::chrono::microseconds((kFiles - i) * 50));
                ranOn[i] = std::this_thread::get_id();
            },
            [&](size_t i) {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                // The hand-over of a file must come after its own job has finished.
                EXPECT_NE(ranOn[i], std::thread::id());
                handed.push_back(i);
            });
        std::vector<size_t> order(kFiles);
        for (size_t i = 0; i < kFiles; ++i) order[i] = i;
        EXPECT_EQ(handed, order) << jobs << " jobs";
        EXPECT_EQ(silentProgress, static_cast<int>(kFiles));
        ASSERT_FALSE(display.percents.empty());
        EXPECT_EQ(display.percents.back(), 100);
        // Repeated percentages are allowed, but the bar may not move backwards.
        EXPECT_TRUE(std::is_sorted(display.percents.begin(), display.percents.end()));
        for (const std::string& caption : display.captions) EXPECT_EQ(caption, kBatchCaption);
    }
}

// A module may replace no file the conversion reads: a key range's XI is one.
TEST(InputUnderModule, NamesAKeyRangesXI)
{
    test::TempDir dir;
    ConvSettings s;
    s.Inst[0] = dir.Write("main.xi", "x");
    const std::string high = dir.Write("high.xi", "x");
    s.Ranges[0] = {{84, 127, high}};
    EXPECT_EQ(InputUnderModule(s, high), high);
    EXPECT_EQ(InputUnderModule(s, dir.Path("song.xm")), "");
}

} // namespace
} // namespace sevrak
