#pragma once

namespace vmcwm
{

// Second-order section, normalised by a0. The default record is the identity.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    bool operator== (const BiquadCoefficients&) const = default;
};

// One channel's memory of one section. On 16 bytes, so that the pair form below reads and writes
// it as one piece that never straddles a cache line.
struct alignas (16) BiquadState
{
    double z1 = 0.0, z2 = 0.0;

    bool operator== (const BiquadState&) const = default;
};

// Transposed direct form II: y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y.
inline double processBiquad (const BiquadCoefficients& c, BiquadState& s, double x) noexcept
{
    const double y = c.b0 * x + s.z1;
    s.z1 = c.b1 * x - c.a1 * y + s.z2;
    s.z2 = c.b2 * x - c.a2 * y;
    return y;
}

// Left and right in the two lanes of one SSE2 register.
using StereoLanes = double __attribute__ ((vector_size (16)));

// Two float samples into the lanes. GCC 12's SLP vectoriser drops the rounding to float of a
// float-valued expression that it packs into a double vector (tanh(...) rounded to float came
// through at double precision); the empty asm makes each value a real float first.
inline StereoLanes toLanes (float left, float right) noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm ("" : "+x"(left), "+x"(right));
#endif
    return StereoLanes { left, right };
}

// One section on both channels at once, sharing the coefficients: each lane does exactly the
// arithmetic of processBiquad, so the results are the same, for half the instructions.
// Each channel's memory is loaded and stored whole, then transposed in registers: a call that
// keeps it in memory (a stage run a sample at a time) then reads back exactly what the sample
// before stored, which the processor forwards; half of a wider store it may not forward, and
// the wait came to a third of the de-esser's time.
inline StereoLanes processBiquadPair (const BiquadCoefficients& c, BiquadState& left, BiquadState& right,
                                      StereoLanes x) noexcept
{
    StereoLanes l = { left.z1, left.z2 };
    StereoLanes r = { right.z1, right.z2 };
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm ("" : "+x"(l), "+x"(r)); // whole loads, or the compiler picks the halves back out of memory
#endif
    const StereoLanes z1 = __builtin_shufflevector (l, r, 0, 2);
    const StereoLanes z2 = __builtin_shufflevector (l, r, 1, 3);
    const StereoLanes y = c.b0 * x + z1;
    const StereoLanes nz1 = c.b1 * x - c.a1 * y + z2;
    const StereoLanes nz2 = c.b2 * x - c.a2 * y;
    const StereoLanes nl = __builtin_shufflevector (nz1, nz2, 0, 2);
    const StereoLanes nr = __builtin_shufflevector (nz1, nz2, 1, 3);
    left = { nl[0], nl[1] };
    right = { nr[0], nr[1] };
    return y;
}

// Audio-EQ-cookbook designs. Frequencies are held to 10 Hz .. 0.49 fs, Q to 0.05 at least.
// Shelves: gain in dB and slope S (1 is the steepest slope without overshoot).
BiquadCoefficients designLowShelf (double fs, double f, double gainDb, double slope) noexcept;
BiquadCoefficients designHighShelf (double fs, double f, double gainDb, double slope) noexcept;
BiquadCoefficients designLowPass (double fs, double f, double q) noexcept;
BiquadCoefficients designHighPass (double fs, double f, double q) noexcept;
// Peaking filter: gainDb at f, 0 dB far from it.
BiquadCoefficients designPeak (double fs, double f, double gainDb, double q) noexcept;

// Frequency held to the range every design accepts: 10 Hz .. 0.49 fs.
double clampDesignFrequency (double fs, double f) noexcept;

} // namespace vmcwm
