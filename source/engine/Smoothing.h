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

// 10^(dB / 20) as e^(dB ln10 / 20): exp costs about a third of pow. Rounding the exponent's
// product moves the result by at most |dB| 0.12 x 2^-53 relative (below 3e-16 up to 20 dB), some
// hundred million times finer than a float sample can show.
inline double gainFromDb (double db) noexcept { return std::exp (db * 0.11512925464970229); }

// Followers are set to exactly 0 once they fall below 1e-20, so they never linger as denormals.
inline float flushTiny (float x) noexcept { return std::abs (x) < 1.0e-20f ? 0.0f : x; }

} // namespace vmcwm
