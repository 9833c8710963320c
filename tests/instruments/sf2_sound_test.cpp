// Patch sets imported from real General MIDI fonts, played note by note
// through the converter and a module player, against FluidSynth playing the
// same font: every program sounds where FluidSynth sounds, the pitched ones
// at the pitch of FluidSynth's loudest layer, and every drum key FluidSynth
// plays is mapped and sounds.
#include "instruments/sf2_file.h"
#include "patches/sf2_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/conv_xm.h"
#include "engine/midi_file.h"
#include "instruments/xi_file.h"
#include "patches/patch_set_file.h"
#include "scripts/smf_writer.h"
#include "tests/support/case_name.h"
#include "tests/support/fluid_note.h"
#include "tests/support/imported_set.h"
#include "tests/support/module_check.h"
#include "tests/support/pitch.h"
#include "tests/support/sf2_writer.h"
#include "tests/support/temp_dir.h"

namespace sevrak {
namespace {

namespace fs = std::filesystem;
using test::PrintTo;

constexpr double kRate = test::FluidNotes::kRate;
constexpr int kVelocity = 100;
constexpr double kNoteSeconds = 0.5;          // a beat at 120 BPM
constexpr size_t kWindow = 4096;              // of a pitch reading
constexpr size_t kHop = 2048;
constexpr size_t kFirstWindow = 2048;         // past the onset
constexpr size_t kMinWindows = 3;             // pitch readings both notes must have to compare pitches
constexpr double kToleranceCents = 15;
constexpr double kAsLoudDb = 1.5;             // layers this close to the loudest count as loud
// Layers at pitches that are not octaves apart (a fifth, say) read as a note
// only through their common period, which a few cents in one layer move by
// many: a mix of them is held to its voices, or to this of the whole note.
constexpr double kCommonPeriodToleranceCents = 25;
constexpr double kOctavesApartCents = 30;     // how near an octave two voices are to count as one pitch
constexpr double kAudibleDb = -80;            // RMS over the note
constexpr double kSilentBelowDb = 30;         // ours this far below FluidSynth's counts as silent
constexpr size_t kQuarters = 4;               // of a note, each of which must sound where FluidSynth's does
constexpr double kDecayedDb = 24;             // a quarter this far below FluidSynth's loudest is its tail
constexpr int kFirstUnpitchedProgram = 112;   // sound effects and percussion
constexpr int kKeys[] = {48, 69, 84};
constexpr int kFirstDrumKey = 27, kLastDrumKey = 87;
constexpr int kDrumBank = 128, kDrumKit = 0;

struct FontCase {
    const char* name;
    const char* path;
};

const FontCase kFonts[] = {
    {"TimGM6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2"},
    {"FluidR3", "/usr/share/sounds/sf2/FluidR3_GM.sf2"},
};

// The font imported once per run into a folder of its own, with FluidSynth
// holding the same font.
struct ImportedFont : test::ImportedSet {
    ConvSettings set;
    std::unique_ptr<test::FluidNotes> fluid;

    explicit ImportedFont(const std::string& path) : ImportedSet(path)
    {
        if (!problem.empty()) return;
        if (!ReadPatchSetFile(PatchSetPath(), set)) problem = "cannot read the imported set";
        fluid = std::make_unique<test::FluidNotes>(path);
        if (!fluid->Loaded()) problem = "FluidSynth cannot load " + path;
    }
};

ImportedFont& Imported(const std::string& path)
{
    static std::map<std::string, std::unique_ptr<ImportedFont>> fonts;
    std::unique_ptr<ImportedFont>& font = fonts[path];
    if (!font) font = std::make_unique<ImportedFont>(path);
    return *font;
}

double Decibels(double rms)
{
    return rms > 0 ? 20 * std::log10(rms) : -400;
}

// What one hears of a note: its level over the whole note and in each
// quarter of it, and how it repeats in each window along it.
struct Heard {
    double db = 0;
    std::array<double, kQuarters> quarters{};
    std::vector<test::Periodicity> windows;
};

Heard Listen(const std::vector<float>& wave)
{
    Heard h;
    h.db = Decibels(test::Rms(wave, 0, wave.size()));
    for (size_t q = 0; q < kQuarters; ++q)
        h.quarters[q] = Decibels(test::Rms(wave, q * wave.size() / kQuarters, wave.size() / kQuarters));
    for (size_t from = kFirstWindow; from + kWindow <= wave.size(); from += kHop)
        h.windows.push_back(test::MeasurePeriod(wave, from, kWindow));
    return h;
}

// Cents from the pitch of one window of `theirs` to that of `ours`, NaN when
// either has none. Bells, filtered attacks and stereo halves mixed make a
// reading take a multiple of the period for it now and then; two notes
// that each repeat at the period the other is heard at sound alike, and
// then count as that far apart.
double WindowCents(const test::Periodicity& ours, const test::Periodicity& theirs)
{
    constexpr double kRepeats = 0.8;  // of the best peak
    if (ours.period == 0 || theirs.period == 0) return NAN;
    const double direct = 1200 * std::log2(theirs.period / ours.period);
    if (std::abs(direct) <= kToleranceCents) return direct;
    const double inTheirs = theirs.RepeatsNear(ours.period, kToleranceCents, kRepeats);
    const double inOurs = ours.RepeatsNear(theirs.period, kToleranceCents, kRepeats);
    return inTheirs > 0 && inOurs > 0 ? 1200 * std::log2(inTheirs / ours.period) : direct;
}

// Whether enough windows of the note have a pitch to compare it by.
bool Pitched(const Heard* h)
{
    const auto pitched = std::count_if(h->windows.begin(), h->windows.end(),
                                       [](const test::Periodicity& w) { return w.period > 0; });
    return static_cast<size_t>(pitched) >= kMinWindows;
}

// How far apart two notes sound: the middle of their windows' differences,
// so that a few odd readings do not decide it. NaN when they have too few
// readings in common.
double CentsApart(const Heard& ours, const Heard& theirs)
{
    std::vector<double> cents;
    for (size_t i = 0; i < std::min(ours.windows.size(), theirs.windows.size()); ++i)
        if (const double c = WindowCents(ours.windows[i], theirs.windows[i]); !std::isnan(c)) cents.push_back(c);
    if (cents.size() < kMinWindows) return NAN;
    std::nth_element(cents.begin(), cents.begin() + cents.size() / 2, cents.end());
    return cents[cents.size() / 2];
}

// "-41.2 dB, Hz 440.1 440.3 0.0 ...", for a failure to show.
std::string Describe(const Heard& h)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dB, Hz", h.db);
    std::string out = text;
    for (const test::Periodicity& w : h.windows) {
        std::snprintf(text, sizeof text, " %.1f", w.period > 0 ? kRate / w.period : 0);
        out += text;
    }
    return out;
}


struct Played {
    std::vector<float> wave;
    ConvStats stats;
    int samples = 0;  // in the module
};

// One note of the program (or, for -1, of the drum channel) converted with
// the imported set and played by the module player.
Played PlayImported(const ImportedFont& font, int program, int key)
{
    constexpr uint16_t kDivision = 96;
    const int channel = program < 0 ? 10 : 1;
    smf::Track t;
    t.tempo(0, 500000);
    if (program >= 0) t.program(0, channel, program);
    t.noteOn(0, channel, key, kVelocity).noteOff(2 * kDivision, channel, key).end(kDivision);
    ConvSettings settings = font.set;
    MIDIfile midi(settings);
    EXPECT_TRUE(midi.LoadBytes(smf::File(0, kDivision, {t}))) << midi.MIDIErrorText();
    ConvXM engine(midi, settings);
    if (settings.Channels == 0) settings.Channels = static_cast<int16_t>(engine.CalcChannels());
    const std::string module = font.folder + "/note.xm";
    engine.SetOutputPath(module);
    EXPECT_TRUE(engine.Convert()) << engine.ConvErrorText();
    EXPECT_TRUE(engine.WriteXM()) << engine.ConvErrorText();
    // The set's folder outlives the test, so the module is checked here.
    test::ExpectSoundModule(module);
    Played played{std::vector<float>(static_cast<size_t>(kNoteSeconds * kRate)), engine.Stats()};
    test::PlayedModule player(module);
    played.samples = player.Samples();
    size_t done = 0;
    while (done < played.wave.size()) {
        const size_t got = player.module().read(static_cast<int32_t>(kRate), played.wave.size() - done,
                                                played.wave.data() + done);
        if (got == 0) break;
        done += got;
    }
    return played;
}

// FluidSynth's note: the whole of it, and each voice it starts heard alone.
struct FluidNote {
    Heard whole;
    std::vector<Heard> voices;

    double LoudestDb() const
    {
        double db = -400;
        for (const Heard& v : voices) db = std::max(db, v.db);
        return db;
    }

    // What ours must sound like: the whole note, whose layers ours plays
    // mixed, or the loudest layer or one about as loud, where the mix
    // reads as the pitch of one of them.
    std::vector<const Heard*> Loudest() const
    {
        std::vector<const Heard*> loud;
        for (const Heard& v : voices)
            if (v.db >= LoudestDb() - kAsLoudDb) loud.push_back(&v);
        if (voices.size() > 1) loud.push_back(&whole);
        return loud;
    }
    // Whether the pitched voices' pitches lie octaves apart, so that the whole
    // note reads as the lowest of them.
    bool OctavesApart() const
    {
        std::vector<double> periods;
        for (const Heard& v : voices) {
            std::vector<double> p;
            for (const test::Periodicity& w : v.windows)
                if (w.period > 0) p.push_back(w.period);
            if (p.size() < kMinWindows) continue;
            std::nth_element(p.begin(), p.begin() + p.size() / 2, p.end());
            periods.push_back(p[p.size() / 2]);
        }
        for (double period : periods) {
            const double octaves = std::log2(period / periods.front());
            if (std::abs(octaves - std::round(octaves)) * 1200 > kOctavesApartCents) return false;
        }
        return true;
    }
};

FluidNote ListenToFluid(test::FluidNotes& fluid, int bank, int program, int key)
{
    FluidNote note;
    note.whole = Listen(fluid.Render(bank, program, key, kVelocity, kNoteSeconds));
    const int count = fluid.VoiceCount();
    if (count == 1) note.voices = {note.whole};
    for (int v = 0; v < count && count > 1; ++v)
        note.voices.push_back(Listen(fluid.Render(bank, program, key, kVelocity, kNoteSeconds, v)));
    return note;
}

std::string Describe(const Heard& ours, const FluidNote& fluid)
{
    std::string out = "\n  ours: " + Describe(ours) + "\n  FluidSynth: " + Describe(fluid.whole);
    for (const Heard& v : fluid.voices) out += "\n  FluidSynth voice: " + Describe(v);
    return out;
}

// Ours sounds in every quarter of the note in which FluidSynth's still
// sounds, short of the tail of its decay.
void ExpectSoundsWhereFluidSynthDoes(const Heard& ours, const Heard& fluid, const std::string& detail)
{
    const double loudest = *std::max_element(fluid.quarters.begin(), fluid.quarters.end());
    for (size_t q = 0; q < kQuarters; ++q) {
        if (fluid.quarters[q] < std::max(kAudibleDb, loudest - kDecayedDb)) continue;
        EXPECT_GT(ours.quarters[q], fluid.quarters[q] - kSilentBelowDb)
            << "silent in quarter " << q + 1 << " of the note, where FluidSynth sounds at " << fluid.quarters[q]
            << " dB" << detail;
    }
}

class SoundFontSoundTest : public ::testing::TestWithParam<FontCase> {
protected:
    void SetUp() override
    {
        if (!fs::exists(GetParam().path)) GTEST_SKIP() << GetParam().path << " is not here";
        font_ = &Imported(GetParam().path);
        ASSERT_EQ(font_->problem, "");
    }

    ImportedFont* font_ = nullptr;
};

TEST_P(SoundFontSoundTest, ProgramsSoundAtFluidSynthsPitch)
{
    double worst = 0;
    std::string worstNote = "none";
    std::string unpitched;  // notes too short or noisy to read a pitch from
    for (int program = 0; program < kPrograms; ++program)
        for (int key : kKeys) {
            const std::string note = "program " + std::to_string(program) + " key " + std::to_string(key);
            SCOPED_TRACE(note);
            const FluidNote fluid = ListenToFluid(*font_->fluid, 0, program, key);
            const double loudest = fluid.LoudestDb();
            if (loudest < kAudibleDb) continue;
            const Heard ours = Listen(PlayImported(*font_, program, key).wave);
            ExpectSoundsWhereFluidSynthDoes(ours, fluid.whole, Describe(ours, fluid));
            if (program >= kFirstUnpitchedProgram) continue;
            // Without a steady pitch in ours, FluidSynth's loudest layers or its
            // whole note must have none either.
            const std::vector<const Heard*> references = fluid.Loudest();
            if (!Pitched(&ours) || std::none_of(references.begin(), references.end(), Pitched)) {
                EXPECT_FALSE(std::all_of(references.begin(), references.end(), Pitched))
                    << "no steady pitch where FluidSynth has one" << Describe(ours, fluid);
                unpitched += (unpitched.empty() ? "" : ", ") + note;
                continue;
            }
            double nearest = NAN, nearestTolerance = kToleranceCents;
            for (const Heard* reference : references) {
                const double cents = CentsApart(ours, *reference);
                const double tolerance =
                    reference == &fluid.whole && !fluid.OctavesApart() ? kCommonPeriodToleranceCents : kToleranceCents;
                if (!std::isnan(cents) &&
                    (std::isnan(nearest) || std::abs(cents) / tolerance < std::abs(nearest) / nearestTolerance)) {
                    nearest = cents;
                    nearestTolerance = tolerance;
                }
            }
            EXPECT_FALSE(std::isnan(nearest)) << "no pitch reading in common with FluidSynth's" << Describe(ours, fluid);
            if (std::isnan(nearest)) continue;
            EXPECT_LE(std::abs(nearest), nearestTolerance)
                << nearest << " cents from FluidSynth's loudest layer" << Describe(ours, fluid);
            if (std::abs(nearest) > std::abs(worst)) {
                worst = nearest;
                worstNote = note;
            }
        }
    std::printf("[ pitch    ] %s: worst %.1f cents (%s); no steady pitch: %s\n", GetParam().name, worst,
                worstNote.c_str(), unpitched.empty() ? "none" : unpitched.c_str());
}

TEST_P(SoundFontSoundTest, DrumKeysFluidSynthPlaysAreMappedAndSound)
{
    for (int key = kFirstDrumKey; key <= kLastDrumKey; ++key) {
        SCOPED_TRACE("drum key " + std::to_string(key));
        const FluidNote fluid = ListenToFluid(*font_->fluid, kDrumBank, kDrumKit, key);
        if (fluid.LoudestDb() < kAudibleDb) continue;
        const Played ours = PlayImported(*font_, -1, key);
        EXPECT_EQ(ours.stats.lostDrums, 0) << "no drum XI maps the key";
        ExpectSoundsWhereFluidSynthDoes(Listen(ours.wave), fluid.whole, "");
    }
}

INSTANTIATE_TEST_SUITE_P(SoundFontImport, SoundFontSoundTest, ::testing::ValuesIn(kFonts), test::CaseName());

// ---- More zones than an XI holds ----------------------------------------------------

constexpr int kZones = 24;
constexpr int kFirstZoneKey = 36;  // zone i plays keys 36 + 2i and the next

double KeyHz(double key)
{
    return 440 * std::exp2((key - 69) / 12);
}

// A looped tone of `hz` with two overtones, of whole periods near enough
// that the loop keeps its pitch to a fraction of a cent.
std::vector<int16_t> Tone(double hz, uint32_t rate)
{
    constexpr double kLoopPoints = 4000;
    constexpr double kPi = 3.14159265358979323846;
    const double periods = std::round(kLoopPoints * hz / rate);
    const auto points = static_cast<size_t>(std::lround(periods * rate / hz));
    std::vector<int16_t> out(points);
    for (size_t i = 0; i < points; ++i) {
        const double phase = 2 * kPi * periods * double(i) / double(points);
        out[i] = static_cast<int16_t>(12000 * (0.6 * std::sin(phase) + 0.3 * std::sin(2 * phase) + 0.1 * std::sin(3 * phase)));
    }
    return out;
}

// One preset of 24 zones of two keys each, every zone its own sample, tuned
// four ways to sound at the pitch of its keys: by the sample's root key, by
// overridingRootKey, by coarse tune from a root three keys off, and by fine
// tune and pitch correction of a sample recorded 30 cents flat.
sf2::Font ManyZoneFont()
{
    constexpr uint32_t kRates[] = {44100, 22050, 32000, 48000};
    sf2::Font f;
    f.instruments.push_back({"Many zones", {}});
    for (int i = 0; i < kZones; ++i) {
        const int key = kFirstZoneKey + 2 * i;
        const uint32_t rate = kRates[i % 4];
        sf2::Sample sample{.name = "Tone " + std::to_string(key), .rate = rate};
        std::vector<sf2::Gen> gens = {sf2::Range(sf2::kKeyRange, key, key + 1), sf2::Value(sf2::kSampleModes, 1)};
        switch (i % 4) {
        case 0: sample.root = static_cast<uint8_t>(key); break;
        case 1: gens.push_back(sf2::Value(sf2::kOverridingRootKey, key)); break;
        case 2:
            sample.root = static_cast<uint8_t>(key - 3);
            gens.push_back(sf2::Value(sf2::kCoarseTune, -3));
            break;
        case 3:
            sample.root = static_cast<uint8_t>(key);
            sample.correction = 20;
            gens.push_back(sf2::Value(sf2::kFineTune, 10));
            break;
        }
        sample.points = Tone(KeyHz(key - (i % 4 == 3 ? 0.3 : 0.0)), rate);
        sample.loopEnd = static_cast<uint32_t>(sample.points.size());
        gens.push_back(sf2::Value(sf2::kSampleId, i));
        f.samples.push_back(sample);
        f.instruments[0].zones.push_back({gens});
    }
    f.presets = {{"Many zones", 0, 0, {{{sf2::Value(sf2::kInstrument, 0)}}}}};
    return f;
}

// Sixteen zones keep their samples; the keys of the others play the
// nearest kept sample, which must still sound at the pitch FluidSynth
// plays the key at.
TEST(SoundFontImportManyZones, EveryKeySoundsAtFluidSynthsPitch)
{
    const fs::path font = fs::temp_directory_path() / ("sevrak-many-zones-" + std::to_string(getpid()) + ".sf2");
    const sf2::Bytes bytes = sf2::Build(ManyZoneFont());
    ASSERT_TRUE(smf::WriteFile(font.string(), bytes));
    ImportedFont& imported = Imported(font.string());
    ASSERT_EQ(imported.problem, "");
    for (int key = kFirstZoneKey; key < kFirstZoneKey + 2 * kZones; ++key) {
        SCOPED_TRACE("key " + std::to_string(key));
        const FluidNote fluid = ListenToFluid(*imported.fluid, 0, 0, key);
        const Played ours = PlayImported(imported, 0, key);
        EXPECT_EQ(ours.samples, kXIMaxSamples);
        const Heard heard = Listen(ours.wave);
        EXPECT_LE(std::abs(CentsApart(heard, fluid.whole)), kToleranceCents) << Describe(heard, fluid);
    }
    std::error_code ec;
    fs::remove(font, ec);
}

} // namespace
} // namespace sevrak
