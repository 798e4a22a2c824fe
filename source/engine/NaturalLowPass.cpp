#include "NaturalLowPass.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

void NaturalLowPass::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    design();
    reset();
}

void NaturalLowPass::reset() noexcept
{
    onePoleL = {};
    onePoleR = {};
    biquadL = {};
    biquadR = {};
}

void NaturalLowPass::setSettings (const LowPassSettings& newSettings) noexcept
{
    settings = newSettings;
    design();
}

double NaturalLowPass::effectiveCutoff() const noexcept
{
    const double requested = settings.lpfFreq;
    // The upper limit keeps the tangent in design() finite and positive: at 0.45 fs its argument
    // is 0.45 pi, short of the pole at pi / 2.
    return requested < 1000.0 ? 1000.0 : std::min (requested, 0.45 * sampleRate);
}

void NaturalLowPass::design() noexcept
{
    constexpr double pi = 3.141592653589793;
    const double fc = effectiveCutoff();
    // First order by the bilinear transform, prewarped: k = tan(pi fc / fs).
    const double k = std::tan (pi * fc / sampleRate);
    // These two values give unity gain at DC, as 2 onePoleB equals 1 + onePoleA1.
    onePoleB = k / (k + 1.0);
    onePoleA1 = (k - 1.0) / (k + 1.0);
    biquad = designLowPass (sampleRate, fc, 0.70710678);
}

void NaturalLowPass::processBlock (float* l, float* r, int frames) noexcept
{
    // step() over the block with the filters' memories in locals: the samples' stores might alias
    // the members, so a loop on the members went through memory on every frame. The same
    // arithmetic in the same order, so the same results.
    if (! settings.lpfOn)
        return;
    if (settings.lpfSlope < 12)
    {
        OnePoleState sl = onePoleL, sr = onePoleR;
        for (int i = 0; i < frames; ++i)
        {
            l[i] = onePole (sl, l[i]);
            r[i] = onePole (sr, r[i]);
        }
        onePoleL = sl;
        onePoleR = sr;
        return;
    }
    const BiquadCoefficients c = biquad;
    BiquadState sl = biquadL, sr = biquadR;
    for (int i = 0; i < frames; ++i)
    {
        const StereoLanes y = processBiquadPair (c, sl, sr, toLanes (l[i], r[i]));
        l[i] = static_cast<float> (y[0]);
        r[i] = static_cast<float> (y[1]);
    }
    biquadL = sl;
    biquadR = sr;
}

} // namespace vmcwm
