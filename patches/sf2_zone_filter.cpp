/*
 * Turns a zone's generators and modulators into a low-pass filter for one key and velocity, and
 * answers how that filter behaves over time. FilterOf adds ModulatorSum to the cutoff, the
 * envelope swing and the resonance, and calls ModEnvelopeOf where there is a swing. ModulatorSum
 * reads its sources through ModSourceValue, with controllers at their reset values, so no playing
 * state enters the result. The ZoneFilter queries clamp the stored cutoff as they read it.
 * FilterRegion picks the region to hand to FilterOf.
 */
#include "patches/sf2_zone_filter.h"

#include <algorithm>
#include <cmath>

#include "patches/sf2_zone.h"

namespace sevrak::sf2import {

namespace {

constexpr double kCentsBaseHz = 8.1757989156437073;  // MIDI key 0
constexpr int kKeynumCentre = 60;                     // keynum-to-envelope generators count keys from here
constexpr int kMaxHoldTimecents = 5000, kMaxDelayTimecents = 5000;
constexpr int kSf2FullSustain = 1000;                  // 0.1 % units of the modulation envelope's sustain
constexpr double kMaxEnvelopeCents = 12000;            // the swing FluidSynth keeps
constexpr double kMaxResonanceCb = 960;
// FluidSynth's Q: the resonance generator is the peak over a filter
// without one, whose Q is 1/sqrt 2, 3.01 dB.
constexpr double kUnresonantDb = 3.01;

// Modulator source words: controller index, CC flag, direction, polarity, curve.
constexpr uint16_t kSourceIndex = 0x7F, kSourceCc = 0x80, kSourceNegative = 0x100, kSourceBipolar = 0x200;
constexpr int kSourceCurveShift = 10;
enum Curve { kLinear = 0, kConcave = 1, kConvex = 2, kSwitch = 3 };
enum General : uint16_t { kNone = 0, kVelocity = 2, kKey = 3, kPolyPressure = 10, kChannelPressure = 13,
                          kPitchWheel = 14, kWheelSensitivity = 16 };
constexpr double kSourceRange = 128, kPitchWheelRange = 16384, kPitchWheelCentre = 8192;
constexpr int kDefaultWheelSensitivity = 2;  // semitones
constexpr int kAbsoluteTransform = 2;

// The velocity-to-cutoff modulator every zone has by default; FluidSynth
// gives it no effect, and a font that names it only turns it off.
constexpr uint16_t kDefaultVelocityToCutoff = 0x0102;
// By the masks above: velocity, rising, unipolar, switch curve. It gives 1 from velocity 64 on,
// where 64 / 128 reaches one half.
constexpr uint16_t kVelocitySwitch = 0x0C02;

// Controllers as FluidSynth resets a channel: volume 100, balance and pan in
// the middle, full expression, the sound controllers in the middle, no
// (N)RPN chosen; the rest 0.
int ResetController(int cc)
{
    switch (cc) {
    case 7: return 100;
    case 8:
    case 10: return 64;
    case 11:
    case 43: return 127;
    case 98:
    case 99:
    case 100:
    case 101: return 127;
    default: return cc >= 70 && cc <= 79 ? 64 : 0;
    }
}

// FluidSynth's curves over 0..127, tabulated at whole steps and read between them.
double ConvexStep(int i)
{
    if (i <= 0) return 0;
    if (i >= 127) return 1;
    return 1 + 5.0 / 12.0 * std::log10(i / 127.0);
}

// The convex curve turned end for end: ConcaveStep(i) is 1 - ConvexStep(127 - i). Here the
// logarithm would be infinite at the top.
double ConcaveStep(int i)
{
    if (i <= 0) return 0;
    if (i >= 127) return 1;
    return -5.0 / 12.0 * std::log10((127 - i) / 127.0);
}

template <typename Step>
double Interpolated(double v, Step step)
{
    // These bounds also keep i + 1 within 127. Convex(63.5) reads between 0.873 and 0.876 and
    // gives about 0.875.
    if (v < 0) return 0;
    if (v >= 127) return 1;
    const int i = static_cast<int>(v);
    return step(i) + (step(i + 1) - step(i)) * (v - i);
}

double Convex(double v) { return Interpolated(v, ConvexStep); }
double Concave(double v) { return Interpolated(v, ConcaveStep); }

double Curved(int curve, double unit)
{
    switch (curve) {
    case kLinear: return unit;
    case kConcave: return Concave(127 * unit);
    case kConvex: return Convex(127 * unit);
    case kSwitch: return unit >= 0.5 ? 1 : 0;
    default: return 0;
    }
}

double SecondsUpTo(int32_t timecents, int32_t most)
{
    return Seconds(std::min(timecents, most));
}

} // namespace

double CentsToHz(double cents)
{
    return kCentsBaseHz * std::exp2(cents / 1200.0);
}

// ---- The modulation envelope ------------------------------------------------------

double ModEnvelope::At(double t) const
{
    if (t < delay) return 0;
    t -= delay;
    // The time is reduced stage by stage, so this test sees the time since the attack began. An
    // attack of 0 fails it and never reaches the division.
    if (t < attack) return Convex(127 * t / attack);
    t -= attack + hold;
    if (t < 0) return 1;
    // The decay is the time of a fall from 1 to 0, not to the sustain: with 2 s and a sustain of
    // 0.75 the fall stops after 0.5 s, the same time SettledAt adds.
    return decay > 0 ? std::max(sustain, 1 - t / decay) : sustain;
}

double ModEnvelope::SettledAt() const
{
    return delay + attack + hold + decay * (1 - sustain);
}

ModEnvelope ModEnvelopeOf(const Sf2Region& r, int key)
{
    // Positive below key 60, so a positive keynum generator lengthens low keys and shortens high
    // ones: at key 72, 100 timecents a key take off 1200 and halve the time.
    const int fromMiddle = kKeynumCentre - key;
    ModEnvelope e;
    e.delay = SecondsUpTo(r[Sf2Gen::kDelayModEnv], kMaxDelayTimecents);
    e.attack = Seconds(r[Sf2Gen::kAttackModEnv]);
    e.hold = SecondsUpTo(r[Sf2Gen::kHoldModEnv] + fromMiddle * r[Sf2Gen::kKeynumToModEnvHold], kMaxHoldTimecents);
    e.decay = Seconds(r[Sf2Gen::kDecayModEnv] + fromMiddle * r[Sf2Gen::kKeynumToModEnvDecay]);
    e.sustain = 1 - std::clamp<int>(r[Sf2Gen::kSustainModEnv], 0, kSf2FullSustain) / double{kSf2FullSustain};
    e.release = Seconds(r[Sf2Gen::kReleaseModEnv]);
    return e;
}

// ---- Modulators --------------------------------------------------------------------

double ModSourceValue(uint16_t source, int key, int velocity)
{
    const int index = source & kSourceIndex;
    double value = 0, range = kSourceRange;
    if (source & kSourceCc) {
        value = ResetController(index);
    } else {
        switch (index) {
        case kNone: value = range; break;
        case kVelocity: value = velocity; break;
        case kKey: value = key; break;
        case kPitchWheel:
            value = kPitchWheelCentre;
            range = kPitchWheelRange;
            break;
        case kWheelSensitivity: value = kDefaultWheelSensitivity; break;
        case kPolyPressure:
        case kChannelPressure:
        default: value = 0; break;
        }
    }
    double unit = value / range;
    // The direction is applied before the curve, so a falling source enters the curve from its
    // other end. Velocity 100 falling gives 1 - 100 / 128 = 0.21875.
    if (source & kSourceNegative) unit = 1 - unit;
    const int curve = source >> kSourceCurveShift;
    if (!(source & kSourceBipolar)) return Curved(curve, unit);
    // A bipolar source runs -1..1 about the middle, each half curved alike.
    const bool upper = curve == kSwitch ? unit >= 0.5 : unit > 0.5;
    if (curve == kSwitch) return upper ? 1 : -1;
    // The distance from the middle, stretched to 0..1: on a linear curve a unit of 0.75 gives 0.5
    // and one of 0.25 gives -0.5.
    const double half = Curved(curve, 2 * std::abs(unit - 0.5));
    return upper ? half : -half;
}

double ModulatorSum(const Sf2Region& r, Sf2Gen::Op destination, int key, int velocity)
{
    double sum = 0;
    for (const Sf2Mod& m : r.mods) {
        if (m.destination != destination) continue;
        if (m.source == kDefaultVelocityToCutoff && destination == Sf2Gen::kInitialFilterFc &&
            (m.amountSource == Sf2Mod::kNoController || m.amountSource == kVelocitySwitch))
            continue;
        // A primary source of none gives nothing; a secondary one of none, full scale.
        if ((m.source & kSourceIndex) == kNone) continue;
        const double primary = ModSourceValue(m.source, key, velocity);
        const double secondary =
            (m.amountSource & kSourceIndex) == kNone ? 1 : ModSourceValue(m.amountSource, key, velocity);
        const double value = m.amount * primary * secondary;
        // The absolute value covers the whole product, the sign of the amount included, so such a
        // modulator cannot lower the sum.
        sum += m.transform == kAbsoluteTransform ? std::abs(value) : value;
    }
    return sum;
}

// ---- The filter --------------------------------------------------------------------

double ZoneFilter::CutoffCentsAt(double t) const
{
    const double swing = envelopeCents != 0 ? envelopeCents * envelope.At(t) : 0;
    return std::clamp(cutoffCents + swing, kLowestCutoffCents, kOpenCutoffCents);
}

double ZoneFilter::LowestCutoffCents() const
{
    return std::clamp(cutoffCents + std::min(0.0, envelopeCents), kLowestCutoffCents, kOpenCutoffCents);
}

bool ZoneFilter::Sweeps() const
{
    // Both ends are clamped before they are compared: a cutoff of 14000 with a swing of 1000 stays
    // at 13500 and does not sweep.
    const double at = std::clamp(cutoffCents, kLowestCutoffCents, kOpenCutoffCents);
    const double peak = std::clamp(cutoffCents + envelopeCents, kLowestCutoffCents, kOpenCutoffCents);
    return at != peak;
}

double ZoneFilter::Q() const
{
    // 0 cB gives -3.01 dB and a Q of about 0.707; 200 cB give 16.99 dB and about 7.07.
    const double db = std::clamp(resonanceCb, 0.0, kMaxResonanceCb) / 10 - kUnresonantDb;
    return std::pow(10.0, db / 20);
}

double ZoneFilter::ResonanceGain() const
{
    // The square root halves the decibels: at 200 cB the ratio is 0.1 and the gain about 0.316, 10
    // dB down.
    return std::sqrt(std::pow(10.0, -kUnresonantDb / 20) / Q());
}

bool ZoneFilter::Shapes() const
{
    return LowestCutoffCents() < kOpenCutoffCents || resonanceCb > 0;
}

ZoneFilter FilterOf(const Sf2Region& r, int key, int velocity)
{
    ZoneFilter f;
    // Left unclamped, so that the swing starts from the font's own value: 14500 with -2000 reaches
    // 12500, where clamping first would give 11500.
    f.cutoffCents = r[Sf2Gen::kInitialFilterFc] + ModulatorSum(r, Sf2Gen::kInitialFilterFc, key, velocity);
    f.envelopeCents =
        std::clamp(r[Sf2Gen::kModEnvToFilterFc] + ModulatorSum(r, Sf2Gen::kModEnvToFilterFc, key, velocity),
                   -kMaxEnvelopeCents, kMaxEnvelopeCents);
    f.resonanceCb = std::clamp(r[Sf2Gen::kInitialFilterQ] + ModulatorSum(r, Sf2Gen::kInitialFilterQ, key, velocity),
                               0.0, kMaxResonanceCb);
    // Filled in only when there is a swing, so that two filters without one compare equal even
    // where their zones' envelopes differ.
    if (f.envelopeCents != 0) f.envelope = ModEnvelopeOf(r, key);
    return f;
}

const Sf2Region& FilterRegion(const std::vector<Sf2Region>& regions, int chosen, int key)
{
    // `chosen` must be a valid index, so a caller's -1 for no region has to be ruled out first.
    // The result refers into `regions`.
    const Sf2Region& r = regions[static_cast<size_t>(chosen)];
    if (r.coversVelocity(kFilterVelocity)) return r;
    for (const Sf2Region& o : regions)
        if (o.sample == r.sample && o.coversKey(key) && o.coversVelocity(kFilterVelocity)) return o;
    return r;
}

} // namespace sevrak::sf2import
