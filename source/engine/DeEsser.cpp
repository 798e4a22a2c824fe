#include "DeEsser.h"

#include <algorithm>

namespace vmcwm
{

void DeEsser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void DeEsser::reset() noexcept
{
    reductionDb = 0.0f;
    capScale = 1.0f;
}

void DeEsser::setCapScale (float scale) noexcept { capScale = std::clamp (scale, 0.0f, 1.0f); }

void DeEsser::process (float&, float&) noexcept {}

} // namespace vmcwm
