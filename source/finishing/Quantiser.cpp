#include "Quantiser.h"

#include "MathsPath.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmcwm::finishing
{

namespace
{
    std::uint64_t splitMix64 (std::uint64_t& x) noexcept
    {
        std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    constexpr std::uint64_t rotl (std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

    // std::floor and std::round are library calls without SSE4.1; these give their results through
    // the integer conversion. From 2^52 on every double is a whole number (NaN included as itself).
    constexpr double allWhole = 4503599627370496.0; // 2^52

    bool isWhole (double v) noexcept
    {
        return std::abs (v) < allWhole ? v == static_cast<double> (static_cast<std::int64_t> (v)) : v == v;
    }

    // Half away from zero, as std::round; v - t is exact, as both lie within one unit of each other.
    // Whether to step away is a coin toss under dither, so it is chosen without a branch: t plus 0 or
    // 1 with v's sign (a signed zero added to t leaves it as it is).
    double roundHalfAway (double v) noexcept
    {
        if (! (std::abs (v) < allWhole))
            return v;
        const auto t = static_cast<double> (static_cast<std::int64_t> (v));
        return t + std::copysign (static_cast<double> (std::abs (v - t) >= 0.5), v);
    }
} // namespace

Quantiser::Quantiser (int bitsPerSample, bool withDither, std::uint64_t seed)
    : numBits (bitsPerSample), dither (withDither), scale (std::ldexp (1.0, bitsPerSample - 1)),
      maxCode (std::ldexp (1.0, bitsPerSample - 1) - 1.0), minCode (-std::ldexp (1.0, bitsPerSample - 1)),
      shift (32 - bitsPerSample)
{
    if (bitsPerSample < 8 || bitsPerSample > 32)
        throw std::invalid_argument ("Quantiser: bits must be 8 to 32");
    std::uint64_t x = seed;
    for (auto& word : s)
        word = splitMix64 (x);
}

std::uint64_t Quantiser::next() noexcept
{
    const std::uint64_t result = rotl (s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl (s[3], 45);
    return result;
}

namespace
{
    // Both uniforms from one draw: the high and low 32 bits, each in [-0.5, 0.5). Exact in double.
    double tpdfOf (std::uint64_t r) noexcept
    {
        constexpr double twoToMinus32 = 1.0 / 4294967296.0;
        return (static_cast<double> (r >> 32) + static_cast<double> (r & 0xffffffffULL)) * twoToMinus32 - 1.0;
    }
} // namespace

// One sample in LSBs to its left-justified code; `noise` is its dither, or nothing without.
inline std::int32_t Quantiser::quantiseOne (double v, const double* noise) noexcept
{
    if (noise != nullptr)
    {
        if (std::abs (v) < silenceLsb)
            v = 0.0; // the residue a chain leaves on silence (~1e-16) is silence, written as such
        else if (! isWhole (v))
            v += *noise;
    }

    double k = roundHalfAway (v);
    if (std::isnan (k))
    {
        k = 0.0;
        ++clipped;
    }
    else if (k > maxCode)
    {
        k = maxCode;
        ++clipped;
    }
    else if (k < minCode)
    {
        k = minCode;
        ++clipped;
    }
    const auto code = static_cast<std::int64_t> (k);
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (static_cast<std::uint64_t> (code) << shift));
}

void Quantiser::process (const float* in, std::int32_t* out, int n) noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide)
    {
        processWide (in, out, n);
        return;
    }
#endif
    processPlain (in, out, n);
}

void Quantiser::processPlain (const float* in, std::int32_t* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double v = static_cast<double> (in[i]) * scale; // exact: a float times a power of two
        if (dither)
        {
            const double noise = tpdfOf (next());
            out[i] = quantiseOne (v, &noise);
        }
        else
            out[i] = quantiseOne (v, nullptr);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
bool Quantiser::wideAvailable() noexcept { return detectedSimdLevel() == SimdLevel::avx2Fma; }

// quantiseOne four lanes at a time. The generator runs first over a chunk (its chain is serial);
// then every lane takes quantiseOne's branches as selections. Truncation (vroundpd) stands for the
// integer conversion: the two differ only in the sign of a zero, which no code shows.
void Quantiser::processWide (const float* in, std::int32_t* out, int n) noexcept
{
    constexpr int chunk = 64;
    alignas (32) double noise[chunk];
    const __m256d scaleV = _mm256_set1_pd (scale);
    const __m256d signMask = _mm256_set1_pd (-0.0);
    const __m256d silence = _mm256_set1_pd (silenceLsb);
    const __m256d half = _mm256_set1_pd (0.5);
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d top = _mm256_set1_pd (maxCode);
    const __m256d bottom = _mm256_set1_pd (minCode);
    const __m128i shiftCount = _mm_cvtsi32_si128 (shift);
    constexpr int toZero = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;

    for (int start = 0; start < n; start += chunk)
    {
        const int count = std::min (chunk, n - start);
        if (dither)
            for (int i = 0; i < count; ++i)
                noise[i] = tpdfOf (next());

        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            __m256d v = _mm256_mul_pd (_mm256_cvtps_pd (_mm_loadu_ps (in + start + i)), scaleV);
            if (dither)
            {
                const __m256d small = _mm256_cmp_pd (_mm256_andnot_pd (signMask, v), silence, _CMP_LT_OQ);
                const __m256d whole = _mm256_cmp_pd (v, _mm256_round_pd (v, toZero), _CMP_EQ_OQ);
                v = _mm256_blendv_pd (_mm256_add_pd (v, _mm256_load_pd (noise + i)), v, whole);
                v = _mm256_andnot_pd (small, v);
            }
            // roundHalfAway: trunc (v) + copysign (|v - trunc (v)| >= 0.5, v); past 2^52, v itself.
            const __m256d t = _mm256_round_pd (v, toZero);
            const __m256d away = _mm256_and_pd (
                _mm256_cmp_pd (_mm256_andnot_pd (signMask, _mm256_sub_pd (v, t)), half, _CMP_GE_OQ), one);
            __m256d k = _mm256_add_pd (t, _mm256_or_pd (away, _mm256_and_pd (v, signMask)));

            const __m256d nan = _mm256_cmp_pd (k, k, _CMP_UNORD_Q);
            const __m256d outside =
                _mm256_or_pd (_mm256_cmp_pd (k, top, _CMP_GT_OQ), _mm256_cmp_pd (k, bottom, _CMP_LT_OQ));
            clipped += __builtin_popcount (static_cast<unsigned> (_mm256_movemask_pd (_mm256_or_pd (nan, outside))));
            k = _mm256_min_pd (_mm256_max_pd (_mm256_andnot_pd (nan, k), bottom), top);
            const __m128i codes = _mm_sll_epi32 (_mm256_cvttpd_epi32 (k), shiftCount);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + start + i), codes);
        }
        for (; i < count; ++i)
            out[start + i] = quantiseOne (static_cast<double> (in[start + i]) * scale, dither ? noise + i : nullptr);
    }
}
#else
bool Quantiser::wideAvailable() noexcept { return false; }
#endif

} // namespace vmcwm::finishing
