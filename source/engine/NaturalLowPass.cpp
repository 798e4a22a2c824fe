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
    return requested < 1000.0 ? 1000.0 : std::min (requested, 0.45 * sampleRate);
}

void NaturalLowPass::design() noexcept
{
    constexpr double pi = 3.141592653589793;
    const double fc = effectiveCutoff();
    // First order by the bilinear transform, prewarped: k = tan(pi fc / fs).
    const double k = std::tan (pi * fc / sampleRate);
    onePoleB = k / (k + 1.0);
    onePoleA1 = (k - 1.0) / (k + 1.0);
    biquad = designLowPass (sampleRate, fc, 0.70710678);
}

void NaturalLowPass::processBlock (float* l, float* r, int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
        step (l[i], r[i]);
}

} // namespace vmcwm
