// The engine's output does not depend on the floating-point environment of the thread that calls
// it, and the caller gets its own environment back.

#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <xmmintrin.h>

using namespace vmcwm;
using namespace vmcwm::test;

namespace
{

// What a host thread may hold: an MXCSR and, in the Windows build, an x87 control word.
struct Environment
{
    const char* name;
    unsigned int mxcsr;
    unsigned short x87;
};

constexpr unsigned int defaultMxcsr = 0x1f80;     // round to nearest, every exception masked
constexpr unsigned short defaultX87 = 0x037f;     // 64-bit precision, round to nearest, masked
constexpr unsigned int mxcsrControlBits = 0xffc0; // leaves out the exception flags

unsigned short x87ControlWord()
{
    unsigned short word = defaultX87;
#if defined(_WIN32)
    asm volatile("fnstcw %0" : "=m"(word) : : "memory");
#endif
    return word;
}

void setEnvironment (unsigned int mxcsr, [[maybe_unused]] unsigned short x87)
{
    _mm_setcsr (mxcsr);
#if defined(_WIN32)
    asm volatile("fldcw %0" : : "m"(x87) : "memory");
#endif
}

// Every stage on, the EQ and trim away from flat, at 44.1 kHz: cosines, sines, powers,
// exponentials and saturators all take part.
Stereo renderAllStages (const Stereo& input)
{
    EngineSettings s;
    s.deClipper.deClip = true;
    s.restore.restoreOn = true;
    s.eq.eqLowGain = 3.0f;
    s.eq.eqHighGain = -4.0f;
    s.outputTrim = -1.5f;
    RestorationEngine engine;
    engine.setSettings (s);
    engine.prepare (44100.0, 512);
    return render (engine, input, 441);
}

std::size_t samplesThatDiffer (const Stereo& a, const Stereo& b)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        count += (a.left[i] != b.left[i] ? 1u : 0u) + (a.right[i] != b.right[i] ? 1u : 0u);
    return count;
}

} // namespace

TEST (FloatEnvironment, OutputIsTheSameWhateverTheCallerHoldsAndTheCallersIsHandedBack)
{
    const Stereo input = testSignal (22050, 44100.0);
    const Stereo reference = renderAllStages (input);

    const Environment foreign[] = {
        { "MXCSR rounding toward zero", defaultMxcsr | 0x6000, defaultX87 },
        { "MXCSR rounding up", defaultMxcsr | 0x4000, defaultX87 },
        { "MXCSR invalid, zero-divide and overflow unmasked", defaultMxcsr & ~0x0680u, defaultX87 },
        { "MXCSR flush-to-zero and denormals-are-zero", defaultMxcsr | 0x8040, defaultX87 },
#if defined(_WIN32)
        // Direct3D 9 sets 24-bit x87 precision on its thread; Windows starts threads at 53 bits.
        { "x87 24-bit precision", defaultMxcsr, 0x007f },
        { "x87 53-bit precision", defaultMxcsr, 0x027f },
        { "x87 rounding toward zero", defaultMxcsr, 0x0f7f },
#endif
    };
    for (const auto& e : foreign)
    {
        SCOPED_TRACE (e.name);
        setEnvironment (e.mxcsr, e.x87);
        const Stereo out = renderAllStages (input);
        const unsigned int mxcsrAfter = _mm_getcsr();
        [[maybe_unused]] const unsigned short x87After = x87ControlWord();
        setEnvironment (defaultMxcsr, defaultX87);

        EXPECT_EQ (mxcsrAfter & mxcsrControlBits, e.mxcsr & mxcsrControlBits);
#if defined(_WIN32)
        EXPECT_EQ (x87After, e.x87);
#endif
        // The flush-to-zero bits stay the caller's; nothing here comes near a denormal.
        EXPECT_EQ (samplesThatDiffer (out, reference), 0u);
    }
}
