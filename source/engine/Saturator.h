#pragma once

#include "MathsPath.h"

namespace vmcwm
{

// The colour stages' curve, y = (tanh(x drive + bias) - tanh(bias)) norm, over a block of both
// channels in place, on the fast path's polynomial tanh. With `simd` at AVX2 + FMA (where the
// machine has it) the polynomial runs as fused multiply-adds.
struct TanhCurve
{
    double drive = 1.0, bias = 0.0, offset = 0.0, norm = 1.0;
};

void saturateBlock (const TanhCurve& curve, float* left, float* right, int frames, SimdLevel simd) noexcept;

} // namespace vmcwm
