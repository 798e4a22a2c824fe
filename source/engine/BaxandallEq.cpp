#include "BaxandallEq.h"

namespace vmcwm
{

void BaxandallEq::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void BaxandallEq::reset() noexcept {}

void BaxandallEq::process (float&, float&) noexcept {}

} // namespace vmcwm
