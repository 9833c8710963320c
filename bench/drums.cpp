// Each percussion key 35..81 of each kit in the font's bank 128, struck at
// velocity 100 on channel 10 after a program change to the kit, held a
// quarter of a second: converted with the patch set as a user converts it
// and played by libopenmpt, against FluidSynth playing the MIDI file with
// the SoundFont (48 kHz, reverb and chorus off). Per key, in 10 ms frames of
// the mono mix: the length until the level stays 40 dB under its peak, the
// peak, and the balance of left against right over the note.
#include "bench/drums.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

#include "bench/renders.h"
#include "cli/json.h"
#include "instruments/sf2_file.h"
#include "patches/patch_set_file.h"
#include "patches/sf2_import.h"
#include "tests/support/drum_note.h"

namespace sevrak::bench {
namespace {

namespace fs = std::filesystem;
using cli::JsonString;

// Lists a result for every pairing of kit and key, lets a pool of threads fill in the figures
// through test::CompareDrum, and then goes through the results kit by kit to print them and count
// the keys that come close enough. The list has its full size before the threads start, and a
// thread writes only the entry it drew, so no lock is needed. Peaks are judged within a kit: the
// median offset of its measured keys is found first and taken off each key's difference. Text and
// JSON come out of the same loop and share its counts.
constexpr int kVelocity = 100;
constexpr double kHeldSeconds = 0.25;
constexpr double kTailSeconds = 4.0;
// What a key must come within: its length's ratio, its peak against the
// kit's median offset, its balance.
constexpr double kLengthRatio = 1.5;
// Applies to what is left after the kit's median offset is taken off, so a kit that is louder or
// softer as a whole does not fail by that alone.
constexpr double kPeakDb = 3;
constexpr double kBalanceDb = 3;

// kit holds the program number, not a position in the list of kits. At most one of the two silence
// flags is set, and both stay false for a measured key and for any other kind of error.
struct KeyResult {
    int kit = 0, key = 0;
    test::DrumComparison figures;
    bool fluidSilent = false, moduleSilent = false;
    const test::DrumFigures& ours() const { return figures.module; }
    const test::DrumFigures& theirs() const { return figures.fluid; }
    bool Measured() const { return figures.error.empty(); }
    // A FluidSynth length of 0 gives 0 instead of a division by zero, and 0 fails the length test,
    // being below 1 / 1.5. Otherwise 0.6 s against 0.4 s gives 1.5, the longest that still passes.
    double Ratio() const { return theirs().seconds > 0 ? ours().seconds / theirs().seconds : 0; }
};

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. An empty list gives 0, so a kit with no measured key gets
// an offset of 0.
double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// Returns 1 if the patch set, the font, its kits or the scratch folder fail, before any key is
// measured. Keys that are silent or out of bounds are reported but leave the status at 0.
int RunDrumReport(const DrumOptions& options)
{
    // Only a check that the file can be read; the comparisons below get its path.
    ConvSettings set;
    if (!ReadPatchSetFile(options.patchSetPath, set)) {
        std::fprintf(stderr, "%s: %s\n", std::string(kPatchLoadErrorCaption).c_str(),
                     PatchMissingText(options.patchSetPath).c_str());
        return 1;
    }
    SoundFont font;
    if (!SoundFont::Load(options.soundFont, font).ok()) {
        std::fprintf(stderr, "sevrak-fidelity: cannot read %s\n", options.soundFont.c_str());
        return 1;
    }
    std::vector<std::pair<int, std::string>> kits;
    for (const Sf2Preset& p : font.Presets())
        if (p.bank == kSf2DrumBank) kits.emplace_back(p.program, p.name);
    // Pairs sort by program and then by name. This puts presets of the same program side by side,
    // which std::unique needs since it drops only neighbours, and the first name in sort order is
    // the one kept.
    std::sort(kits.begin(), kits.end());
    kits.erase(std::unique(kits.begin(), kits.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               kits.end());
    if (kits.empty()) {
        std::fprintf(stderr, "sevrak-fidelity: %s has no percussion kit\n", options.soundFont.c_str());
        return 1;
    }
    std::vector<KeyResult> results;
    // Kits in rising order and keys rising within each, which is the order the report prints in.
    // Keys 35 to 81 make 47 entries a kit, so two kits make 94.
    for (const auto& kit : kits)
        for (int key = kGmFirstDrumKey; key <= kGmLastDrumKey; ++key) results.push_back(KeyResult{.kit = kit.first, .key = key, .figures = {}});

    std::string scratchTemplate = (fs::temp_directory_path() / "sevrak-drums-XXXXXX").string();
    if (mkdtemp(scratchTemplate.data()) == nullptr) {
        std::fprintf(stderr, "sevrak-fidelity: cannot make a scratch folder\n");
        return 1;
    }
    const fs::path scratch = scratchTemplate;
    // The first synth holds the font's samples, which the later ones share:
    // loaded by each thread's first render, they come out wrong at first.
    const auto keeperSettings = FluidRenderSettings();
    // Must stay alive until the workers are done, since it holds the samples for them; being a
    // local of this function, it outlasts the join.
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> keeper(new_fluid_synth(keeperSettings.get()),
                                                                         delete_fluid_synth);
    if (!keeper || fluid_synth_sfload(keeper.get(), options.soundFont.c_str(), 1) == FLUID_FAILED) {
        std::fprintf(stderr, "sevrak-fidelity: FluidSynth does not load %s\n", options.soundFont.c_str());
        return 1;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    // hardware_concurrency() may return 0 when the number is not known, and without a thread no
    // key would be measured.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // A folder for each thread keeps comparisons that run at the same time from writing
            // over each other's files.
            const fs::path folder = scratch / std::to_string(t);
            std::error_code ec;
            fs::create_directories(folder, ec);
            for (size_t n; (n = next++) < results.size();) {
                // The reference stays good while other threads work, because results no longer
                // grows.
                KeyResult& r = results[n];
                const test::DrumNoteSong song{.key = r.key, .velocity = kVelocity, .program = r.kit,
                                              .heldSeconds = kHeldSeconds, .tailSeconds = kTailSeconds};
                r.figures = test::CompareDrum(song, options.patchSetPath, options.soundFont, folder);
                // Silence is told from other failures by the error text, so both constants must
                // remain the very strings that CompareDrum reports.
                const bool silent = r.figures.error == test::kModuleSilent || r.figures.error == test::kFluidSilent;
                // FluidSynth's silence takes precedence. If neither side sounds, only fluidSilent
                // is set, and the key is passed over as one the kit lacks instead of being counted
                // against the module.
                r.fluidSilent = silent && r.figures.fluid.seconds == 0;
                r.moduleSilent = silent && !r.fluidSilent;
            }
        });
    for (std::thread& t : pool) t.join();
    std::error_code ec;
    fs::remove_all(scratch, ec);

    int measured = 0, lengthOk = 0, peakOk = 0, balanceOk = 0, silent = 0;
    if (options.json) std::printf("{\"kits\": [");
    else
        std::printf("drums: keys %d-%d of each kit of bank 128 at velocity %d, held %.2f s; %s against FluidSynth with %s\n"
                    "length: until the level stays %.0f dB under its peak (ours / FluidSynth's); peak: ours less "
                    "FluidSynth's, less the kit's median; balance: left against right, dB\n",
                    kGmFirstDrumKey, kGmLastDrumKey, kVelocity, kHeldSeconds, options.patchSetPath.c_str(),
                    options.soundFont.c_str(), test::kDrumLengthDb);
    for (size_t k = 0; k < kits.size(); ++k) {
        std::vector<double> offsets;
        // Only measured keys go in; the figures of a failed key would pull the median away from
        // the kit's real offset.
        for (const KeyResult& r : results)
            if (r.kit == kits[k].first && r.Measured()) offsets.push_back(r.ours().peakDb - r.theirs().peakDb);
        const double offset = Median(offsets);
        int kitKeys = 0, kitLength = 0, kitPeak = 0, kitBalance = 0;
        if (options.json)
            std::printf("%s{\"kit\": %d, \"name\": %s, \"median_peak_offset_db\": %.2f, \"keys\": [", k ? ", " : "",
                        kits[k].first, JsonString(kits[k].second).c_str(), offset);
        else
            std::printf("\nkit %d %s (median peak offset %+.1f dB)\n  key |  length ours  fluid  ratio | peak | balance "
                        "ours fluid\n",
                        kits[k].first, kits[k].second.c_str(), offset);
        // A flag rather than the loop index decides on the comma, as entries of other kits and
        // keys without a sound are skipped and print nothing.
        bool firstKey = true;
        for (const KeyResult& r : results) {
            if (r.kit != kits[k].first) continue;
            if (r.fluidSilent) continue;  // the kit has no sound there
            if (r.Measured()) {
                ++kitKeys;
                const double ratio = r.Ratio();
                // The comparison adds 1 or 0. The bounds mirror each other, so half as long again
                // and two thirds as long are both just allowed; 0.9 s against 0.5 s is 1.8 and is
                // not counted.
                kitLength += ratio >= 1 / kLengthRatio && ratio <= kLengthRatio;
                // With a kit offset of -2 dB, a key at -10 dB against -5 dB differs by -5, which
                // leaves -3 and still passes. At -11 dB it would leave -4 and fail.
                kitPeak += std::abs(r.ours().peakDb - r.theirs().peakDb - offset) <= kPeakDb;
                // The balance is compared directly, with no offset for the kit, so a shift shared
                // by the whole kit does count here.
                kitBalance += std::abs(r.ours().balanceDb - r.theirs().balanceDb) <= kBalanceDb;
            } else if (r.moduleSilent) {
                ++silent;
            }
            // The silent case must be asked before the general error, because a silent key also
            // has an error text and would otherwise be written as a failure.
            if (options.json) {
                std::printf("%s{\"key\": %d", firstKey ? "" : ", ", r.key);
                if (r.moduleSilent) std::printf(", \"silent\": true}");
                else if (!r.Measured()) std::printf(", \"error\": %s}", JsonString(r.figures.error).c_str());
                else
                    std::printf(", \"silent\": false, \"length_s\": %.3f, \"fluid_length_s\": %.3f, \"peak_db\": %.2f, "
                                "\"fluid_peak_db\": %.2f, \"balance_db\": %.2f, \"fluid_balance_db\": %.2f}",
                                r.ours().seconds, r.theirs().seconds, r.ours().peakDb, r.theirs().peakDb,
                                r.ours().balanceDb, r.theirs().balanceDb);
                firstKey = false;
            } else if (!r.Measured()) {
                std::printf("  %3d | %s\n", r.key, r.figures.error.c_str());
            } else {
                std::printf("  %3d |       %5.2f  %5.2f  %5.2f | %+4.1f |    %+5.1f %+5.1f\n", r.key, r.ours().seconds,
                            r.theirs().seconds, r.Ratio(), r.ours().peakDb - r.theirs().peakDb - offset,
                            r.ours().balanceDb, r.theirs().balanceDb);
            }
        }
        // A key that failed for a reason other than silence is in neither measured nor silent, so
        // the two need not add up to the rows printed.
        measured += kitKeys, lengthOk += kitLength, peakOk += kitPeak, balanceOk += kitBalance;
        if (options.json)
            std::printf("], \"measured\": %d, \"length_within\": %d, \"peak_within\": %d, \"balance_within\": %d}",
                        kitKeys, kitLength, kitPeak, kitBalance);
        else
            std::printf("  kit %d: %d keys; length within 1/%.1f-%.1f: %d; peak within %.0f dB: %d; balance within "
                        "%.0f dB: %d\n",
                        kits[k].first, kitKeys, kLengthRatio, kLengthRatio, kitLength, kPeakDb, kitPeak, kBalanceDb,
                        kitBalance);
    }
    if (options.json)
        std::printf("], \"measured\": %d, \"module_silent\": %d, \"length_within\": %d, \"peak_within\": %d, "
                    "\"balance_within\": %d}\n",
                    measured, silent, lengthOk, peakOk, balanceOk);
    else
        std::printf("\ndrums: %zu kits, %d keys measured, %d silent in the module; length within: %d; peak within: %d; "
                    "balance within: %d\n",
                    kits.size(), measured, silent, lengthOk, peakOk, balanceOk);
    return 0;
}

} // namespace sevrak::bench
