/*
 * Runs each stereo sample through a low shelf and then a high shelf. The coefficients follow from
 * the stored sample rate and settings and are redesigned whenever either is set.
 */
#include "BaxandallEq.h"

namespace vmcwm
{

void BaxandallEq::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    design();
    reset();
}

void BaxandallEq::reset() noexcept
{
    lowL = {};
    lowR = {};
    highL = {};
    highR = {};
}

void BaxandallEq::setSettings (const EqSettings& newSettings) noexcept
{
    settings = newSettings;
    // The filter memories are kept, so a settings change carries on from the running signal.
    design();
}

void BaxandallEq::design() noexcept
{
    lowShelf = designLowShelf (sampleRate, settings.eqLowFreq, settings.eqLowGain, shelfSlope);
    highShelf = designHighShelf (sampleRate, settings.eqHighFreq, settings.eqHighGain, shelfSlope);
}

void BaxandallEq::process (float& left, float& right) noexcept
{
    // Samples pass untouched and the memories freeze until the stage is on again.
    if (! settings.eqOn)
        return;

    // The low shelf's double result feeds the high shelf directly; rounding to float happens once,
    // at the end.
    const StereoLanes y =
        processBiquadPair (highShelf, highL, highR, processBiquadPair (lowShelf, lowL, lowR, toLanes (left, right)));
    left = static_cast<float> (y[0]);
    right = static_cast<float> (y[1]);
}

void BaxandallEq::processBlock (float* l, float* r, int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
        process (l[i], r[i]);
}

} // namespace vmcwm
