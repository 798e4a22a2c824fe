#include "GridSubtractor.h"

#include "GridEq.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

void GridSubtractor::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    layout();
    reset();
}

void GridSubtractor::reset() noexcept { subtractedDb.fill (0.0f); }

void GridSubtractor::setSettings (const GridSettings& newSettings) noexcept
{
    const bool relayout = newSettings.gridF0 != settings.gridF0 || newSettings.gridStart != settings.gridStart;
    settings = newSettings;
    if (relayout)
    {
        layout();
        reset();
    }
}

void GridSubtractor::layout() noexcept
{
    f0 = GridEq::fundamentalFor (settings.gridF0);
    const double upperLimit = std::min (0.45 * sampleRate, 20000.0);
    firstHarmonic = static_cast<std::int32_t> (std::clamp (std::round (settings.gridStart), 1.0f, 20.0f));
    bandCount = 0;
    for (std::int32_t k = firstHarmonic; k * f0 < upperLimit && bandCount < maxBands; ++k)
        ++bandCount;
}

void GridSubtractor::processBlock (float*, float*, int) noexcept {}

float GridSubtractor::bandSubtractedDb (std::int32_t index) const noexcept
{
    return index >= 0 && index < bandCount ? subtractedDb[static_cast<std::size_t> (index)] : 0.0f;
}

} // namespace vmcwm
