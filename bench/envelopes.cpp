// One note of each pitched General MIDI program, key 60 held a second, at
// MIDI tempi 60, 120 and 200, converted with the patch set and played by
// libopenmpt, against FluidSynth playing the same file with the SoundFont:
// the mean distance of the two loudness contours while the key is held and
// after its release (tests/support/contour.h). The envelope of a module's
// instrument counts in ticks, whose length the song's tempo sets, so a
// contour that holds at one tempo may not at another.
#include "bench/envelopes.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "bench/spectrum.h"
#include "cli/json.h"
#include "patches/patch_set_file.h"
#include "patches/sf2_import.h"
#include "tests/support/contour.h"

namespace sevrak::bench {
namespace {

namespace fs = std::filesystem;
using cli::JsonString;

// Measures a grid of tempi and programs with a pool of threads, one note to a cell, and prints it
// as text or JSON with totals for each tempo. RunEnvelopeReport checks the patch set, MeasureAll
// fills the grid, and the printers have Sum turn the row of a tempo into medians, counts and a
// list of the worst programs. MeasureAll has to succeed before anything is printed, since it gives
// the rows the kPrograms entries that Sum and the printers index unchecked. A cell with an error
// is reported with its reason and left out of the totals.
constexpr int kPrograms = 112;  // 112..127 are sound effects and percussion
constexpr int kKey = 60;
constexpr double kTempi[] = {60, 120, 200};
constexpr size_t kTempoCount = std::size(kTempi);
// The text headings and the JSON names spell out the 3, so a change here has to be made there as
// well.
constexpr double kWithinDb = 3;
constexpr size_t kWorstShown = 5;

// Within takes the figure as an argument so that it serves both the held and the released one. It
// tests the error first, because the figures of a failed cell may be 0 and would pass as a perfect
// match.
struct ProgramResult {
    std::string error;  // why it was not measured
    test::ContourDifference difference;
    bool Within(double db) const { return error.empty() && db <= kWithinDb; }
};

// results[tempo][program]
using Results = std::array<std::vector<ProgramResult>, kTempoCount>;

// Threads take the next (tempo, program) pair, each with its own FluidSynth
// and scratch folder. FluidSynth shares a font's samples between the synths
// that load it once one holds them: the first is loaded here, before the
// threads would each load a copy at once.
bool MeasureAll(const std::string& patchSetPath, const std::string& soundFont, Results& results, std::string& error)
{
    // Stays in scope until the function returns, so the samples remain held while the threads load
    // the font and render.
    const test::FluidSongs first(soundFont);
    if (!first.Loaded()) {
        error = "FluidSynth does not load " + soundFont;
        return false;
    }
    // Gives the rows their final size before any thread starts. From then on the vectors do not
    // move, and a thread writes only the cell of the job it drew, so no lock is needed.
    for (auto& r : results) r.assign(kPrograms, {});
    std::string scratchTemplate = (fs::temp_directory_path() / "sevrak-envelopes-XXXXXX").string();
    // The X's are replaced inside the string itself, which is why the path is made from it only
    // after the call has succeeded.
    if (mkdtemp(scratchTemplate.data()) == nullptr) {
        error = "cannot make a scratch folder";
        return false;
    }
    const fs::path scratch = scratchTemplate;
    // Three tempi of 112 programs make 336 jobs.
    const int jobs = static_cast<int>(kTempoCount) * kPrograms;
    // An unknown core count comes back as 0 and is raised to 1; more threads than jobs would find
    // nothing to do.
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, jobs);
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            // Made inside the thread and used for all the jobs it draws, so the font is loaded
            // once a thread and not once a note.
            test::FluidSongs fluid(soundFont);
            const fs::path folder = scratch / std::to_string(t);
            std::error_code ec;
            fs::create_directories(folder, ec);
            // The atomic counter gives a job to one thread only; a thread stops when it draws a
            // number past the end.
            for (int job; (job = next++) < jobs;) {
                // Jobs run through the programs of one tempo before the next. Job 250 is 250 / 112
                // = 2 and 250 % 112 = 26: program 26 at 200 BPM.
                const size_t tempo = static_cast<size_t>(job / kPrograms);
                const int program = job % kPrograms;
                const test::OneNoteSong song{.bpm = kTempi[tempo], .program = program, .key = kKey};
                const test::NoteContours c = test::MeasureNote(song, patchSetPath, fluid, folder);
                // Keeps the error and the difference alone; the rest of what MeasureNote returned
                // goes out of scope with the job.
                results[tempo][program] = {c.error, c.difference};
            }
        });
    }
    // The grid may be read, and the folders removed, only once the threads have ended.
    for (std::thread& t : pool) t.join();
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return true;
}

struct TempoTotals {
    int measured = 0;
    double heldMedianDb = 0, releasedMedianDb = 0;
    int heldWithin = 0, releasedWithin = 0, bothWithin = 0;
    std::vector<int> worst;  // programs, the farthest off first by the larger of the two figures
};

// Expects a row of kPrograms entries and passes over those with an error, so the medians and
// counts rest on t.measured programs, which may be fewer than 112.
TempoTotals Sum(const std::vector<ProgramResult>& programs)
{
    TempoTotals t;
    std::vector<double> held, released;
    for (int p = 0; p < kPrograms; ++p) {
        const ProgramResult& r = programs[p];
        if (!r.error.empty()) continue;
        ++t.measured;
        held.push_back(r.difference.heldDb);
        released.push_back(r.difference.releasedDb);
        const bool h = r.Within(r.difference.heldDb), rel = r.Within(r.difference.releasedDb);
        t.heldWithin += h;
        t.releasedWithin += rel;
        // Counts programs that pass on both figures at once, so it can be lower than either count
        // alone: held 2 dB with released 5 dB adds to heldWithin only.
        t.bothWithin += h && rel;
        t.worst.push_back(p);
    }
    t.heldMedianDb = MedianOf(held);
    t.releasedMedianDb = MedianOf(released);
    // A program is as far off as its worse figure: 2 and 9 dB rank as 9, ahead of 6 and 7 dB,
    // although their sum is smaller.
    auto off = [&](int p) { return std::max(programs[p].difference.heldDb, programs[p].difference.releasedDb); };
    // The list was filled in program order and the sort is stable, so programs equally far off
    // stay in that order from run to run.
    std::stable_sort(t.worst.begin(), t.worst.end(), [&](int a, int b) { return off(a) > off(b); });
    // Without the min, a row with fewer than five measured programs would be padded with zeros,
    // and these would read as program 0.
    t.worst.resize(std::min(t.worst.size(), kWorstShown));
    return t;
}

void PrintText(const std::string& patchSetPath, const std::string& soundFont, const Results& results)
{
    std::printf("envelopes: programs 0..%d at key %d, held 1 s and 4 s after; %s against FluidSynth with %s\n",
                kPrograms - 1, kKey, patchSetPath.c_str(), soundFont.c_str());
    std::printf("mean |dB| between the contours (50 ms frames, dB against each render's peak, floored at %.0f dB)\n\n",
                test::kContourFloorDb);
    std::printf("%5s | %8s %8s | %15s %15s %15s\n", "tempo", "held", "released", "held <= 3 dB", "released <= 3",
                "both <= 3");
    // Kept from the first table so that the lists of the worst programs below need not sum the
    // rows again.
    std::array<TempoTotals, kTempoCount> totals;
    for (size_t k = 0; k < kTempoCount; ++k) {
        const TempoTotals t = totals[k] = Sum(results[k]);
        std::printf("%5.0f | %8.2f %8.2f | %9d / %3d %9d / %3d %9d / %3d\n", kTempi[k], t.heldMedianDb,
                    t.releasedMedianDb, t.heldWithin, t.measured, t.releasedWithin, t.measured, t.bothWithin,
                    t.measured);
    }
    std::printf("held and released: the medians over the programs measured.\n");
    for (size_t k = 0; k < kTempoCount; ++k) {
        std::printf("\nfarthest off at %.0f BPM (held / released dB, frames):\n", kTempi[k]);
        for (int p : totals[k].worst) {
            const test::ContourDifference& d = results[k][p].difference;
            // The temporary string gives printf a terminated text and lives until the call has
            // returned.
            std::printf("  %3d %-28s %6.2f (%2d) %6.2f (%2d)\n", p, std::string(GeneralMidiProgramName(p)).c_str(),
                        d.heldDb, d.heldFrames, d.releasedDb, d.releasedFrames);
        }
    }
    bool first = true;
    for (size_t k = 0; k < kTempoCount; ++k)
        for (int p = 0; p < kPrograms; ++p)
            if (const std::string& e = results[k][p].error; !e.empty()) {
                // The heading appears only with the first failure found, so a run without any
                // prints no empty section.
                if (first) std::printf("\nnot measured:\n");
                first = false;
                std::printf("  %3d at %.0f BPM: %s\n", p, kTempi[k], e.c_str());
            }
}

// Goes by program and then by tempo, the other way round from the grid, so that a program's tempi
// stand together. The totals come after, in tempo order, from the same Sum as the text report
// uses.
void PrintJson(const std::string& patchSetPath, const std::string& soundFont, const Results& results)
{
    std::printf("{\n  \"envelopes\": {\n    \"patch_set\": %s, \"soundfont\": %s, \"key\": %d, \"held_seconds\": 1, "
                "\"tail_seconds\": 4, \"floor_db\": %.0f,\n    \"programs\": [\n",
                JsonString(patchSetPath).c_str(), JsonString(soundFont).c_str(), kKey, test::kContourFloorDb);
    for (int p = 0; p < kPrograms; ++p) {
        std::printf("      {\"program\": %d, \"name\": %s, \"tempi\": {", p,
                    JsonString(std::string(GeneralMidiProgramName(p))).c_str());
        for (size_t k = 0; k < kTempoCount; ++k) {
            const ProgramResult& r = results[k][p];
            std::printf("%s\"%.0f\": ", k ? ", " : "", kTempi[k]);
            if (!r.error.empty())
                std::printf("{\"error\": %s}", JsonString(r.error).c_str());
            else
                std::printf("{\"held_db\": %.2f, \"held_frames\": %d, \"released_db\": %.2f, \"released_frames\": %d}",
                            r.difference.heldDb, r.difference.heldFrames, r.difference.releasedDb,
                            r.difference.releasedFrames);
        }
        // Both braces are printed as they stand, closing the tempi and then the program; the last
        // program gets no comma, which JSON would not allow.
        std::printf("}}%s\n", p + 1 < kPrograms ? "," : "");
    }
    std::printf("    ],\n    \"tempi\": {");
    for (size_t k = 0; k < kTempoCount; ++k) {
        const TempoTotals t = Sum(results[k]);
        std::printf("%s\n      \"%.0f\": {\"measured\": %d, \"median_held_db\": %.2f, \"median_released_db\": %.2f, "
                    "\"held_within_3_db\": %d, \"released_within_3_db\": %d, \"both_within_3_db\": %d, \"worst\": [",
                    k ? "," : "", kTempi[k], t.measured, t.heldMedianDb, t.releasedMedianDb, t.heldWithin,
                    t.releasedWithin, t.bothWithin);
        for (size_t i = 0; i < t.worst.size(); ++i) std::printf("%s%d", i ? ", " : "", t.worst[i]);
        std::printf("]}");
    }
    std::printf("\n    }\n  }\n}\n");
}

} // namespace

// Returns 1 if the patch set cannot be read or MeasureAll fails. Notes that could not be measured
// are listed in the report and leave the status at 0.
int RunEnvelopeReport(const std::string& patchSetPath, const std::string& soundFont, bool json)
{
    // Loaded only to report an unreadable patch set once, before 336 jobs would each run into it;
    // the measurements are given the path.
    ConvSettings set;
    if (!ReadPatchSetFile(patchSetPath, set)) {
        std::fprintf(stderr, "%s: %s\n", std::string(kPatchLoadErrorCaption).c_str(),
                     PatchMissingText(patchSetPath).c_str());
        return 1;
    }
    Results results;
    std::string error;
    if (!MeasureAll(patchSetPath, soundFont, results, error)) {
        std::fprintf(stderr, "sevrak-fidelity: %s\n", error.c_str());
        return 1;
    }
    if (json)
        PrintJson(patchSetPath, soundFont, results);
    else
        PrintText(patchSetPath, soundFont, results);
    return 0;
}

} // namespace sevrak::bench
