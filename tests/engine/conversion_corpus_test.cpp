// Real songs written by others converted end to end: every module we write
// must load in a player library with the channels and orders we meant.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/conv_xm.h"
#include "engine/conversion_job.h"
#include "tests/support/corpus.h"
#include "tests/support/module_check.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xi_writer.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;

using test::CorpusDir;

// Playing time of each song as its manifest states it, measured from the
// MIDI file by another program: "good/name.mid" -> seconds.
std::map<std::string, double> ManifestDurations()
{
    constexpr int kDurationColumn = 11;  // 0-based
    std::map<std::string, double> durations;
    std::ifstream in(CorpusDir() / "MANIFEST.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> columns;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');) columns.push_back(field);
        if (columns.size() <= kDurationColumn) continue;
        try {
            durations[columns[0]] = std::stod(columns[kDurationColumn]);
        } catch (const std::exception&) {
        }
    }
    return durations;
}

class SavingShell : public JobShell {
public:
    std::vector<std::string> errors;
    int reports = 0;
    void ShowWaitPanel() override {}
    void RestoreMainDialog() override {}
    void ShowError(std::string_view text, std::string_view caption) override
    {
        errors.push_back(std::string(caption) + ": " + std::string(text));
    }
    ReportResult RunReport(const ConvSettings&, const MIDIStats&, const ConvStats&, const ModuleSource&) override
    {
        ++reports;
        return kSave;
    }
};

// Runs the job as CONVERT does, pressing SAVE, with the module going to `output`.
SavingShell RunJob(ConvSettings& settings, const std::string& output, std::unique_ptr<MIDIfile> loaded = nullptr)
{
    SavingShell shell;
    RunConversionJob(
        settings, shell,
        [&](const MIDIfile& midi, const ConvSettings& s) {
            auto engine = std::make_unique<ConvXM>(midi, s);
            engine->SetOutputPath(output);
            return engine;
        },
        std::move(loaded));
    return shell;
}

class ConversionCorpusTest : public ::testing::Test {
protected:
    // One looped tone for every program and a drum XI that covers every key.
    ConvSettings PatchSet()
    {
        ConvSettings s;
        xi::Instrument tone;
        xi::Sample wave{.name = "tone", .loopType = 1, .loopStart = 0, .loopLength = 200};
        for (int i = 0; i < 200; ++i) wave.points.push_back(i < 100 ? 40 : -40);
        tone.samples = {wave};
        const xi::Bytes toneBytes = xi::Build(tone);
        const std::string tonePath = dir_.Write("tone.xi", std::string(toneBytes.begin(), toneBytes.end()));
        for (std::string& inst : s.Inst) inst = tonePath;
        xi::Instrument kit;
        kit.samples = {xi::Sample::Empty(), {.name = "hit", .points = std::vector<int32_t>(500, 20)}};
        xi::MapKeys(kit, 0, 95, 1);
        const xi::Bytes kitBytes = xi::Build(kit);
        s.DrumInst[0] = dir_.Write("kit.xi", std::string(kitBytes.begin(), kitBytes.end()));
        return s;
    }

    test::TempDir dir_;
};

// The texts a good song may fairly be refused with.
bool IsExpectedRefusal(const std::string& error)
{
    for (const char* text : {"File Error: SEVRAK does not recognize format 2 MIDI files",
                             "Conversion Error: Over 256 patterns are required",
                             "Conversion Error: A pitch bend is out of range", "Conversion Error: A too FAST tempo"})
        if (error.rfind(text, 0) == 0) return true;
    return false;
}

TEST_F(ConversionCorpusTest, GoodSongsConvertIntoModulesThatPlay)
{
    const fs::path dir = CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    const std::map<std::string, double> durations = ManifestDurations();
    EXPECT_FALSE(durations.empty());
    int modules = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ConvSettings settings = PatchSet();
        settings.MIDIFileName = entry.path().string();
        settings.Quantize = FinestQuantize(settings);
        const std::string output = dir_.Path(name + ".xm");
        const SavingShell shell = RunJob(settings, output);
        if (!shell.errors.empty()) {
            EXPECT_TRUE(IsExpectedRefusal(shell.errors.front())) << shell.errors.front();
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        ASSERT_EQ(shell.reports, 1);
        test::PlayedModule module(output);
        EXPECT_GE(module.Channels(), 2);
        EXPECT_GE(module.Orders().size(), 1u);
        // The module plays as long as the song, give or take the tempo
        // rounding and the pattern the song ends in.
        const double seconds = module.module().get_duration_seconds();
        EXPECT_GT(seconds, 0.0);
        if (const auto known = durations.find("good/" + name); known != durations.end()) {
            EXPECT_GE(seconds, known->second * 0.97);
            EXPECT_LE(seconds, known->second * 1.03 + 10.0);
        }
        ++modules;
    }
    EXPECT_GT(modules, 25);
}

// The search for the finest grid loads the song and counts the channels
// "Auto" asks for; a job given both writes the module of a job that loads
// and counts itself.
TEST_F(ConversionCorpusTest, AJobGivenTheGridSearchsWorkWritesTheSameModule)
{
    const fs::path dir = CorpusDir() / "good";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    int compared = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ConvSettings own = PatchSet();
        own.MIDIFileName = entry.path().string();
        own.Quantize = FinestQuantize(own);
        ConvSettings given = PatchSet();
        given.MIDIFileName = entry.path().string();
        std::unique_ptr<MIDIfile> loaded = ChooseFinestGrid(given);
        EXPECT_EQ(given.Quantize, own.Quantize);
        if (!loaded) continue;
        EXPECT_NE(given.Channels, 0);
        const SavingShell ownJob = RunJob(own, dir_.Path("own.xm"));
        const SavingShell givenJob = RunJob(given, dir_.Path("given.xm"), std::move(loaded));
        EXPECT_EQ(ownJob.errors, givenJob.errors);
        ASSERT_EQ(givenJob.reports, ownJob.reports);
        EXPECT_EQ(test::ReadBytes(dir_.Path("own.xm")), test::ReadBytes(dir_.Path("given.xm")));
        ++compared;
    }
    EXPECT_GT(compared, 25);
}

TEST_F(ConversionCorpusTest, MalformedFilesLeaveNoModule)
{
    const fs::path dir = CorpusDir() / "malformed";
    if (!fs::is_directory(dir)) GTEST_SKIP() << dir << " is not here";
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ConvSettings settings = PatchSet();
        settings.MIDIFileName = entry.path().string();
        const std::string output = dir_.Path(name + ".xm");
        const SavingShell shell = RunJob(settings, output);
        if (shell.errors.empty()) {
            // The few that read as whole songs (a stray byte after the last
            // track, a timing-clock byte) must then play.
            test::PlayedModule module(output);
            EXPECT_GE(module.Channels(), 2);
        } else {
            EXPECT_EQ(shell.errors.front().rfind("File Error: ", 0), 0u) << shell.errors.front();
            EXPECT_FALSE(fs::exists(output));
        }
    }
}

} // namespace
} // namespace sevrak
