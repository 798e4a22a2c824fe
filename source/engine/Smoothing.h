#pragma once

#include <cmath>

namespace vmcwm
{

// Per-sample coefficient of a one-pole follower with time constant `seconds`:
// new = old + (target - old) c, c = 1 - exp(-1 / (t fs)); 1 (no smoothing) when t fs is not positive.
inline float onePoleCoefficient (double seconds, double sampleRate) noexcept
{
    const double samples = seconds * sampleRate;
    return samples > 0.0 ? static_cast<float> (1.0 - std::exp (-1.0 / samples)) : 1.0f;
}

// Followers are set to exactly 0 once they fall below 1e-20, so they never linger as denormals.
inline float flushTiny (float x) noexcept { return std::abs (x) < 1.0e-20f ? 0.0f : x; }

} // namespace vmcwm
