/*
 * Decides which instruction set the kernels may use: the processor is probed once, the answer is
 * kept, and requests are lowered to it. Any check that fails ends in SSE2.
 */
#include "MathsPath.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif

namespace vmcwm
{

namespace
{
    SimdLevel probe() noexcept
    {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid (1, &a, &b, &c, &d) == 0)
            return SimdLevel::sse2;
        const bool fma = (c & (1u << 12)) != 0;
        const bool osxsave = (c & (1u << 27)) != 0;
        const bool avx = (c & (1u << 28)) != 0;
        // OSXSAVE has to be confirmed before xgetbv runs, because the instruction faults where the
        // OS has not enabled it.
        if (! (fma && osxsave && avx))
            return SimdLevel::sse2;
        // XCR0 bits 1 and 2: the OS saves the XMM and YMM registers on a context switch.
        unsigned lo = 0, hi = 0;
        asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        if ((lo & 0x6u) != 0x6u)
            return SimdLevel::sse2;
        // Leaf 7 overwrites a to d, so the leaf 1 bits are read out beforehand.
        if (__get_cpuid_count (7, 0, &a, &b, &c, &d) == 0)
            return SimdLevel::sse2;
        return (b & (1u << 5)) != 0 ? SimdLevel::avx2Fma : SimdLevel::sse2;
#else
        return SimdLevel::sse2;
#endif
    }
} // namespace

SimdLevel detectedSimdLevel() noexcept
{
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const SimdLevel level = probe();
    return level;
}

SimdLevel usableSimdLevel (SimdLevel wanted) noexcept
{
    return wanted == SimdLevel::avx2Fma && detectedSimdLevel() == SimdLevel::avx2Fma ? SimdLevel::avx2Fma
                                                                                     : SimdLevel::sse2;
}

const char* simdLevelName (SimdLevel level) noexcept { return level == SimdLevel::avx2Fma ? "avx2+fma" : "sse2"; }

} // namespace vmcwm
