#include "TapeColour.h"

#include "Smoothing.h"
#include "Transcendentals.h"

#include <algorithm>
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
}

void TapeColour::process (float& l, float& r) noexcept
{
    if (! settings.tapeOn)
        return;

    // Head bump, then the saturator (unity slope at zero).
    const StereoLanes bumped = processBiquadPair (headBump, left.bump, right.bump, toLanes (l, r));
    auto saturate = [this] (double bump)
    {
        const auto m = static_cast<float> (bump);
        return static_cast<float> (
            (std::tanh (static_cast<double> (m) * static_cast<double> (driveGain) + bias) - biasOffset) * outputNorm);
    };
    float sL, sR;
    if (fastMaths)
    {
        // Both channels' curves in one two-lane tanh.
        const StereoLanes g = { static_cast<double> (driveGain), static_cast<double> (driveGain) };
        const StereoLanes s = fast::tanh (toLanes (static_cast<float> (bumped[0]), static_cast<float> (bumped[1])) * g + bias);
        sL = static_cast<float> ((s[0] - biasOffset) * outputNorm);
        sR = static_cast<float> ((s[1] - biasOffset) * outputNorm);
    }
    else
    {
        sL = saturate (bumped[0]);
        sR = saturate (bumped[1]);
    }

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
    // amount = clamp((levelDb + 30) / 20, 0, 1). The logarithm only matters between -30 and -10
    // dBFS; clearly outside that window (linear levels 0.0316 and 0.316, with a margin far wider
    // than float rounding) the amount is 0 or 1 without it.
    float amount;
    if (envelope < 0.0316f)
        amount = 0.0f;
    else if (envelope > 0.3166f)
        amount = 1.0f;
    else
    {
        const float levelDb = fastMaths ? 20.0f * fast::log10f (envelope)
                                        : 20.0f * std::log10 (envelope);
        amount = std::clamp ((levelDb + 30.0f) / 20.0f, 0.0f, 1.0f);
    }
    const float reductionDb = settings.tapeDrive * 0.01f * 2.0f * amount;
    if (reductionDb != lastReductionDb) // the same reduction gives the same target: no power needed
    {
        lastReductionDb = reductionDb;
        const auto db = static_cast<double> (-reductionDb);
        lastTarget = static_cast<float> (fastMaths ? fast::gainFromDb (db) : gainFromDb (db));
    }
    hfGain += (lastTarget - hfGain) * gainCoef;

    const auto gain = static_cast<double> (hfGain);
    StereoLanes y = { lowL + highL * gain, lowR + highR * gain };
    y = processBiquadPair (topLoss, left.top, right.top, y);
    y = processBiquadPair (subsonic, left.subsonic, right.subsonic, y);
    l = static_cast<float> (y[0]);
    r = static_cast<float> (y[1]);
}

void TapeColour::processBlock (float* l, float* r, int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
        process (l[i], r[i]);
}

} // namespace vmcwm
