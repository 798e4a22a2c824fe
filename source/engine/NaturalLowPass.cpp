#include "NaturalLowPass.h"

namespace vmcwm
{

void NaturalLowPass::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void NaturalLowPass::reset() noexcept {}

void NaturalLowPass::process (float&, float&) noexcept {}

} // namespace vmcwm
