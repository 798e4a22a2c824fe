/*
 * Runs a TanhCurve in place over a stereo block, either sample by sample with the library's tanh
 * or through one two-lane loop that is built for the baseline and again for AVX2 + FMA.
 */
#include "Saturator.h"

#include "Transcendentals.h"

namespace vmcwm
{

namespace
{
    // Forced inline so the body takes the instruction set of its caller; a separate call would
    // stay at the baseline.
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
    [[gnu::target ("avx2,fma")]] void curveOverBlockFused (const TanhCurve& c, float* l, float* r, int frames) noexcept
    {
        curveOverBlock (c, l, r, frames);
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
