#pragma once

#include <cstdint>
#include <vector>

namespace vmcwm
{

// Radix-2 decimation-in-time FFT in single precision, forward (e^-j2πkn/N), unscaled, in place.
// The tables are built by setup, so transform never allocates.
class Fft
{
public:
    // N = the smallest power of two >= max(2, requestedSize).
    void setup (std::int32_t requestedSize);
    std::int32_t size() const noexcept { return n; }

    // re and im hold N values each.
    void transform (float* re, float* im) const noexcept;

private:
    std::int32_t n = 0;
    std::vector<float> cosTable, sinTable; // cos, sin of 2πi/N for i < N/2, computed in double
    std::vector<std::int32_t> bitReversed;
};

} // namespace vmcwm
