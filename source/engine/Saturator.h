#pragma once

#include "MathsPath.h"

#include <cmath>

namespace vmcwm
{

// The colour stages' curve, y = (tanh(x drive + bias) - tanh(bias)) norm.
struct TanhCurve
{
    double drive = 1.0, bias = 0.0, offset = 0.0, norm = 1.0;

    // One sample with the library's tanh: the exact path.
    float operator() (float x) const noexcept
    {
        return static_cast<float> ((std::tanh (static_cast<double> (x) * drive + bias) - offset) * norm);
    }
};

// The curve over a block of both channels, in place. The exact path takes the library's tanh per
// sample; the fast path a two-lane polynomial, run as fused multiply-adds with `simd` at AVX2 + FMA
// (where the machine has it).
void saturateBlock (const TanhCurve& curve, float* left, float* right, int frames, MathsPath path,
                    SimdLevel simd) noexcept;

} // namespace vmcwm
