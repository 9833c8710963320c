#include "platform/safe_replace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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

TEST(SafeReplace, ALinkIsWrittenThroughAndADanglingOneGetsItsFile)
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

    // As an editor does: the file the link names is made, through a chain of links.
    dir.NotAModule("nowhere.xm");
    fs::create_symlink("nowhere.xm", dir.path() / "via.xm");
    fs::create_symlink(dir.path() / "via.xm", dir.path() / "dangling.xm");
    ASSERT_EQ(ReplaceFileWith(dir.Path("dangling.xm"), [](std::FILE* f) { return Put(f, "x"); }), ReplaceResult::kOk);
    EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling.xm"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "via.xm"));
    EXPECT_EQ(dir.Read("nowhere.xm"), "x");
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

// What a write meets where it goes, for every writer alike: a device or a
// FIFO is written into and stays what it was; what can't hold the file is
// refused with the reason, left as it was; nothing is ever put in its place.
struct TargetCase {
    const char* name;
    // Makes the target at `path`; false when this system can't (mknod unprivileged).
    std::function<bool(const std::string& path)> make;
    const char* reason;  // nullptr: the bytes are written into it
    fs::file_type stays;
};

bool MakeSocket(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return bound;
}

const TargetCase kTargetCases[] = {
    {"CharacterDevice", [](const std::string& p) { return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
     nullptr, fs::file_type::character},
    {"BlockDevice", [](const std::string& p) { return ::mknod(p.c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0; },
     "a block device, not a regular file", fs::file_type::block},
    {"FifoNobodyReads", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; },
     "a FIFO that no process reads", fs::file_type::fifo},
    {"Socket", MakeSocket, "a socket, not a regular file", fs::file_type::socket},
    {"LoopOfLinks",
     [](const std::string& p) {
         return ::symlink((p + ".b").c_str(), p.c_str()) == 0 && ::symlink(p.c_str(), (p + ".b").c_str()) == 0;
     },
     "Too many levels of symbolic links", fs::file_type::symlink},
    {"Folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; }, "Is a directory",
     fs::file_type::directory},
    {"LinkToAFolder",
     [](const std::string& p) { return ::mkdir((p + ".d").c_str(), 0700) == 0 && ::symlink((p + ".d").c_str(), p.c_str()) == 0; },
     "Is a directory", fs::file_type::symlink},
};

class TargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetTest, IsWrittenIntoOrRefusedNeverReplaced)
{
    const TargetCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.Path("target.xm");
    if (!c.make(path)) GTEST_SKIP() << "this system can't make a " << c.name << ": " << std::strerror(errno);
    ClearFileFailure();
    const ReplaceResult result = ReplaceFileWith(path, [](std::FILE* f) { return Put(f, "module"); });
    if (c.reason == nullptr) {
        EXPECT_EQ(result, ReplaceResult::kOk);
        EXPECT_FALSE(LastFileFailure().has_value());
    } else {
        EXPECT_EQ(result, ReplaceResult::kCantCreate);
        ASSERT_TRUE(LastFileFailure().has_value());
        EXPECT_EQ(LastFileFailure()->path, path);
        EXPECT_EQ(LastFileFailure()->reason, c.reason);
    }
    EXPECT_EQ(fs::symlink_status(path).type(), c.stays);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".sevrak-"), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(SafeReplace, TargetTest, ::testing::ValuesIn(kTargetCases), test::CaseName());

// A FIFO with a reader, and a link to it, get the bytes themselves.
TEST(SafeReplace, AFifoThatIsReadGetsTheBytes)
{
    test::TempDir dir;
    const std::string fifo = dir.Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("pipe", dir.path() / "out.xm");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(ReplaceFileWith(dir.Path("out.xm"), [](std::FILE* f) { return Put(f, "module"); }), ReplaceResult::kOk);
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 6);
    EXPECT_EQ(std::string(got), "module");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "out.xm"));
}

// /proc/version exists and reads as a regular file, but nothing can be made
// beside it: the reason says so rather than "No such file or directory".
TEST(SafeReplace, AKernelFileIsRefusedWithItsReason)
{
    ClearFileFailure();
    EXPECT_EQ(ReplaceFileWith("/proc/version", [](std::FILE* f) { return Put(f, "x"); }), ReplaceResult::kCantCreate);
    ASSERT_TRUE(LastFileFailure().has_value());
    EXPECT_EQ(LastFileFailure()->path, "/proc/version");
    EXPECT_EQ(LastFileFailure()->reason, "a file of the kernel's proc file system, which can't be replaced");
}

// A write past the file-size limit fails with the reason, as a full disk
// does, instead of the limit's signal ending the process; nothing is left.
TEST(SafeReplace, AFileSizeLimitIsAFailedWrite)
{
    test::TempDir dir;
    const std::string path = dir.Write("a.xm", "old");
    dir.NotAModule("a.xm");
    const auto run = [&] {
            RemoveTempFilesOnSignals();
            const rlimit limit{100, 100};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
            ClearFileFailure();
            const ReplaceResult result =
                ReplaceFileWith(path, [](std::FILE* f) { return Put(f, std::string(5000, 'm')); });
            const bool reported = LastFileFailure() && LastFileFailure()->path == path &&
                                  LastFileFailure()->reason == std::strerror(EFBIG);
            std::_Exit(result != ReplaceResult::kOk && reported ? 0 : 1);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(dir.Read("a.xm"), "old");
    EXPECT_EQ(Entries(dir.path()), 1u);
}

// A temporary folder goes with its files when a signal stops the process.
TEST(SafeReplace, ASignalRemovesATemporaryFolderWithItsFiles)
{
    test::TempDir dir;
    const auto run = [&] {
            RemoveTempFilesOnSignals();
            TempFolder folder = TempFolder::Create(dir.Path(".gm.sevrak-1-"));
            if (!folder.ok()) std::_Exit(1);
            for (int i = 0; i < 300; ++i) std::ofstream(folder.path() + "/" + std::to_string(i) + ".xi") << "xi";
            TempFile half = TempFile::CreateIn(folder.path(), ".9.xi.sevrak-");
            ::kill(::getpid(), SIGTERM);
            std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(Entries(dir.path()), 0u);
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
    auto run = [&] {
        if (c.ignored) std::signal(c.signal, SIG_IGN);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);  // SIGQUIT's default writes one
        RemoveTempFilesOnSignals();
        const ReplaceResult result = ReplaceFileWith(path, [&](std::FILE* f) {
            Put(f, "half");
            std::fflush(f);
            ::kill(::getpid(), c.signal);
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
// every other name alone. The folder is read once, at the first write.
TEST(SafeReplace, TheNextWriteRemovesATemporaryFileWhoseWriterIsGone)
{
    const pid_t child = ::fork();
    if (child == 0) std::_Exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());

    struct Case {
        std::string name;
        bool removed;
    };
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
    for (const Case& c : cases) dir.Write(c.name, "stale");
    // An import's staging folder is named alike and goes with its files.
    const std::string folder = ".a.svp.sevrak-" + dead + "-Qq7Rr8";
    fs::create_directory(dir.path() / folder);
    dir.Write(folder + "/000-acoustic-grand-piano.xi", "stale");
    ASSERT_EQ(ReplaceFileWith(path, [](std::FILE* f) { return Put(f, "new"); }), ReplaceResult::kOk);
    EXPECT_EQ(dir.Read("a.svp"), "new");
    for (const Case& c : cases) EXPECT_EQ(!fs::exists(dir.path() / c.name), c.removed) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / folder));
}

const SignalCase kSignalCases[] = {
    {"Interrupt", SIGINT, false},
    {"Terminate", SIGTERM, false},
    {"HangUp", SIGHUP, false},
    {"Quit", SIGQUIT, false},
    {"BrokenPipe", SIGPIPE, false},
    {"CpuLimit", SIGXCPU, false},
    {"Alarm", SIGALRM, false},
    {"User1", SIGUSR1, false},
    {"User2", SIGUSR2, false},
    {"VirtualTimer", SIGVTALRM, false},
    {"ProfilingTimer", SIGPROF, false},
    {"Abort", SIGABRT, false},
    {"RealTime", SIGRTMIN + 2, false},
    {"IgnoredHangUp", SIGHUP, true},
    {"IgnoredBrokenPipe", SIGPIPE, true},
};
INSTANTIATE_TEST_SUITE_P(SafeReplace, SignalTest, ::testing::ValuesIn(kSignalCases), test::CaseName());

} // namespace
} // namespace sevrak
