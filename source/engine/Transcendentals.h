#pragma once

#include <cmath>

namespace vmcwm
{

// 10^(dB / 20) as e^(dB ln10 / 20): exp costs about a third of pow. Rounding the exponent's
// product moves the result by at most |dB| 0.12 x 2^-53 relative (below 3e-16 up to 20 dB), some
// hundred million times finer than a float sample can show.
inline double gainFromDb (double db) noexcept { return std::exp (db * 0.11512925464970229); }

} // namespace vmcwm
