/*
 * ReplaceFileWith is run with small writer callbacks, and the folder is then checked for the right
 * content, permissions and leftovers. The callback fills a temporary file next to the target,
 * which takes the target's place only if the callback reports success. Failures are told by the
 * result and by a separate record of the last file failure. The signal tests run the writer in a
 * child process and let the parent look at the folder afterwards, and another test checks which
 * abandoned temporary files a later write clears away.
 */
#include "platform/safe_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_failure.h"
#include "platform/temp_file.h"
#include "tests/support/case_name.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;
using test::PrintTo;

bool Put(std::FILE* file, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Directory iteration skips "." and ".." but not other names with a leading dot, so a leftover
// temporary file is counted.
size_t Entries(const fs::path& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(SafeReplace, NewContentTakesTheOldFilesPermissions)
{
    test::TempDir dir;
    const std::string path = dir.Write("a.xm", "old");
    dir.NotAModule("a.xm");
    // Neither the 0600 that mkstemp gives nor the usual 0644 of a new file, so the mode can only
    // have come from the old one.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(ReplaceFileWith(path, [](std::FILE* f) { return Put(f, "new"); }), ReplaceResult::kOk);
    EXPECT_EQ(dir.Read("a.xm"), "new");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(dir.path()), 1u) << "no temporary file is left";
}

TEST(SafeReplace, FailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    test::TempDir dir;
    const std::string path = dir.Write("a.xi", "old");
    // The text is really written before the callback reports failure, so there is partial content
    // that must not reach the target.
    EXPECT_EQ(ReplaceFileWith(path, [](std::FILE* f) { return Put(f, "half") && false; }), ReplaceResult::kWriteFailed);
    EXPECT_EQ(dir.Read("a.xi"), "old");
    EXPECT_EQ(Entries(dir.path()), 1u);
    // This callback would succeed, so the failure can only come from the missing folder.
    EXPECT_EQ(ReplaceFileWith(dir.Path("missing/a.xi"), [](std::FILE*) { return true; }), ReplaceResult::kCantCreate);
}

// The command line adds the file and the system's words to a message; a
// message that names the file already gets only the reason.
TEST(SafeReplace, AFailureNotesTheTargetAndTheSystemsReason)
{
    test::TempDir dir;
    const std::string target = dir.Path("missing/a.xm");
    // The record of the last failure outlives the call that made it, so it is cleared to start
    // with an empty suffix.
    ClearFileFailure();
    EXPECT_EQ(FileFailureSuffix("Can't create the file"), "");
    EXPECT_EQ(ReplaceFileWith(target, [](std::FILE*) { return true; }), ReplaceResult::kCantCreate);
    ASSERT_TRUE(LastFileFailure().has_value());
    EXPECT_EQ(LastFileFailure()->path, target);
    EXPECT_EQ(FileFailureSuffix("Can't create the file"), " (" + target + ": No such file or directory)");
    EXPECT_EQ(FileFailureSuffix("Can't open the file - " + target), " (No such file or directory)");
}

TEST(SafeReplace, ALinkIsWrittenThroughAndADanglingOneReplaced)
{
    // Every writer shares this: settings, patch sets, XIs and modules.
    test::TempDir dir;
    dir.Write("real.xm", "old");
    dir.NotAModule("real.xm");
    dir.NotAModule("dangling.xm");
    fs::create_symlink("real.xm", dir.path() / "link.xm");
    ASSERT_EQ(ReplaceFileWith(dir.Path("link.xm"), [](std::FILE* f) { return Put(f, "new"); }), ReplaceResult::kOk);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.xm"));
    EXPECT_EQ(dir.Read("real.xm"), "new");

    // The link points to nothing, so there is no file to write through to. The link itself gives
    // way to a regular file, and nowhere.xm is not created.
    fs::create_symlink("nowhere.xm", dir.path() / "dangling.xm");
    ASSERT_EQ(ReplaceFileWith(dir.Path("dangling.xm"), [](std::FILE* f) { return Put(f, "x"); }), ReplaceResult::kOk);
    EXPECT_FALSE(fs::is_symlink(dir.path() / "dangling.xm"));
    EXPECT_EQ(dir.Read("dangling.xm"), "x");
}

TEST(SafeReplace, TheTemporaryNameFitsWhateverTheTargetsLength)
{
    test::TempDir dir;
    // Linux file systems commonly allow 255 bytes in a name, so the longer targets leave no room
    // for the whole name plus the temporary file's additions.
    for (const size_t length : {1, 200, 240, 248, 255}) {
        const std::string name(length, 'n');
        std::string seen;
        EXPECT_EQ(ReplaceFileWith(dir.Path(name),
                                  [&](std::FILE* f) {
                                      // The callback runs while the temporary file exists, the
                                      // only moment its name can be seen. Nothing else is in the
                                      // folder yet, so the entry found is that file.
                                      for (const auto& entry : fs::directory_iterator(dir.path()))
                                          if (entry.path().filename().string() != name) seen = entry.path().filename();
                                      return Put(f, "x");
                                  }),
                  ReplaceResult::kOk)
            << length;
        EXPECT_EQ(dir.Read(name), "x");
        // Recognisable as ours: a dot, as much of the name as fits whatever the
        // writer's process id, ".sevrak-PID-" and six characters.
        const std::string mark = ".sevrak-" + std::to_string(::getpid()) + "-";
        // 255 less the dot, the 8 characters of ".sevrak-", 10 digits for the largest process id,
        // a dash and 6 random characters leaves 229. A 200-character name is kept whole and one of
        // 240 is cut to 229, however short the actual id is.
        const size_t kept = std::min<size_t>(length, 255 - 1 - 8 - 10 - 1 - 6);
        EXPECT_EQ(seen.size(), 1 + kept + mark.size() + 6) << seen;
        EXPECT_EQ(seen.substr(0, 1 + kept), "." + name.substr(0, kept)) << seen;
        EXPECT_EQ(seen.substr(1 + kept, mark.size()), mark) << seen;
        // Removed so that the next length starts with an empty folder again.
        fs::remove(dir.path() / name);
    }
}

// A signal that stops the process while it writes leaves the old file and
// no temporary one; a signal the caller ignores lets the write finish.
struct SignalCase {
    const char* name;
    int signal;
    bool ignored;
};

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, LeavesNoTemporaryFile)
{
    const SignalCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.Write("a.svp", "old");
    // Runs in the child process of the death test: the signal settings and the exit stay there,
    // while the files it leaves on disk are seen by the parent.
    auto run = [&] {
        // Set before RemoveTempFilesOnSignals, which has to respect a signal that is already
        // ignored and must not put its own handler in place.
        if (c.ignored) std::signal(c.signal, SIG_IGN);
        RemoveTempFilesOnSignals();
        const ReplaceResult result = ReplaceFileWith(path, [&](std::FILE* f) {
            Put(f, "half");
            // Flushed so that "half" is in the temporary file, not just in the stream's buffer,
            // when the signal arrives.
            std::fflush(f);
            ::kill(::getpid(), c.signal);
            // Reached only when the signal is ignored; the complete text then proves that the
            // write went on.
            return Put(f, " and the rest");
        });
        std::_Exit(result == ReplaceResult::kOk ? 0 : 1);
    };
    if (c.ignored) {
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(dir.Read("a.svp"), "half and the rest");
    } else {
        EXPECT_EXIT(run(), ::testing::KilledBySignal(c.signal), "");
        EXPECT_EQ(dir.Read("a.svp"), "old");
    }
    EXPECT_EQ(Entries(dir.path()), 1u);
}

// More files than a batch of many jobs holds at once are all removed.
TEST(SafeReplace, ASignalRemovesEveryLiveTemporaryFile)
{
    test::TempDir dir;
    // All 300 objects are still alive when the signal comes, so their destructors cannot have
    // removed the files. If one could not be created, the child kills itself with SIGKILL instead,
    // which does not match the expected SIGTERM and fails the test.
    EXPECT_EXIT(
        {
            RemoveTempFilesOnSignals();
            std::vector<TempFile> files;
            for (int i = 0; i < 300; ++i) files.push_back(TempFile::CreateIn(dir.path().string(), ".f.sevrak-"));
            const bool allCreated = std::ranges::all_of(files, &TempFile::ok);
            ::kill(::getpid(), allCreated ? SIGTERM : SIGKILL);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Entries(dir.path()), 0u);
}

// A writer that was killed outright leaves its file; the next write to the
// same target removes it once no process has the writer's id, and leaves
// every other name alone.
TEST(SafeReplace, TheNextWriteRemovesATemporaryFileWhoseWriterIsGone)
{
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(0);
    ASSERT_GT(child, 0);
    // A finished child keeps its process id until it is waited for; only after this does the id
    // belong to no process.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());

    struct Case {
        std::string name;
        bool removed;
    };
    // Only the first name meets every condition: the same target, a well-formed ending and a
    // writer that is gone. Each other row breaks one of them.
    const Case cases[] = {
        {".a.svp.sevrak-" + dead + "-Ab12Z9", true},
        {".a.svp.sevrak-" + self + "-Ab12Z9", false},      // a live writer: this process
        {".a.svp.sevrak-1-Ab12Z9", false},                 // init lives
        {".a.svp.sevrak-" + dead + "-Ab12Z", false},       // not six characters
        {".a.svp.sevrak-" + dead + "-Ab12Z9x", false},
        {".a.svp.sevrak-" + dead + "-Ab.2Z9", false},      // not mkstemp's
        {".a.svp.sevrak-" + dead + "x-Ab12Z9", false},
        {".a.svp.sevrak-Ab12Z9", false},                   // no writer named
        {".b.svp.sevrak-" + dead + "-Ab12Z9", false},      // another target
        {".xa.svp.sevrak-" + dead + "-Ab12Z9", false},
        {"a.svp.sevrak-" + dead + "-Ab12Z9", false},
    };
    test::TempDir dir;
    const std::string path = dir.Write("a.svp", "old");
    // All are present before the single write, so that one call has to tell them apart.
    for (const Case& c : cases) dir.Write(c.name, "stale");
    ASSERT_EQ(ReplaceFileWith(path, [](std::FILE* f) { return Put(f, "new"); }), ReplaceResult::kOk);
    EXPECT_EQ(dir.Read("a.svp"), "new");
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name), c.removed) << c.name;
}

// The hang-up signal appears twice to show both outcomes: by default it ends the process and the
// old file stays, while ignored, as under nohup, it lets the new content through.
const SignalCase kSignalCases[] = {
    {"Interrupt", SIGINT, false},
    {"Terminate", SIGTERM, false},
    {"HangUp", SIGHUP, false},
    {"IgnoredHangUp", SIGHUP, true},
};
INSTANTIATE_TEST_SUITE_P(SafeReplace, SignalTest, ::testing::ValuesIn(kSignalCases), test::CaseName());

} // namespace
} // namespace sevrak
