#include "TapeColour.h"

#include "Saturator.h"
#include "Smoothing.h"
#include "Transcendentals.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vmcwm
{

namespace
{
    struct SpeedVoicing
    {
        double bumpHz, bumpDb, lossHz, lossDb;
        float driveRangeDb;
    };

    constexpr SpeedVoicing speed15 { 55.0, 3.0, 12000.0, -2.0, 9.0f };
    constexpr SpeedVoicing speed30 { 80.0, 1.5, 14000.0, -0.8, 7.0f };
} // namespace

void TapeColour::prepare (double newSampleRate)
{
    constexpr double pi = 3.141592653589793;
    sampleRate = newSampleRate;
    splitCoef = 1.0 - std::exp (-2.0 * pi * 6000.0 / sampleRate);
    envAttack = onePoleCoefficient (0.005, sampleRate);
    envRelease = onePoleCoefficient (0.12, sampleRate);
    gainCoef = onePoleCoefficient (0.015, sampleRate);
    subsonic = designHighPass (sampleRate, 15.0, 0.70710678);
    apply();
    reset();
}

void TapeColour::reset() noexcept
{
    left = {};
    right = {};
    envelope = 0.0f;
    hfGain = 1.0f;
}

void TapeColour::setSettings (const TapeSettings& newSettings) noexcept
{
    settings = newSettings;
    apply();
}

void TapeColour::apply() noexcept
{
    const auto& v = settings.tapeSpeed ? speed30 : speed15;
    headBump = designLowShelf (sampleRate, v.bumpHz, v.bumpDb, shelfSlope);
    topLoss = designHighShelf (sampleRate, v.lossHz, v.lossDb, shelfSlope);
    const float driveDb = settings.tapeDrive * 0.01f * v.driveRangeDb;
    driveGain = static_cast<float> (std::pow (10.0, static_cast<double> (driveDb) / 20.0));
    biasOffset = std::tanh (bias);
    outputNorm = std::cosh (bias) * std::cosh (bias) / std::max (static_cast<double> (driveGain), 0.001);
    curve = { static_cast<double> (driveGain), bias, biasOffset, outputNorm };
}

template <typename V> inline void TapeColour::fastTargetLanes (V& env) const noexcept
{
    // The same curve without branches: amount = clamp(log10 env + 1.5, 0, 1), and at most 2 dB of
    // reduction, so the gain's exponent stays within the short series of expNearZero.
    V tiny, zero, one;
    fast::splat (tiny, 1.0e-30);
    fast::splat (zero, 0.0);
    fast::splat (one, 1.0);
    env = env < tiny ? tiny : env;
    fast::log10Lanes (env);
    V amount = env + 1.5;
    amount = amount < zero ? zero : amount;
    amount = amount > one ? one : amount;
    const double depthDb = static_cast<double> (settings.tapeDrive) * 0.02;
    env = amount * (depthDb * -0.11512925464970229);
    fast::expNearZeroLanes (env);
}

StereoLanes TapeColour::fastHighBandTargets (StereoLanes env) const noexcept
{
    fastTargetLanes (env);
    return env;
}

void TapeColour::fastTargets (const float* env, float* target, int n) const noexcept
{
    for (std::size_t j = 0; j < static_cast<std::size_t> (n); j += 2)
    {
        const std::size_t k = std::min (j + 1, static_cast<std::size_t> (n) - 1);
        const StereoLanes t = fastHighBandTargets (StereoLanes { env[j], env[k] });
        target[j] = static_cast<float> (t[0]);
        target[k] = static_cast<float> (t[1]);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
// Four values to a 256-bit register, AVX2 without FMA: each lane takes the two-lane form's
// operations, uncontracted, so the targets are the same.
void TapeColour::fastTargetsWide (const float* env, float* target, int n) const noexcept
{
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const auto u = static_cast<std::size_t> (j);
        fast::QuadLanes t = { env[u], env[u + 1], env[u + 2], env[u + 3] };
        fastTargetLanes (t);
        for (std::size_t i = 0; i < 4; ++i)
            target[u + i] = static_cast<float> (t[i]);
    }
    if (j < n)
        fastTargets (env + j, target + j, n - j);
}
#endif

float TapeColour::highBandTarget (float env) noexcept
{
    // amount = clamp((levelDb + 30) / 20, 0, 1). The logarithm only matters between -30 and -10
    // dBFS; clearly outside that window (linear levels 0.0316 and 0.316, with a margin far wider
    // than float rounding) the amount is 0 or 1 without it.
    float amount;
    if (env < 0.0316f)
        amount = 0.0f;
    else if (env > 0.3166f)
        amount = 1.0f;
    else
    {
        const float levelDb = 20.0f * std::log10 (env);
        amount = std::clamp ((levelDb + 30.0f) / 20.0f, 0.0f, 1.0f);
    }
    const float reductionDb = settings.tapeDrive * 0.01f * 2.0f * amount;
    if (reductionDb != lastReductionDb) // the same reduction gives the same target: no power needed
    {
        lastReductionDb = reductionDb;
        lastTarget = static_cast<float> (gainFromDb (static_cast<double> (-reductionDb)));
    }
    return lastTarget;
}

void TapeColour::process (float& l, float& r) noexcept
{
    if (! settings.tapeOn)
        return;

    // Head bump, then the saturator (unity slope at zero).
    const StereoLanes bumped = processBiquadPair (headBump, left.bump, right.bump, toLanes (l, r));
    float sL = static_cast<float> (bumped[0]), sR = static_cast<float> (bumped[1]);
    saturateBlock (curve, &sL, &sR, 1, mathsPath, simdLevel);

    auto split = [this] (Channel& c, float s)
    {
        c.p1 += (static_cast<double> (s) - c.p1) * splitCoef;
        c.p2 += (c.p1 - c.p2) * splitCoef;
        return c.p2;
    };
    const double lowL = split (left, sL), lowR = split (right, sR);
    const double highL = static_cast<double> (sL) - lowL, highR = static_cast<double> (sR) - lowR;

    // The high band is compressed by up to 2 dB x drive, from -30 dBFS (nothing) to -10 dBFS (all).
    const auto a = static_cast<float> (std::max (std::abs (highL), std::abs (highR)));
    envelope = flushTiny (envelope + (a - envelope) * (envelope < a ? envAttack : envRelease));
    const float target = mathsPath == MathsPath::fast
                             ? static_cast<float> (fastHighBandTargets (StereoLanes { envelope, envelope })[0])
                             : highBandTarget (envelope);
    hfGain += (target - hfGain) * gainCoef;

    const auto gain = static_cast<double> (hfGain);
    StereoLanes y = { lowL + highL * gain, lowR + highR * gain };
    y = processBiquadPair (topLoss, left.top, right.top, y);
    y = processBiquadPair (subsonic, left.subsonic, right.subsonic, y);
    l = static_cast<float> (y[0]);
    r = static_cast<float> (y[1]);
}

void TapeColour::processBlock (float* l, float* r, int frames) noexcept
{
    if (! settings.tapeOn)
        return;
    // The bump's memory depends on nothing after it: all of it first, then the rest, is the same.
    for (int i = 0; i < frames; ++i)
        headBumpStep (l[i], r[i]);
    processBumped (l, r, frames);
}

void TapeColour::processBumped (float* l, float* r, int frames) noexcept
{
    if (! settings.tapeOn)
        return;

    // process() in passes over spans of the block: the parts whose memory chains sample to sample
    // (the sections, the split, the envelope, the gain smoothing) alternate with the parts that are
    // a function of one sample alone (the saturator, the high band's target gain), which the
    // processor can then overlap across samples. Each state sees the operations of process() in
    // the same order, so the output is the same.
    constexpr int span = 64;
    std::array<double, span> lowL, lowR, highL, highR;
    std::array<float, span> env, target;
    for (int start = 0; start < frames; start += span)
    {
        const int n = std::min (span, frames - start);
        float* bl = l + start;
        float* br = r + start;

        saturateBlock (curve, bl, br, n, mathsPath, simdLevel);

        for (int i = 0; i < n; ++i)
        {
            const auto j = static_cast<std::size_t> (i);
            const double sL = static_cast<double> (bl[i]), sR = static_cast<double> (br[i]);
            left.p1 += (sL - left.p1) * splitCoef;
            left.p2 += (left.p1 - left.p2) * splitCoef;
            right.p1 += (sR - right.p1) * splitCoef;
            right.p2 += (right.p1 - right.p2) * splitCoef;
            lowL[j] = left.p2;
            lowR[j] = right.p2;
            highL[j] = sL - lowL[j];
            highR[j] = sR - lowR[j];
            const auto a = static_cast<float> (std::max (std::abs (highL[j]), std::abs (highR[j])));
            envelope = flushTiny (envelope + (a - envelope) * (envelope < a ? envAttack : envRelease));
            env[j] = envelope;
        }

        if (mathsPath == MathsPath::fast)
        {
#if defined(__GNUC__) && defined(__x86_64__)
            if (simdLevel == SimdLevel::avx2Fma)
                fastTargetsWide (env.data(), target.data(), n);
            else
#endif
                fastTargets (env.data(), target.data(), n);
        }
        else
            for (std::size_t j = 0; j < static_cast<std::size_t> (n); ++j)
                target[j] = highBandTarget (env[j]);

        // The gain and the sections' memories in locals: the samples' stores might alias the
        // members, and the gain's recurrence would then wait on memory every sample.
        float gainNow = hfGain;
        const float coef = gainCoef;
        BiquadState topL = left.top, topR = right.top, subL = left.subsonic, subR = right.subsonic;
        for (int i = 0; i < n; ++i)
        {
            const auto j = static_cast<std::size_t> (i);
            gainNow += (target[j] - gainNow) * coef;
            const auto gain = static_cast<double> (gainNow);
            StereoLanes y = { lowL[j] + highL[j] * gain, lowR[j] + highR[j] * gain };
            y = processBiquadPair (topLoss, topL, topR, y);
            y = processBiquadPair (subsonic, subL, subR, y);
            bl[i] = static_cast<float> (y[0]);
            br[i] = static_cast<float> (y[1]);
        }
        hfGain = gainNow;
        left.top = topL;
        right.top = topR;
        left.subsonic = subL;
        right.subsonic = subR;
    }
}

} // namespace vmcwm
