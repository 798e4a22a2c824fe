#include "Fft.h"

#include <cmath>
#include <utility>

namespace vmcwm
{

void Fft::setup (std::int32_t requestedSize)
{
    std::int32_t size = 2;
    int bits = 1;
    while (size < requestedSize)
    {
        size *= 2;
        ++bits;
    }
    n = size;

    const auto half = static_cast<std::size_t> (n / 2);
    cosTable.resize (half);
    sinTable.resize (half);
    constexpr double twoPi = 6.283185307179586;
    for (std::size_t i = 0; i < half; ++i)
    {
        const double angle = twoPi * static_cast<double> (i) / static_cast<double> (n);
        cosTable[i] = static_cast<float> (std::cos (angle));
        sinTable[i] = static_cast<float> (std::sin (angle));
    }

    bitReversed.resize (static_cast<std::size_t> (n));
    for (std::int32_t i = 0; i < n; ++i)
    {
        std::int32_t r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversed[static_cast<std::size_t> (i)] = r;
    }
}

void Fft::transform (float* re, float* im) const noexcept
{
    for (std::int32_t i = 0; i < n; ++i)
    {
        const auto j = bitReversed[static_cast<std::size_t> (i)];
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }

    for (std::int32_t span = 2; span <= n; span *= 2)
    {
        const std::int32_t halfSpan = span / 2;
        const std::int32_t stride = n / span;
        for (std::int32_t start = 0; start < n; start += span)
        {
            for (std::int32_t j = 0; j < halfSpan; ++j)
            {
                const auto t = static_cast<std::size_t> (j * stride);
                const float wr = cosTable[t];
                const float wi = -sinTable[t];
                const std::int32_t top = start + j;
                const std::int32_t bottom = top + halfSpan;
                const float tr = wr * re[bottom] - wi * im[bottom];
                const float ti = wr * im[bottom] + wi * re[bottom];
                re[bottom] = re[top] - tr;
                im[bottom] = im[top] - ti;
                re[top] += tr;
                im[top] += ti;
            }
        }
    }
}

} // namespace vmcwm
