#pragma once

#include "Biquad.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace vmcwm
{

// 10^(dB / 20) as e^(dB ln10 / 20): exp costs about a third of pow. Rounding the exponent's
// product moves the result by at most |dB| 0.12 x 2^-53 relative (below 3e-16 up to 20 dB), some
// hundred million times finer than a float sample can show.
inline double gainFromDb (double db) noexcept { return std::exp (db * 0.11512925464970229); }

// The fast path's transcendentals: branch-free polynomials on both stereo lanes at once, within a
// few parts in 10^15 (tested against the library), so that a float sample
// computed from them rounds as the library's would but for the rare value on a rounding edge.
namespace fast
{
    using IntLanes = std::int64_t __attribute__ ((vector_size (16)));

    // Two stereo frames in one 256-bit register, for the AVX2 kernels: every lane takes the same
    // operations as in StereoLanes.
    using QuadLanes = double __attribute__ ((vector_size (32)));
    using QuadIntLanes = std::int64_t __attribute__ ((vector_size (32)));

    // The templates below take their vectors by reference: a 256-bit value passed by value would
    // have no ABI outside the AVX2 kernels they are inlined into.
    template <typename V> struct IntLanesOf;
    template <> struct IntLanesOf<StereoLanes>
    {
        using type = IntLanes;
    };
    template <> struct IntLanesOf<QuadLanes>
    {
        using type = QuadIntLanes;
    };

    // Every lane of v set to `value`.
    template <typename V> [[gnu::always_inline]] inline void splat (V& v, double value) noexcept
    {
        for (std::size_t i = 0; i < sizeof (V) / sizeof (double); ++i)
            v[i] = value;
    }

    // e^x for |x| <= 708: x = n ln2 + r with |r| <= ln2 / 2, e^r by its Taylor series to r^11
    // (truncation below 2e-14 relative) evaluated in Estrin's scheme, whose dependency chain is
    // five steps deep instead of Horner's eleven; then 2^n put straight into the exponent bits.
    template <typename V> [[gnu::always_inline]] inline void expLanes (V& x) noexcept
    {
        using I = typename IntLanesOf<V>::type;
        constexpr double log2e = 1.4426950408889634, ln2Hi = 0.6931471803691238, ln2Lo = 1.9082149292705877e-10;
        constexpr double shifter = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer in the low bits
        V lowest, highest;
        splat (lowest, -708.0);
        splat (highest, 708.0);
        x = x < lowest ? lowest : x;
        x = x > highest ? highest : x;
        const V shifted = x * log2e + shifter;
        const V n = shifted - shifter;
        const V r = (x - n * ln2Hi) - n * ln2Lo;
        const V r2 = r * r, r4 = r2 * r2;
        const V p01 = r + 1.0, p23 = r * (1.0 / 6.0) + 0.5;
        const V p45 = r * (1.0 / 120.0) + 1.0 / 24.0, p67 = r * (1.0 / 5040.0) + 1.0 / 720.0;
        const V p89 = r * (1.0 / 362880.0) + 1.0 / 40320.0, p1011 = r * (1.0 / 39916800.0) + 1.0 / 3628800.0;
        const V p0to3 = p23 * r2 + p01, p4to7 = p67 * r2 + p45, p8to11 = p1011 * r2 + p89;
        const V p = (p8to11 * r4 + p4to7) * r4 + p0to3;
        I bits;
        std::memcpy (&bits, &shifted, sizeof bits);
        I shifterBits;
        V shifterLanes;
        splat (shifterLanes, shifter);
        std::memcpy (&shifterBits, &shifterLanes, sizeof shifterBits);
        const I scaleBits = ((bits - shifterBits) + 1023) << 52; // 2^n, n in -1022 .. 1022
        V scale;
        std::memcpy (&scale, &scaleBits, sizeof scale);
        x = p * scale;
    }

    // tanh x = 1 - 2 / (e^2x + 1). Near 0 the subtraction loses relative, not absolute, precision:
    // the error stays below 5e-15 in absolute terms, which is what a saturator's output needs.
    // Beyond |x| = 20, tanh is 1 to double precision.
    template <typename V> [[gnu::always_inline]] inline void tanhLanes (V& x) noexcept
    {
        V lowest, highest;
        splat (lowest, -20.0);
        splat (highest, 20.0);
        x = x < lowest ? lowest : x;
        x = x > highest ? highest : x;
        V e = x + x;
        expLanes (e);
        x = 1.0 - 2.0 / (e + 1.0);
    }

    [[gnu::always_inline]] inline StereoLanes exp (StereoLanes x) noexcept
    {
        expLanes (x);
        return x;
    }
    [[gnu::always_inline]] inline StereoLanes tanh (StereoLanes x) noexcept
    {
        tanhLanes (x);
        return x;
    }

    // One value through the two-lane e^x.
    inline double exp (double x) noexcept { return fast::exp (StereoLanes { x, x })[0]; }

    // log10 x on every lane, for positive normal x: x = m 2^e with m in [sqrt(1/2), sqrt 2),
    // ln m = 2 atanh s with s = (m - 1) / (m + 1), |s| <= 0.172, by its series to s^15
    // (truncation below 1e-13 relative).
    template <typename V> [[gnu::always_inline]] inline void log10Lanes (V& x) noexcept
    {
        using I = typename IntLanesOf<V>::type;
        I bits;
        std::memcpy (&bits, &x, sizeof bits);
        // The biased exponent as a double: its integer in the low mantissa bits of 2^52.
        const I exponentBits = ((bits >> 52) & 0x7ff) | 0x4330000000000000ll;
        V e;
        std::memcpy (&e, &exponentBits, sizeof e);
        e -= 4503599627370496.0 + 1023.0;
        const I mantissaBits = (bits & 0x000fffffffffffffll) | 0x3ff0000000000000ll; // m in [1, 2)
        V m;
        std::memcpy (&m, &mantissaBits, sizeof m);
        const auto high = m > 1.4142135623730951;
        m = high ? m * 0.5 : m;
        e = high ? e + 1.0 : e;
        const V s = (m - 1.0) / (m + 1.0);
        const V s2 = s * s;
        V p = s2 * (1.0 / 15.0) + 1.0 / 13.0;
        p = p * s2 + 1.0 / 11.0;
        p = p * s2 + 1.0 / 9.0;
        p = p * s2 + 1.0 / 7.0;
        p = p * s2 + 1.0 / 5.0;
        p = p * s2 + 1.0 / 3.0;
        p = p * s2 + 1.0;
        constexpr double log10e = 0.4342944819032518, log10of2 = 0.30102999566398120;
        x = e * log10of2 + (2.0 * log10e) * (s * p);
    }

    inline StereoLanes log10 (StereoLanes x) noexcept
    {
        log10Lanes (x);
        return x;
    }

    inline double log10 (double x) noexcept { return fast::log10 (StereoLanes { x, x })[0]; }

    // e^x on every lane for |x| <= 0.25 (a gain within 2.2 dB of unity), without range reduction:
    // the Taylor series to x^8, truncation below 2e-11 relative.
    template <typename V> [[gnu::always_inline]] inline void expNearZeroLanes (V& x) noexcept
    {
        V p = x * (1.0 / 40320.0) + 1.0 / 5040.0;
        p = p * x + 1.0 / 720.0;
        p = p * x + 1.0 / 120.0;
        p = p * x + 1.0 / 24.0;
        p = p * x + 1.0 / 6.0;
        p = p * x + 0.5;
        p = p * x + 1.0;
        x = p * x + 1.0;
    }

    inline StereoLanes expNearZero (StereoLanes x) noexcept
    {
        expNearZeroLanes (x);
        return x;
    }

} // namespace fast

} // namespace vmcwm
