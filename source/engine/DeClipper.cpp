#include "DeClipper.h"

#include <algorithm>

namespace vmcwm
{

void DeClipper::prepare (double)
{
    ringLeft.assign (static_cast<std::size_t> (ringLength), 0.0f);
    ringRight.assign (static_cast<std::size_t> (ringLength), 0.0f);
    writePos = 0;
}

void DeClipper::reset() noexcept
{
    std::fill (ringLeft.begin(), ringLeft.end(), 0.0f);
    std::fill (ringRight.begin(), ringRight.end(), 0.0f);
    writePos = 0;
}

void DeClipper::process (float& left, float& right) noexcept
{
    writePos = writePos + 1 == ringLength ? 0 : writePos + 1;
    ringLeft[static_cast<std::size_t> (writePos)] = left;
    ringRight[static_cast<std::size_t> (writePos)] = right;

    const auto centre = (writePos - lookAhead + ringLength) % ringLength;
    left = outputSample (ringLeft, centre);
    right = outputSample (ringRight, centre);
}

float DeClipper::outputSample (const std::vector<float>& ring, std::int32_t centre) const noexcept
{
    return ring[static_cast<std::size_t> (centre)];
}

} // namespace vmcwm
