/*
 * Redesigns both shelves whenever the sample rate or settings change, then filters stereo blocks
 * in place.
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
    // Filter memory is kept, so the sound carries on through a settings change instead of
    // restarting from silence.
    design();
}

void BaxandallEq::design() noexcept
{
    lowShelf = designLowShelf (sampleRate, settings.eqLowFreq, settings.eqLowGain, shelfSlope);
    highShelf = designHighShelf (sampleRate, settings.eqHighFreq, settings.eqHighGain, shelfSlope);
}

void BaxandallEq::processBlock (float* l, float* r, int frames) noexcept
{
    // A count of zero or less touches nothing.
    for (int i = 0; i < frames; ++i)
        process (l[i], r[i]);
}

} // namespace vmcwm
