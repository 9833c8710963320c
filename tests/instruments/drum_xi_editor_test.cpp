/*
 * Exercises a drum XI editor from opening a file to saving it, with real files on disk and a
 * scripted shell in place of the dialogs. Workspace holds the files and a private TMPDIR;
 * FakeShell answers the questions and logs the calls. Tests then compare that log, the editor's
 * view and the bytes on disk with what they expect, building an expected file from the same
 * description as the input and passing it through Modified. Commands follow a successful Open,
 * which two fixtures do in SetUp, one on a new file and one on Kit. Key lists, entry texts and
 * name cutting are checked without an editor.
 */
#include "instruments/drum_xi_editor.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "instruments/last_error.h"
#include "tests/support/case_name.h"
#include "tests/support/scratch_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wav_writer.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

using test::FilesIn;
using test::ReadBytes;
using test::WriteBytes;
using test::PrintTo;
using Bytes = std::vector<uint8_t>;
using Next = DrumXIEditor::Next;
namespace fs = std::filesystem;

// A folder for the drum XI and the WAVs, and an empty TMPDIR beside it, so
// that a test sees every file an operation leaves behind.
struct Workspace {
    // Members are built in the order they are declared, whatever this list says. So dir has to
    // stay first, since tmp and files take their paths from it, and tmp has to come before tmpDir.
    // Destruction runs backwards, so tmpDir goes before the folder it points into.
    Workspace() : tmp(dir.Path("tmp")), files(dir.Path("drums")), tmpDir(tmp)
    {
        fs::create_directories(tmp);
        fs::create_directories(files);
    }
    std::string File(const std::string& name, const Bytes& bytes) const
    {
        WriteBytes(files + "/" + name, bytes);
        return files + "/" + name;
    }
    // Gives a path without making a file, for tests of missing or new files; File writes the bytes
    // first.
    std::string Path(const std::string& name) const { return files + "/" + name; }

    test::TempDir dir;  // made before TMPDIR moves into it
    std::string tmp;
    std::string files;
    test::ScopedTmpDir tmpDir;
};

// Answers the editor's questions from a script and writes down every call.
struct FakeShell : DrumXIShell {
    bool yes = true;
    // An empty optional, here or in key, plays the user cancelling that dialog.
    std::optional<WAVChoice> wav;
    std::optional<int> key;
    SampleKeys offeredKeys;  // what the key chooser was last given
    // Returning false plays Cancel, returning true plays OK on the changed map.
    std::function<bool(XIKeyMap&, int)> editNotes = [](XIKeyMap&, int) { return false; };
    // Goes into the file when the editor saves. The default matches the name in Kit(), so a save
    // of that kit leaves the name as it was.
    std::string name = "Kit";
    std::vector<std::string> log;
    // Goes up on SetBusy(true) and down on SetBusy(false), so 0 after a command means the calls
    // were paired, also on a failure path. As 0 is also the value when nothing was called,
    // busyCalls tells the two apart.
    int busy = 0;
    int busyCalls = 0;

    bool AskYesNo(std::string_view text, std::string_view caption) override
    {
        log.push_back("ask " + std::string(caption) + ": " + std::string(text));
        return yes;
    }
    void ShowError(std::string_view text, std::string_view caption) override
    {
        log.push_back(std::string(caption) + ": " + std::string(text));
    }
    std::optional<WAVChoice> ChooseWAV(std::string_view caption) override
    {
        log.push_back("wav " + std::string(caption));
        return wav;
    }
    std::optional<int> ChooseKey(std::string_view caption, const SampleKeys& offered) override
    {
        log.push_back("key " + std::string(caption));
        offeredKeys = offered;
        // Keeps the script honest: a test can't pick a key that the editor left out of the list.
        // The expectation is not fatal, so the key is still returned and the command runs on.
        if (key) {
            EXPECT_NE(std::find(offered.keys.begin(), offered.keys.end(), *key), offered.keys.end())
                << "key " << *key << " is not offered";
        }
        return key;
    }
    bool EditNotes(XIKeyMap& keyMap, int sample) override
    {
        log.push_back("notes " + std::to_string(sample));
        return editNotes(keyMap, sample);
    }
    void ShowConversionInfo(const WAVInfo& info) override
    {
        log.push_back("info " + ConversionInfoOf(info).total);
    }
    void SetBusy(bool on) override
    {
        busy += on ? 1 : -1;
        ++busyCalls;
    }
    std::string InstrumentName() override { return name; }
};

using Log = std::vector<std::string>;

// 22050 Hz, 16 bit: key 48 gets relative note 16 and finetune 100.
Bytes Wav22050(size_t points = 400)
{
    std::vector<int32_t> data;
    // The values run from -10000 to 9999, well inside 16 bits. 400 points of 2 bytes make the size
    // of 800 that the load test expects.
    for (size_t i = 0; i < points; ++i) data.push_back(static_cast<int32_t>((i * 997) % 20000) - 10000);
    return wav::Mono(data, 22050, 16);
}

// Sample 0 empty, sample 1 on keys 36 and 38, sample 2 on keys 40..42.
xi::Instrument Kit()
{
    // The kick has 4 points of 8 bits and so a size of 4; the snare has 3 points of 16 bits and a
    // size of 6. The other keys stay on the empty sample 0, which is what makes a key free.
    xi::Instrument in{.name = "Kit"};
    in.samples = {
        xi::Sample::Empty(),
        {.name = "Kick", .points = {1, 2, 3, 4}, .panning = 60},
        {.name = "Snare", .points = {5, -5, 100}, .sixteenBit = true, .relativeNote = 3},
    };
    in.keyMap[36] = 1;
    in.keyMap[38] = 1;
    xi::MapKeys(in, 40, 42, 2);
    return in;
}

// The count n includes the empty sample 0: 16 gives samples 0 to 15, the most a drum XI holds, and
// 17 is one too many. No key is mapped to the samples.
xi::Instrument WithSamples(size_t n)
{
    xi::Instrument in{.name = "Many"};
    in.samples.push_back(xi::Sample::Empty());
    for (size_t i = 1; i < n; ++i) in.samples.push_back({.name = "S" + std::to_string(i), .points = {int32_t(i), 1}});
    return in;
}

// What every write of the file changes besides the editor's fields.
xi::Instrument Modified(xi::Instrument in)
{
    in.trackerName = "Created by SEVRAK";
    return in;
}

// ---- Opening ---------------------------------------------------------------

TEST(DrumXIEditor, NewDrumXIIsCreatedOnYesAndShowsFifteenFreeSlots)
{
    // The path names a file that does not exist, and the shell answers yes by default, so Open
    // asks once and then creates it.
    Workspace ws;
    const std::string path = ws.Path("new.xi");
    DrumXIEditor editor(path);
    FakeShell shell;
    ASSERT_TRUE(editor.Open(shell));
    EXPECT_EQ(shell.log, Log({"ask File Error: Can't open XI file :\n" + path + "\n\nDo you want to create it?"}));
    EXPECT_EQ(editor.Caption(), "Editing Drum XI - " + path);
    EXPECT_EQ(DrumXIEditor(path, "kit 25 - TR-808").Caption(), "Editing Drum XI - " + path + " (kit 25 - TR-808)");
    // The shell's name is "Kit", so this shows that the name comes from the file just created and
    // not from the shell.
    EXPECT_EQ(editor.InstrumentName(), "New Drum XI");
    // A star marks a free slot. There are 15 numbers for 16 samples because sample 0 is not a slot
    // to edit.
    EXPECT_EQ(editor.SampleNumberTexts(), (std::vector<std::string>{"1*", "2*", "3*", "4*", "5*", "6*", "7*", "8*",
                                                                    "9*", "10*", "11*", "12*", "13*", "14*", "15*"}));
    EXPECT_EQ(editor.Selected(), 1);
    const DrumSampleView view = editor.View();
    EXPECT_EQ(view.size, "0");
    EXPECT_EQ(view.notes, "-");
    EXPECT_EQ(view.frequency, "-");
    EXPECT_EQ(view.name, "");
    EXPECT_FALSE(view.canClear);
    EXPECT_TRUE(view.canLoad);
    EXPECT_FALSE(view.canEditNotes);
    // One empty sample, every key on it.
    XIHeader header;
    // Read back from disk before any save, so Open itself must have written the file.
    ASSERT_TRUE(ReadXIHeader(path, header));
    EXPECT_EQ(header.sampleCount, 1);
    EXPECT_EQ(fs::file_size(path), kXIHeaderSize + kXISampleHeaderSize);
}

struct OpenFailureCase {
    const char* name;
    // A function and not a string, because the path lies in a workspace that exists only once the
    // test runs. It also writes the file, if the case has one.
    std::function<std::string(const Workspace&)> file;  // the path to open
    bool yes;
    Log log;  // "%s" stands for the path
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(OpenFailureTest, ClosesTheEditorAndLeavesTheFile)
{
    const OpenFailureCase& c = GetParam();
    Workspace ws;
    const std::string path = c.file(ws);
    // Taken before Open, so that the test can tell both that an existing file kept its bytes and
    // that a missing one was not left half made.
    const bool existed = fs::exists(path);
    const Bytes before = existed ? ReadBytes(path) : Bytes{};
    DrumXIEditor editor(path);
    FakeShell shell;
    shell.yes = c.yes;
    EXPECT_FALSE(editor.Open(shell));
    Log expected;
    // Puts the path into the line where "%s" stands; a line without it, such as the failed
    // creation, stays the same.
    for (const std::string& line : c.log) expected.push_back(FormatMessage(line, path));
    EXPECT_EQ(shell.log, expected);
    EXPECT_EQ(fs::exists(path), existed);
    if (existed) {
        EXPECT_EQ(ReadBytes(path), before);
    }
    // TMPDIR starts out empty, so a file found here was left behind by the failed Open.
    EXPECT_EQ(FilesIn(ws.tmp), std::vector<std::string>{});
}

const OpenFailureCase kOpenFailures[] = {
    {"MissingFileAnsweredNo", [](const Workspace& ws) { return ws.Path("none.xi"); }, false,
     {"ask File Error: Can't open XI file :\n%s\n\nDo you want to create it?"}},
    {"CreateFailsInAMissingFolder", [](const Workspace& ws) { return ws.Path("no/such/folder/new.xi"); }, true,
     {"ask File Error: Can't open XI file :\n%s\n\nDo you want to create it?", "File Error: Can't create XI file."}},
    {"NotAnXIAnsweredNo", [](const Workspace& ws) { return ws.File("text.xi", Bytes(400, 'x')); }, false,
     {"ask File Error: Can't open XI file :\n%s\n\nDo you want to create it?"}},
    {"SecondSampleHeaderCutShort",
     [](const Workspace& ws) {
         xi::Instrument in = Kit();
         // The cut falls 20 bytes into the header of sample 1: the file header and the header of
         // sample 0 are whole, so the file is recognised as an XI and then found corrupt. Compare
         // the text file above, which gets the question about creating a file.
         in.cutAt = kXIHeaderSize + kXISampleHeaderSize + 20;
         return ws.File("cut.xi", xi::Build(in));
     },
     true, {"File Error: Corrupt XI file - %s"}},
    {"SeventeenSamplesAreRefused",
     [](const Workspace& ws) { return ws.File("many.xi", xi::Build(WithSamples(17))); }, true,
     {"Drum XI Editing Error: Can't edit %s as a drum XI: it holds 17 samples, and a drum XI holds at most 16."}},
    {"SampleZeroWithDataIsRefused",
     [](const Workspace& ws) {
         xi::Instrument in = Kit();
         in.samples[0] = {.name = "Tom", .points = {7, 8, 9}};
         return ws.File("zero.xi", xi::Build(in));
     },
     true,
     {"Drum XI Editing Error: Can't edit %s as a drum XI: its sample 0 holds sound data, and in a drum XI sample 0 "
      "is empty."}},
    {"NoSamplesAreRefused", [](const Workspace& ws) { return ws.File("none.xi", xi::Build(xi::Instrument{.name = "Empty"})); }, true,
     {"Drum XI Editing Error: Can't edit %s as a drum XI: it holds no samples, and a drum XI keeps an empty sample "
      "0."}},
};
INSTANTIATE_TEST_SUITE_P(DrumXIEditor, OpenFailureTest, ::testing::ValuesIn(kOpenFailures), test::CaseName());

TEST(DrumXIEditor, SixteenSamplesAreHeldWholeAndSavedUnchanged)
{
    Workspace ws;
    const xi::Instrument in = WithSamples(16);
    const std::string path = ws.File("full.xi", xi::Build(in));
    DrumXIEditor editor(path);
    FakeShell shell;
    // Accept writes the shell's name into the file. With the default "Kit" the name would change
    // and the comparison of bytes below would fail.
    shell.name = "Many";
    ASSERT_TRUE(editor.Open(shell));
    EXPECT_EQ(editor.SampleNumberTexts().back(), "15");
    // Each sample from WithSamples has two 8-bit points, so the last one has a length of 2 if it
    // was read whole.
    EXPECT_EQ(editor.Sample(15).length, 2u);
    EXPECT_EQ(editor.Accept(shell), Next::kAccept);
    EXPECT_EQ(shell.log, Log{});
    EXPECT_EQ(ReadBytes(path), xi::Build(Modified(in)));
}

TEST(DrumXIEditor, ShowsTheSamplesOfAKit)
{
    Workspace ws;
    DrumXIEditor editor(ws.File("kit.xi", xi::Build(Kit())));
    FakeShell shell;
    ASSERT_TRUE(editor.Open(shell));
    EXPECT_EQ(editor.InstrumentName(), "Kit");
    const std::vector<std::string> numbers = editor.SampleNumberTexts();
    // The kit holds samples 0 to 2, so slots 1 and 2 are taken, and the slots past the end of the
    // file show as free.
    EXPECT_EQ(std::vector<std::string>(numbers.begin(), numbers.begin() + 4),
              (std::vector<std::string>{"1", "2", "3*", "4*"}));

    // Open leaves slot 1 selected, so this is the kick without a call to Select.
    DrumSampleView kick = editor.View();
    EXPECT_EQ(kick.name, "Kick");
    EXPECT_EQ(kick.panning, 60);
    EXPECT_EQ(kick.panningText, "60");
    EXPECT_EQ(kick.size, "4");
    EXPECT_FALSE(kick.sixteenBit);
    EXPECT_EQ(kick.notes, "C3, D3");
    EXPECT_EQ(kick.frequency, "-");  // two keys
    EXPECT_TRUE(kick.canClear);
    EXPECT_FALSE(kick.canLoad);
    EXPECT_TRUE(kick.canEditNotes);

    editor.Select(2);
    const DrumSampleView snare = editor.View();
    EXPECT_EQ(snare.size, "6");
    EXPECT_TRUE(snare.sixteenBit);
    // A key's octave is key / 12 and its note is the remainder: 40 = 3 * 12 + 4 is E3, and 42 is
    // F#3.
    EXPECT_EQ(snare.notes, "E3, F3, F#3");
}

struct FrequencyCase {
    const char* name;
    int8_t relativeNote;
    int8_t finetune;
    // The number of keys decides the case: with one key there is a rate to show, and with none or
    // several the text is "-".
    std::vector<int> keys;
    const char* frequency;
};

class FrequencyTest : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(FrequencyTest, IsTheRateTheOneKeyPlaysItAt)
{
    const FrequencyCase& c = GetParam();
    Workspace ws;
    xi::Instrument in{.name = "F"};
    in.samples = {xi::Sample::Empty(),
                  {.name = "S", .points = {1}, .finetune = c.finetune, .relativeNote = c.relativeNote}};
    // The index is a key and the value a sample number, so a sample's keys are found by looking
    // for its number in the map.
    for (const int key : c.keys) in.keyMap[static_cast<size_t>(key)] = 1;
    DrumXIEditor editor(ws.File("f.xi", xi::Build(in)));
    FakeShell shell;
    ASSERT_TRUE(editor.Open(shell));
    EXPECT_EQ(editor.FrequencyText(1), c.frequency);
}

const FrequencyCase kFrequencies[] = {
    // 8363 * 2^((finetune / 2 + (relative note + key) * 64 - 3072) / 768), truncated.
    {"BaseRateOnC4", 0, 0, {48}, "8363"},
    {"OctaveUp", 12, 0, {48}, "16726"},
    {"RecordedAt22050OnC4", 16, 100, {48}, "22046"},  // 8363 * 2^(1074/768) = 22046.19
    {"OddFinetuneCountsItsHalf", 0, 1, {48}, "8366"},  // 8363 * 2^(0.5/768) = 8366.77
    {"NegativeFinetune", 0, -128, {48}, "7893"},       // 8363 * 2^(-64/768) = 7893.4
    {"KeyBelowC4", 0, 0, {36}, "4181"},                // an octave down: 4181.5
    {"NoKey", 0, 0, {}, "-"},
    {"TwoKeys", 0, 0, {36, 38}, "-"},
};
INSTANTIATE_TEST_SUITE_P(DrumXIEditor, FrequencyTest, ::testing::ValuesIn(kFrequencies), test::CaseName());

// ---- The key dialogs -------------------------------------------------------

TEST(NoteDialogKeys, EntriesReadNumberAndNoteName)
{
    EXPECT_EQ(KeyEntryText(36), "36 - C3");
    // The number is padded to two digits, so the entries line up in the list.
    EXPECT_EQ(KeyEntryText(2), "02 - D0");
    EXPECT_EQ(KeyEntryText(13), "13 - C#1");
    EXPECT_EQ(KeyEntryText(95), "95 - B7");
}

TEST(NoteDialogKeys, WithoutAKeyMapAllNinetySixAreOffered)
{
    const std::vector<int> keys = OfferedKeys(nullptr);
    ASSERT_EQ(keys.size(), 96u);
    EXPECT_EQ(keys.front(), 0);
    EXPECT_EQ(keys.back(), 95);
}

TEST(NoteDialogKeys, WithAKeyMapOnlyFreeKeysAreOffered)
{
    XIKeyMap map{};
    map[0] = 1;
    map[1] = 3;
    map[50] = 2;
    const std::vector<int> keys = OfferedKeys(&map);
    // Keys 0, 1 and 50 are taken whichever sample they play, so 96 - 3 = 93 are left and the first
    // is key 2.
    ASSERT_EQ(keys.size(), 93u);
    EXPECT_EQ(KeyEntryText(keys.front()), "02 - D0");
    EXPECT_EQ(std::count(keys.begin(), keys.end(), 50), 0);
    map.fill(4);
    EXPECT_TRUE(OfferedKeys(&map).empty());
}

TEST(EditNotesLists, HoldFreeKeysAndTheSamplesKeysInKeyOrder)
{
    XIKeyMap map{};
    xi::Instrument kit = Kit();
    std::copy(kit.keyMap.begin(), kit.keyMap.end(), map.begin());
    NoteLists lists(map, 2);
    EXPECT_EQ(lists.SampleKeys(), (std::vector<int>{40, 41, 42}));
    // The five taken keys are 36 and 38 of sample 1 and 40 to 42 of sample 2. Keys of another
    // sample stand in neither list, so this dialog can't take them away.
    EXPECT_EQ(lists.FreeKeys().size(), 96u - 5);  // keys 36 and 38 play sample 1
    EXPECT_EQ(std::count(lists.FreeKeys().begin(), lists.FreeKeys().end(), 36), 0);

    // The arguments are positions in a list, not key numbers. Position 0 of the free keys is key
    // 0; once it has moved, the sample's list is 0, 40, 41, 42, and position 2 there is key 41. A
    // position outside the list returns false and moves nothing.
    EXPECT_TRUE(lists.GiveToSample(0));   // key 0 moves over, in order
    EXPECT_TRUE(lists.GiveBack(2));       // key 41 back, between 39 and 43
    EXPECT_FALSE(lists.GiveBack(9));      // no such entry
    EXPECT_FALSE(lists.GiveToSample(-1));  // no selection
    EXPECT_EQ(lists.SampleKeys(), (std::vector<int>{0, 40, 42}));
    const std::vector<int>& free = lists.FreeKeys();
    EXPECT_TRUE(std::is_sorted(free.begin(), free.end()));
    EXPECT_EQ(std::count(free.begin(), free.end(), 41), 1);

    // Until here the map is unchanged, as the moves were made in the lists. A key given back
    // becomes 0, the empty sample.
    lists.ApplyTo(map);
    EXPECT_EQ(map[0], 2);
    EXPECT_EQ(map[40], 2);
    EXPECT_EQ(map[41], 0);
    EXPECT_EQ(map[36], 1);  // another sample's keys stay
}

// ---- Loading a WAV ---------------------------------------------------------

class LoadSampleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = ws_.Path("drums.xi");
        shell_.name = std::string(kNewDrumXIName);  // saves then keep the file as it was made
        ASSERT_TRUE(editor_.Open(shell_));
        // Open asked whether to create the file. Dropping that line lets a test compare the log
        // with its own command alone.
        shell_.log.clear();
    }

    Workspace ws_;
    std::string path_;
    // Spells the path out again because members are initialized before SetUp gives path_ its
    // value. It needs ws_ declared above it.
    DrumXIEditor editor_{ws_.Path("drums.xi")};
    FakeShell shell_;
};

TEST_F(LoadSampleTest, WAVOn22050HzOnC4ShowsItsNoteAndFrequency)
{
    // The second part of the choice holds the conversion settings. With zeros and false the log
    // shows no conversion report, and the 400 points come through whole.
    shell_.wav = {ws_.File("snare.wav", Wav22050()), {0, 0, false}};
    shell_.key = 48;
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);
    EXPECT_EQ(shell_.log, Log({"wav Select a WAVE to insert into this drum XI", "key Select the note of this drum sample"}));
    EXPECT_EQ(editor_.SampleNumberTexts()[0], "1");
    const DrumSampleView view = editor_.View();
    EXPECT_EQ(view.notes, "C4");
    EXPECT_EQ(view.frequency, "22046");
    EXPECT_EQ(view.size, "800");
    EXPECT_TRUE(view.sixteenBit);
    EXPECT_EQ(view.name, "snare.wav");
    EXPECT_EQ(view.panning, 128);
    EXPECT_EQ(editor_.Sample(1).relativeNote, 16);
    EXPECT_EQ(editor_.Sample(1).finetune, 100);
    EXPECT_EQ(shell_.busy, 0);
    // One call to turn the busy state on and one to turn it off.
    EXPECT_EQ(shell_.busyCalls, 2);
}

TEST_F(LoadSampleTest, KeyChooserOffersTheKeysThatWorkFromTheWAVsRoot)
{
    // 22,050 Hz plays from key 17 up; without a root key the chooser starts at C4.
    shell_.wav = {ws_.File("snare.wav", Wav22050()), {0, 0, false}};
    shell_.key = std::nullopt;
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);
    ASSERT_FALSE(shell_.offeredKeys.keys.empty());
    // On key 48 this rate takes relative note 16, so note and key add up to 64. Key 17 then takes
    // note 47, while key 16 would need 48 and is not offered. From 17 to 95 there are 79 keys.
    EXPECT_EQ(shell_.offeredKeys.keys.front(), 17);
    EXPECT_EQ(shell_.offeredKeys.keys.size(), 79u);
    EXPECT_EQ(shell_.offeredKeys.initial, 48);

    // A sampler chunk's unity note is where it starts.
    const Bytes rooted = wav::Build({.chunks = {wav::FormatChunk({.rate = 22050}), wav::DataChunk({1, 2, 3, 4}, 16),
                                                wav::SamplerChunk(38)}});
    shell_.wav = {ws_.File("rooted.wav", rooted), {0, 0, false}};
    shell_.key = 38;
    // The first load was cancelled at the key chooser, so slot 1 is still free and this second
    // load can go into it.
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);
    EXPECT_EQ(shell_.offeredKeys.initial, 38);
    EXPECT_EQ(editor_.View().notes, "D3");
}

TEST_F(LoadSampleTest, TriggerLevelsBringTheConversionReport)
{
    // Quiet lead-in and tail around a loud middle.
    std::vector<int32_t> points(100, 10);
    points.insert(points.end(), 50, 30000);
    points.insert(points.end(), 100, 10);
    // 250 points of 16 bits go in. The 200 quiet points are cut, which is the 400 bytes in the
    // report, and the 50 loud ones remain as a size of 100.
    shell_.wav = {ws_.File("hit.wav", wav::Mono(points, 8363, 16)), {5, 2, true}};
    shell_.key = 48;
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);
    EXPECT_EQ(shell_.log.back(), "info Total\t: 400");
    EXPECT_EQ(editor_.View().size, "100");
    // 8363 Hz is the base rate at key 48, so no relative note is needed and the rate comes back
    // exactly.
    EXPECT_EQ(editor_.View().frequency, "8363");
}

TEST_F(LoadSampleTest, CancelledChoicesChangeNothing)
{
    const Bytes before = ReadBytes(path_);
    // The shell holds no WAV yet, so the command ends at the first dialog; the log below has no
    // key question for it.
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);  // no WAV chosen
    shell_.wav = {ws_.File("snare.wav", Wav22050()), {}};
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);  // no key chosen
    EXPECT_EQ(shell_.log, Log({"wav Select a WAVE to insert into this drum XI", "wav Select a WAVE to insert into this drum XI",
                               "key Select the note of this drum sample"}));
    EXPECT_EQ(editor_.SampleNumberTexts()[0], "1*");
    EXPECT_EQ(ReadBytes(path_), before);
}

struct LoadFailureCase {
    const char* name;
    std::function<Bytes()> wav;
    int key;
    const char* message;
};

// Joins the fixture, whose SetUp opens a new drum XI, with the parameter interface, as the fixture
// itself is not made for parameters.
class LoadFailureTest : public LoadSampleTest, public ::testing::WithParamInterface<LoadFailureCase> {};

TEST_P(LoadFailureTest, SaysWhyAndLeavesTheFile)
{
    const LoadFailureCase& c = GetParam();
    const Bytes before = ReadBytes(path_);
    shell_.wav = {ws_.File("bad.wav", c.wav()), {}};
    shell_.key = c.key;
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);
    EXPECT_EQ(shell_.log.back(), c.message);
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_EQ(editor_.SampleNumberTexts()[0], "1*");
    EXPECT_EQ(FilesIn(ws_.tmp), std::vector<std::string>{});
    // A failed conversion has to turn the busy state off again, or the window would stay busy
    // after the message.
    EXPECT_EQ(shell_.busy, 0);
}

const LoadFailureCase kLoadFailures[] = {
    {"StereoWAV",
     [] {
         const wav::Format stereo{.channels = 2};
         return wav::Build({.chunks = {wav::FormatChunk(stereo), wav::DataChunk({1, 2, 3, 4}, 16)}});
     },
     48, "WAVE Error: Only mono WAVEs are allowed. This WAVE is not mono."},
    {"NotAWAV", [] { return Bytes(100, 'x'); }, 48, "WAVE Error: This file is not a WAVE file."},
    // At 20 Hz even B7 would need a relative note below -48: no key is offered.
    {"RateNoKeyCanPlay", [] { return wav::Mono({1, 2, 3, 4}, 20, 16); }, 48,
     "XI Error: The WAV can't be assigned to the selected key/note."},
};
INSTANTIATE_TEST_SUITE_P(DrumXIEditor, LoadFailureTest, ::testing::ValuesIn(kLoadFailures), test::CaseName());

TEST_F(LoadSampleTest, OccupiedSlotIsNotLoaded)
{
    shell_.wav = {ws_.File("snare.wav", Wav22050()), {}};
    shell_.key = 48;
    editor_.LoadSample(shell_);
    shell_.log.clear();
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);
    // The refusal is the whole log: the occupied slot is noticed before the WAV dialog opens.
    EXPECT_EQ(shell_.log, Log({"Drum XI Editing Error: The sample slot is not clear. Clear it first."}));
    EXPECT_EQ(shell_.busyCalls, 2);  // only the first load
}

TEST_F(LoadSampleTest, NoFreeKeyIsSaidBeforeAnyDialog)
{
    shell_.wav = {ws_.File("snare.wav", Wav22050()), {}};
    shell_.key = 48;
    editor_.LoadSample(shell_);
    // Gives the 96 keys to sample 1. EditNotes has to save this for the next load to find no key
    // free.
    shell_.editNotes = [](XIKeyMap& map, int sample) {
        map.fill(static_cast<uint8_t>(sample));
        return true;
    };
    editor_.EditNotes(shell_);
    // Slot 2 is free, so the refusal below is about the keys and not about the slot.
    editor_.Select(2);
    shell_.log.clear();
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);
    EXPECT_EQ(shell_.log,
              Log({"Drum XI Editing Error: Every key already plays a sample. Give keys back with Edit Notes first."}));
}

TEST_F(LoadSampleTest, IntoSlotThreeOfAFreshFileRaisesTheCount)
{
    editor_.Select(3);
    shell_.wav = {ws_.File("snare.wav", Wav22050()), {}};
    shell_.key = 60;
    EXPECT_EQ(editor_.LoadSample(shell_), Next::kStay);
    XIHeader header;
    ASSERT_TRUE(ReadXIHeader(path_, header));
    // Sample numbers are positions in the file, so loading slot 3 makes samples 0 to 3. Slots 1
    // and 2 are filled with empty samples and still show a star.
    EXPECT_EQ(header.sampleCount, 4);
    EXPECT_EQ(header.keyMap[60], 3);
    const std::vector<std::string> numbers = editor_.SampleNumberTexts();
    EXPECT_EQ(std::vector<std::string>(numbers.begin(), numbers.begin() + 4),
              (std::vector<std::string>{"1*", "2*", "3", "4*"}));
    EXPECT_EQ(editor_.Selected(), 3);
    EXPECT_EQ(editor_.View().notes, "C5");
}

// Keys that name a sample the kit lacks are free keys, and stay silent when
// that slot is loaded with a sample for another key.
TEST(DrumXIEditor, KeysOfAMissingSampleStayFreeWhenItsSlotIsLoaded)
{
    Workspace ws;
    xi::Instrument kit = Kit();
    // The kit ends at sample 2, so keys 50 to 52 point past it. Opening the file must set them to
    // 0: loading slot 5 raises the count to 6, and keys still holding 5 would then suddenly play
    // the new sample.
    xi::MapKeys(kit, 50, 52, 5);
    const std::string path = ws.File("kit.xi", xi::Build(kit));
    DrumXIEditor editor(path);
    FakeShell shell;
    ASSERT_TRUE(editor.Open(shell));
    for (const int key : {50, 51, 52}) EXPECT_EQ(editor.KeyMap()[static_cast<size_t>(key)], 0) << key;

    editor.Select(5);
    shell.wav = {ws.File("snare.wav", Wav22050()), {}};
    shell.key = 60;
    EXPECT_EQ(editor.LoadSample(shell), Next::kStay);
    const Bytes written = ReadBytes(path);
    // Byte 296 holds the sample count and the key map starts at byte 66, so key 60 is byte 126.
    // Looking at raw bytes checks the file itself and not the editor's idea of it.
    EXPECT_EQ(written[296], 6);  // samples 0..5
    for (const int key : {50, 51, 52}) EXPECT_EQ(written[66 + static_cast<size_t>(key)], 0) << key;
    EXPECT_EQ(written[66 + 60], 5);
}

// ---- Notes, clearing, fields and saving --------------------------------------

class KitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = ws_.File("kit.xi", xi::Build(Kit()));
        editor_ = DrumXIEditor(path_);
        ASSERT_TRUE(editor_.Open(shell_));
    }

    Workspace ws_;
    std::string path_;
    // Only a placeholder: the kit has to be on disk first, so SetUp assigns the editor for the
    // real path and then opens it.
    DrumXIEditor editor_{""};
    FakeShell shell_;
};

TEST_F(KitTest, EditNotesOnAFreeSlotIsRefused)
{
    editor_.Select(3);
    EXPECT_EQ(editor_.EditNotes(shell_), Next::kStay);
    EXPECT_EQ(shell_.log, Log({"Drum XI Editing Error: The sample slot is clear. Load a sample first."}));
}

TEST_F(KitTest, EditNotesCancelledWritesNothing)
{
    const Bytes before = ReadBytes(path_);
    shell_.editNotes = [](XIKeyMap& map, int) {
        // The dialog has to be given the current keys, here key 36 on the kick.
        EXPECT_EQ(map[36], 1);
        return false;
    };
    EXPECT_EQ(editor_.EditNotes(shell_), Next::kStay);
    EXPECT_EQ(shell_.log, Log({"notes 1"}));
    EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(KitTest, EveryKeyGivenBackLeavesTheSampleWithoutNotes)
{
    shell_.editNotes = [](XIKeyMap& map, int sample) {
        NoteLists lists(map, sample);
        // Position 0 is the next key after each move, and GiveBack returns false once the list is
        // empty, which ends the loop.
        while (lists.GiveBack(0)) {
        }
        lists.ApplyTo(map);
        return true;
    };
    EXPECT_EQ(editor_.EditNotes(shell_), Next::kStay);
    EXPECT_EQ(editor_.View().notes, "-");
    // A slot counts as taken because of its sound data, not its keys, so a sample without notes
    // shows no star.
    EXPECT_EQ(editor_.SampleNumberTexts()[0], "1");  // still in its slot
    xi::Instrument expected = Modified(Kit());
    expected.keyMap[36] = expected.keyMap[38] = 0;
    EXPECT_EQ(ReadBytes(path_), xi::Build(expected));
}

TEST_F(KitTest, ClearingASampleFreesItsKeysAndSlot)
{
    editor_.Select(2);
    EXPECT_EQ(editor_.ClearSample(shell_), Next::kStay);
    EXPECT_EQ(shell_.log, Log{});
    EXPECT_EQ(editor_.SampleNumberTexts()[1], "2*");
    EXPECT_EQ(editor_.Selected(), 2);
    for (const int key : {40, 41, 42}) EXPECT_EQ(editor_.KeyMap()[static_cast<size_t>(key)], 0);
    EXPECT_EQ(editor_.View().size, "0");
    EXPECT_TRUE(editor_.View().canLoad);
    xi::Instrument expected = Modified(Kit());
    // The cleared sample is the last one, yet it stays in the file as an empty sample and the
    // count stays 3.
    expected.samples[2] = xi::Sample::Empty();
    xi::MapKeys(expected, 40, 42, 0);
    EXPECT_EQ(ReadBytes(path_), xi::Build(expected));
    EXPECT_EQ(shell_.busy, 0);
}

TEST_F(KitTest, ClearingThatFailsClosesTheEditor)
{
    const Bytes before = ReadBytes(path_);
    const std::filesystem::path xi(path_);
    // Named after the process that writes it: the death test's child.
    const auto newFile = [&] {
        return (xi.parent_path() / ("." + xi.filename().string() + ".sevrak-" + std::to_string(::getpid()) + "-XXXXXX"))
            .string();
    };
    EXPECT_EXIT(
        {
            // The sanitizer checks the shell's type once, through a pipe: before the limit.
            static_cast<DrumXIShell&>(shell_).SetBusy(false);
            test::AllowOnlyMoreOpenFiles(1);  // the XI, not the new file beside it
            const bool closed = editor_.ClearSample(shell_) == Next::kCancel && !shell_.log.empty() &&
                                shell_.log.back() == "XI Error: Can't create temp file - " + newFile() + " (" + path_ +
                                                         ": " + std::strerror(EMFILE) + ")";
            std::_Exit(closed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadBytes(path_), before);
}

TEST_F(KitTest, FieldsAreSavedWithOK)
{
    editor_.SetSampleName("A name of thirty characters!!!");
    editor_.SetPanning(200);
    // The name and panning set above belong to slot 1 and have to outlast the change of selection,
    // since nothing is saved until Accept.
    editor_.Select(2);
    editor_.SetPanning(999);  // the bar's range holds it to 255
    shell_.name = "An instrument name longer than 22";
    EXPECT_EQ(editor_.Accept(shell_), Next::kAccept);
    EXPECT_EQ(shell_.log, Log{});

    xi::Instrument expected = Modified(Kit());
    // An instrument name is cut to 22 bytes and a sample name to 21, as the next line shows.
    expected.name = "An instrument name lon";
    expected.samples[1].name = "A name of thirty char";
    expected.samples[1].panning = 200;
    expected.samples[2].panning = 255;
    EXPECT_EQ(ReadBytes(path_), xi::Build(expected));
}

TEST(DrumXIEditor, NamesAreCutWithoutSplittingACharacter)
{
    // The limit counts bytes. A character that would cross it is dropped whole, so the result can
    // be shorter than the limit: two euro signs need 6 bytes, and a limit of 5 keeps one of 3.
    EXPECT_EQ(CutName("abc", 2), "ab");
    EXPECT_EQ(CutName("abc", 3), "abc");
    EXPECT_EQ(CutName("a\xC3\xA4x", 2), "a");      // ä is two bytes
    EXPECT_EQ(CutName("a\xC3\xA4x", 3), "a\xC3\xA4");
    EXPECT_EQ(CutName("\xE2\x82\xAC\xE2\x82\xAC", 5), "\xE2\x82\xAC");  // euro signs, three bytes each
}

// ---- Saves that fail ---------------------------------------------------------

TEST_F(KitTest, SaveOverAFolderSaysSoAndGoesOn)
{
    fs::remove(path_);
    fs::create_directory(path_);
    // Accept returns kAccept even though nothing was saved: the error is shown and the editor
    // still closes.
    EXPECT_EQ(editor_.Accept(shell_), Next::kAccept);
    EXPECT_EQ(shell_.log, Log({"XI Error: Can't open the file - " + path_ + " (Is a directory)"}));
    EXPECT_TRUE(fs::is_directory(path_));
    // The folder is the one entry, so the failed save left no new file beside it.
    EXPECT_EQ(FilesIn(ws_.files), std::vector<std::string>{"kit.xi"});
}

TEST_F(KitTest, SaveOfAFileChangedOutsideWritesNothing)
{
    // Another program put a longer kick in sample 1.
    xi::Instrument other = Kit();
    // The kick grows from 4 points to 6, so its size tells below which version of the file the
    // editor shows.
    other.samples[1].points = {1, 2, 3, 4, 5, 6};
    WriteBytes(path_, xi::Build(other));
    const Bytes before = ReadBytes(path_);
    editor_.SetSampleName("Mine");

    EXPECT_EQ(editor_.Accept(shell_), Next::kAccept);
    EXPECT_EQ(shell_.log, Log({"XI Error: The file - " + path_ +
                               " - was changed by another program after the editor read it, so the editor's changes "
                               "are not saved."}));
    EXPECT_EQ(ReadBytes(path_), before);

    // A command on it shows the file as it is now and does nothing else.
    shell_.log.clear();
    // The command reports the change, reads the file again and keeps the editor open. The clear is
    // not carried out, and the name "Mine" gives way to the one on disk.
    EXPECT_EQ(editor_.ClearSample(shell_), Next::kStay);
    EXPECT_EQ(shell_.log.size(), 1u);
    EXPECT_EQ(ReadBytes(path_), before);
    EXPECT_EQ(editor_.View().size, "6");
    EXPECT_EQ(editor_.View().name, "Kick");
}

// A full disk, made with a file size limit in a child process so that the
// write fails for root as well.
constexpr rlim_t kFileSizeLimit = 1000;  // below the kit's size
// The child hands its error code to the parent as exit code 100 plus the code. Codes 2 and 3 stand
// for a failed Open and a wrong message, and an exit status holds values up to 255.
constexpr int kExitBase = 100;           // clear of the sanitizers' exit code 1

TEST(DrumXIEditor, SaveOnAFullDiskLeavesTheFileAsItWas)
{
    Workspace ws;
    xi::Instrument kit = Kit();
    // 2000 points of 8 bits take the file well past the limit of 1000 bytes, so a save can't fit.
    kit.samples[1].points.assign(2000, 5);
    const Bytes original = xi::Build(kit);
    ASSERT_GT(original.size(), kFileSizeLimit);
    const std::string path = ws.File("kit.xi", original);

    // Runs in the death test's child, since a lowered hard limit can't be raised again by an
    // ordinary process and would hinder later tests.
    const auto saveOnFullDisk = [&] {
        DrumXIEditor editor(path);
        FakeShell shell;
        if (!editor.Open(shell)) std::_Exit(2);
        editor.SetSampleName("Renamed");
        // By default this signal ends the process. Ignored, it lets the write return EFBIG, which
        // the editor can report. The limit is set after Open, so that the save is what meets it.
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing
        const rlimit limit{kFileSizeLimit, kFileSizeLimit};
        setrlimit(RLIMIT_FSIZE, &limit);
        editor.Accept(shell);
        // With the file and the system's reason, as the command line says it.
        const bool said = shell.log == Log({"XI Error: Can't create the file (" + path + ": " + std::strerror(EFBIG) + ")"});
        std::_Exit(said ? kExitBase + LastError() : 3);
    };
    EXPECT_EXIT(saveOnFullDisk(), ::testing::ExitedWithCode(kExitBase + XIError::kCantCreate), "");
    EXPECT_EQ(ReadBytes(path), original);
    // The part written before the limit must not stay behind as a second file.
    EXPECT_EQ(FilesIn(ws.files), std::vector<std::string>{"kit.xi"});
}

} // namespace
} // namespace sevrak
