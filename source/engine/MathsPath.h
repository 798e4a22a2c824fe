#pragma once

namespace vmcwm
{

// How the engine computes. `exact` is the reference arithmetic: plain IEEE operations in a fixed
// order, library transcendentals, the same bits on every x86-64. `fast` lets the stages use fused
// multiply-adds and polynomial transcendentals; its output stays within 1e-4 of the exact path's
// in any sample (tested on the golden signals and settings, on Linux and Windows).
enum class MathsPath
{
    exact,
    fast
};

// The instruction set a kernel is built for. Every x86-64 has SSE2; AVX2 with FMA is chosen only
// where the processor and the operating system both support it.
enum class SimdLevel
{
    sse2,
    avx2Fma
};

// What this machine runs: AVX2 + FMA when the CPU reports both and the OS saves the YMM state.
SimdLevel detectedSimdLevel() noexcept;

// `wanted`, lowered to what this machine can run: asking for AVX2 on a machine without it gives
// SSE2, never a crash.
SimdLevel usableSimdLevel (SimdLevel wanted) noexcept;

const char* simdLevelName (SimdLevel level) noexcept;

} // namespace vmcwm
