// Writes the small synthesized patch set a fresh build ships: a dozen
// melodic XI instruments, one drum XI and the gm.svp patch set that maps
// every General MIDI program to them. Everything is made from simple
// waveforms and a fixed-seed noise generator, so every run writes
// byte-identical files. Usage: make-demo-patches OUTPUT_DIR
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "instruments/xi_file.h"

namespace {

using namespace sevrak;

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// ---------------------------------------------------------------------------
// Rates and tuning

constexpr double kRate = 22050.0;    // melodic instruments and membrane drums
constexpr double kHiRate = 44100.0;  // hats and cymbals keep their sizzle
constexpr double kMiddleC = 261.6255653005986;  // MIDI note 60 at A = 440 Hz
// XM note 49 (C-4) plays a rel-0 sample at kXIBaseRate; the converter turns
// MIDI note k into XM note k + 1, so MIDI 60 (XM C-5) plays it at twice that.
constexpr int kXmC4Note = 49;
constexpr int kMidiToXm = 1;
constexpr double kMiddleCPlayRate = 2.0 * kXIBaseRate;

// Cycle lengths (in points at kRate) of the periodic melodic waveforms:
// every loop holds a whole number of these so it joins without a click.
// They are picked so the finetune lands just above a multiple of 8: many
// players use only finetune / 8 (1/16 semitone), and these stay within a
// cent of pitch either way.
constexpr int kCycleMid = 82;    // 268.9 Hz, near middle C
constexpr int kCycleLow = 164;   // an octave lower, for reeds
constexpr int kCycleBass = 328;  // two octaves lower, for the bass
// Ensemble loops hold this many cycles of the centre voice; the detuned
// voices run one cycle more or less, so they drift (about 12 cents) yet
// still close the loop exactly.
constexpr int kEnsembleCycles = 150;

struct Tuning {
    int8_t relativeNote = 0;
    int8_t finetune = 0;  // 1/128 semitone
};

// Splits a shift of s semitones into relative note and finetune.
Tuning TuningFromShift(double s)
{
    int relative = static_cast<int>(std::trunc(s));
    int finetune = static_cast<int>(std::lround((s - relative) * 128.0));
    if (finetune > 127) {
        ++relative;
        finetune -= 128;
    } else if (finetune < -128) {
        --relative;
        finetune += 128;
    }
    return {static_cast<int8_t>(relative), static_cast<int8_t>(finetune)};
}

// A melodic sample synthesized at `rate` with fundamental f0 sounds at
// concert pitch when MIDI 60 plays it back at `rate` * (middle C / f0).
Tuning TuneMelodic(double rate, double f0)
{
    return TuningFromShift(12.0 * std::log2(rate / kMiddleCPlayRate) + 12.0 * std::log2(kMiddleC / f0));
}

// A drum plays at the rate it was synthesized at on its main key.
Tuning TuneDrum(double rate, int mainKey)
{
    const double playRate = kXIBaseRate * std::exp2((mainKey + kMidiToXm - kXmC4Note) / 12.0);
    return TuningFromShift(12.0 * std::log2(rate / playRate));
}

// ---------------------------------------------------------------------------
// Instrument model

constexpr int kMaxSamples = 16;

struct EnvelopePoint {
    uint16_t tick;
    uint16_t level;  // 0..64
};

struct Envelope {
    std::vector<EnvelopePoint> points;
    int sustain = -1;  // point index, -1 for none
};

struct Sample {
    std::string name;
    std::vector<double> data;  // -1..1
    bool sixteenBit = true;
    size_t loopStart = 0;   // in points
    size_t loopLength = 0;  // in points, 0 = one-shot
    Tuning tuning;
    uint8_t volume = 64;
};

struct Instrument {
    std::string name;
    std::vector<Sample> samples;  // an empty Sample is written as a blank slot
    XIKeyMap keyMap{};
    Envelope volume;
    uint16_t fadeout = 0;
};

// ---------------------------------------------------------------------------
// Signal helpers

// A fixed-seed LCG, so the noise is the same on every run.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double Next()  // uniform in -1..1
    {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 23) - 1.0;
    }

private:
    uint32_t state_;
};

// One-pole filters; enough to shape noise and soften edges.
class LowPass {
public:
    LowPass(double cutoff, double rate) : a_(1.0 - std::exp(-kTwoPi * cutoff / rate)) {}
    double operator()(double x) { return y_ += a_ * (x - y_); }

private:
    double a_;
    double y_ = 0.0;
};

class HighPass {
public:
    HighPass(double cutoff, double rate) : low_(cutoff, rate) {}
    double operator()(double x) { return x - low_(x); }

private:
    LowPass low_;
};

size_t Points(double seconds, double rate) { return static_cast<size_t>(std::lround(seconds * rate)); }

double Decay(double t, double tau) { return std::exp(-t / tau); }

// Scales so the first `window` points of the sound as played (running on
// through the loop, if any) have the given RMS, then backs off if that
// would clip. Reading through the loop keeps a short looped tail from being
// judged by its onset alone; a loop that starts within the window counts
// whole, since a chorus loop is louder in some stretches than others.
void NormaliseRms(std::vector<double>& data, size_t loopStart, size_t loopLength, double targetRms, double maxPeak,
                  size_t window)
{
    if (loopLength == 0) window = std::min(window, data.size());
    else if (loopStart < window) window = std::max(window, loopStart + loopLength);
    double sum = 0.0;
    for (size_t i = 0; i < window; ++i) {
        const double v = i < data.size() ? data[i] : data[loopStart + (i - loopStart) % loopLength];
        sum += v * v;
    }
    double peak = 0.0;
    for (double v : data) peak = std::max(peak, std::abs(v));
    if (sum <= 0.0 || peak <= 0.0) return;
    const double gain = std::min(targetRms / std::sqrt(sum / static_cast<double>(window)), maxPeak / peak);
    for (double& v : data) v *= gain;
}

void NormalisePeak(std::vector<double>& data, double peakLevel)
{
    double peak = 0.0;
    for (double v : data) peak = std::max(peak, std::abs(v));
    if (peak <= 0.0) return;
    for (double& v : data) v *= peakLevel / peak;
}

// Short linear ramps so one-shot sounds neither start nor stop with a click.
void FadeEdges(std::vector<double>& data, size_t fadeIn, size_t fadeOut)
{
    fadeIn = std::min(fadeIn, data.size());
    fadeOut = std::min(fadeOut, data.size());
    for (size_t i = 0; i < fadeIn; ++i) data[i] *= static_cast<double>(i) / static_cast<double>(fadeIn);
    for (size_t i = 0; i < fadeOut; ++i)
        data[data.size() - 1 - i] *= static_cast<double>(i) / static_cast<double>(fadeOut);
}

// A sum of harmonics of a cycle `cycle` points long; each harmonic's level
// may change over time (levelAt(h, t)) until `freezeAt` seconds, after
// which the tone is strictly periodic so a loop of whole cycles from there
// on is seamless.
std::vector<double> Harmonics(size_t length, int cycle, int harmonics, double freezeAt,
                              const std::function<double(int, double)>& levelAt,
                              const std::vector<double>& phases = {})
{
    std::vector<double> out(length, 0.0);
    for (int h = 1; h <= harmonics; ++h) {
        const double phase = phases.empty() ? 0.0 : phases[static_cast<size_t>(h - 1)];
        for (size_t i = 0; i < length; ++i) {
            const double t = std::min(static_cast<double>(i) / kRate, freezeAt);
            const double angle = kTwoPi * static_cast<double>(h) * static_cast<double>(i % static_cast<size_t>(cycle)) / cycle;
            out[i] += levelAt(h, t) * std::sin(angle + phase);
        }
    }
    return out;
}

// Several voices of the same harmonic recipe, each a whole number of cycles per
// loop (kEnsembleCycles + offset), with random phases: a chorus that
// repeats exactly once per loop.
std::vector<double> Ensemble(int cycle, const std::vector<int>& voiceOffsets, int harmonics,
                             const std::function<double(int)>& level, uint32_t seed)
{
    const size_t loop = static_cast<size_t>(cycle) * kEnsembleCycles;
    std::vector<double> out(loop, 0.0);
    Noise random(seed);
    for (int offset : voiceOffsets) {
        const double cycles = kEnsembleCycles + offset;
        for (int h = 1; h <= harmonics; ++h) {
            const double phase = kPi * random.Next();
            const double a = level(h);
            // h * cycles whole turns per loop, so the wave closes exactly
            const double step = kTwoPi * h * cycles / static_cast<double>(loop);
            for (size_t i = 0; i < loop; ++i) out[i] += a * std::sin(step * static_cast<double>(i) + phase);
        }
    }
    return out;
}

// Makes noise that repeats seamlessly: the filter runs over the noise twice
// and only the second pass is kept, so its state at the end of the loop
// leads into the start.
std::vector<double> LoopedFilteredNoise(size_t length, double lowCut, double highCut, double rate, uint32_t seed)
{
    Noise random(seed);
    std::vector<double> white(length);
    for (double& v : white) v = random.Next();
    LowPass low(highCut, rate);
    HighPass high(lowCut, rate);
    std::vector<double> out(length);
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < length; ++i) out[i] = high(low(white[i]));
    return out;
}

// ---------------------------------------------------------------------------
// Melodic instruments

constexpr double kMelodicRms = 0.2;       // common loudness of the melodic set
constexpr double kMelodicPeak = 0.95;
constexpr double kLoudnessWindow = 0.3;   // seconds of the body that set the level

Sample MelodicSample(std::string name, std::vector<double> data, size_t loopStart, size_t loopLength, double f0)
{
    NormaliseRms(data, loopStart, loopLength, kMelodicRms, kMelodicPeak, Points(kLoudnessWindow, kRate));
    Sample s;
    s.name = std::move(name);
    s.data = std::move(data);
    s.loopStart = loopStart;
    s.loopLength = loopLength;
    s.tuning = TuneMelodic(kRate, f0);
    return s;
}

Instrument Melodic(std::string name, Sample sample, Envelope volume, uint16_t fadeout)
{
    Instrument inst;
    inst.name = std::move(name);
    inst.samples.push_back(std::move(sample));
    inst.volume = std::move(volume);
    inst.fadeout = fadeout;
    return inst;
}

// Bright attack whose upper harmonics die first, a hammer thump, then a
// looped tail; the envelope decays to silence even while the key is held.
Instrument Piano()
{
    constexpr double kBody = 0.5;  // seconds before the tone freezes into the loop
    constexpr int kLoopCycles = 8;
    const size_t loopStart = Points(kBody, kRate);
    const size_t length = loopStart + kLoopCycles * kCycleMid;
    std::vector<double> data = Harmonics(length, kCycleMid, 20, kBody, [](int h, double t) {
        const double strike = std::abs(std::sin(kPi * h / 7.5));  // hammer near 1/7 of the string
        return strike / std::pow(h, 1.1) * Decay(t, 0.9 / (1.0 + 0.5 * (h - 1)));
    });
    Noise random(0x5EED0001);
    LowPass thumpFilter(1200.0, kRate);
    for (size_t i = 0; i < Points(0.03, kRate); ++i)
        data[i] += 0.6 * thumpFilter(random.Next()) * Decay(static_cast<double>(i) / kRate, 0.008);
    FadeEdges(data, Points(0.001, kRate), 0);
    Envelope env{{{0, 64}, {4, 58}, {16, 46}, {40, 32}, {80, 20}, {140, 10}, {220, 3}, {300, 0}}};
    return Melodic("Demo Piano", MelodicSample("piano 22k", std::move(data), loopStart, kLoopCycles * kCycleMid,
                                               kRate / kCycleMid),
                   env, 2048);
}

// Mallet tone with the 4th and 10th overtones of a tuned bar, which ring
// briefly over a sine-like tail.
Instrument Bell()
{
    constexpr double kBody = 0.4;
    constexpr int kLoopCycles = 4;
    const size_t loopStart = Points(kBody, kRate);
    const size_t length = loopStart + kLoopCycles * kCycleMid;
    std::vector<double> data = Harmonics(length, kCycleMid, 10, kBody, [](int h, double t) {
        switch (h) {
        case 1: return 1.0 * Decay(t, 1.5);
        case 3: return 0.15 * Decay(t, 0.3);
        case 4: return 0.5 * Decay(t, 0.2);
        case 10: return 0.3 * Decay(t, 0.05);
        default: return 0.0;
        }
    });
    Noise random(0x5EED0002);
    HighPass clickFilter(2000.0, kRate);
    for (size_t i = 0; i < Points(0.01, kRate); ++i)
        data[i] += 0.4 * clickFilter(random.Next()) * Decay(static_cast<double>(i) / kRate, 0.002);
    FadeEdges(data, Points(0.0005, kRate), 0);
    Envelope env{{{0, 64}, {10, 50}, {40, 30}, {90, 14}, {160, 5}, {240, 0}}};
    return Melodic("Demo Bell", MelodicSample("bell 22k", std::move(data), loopStart, kLoopCycles * kCycleMid,
                                              kRate / kCycleMid),
                   env, 1024);
}

// Drawbar-style footages on one looped cycle; sustains until released.
Instrument Organ()
{
    // 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'
    const std::array<std::pair<int, double>, 7> drawbars{
        {{1, 1.0}, {2, 0.8}, {3, 0.5}, {4, 0.5}, {5, 0.15}, {6, 0.3}, {8, 0.25}}};
    std::vector<double> data = Harmonics(kCycleMid, kCycleMid, 8, 0.0, [&](int h, double) {
        for (const auto& [harmonic, level] : drawbars)
            if (harmonic == h) return level;
        return 0.0;
    });
    Envelope env{{{0, 0}, {1, 64}, {6, 60}}, 2};
    return Melodic("Demo Organ", MelodicSample("organ 22k", std::move(data), 0, kCycleMid, kRate / kCycleMid), env,
                   3072);
}

// Karplus-Strong plucked string: a burst of noise recirculates through a
// delay line and a two-point average, which loses the highs first.
Instrument Guitar()
{
    constexpr int kDelay = 151;          // the average adds half a point: period 151.5 (see kCycleMid on tuning)
    constexpr double kLoss = 0.998;      // per pass, sets the overall decay
    constexpr double kPickPosition = 0.2;
    const double f0 = kRate / (kDelay + 0.5);
    const size_t length = Points(1.8, kRate);

    Noise random(0x5EED0003);
    LowPass soften(5000.0, kRate);
    std::vector<double> excitation(kDelay);
    for (double& v : excitation) v = soften(random.Next());
    // Plucking away from the bridge cancels some harmonics, like a pick.
    const int pick = static_cast<int>(kDelay * kPickPosition);
    std::vector<double> data(length, 0.0);
    double mean = 0.0;
    for (int i = 0; i < kDelay; ++i) {
        data[static_cast<size_t>(i)] = excitation[static_cast<size_t>(i)] - (i >= pick ? excitation[static_cast<size_t>(i - pick)] : 0.0);
        mean += data[static_cast<size_t>(i)] / kDelay;
    }
    for (int i = 0; i < kDelay; ++i) data[static_cast<size_t>(i)] -= mean;  // no DC thump
    for (size_t i = kDelay; i < length; ++i) {
        const double older = i >= kDelay + 1 ? data[i - kDelay - 1] : 0.0;
        data[i] = kLoss * 0.5 * (data[i - kDelay] + older);
    }
    FadeEdges(data, Points(0.001, kRate), Points(0.25, kRate));
    Envelope env{{{0, 64}, {20, 58}, {60, 44}, {120, 24}, {200, 0}}};
    return Melodic("Demo Guitar", MelodicSample("guitar 22k", std::move(data), 0, 0, f0), env, 1536);
}

// Round bass: mostly fundamental, a little edge in the attack that
// mellows quickly, then a looped tail under a long decay.
Instrument Bass()
{
    constexpr double kBody = 0.25;
    constexpr int kLoopCycles = 2;
    const size_t loopStart = Points(kBody, kRate);
    const size_t length = loopStart + kLoopCycles * kCycleBass;
    std::vector<double> data = Harmonics(length, kCycleBass, 10, kBody, [](int h, double t) {
        const double steady = h == 1 ? 1.0 : h == 2 ? 0.45 : h == 3 ? 0.18 : 0.06 / h;
        const double pluck = h >= 3 ? 0.5 / h * Decay(t, 0.06) : 0.0;
        return steady + pluck;
    });
    FadeEdges(data, Points(0.002, kRate), 0);
    Envelope env{{{0, 64}, {10, 54}, {40, 40}, {100, 26}, {180, 14}, {260, 0}}};
    return Melodic("Demo Bass", MelodicSample("bass 22k", std::move(data), loopStart, kLoopCycles * kCycleBass,
                                              kRate / kCycleBass),
                   env, 2048);
}

// Three slightly detuned sawtooth voices with a soft top: slow attack,
// sustains while held, fades out on release.
Instrument Strings()
{
    std::vector<double> data = Ensemble(kCycleMid, {-1, 0, 1}, 24, [](int h) {
        return 1.0 / h / (1.0 + std::pow(h / 8.0, 2.0));
    }, 0x5EED0004);
    const size_t loop = data.size();
    Envelope env{{{0, 0}, {10, 30}, {20, 52}, {30, 64}}, 3};
    return Melodic("Demo Strings", MelodicSample("strings 22k", std::move(data), 0, loop, kRate / kCycleMid), env,
                   1024);
}

// Two brass voices detuned by a few cents; the upper harmonics open up during
// the attack, as a lip-buzzed tone does.
Instrument Brass()
{
    constexpr double kBody = 0.12;
    constexpr int kHarmonics = 16;
    std::vector<double> steady = Ensemble(kCycleMid, {-1, 1}, kHarmonics, [](int h) {
        return std::pow(h, -0.7) * std::exp(-h / 8.0);
    }, 0x5EED0005);
    // The attack is a brightening of the same waveform: a time-varying
    // low-pass over the loop's start, read cyclically so it leads in.
    const size_t loop = steady.size();
    const size_t attack = Points(kBody, kRate);
    std::vector<double> data(attack + loop);
    double y = 0.0;
    for (size_t i = 0; i < attack; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double cutoff = 300.0 + 6000.0 * (t / kBody) * (t / kBody);
        const double a = 1.0 - std::exp(-kTwoPi * cutoff / kRate);
        const double x = steady[(i + loop - attack % loop) % loop];
        y += a * (x - y);
        const double mix = t / kBody;  // cross into the unfiltered tone
        data[i] = (1.0 - mix) * y + mix * x;
    }
    std::copy(steady.begin(), steady.end(), data.begin() + static_cast<std::ptrdiff_t>(attack));
    FadeEdges(data, Points(0.003, kRate), 0);
    Envelope env{{{0, 0}, {2, 64}, {8, 54}}, 2};
    return Melodic("Demo Brass", MelodicSample("brass 22k", std::move(data), attack, loop, kRate / kCycleMid), env,
                   2048);
}

// Reedy: odd harmonics strong, even ones weaker, on one looped cycle an
// octave below middle C; a breathy onset.
Instrument Reed()
{
    constexpr double kBody = 0.06;
    const size_t loopStart = Points(kBody, kRate);
    const size_t length = loopStart + kCycleLow;
    std::vector<double> data = Harmonics(length, kCycleLow, 20, kBody, [](int h, double) {
        const double level = (h % 2 == 1 ? 1.0 : 0.35) / h;
        return level / (1.0 + std::pow(h / 10.0, 2.0));
    });
    Noise random(0x5EED0006);
    LowPass breathFilter(2500.0, kRate);
    for (size_t i = 0; i < loopStart; ++i) {
        const double t = static_cast<double>(i) / kRate;
        data[i] = data[i] * (t / kBody) + 0.15 * breathFilter(random.Next()) * (1.0 - t / kBody);
    }
    Envelope env{{{0, 0}, {3, 64}, {8, 58}}, 2};
    return Melodic("Demo Reed", MelodicSample("reed 22k", std::move(data), loopStart, kCycleLow, kRate / kCycleLow),
                   env, 2048);
}

// Nearly a sine, with a puff of breath noise ("chiff") before the loop.
Instrument Flute()
{
    constexpr double kBody = 0.1;
    const size_t loopStart = Points(kBody, kRate);
    const size_t length = loopStart + kCycleMid;
    std::vector<double> data = Harmonics(length, kCycleMid, 3, kBody, [](int h, double) {
        return h == 1 ? 1.0 : h == 2 ? 0.12 : 0.05;
    });
    Noise random(0x5EED0007);
    HighPass chiffLow(800.0, kRate);
    LowPass chiffHigh(4000.0, kRate);
    for (size_t i = 0; i < loopStart; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double rise = std::min(1.0, t / (0.6 * kBody));
        data[i] = data[i] * rise + 0.35 * chiffHigh(chiffLow(random.Next())) * Decay(t, 0.025);
    }
    FadeEdges(data, Points(0.002, kRate), 0);
    Envelope env{{{0, 0}, {4, 60}, {8, 64}}, 2};
    return Melodic("Demo Flute", MelodicSample("flute 22k", std::move(data), loopStart, kCycleMid, kRate / kCycleMid),
                   env, 2048);
}

// Band-limited square (odd harmonics, smoothed so it does not ring).
Instrument Lead()
{
    constexpr int kHarmonics = 21;
    std::vector<double> data = Harmonics(kCycleMid, kCycleMid, kHarmonics, 0.0, [](int h, double) {
        if (h % 2 == 0) return 0.0;
        const double x = kPi * h / (kHarmonics + 1);
        return std::sin(x) / x / h;  // Lanczos smoothing of 1/h
    });
    Envelope env{{{0, 64}, {4, 60}}, 1};
    return Melodic("Demo Lead", MelodicSample("lead 22k", std::move(data), 0, kCycleMid, kRate / kCycleMid), env, 3072);
}

// Soft, mostly low harmonics in three drifting voices, very slow attack
// and a long release.
Instrument Pad()
{
    std::vector<double> data = Ensemble(kCycleMid, {-1, 0, 1}, 8, [](int h) {
        return h == 2 ? 0.35 : 1.0 / (h * h);
    }, 0x5EED0008);
    const size_t loop = data.size();
    Envelope env{{{0, 0}, {20, 32}, {45, 58}, {60, 64}}, 3};
    return Melodic("Demo Pad", MelodicSample("pad 22k", std::move(data), 0, loop, kRate / kCycleMid), env, 768);
}

// A loop of soft band-passed noise for the sound effects: surf, breath,
// wind, applause. 8-bit is plenty for noise.
Instrument NoiseFx()
{
    constexpr size_t kLoop = 16384;
    std::vector<double> data = LoopedFilteredNoise(kLoop, 150.0, 3500.0, kRate, 0x5EED0009);
    Sample s = MelodicSample("noise 22k", std::move(data), 0, kLoop, kMiddleC);  // unpitched: plays at its rate on C
    s.sixteenBit = false;
    Envelope env{{{0, 0}, {10, 64}}, 1};
    return Melodic("Demo Noise", std::move(s), env, 1024);
}

// ---------------------------------------------------------------------------
// Drums

struct Drum {
    const char* name;
    double rate;
    int mainKey;           // the key whose pitch is the synthesized one
    double level;          // peak level; drums sit a bit above the melodic set
    bool sixteenBit;
    std::vector<double> data;
};

Drum Kick()
{
    const size_t length = Points(0.45, kRate);
    std::vector<double> data(length);
    double phase = 0.0;
    Noise random(0x5EED0101);
    LowPass click(3000.0, kRate);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double freq = 48.0 + 110.0 * Decay(t, 0.035);  // sine sweeping down
        phase += kTwoPi * freq / kRate;
        data[i] = std::sin(phase) * Decay(t, 0.16) + 0.3 * click(random.Next()) * Decay(t, 0.003);
    }
    FadeEdges(data, 0, Points(0.05, kRate));
    return {"kick", kRate, 36, 0.98, true, std::move(data)};
}

Drum SideStick()
{
    const size_t length = Points(0.08, kRate);
    std::vector<double> data(length);
    Noise random(0x5EED0102);
    HighPass crack(1500.0, kRate);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double body = 0.7 * std::sin(kTwoPi * 820.0 * t) + 0.5 * std::sin(kTwoPi * 1730.0 * t);
        data[i] = body * Decay(t, 0.012) + 0.8 * crack(random.Next()) * Decay(t, 0.003);
    }
    FadeEdges(data, 0, Points(0.01, kRate));
    return {"side stick", kRate, 37, 0.75, true, std::move(data)};
}

Drum Snare()
{
    const size_t length = Points(0.3, kRate);
    std::vector<double> data(length);
    Noise random(0x5EED0103);
    HighPass wires(1200.0, kRate);
    LowPass soft(8000.0, kRate);
    double phase1 = 0.0;
    double phase2 = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double drop = 1.0 + 0.3 * Decay(t, 0.01);
        phase1 += kTwoPi * 185.0 * drop / kRate;
        phase2 += kTwoPi * 330.0 * drop / kRate;
        const double tone = (0.8 * std::sin(phase1) + 0.4 * std::sin(phase2)) * Decay(t, 0.045);
        const double noise = soft(wires(random.Next())) * Decay(t, 0.09);
        data[i] = tone + 1.1 * noise;
    }
    FadeEdges(data, 0, Points(0.04, kRate));
    return {"snare", kRate, 38, 0.95, true, std::move(data)};
}

Drum Clap()
{
    constexpr std::array<double, 4> kBursts{0.0, 0.011, 0.021, 0.033};  // several hands, not quite together
    const size_t length = Points(0.3, kRate);
    std::vector<double> data(length);
    Noise random(0x5EED0104);
    HighPass low(900.0, kRate);
    LowPass high(3000.0, kRate);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        double amp = 0.0;
        for (double start : kBursts)
            if (t >= start) amp = std::max(amp, Decay(t - start, 0.004));
        if (t >= kBursts.back()) amp = std::max(amp, 0.5 * Decay(t - kBursts.back(), 0.06));
        data[i] = high(low(random.Next())) * amp;
    }
    FadeEdges(data, 0, Points(0.03, kRate));
    return {"hand clap", kRate, 39, 0.9, false, std::move(data)};
}

// Six detuned square waves through a steep high-pass: the classic metallic
// source for hats, with some noise on top.
std::vector<double> MetallicNoise(size_t length, double rate, uint32_t seed)
{
    constexpr std::array<double, 6> kRatios{1.0, 1.4826, 1.8004, 2.5459, 2.6323, 3.8936};
    constexpr double kBase = 410.0;
    Noise random(seed);
    HighPass first(6000.0, rate);
    HighPass second(6000.0, rate);
    std::vector<double> out(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        double sum = 0.0;
        for (double ratio : kRatios) sum += std::sin(kTwoPi * kBase * ratio * t) >= 0.0 ? 1.0 : -1.0;
        out[i] = second(first(sum / kRatios.size() + 0.7 * random.Next()));
    }
    return out;
}

Drum HiHat(bool open)
{
    const double seconds = open ? 0.7 : 0.1;
    const double tau = open ? 0.22 : 0.02;
    const size_t length = Points(seconds, kHiRate);
    std::vector<double> data = MetallicNoise(length, kHiRate, open ? 0x5EED0106 : 0x5EED0105);
    for (size_t i = 0; i < length; ++i) data[i] *= Decay(static_cast<double>(i) / kHiRate, tau);
    FadeEdges(data, Points(0.0005, kHiRate), Points(open ? 0.1 : 0.02, kHiRate));
    if (open) return {"open hi-hat", kHiRate, 46, 0.6, false, std::move(data)};
    return {"closed hi-hat", kHiRate, 42, 0.65, false, std::move(data)};
}

// A struck membrane: sine gliding down to its pitch, plus a soft thump.
std::vector<double> TomSound(double pitch, double seconds, uint32_t seed)
{
    const size_t length = Points(seconds, kRate);
    std::vector<double> data(length);
    Noise random(seed);
    LowPass thump(1500.0, kRate);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        phase += kTwoPi * pitch * (1.0 + 0.5 * Decay(t, 0.03)) / kRate;
        data[i] = (std::sin(phase) + 0.2 * std::sin(2.0 * phase)) * Decay(t, 0.18)
                + 0.3 * thump(random.Next()) * Decay(t, 0.01);
    }
    FadeEdges(data, 0, Points(0.08, kRate));
    return data;
}

Drum LowTom() { return {"low tom", kRate, 43, 0.75, true, TomSound(95.0, 0.6, 0x5EED0107)}; }
Drum MidTom() { return {"mid tom", kRate, 47, 0.75, true, TomSound(130.0, 0.55, 0x5EED0108)}; }
Drum HighTom() { return {"high tom", kRate, 50, 0.75, true, TomSound(170.0, 0.5, 0x5EED0109)}; }

Drum Crash()
{
    const size_t length = Points(1.8, kHiRate);
    Noise random(0x5EED010A);
    HighPass first(3000.0, kHiRate);
    HighPass second(1500.0, kHiRate);
    LowPass top(14000.0, kHiRate);
    std::vector<double> shimmer = MetallicNoise(length, kHiRate, 0x5EED010B);
    std::vector<double> data(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kHiRate;
        const double wash = top(second(first(random.Next())));
        data[i] = (wash + 0.5 * shimmer[i]) * (0.4 * Decay(t, 0.08) + 0.6 * Decay(t, 0.6));
    }
    FadeEdges(data, Points(0.001, kHiRate), Points(0.3, kHiRate));
    return {"crash", kHiRate, 49, 0.7, true, std::move(data)};
}

Drum Ride()
{
    // inharmonic overtones of a thick cymbal's bell and bow
    constexpr std::array<std::pair<double, double>, 5> kOvertones{
        {{525.0, 0.3}, {1495.0, 0.5}, {2240.0, 0.35}, {3290.0, 0.4}, {5120.0, 0.25}}};
    const size_t length = Points(1.5, kHiRate);
    Noise random(0x5EED010C);
    HighPass hiss(5000.0, kHiRate);
    std::vector<double> data(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kHiRate;
        double ping = 0.0;
        for (const auto& [freq, level] : kOvertones) ping += level * std::sin(kTwoPi * freq * t);
        const double tick = 1.0 + 2.0 * Decay(t, 0.004);  // the stick's attack
        data[i] = (0.5 * ping + 0.6 * hiss(random.Next()) * tick) * Decay(t, 0.7);
    }
    FadeEdges(data, Points(0.0005, kHiRate), Points(0.3, kHiRate));
    return {"ride", kHiRate, 51, 0.55, true, std::move(data)};
}

Drum Tambourine()
{
    const size_t length = Points(0.35, kHiRate);
    Noise random(0x5EED010D);
    HighPass low(5000.0, kHiRate);
    std::vector<double> data(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kHiRate;
        // jingles ring at a few high frequencies; a second shake follows
        const double jingles = std::sin(kTwoPi * 6100.0 * t) + 0.7 * std::sin(kTwoPi * 7900.0 * t)
                             + 0.5 * std::sin(kTwoPi * 9300.0 * t);
        const double amp = Decay(t, 0.06) + (t > 0.03 ? 0.5 * Decay(t - 0.03, 0.08) : 0.0);
        data[i] = (0.3 * jingles + low(random.Next())) * amp;
    }
    FadeEdges(data, Points(0.0005, kHiRate), Points(0.05, kHiRate));
    return {"tambourine", kHiRate, 54, 0.6, false, std::move(data)};
}

Drum Cowbell()
{
    const size_t length = Points(0.4, kRate);
    std::vector<double> data(length);
    LowPass mellow(3500.0, kRate);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // two square-ish tones a little over a fifth from each other
        const double a = std::sin(kTwoPi * 562.0 * t) >= 0.0 ? 1.0 : -1.0;
        const double b = std::sin(kTwoPi * 845.0 * t) >= 0.0 ? 1.0 : -1.0;
        data[i] = mellow(a + b) * (0.6 * Decay(t, 0.015) + 0.4 * Decay(t, 0.12));
    }
    FadeEdges(data, Points(0.0005, kRate), Points(0.05, kRate));
    return {"cowbell", kRate, 56, 0.6, true, std::move(data)};
}

Drum Shaker()
{
    const size_t length = Points(0.12, kHiRate);
    Noise random(0x5EED010E);
    HighPass low(4000.0, kHiRate);
    std::vector<double> data(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kHiRate;
        const double amp = std::min(1.0, t / 0.012) * Decay(t, 0.03);  // beads swing in, then settle
        data[i] = low(random.Next()) * amp;
    }
    FadeEdges(data, 0, Points(0.02, kHiRate));
    return {"shaker", kHiRate, 70, 0.5, false, std::move(data)};
}

Drum WoodBlock()
{
    const size_t length = Points(0.1, kRate);
    std::vector<double> data(length);
    for (size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kRate;
        data[i] = (std::sin(kTwoPi * 1250.0 * t) + 0.3 * std::sin(kTwoPi * 3400.0 * t)) * Decay(t, 0.018);
    }
    FadeEdges(data, Points(0.0003, kRate), Points(0.02, kRate));
    return {"wood block", kRate, 76, 0.7, true, std::move(data)};
}

// Drum sample numbers in the drum XI; 0 is the empty slot.
enum DrumSlot : uint8_t {
    kSilent = 0,
    kKick, kSideStick, kSnare, kClap, kClosedHat, kOpenHat, kLowTom, kMidTom, kHighTom,
    kCrash, kRide, kTambourine, kCowbell, kShaker, kWoodBlock,
    kDrumSlots
};

// General MIDI percussion keys 35..81 and the sound each one plays; the
// less common keys borrow the nearest sound we have.
constexpr std::array<std::pair<int, DrumSlot>, 47> kDrumKeys{{
    {35, kKick}, {36, kKick}, {37, kSideStick}, {38, kSnare}, {39, kClap}, {40, kSnare},
    {41, kLowTom}, {42, kClosedHat}, {43, kLowTom}, {44, kClosedHat}, {45, kLowTom}, {46, kOpenHat},
    {47, kMidTom}, {48, kMidTom}, {49, kCrash}, {50, kHighTom}, {51, kRide}, {52, kCrash},
    {53, kRide}, {54, kTambourine}, {55, kCrash}, {56, kCowbell}, {57, kCrash},
    {58, kTambourine},                                                // vibraslap: a rattle
    {59, kRide},
    {60, kHighTom}, {61, kHighTom}, {62, kHighTom}, {63, kHighTom}, {64, kHighTom},  // bongos, congas
    {65, kHighTom}, {66, kHighTom},                                   // timbales
    {67, kCowbell}, {68, kCowbell},                                   // agogo: a higher cowbell
    {69, kShaker}, {70, kShaker},                                     // cabasa, maracas
    {71, kWoodBlock}, {72, kWoodBlock},                               // whistles: a short pitched tone
    {73, kShaker}, {74, kShaker},                                     // guiro: a scrape
    {75, kWoodBlock}, {76, kWoodBlock}, {77, kWoodBlock},             // claves, wood blocks
    {78, kWoodBlock}, {79, kWoodBlock},                               // cuica
    {80, kCowbell}, {81, kCowbell},                                   // triangle: a high metallic ping
}};

Instrument Drums()
{
    std::vector<Drum> drums;  // in DrumSlot order from kKick
    drums.push_back(Kick());
    drums.push_back(SideStick());
    drums.push_back(Snare());
    drums.push_back(Clap());
    drums.push_back(HiHat(false));
    drums.push_back(HiHat(true));
    drums.push_back(LowTom());
    drums.push_back(MidTom());
    drums.push_back(HighTom());
    drums.push_back(Crash());
    drums.push_back(Ride());
    drums.push_back(Tambourine());
    drums.push_back(Cowbell());
    drums.push_back(Shaker());
    drums.push_back(WoodBlock());
    static_assert(kDrumSlots <= kMaxSamples);

    Instrument inst;
    inst.name = "Demo Drums";
    inst.samples.emplace_back();  // slot 0 stays empty: unmapped keys play nothing
    for (Drum& drum : drums) {
        NormalisePeak(drum.data, drum.level);
        Sample s;
        s.name = drum.name;
        s.data = std::move(drum.data);
        s.sixteenBit = drum.sixteenBit;
        s.tuning = TuneDrum(drum.rate, drum.mainKey);
        inst.samples.push_back(std::move(s));
    }
    for (const auto& [key, slot] : kDrumKeys) inst.keyMap[static_cast<size_t>(key)] = slot;
    // One-shot samples end by themselves; the envelope only has to be on so
    // a key-off does not cut them, and no fadeout lets cymbals ring out.
    inst.volume = Envelope{{{0, 64}, {1, 64}}};
    inst.fadeout = 0;
    return inst;
}

// ---------------------------------------------------------------------------
// XI writing

XISampleHeader SampleHeaderOf(const Sample& s)
{
    XISampleHeader h{};
    if (s.data.empty()) return h;  // the blank slot of a drum set
    const size_t width = s.sixteenBit ? 2 : 1;
    h.length = static_cast<uint32_t>(s.data.size() * width);
    h.loopStart = static_cast<uint32_t>(s.loopStart * width);
    h.loopLength = static_cast<uint32_t>(s.loopLength * width);
    h.volume = s.volume;
    h.finetune = s.tuning.finetune;
    h.type = static_cast<uint8_t>((s.loopLength > 0 ? XISampleHeader::kLoopForward : 0) |
                                  (s.sixteenBit ? XISampleHeader::k16Bit : 0));
    h.panning = kXICentrePanning;
    h.relativeNote = s.tuning.relativeNote;
    SetXIName(h.name, s.name);
    return h;
}

// Quantises and delta-codes the points.
void AppendSampleData(const Sample& s, std::vector<uint8_t>& out)
{
    XIDeltaEncoder encoder(s.sixteenBit);
    const double full = s.sixteenBit ? 32767.0 : 127.0;
    for (double v : s.data) encoder.Append(static_cast<int32_t>(std::lround(std::clamp(v, -1.0, 1.0) * full)), out);
}

std::vector<uint8_t> EncodeXi(const Instrument& inst)
{
    XIHeader h = NewXIHeader(inst.name, static_cast<uint16_t>(inst.samples.size()));
    std::copy(inst.keyMap.begin(), inst.keyMap.end(), h.keyMap);
    const Envelope& env = inst.volume;
    const size_t points = std::min(env.points.size(), kXIEnvelopePoints);
    for (size_t i = 0; i < points; ++i) {
        h.volumeEnvelope[i].x = env.points[i].tick;
        h.volumeEnvelope[i].y = env.points[i].level;
    }
    h.volumePoints = static_cast<uint8_t>(points);
    h.volumeSustain = static_cast<uint8_t>(env.sustain >= 0 ? env.sustain : 0);
    if (points > 0)
        h.volumeType = static_cast<uint8_t>(XIHeader::kEnvelopeOn | (env.sustain >= 0 ? XIHeader::kEnvelopeSustain : 0));
    h.fadeout = inst.fadeout;  // no auto-vibrato: the converter adds vibrato from the mod wheel

    std::vector<XISampleHeader> headers;
    for (const Sample& s : inst.samples) headers.push_back(SampleHeaderOf(s));
    std::vector<uint8_t> out;
    AppendXIHeaders(h, headers, out);
    for (const Sample& s : inst.samples) AppendSampleData(s, out);
    return out;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// ---------------------------------------------------------------------------
// The patch set

constexpr int kPrograms = 128;
constexpr int kFamilySize = 8;

constexpr std::array<const char*, kPrograms> kProgramNames{
    "Acoustic Grand Piano", "Bright Acoustic Piano", "Electric Grand Piano", "Honky-tonk Piano",
    "Electric Piano 1", "Electric Piano 2", "Harpsichord", "Clavi",
    "Celesta", "Glockenspiel", "Music Box", "Vibraphone", "Marimba", "Xylophone", "Tubular Bells", "Dulcimer",
    "Drawbar Organ", "Percussive Organ", "Rock Organ", "Church Organ", "Reed Organ", "Accordion", "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)", "Acoustic Guitar (steel)", "Electric Guitar (jazz)", "Electric Guitar (clean)",
    "Electric Guitar (muted)", "Overdriven Guitar", "Distortion Guitar", "Guitar Harmonics",
    "Acoustic Bass", "Electric Bass (finger)", "Electric Bass (pick)", "Fretless Bass", "Slap Bass 1",
    "Slap Bass 2", "Synth Bass 1", "Synth Bass 2",
    "Violin", "Viola", "Cello", "Contrabass", "Tremolo Strings", "Pizzicato Strings", "Orchestral Harp", "Timpani",
    "String Ensemble 1", "String Ensemble 2", "Synth Strings 1", "Synth Strings 2", "Choir Aahs", "Voice Oohs",
    "Synth Voice", "Orchestra Hit",
    "Trumpet", "Trombone", "Tuba", "Muted Trumpet", "French Horn", "Brass Section", "Synth Brass 1",
    "Synth Brass 2",
    "Soprano Sax", "Alto Sax", "Tenor Sax", "Baritone Sax", "Oboe", "English Horn", "Bassoon", "Clarinet",
    "Piccolo", "Flute", "Recorder", "Pan Flute", "Blown Bottle", "Shakuhachi", "Whistle", "Ocarina",
    "Lead 1 (square)", "Lead 2 (sawtooth)", "Lead 3 (calliope)", "Lead 4 (chiff)", "Lead 5 (charang)",
    "Lead 6 (voice)", "Lead 7 (fifths)", "Lead 8 (bass + lead)",
    "Pad 1 (new age)", "Pad 2 (warm)", "Pad 3 (polysynth)", "Pad 4 (choir)", "Pad 5 (bowed)", "Pad 6 (metallic)",
    "Pad 7 (halo)", "Pad 8 (sweep)",
    "FX 1 (rain)", "FX 2 (soundtrack)", "FX 3 (crystal)", "FX 4 (atmosphere)", "FX 5 (brightness)",
    "FX 6 (goblins)", "FX 7 (echoes)", "FX 8 (sci-fi)",
    "Sitar", "Banjo", "Shamisen", "Koto", "Kalimba", "Bag pipe", "Fiddle", "Shanai",
    "Tinkle Bell", "Agogo", "Steel Drums", "Woodblock", "Taiko Drum", "Melodic Tom", "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise", "Breath Noise", "Seashore", "Bird Tweet", "Telephone Ring", "Helicopter", "Applause",
    "Gunshot",
};

// The XI that plays each family of eight programs.
constexpr std::array<const char*, kPrograms / kFamilySize> kFamilyInstrument{
    "piano.xi",    // piano
    "bell.xi",     // chromatic percussion
    "organ.xi",    // organ
    "guitar.xi",   // guitar
    "bass.xi",     // bass
    "strings.xi",  // strings
    "strings.xi",  // ensemble
    "brass.xi",    // brass
    "reed.xi",     // reed
    "flute.xi",    // pipe
    "lead.xi",     // synth lead
    "pad.xi",      // synth pad
    "pad.xi",      // synth effects
    "guitar.xi",   // ethnic: mostly plucked
    "bell.xi",     // percussive: pitched strikes
    "noise.xi",    // sound effects
};

constexpr int kChromaticPercussion = 1;
constexpr int kPercussive = 14;
constexpr int kTimpani = 47;
constexpr int kOrchestraHit = 55;
constexpr int kModSens = 2;
constexpr int kDrumChannel = 10;

// Struck and plucked-at-once sounds get no mod-wheel vibrato.
int ModSensFor(int program)
{
    const int family = program / kFamilySize;
    const bool percussive = family == kChromaticPercussion || family == kPercussive || program == kTimpani
                         || program == kOrchestraHit;
    return percussive ? 0 : kModSens;
}

std::string PatchSetText()
{
    std::string text = "[Patches]\n";
    for (int p = 0; p < kPrograms; ++p) {
        const std::string n = std::to_string(p);
        text += "Name" + n + "=" + kProgramNames[static_cast<size_t>(p)] + "\n";
        text += "Inst" + n + "=" + kFamilyInstrument[static_cast<size_t>(p / kFamilySize)] + "\n";
        text += "ModSens" + n + "=" + std::to_string(ModSensFor(p)) + "\n";
    }
    text += "DrumChan=" + std::to_string(kDrumChannel) + "\n";
    text += "DrumInst1=drums.xi\n";
    text += "DrumInst2=\n";
    text += "DrumInst3=\n";
    text += "DrumInst4=\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-demo-patches OUTPUT_DIR\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "make-demo-patches: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }

    const std::vector<std::pair<const char*, std::function<Instrument()>>> instruments{
        {"piano.xi", Piano},   {"bell.xi", Bell},   {"organ.xi", Organ},   {"guitar.xi", Guitar},
        {"bass.xi", Bass},     {"strings.xi", Strings}, {"brass.xi", Brass}, {"reed.xi", Reed},
        {"flute.xi", Flute},   {"lead.xi", Lead},   {"pad.xi", Pad},       {"noise.xi", NoiseFx},
        {"drums.xi", Drums},
    };
    for (const auto& [file, make] : instruments) {
        if (!WriteFile(dir / file, EncodeXi(make()))) {
            std::fprintf(stderr, "make-demo-patches: cannot write %s\n", (dir / file).c_str());
            return 1;
        }
    }
    const std::string text = PatchSetText();
    if (!WriteFile(dir / "gm.svp", std::vector<uint8_t>(text.begin(), text.end()))) {
        std::fprintf(stderr, "make-demo-patches: cannot write %s\n", (dir / "gm.svp").c_str());
        return 1;
    }
    return 0;
}
