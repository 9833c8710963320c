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
#include "scripts/smf_writer.h"
#include "tests/support/module_timing.h"
#include "tests/support/user_conversion.h"

namespace sevrak::bench {
namespace {

namespace fs = std::filesystem;
using cli::JsonString;

constexpr int kDrumChannel = 10;
constexpr int kVelocity = 100;
constexpr double kHeldSeconds = 0.25;
constexpr double kTailSeconds = 4.0;
constexpr size_t kFrame = kRenderRate / 100;  // 10 ms
constexpr double kLengthFallDb = 40;
constexpr double kSilentDb = -90;
// What a key must come within: its length's ratio, its peak against the
// kit's median offset, its balance.
constexpr double kLengthRatio = 1.5;
constexpr double kPeakDb = 3;
constexpr double kBalanceDb = 3;

struct Side {
    double lengthSeconds = 0, peakDb = kSilentDb, balanceDb = 0;
    bool silent = true;
};

Side Measure(const Stereo& wave)
{
    Side s;
    const size_t frames = wave.size() / 2 / kFrame;
    std::vector<double> db(frames);
    double left = 0, right = 0;
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) {
            const double l = wave[2 * i], r = wave[2 * i + 1];
            sum += 0.25 * (l + r) * (l + r);
            left += l * l;
            right += r * r;
        }
        db[f] = sum > 0 ? 10 * std::log10(sum / kFrame) : kSilentDb - 10;
        s.peakDb = std::max(s.peakDb, db[f]);
    }
    if (s.peakDb <= kSilentDb) return s;
    s.silent = false;
    size_t last = 0;
    for (size_t f = 0; f < frames; ++f)
        if (db[f] >= s.peakDb - kLengthFallDb) last = f;
    s.lengthSeconds = static_cast<double>(last + 1) * kFrame / kRenderRate;
    s.balanceDb = left > 0 && right > 0 ? 10 * std::log10(left / right) : 0;
    return s;
}

struct KeyResult {
    int kit = 0, key = 0;
    std::string error;
    Side ours, theirs;
    double Ratio() const { return theirs.lengthSeconds > 0 ? ours.lengthSeconds / theirs.lengthSeconds : 0; }
};

smf::Bytes DrumNote(int kit, int key)
{
    const auto ticks = [](double seconds) { return static_cast<uint32_t>(std::lround(seconds * 2 * 480)); };
    smf::Track t;
    t.tempo(0, 500000).program(0, kDrumChannel, kit);
    t.noteOn(0, kDrumChannel, key, kVelocity).noteOff(ticks(kHeldSeconds), kDrumChannel, key).end(ticks(kTailSeconds));
    return smf::File(0, 480, {t});
}

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int RunDrumReport(const DrumOptions& options)
{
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
    std::sort(kits.begin(), kits.end());
    kits.erase(std::unique(kits.begin(), kits.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
               kits.end());
    if (kits.empty()) {
        std::fprintf(stderr, "sevrak-fidelity: %s has no percussion kit\n", options.soundFont.c_str());
        return 1;
    }
    std::vector<KeyResult> results;
    for (const auto& kit : kits)
        for (int key = kGmFirstDrumKey; key <= kGmLastDrumKey; ++key) results.push_back(KeyResult{.kit = kit.first, .key = key, .error = {}, .ours = {}, .theirs = {}});

    std::string scratchTemplate = (fs::temp_directory_path() / "sevrak-drums-XXXXXX").string();
    if (mkdtemp(scratchTemplate.data()) == nullptr) {
        std::fprintf(stderr, "sevrak-fidelity: cannot make a scratch folder\n");
        return 1;
    }
    const fs::path scratch = scratchTemplate;
    // The first synth holds the font's samples, which the later ones share:
    // loaded by each thread's first render, they come out wrong at first.
    const auto keeperSettings = FluidRenderSettings();
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> keeper(new_fluid_synth(keeperSettings.get()),
                                                                         delete_fluid_synth);
    if (!keeper || fluid_synth_sfload(keeper.get(), options.soundFont.c_str(), 1) == FLUID_FAILED) {
        std::fprintf(stderr, "sevrak-fidelity: FluidSynth does not load %s\n", options.soundFont.c_str());
        return 1;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            const auto settings = FluidRenderSettings();
            const fs::path folder = scratch / std::to_string(t);
            std::error_code ec;
            fs::create_directories(folder, ec);
            for (size_t n; (n = next++) < results.size();) {
                KeyResult& r = results[n];
                const fs::path midi = folder / "drum.mid", module = folder / "drum.xm";
                if (!smf::WriteFile(midi.string(), DrumNote(r.kit, r.key))) {
                    r.error = "cannot write " + midi.string();
                    continue;
                }
                r.error = test::ConvertWithPatchSet(options.patchSetPath, midi.string(), module.string());
                if (!r.error.empty()) continue;
                r.ours = Measure(RenderModule(test::ReadModule(module.string())));
                r.theirs = Measure(RenderFluid(settings.get(), options.soundFont, midi));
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
                    options.soundFont.c_str(), kLengthFallDb);
    for (size_t k = 0; k < kits.size(); ++k) {
        std::vector<double> offsets;
        for (const KeyResult& r : results)
            if (r.kit == kits[k].first && r.error.empty() && !r.ours.silent && !r.theirs.silent)
                offsets.push_back(r.ours.peakDb - r.theirs.peakDb);
        const double offset = Median(offsets);
        int kitKeys = 0, kitLength = 0, kitPeak = 0, kitBalance = 0;
        if (options.json)
            std::printf("%s{\"kit\": %d, \"name\": %s, \"median_peak_offset_db\": %.2f, \"keys\": [", k ? ", " : "",
                        kits[k].first, JsonString(kits[k].second).c_str(), offset);
        else
            std::printf("\nkit %d %s (median peak offset %+.1f dB)\n  key |  length ours  fluid  ratio | peak | balance "
                        "ours fluid\n",
                        kits[k].first, kits[k].second.c_str(), offset);
        bool firstKey = true;
        for (const KeyResult& r : results) {
            if (r.kit != kits[k].first) continue;
            const bool both = r.error.empty() && !r.ours.silent && !r.theirs.silent;
            if (r.error.empty() && r.theirs.silent) continue;  // the kit has no sound there
            if (both) {
                ++kitKeys;
                const double ratio = r.Ratio();
                kitLength += ratio >= 1 / kLengthRatio && ratio <= kLengthRatio;
                kitPeak += std::abs(r.ours.peakDb - r.theirs.peakDb - offset) <= kPeakDb;
                kitBalance += std::abs(r.ours.balanceDb - r.theirs.balanceDb) <= kBalanceDb;
            } else if (r.error.empty()) {
                ++silent;
            }
            if (options.json) {
                std::printf("%s{\"key\": %d", firstKey ? "" : ", ", r.key);
                if (!r.error.empty()) std::printf(", \"error\": %s}", JsonString(r.error).c_str());
                else
                    std::printf(", \"silent\": %s, \"length_s\": %.3f, \"fluid_length_s\": %.3f, \"peak_db\": %.2f, "
                                "\"fluid_peak_db\": %.2f, \"balance_db\": %.2f, \"fluid_balance_db\": %.2f}",
                                r.ours.silent ? "true" : "false", r.ours.lengthSeconds, r.theirs.lengthSeconds,
                                r.ours.peakDb, r.theirs.peakDb, r.ours.balanceDb, r.theirs.balanceDb);
                firstKey = false;
            } else if (!r.error.empty()) {
                std::printf("  %3d | %s\n", r.key, r.error.c_str());
            } else if (r.ours.silent) {
                std::printf("  %3d | module silent\n", r.key);
            } else {
                std::printf("  %3d |       %5.2f  %5.2f  %5.2f | %+4.1f |    %+5.1f %+5.1f\n", r.key, r.ours.lengthSeconds,
                            r.theirs.lengthSeconds, r.Ratio(), r.ours.peakDb - r.theirs.peakDb - offset,
                            r.ours.balanceDb, r.theirs.balanceDb);
            }
        }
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
