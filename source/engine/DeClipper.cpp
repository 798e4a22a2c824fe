#include "DeClipper.h"

#include <algorithm>
#include <cmath>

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
    const float x = ring[static_cast<std::size_t> (centre)];
    const float threshold = settings.deClipThreshold;
    if (! settings.deClip || std::abs (x) < threshold)
        return x;

    // Positions relative to the output sample, wrapped into the ring.
    auto at = [&] (std::int32_t offset)
    {
        auto i = (centre + offset) % ringLength;
        return ring[static_cast<std::size_t> (i < 0 ? i + ringLength : i)];
    };

    const float level = std::clamp (threshold, 0.5f, 1.0f);
    const bool positive = x > 0.0f;
    auto inRun = [level, positive] (float v) { return positive ? v >= level : v <= -level; };
    if (! inRun (x))
        return x;

    // The run around the output sample: back at most lookAhead samples, ahead at most maxRun
    // (never past the newest sample: the anchor and outer sample beyond the run must exist).
    std::int32_t k = 0;
    while (k > -lookAhead && inRun (at (k - 1)))
        --k;
    const float a0 = at (k - 1);
    if (inRun (a0))
        return x;

    const std::int32_t maxRun = std::min (settings.deClipMaxRun, lookAhead - 2);
    std::int32_t l = 0;
    while (l < maxRun && inRun (at (l + 1)))
        ++l;
    const float a1 = at (l + 1);
    if (inRun (a1))
        return x;

    const std::int32_t n = l - k + 1;
    if (n == 1)
    {
        if (std::abs (x) < 0.999f)
            return x;
    }
    else
    {
        // Flat: some pair of neighbours inside the run differs by at most the tolerance.
        const float tolerance = std::clamp (settings.deClipTolerance, 0.00001f, 0.05f);
        bool flat = false;
        for (std::int32_t j = k; j < l && ! flat; ++j)
            flat = std::abs (at (j) - at (j + 1)) <= tolerance;
        if (! flat)
            return x;
    }

    // Cubic Hermite from anchor a0 to anchor a1 over the span S = n + 1, with the slopes that
    // enter and leave the run (one sample step, scaled to the span) as tangents.
    const float p0 = at (k - 2);
    const float p3 = at (l + 2);
    const auto span = static_cast<float> (n + 1);
    const float t = static_cast<float> (1 - k) / span;
    const float t2 = t * t, t3 = t2 * t;
    const float h00 = 2.0f * t3 - 3.0f * t2 + 1.0f;
    const float h10 = t3 - 2.0f * t2 + t;
    const float h01 = 3.0f * t2 - 2.0f * t3;
    const float h11 = t3 - t2;
    const float m0 = span * (a0 - p0);
    const float m1 = span * (p3 - a1);
    float y = std::clamp (h00 * a0 + h10 * m0 + h01 * a1 + h11 * m1, -2.0f, 2.0f);

    // The rebuilt peak keeps the run's polarity.
    if (positive ? y < 0.0f : y > 0.0f)
        y = 0.0f;
    return y;
}

} // namespace vmcwm
