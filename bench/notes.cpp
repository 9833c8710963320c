// Single notes converted with the patch set as a user converts them and
// played by libopenmpt, against FluidSynth playing the same MIDI file with
// the SoundFont (48 kHz, mono, reverb and chorus off): how loud each
// velocity and channel volume plays, at what pitch every key sounds, and
// how much vibrato the mod wheel gives; for the pitch libxmp plays every
// fourth key as well. Everything is measured on the renders alone.
#include "bench/notes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <unistd.h>
#include <xmp.h>

#include "cli/json.h"
#include "patches/patch_set_file.h"
#include "patches/sf2_import.h"
#include "bench/spectrum.h"
#include "scripts/smf_writer.h"
#include "tests/support/contour.h"
#include "tests/support/fluid_note.h"
#include "tests/support/pitch.h"
#include "tests/support/pitch_track.h"

namespace sevrak::bench {
namespace {

namespace fs = std::filesystem;
using cli::JsonString;

// Seconds turn into sample positions through this rate, and libxmp is started at it. The renders
// that come from the test helpers must run at the same rate, or the measured stretches would lie
// at different times in the two waves.
constexpr int kRate = test::kContourRate;
constexpr int kPitchedPrograms = 112;  // 112..127 are sound effects and percussion

// One note on channel 1 at 120 BPM (960 ticks a second): the program, the
// controllers that are set (>= 0) before it, the note held `held` seconds.
struct Note {
    // The velocity report relies on the defaults of key, held and tail, and the mod wheel report
    // on those of key and velocity. The headings and the JSON spell out "key 60" and "0.5" as
    // text, so a changed default needs those strings changed with it.
    int program = 0;
    int key = 60;
    int velocity = 100;
    int volume = -1;    // CC7
    int modWheel = -1;  // CC1
    double held = 0.5;
    // Seconds rendered after the note-off, so that the song does not end on the same tick as the
    // note.
    double tail = 0.2;
    bool xmp = false;  // libxmp renders it too

    static constexpr uint16_t kDivision = 480;
    // At 500000 microseconds a quarter note there are two quarters a second, hence the factor 2:
    // 0.5 s gives 0.5 * 2 * 480 = 480 ticks. The tempo written by Midi() has to agree with that
    // factor.
    static uint32_t Ticks(double seconds) { return static_cast<uint32_t>(std::lround(seconds * 2 * kDivision)); }
    double Seconds() const { return held + tail; }

    // Builds a one-track file from events whose first argument is the distance in ticks from the
    // event before. Tempo, program and controllers all come at distance 0 ahead of the note-on, so
    // the note starts with them in force. With the default times the note-off follows 480 ticks
    // after the note-on and the end of the track 192 ticks later.
    smf::Bytes Midi() const
    {
        smf::Track t;
        t.tempo(0, 500000).program(0, 1, program);
        // A negative value writes no event, which leaves the player at its own default; 0 is a
        // real controller value and is sent.
        if (volume >= 0) t.controller(0, 1, 7, volume);
        if (modWheel >= 0) t.controller(0, 1, 1, modWheel);
        t.noteOn(0, 1, key, velocity).noteOff(Ticks(held), 1, key).end(Ticks(tail));
        return smf::File(0, kDivision, {t});
    }
};

// The module as libxmp plays it once, at kRate, left and right mixed, its
// first `seconds`.
std::vector<float> RenderXmp(const std::vector<char>& data, double seconds)
{
    // An empty wave means that libxmp did not load the module. Once it has loaded, the result has
    // exactly the number of frames asked for, whatever length the module has.
    std::vector<float> wave;
    // xmp_context is itself a pointer type, so the pointer is stripped before unique_ptr adds its
    // own. The deleter frees the context on the early return as well as at the end.
    std::unique_ptr<std::remove_pointer_t<xmp_context>, decltype(&xmp_free_context)> context(xmp_create_context(),
                                                                                            xmp_free_context);
    if (xmp_load_module_from_memory(context.get(), data.data(), static_cast<long>(data.size())) != 0) return wave;
    const auto frames = static_cast<size_t>(seconds * kRate);
    // Format 0 is libxmp's default output, signed 16-bit stereo. The sample loop below depends on
    // it.
    xmp_start_player(context.get(), kRate, 0);
    xmp_frame_info info{};
    while (wave.size() < frames && xmp_play_frame(context.get()) == 0) {
        xmp_get_frame_info(context.get(), &info);
        // A loop count above 0 means the module has started over. Its frame is dropped before any
        // sample is taken from it; otherwise the note would sound a second time within the
        // stretch.
        if (info.loop_count > 0) break;
        const auto* samples = static_cast<const int16_t*>(info.buffer);
        // buffer_size counts bytes, so half of it is the number of 16-bit samples, and a step of 2
        // goes from one left and right pair to the next. Dividing the sum by 65536 averages the
        // two channels and scales them to full scale 1 at once: 16384 on both sides gives 32768 /
        // 65536 = 0.5.
        for (int i = 0; i + 1 < info.buffer_size / 2; i += 2)
            wave.push_back(static_cast<float>((samples[i] + samples[i + 1]) / 65536.0));
    }
    // The player has to end before its module is released, and both come before the context is
    // freed by its owner.
    xmp_end_player(context.get());
    xmp_release_module(context.get());
    // Pads a module that ended early with silence and cuts off what the last libxmp frame brought
    // beyond the length asked for.
    wave.resize(frames, 0.0f);
    return wave;
}

// Called on a worker thread with each note's renders (libxmp's empty
// unless the note asks for it), or with the reason it has none.
using Analyse = std::function<void(size_t note, const std::vector<float>& ours, const std::vector<float>& theirs,
                                   const std::vector<float>& xmp, const std::string& error)>;

// Threads take the next note, each with its own FluidSynth and scratch
// folder; the first FluidSynth loads the font before the threads share it.
bool RenderAll(const NoteReportOptions& options, const std::vector<Note>& notes, const Analyse& analyse,
               std::string& error)
{
    // The settings read here serve as a check, since each conversion below is given the path and
    // not this object. A patch set that cannot be read thus ends the report at once instead of
    // failing note by note.
    ConvSettings set;
    if (!ReadPatchSetFile(options.patchSetPath, set)) {
        error = std::string(kPatchLoadErrorCaption) + ": " + PatchMissingText(options.patchSetPath);
        return false;
    }
    const test::FluidSongs first(options.soundFont);
    if (!first.Loaded()) {
        error = "FluidSynth does not load " + options.soundFont;
        return false;
    }
    // mkdtemp writes the folder's real name over the X characters in place, so the template has to
    // be a string that can be modified.
    std::string scratchTemplate = (fs::temp_directory_path() / "sevrak-notes-XXXXXX").string();
    if (mkdtemp(scratchTemplate.data()) == nullptr) {
        error = "cannot make a scratch folder";
        return false;
    }
    const fs::path scratch = scratchTemplate;
    const int count = static_cast<int>(notes.size());
    // hardware_concurrency may return 0, which becomes one thread, and there are no more threads
    // than notes: 16 cores with 5 notes give 5 threads. The inner max keeps the upper bound at 1
    // for an empty list, because clamp needs a lower bound no greater than the upper one.
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, std::max(count, 1));
    const bool progress = isatty(STDERR_FILENO) != 0;
    // The first counter hands out the notes, the second counts those analysed. They differ while
    // notes are being worked on, and the first runs past the number of notes as the threads
    // finish.
    std::atomic<int> next{0}, done{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        // Everything but the thread number is captured by reference, which holds because the
        // threads are joined before this function returns. The number is copied, as the loop goes
        // on changing it.
        pool.emplace_back([&, t] {
            test::FluidSongs fluid(options.soundFont);
            // The file names are the same in each thread, so the folder named after the thread is
            // what keeps one thread from overwriting another's note.
            const fs::path folder = scratch / std::to_string(t);
            std::error_code ec;
            fs::create_directories(folder, ec);
            const std::string midiPath = (folder / "note.mid").string();
            const std::string modulePath = (folder / "note.xm").string();
            // The atomic increment returns the old value, so no two threads get the same note. A
            // thread ends on the first number that is not below the count.
            for (int n; (n = next++) < count;) {
                const Note& note = notes[static_cast<size_t>(n)];
                // The same bytes are written out for the converter and handed to FluidSynth
                // further down, so both sides play the identical song.
                const smf::Bytes midi = note.Midi();
                std::string why;
                std::vector<float> ours, theirs, xmp;
                if (!smf::WriteFile(midiPath, midi))
                    why = "cannot write " + midiPath;
                else
                    why = test::ConvertWithPatchSet(options.patchSetPath, midiPath, modulePath);
                // A failed write or conversion leaves the three waves empty, and the reason alone
                // goes on to the analysis.
                if (why.empty()) {
                    const std::vector<char> module = test::ReadModule(modulePath);
                    ours = test::RenderModuleOnce(module, note.Seconds());
                    if (note.xmp) xmp = RenderXmp(module, note.Seconds());
                    theirs = fluid.Render(midi, note.Seconds());
                    // Brings the module's render to the full length of the note, padded with
                    // silence, so that the analysis can index it by time.
                    ours.resize(static_cast<size_t>(note.Seconds() * kRate), 0.0f);
                    // Here our render already exists although the note counts as failed. An
                    // analysis therefore has to look at the error text first and not judge by
                    // whether a wave is empty.
                    if (theirs.empty()) why = "FluidSynth does not play the MIDI file";
                }
                // This runs on several threads at once without a lock. The callbacks in this file
                // write to nothing but the element that belongs to their own note, in vectors
                // sized beforehand, and a new one has to keep to that.
                analyse(static_cast<size_t>(n), ours, theirs, xmp, why);
                const int d = ++done;
                // One thread does the printing so that the lines do not mix; the number it shows
                // counts the notes of all threads.
                if (progress && t == 0) std::fprintf(stderr, "\r%d / %d notes", d, count);
            }
        });
    }
    // The join has to come before the scratch folder is removed and before the captured locals go
    // out of scope.
    for (std::thread& t : pool) t.join();
    // Blanks the progress line with 30 spaces and returns to its start, so the next output does
    // not land behind it.
    if (progress) std::fprintf(stderr, "\r%-30s\r", "");
    std::error_code ec;
    fs::remove_all(scratch, ec);
    // True means that the run took place, not that each note succeeded; a note's failure reaches
    // the caller through the analysis callback.
    return true;
}

// Takes a copy, since it sorts, and returns the value at the nearest rank without interpolating.
// With 101 values, q = 0.05 gives 0.05 * 100 + 0.5 = 5.5, cut to index 5, and q = 0.95 gives index
// 95. An empty list gives 0.
double Quantile(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * double(v.size() - 1) + 0.5))];
}

std::string ProgramName(int program)
{
    return std::string(GeneralMidiProgramName(program));
}

// ---- Velocity --------------------------------------------------------------------------

const int kVelocityPrograms[] = {0, 16, 24, 33, 40, 48, 56, 68, 73, 80};
// Channel volume is tried at a soft and a loud velocity, so that a volume curve that depends on
// velocity shows up as two different rows of figures.
constexpr int kVolumeVelocities[] = {32, 112};
// 127 has to stay first: the figures are taken against index 0, and the printing loops start at
// index 1.
constexpr int kVolumes[] = {127, 100, 64};
// The headings and the closing line of the text report spell out 1.5 dB and 16 as words, so these
// two constants and those strings change together.
constexpr double kVelocityLimitDb = 1.5;
constexpr int kVelocityFrom = 16;  // the worst difference counts from here up

// Gives 30 velocities from 8 to 124 and then 127, 31 in all. 127 has to remain the last one,
// because the report takes the last entry as its reference level.
std::vector<int> Velocities()
{
    std::vector<int> v;
    for (int x = 8; x <= 124; x += 4) v.push_back(x);
    v.push_back(127);
    return v;
}

// Takes the place of the logarithm of zero. The report compares against it with <= to recognise a
// silent render.
constexpr double kSilenceDb = -200;
// A level this far below the program's velocity 127 is shown as the floor:
// the note is silent, or as good as.
constexpr double kFloorDb = -99.9;

// Averages over the first `seconds` of the wave, so the caller decides how much of the release
// counts. An RMS of 0.1 gives -20 dB.
double LevelDb(const std::vector<float>& wave, double seconds)
{
    const double rms = test::Rms(wave, 0, static_cast<size_t>(seconds * kRate));
    return rms > 0 ? 20 * std::log10(rms) : kSilenceDb;
}

// Keeps two inaudible notes from counting as a large difference: -150 dB against -120 dB would be
// 30 dB apart, but floored they are equal.
double Floored(double db)
{
    return std::max(db, kFloorDb);
}

// The levels mean something only while the error is empty; after a failure they keep their zeros,
// which would otherwise read as full scale.
struct Level {
    std::string error;
    double ours = 0, theirs = 0;  // dB below full scale
};

} // namespace

// Renders all notes first, then works out the figures per program, then prints either JSON or
// tables. The result is 1 only if rendering could not start; a program that failed is named in its
// own row and the result is still 0.
int RunVelocityReport(const NoteReportOptions& options)
{
    const std::vector<int> programs = options.programs.empty()
                                          ? std::vector<int>(std::begin(kVelocityPrograms), std::end(kVelocityPrograms))
                                          : options.programs;
    const std::vector<int> velocities = Velocities();
    // Per program: each velocity without CC7, then each (velocity, CC7) pair.
    const size_t perProgram = velocities.size() + std::size(kVolumeVelocities) * std::size(kVolumes);
    // With 31 velocities and 2 * 3 volume pairs a program takes 37 notes, so program number i of
    // the list starts at i * 37. The loops below have to push the notes in just this order, since
    // the evaluation finds them again by position alone.
    std::vector<Note> notes;
    for (int p : programs) {
        for (int v : velocities) notes.push_back({.program = p, .velocity = v});
        for (int v : kVolumeVelocities)
            for (int cc : kVolumes) notes.push_back({.program = p, .velocity = v, .volume = cc});
    }
    // Sized before the threads start, so that they can fill their elements without the vector ever
    // moving.
    std::vector<Level> levels(notes.size());
    std::string error;
    if (!RenderAll(options, notes,
                   [&](size_t n, const std::vector<float>& ours, const std::vector<float>& theirs, const std::vector<float>&,
                       const std::string& e) {
                       levels[n].error = e;
                       if (!e.empty()) return;
                       // Measured over the held time only; the tail after the note-off would add
                       // the release to the level.
                       levels[n].ours = LevelDb(ours, notes[n].held);
                       levels[n].theirs = LevelDb(theirs, notes[n].held);
                   },
                   error)) {
        std::fprintf(stderr, "sevrak-fidelity: %s\n", error.c_str());
        return 1;
    }

    // Where the error is set, the per-velocity lists stay empty, so a loop over the velocities has
    // to check the error before it indexes them.
    struct ProgramFigures {
        std::string error;
        std::vector<double> ours, theirs;  // per velocity, dB against velocity 127
        // Signed, ours less FluidSynth's: a positive value means that our note is louder in
        // relation to velocity 127.
        double worstDb = 0;
        int worstVelocity = 0;
        std::vector<int> beyond;
        // [velocity][volume]: dB against CC7 127 at that velocity
        double volumeOurs[std::size(kVolumeVelocities)][std::size(kVolumes)]{};
        double volumeTheirs[std::size(kVolumeVelocities)][std::size(kVolumes)]{};
    };
    std::vector<ProgramFigures> figures(programs.size());
    std::vector<double> worstAll;
    for (size_t i = 0; i < programs.size(); ++i) {
        ProgramFigures& f = figures[i];
        const Level* base = &levels[i * perProgram];
        // One failed note rules out the whole program, the volume pairs included. If several
        // failed, the last one's text is shown.
        for (size_t k = 0; k < perProgram; ++k)
            if (!base[k].error.empty()) f.error = base[k].error;
        // Without a sounding note at velocity 127 there is nothing to measure the others against.
        // If both sides are silent, the module is the one named.
        const Level& loudest = base[velocities.size() - 1];
        if (f.error.empty() && (loudest.ours <= kSilenceDb || loudest.theirs <= kSilenceDb))
            f.error = loudest.ours <= kSilenceDb ? "the module is silent" : "FluidSynth is silent";
        // Programs with an error add nothing to the list of worst differences, so the median and
        // the number of programs in the summary leave them out.
        if (!f.error.empty()) continue;
        const Level& top = base[velocities.size() - 1];
        for (size_t k = 0; k < velocities.size(); ++k) {
            // Each side is taken against its own velocity 127, so a constant difference in
            // loudness between the two players cancels. Ours at -20 with -12 on top gives -8,
            // FluidSynth's at -26 with -17 on top gives -9, and the difference is +1 dB, within
            // the limit.
            f.ours.push_back(Floored(base[k].ours - top.ours));
            f.theirs.push_back(Floored(base[k].theirs - top.theirs));
            const double d = f.ours.back() - f.theirs.back();
            // Velocities 8 and 12 appear in the level table but count neither for the worst
            // difference nor for the limit.
            if (velocities[k] < kVelocityFrom) continue;
            // The strict comparison keeps the first of equal differences. If nothing differs at
            // all, the velocity shown stays 0.
            if (std::fabs(d) > std::fabs(f.worstDb)) f.worstDb = d, f.worstVelocity = velocities[k];
            if (std::fabs(d) > kVelocityLimitDb) f.beyond.push_back(velocities[k]);
        }
        worstAll.push_back(std::fabs(f.worstDb));
        // The volume pairs lie right behind the plain velocities of the same program.
        const Level* vol = base + velocities.size();
        for (size_t v = 0; v < std::size(kVolumeVelocities); ++v)
            for (size_t c = 0; c < std::size(kVolumes); ++c) {
                // The pairs are stored volume by volume within a velocity: for the second velocity
                // and CC7 64 the index is 1 * 3 + 2 = 5, and its reference at CC7 127 is index 3.
                const Level& at = vol[v * std::size(kVolumes) + c];
                const Level& full = vol[v * std::size(kVolumes)];
                f.volumeOurs[v][c] = Floored(at.ours - full.ours);
                f.volumeTheirs[v][c] = Floored(at.theirs - full.theirs);
            }
    }

    // The JSON is all that goes to standard output in this branch, while progress and errors go to
    // standard error, so the output can be piped straight into a parser.
    if (options.json) {
        std::printf("{\n  \"velocity\": {\n    \"patch_set\": %s, \"soundfont\": %s, \"key\": 60, \"held_seconds\": 0.5, "
                    "\"limit_db\": %.1f,\n    \"programs\": [\n",
                    JsonString(options.patchSetPath).c_str(), JsonString(options.soundFont).c_str(), kVelocityLimitDb);
        for (size_t i = 0; i < programs.size(); ++i) {
            const ProgramFigures& f = figures[i];
            std::printf("      {\"program\": %d, \"name\": %s, ", programs[i], JsonString(ProgramName(programs[i])).c_str());
            if (!f.error.empty()) {
                std::printf("\"error\": %s}", JsonString(f.error).c_str());
            } else {
                std::printf("\"worst_db\": %.2f, \"worst_velocity\": %d, \"beyond_limit\": [", f.worstDb, f.worstVelocity);
                for (size_t k = 0; k < f.beyond.size(); ++k) std::printf("%s%d", k ? ", " : "", f.beyond[k]);
                std::printf("],\n       \"velocities\": [");
                for (size_t k = 0; k < velocities.size(); ++k)
                    std::printf("%s{\"velocity\": %d, \"db\": %.2f, \"fluid_db\": %.2f}", k ? ", " : "", velocities[k],
                                f.ours[k], f.theirs[k]);
                std::printf("],\n       \"cc7\": [");
                // The inner loop starts at 1, so its index cannot tell whether a comma is due;
                // this flag does.
                bool first = true;
                for (size_t v = 0; v < std::size(kVolumeVelocities); ++v)
                    for (size_t c = 1; c < std::size(kVolumes); ++c) {
                        std::printf("%s{\"velocity\": %d, \"cc7\": %d, \"db\": %.2f, \"fluid_db\": %.2f}", first ? "" : ", ",
                                    kVolumeVelocities[v], kVolumes[c], f.volumeOurs[v][c], f.volumeTheirs[v][c]);
                        first = false;
                    }
                std::printf("]}");
            }
            std::printf("%s\n", i + 1 < programs.size() ? "," : "");
        }
        std::printf("    ],\n    \"median_worst_db\": %.2f\n  }\n}\n", MedianOf(worstAll));
        return 0;
    }

    std::printf("velocity: key 60 held 0.5 s at velocities 8..124 by 4 and 127; %s against FluidSynth with %s\n",
                options.patchSetPath.c_str(), options.soundFont.c_str());
    std::printf("level: RMS over the held note in dB against the program's velocity 127, on each side, floored at "
                "%.1f (silent); diff = ours - FluidSynth's\n\n",
                kFloorDb);
    std::printf("%3s %-24s | %8s %4s | %s\n", "", "program", "worst dB", "at", "velocities beyond 1.5 dB (from 16 up)");
    for (size_t i = 0; i < programs.size(); ++i) {
        const ProgramFigures& f = figures[i];
        // The format pads the name to 24 characters and also cuts it there, which keeps the
        // columns in line for long names.
        std::printf("%3d %-24.24s | ", programs[i], ProgramName(programs[i]).c_str());
        if (!f.error.empty()) {
            std::printf("%s\n", f.error.c_str());
            continue;
        }
        std::printf("%+8.2f %4d | ", f.worstDb, f.worstVelocity);
        if (f.beyond.empty()) std::printf("none");
        for (size_t k = 0; k < f.beyond.size(); ++k) std::printf("%s%d", k ? " " : "", f.beyond[k]);
        std::printf("\n");
    }
    std::printf("median of the programs' worst |diff|: %.2f dB; within 1.5 dB from 16 up: ", MedianOf(worstAll));
    int within = 0;
    // The condition adds 0 or 1. Failed programs must be tested for explicitly, because their list
    // of velocities beyond the limit is empty too.
    for (const ProgramFigures& f : figures) within += f.error.empty() && f.beyond.empty();
    std::printf("%d of %zu programs\n", within, worstAll.size());

    std::printf("\nlevel per velocity, ours / FluidSynth's (dB against velocity 127):\n%3s", "vel");
    // 13 characters match the two levels of 6 and the slash between them in the rows below.
    for (int p : programs) std::printf(" %13d", p);
    std::printf("\n");
    for (size_t k = 0; k < velocities.size(); ++k) {
        std::printf("%3d", velocities[k]);
        for (const ProgramFigures& f : figures)
            if (f.error.empty())
                std::printf(" %6.1f/%6.1f", f.ours[k], f.theirs[k]);
            else
                std::printf(" %13s", "-");
        std::printf("\n");
    }

    std::printf("\nchannel volume (CC7 before the note): dB against CC7 127 at the same velocity, ours / FluidSynth's\n");
    std::printf("%3s %-24s", "", "program");
    // Starts at the second volume, as the first one is the reference and its difference from
    // itself is 0.
    for (int v : kVolumeVelocities)
        for (size_t c = 1; c < std::size(kVolumes); ++c)
            std::printf(" | %-13s", ("v" + std::to_string(v) + " cc7 " + std::to_string(kVolumes[c])).c_str());
    std::printf("\n");
    for (size_t i = 0; i < programs.size(); ++i) {
        const ProgramFigures& f = figures[i];
        if (!f.error.empty()) continue;
        std::printf("%3d %-24.24s", programs[i], ProgramName(programs[i]).c_str());
        for (size_t v = 0; v < std::size(kVolumeVelocities); ++v)
            for (size_t c = 1; c < std::size(kVolumes); ++c)
                std::printf(" | %6.1f/%6.1f", f.volumeOurs[v][c], f.volumeTheirs[v][c]);
        std::printf("\n");
    }
    return 0;
}

namespace {

// ---- Pitch -----------------------------------------------------------------------------

constexpr double kPitchHeld = 1.0;
// The stretch starts after the attack and stops 0.1 s before the note-off at 1.0 s, so neither the
// onset nor the release enters the period.
constexpr double kPitchFrom = 0.3, kPitchTo = 0.9;  // the steady stretch measured, seconds
// An RMS of 1e-4 is -80 dB against full scale. The pitch, mod wheel and timbre reports treat
// anything quieter as silence.
constexpr double kSilentRms = 1e-4;
constexpr size_t kWorstKeys = 15;
constexpr int kXmpEvery = 4;  // libxmp plays every 4th key as well, at its own 48 kHz

// Either measured is true and the figures count, or the reason says why not. The report groups
// skipped keys by the exact text of the reason, so the same cause needs the same wording.
struct KeyPitch {
    bool measured = false;
    std::string skipped;  // why not
    double cents = 0;     // ours against FluidSynth's
    double fluidHz = 0;
};

// The two renders' periods over the steady stretch. The estimator alone
// may take a multiple of a period where overtones mislead it, so the two
// are compared at a lag both repeat at: the shorter of the two estimates
// at which both do, then its half and third as long as both still repeat
// there. Where one render repeats at the half or third and the other does
// not, that one plays an octave or a twelfth higher. Two renders that
// share no lag keep their own estimates. A render whose best repeat is
// weak is noise rather than a tone and gives no pitch.
KeyPitch ComparePitch(const std::vector<float>& ours, const std::vector<float>& theirs)
{
    constexpr double kTone = 0.8;     // the least best repeat of a tone
    constexpr double kRepeats = 0.7;  // of the best, for a lag to count as a repeat
    constexpr double kReach = 100;    // cents around a lag searched
    KeyPitch k;
    const auto from = static_cast<size_t>(kPitchFrom * kRate);
    const auto length = static_cast<size_t>((kPitchTo - kPitchFrom) * kRate);
    // Silence is sorted out before the period is estimated. When both are silent the module gets
    // the blame, and the check for a tone below follows the same order.
    const bool oursQuiet = test::Rms(ours, from, length) < kSilentRms;
    const bool theirsQuiet = test::Rms(theirs, from, length) < kSilentRms;
    if (oursQuiet || theirsQuiet) {
        k.skipped = oursQuiet ? "module silent" : "FluidSynth silent";
        return k;
    }
    const test::Periodicity o = test::MeasurePeriod(ours, from, length);
    const test::Periodicity t = test::MeasurePeriod(theirs, from, length);
    if (o.period <= 0 || t.period <= 0 || o.best < kTone || t.best < kTone) {
        k.skipped = o.period <= 0 || o.best < kTone ? "module aperiodic" : "FluidSynth aperiodic";
        return k;
    }
    // The separate estimates stand if the loop below finds no lag at which both repeat.
    double oursPeriod = o.period, theirsPeriod = t.period;
    bool shared = false;
    // The shorter estimate is tried first, so that a doubled period on one side does not pull the
    // other down with it. With estimates of 200 and 100 points, both settle near 100 if the first
    // also repeats there. If it does not, 200 is tried, where a period of 100 repeats as well.
    for (double lag : {std::min(o.period, t.period), std::max(o.period, t.period)}) {
        const double a = o.RepeatsNear(lag, kReach, kRepeats), b = t.RepeatsNear(lag, kReach, kRepeats);
        if (a > 0 && b > 0) {
            oursPeriod = a, theirsPeriod = b, shared = true;
            break;
        }
    }
    // At 48 kHz a lag of 3 points is 16000 Hz, while key 127 at about 12544 Hz still has a period
    // of 3.8 points.
    constexpr double kShortestLag = 3;  // points: what lies below is past the top of the keyboard
    // Each pass that finds a shorter common lag starts over from it, so 600 can go to 300 and from
    // there to 100. It ends because the lag shrinks by about half or more each time until it meets
    // the limit. Without a shared lag the loop is not entered, as there is nothing common to
    // divide.
    for (bool shorter = shared; shorter;) {
        shorter = false;
        for (double d : {2.0, 3.0}) {
            if (std::min(oursPeriod, theirsPeriod) / d < kShortestLag) break;
            // A quarter of the reach, 25 cents, is enough here, because the lag being divided was
            // already found in this render.
            const double a = o.RepeatsNear(oursPeriod / d, kReach / 4, kRepeats);
            const double b = t.RepeatsNear(theirsPeriod / d, kReach / 4, kRepeats);
            // A side that repeats at the shorter lag takes it even if the other does not. The
            // search then stops with the two an octave or a twelfth apart, and that distance
            // appears in the cents. The third is tried only if neither side repeats at the half.
            if (a > 0) oursPeriod = a;
            if (b > 0) theirsPeriod = b;
            if (a > 0 && b > 0) {
                shorter = true;
                break;
            }
            if (a > 0 || b > 0) break;
        }
    }
    k.measured = true;
    k.fluidHz = kRate / theirsPeriod;
    // The shorter period is the higher pitch, so a positive value means that ours is sharp.
    // FluidSynth's 101 points against our 100 give about +17 cents, and 200 against 100 give
    // +1200.
    k.cents = 1200 * std::log2(theirsPeriod / oursPeriod);
    return k;
}

} // namespace

// Compares each key's two renders on the worker threads, then summarises the results over all
// keys, per program, and for the keys that libxmp plays too.
int RunPitchReport(const NoteReportOptions& options)
{
    std::vector<int> programs = options.programs;
    if (programs.empty())
        for (int p = 0; p < kPitchedPrograms; ++p) programs.push_back(p);
    // Each program takes 128 notes in key order, so key k of the i-th program is note i * 128 + k.
    // The summaries per program and the JSON list of cents count on this.
    std::vector<Note> notes;
    for (int p : programs)
        for (int key = 0; key < 128; ++key)
            notes.push_back({.program = p,
                             .key = key,
                             .velocity = 100,
                             .held = kPitchHeld,
                             .tail = 0.1,
                             .xmp = key % kXmpEvery == 0});
    // Both lists are as long as the notes so that one index serves for both. The entries for keys
    // libxmp was not asked for keep their defaults and have to be passed over, not counted as
    // skipped.
    std::vector<KeyPitch> keys(notes.size()), xmpKeys(notes.size());
    std::string error;
    if (!RenderAll(options, notes,
                   [&](size_t n, const std::vector<float>& ours, const std::vector<float>& theirs, const std::vector<float>& xmp,
                       const std::string& e) {
                       if (!e.empty()) {
                           // The libxmp entry is left unmeasured as well, so a failed note counts
                           // as skipped in both summaries.
                           keys[n].skipped = e;
                           return;
                       }
                       keys[n] = ComparePitch(ours, theirs);
                       if (notes[n].xmp) xmpKeys[n] = ComparePitch(xmp, theirs);
                   },
                   error)) {
        std::fprintf(stderr, "sevrak-fidelity: %s\n", error.c_str());
        return 1;
    }

    // Past 100 cents the two renders rarely differ in tuning alone: another
    // balance of overtones (a layer missing or detuned, the font's filter)
    // moves the period they share, and the estimate with it.
    constexpr double kGrossCents = 100;
    // The counts overlap: a key 150 cents off is in over1, over3 and gross. The fineMean figure is
    // the mean of the keys that are not gross.
    struct Summary {
        int measured = 0, skipped = 0, over1 = 0, over3 = 0, gross = 0;
        double mean = 0, median = 0, fineMean = 0;
        std::vector<size_t> worst;  // indices into notes
    };
    // Summarises the notes from `from` up to but not including `to`. The list is a parameter, so
    // the same arithmetic serves both players.
    auto summarizeOf = [&](const std::vector<KeyPitch>& of, size_t from, size_t to, bool xmpOnly) {
        Summary s;
        std::vector<double> errors;
        for (size_t n = from; n < to; ++n) {
            // Leaves out the keys that libxmp never played before they could count as skipped.
            // With this flag the results of both players are judged on the same set of keys.
            if (xmpOnly && !notes[n].xmp) continue;
            if (!of[n].measured) {
                ++s.skipped;
                continue;
            }
            const double e = std::fabs(of[n].cents);
            errors.push_back(e);
            s.over1 += e > 1;
            s.over3 += e > 3;
            s.worst.push_back(n);
        }
        s.measured = static_cast<int>(errors.size());
        // Dividing inside the loop means that an empty list is never divided by its size; the mean
        // just stays 0.
        for (double e : errors) s.mean += e / double(errors.size());
        // This count has to be complete before the next loop, which divides by what remains.
        // Errors of 1, 2, 3 and 1200 cents give a mean of 301.5, one gross key, and 6 / 3 = 2 for
        // the rest. If all keys are gross, the next loop adds nothing and the figure stays 0.
        for (double e : errors) s.gross += e > kGrossCents;
        for (double e : errors)
            if (e <= kGrossCents) s.fineMean += e / double(errors.size() - static_cast<size_t>(s.gross));
        s.median = MedianOf(errors);
        // Largest error first; the stable sort leaves equal errors in the order of program and
        // key, so repeated runs list them alike.
        std::stable_sort(s.worst.begin(), s.worst.end(),
                         [&](size_t a, size_t b) { return std::fabs(of[a].cents) > std::fabs(of[b].cents); });
        return s;
    };
    auto summarize = [&](size_t from, size_t to) { return summarizeOf(keys, from, to, false); };
    const Summary all = summarize(0, notes.size());
    const Summary xmpAll = summarizeOf(xmpKeys, 0, notes.size(), true);
    const Summary sameKeys = summarizeOf(keys, 0, notes.size(), true);  // libopenmpt's of the keys libxmp plays
    std::vector<Summary> perProgram;
    for (size_t i = 0; i < programs.size(); ++i) perProgram.push_back(summarize(i * 128, (i + 1) * 128));

    if (options.json) {
        std::printf("{\n  \"pitch\": {\n    \"patch_set\": %s, \"soundfont\": %s, \"held_seconds\": %.1f, "
                    "\"measured_from\": %.1f, \"measured_to\": %.1f,\n    \"programs\": [\n",
                    JsonString(options.patchSetPath).c_str(), JsonString(options.soundFont).c_str(), kPitchHeld,
                    kPitchFrom, kPitchTo);
        for (size_t i = 0; i < programs.size(); ++i) {
            const Summary& s = perProgram[i];
            std::printf("      {\"program\": %d, \"name\": %s, \"measured\": %d, \"skipped\": %d, \"mean_cents\": %.3f, "
                        "\"median_cents\": %.3f, \"over_1_cent\": %d, \"over_3_cents\": %d, \"cents\": [",
                        programs[i], JsonString(ProgramName(programs[i])).c_str(), s.measured, s.skipped, s.mean,
                        s.median, s.over1, s.over3);
            for (int key = 0; key < 128; ++key) {
                const KeyPitch& k = keys[i * 128 + static_cast<size_t>(key)];
                // A skipped key is written as null instead of being left out, so that the position
                // in the list remains the key number.
                if (k.measured)
                    std::printf("%s%.2f", key ? ", " : "", k.cents);
                else
                    std::printf("%snull", key ? ", " : "");
            }
            std::printf("]}%s\n", i + 1 < programs.size() ? "," : "");
        }
        std::printf("    ],\n    \"total\": {\"keys\": %zu, \"measured\": %d, \"skipped\": %d, \"mean_cents\": %.3f, "
                    "\"median_cents\": %.3f, \"over_1_cent\": %d, \"over_3_cents\": %d, \"over_100_cents\": %d, "
                    "\"mean_within_100_cents\": %.3f},\n",
                    notes.size(), all.measured, all.skipped, all.mean, all.median, all.over1, all.over3, all.gross,
                    all.fineMean);
        std::printf("    \"libxmp\": {\"every_nth_key\": %d, \"measured\": %d, \"skipped\": %d, \"mean_cents\": %.3f, "
                    "\"median_cents\": %.3f, \"over_1_cent\": %d, \"over_3_cents\": %d, \"over_100_cents\": %d, "
                    "\"mean_within_100_cents\": %.3f, \"openmpt_median_cents\": %.3f, \"openmpt_over_1_cent\": %d, "
                    "\"openmpt_measured\": %d}\n  }\n}\n",
                    kXmpEvery, xmpAll.measured, xmpAll.skipped, xmpAll.mean, xmpAll.median, xmpAll.over1, xmpAll.over3,
                    xmpAll.gross, xmpAll.fineMean, sameKeys.median, sameKeys.over1, sameKeys.measured);
        return 0;
    }

    std::printf("pitch: keys 0..127, held %.1f s, velocity 100, measured from %.1f to %.1f s; %s against FluidSynth "
                "with %s\n",
                kPitchHeld, kPitchFrom, kPitchTo, options.patchSetPath.c_str(), options.soundFont.c_str());
    std::printf("|cents| of our fundamental against FluidSynth's (normalized square difference of each render)\n\n");
    std::printf("%3s %-24s | %4s %4s | %6s %6s | %5s %5s | %s\n", "", "program", "keys", "skip", "mean", "median", ">1",
                ">3", "worst keys (cents)");
    for (size_t i = 0; i < programs.size(); ++i) {
        const Summary& s = perProgram[i];
        std::printf("%3d %-24.24s | %4d %4d | %6.2f %6.2f | %5d %5d |", programs[i], ProgramName(programs[i]).c_str(),
                    s.measured, s.skipped, s.mean, s.median, s.over1, s.over3);
        for (size_t w = 0; w < std::min<size_t>(3, s.worst.size()); ++w)
            std::printf(" %d (%+.1f)", notes[s.worst[w]].key, keys[s.worst[w]].cents);
        std::printf("\n");
    }
    // Shares count against the measured keys, not all of them, and are 0 when none was measured.
    auto share = [&](int n) { return all.measured ? 100.0 * n / all.measured : 0.0; };
    std::printf("\ntotal: %d keys measured, %d skipped; mean %.2f cents, median %.2f; worse than 1 cent %d (%.1f%%), "
                "than 3 cents %d (%.1f%%), than 100 cents %d (%.1f%%); mean of the rest %.2f cents\n",
                all.measured, all.skipped, all.mean, all.median, all.over1, share(all.over1), all.over3,
                share(all.over3), all.gross, share(all.gross), all.fineMean);
    auto xmpShare = [&](int n) { return xmpAll.measured ? 100.0 * n / xmpAll.measured : 0.0; };
    std::printf("libxmp, every %dth key: %d keys measured, %d skipped; mean %.2f cents, median %.2f; worse than 1 cent "
                "%d (%.1f%%), than 3 cents %d (%.1f%%), than 100 cents %d (%.1f%%); mean of the rest %.2f cents\n",
                kXmpEvery, xmpAll.measured, xmpAll.skipped, xmpAll.mean, xmpAll.median, xmpAll.over1,
                xmpShare(xmpAll.over1), xmpAll.over3, xmpShare(xmpAll.over3), xmpAll.gross, xmpShare(xmpAll.gross),
                xmpAll.fineMean);
    std::printf("libopenmpt on those keys: %d measured; median %.2f cents, worse than 1 cent %d (%.1f%%)\n",
                sameKeys.measured, sameKeys.median, sameKeys.over1,
                sameKeys.measured ? 100.0 * sameKeys.over1 / sameKeys.measured : 0.0);
    std::printf("past 100 cents the renders seldom differ in tuning alone: another balance of overtones (a layer "
                "missing or detuned, the font's filter) moves the period they share.\n");
    std::printf("worst keys, one a program:\n");
    // The list is sorted by error, so the first key met for a program is its worst one. Later keys
    // of the same program are passed over to keep a single bad program from filling the list.
    std::vector<int> shown;
    for (size_t w = 0; w < all.worst.size() && shown.size() < kWorstKeys; ++w) {
        const size_t n = all.worst[w];
        if (std::find(shown.begin(), shown.end(), notes[n].program) != shown.end()) continue;
        shown.push_back(notes[n].program);
        std::printf("  program %3d %-24.24s key %3d: %+8.1f cents (FluidSynth %.2f Hz)\n", notes[n].program,
                    ProgramName(notes[n].program).c_str(), notes[n].key, keys[n].cents, keys[n].fluidHz);
    }
    // Counts the skipped keys by reason, in the order in which the reasons first occur.
    std::vector<std::pair<std::string, int>> reasons;
    for (const KeyPitch& k : keys) {
        if (k.measured) continue;
        auto at = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == k.skipped; });
        if (at == reasons.end())
            reasons.push_back({k.skipped, 1});
        else
            ++at->second;
    }
    if (!reasons.empty()) std::printf("skipped:");
    for (const auto& [why, n] : reasons) std::printf(" %s %d;", why.c_str(), n);
    if (!reasons.empty()) std::printf("\n");
    return 0;
}

namespace {

// ---- Mod wheel -------------------------------------------------------------------------

constexpr int kWheels[] = {0, 64, 127};
constexpr double kWheelHeld = 3.0;
// Starts after the attack and ends 0.1 s before the note-off at 3.0 s.
constexpr double kTrackFrom = 0.5, kTrackTo = 2.9;
// At 48 kHz a period of key 60 is about 183 points, so a window holds about eleven of them while
// staying short against one swing of a vibrato.
constexpr size_t kTrackWindow = 2048;
constexpr size_t kTrackHop = 240;  // 5 ms
constexpr double kVibratoCents = 3;  // below this, no vibrato
constexpr double kWithinCents = 5;

struct Vibrato {
    bool measured = false;
    double peakCents = 0;  // half the distance between the 5th and 95th percentile of the pitch
    double hz = 0;
    // A rate is required besides the depth, so a pitch that drifts far without a rate being found
    // does not pass for vibrato.
    bool Has() const { return measured && peakCents >= kVibratoCents && hz > 0; }
};

// The pitch every 5 ms over a 43 ms window, each taken near the period of
// the whole stretch so that the track keeps to one multiple of it.
Vibrato MeasureVibrato(const std::vector<float>& wave)
{
    Vibrato v;
    const auto from = static_cast<size_t>(kTrackFrom * kRate), to = static_cast<size_t>(kTrackTo * kRate);
    // A wave that ends early would be read past its end by the windows below. Too short or too
    // quiet, it comes back unmeasured.
    if (wave.size() < to || test::Rms(wave, from, to - from) < kSilentRms) return v;
    // The reference period comes from the first half second of the stretch at most, 24000 of its
    // 115200 points.
    const test::Periodicity whole = test::MeasurePeriod(wave, from, std::min<size_t>(to - from, kRate / 2));
    if (whole.period <= 0) return v;
    std::vector<test::PitchPoint> track;
    // Windows overlap, advancing 240 points at a time, and the last one has to fit completely: 472
    // of them in the 2.4 s tracked.
    for (size_t at = from; at + kTrackWindow <= to; at += kTrackHop) {
        const test::Periodicity p = test::MeasurePeriod(wave, at, kTrackWindow);
        // The search covers 150 cents to either side of the reference, far less than an octave. A
        // window in which nothing repeats there gives no point and leaves a gap in the track.
        const double period = p.nsdf.empty() ? 0 : p.RepeatsNear(whole.period, 150, 0.5);
        // The time is that of the window's centre, so the first point lies at (24000 + 1024) /
        // 48000, about 0.52 s.
        if (period > 0) track.push_back({(double(at) + kTrackWindow / 2.0) / kRate, kRate / period});
    }
    // Fewer than 20 points are too few for percentiles and a rate, so the note stays unmeasured.
    if (track.size() < 20) return v;
    std::vector<double> cents;
    // A pitch equal to the reference gives 0 cents. The reference shifts all values alike and so
    // drops out of the spread taken below.
    for (const test::PitchPoint& p : track) cents.push_back(1200 * std::log2(p.hz * whole.period / kRate));
    v.measured = true;
    // The percentiles keep a few stray windows from setting the depth. For an even sine vibrato of
    // 50 cents to each side they lie near 49.4 and -49.4, so the result comes out slightly under
    // the true peak.
    v.peakCents = (Quantile(cents, 0.95) - Quantile(cents, 0.05)) / 2;
    v.hz = test::MeasureModulation(track, kTrackFrom, kTrackTo).hz;
    return v;
}

struct WheelPair {
    std::string error;
    Vibrato ours, theirs;
};

} // namespace

// Measures the vibrato of both renders for each wheel position, then sums up by wheel position
// across the programs, as the question is how the same wheel setting compares on the two sides.
int RunModwheelReport(const NoteReportOptions& options)
{
    std::vector<int> programs = options.programs;
    if (programs.empty())
        for (int p = 0; p < kPitchedPrograms; ++p) programs.push_back(p);
    constexpr size_t kWheelCount = std::size(kWheels);
    // Three notes a program in the order of the wheel positions: the i-th program at position w is
    // note i * 3 + w, which the totals and both outputs rely on.
    std::vector<Note> notes;
    for (int p : programs)
        for (int w : kWheels) notes.push_back({.program = p, .modWheel = w, .held = kWheelHeld, .tail = 0.1});
    std::vector<WheelPair> results(notes.size());
    std::string error;
    if (!RenderAll(options, notes,
                   [&](size_t n, const std::vector<float>& ours, const std::vector<float>& theirs, const std::vector<float>&,
                       const std::string& e) {
                       results[n].error = e;
                       if (!e.empty()) return;
                       results[n].ours = MeasureVibrato(ours);
                       results[n].theirs = MeasureVibrato(theirs);
                   },
                   error)) {
        std::fprintf(stderr, "sevrak-fidelity: %s\n", error.c_str());
        return 1;
    }
    // One of these per wheel position. The rates are medians over notes with vibrato, while the
    // peaks are medians over all measured ones.
    struct WheelTotals {
        int measured = 0, within = 0;
        double oursMedian = 0, theirsMedian = 0, oursHz = 0, theirsHz = 0;
        std::vector<int> onlyOurs, onlyTheirs, off;  // programs
    };
    std::vector<WheelTotals> totals(kWheelCount);
    for (size_t w = 0; w < kWheelCount; ++w) {
        WheelTotals& t = totals[w];
        std::vector<double> o, th, oh, thh;
        for (size_t i = 0; i < programs.size(); ++i) {
            const WheelPair& r = results[i * kWheelCount + w];
            // A pair counts only if both sides gave a pitch, so both medians of the peak cover the
            // same programs.
            if (!r.error.empty() || !r.ours.measured || !r.theirs.measured) continue;
            ++t.measured;
            o.push_back(r.ours.peakCents);
            th.push_back(r.theirs.peakCents);
            // The rate of a pitch that hardly moves says nothing, so it is kept out of the median.
            // The two lists of rates may therefore differ in length.
            if (r.ours.Has()) oh.push_back(r.ours.hz);
            if (r.theirs.Has()) thh.push_back(r.theirs.hz);
            if (std::fabs(r.ours.peakCents - r.theirs.peakCents) <= kWithinCents)
                ++t.within;
            else
                t.off.push_back(programs[i]);
            // These lists follow the 3 cent threshold and not the 5 cent tolerance: 3.1 cents
            // against 2.9 is listed here although the pair counts as within.
            if (r.ours.Has() && !r.theirs.Has()) t.onlyOurs.push_back(programs[i]);
            if (!r.ours.Has() && r.theirs.Has()) t.onlyTheirs.push_back(programs[i]);
        }
        t.oursMedian = MedianOf(o);
        t.theirsMedian = MedianOf(th);
        t.oursHz = MedianOf(oh);
        t.theirsHz = MedianOf(thh);
    }

    if (options.json) {
        std::printf("{\n  \"modwheel\": {\n    \"patch_set\": %s, \"soundfont\": %s, \"key\": 60, \"held_seconds\": %.1f, "
                    "\"tracked_from\": %.1f, \"tracked_to\": %.1f,\n    \"programs\": [\n",
                    JsonString(options.patchSetPath).c_str(), JsonString(options.soundFont).c_str(), kWheelHeld,
                    kTrackFrom, kTrackTo);
        for (size_t i = 0; i < programs.size(); ++i) {
            std::printf("      {\"program\": %d, \"name\": %s, \"cc1\": {", programs[i],
                        JsonString(ProgramName(programs[i])).c_str());
            for (size_t w = 0; w < kWheelCount; ++w) {
                const WheelPair& r = results[i * kWheelCount + w];
                std::printf("%s\"%d\": ", w ? ", " : "", kWheels[w]);
                // The first cause that applies is given: the failed conversion, then our render,
                // then FluidSynth's.
                if (!r.error.empty() || !r.ours.measured || !r.theirs.measured)
                    std::printf("{\"error\": %s}",
                                JsonString(!r.error.empty() ? r.error
                                           : !r.ours.measured ? "no pitch in the module's render"
                                                              : "no pitch in FluidSynth's render")
                                    .c_str());
                else
                    std::printf("{\"peak_cents\": %.2f, \"hz\": %.2f, \"fluid_peak_cents\": %.2f, \"fluid_hz\": %.2f}",
                                r.ours.peakCents, r.ours.hz, r.theirs.peakCents, r.theirs.hz);
            }
            std::printf("}}%s\n", i + 1 < programs.size() ? "," : "");
        }
        std::printf("    ],\n    \"cc1\": {");
        for (size_t w = 0; w < kWheelCount; ++w) {
            const WheelTotals& t = totals[w];
            std::printf("%s\n      \"%d\": {\"measured\": %d, \"within_5_cents\": %d, \"median_peak_cents\": %.2f, "
                        "\"median_fluid_peak_cents\": %.2f, \"median_hz\": %.2f, \"median_fluid_hz\": %.2f, "
                        "\"vibrato_only_ours\": [",
                        w ? "," : "", kWheels[w], t.measured, t.within, t.oursMedian, t.theirsMedian, t.oursHz,
                        t.theirsHz);
            for (size_t k = 0; k < t.onlyOurs.size(); ++k) std::printf("%s%d", k ? ", " : "", t.onlyOurs[k]);
            std::printf("], \"vibrato_only_fluid\": [");
            for (size_t k = 0; k < t.onlyTheirs.size(); ++k) std::printf("%s%d", k ? ", " : "", t.onlyTheirs[k]);
            std::printf("]}");
        }
        std::printf("\n    }\n  }\n}\n");
        return 0;
    }

    std::printf("mod wheel: key 60 held %.0f s with CC1 at 0, 64 and 127 before the note; %s against FluidSynth with "
                "%s\n",
                kWheelHeld, options.patchSetPath.c_str(), options.soundFont.c_str());
    std::printf("pitch every 5 ms from %.1f to %.1f s; peak: half the 5th-95th percentile spread in cents; "
                "vibrato: peak >= %.0f cents\n\n",
                kTrackFrom, kTrackTo, kVibratoCents);
    std::printf("%3s %-24s", "", "program");
    for (int w : kWheels) std::printf(" | cc1 %-3d cents / Hz, fluid ", w);
    std::printf("\n");
    for (size_t i = 0; i < programs.size(); ++i) {
        std::printf("%3d %-24.24s", programs[i], ProgramName(programs[i]).c_str());
        for (size_t w = 0; w < kWheelCount; ++w) {
            const WheelPair& r = results[i * kWheelCount + w];
            if (!r.error.empty() || !r.ours.measured || !r.theirs.measured)
                std::printf(" | %-26s", !r.error.empty() ? "not converted" : !r.ours.measured ? "no pitch (ours)" : "no pitch (fluid)");
            else
                std::printf(" | %5.1f %4.1f  %5.1f %4.1f     ", r.ours.peakCents, r.ours.hz, r.theirs.peakCents,
                            r.theirs.hz);
        }
        std::printf("\n");
    }
    std::printf("\n");
    for (size_t w = 0; w < kWheelCount; ++w) {
        const WheelTotals& t = totals[w];
        std::printf("cc1 %3d: %d measured; median peak %.1f cents (FluidSynth %.1f), rate %.2f Hz (%.2f); within %.0f "
                    "cents %d of %d\n",
                    kWheels[w], t.measured, t.oursMedian, t.theirsMedian, t.oursHz, t.theirsHz, kWithinCents, t.within,
                    t.measured);
        auto list = [](const char* label, const std::vector<int>& v) {
            std::printf("         %s (%zu):", label, v.size());
            for (int p : v) std::printf(" %d", p);
            std::printf("\n");
        };
        list("vibrato only in ours", t.onlyOurs);
        list("vibrato only in FluidSynth's", t.onlyTheirs);
    }
    return 0;
}

namespace {

// ---- Timbre ----------------------------------------------------------------------------

constexpr int kTimbreKeys[] = {36, 60, 84, 96};
constexpr size_t kTimbreKeyCount = std::size(kTimbreKeys);
// An index into the keys above, not a key number; it has to move if the order of the keys changes.
constexpr size_t kReferenceKey = 1;  // key 60: the levels count against it
constexpr double kTimbreHeld = 1.5;
constexpr double kCentroidSeconds = 1.0;
constexpr double kDecayAt = 1.45;       // seconds after the note-on
// The window runs from 1.425 to 1.475 s, 25 ms before the note-off at 1.5 s, so the release does
// not count as decay.
constexpr double kDecayWindow = 0.05;   // centred there; it ends before the note-off
constexpr double kDecayFloorDb = -60;   // below the peak: as good as gone
// The JSON field names contain 200, 3 and 6 as text, so they have to change along with these
// limits.
constexpr double kWithinCentroidCents = 200, kWithinLevelDb = 3, kWithinDecayDb = 6;
constexpr size_t kTimbreWorst = 8;

// The figures and the two comparing methods make sense only once Measured() holds; before that the
// centroids are 0 and their ratio has no logarithm.
struct TimbrePair {
    std::string skipped;  // why not measured
    double centroidHz = 0, fluidCentroidHz = 0;
    double levelDb = 0, fluidLevelDb = 0;  // RMS over the centroid's stretch, dB below full scale
    double decayDb = 0, fluidDecayDb = 0;  // at kDecayAt against the loudest 50 ms frame, floored
    bool Measured() const { return skipped.empty(); }
    // Positive means that ours is brighter: 2000 Hz against 1000 Hz gives +1200 cents, and the
    // limit of 200 cents is about 12 percent in frequency.
    double CentroidCents() const { return 1200 * std::log2(centroidHz / fluidCentroidHz); }
    // Both values are already relative to their own peak, so loudness does not enter. Ours at -12
    // and FluidSynth's at -18 give +6: our note has died away less.
    double DecayDb() const { return decayDb - fluidDecayDb; }
};

struct TimbreSide {
    double centroidHz = 0, levelDb = 0, decayDb = 0;
};

// Measures one render by itself, so the same steps apply to both sides and the comparison is left
// to the pair.
TimbreSide MeasureTimbre(const std::vector<float>& wave)
{
    TimbreSide s;
    s.centroidHz = bench::SpectralCentroid(wave, kRate, kCentroidSeconds);
    s.levelDb = LevelDb(wave, kCentroidSeconds);
    double peak = 0;
    const auto frame = static_cast<size_t>(test::kContourFrame);
    const auto end = std::min(wave.size(), static_cast<size_t>(kTimbreHeld * kRate));
    // Whole frames laid end to end up to the note-off; the tail cannot set the peak.
    for (size_t from = 0; from + frame <= end; from += frame) peak = std::max(peak, test::Rms(wave, from, frame));
    const auto at = static_cast<size_t>((kDecayAt - kDecayWindow / 2) * kRate);
    const double late = test::Rms(wave, at, static_cast<size_t>(kDecayWindow * kRate));
    // The logarithm needs both values above 0. A note that has died away completely gets the
    // floor, as does anything lower, so two notes that are gone compare as equal. A late RMS of a
    // tenth of the peak gives -20 dB.
    s.decayDb = peak > 0 && late > 0 ? std::max(kDecayFloorDb, 20 * std::log10(late / peak)) : kDecayFloorDb;
    return s;
}

// Each measured pair's level against its program's key 60, ours less
// FluidSynth's; none where key 60 was not measured, nor at key 60 itself.
struct RelativeLevel {
    bool has = false;
    double ours = 0, theirs = 0;
    double Difference() const { return ours - theirs; }
};

// Both numbers are positions in their lists, not MIDI numbers. Ours at -30 dB with -24 at key 60
// gives -6, FluidSynth's at -28 with -25 gives -3, and the difference is -3 dB, just within the
// limit.
RelativeLevel LevelAgainstKey60(const std::vector<TimbrePair>& pairs, size_t program, size_t key)
{
    const TimbrePair& p = pairs[program * kTimbreKeyCount + key];
    const TimbrePair& ref = pairs[program * kTimbreKeyCount + kReferenceKey];
    if (key == kReferenceKey || !p.Measured() || !ref.Measured()) return {};
    return {true, p.levelDb - ref.levelDb, p.fluidLevelDb - ref.fluidLevelDb};
}

} // namespace

// First finds out which keys the font covers, then renders those, and finally evaluates all pairs,
// including the ones that were left out with a reason.
int RunTimbreReport(const NoteReportOptions& options)
{
    std::vector<int> programs = options.programs;
    if (programs.empty())
        for (int p = 0; p < 128; ++p) programs.push_back(p);
    // Which keys the font's zones reach: those where FluidSynth starts a voice.
    test::FluidNotes reach(options.soundFont);
    // Checked here because this synthesizer is used before RenderAll makes its own check.
    if (!reach.Loaded()) {
        std::fprintf(stderr, "sevrak-fidelity: FluidSynth does not load %s\n", options.soundFont.c_str());
        return 1;
    }
    std::vector<Note> notes;
    // There is a pair for each program and key, at program position * 4 + key position, even where
    // nothing is rendered. The list of notes has gaps against it, so noteOf leads from a note back
    // to its pair.
    std::vector<TimbrePair> pairs(programs.size() * kTimbreKeyCount);
    std::vector<size_t> noteOf;  // the pair of each note rendered
    for (size_t i = 0; i < programs.size(); ++i)
        for (size_t k = 0; k < kTimbreKeyCount; ++k) {
            // A hundredth of a second is rendered just to have the note started; the sound itself
            // is not used.
            reach.Render(0, programs[i], kTimbreKeys[k], 100, 0.01);
            if (reach.VoiceCount() == 0) {
                pairs[i * kTimbreKeyCount + k].skipped = "no zone in the font";
                continue;
            }
            notes.push_back({.program = programs[i], .key = kTimbreKeys[k], .velocity = 100, .held = kTimbreHeld,
                             .tail = 0.1});
            noteOf.push_back(i * kTimbreKeyCount + k);
        }
    std::string error;
    if (!RenderAll(options, notes,
                   [&](size_t n, const std::vector<float>& ours, const std::vector<float>& theirs, const std::vector<float>&,
                       const std::string& e) {
                       // No two notes lead to the same pair, so the threads write to different
                       // elements, and noteOf is only read by then.
                       TimbrePair& p = pairs[noteOf[n]];
                       const size_t length = static_cast<size_t>(kTimbreHeld * kRate);
                       if (!e.empty())
                           p.skipped = e;
                       else if (test::Rms(ours, 0, length) < kSilentRms)
                           p.skipped = "module silent";
                       else if (test::Rms(theirs, 0, length) < kSilentRms)
                           p.skipped = "FluidSynth silent";
                       // Silent renders have to stop here, since the ratios taken later need a
                       // centroid and a peak above 0.
                       if (!p.skipped.empty()) return;
                       const TimbreSide o = MeasureTimbre(ours), t = MeasureTimbre(theirs);
                       p.centroidHz = o.centroidHz, p.fluidCentroidHz = t.centroidHz;
                       p.levelDb = o.levelDb, p.fluidLevelDb = t.levelDb;
                       p.decayDb = o.decayDb, p.fluidDecayDb = t.decayDb;
                   },
                   error)) {
        std::fprintf(stderr, "sevrak-fidelity: %s\n", error.c_str());
        return 1;
    }

    // Totals over the measured pairs; the relative level over those with a key 60 to count against.
    int measured = 0, levelled = 0, centroidWithin = 0, levelWithin = 0, decayWithin = 0;
    // The absolute values tell how far off the pairs are, the signed ones whether they lean to one
    // side. Errors of -200, 0 and +200 cents have a signed median of 0 but an absolute one of 200.
    std::vector<double> centroidAbs, levelAbs, decayAbs, centroidSigned, levelSigned, decaySigned;
    std::vector<size_t> byCentroid, byLevel, byDecay;
    std::vector<std::pair<std::string, int>> reasons;
    for (size_t i = 0; i < programs.size(); ++i)
        for (size_t k = 0; k < kTimbreKeyCount; ++k) {
            const size_t n = i * kTimbreKeyCount + k;
            const TimbrePair& p = pairs[n];
            if (!p.Measured()) {
                auto at = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == p.skipped; });
                if (at == reasons.end())
                    reasons.push_back({p.skipped, 1});
                else
                    ++at->second;
                continue;
            }
            ++measured;
            centroidSigned.push_back(p.CentroidCents());
            centroidAbs.push_back(std::fabs(p.CentroidCents()));
            decaySigned.push_back(p.DecayDb());
            decayAbs.push_back(std::fabs(p.DecayDb()));
            centroidWithin += std::fabs(p.CentroidCents()) <= kWithinCentroidCents;
            decayWithin += std::fabs(p.DecayDb()) <= kWithinDecayDb;
            byCentroid.push_back(n);
            byDecay.push_back(n);
            // Counted apart from the other figures, because key 60 has no level against itself and
            // a program without a measured key 60 has none at all. That leaves at most three a
            // program.
            if (const RelativeLevel r = LevelAgainstKey60(pairs, i, k); r.has) {
                ++levelled;
                levelSigned.push_back(r.Difference());
                levelAbs.push_back(std::fabs(r.Difference()));
                levelWithin += std::fabs(r.Difference()) <= kWithinLevelDb;
                byLevel.push_back(n);
            }
        }
    // Splits a pair's number back into its positions: 10 is program position 10 / 4 = 2 and key
    // position 10 % 4 = 2, which is key 84.
    auto levelOf = [&](size_t n) {
        return std::fabs(LevelAgainstKey60(pairs, n / kTimbreKeyCount, n % kTimbreKeyCount).Difference());
    };
    // Sorts the farthest off first, then cuts the list to eight; the cut must not come before the
    // sort.
    auto sortBy = [](std::vector<size_t>& v, const auto& off) {
        std::stable_sort(v.begin(), v.end(), [&](size_t a, size_t b) { return off(a) > off(b); });
        v.resize(std::min(v.size(), kTimbreWorst));
    };
    sortBy(byCentroid, [&](size_t n) { return std::fabs(pairs[n].CentroidCents()); });
    sortBy(byLevel, levelOf);
    sortBy(byDecay, [&](size_t n) { return std::fabs(pairs[n].DecayDb()); });
    // Covers both kinds of pair left out, those without a zone in the font and those whose render
    // failed or was silent.
    const int skipped = static_cast<int>(pairs.size()) - measured;

    if (options.json) {
        std::printf("{\n  \"timbre\": {\n    \"patch_set\": %s, \"soundfont\": %s, \"velocity\": 100, "
                    "\"held_seconds\": %.2f, \"centroid_seconds\": %.2f, \"decay_at_seconds\": %.2f, "
                    "\"decay_floor_db\": %.0f,\n    \"programs\": [\n",
                    JsonString(options.patchSetPath).c_str(), JsonString(options.soundFont).c_str(), kTimbreHeld,
                    kCentroidSeconds, kDecayAt, kDecayFloorDb);
        for (size_t i = 0; i < programs.size(); ++i) {
            std::printf("      {\"program\": %d, \"name\": %s, \"keys\": {", programs[i],
                        JsonString(ProgramName(programs[i])).c_str());
            for (size_t k = 0; k < kTimbreKeyCount; ++k) {
                const TimbrePair& p = pairs[i * kTimbreKeyCount + k];
                std::printf("%s\"%d\": ", k ? ", " : "", kTimbreKeys[k]);
                if (!p.Measured()) {
                    // The comma is printed ahead of each entry, so leaving the loop early here
                    // still gives a well-formed object.
                    std::printf("{\"skipped\": %s}", JsonString(p.skipped).c_str());
                    continue;
                }
                std::printf("{\"centroid_hz\": %.1f, \"fluid_centroid_hz\": %.1f, \"centroid_cents\": %.1f, "
                            "\"level_db\": %.2f, \"fluid_level_db\": %.2f, ",
                            p.centroidHz, p.fluidCentroidHz, p.CentroidCents(), p.levelDb, p.fluidLevelDb);
                // The three level fields are left out, not written as zeros, where there is no key
                // 60 to compare with.
                if (const RelativeLevel r = LevelAgainstKey60(pairs, i, k); r.has)
                    std::printf("\"level_vs_60_db\": %.2f, \"fluid_level_vs_60_db\": %.2f, \"level_diff_db\": %.2f, ",
                                r.ours, r.theirs, r.Difference());
                std::printf("\"decay_db\": %.2f, \"fluid_decay_db\": %.2f, \"decay_diff_db\": %.2f}", p.decayDb,
                            p.fluidDecayDb, p.DecayDb());
            }
            std::printf("}}%s\n", i + 1 < programs.size() ? "," : "");
        }
        std::printf("    ],\n    \"total\": {\"pairs\": %zu, \"measured\": %d, \"skipped\": {", pairs.size(), measured);
        for (size_t r = 0; r < reasons.size(); ++r)
            std::printf("%s%s: %d", r ? ", " : "", JsonString(reasons[r].first).c_str(), reasons[r].second);
        std::printf("}, \"centroid_within_200_cents\": %d, \"level_compared\": %d, \"level_within_3_db\": %d, "
                    "\"decay_within_6_db\": %d,\n      \"median_abs_centroid_cents\": %.1f, "
                    "\"median_centroid_cents\": %.1f, \"median_abs_level_db\": %.2f, \"median_level_db\": %.2f, "
                    "\"median_abs_decay_db\": %.2f, \"median_decay_db\": %.2f}\n  }\n}\n",
                    centroidWithin, levelled, levelWithin, decayWithin, MedianOf(centroidAbs), MedianOf(centroidSigned),
                    MedianOf(levelAbs), MedianOf(levelSigned), MedianOf(decayAbs), MedianOf(decaySigned));
        return 0;
    }

    std::printf("timbre: keys 36, 60, 84 and 96 at velocity 100, held %.1f s; %s against FluidSynth with %s\n",
                kTimbreHeld, options.patchSetPath.c_str(), options.soundFont.c_str());
    std::printf("per key: centroid = spectral centroid over the first %.0f s (power-weighted, mono), ours against "
                "FluidSynth's in cents;\n  level = RMS over that second against the program's key 60, ours less "
                "FluidSynth's, dB; decay = RMS %.2f..%.2f s\n  against the loudest 50 ms frame (floored at %.0f), "
                "ours less FluidSynth's, dB. \"-\": not measured (see the end).\n\n",
                kCentroidSeconds, kDecayAt - kDecayWindow / 2, kDecayAt + kDecayWindow / 2, kDecayFloorDb);
    std::printf("%3s %-24s", "", "program");
    for (int key : kTimbreKeys) std::printf(" | key %-2d cents  lvl  decay", key);
    std::printf("\n");
    for (size_t i = 0; i < programs.size(); ++i) {
        std::printf("%3d %-24.24s", programs[i], ProgramName(programs[i]).c_str());
        for (size_t k = 0; k < kTimbreKeyCount; ++k) {
            const TimbrePair& p = pairs[i * kTimbreKeyCount + k];
            if (!p.Measured()) {
                std::printf(" | %26s", "-");
                continue;
            }
            const RelativeLevel r = LevelAgainstKey60(pairs, i, k);
            std::printf(" | %+12.0f ", p.CentroidCents());
            // Blanks of the same width take the place of a missing level and keep the decay column
            // in line.
            if (r.has)
                std::printf("%+5.1f", r.Difference());
            else
                std::printf("%5s", "");
            std::printf(" %+6.1f", p.DecayDb());
        }
        std::printf("\n");
    }
    auto share = [](int n, int of) { return of ? 100.0 * n / of : 0.0; };
    std::printf("\ntotal: %zu (program, key) pairs, %d measured, %d skipped (", pairs.size(), measured, skipped);
    for (size_t r = 0; r < reasons.size(); ++r)
        std::printf("%s%s %d", r ? "; " : "", reasons[r].first.c_str(), reasons[r].second);
    std::printf(")\n");
    std::printf("  centroid within %.0f cents: %d of %d (%.0f%%); median |cents| %.0f, median %+.0f\n",
                kWithinCentroidCents, centroidWithin, measured, share(centroidWithin, measured), MedianOf(centroidAbs),
                MedianOf(centroidSigned));
    std::printf("  level against key 60 within %.0f dB: %d of %d (%.0f%%, keys 36, 84, 96); median |dB| %.2f, "
                "median %+.2f\n",
                kWithinLevelDb, levelWithin, levelled, share(levelWithin, levelled), MedianOf(levelAbs),
                MedianOf(levelSigned));
    std::printf("  decay within %.0f dB: %d of %d (%.0f%%); median |dB| %.2f, median %+.2f\n", kWithinDecayDb,
                decayWithin, measured, share(decayWithin, measured), MedianOf(decayAbs), MedianOf(decaySigned));
    // Prints the heading and the program and key of each pair in the list, while the caller's
    // function adds the figures that belong to that ranking.
    auto worst = [&](const char* what, const std::vector<size_t>& list, const auto& line) {
        std::printf("\nfarthest off by %s:\n", what);
        for (size_t n : list) {
            const int program = programs[n / kTimbreKeyCount], key = kTimbreKeys[n % kTimbreKeyCount];
            std::printf("  %3d %-24.24s key %2d: ", program, ProgramName(program).c_str(), key);
            line(n);
            std::printf("\n");
        }
    };
    worst("centroid", byCentroid, [&](size_t n) {
        std::printf("%+6.0f cents (%.0f Hz, FluidSynth %.0f Hz)", pairs[n].CentroidCents(), pairs[n].centroidHz,
                    pairs[n].fluidCentroidHz);
    });
    worst("level against key 60", byLevel, [&](size_t n) {
        const RelativeLevel r = LevelAgainstKey60(pairs, n / kTimbreKeyCount, n % kTimbreKeyCount);
        std::printf("%+6.1f dB (%+.1f, FluidSynth %+.1f)", r.Difference(), r.ours, r.theirs);
    });
    worst("decay", byDecay, [&](size_t n) {
        std::printf("%+6.1f dB (%.1f, FluidSynth %.1f)", pairs[n].DecayDb(), pairs[n].decayDb, pairs[n].fluidDecayDb);
    });
    // Serves two purposes: the heading appears before the first unmeasured pair only, and the
    // closing line break is left out if there was none.
    bool first = true;
    for (size_t i = 0; i < programs.size(); ++i)
        for (size_t k = 0; k < kTimbreKeyCount; ++k)
            if (const TimbrePair& p = pairs[i * kTimbreKeyCount + k]; !p.Measured()) {
                std::printf("%s%d/%d (%s)", first ? "\nnot measured: " : ", ", programs[i], kTimbreKeys[k],
                            p.skipped.c_str());
                first = false;
            }
    if (!first) std::printf("\n");
    return 0;
}

} // namespace sevrak::bench
