// Each song converted with the patch set as a user converts it and played
// by libopenmpt, against FluidSynth playing the MIDI file with the
// SoundFont (48 kHz, reverb and chorus off): both from their first sample,
// over the stretch both play. The colour is the distance of their Bark band
// energies per 50 ms frame (bench/spectrum.h); the width, each render's side
// against its mid. Everything is measured on the renders alone.
#include "bench/colour.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fluidsynth.h>
#include <libopenmpt/libopenmpt.h>
#include <unistd.h>

#include "bench/renders.h"
#include "bench/spectrum.h"
#include "cli/json.h"
#include "patches/patch_set_file.h"
#include "tests/support/module_timing.h"
#include "tests/support/user_conversion.h"

namespace sevrak::bench {
namespace {

namespace fs = std::filesystem;
using cli::JsonString;

// Converts the listed songs in a pool of worker threads, renders each module and its MIDI file,
// and boils the two renders down to one SongColour; the report is printed once the workers have
// joined. MeasureSong does the work for one song, while RunColourReport owns what the workers
// share: the results vector, the atomic counters and the synth that keeps the font loaded. A
// worker has its own settings and folder and writes only the slot whose index it drew, so the
// results need no lock and stay in the order of the file list. A song that fails keeps an error
// text and stays out of the medians of distance and width.
constexpr int kRate = kRenderRate;
constexpr size_t kFrame = kRate / 20;  // 50 ms
// Below this width a render is mono; FluidSynth's at or past kWideAt is wide.
constexpr double kMonoBelow = 0.05;
constexpr double kWideAt = 0.15;

std::vector<float> Mono(const Stereo& wave, size_t frames)
{
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) mono[i] = 0.5f * (wave[2 * i] + wave[2 * i + 1]);
    return mono;
}

// An empty error marks a song that was compared. Beside an error the figures not yet reached keep
// their zeros, though moduleBytes may be set already, since the module is written before anything
// is rendered.
struct SongColour {
    std::string name;
    std::string error;
    uintmax_t moduleBytes = 0;
    double moduleSeconds = 0, fluidSeconds = 0;
    BandDistance bands;
    double width = 0, fluidWidth = 0;
    // The gap between the two limits keeps borderline songs out. FluidSynth at 0.20 with ours at
    // 0.04 counts as lost; 0.20 with 0.06 does not, nor does 0.14 with 0.
    bool LostWidth() const { return fluidWidth >= kWideAt && width < kMonoBelow; }
};

// Goes step by step and returns at the first failure with the reason in error. The scratch folder
// must belong to the calling thread alone, because the module has the same file name for every
// song and the next one replaces it.
SongColour MeasureSong(const ColourOptions& options, const fs::path& midi, fluid_settings_t* settings,
                       const fs::path& scratch)
{
    SongColour s;
    s.name = midi.filename().string();
    const fs::path module = scratch / "song.xm";
    s.error = test::ConvertWithPatchSet(options.patchSetPath, midi.string(), module.string());
    if (!s.error.empty()) return s;
    std::error_code ec;
    s.moduleBytes = fs::file_size(module, ec);
    Stereo ours = RenderModule(test::ReadModule(module.string()));
    Stereo theirs = RenderFluid(settings, options.soundFont, midi);
    // Two floats make one sample pair, so 96000 floats at 48 kHz are one second. These are the
    // full lengths of the renders, and must be read before the buffers are emptied below.
    s.moduleSeconds = static_cast<double>(ours.size() / 2) / kRate;
    s.fluidSeconds = static_cast<double>(theirs.size() / 2) / kRate;
    // Only the stretch that both renders cover is compared: with 10 s against 12 s, the last 2 s
    // of the longer one count for nothing.
    const size_t frames = std::min(ours.size(), theirs.size()) / 2;
    // The comparison needs at least one whole 50 ms frame, which is 2400 sample pairs at 48 kHz.
    if (frames < kFrame) {
        s.error = ours.empty() ? "libopenmpt plays nothing" : "FluidSynth plays nothing";
        return s;
    }
    // The width needs both channels, so it is taken before the stereo buffers are given up.
    s.width = StereoWidth(ours, frames);
    s.fluidWidth = StereoWidth(theirs, frames);
    // A long song's renders take hundreds of megabytes: each stereo one goes once its mono mix is made.
    const std::vector<float> oursMono = Mono(ours, frames);
    // Swapping with an empty temporary releases the memory at once; clear() would keep the
    // capacity.
    Stereo().swap(ours);
    const std::vector<float> theirsMono = Mono(theirs, frames);
    Stereo().swap(theirs);
    // Ours goes first, which gives the signed differences their sense: the report prints them as
    // ours less FluidSynth's.
    s.bands = CompareBands(BarkBandsDb(oursMono, kRate, kFrame), BarkBandsDb(theirsMono, kRate, kFrame));
    if (s.bands.frames == 0) {
        // Silence here means samples of exactly zero; one nonzero sample, however faint, makes a
        // render count as sounding. The case of both being silent is tested first, so that it is
        // not put down to libopenmpt alone.
        const auto silent = [](const std::vector<float>& w) {
            return std::all_of(w.begin(), w.end(), [](float v) { return v == 0.0f; });
        };
        s.error = silent(oursMono) && silent(theirsMono) ? "both render silence"
                  : silent(oursMono)                     ? "libopenmpt renders silence"
                                                         : "FluidSynth renders silence";
    }
    return s;
}

} // namespace

// Returns 1 when the patch set, the font or the scratch folder cannot be used, before any song is
// measured. A failure of a single song shows only in its own row and leaves the status at 0.
int RunColourReport(const ColourOptions& options)
{
    // Read only to stop early with one clear message; the conversions below are given the path and
    // not this object.
    ConvSettings set;
    if (!ReadPatchSetFile(options.patchSetPath, set)) {
        std::fprintf(stderr, "%s: %s\n", std::string(kPatchLoadErrorCaption).c_str(),
                     PatchMissingText(options.patchSetPath).c_str());
        return 1;
    }
    const auto newSettings = [] { return FluidRenderSettings(); };
    // The first synth holds the font's samples, which the later ones share.
    const auto keeperSettings = newSettings();
    // Declared after its settings and so destroyed before them, as FluidSynth requires the
    // settings to outlive the synth. It lives until the function returns, past the join of the
    // workers.
    std::unique_ptr<fluid_synth_t, decltype(&delete_fluid_synth)> keeper(new_fluid_synth(keeperSettings.get()),
                                                                         delete_fluid_synth);
    if (!keeper || fluid_synth_sfload(keeper.get(), options.soundFont.c_str(), 1) == FLUID_FAILED) {
        std::fprintf(stderr, "sevrak-fidelity: FluidSynth does not load %s\n", options.soundFont.c_str());
        return 1;
    }
    // mkdtemp replaces the X's in place, so it needs a writable string, and the path is taken from
    // that string only after the call.
    std::string scratchTemplate = (fs::temp_directory_path() / "sevrak-colour-XXXXXX").string();
    if (mkdtemp(scratchTemplate.data()) == nullptr) {
        std::perror("sevrak-fidelity: scratch folder");
        return 1;
    }
    const fs::path scratch = scratchTemplate;
    const int count = static_cast<int>(options.files.size());
    // Sized in full before the workers start: they assign to elements through a shared reference,
    // and a vector that grew meanwhile would move them.
    std::vector<SongColour> songs(options.files.size());
    // hardware_concurrency() may return 0, which the clamp raises to 1. The inner max keeps the
    // upper bound from falling below the lower when there are no files. With 16 cores, 3 songs get
    // 3 threads.
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, std::max(count, 1));
    const bool progress = isatty(STDERR_FILENO) != 0;
    std::atomic<int> next{0}, done{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            const auto settings = newSettings();
            const fs::path folder = scratch / std::to_string(t);
            std::error_code ec;
            fs::create_directories(folder, ec);
            // The atomic post-increment gives each index to one worker only. With 3 songs and 2
            // threads the draws 0, 1 and 2 are songs, and the draws 3 and 4 end the two loops. A
            // long song thus holds up only the thread that drew it.
            for (int n; (n = next++) < count;) {
                songs[static_cast<size_t>(n)] = MeasureSong(options, options.files[static_cast<size_t>(n)],
                                                            settings.get(), folder);
                // Counted when a song is finished, not when it is drawn. The thread prints the
                // value its own increment gave, so another thread's increment cannot change the
                // number in between.
                const int d = ++done;
                if (progress) std::fprintf(stderr, "\r%d / %d songs", d, count);
            }
        });
    }
    // Nothing may read songs or remove the scratch folder before this point.
    for (std::thread& t : pool) t.join();
    // Thirty blanks cover the progress line, and the second carriage return lets the report start
    // at the left edge.
    if (progress) std::fprintf(stderr, "\r%-30s\r", "");
    std::error_code ec;
    fs::remove_all(scratch, ec);

    std::vector<double> distances, widths, fluidWidths, sizes;
    std::vector<std::vector<double>> perBand(kBarkBands);
    std::vector<std::string> lost;
    for (const SongColour& s : songs) {
        // Comes before the error test on purpose of the size median: a song that converted but
        // could not be compared still counts in it, so sizes can hold more entries than distances.
        if (s.moduleBytes > 0) sizes.push_back(static_cast<double>(s.moduleBytes));
        if (!s.error.empty()) continue;
        distances.push_back(s.bands.distanceDb);
        widths.push_back(s.width);
        fluidWidths.push_back(s.fluidWidth);
        // Turns the figures from one list per song into one list per band, as the median is taken
        // over the songs for each band.
        for (size_t b = 0; b < kBarkBands; ++b) perBand[b].push_back(s.bands.signedDb[b]);
        if (s.LostWidth()) lost.push_back(s.name);
    }
    const int compared = static_cast<int>(distances.size());

    if (options.json) {
        // The text places carry no quotes of their own because JsonString supplies them along with
        // the escapes.
        std::printf("{\n  \"colour\": {\n    \"patch_set\": %s, \"soundfont\": %s, \"frame_ms\": 50, \"bands\": %zu, "
                    "\"floor_db\": %.0f, \"mono_below\": %.2f, \"wide_at\": %.2f,\n    \"files\": [\n",
                    JsonString(options.patchSetPath).c_str(), JsonString(options.soundFont).c_str(), kBarkBands,
                    kBandFloorDb, kMonoBelow, kWideAt);
        for (size_t i = 0; i < songs.size(); ++i) {
            const SongColour& s = songs[i];
            std::printf("      {\"file\": %s, ", JsonString(s.name).c_str());
            if (s.moduleBytes > 0) std::printf("\"module_bytes\": %ju, ", s.moduleBytes);
            if (!s.error.empty()) {
                std::printf("\"error\": %s}", JsonString(s.error).c_str());
            } else {
                std::printf("\"seconds\": %.2f, \"fluid_seconds\": %.2f, \"band_distance_db\": %.2f, "
                            "\"offset_db\": %.2f, \"frames\": %d, \"width\": %.3f, \"fluid_width\": %.3f, "
                            "\"lost_width\": %s, \"band_difference_db\": [",
                            s.moduleSeconds, s.fluidSeconds, s.bands.distanceDb, s.bands.offsetDb, s.bands.frames,
                            s.width, s.fluidWidth, s.LostWidth() ? "true" : "false");
                for (size_t b = 0; b < kBarkBands; ++b) std::printf("%s%.2f", b ? ", " : "", s.bands.signedDb[b]);
                std::printf("]}");
            }
            std::printf("%s\n", i + 1 < songs.size() ? "," : "");
        }
        std::printf("    ],\n    \"total\": {\"files\": %d, \"compared\": %d, \"median_band_distance_db\": %.2f, "
                    "\"median_width\": %.3f, \"median_fluid_width\": %.3f, \"median_module_bytes\": %.0f, "
                    "\"lost_width\": [",
                    count, compared, MedianOf(distances), MedianOf(widths), MedianOf(fluidWidths), MedianOf(sizes));
        for (size_t k = 0; k < lost.size(); ++k) std::printf("%s%s", k ? ", " : "", JsonString(lost[k]).c_str());
        std::printf("], \"median_band_difference_db\": [");
        for (size_t b = 0; b < kBarkBands; ++b) std::printf("%s%.2f", b ? ", " : "", MedianOf(perBand[b]));
        std::printf("]}\n  }\n}\n");
        return 0;
    }

    std::printf("colour: %d songs converted with %s, libopenmpt against FluidSynth with %s\n", count,
                options.patchSetPath.c_str(), options.soundFont.c_str());
    std::printf("bands: %zu Bark bands of the mono mix per 50 ms frame, dB, the level offset (\"offset\", ours less "
                "FluidSynth's) taken out,\n  floored at %.0f dB below the song's loudest band-frame; \"dist\": the "
                "median over frames of the mean |difference| over the bands.\n",
                kBarkBands, kBandFloorDb);
    std::printf("width: RMS of (L-R)/2 against (L+R)/2 over the song; \"lost\": FluidSynth's at least %.2f, ours "
                "under %.2f (mono).\n\n",
                kWideAt, kMonoBelow);
    // Starts from the heading's own length, so the column fits the heading even when the names are
    // shorter or there are none.
    size_t w = std::strlen("file");
    for (const SongColour& s : songs) w = std::max(w, s.name.size());
    const int width = static_cast<int>(w);
    std::printf("%-*s | %7s %7s | %6s %7s | %6s %6s %4s | %8s\n", width, "file", "seconds", "fluid", "dist", "offset",
                "width", "fluid", "", "module");
    for (const SongColour& s : songs) {
        std::printf("%-*s | ", width, s.name.c_str());
        if (!s.error.empty()) {
            std::printf("%s\n", s.error.c_str());
            continue;
        }
        std::printf("%7.1f %7.1f | %6.2f %+7.1f | %6.3f %6.3f %4s | %8.0f kB\n", s.moduleSeconds, s.fluidSeconds,
                    s.bands.distanceDb, s.bands.offsetDb, s.width, s.fluidWidth, s.LostWidth() ? "lost" : "",
                    static_cast<double>(s.moduleBytes) / 1024);
    }
    std::printf("\ncolour: %d of %d songs compared; median band distance %.2f dB; median width %.3f (FluidSynth "
                "%.3f); width lost in %zu:",
                compared, count, MedianOf(distances), MedianOf(widths), MedianOf(fluidWidths), lost.size());
    for (const std::string& name : lost) std::printf(" %s", name.c_str());
    std::printf("\nmedian module size %.0f kB.\n", MedianOf(sizes) / 1024);
    std::printf("per band, the median over songs of the mean difference (ours less FluidSynth's, dB; + is louder):\n");
    // Band b lies between edges b and b + 1, so the table of edges has one entry more than there
    // are bands. The line breaks after bands 3, 7, 11 and so on, four to a line.
    for (size_t b = 0; b < kBarkBands; ++b)
        std::printf("  %5.0f-%5.0f Hz %+6.1f%s", kBarkEdges[b], kBarkEdges[b + 1], MedianOf(perBand[b]),
                    b % 4 == 3 ? "\n" : "");
    return 0;
}

} // namespace sevrak::bench
