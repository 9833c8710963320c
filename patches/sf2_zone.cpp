/*
 * Works out from a region's generators and its sample's header what a player would make of them:
 * the points and loop, the pitch, the envelope, the level, the pan and the vibrato. ChooseRegion
 * is where most of it meets: it gathers the regions nearest the middle velocity, drops right
 * halves that FindPartner can pair, and ranks the rest by Loudness::Of, which joins plan, pitch,
 * envelope, filter and attenuation into decibels. FindPartner, LayersWith and PanOf all take the
 * chosen region at ChosenVelocity, so they agree on which regions sound together. Loudness keeps
 * the energies and spectra it has worked out, so one object should serve all the keys of a
 * program.
 */
#include "patches/sf2_zone.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "instruments/xi_file.h"
#include "patches/patch_set.h"
#include "patches/sf2_filter.h"

namespace sevrak {

namespace sf2import {

namespace {

constexpr uint8_t kXIPanRight = 255;

constexpr int32_t kSf2CoarseOffsetUnit = 32768;  // points per unit of a coarse address offset
constexpr int kSf2PanRange = 500;                 // 0.1 % either side
constexpr int kSf2MaxAttenuation = 1440;          // centibels
constexpr int kSf2MaxSustain = 1000;              // centibels: 100 dB, silence
constexpr int kSf2MinTimecents = -12000;
constexpr int kSf2MaxTimecents = 8000;
constexpr int kSf2NoTime = -32768;                // timecents that mean "none at all"
// Fonts are voiced for the hardware they were made on, which applied about
// 40 % of the stated attenuation; at full value most programs come out quiet.
constexpr double kAttenuationScale = 0.4;

constexpr int32_t kMinReleaseTimecents = -7200;   // even an instant release takes 16 ms, against clicks
constexpr int kKeynumCentre = 60;                 // keynum-to-envelope generators count keys from here

// Summed in signed 64 bits, since a coarse offset can carry the address below 0 or past 32 bits:
// base 1000 with a fine offset of -5000 gives -4000, which is then held at `low`. `low` must not
// exceed `high`.
uint32_t Offset(uint32_t base, const Sf2Region& r, Sf2Gen::Op fine, Sf2Gen::Op coarse, uint32_t low, uint32_t high)
{
    const int64_t at = int64_t{base} + r[fine] + int64_t{r[coarse]} * kSf2CoarseOffsetUnit;
    return static_cast<uint32_t>(std::clamp<int64_t>(at, low, high));
}

// The middle velocity where the region covers it, else the edge of its range nearest to it.
int ChosenVelocity(const Sf2Region& r)
{
    return std::clamp<int>(kSf2MiddleVelocity, r.velLow, r.velHigh);
}

// Layers equally far above and below the middle velocity tie, and ChooseRegion then keeps both as
// candidates.
int VelocityDistance(const Sf2Region& r)
{
    if (r.coversVelocity(kSf2MiddleVelocity)) return 0;
    return std::min(std::abs(r.velLow - kSf2MiddleVelocity), std::abs(r.velHigh - kSf2MiddleVelocity));
}

} // namespace

// ---- One sample ---------------------------------------------------------------------

double Seconds(int32_t timecents)
{
    // Tested before the clamp, which would otherwise turn "none" into the shortest time, about 1
    // ms.
    if (timecents <= kSf2NoTime) return 0;
    // Each 1200 timecents double the time: 0 is 1 s, 1200 is 2 s, -1200 is half a second.
    return std::exp2(std::clamp(timecents, kSf2MinTimecents, kSf2MaxTimecents) / 1200.0);
}

// Ranges are half open, and the sample must hold at least one point. The bounds are settled in
// order, start, end, loop start, loop end, because each is clamped against those before it.
SamplePlan PlanSample(const Sf2Region& r, const Sf2Sample& s, Warner& warn)
{
    SamplePlan p;
    // Offsets may move the sample's bounds only within the sample itself.
    p.start = Offset(s.start, r, Sf2Gen::kStartAddrsOffset, Sf2Gen::kStartAddrsCoarseOffset, s.start, s.end - 1);
    // At least one point is left to play: the start was held to s.end - 1, so the lower bound here
    // never passes the upper one.
    p.end = Offset(s.end, r, Sf2Gen::kEndAddrsOffset, Sf2Gen::kEndAddrsCoarseOffset, p.start + 1, s.end);
    const int mode = r[Sf2Gen::kSampleModes] & 3;
    p.loop = mode == Sf2Gen::kLoopContinuously || mode == Sf2Gen::kLoopUntilRelease;
    if (!p.loop) return p;

    // The wanted loop is kept unclamped and signed, so that comparing it with the clamped one
    // below shows whether it had to be moved.
    const int64_t wantStart = int64_t{s.loopStart} + r[Sf2Gen::kStartloopAddrsOffset] +
                              int64_t{r[Sf2Gen::kStartloopAddrsCoarseOffset]} * kSf2CoarseOffsetUnit;
    const int64_t wantEnd = int64_t{s.loopEnd} + r[Sf2Gen::kEndloopAddrsOffset] +
                            int64_t{r[Sf2Gen::kEndloopAddrsCoarseOffset]} * kSf2CoarseOffsetUnit;
    p.loopStart = static_cast<uint32_t>(std::clamp<int64_t>(wantStart, p.start, p.end));
    // Clamped from loopStart up, so the unsigned length taken below cannot wrap when a font puts
    // the loop's end before its start.
    p.loopEnd = static_cast<uint32_t>(std::clamp<int64_t>(wantEnd, p.loopStart, p.end));
    if (s.loopPulledInside || p.loopStart != wantStart || p.loopEnd != wantEnd)
        warn("loop of sample '" + s.name + "' lay outside the sample; pulled inside");
    if (p.loopEnd - p.loopStart < kMinLoopPoints) {
        warn("loop of sample '" + s.name + "' is empty; the sample plays once");
        // p.end stays where the offsets put it, so the sample plays through to its own end.
        p.loop = false;
        return p;
    }
    p.end = p.loopEnd;  // what follows the loop never plays
    return p;
}

// ---- Which region plays a key ------------------------------------------------------

namespace {

int RootOf(const Sf2Region& r, const Sf2Sample& s)
{
    // A value outside the keyboard, negative ones included, counts as not set and leaves the root
    // to the sample.
    const int32_t overriding = r[Sf2Gen::kOverridingRootKey];
    return overriding >= 0 && overriding < kSf2Keys ? overriding
           : s.originalPitch < kSf2Keys             ? s.originalPitch
                                                    : kSf2DefaultRootKey;
}

} // namespace

double PlayedCents(const Sf2Region& r, const Sf2Sample& s, int key)
{
    const int root = RootOf(r, s);
    // With root 60, key 72 and a scale tuning of 100 the first term is 1200 cents, an octave; a
    // scale tuning of 50 makes it 600.
    return double(key - root) * r[Sf2Gen::kScaleTuning] + r[Sf2Gen::kCoarseTune] * 100.0 + r[Sf2Gen::kFineTune] +
           s.pitchCorrection;
}

PlayedEnergy::PlayedEnergy(const SoundFont& font, const SamplePlan& plan) : plan_(plan)
{
    std::vector<int16_t> points;
    // Without the loop, Between cuts every position to the sums there are, instead of looking up
    // loop bounds that were never read.
    if (!font.ReadPoints(plan.start, plan.end, points)) plan_.loop = false;  // silent, then
    sums_.resize(points.size() + 1);
    // sums_[i] is the energy of the first i points: points 3 and 4 give 0, 9, 25, and a stretch is
    // the difference of two entries.
    for (size_t i = 0; i < points.size(); ++i) sums_[i + 1] = sums_[i] + static_cast<double>(points[i]) * points[i];
}

// Positions count from the plan's start. With a loop from 100 to 300, the stretch 250 to 950 is
// 250 to 300, then three whole passes of 200, then 100 to 150.
double PlayedEnergy::Between(uint64_t from, uint64_t to) const
{
    const uint64_t size = sums_.size() - 1;
    const uint64_t loopEnd = plan_.loop ? plan_.loopEnd - plan_.start : size;
    if (!plan_.loop || to <= loopEnd) return Sum(std::min(from, size), std::min(to, size));
    const uint64_t loopStart = plan_.loopStart - plan_.start;
    const uint64_t length = loopEnd - loopStart;
    double energy = 0;
    if (from < loopEnd) {
        energy += Sum(from, loopEnd);
        from = loopEnd;
    }
    // The division is of whole numbers on purpose: it counts full passes, and a full pass has the
    // same energy wherever in the loop it begins.
    energy += double((to - from) / length) * Sum(loopStart, loopEnd);
    const uint64_t at = loopStart + (from - loopStart) % length;
    const uint64_t left = (to - from) % length;
    if (at + left <= loopEnd) return energy + Sum(at, at + left);
    // The remainder runs over the loop's end: in a loop from 100 to 300, 50 points from 280 are
    // 280 to 300 and then 100 to 130.
    return energy + Sum(at, loopEnd) + Sum(loopStart, loopStart + (at + left - loopEnd));
}

VolumeEnvelope EnvelopeOf(const Sf2Region& r, int key)
{
    const int fromMiddle = kKeynumCentre - key;
    VolumeEnvelope e;
    e.delay = Seconds(r[Sf2Gen::kDelayVolEnv]);
    e.attack = Seconds(r[Sf2Gen::kAttackVolEnv]);
    // Keys above 60 shorten the time and keys below lengthen it: at 100 timecents a key, key 72
    // takes off 1200, which halves the hold.
    e.hold = Seconds(r[Sf2Gen::kHoldVolEnv] + fromMiddle * r[Sf2Gen::kKeynumToVolEnvHold]);
    e.decay = Seconds(r[Sf2Gen::kDecayVolEnv] + fromMiddle * r[Sf2Gen::kKeynumToVolEnvDecay]);
    // Scales 0 to 1000 onto the envelope's range, so 500 becomes 48 dB below full.
    e.sustainDb = std::clamp<int>(r[Sf2Gen::kSustainVolEnv], 0, kSf2MaxSustain) * kEnvelopeRangeDb / kSf2MaxSustain;
    // The floor also catches the value for "none", which lies far below it.
    e.release = Seconds(std::max(r[Sf2Gen::kReleaseVolEnv], kMinReleaseTimecents));
    return e;
}

// The volume envelope's gain `t` seconds into a note of `key`.
double EnvelopeGain(const Sf2Region& r, int key, double t)
{
    return EnvelopeGain(EnvelopeOf(r, key), t);
}

// The gain while the note is held; the release plays no part.
double EnvelopeGain(const VolumeEnvelope& e, double t)
{
    if (t < e.delay) return 0;
    t -= e.delay;
    // An attack of 0 never gets here, as t is not negative, so there is no division by zero.
    if (t < e.attack) return t / e.attack;
    // Attack and hold come off together, so a negative rest means the hold is still running at
    // full gain.
    t -= e.attack + e.hold;
    if (t < 0) return 1;
    // The decay time is that of the full 96 dB, and the fall stops at the sustain level: with a
    // decay of 2 s and a sustain of 48 dB it is reached after 1 s. A decay of 0 drops there at
    // once.
    const double db = e.decay > 0 ? std::min(e.sustainDb, kEnvelopeRangeDb * t / e.decay) : e.sustainDb;
    return std::pow(10.0, -db / 20.0);
}

// Cuts the beat into 50 steps of 10 ms and weighs the energy of the points played in each by the
// envelope's gain at its middle.
Loudness::Level Loudness::Of(int region, int key)
{
    constexpr double kBeatSeconds = 0.5;  // at 120 BPM
    constexpr int kSteps = 50;
    constexpr int kEndSteps = kSteps / 5;
    const Sf2Region& r = regions_[static_cast<size_t>(region)];
    const Sf2Sample& s = font_.Samples()[static_cast<size_t>(r.sample)];
    const PlayedEnergy& energy = EnergyOf(PlanSample(r, s, quiet_));
    // A font may tune a region millions of cents up, more points a beat
    // than 64 bits count; far below that a beat already passes the
    // whole sample and its loop, so the rate is held there.
    constexpr double kMaxPointsPerSecond = 0x1p40;
    const double pointsPerSecond =
        std::min(s.sampleRate * std::exp2(PlayedCents(r, s, key) / 1200.0), kMaxPointsPerSecond);
    const double step = kBeatSeconds / kSteps;
    double beat = 0, end = 0;
    for (int i = 0; i < kSteps; ++i) {
        // Each step begins at the very point where the last one ended, so none is counted twice or
        // left out.
        const auto from = static_cast<uint64_t>(i * step * pointsPerSecond);
        const auto to = static_cast<uint64_t>((i + 1) * step * pointsPerSecond);
        const double gain = EnvelopeGain(r, key, (i + 0.5) * step);
        const double power = gain * gain * energy.Between(from, to);
        beat += power;
        if (i >= kSteps - kEndSteps) end += power;
    }
    const double points = kBeatSeconds * pointsPerSecond;
    const int attenuation = std::clamp<int>(r[Sf2Gen::kInitialAttenuation], 0, kSf2MaxAttenuation);
    // Centibels to decibels at the players' share: 200 centibels are 20 dB, of which 8 dB count.
    double attenuationDb = attenuation * kAttenuationScale / 10.0;
    // A filter that passes less than the whole power gives negative decibels, so subtracting them
    // adds to the attenuation.
    if (const ZoneFilter f = FilterOf(FilterRegion(regions_, region, key), key); f.Shapes())
        attenuationDb -= Decibels(FilterPowerShare(f, pointsPerSecond, SpectrumOf(PlanSample(r, s, quiet_))));
    // The end covers a fifth of the points, so its power is multiplied by five to compare with the
    // beat's.
    return {Decibels(beat / points) - attenuationDb, Decibels(end * kSteps / kEndSteps / points) - attenuationDb};
}

double Loudness::Decibels(double power)
{
    // The floor makes silence -120 dB instead of minus infinity, so that levels can still be
    // subtracted and compared.
    return 10 * std::log10(std::max(power, kSilentPower));
}

const PlayedEnergy& Loudness::EnergyOf(const SamplePlan& plan)
{
    const auto key = std::make_tuple(plan.start, plan.end, plan.loopStart, plan.loopEnd, plan.loop);
    auto found = energies_.find(key);
    // A std::map does not move its entries when others are added, so the reference handed out
    // stays good for the life of the Loudness.
    if (found == energies_.end()) found = energies_.emplace(key, PlayedEnergy(font_, plan)).first;
    return found->second;
}

const PointsSpectrum& Loudness::SpectrumOf(const SamplePlan& plan)
{
    // The loop is no part of the key, as the spectrum is taken of the points as stored.
    const auto key = std::make_pair(plan.start, plan.end);
    auto found = spectra_.find(key);
    if (found == spectra_.end()) {
        std::vector<int16_t> points;
        font_.ReadPoints(plan.start, plan.end, points);
        found = spectra_.emplace(key, std::make_shared<const PointsSpectrum>(points)).first;
    }
    return *found->second;
}

int FindPartner(const SoundFont& font, const std::vector<Sf2Region>& regions, int chosen, int key)
{
    const Sf2Region& r = regions[static_cast<size_t>(chosen)];
    const Sf2Sample& s = font.Samples()[static_cast<size_t>(r.sample)];
    // Neither side or both set means the sample is no half of a pair.
    if (s.stereoLeft() == s.stereoRight()) return -1;
    const int velocity = ChosenVelocity(r);
    int otherSide = -1;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Sf2Region& o = regions[i];
        if (o.sample == r.sample || !o.coversKey(key) || !o.coversVelocity(velocity)) continue;
        // A linked sample wins at once, even over an other-side region met earlier; that one is
        // only the fallback.
        if (o.sample == s.link) return static_cast<int>(i);
        const Sf2Sample& os = font.Samples()[static_cast<size_t>(o.sample)];
        if (otherSide < 0 && os.stereoLeft() != os.stereoRight() && os.stereoLeft() == s.stereoRight())
            otherSide = static_cast<int>(i);
    }
    return otherSide;
}

int ChooseRegion(const SoundFont& font, const std::vector<Sf2Region>& regions, int key, Loudness& loudness)
{
    constexpr double kOverDb = 40;            // an end this far below the layer's beat: it is over by then
    constexpr double kAudibleBesideDb = 30;   // a lasting layer this far below the loudest still counts
    std::vector<int> nearest;
    int nearestDistance = 0;
    for (size_t i = 0; i < regions.size(); ++i) {
        const Sf2Region& r = regions[i];
        if (!r.coversKey(key)) continue;
        const int distance = VelocityDistance(r);
        // A nearer layer throws out all those gathered so far.
        if (nearest.empty() || distance < nearestDistance) {
            nearest.clear();
            nearestDistance = distance;
        }
        if (distance == nearestDistance) nearest.push_back(static_cast<int>(i));
    }
    const auto pairedRight = [&](int i) {
        const Sf2Sample& s = font.Samples()[static_cast<size_t>(regions[static_cast<size_t>(i)].sample)];
        return s.stereoRight() && !s.stereoLeft() && FindPartner(font, regions, i, key) >= 0;
    };
    // Done before levels are compared, so that a right half louder than its left cannot win. A
    // lone region is kept whichever side it is.
    if (nearest.size() > 1) nearest.erase(std::remove_if(nearest.begin(), nearest.end(), pairedRight), nearest.end());
    // A single candidate needs no rating, which spares reading its points.
    if (nearest.size() < 2) return nearest.empty() ? -1 : nearest.front();
    std::vector<Loudness::Level> levels;
    for (int i : nearest) levels.push_back(loudness.Of(i, key));
    double loudestBeat = levels.front().beatDb;
    for (const Loudness::Level& l : levels) loudestBeat = std::max(loudestBeat, l.beatDb);
    // With the loudest beat at -10 dB, a layer with its beat at -35 and its end at -60 lasts; one
    // with its beat at -45 is too quiet to count.
    const auto lasts = [&](const Loudness::Level& l) {
        return l.endDb >= l.beatDb - kOverDb && l.beatDb >= loudestBeat - kAudibleBesideDb;
    };
    const bool someLast = std::any_of(levels.begin(), levels.end(), lasts);
    int best = -1;
    double bestDb = 0;
    for (size_t n = 0; n < nearest.size(); ++n) {
        if (someLast && !lasts(levels[n])) continue;
        // The first one admitted is taken whatever its level, as bestDb means nothing until then;
        // on a tie the earlier zone stays.
        if (best < 0 || levels[n].beatDb > bestDb) {
            best = nearest[n];
            bestDb = levels[n].beatDb;
        }
    }
    return best;
}

std::vector<int> LayersWith(const std::vector<Sf2Region>& regions, int chosen, int key)
{
    const int velocity = ChosenVelocity(regions[static_cast<size_t>(chosen)]);
    std::vector<int> layers;
    // Only the chosen region itself is left out, by its index, so another zone on the same sample
    // still counts as a layer.
    for (size_t i = 0; i < regions.size(); ++i)
        if (static_cast<int>(i) != chosen && regions[i].coversKey(key) && regions[i].coversVelocity(velocity))
            layers.push_back(static_cast<int>(i));
    return layers;
}

// ---- Pan and loudness ---------------------------------------------------------------

int PanOf(const std::vector<Sf2Region>& regions, int chosen, int key)
{
    const int velocity = ChosenVelocity(regions[static_cast<size_t>(chosen)]);
    int sum = 0, count = 0;
    for (const Sf2Region& o : regions) {
        if (!o.coversKey(key) || !o.coversVelocity(velocity)) continue;
        // Clamped before averaging, so one wild value cannot outweigh the others; a pair at -500
        // and 500 averages to the centre.
        sum += std::clamp<int>(o[Sf2Gen::kPan], -kSf2PanRange, kSf2PanRange);
        ++count;
    }
    const int pan = count > 0 ? sum / count : 0;
    // Full left comes out at 0, and the upper clamp keeps full right within a byte.
    return std::clamp(kXICentrePanning + pan * kXICentrePanning / kSf2PanRange, 0, int{kXIPanRight});
}

double GainOf(const Sf2Region& r)
{
    const int attenuation = std::clamp<int>(r[Sf2Gen::kInitialAttenuation], 0, kSf2MaxAttenuation);
    // Divided by 200, since amplitude takes 20 dB to a factor of ten and these are centibels: 200
    // of them give a gain of about 0.4.
    return std::pow(10.0, -attenuation * kAttenuationScale / 200.0);
}

uint8_t VolumeOf(const Sf2Region& r)
{
    return static_cast<uint8_t>(std::lround(kXIFullLevel * GainOf(r)));
}

// ---- LFOs and the wheel -------------------------------------------------------------

VibratoLfo VibratoOf(const Sf2Region& r)
{
    constexpr double kLfoBaseHz = 8.176;           // at 0 absolute cents
    constexpr int kLfoLowestCents = -16000, kLfoHighestCents = 4500;
    // The modulation LFO is used only where the vibrato LFO has no depth at all; depth, rate and
    // delay then all come from the same LFO.
    const bool modLfo = r[Sf2Gen::kVibLfoToPitch] == 0 && r[Sf2Gen::kModLfoToPitch] != 0;
    const Sf2Gen::Op toPitch = modLfo ? Sf2Gen::kModLfoToPitch : Sf2Gen::kVibLfoToPitch;
    const Sf2Gen::Op frequency = modLfo ? Sf2Gen::kFreqModLfo : Sf2Gen::kFreqVibLfo;
    const Sf2Gen::Op delay = modLfo ? Sf2Gen::kDelayModLfo : Sf2Gen::kDelayVibLfo;
    VibratoLfo lfo;
    // A negative depth only starts the swing the other way, so the peak is the same.
    lfo.cents = std::abs(r[toPitch]);
    // 1200 absolute cents double the rate, so the upper limit of 4500 is about 110 Hz.
    lfo.hz = kLfoBaseHz * std::exp2(std::clamp<int>(r[frequency], kLfoLowestCents, kLfoHighestCents) / 1200.0);
    lfo.delaySeconds = Seconds(r[delay]);
    return lfo;
}

int16_t ModSensOf(const Sf2Region& r)
{
    constexpr long kMostModSens = 100;
    const long cents = std::abs(long{r.ModAmount(Sf2Mod::kModulationWheel, Sf2Gen::kVibLfoToPitch)});
    // Half a unit is added so that the whole-number division rounds to the nearest; the cap comes
    // before the narrowing cast.
    return static_cast<int16_t>(std::min(kMostModSens, (cents + kModSensCents / 2) / kModSensCents));
}

} // namespace sf2import

double RegionPitchShift(const Sf2Region& r, const Sf2Sample& s, int key)
{
    // An XI player moves the pitch a semitone per key by itself, so the key is taken off here. At
    // a scale tuning of 100 it cancels against PlayedCents, and the shift is the same for every
    // key; at other scale tunings it changes from key to key. The sample rate must be above 0 for
    // the logarithm.
    return 12.0 * std::log2(s.sampleRate / kXIBaseRate) + (kXMBaseKey - key) +
           sf2import::PlayedCents(r, s, key) / 100.0;
}

} // namespace sevrak
