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
    design();
}

void BaxandallEq::design() noexcept
{
    lowShelf = designLowShelf (sampleRate, settings.eqLowFreq, settings.eqLowGain, shelfSlope);
    highShelf = designHighShelf (sampleRate, settings.eqHighFreq, settings.eqHighGain, shelfSlope);
}

void BaxandallEq::process (float& left, float& right) noexcept
{
    if (! settings.eqOn)
        return;

    left = static_cast<float> (processBiquad (highShelf, highL, processBiquad (lowShelf, lowL, left)));
    right = static_cast<float> (processBiquad (highShelf, highR, processBiquad (lowShelf, lowR, right)));
}

} // namespace vmcwm
