#include "Saturator.h"

#include "Transcendentals.h"

#include <cstddef>

namespace vmcwm
{

namespace
{
    [[gnu::always_inline]] inline void curveOverBlock (const TanhCurve& c, float* l, float* r, int frames) noexcept
    {
        const StereoLanes g = { c.drive, c.drive };
        for (int i = 0; i < frames; ++i)
        {
            const StereoLanes s = fast::tanh (toLanes (l[i], r[i]) * g + c.bias);
            // With TapeColour's bias of 0.1, zero input gives tanh(0.1) - tanh(0.1), about 0, so
            // silence gains no DC offset.
            l[i] = static_cast<float> ((s[0] - c.offset) * c.norm);
            r[i] = static_cast<float> ((s[1] - c.offset) * c.norm);
        }
    }

#if defined(__GNUC__) && defined(__x86_64__)
    // The same loop compiled for AVX2 + FMA: the compiler contracts the polynomial's multiply-adds.
    // Two frames share a 256-bit register; each lane takes the two-lane loop's operations, so an odd
    // last frame through that loop comes out the same.
    [[gnu::target ("avx2,fma")]] void curveOverBlockFused (const TanhCurve& c, float* l, float* r, int frames) noexcept
    {
        using Quad = fast::QuadLanes;
        Quad g;
        fast::splat (g, c.drive);
        int i = 0;
        for (; i + 1 < frames; i += 2)
        {
            const Quad x = { static_cast<double> (l[i]), static_cast<double> (r[i]), static_cast<double> (l[i + 1]),
                             static_cast<double> (r[i + 1]) };
            Quad y = x * g + c.bias;
            fast::tanhLanes (y);
            y = (y - c.offset) * c.norm;
            l[i] = static_cast<float> (y[0]);
            r[i] = static_cast<float> (y[1]);
            l[i + 1] = static_cast<float> (y[2]);
            r[i + 1] = static_cast<float> (y[3]);
        }
        curveOverBlock (c, l + i, r + i, frames - i);
    }
#endif
} // namespace

void saturateBlock (const TanhCurve& curve, float* left, float* right, int frames, MathsPath path,
                    SimdLevel simd) noexcept
{
    if (path == MathsPath::exact)
    {
        for (int i = 0; i < frames; ++i)
        {
            left[i] = curve (left[i]);
            right[i] = curve (right[i]);
        }
        return;
    }
#if defined(__GNUC__) && defined(__x86_64__)
    // The processor isn't checked here, so `simd` must already be lowered to what it supports, as
    // TapeColour does with usableSimdLevel.
    if (simd == SimdLevel::avx2Fma)
    {
        curveOverBlockFused (curve, left, right, frames);
        return;
    }
#endif
    curveOverBlock (curve, left, right, frames);
}

} // namespace vmcwm
