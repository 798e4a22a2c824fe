#include "TapeColour.h"

namespace vmcwm
{

void TapeColour::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void TapeColour::reset() noexcept {}

void TapeColour::process (float&, float&) noexcept {}

} // namespace vmcwm
