#pragma once

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace vmcwm
{

// The floating-point environment the engine's results are defined in, set for the scope whatever
// the calling thread holds, and the caller's handed back on exit. SSE (MXCSR): round to nearest,
// every exception masked; the caller's flush-to-zero and denormals-are-zero bits are kept (the
// plug-in sets them per block). In the Windows build also the x87 unit, where MinGW-w64's sin, cos,
// pow and exp compute: 64-bit precision, round to nearest, exceptions masked (MinGW's own
// start-up setting). A host thread may hold anything: Direct3D 9 leaves 24-bit x87 precision
// behind, which moved the output by up to 1.4e-4; an unmasked exception would trap in here.
class ScopedFloatEnvironment
{
public:
    ScopedFloatEnvironment() noexcept
    {
#if defined(__x86_64__) || defined(_M_X64)
        callerMxcsr = _mm_getcsr();
        _mm_setcsr ((callerMxcsr & (flushToZero | denormalsAreZero)) | allExceptionsMasked);
#endif
#if defined(_WIN32) && defined(__x86_64__) && defined(__GNUC__)
        asm volatile("fnstcw %0" : "=m"(callerX87) : : "memory");
        asm volatile("fldcw %0" : : "m"(engineX87) : "memory");
#endif
    }

    ~ScopedFloatEnvironment()
    {
#if defined(_WIN32) && defined(__x86_64__) && defined(__GNUC__)
        asm volatile("fldcw %0" : : "m"(callerX87) : "memory");
#endif
#if defined(__x86_64__) || defined(_M_X64)
        _mm_setcsr (callerMxcsr);
#endif
    }

    ScopedFloatEnvironment (const ScopedFloatEnvironment&) = delete;
    ScopedFloatEnvironment& operator= (const ScopedFloatEnvironment&) = delete;

private:
#if defined(__x86_64__) || defined(_M_X64)
    static constexpr unsigned int flushToZero = 0x8000, denormalsAreZero = 0x0040, allExceptionsMasked = 0x1f80;
    unsigned int callerMxcsr = 0;
#endif
#if defined(_WIN32) && defined(__x86_64__) && defined(__GNUC__)
    static constexpr unsigned short engineX87 = 0x037f;
    unsigned short callerX87 = 0;
#endif
};

} // namespace vmcwm
