#include "TransformerColour.h"

namespace vmcwm
{

void TransformerColour::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void TransformerColour::reset() noexcept {}

void TransformerColour::process (float&, float&) noexcept {}

} // namespace vmcwm
