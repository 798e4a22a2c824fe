#include "GridEq.h"

#include <algorithm>

namespace vmcwm
{

double GridEq::fundamentalFor (std::int32_t index) noexcept
{
    switch (index)
    {
    case 1:
        return 48000.0 / 128.0;
    case 2:
        return 44100.0 / 512.0;
    default:
        return 44100.0 / 128.0;
    }
}

void GridEq::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    f0 = fundamentalFor (settings.gridF0);
    reset();
}

void GridEq::reset() noexcept
{
    capScale = 1.0f;
    transient = false;
    highCut = 0.0f;
    highCutShown = 0.0f;
}

void GridEq::setSettings (const GridSettings& newSettings) noexcept
{
    settings = newSettings;
    f0 = fundamentalFor (settings.gridF0);
}

void GridEq::setCapScale (float scale) noexcept { capScale = std::clamp (scale, 0.0f, 1.0f); }

void GridEq::process (float&, float&) noexcept
{
    highCut = 0.0f;
    highCutShown = capScale * highCut;
}

float GridEq::bandCut (std::int32_t) const noexcept
{
    return 0.0f; // no band is laid out yet
}

} // namespace vmcwm
