#include "HarmonicRestore.h"

namespace vmcwm
{

void HarmonicRestore::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void HarmonicRestore::reset() noexcept {}

void HarmonicRestore::process (float&, float&) noexcept {}

} // namespace vmcwm
