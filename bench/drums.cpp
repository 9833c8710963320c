// Keys 35..81 on channel 10 at velocity 100, each held 0.1 s with 4 s after
// it (tests/support/drum_note.h): the length to 40 dB below the peak as a
// ratio to FluidSynth's, the peak against FluidSynth's beside the median of
// those offsets, and the balance of left and right of each.
#include "bench/drums.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/spectrum.h"
#include "cli/json.h"
#include "patches/patch_set_file.h"
#include "tests/support/contour.h"
#include "tests/support/drum_note.h"

namespace sevrak::bench {
namespace {

namespace fs = std::filesystem;
using cli::JsonString;

constexpr int kFirstKey = 35, kLastKey = 81;
constexpr int kKeys = kLastKey - kFirstKey + 1;
constexpr double kLengthRatio = 1.5;
constexpr double kWithinDb = 3;
constexpr int kMostThreads = 4;

struct Row {
    int key = 0;
    test::DrumComparison c;
    double Ratio() const { return c.module.seconds / c.fluid.seconds; }
    double LevelDb() const { return c.module.peakDb - c.fluid.peakDb; }
    double BalanceOffDb() const { return c.module.balanceDb - c.fluid.balanceDb; }
};

} // namespace

int RunDrumReport(const std::string& patchSetPath, const std::string& soundFont, bool json)
{
    ConvSettings set;
    if (!ReadPatchSetFile(patchSetPath, set)) {
        std::fprintf(stderr, "%s: %s\n", std::string(kPatchLoadErrorCaption).c_str(),
                     PatchMissingText(patchSetPath).c_str());
        return 1;
    }
    std::string scratchTemplate = (fs::temp_directory_path() / "sevrak-drums-XXXXXX").string();
    if (mkdtemp(scratchTemplate.data()) == nullptr) {
        std::fprintf(stderr, "sevrak-fidelity: cannot make a scratch folder\n");
        return 1;
    }
    const fs::path scratch = scratchTemplate;
    // FluidSynth shares a font's samples between the synths that load it
    // once one holds them: loaded here, before the threads load it at once.
    const test::FluidSongs keeper(soundFont);
    if (!keeper.Loaded()) {
        std::fprintf(stderr, "sevrak-fidelity: FluidSynth does not load %s\n", soundFont.c_str());
        return 1;
    }
    std::vector<Row> rows(kKeys);
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMostThreads);
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const fs::path folder = scratch / std::to_string(t);
            std::error_code ec;
            fs::create_directories(folder, ec);
            for (int i; (i = next++) < kKeys;) {
                rows[i].key = kFirstKey + i;
                rows[i].c = test::CompareDrum({.key = kFirstKey + i}, patchSetPath, soundFont, folder);
            }
        });
    for (std::thread& t : pool) t.join();
    std::error_code ec;
    fs::remove_all(scratch, ec);

    std::vector<double> levels;
    for (const Row& r : rows)
        if (r.c.error.empty()) levels.push_back(r.LevelDb());
    const double median = MedianOf(levels);
    int measured = 0, lengthWithin = 0, levelWithin = 0, balanceWithin = 0;
    for (const Row& r : rows) {
        if (!r.c.error.empty()) continue;
        ++measured;
        lengthWithin += r.Ratio() <= kLengthRatio && r.Ratio() >= 1 / kLengthRatio;
        levelWithin += std::fabs(r.LevelDb() - median) <= kWithinDb;
        balanceWithin += std::fabs(r.BalanceOffDb()) <= kWithinDb;
    }
    if (json) {
        std::printf("{\n  \"drums\": {\n    \"patch_set\": %s, \"soundfont\": %s, \"median_level_db\": %.2f, "
                    "\"measured\": %d, \"length_within\": %d, \"level_within\": %d, \"balance_within\": %d,\n"
                    "    \"keys\": [\n",
                    JsonString(patchSetPath).c_str(), JsonString(soundFont).c_str(), median, measured, lengthWithin,
                    levelWithin, balanceWithin);
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            if (!r.c.error.empty())
                std::printf("      {\"key\": %d, \"error\": %s}", r.key, JsonString(r.c.error).c_str());
            else
                std::printf("      {\"key\": %d, \"seconds\": %.3f, \"fluid_seconds\": %.3f, \"level_db\": %.2f, "
                            "\"balance_db\": %.2f, \"fluid_balance_db\": %.2f}",
                            r.key, r.c.module.seconds, r.c.fluid.seconds, r.LevelDb(), r.c.module.balanceDb,
                            r.c.fluid.balanceDb);
            std::printf("%s\n", i + 1 < rows.size() ? "," : "");
        }
        std::printf("    ]\n  }\n}\n");
        return 0;
    }
    std::printf("drums: keys %d..%d of the standard kit at velocity 100, held 0.1 s; %s against FluidSynth with %s\n",
                kFirstKey, kLastKey, patchSetPath.c_str(), soundFont.c_str());
    std::printf("%4s | %7s %7s %6s | %7s | %7s %7s\n", "key", "length", "fluid", "ratio", "level", "L/R", "fluid");
    for (const Row& r : rows) {
        if (!r.c.error.empty()) {
            std::printf("%4d | %s\n", r.key, r.c.error.c_str());
            continue;
        }
        const bool longOff = r.Ratio() > kLengthRatio || r.Ratio() < 1 / kLengthRatio;
        const bool levelOff = std::fabs(r.LevelDb() - median) > kWithinDb;
        const bool panOff = std::fabs(r.BalanceOffDb()) > kWithinDb;
        std::printf("%4d | %7.3f %7.3f %5.2f%c | %+6.1f%c | %+6.1f%c %+6.1f\n", r.key, r.c.module.seconds,
                    r.c.fluid.seconds, r.Ratio(), longOff ? '*' : ' ', r.LevelDb(), levelOff ? '*' : ' ',
                    r.c.module.balanceDb, panOff ? '*' : ' ', r.c.fluid.balanceDb);
    }
    std::printf("\nmedian level %+.1f dB; within: length (1/%.1f..%.1f) %d / %d, level (%.0f dB of the median) %d / %d, "
                "L/R (%.0f dB) %d / %d\n",
                median, kLengthRatio, kLengthRatio, lengthWithin, measured, kWithinDb, levelWithin, measured,
                kWithinDb, balanceWithin, measured);
    return 0;
}

} // namespace sevrak::bench
