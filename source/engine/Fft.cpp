#include "Fft.h"

#include <cmath>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif
#include <utility>

namespace vmcwm
{

namespace
{
    constexpr double twoPi = 6.283185307179586;

    // One block of a stage: top and bottom halves of `count` points each, twiddles w = c + j s.
    [[gnu::always_inline]] inline void butterflies (float* __restrict topRe, float* __restrict topIm,
                                                    float* __restrict bottomRe, float* __restrict bottomIm,
                                                    const float* __restrict c, const float* __restrict s,
                                                    std::int32_t count) noexcept
    {
        for (std::int32_t j = 0; j < count; ++j)
        {
            const float tr = c[j] * bottomRe[j] - s[j] * bottomIm[j];
            const float ti = c[j] * bottomIm[j] + s[j] * bottomRe[j];
            bottomRe[j] = topRe[j] - tr;
            bottomIm[j] = topIm[j] - ti;
            topRe[j] += tr;
            topIm[j] += ti;
        }
    }

    // Two consecutive stages, h and 2h, over one block of 4h points (quarters 0..3, h points each):
    // the same butterflies with the same twiddles as two single passes, so the same results, with
    // half the trips through memory (what costs most once the arrays outgrow the first-level cache).
    [[gnu::always_inline]] inline void twoStageBlock (float* __restrict r0, float* __restrict i0, float* __restrict r1,
                                                      float* __restrict i1, float* __restrict r2, float* __restrict i2,
                                                      float* __restrict r3, float* __restrict i3,
                                                      const float* __restrict c1, const float* __restrict s1,
                                                      const float* __restrict c2, const float* __restrict s2,
                                                      const float* __restrict c3, const float* __restrict s3,
                                                      std::int32_t h) noexcept
    {
        for (std::int32_t j = 0; j < h; ++j)
        {
            // Stage h: (0, 1) and (2, 3), twiddle h + j.
            float tr = c1[j] * r1[j] - s1[j] * i1[j];
            float ti = c1[j] * i1[j] + s1[j] * r1[j];
            const float ar = r0[j] + tr, ai = i0[j] + ti;
            const float br = r0[j] - tr, bi = i0[j] - ti;
            tr = c1[j] * r3[j] - s1[j] * i3[j];
            ti = c1[j] * i3[j] + s1[j] * r3[j];
            const float cr = r2[j] + tr, ci = i2[j] + ti;
            const float dr = r2[j] - tr, di = i2[j] - ti;
            // Stage 2h: (0, 2) with twiddle 2h + j, (1, 3) with twiddle 3h + j.
            tr = c2[j] * cr - s2[j] * ci;
            ti = c2[j] * ci + s2[j] * cr;
            r0[j] = ar + tr;
            i0[j] = ai + ti;
            r2[j] = ar - tr;
            i2[j] = ai - ti;
            tr = c3[j] * dr - s3[j] * di;
            ti = c3[j] * di + s3[j] * dr;
            r1[j] = br + tr;
            i1[j] = bi + ti;
            r3[j] = br - tr;
            i3[j] = bi - ti;
        }
    }

    [[gnu::always_inline]] inline void twoStages (float* re, float* im, const float* wc, const float* ws,
                                                  std::int32_t h, std::int32_t m) noexcept
    {
        for (std::int32_t s = 0; s < m; s += 4 * h)
            twoStageBlock (re + s, im + s, re + s + h, im + s + h, re + s + 2 * h, im + s + 2 * h, re + s + 3 * h,
                           im + s + 3 * h, wc + h, ws + h, wc + 2 * h, ws + 2 * h, wc + 3 * h, ws + 3 * h, h);
    }

#if defined(__GNUC__) && defined(__x86_64__)
    // The pair (w[0], w[1]) in every two lanes.
    [[gnu::target ("avx2")]] inline __m256 twiddlePairs (const float* w) noexcept
    {
        return _mm256_castpd_ps (_mm256_broadcast_sd (reinterpret_cast<const double*> (w)));
    }

    // Four blocks of eight points [q0 q1 | q2 q3] (pairs of points) to one register per quarter.
    [[gnu::target ("avx2")]] inline void toQuarters (const float* p, __m256d q[4]) noexcept
    {
        const __m256d b0 = _mm256_loadu_pd (reinterpret_cast<const double*> (p));
        const __m256d b1 = _mm256_loadu_pd (reinterpret_cast<const double*> (p + 8));
        const __m256d b2 = _mm256_loadu_pd (reinterpret_cast<const double*> (p + 16));
        const __m256d b3 = _mm256_loadu_pd (reinterpret_cast<const double*> (p + 24));
        const __m256d t0 = _mm256_unpacklo_pd (b0, b1), t1 = _mm256_unpackhi_pd (b0, b1);
        const __m256d t2 = _mm256_unpacklo_pd (b2, b3), t3 = _mm256_unpackhi_pd (b2, b3);
        q[0] = _mm256_permute2f128_pd (t0, t2, 0x20);
        q[2] = _mm256_permute2f128_pd (t0, t2, 0x31);
        q[1] = _mm256_permute2f128_pd (t1, t3, 0x20);
        q[3] = _mm256_permute2f128_pd (t1, t3, 0x31);
    }

    [[gnu::target ("avx2")]] inline void fromQuarters (float* p, const __m256d q[4]) noexcept
    {
        const __m256d t0 = _mm256_permute2f128_pd (q[0], q[2], 0x20), t2 = _mm256_permute2f128_pd (q[0], q[2], 0x31);
        const __m256d t1 = _mm256_permute2f128_pd (q[1], q[3], 0x20), t3 = _mm256_permute2f128_pd (q[1], q[3], 0x31);
        _mm256_storeu_pd (reinterpret_cast<double*> (p), _mm256_unpacklo_pd (t0, t1));
        _mm256_storeu_pd (reinterpret_cast<double*> (p + 8), _mm256_unpackhi_pd (t0, t1));
        _mm256_storeu_pd (reinterpret_cast<double*> (p + 16), _mm256_unpacklo_pd (t2, t3));
        _mm256_storeu_pd (reinterpret_cast<double*> (p + 24), _mm256_unpackhi_pd (t2, t3));
    }

    // twoStages for h = 2, four blocks of eight points at a time: each block's quarters transposed
    // across four registers, so that lane for lane the butterflies are twoStageBlock's operations
    // on the same values (the multiplies, then the add or subtract: no fused operation), eight
    // lanes wide where the plain loop runs two points per block.
    [[gnu::target ("avx2")]] void stagesTwoAndFourWide (float* re, float* im, const float* wc, const float* ws,
                                                        std::int32_t m) noexcept
    {
        const __m256 c1 = twiddlePairs (wc + 2), s1 = twiddlePairs (ws + 2);
        const __m256 c2 = twiddlePairs (wc + 4), s2 = twiddlePairs (ws + 4);
        const __m256 c3 = twiddlePairs (wc + 6), s3 = twiddlePairs (ws + 6);
        for (std::int32_t s = 0; s < m; s += 32)
        {
            __m256d rq[4], iq[4];
            toQuarters (re + s, rq);
            toQuarters (im + s, iq);
            const __m256 r0 = _mm256_castpd_ps (rq[0]), r1 = _mm256_castpd_ps (rq[1]);
            const __m256 r2 = _mm256_castpd_ps (rq[2]), r3 = _mm256_castpd_ps (rq[3]);
            const __m256 i0 = _mm256_castpd_ps (iq[0]), i1 = _mm256_castpd_ps (iq[1]);
            const __m256 i2 = _mm256_castpd_ps (iq[2]), i3 = _mm256_castpd_ps (iq[3]);

            __m256 tr = _mm256_sub_ps (_mm256_mul_ps (c1, r1), _mm256_mul_ps (s1, i1));
            __m256 ti = _mm256_add_ps (_mm256_mul_ps (c1, i1), _mm256_mul_ps (s1, r1));
            const __m256 ar = _mm256_add_ps (r0, tr), ai = _mm256_add_ps (i0, ti);
            const __m256 br = _mm256_sub_ps (r0, tr), bi = _mm256_sub_ps (i0, ti);
            tr = _mm256_sub_ps (_mm256_mul_ps (c1, r3), _mm256_mul_ps (s1, i3));
            ti = _mm256_add_ps (_mm256_mul_ps (c1, i3), _mm256_mul_ps (s1, r3));
            const __m256 cr = _mm256_add_ps (r2, tr), ci = _mm256_add_ps (i2, ti);
            const __m256 dr = _mm256_sub_ps (r2, tr), di = _mm256_sub_ps (i2, ti);
            tr = _mm256_sub_ps (_mm256_mul_ps (c2, cr), _mm256_mul_ps (s2, ci));
            ti = _mm256_add_ps (_mm256_mul_ps (c2, ci), _mm256_mul_ps (s2, cr));
            rq[0] = _mm256_castps_pd (_mm256_add_ps (ar, tr));
            iq[0] = _mm256_castps_pd (_mm256_add_ps (ai, ti));
            rq[2] = _mm256_castps_pd (_mm256_sub_ps (ar, tr));
            iq[2] = _mm256_castps_pd (_mm256_sub_ps (ai, ti));
            tr = _mm256_sub_ps (_mm256_mul_ps (c3, dr), _mm256_mul_ps (s3, di));
            ti = _mm256_add_ps (_mm256_mul_ps (c3, di), _mm256_mul_ps (s3, dr));
            rq[1] = _mm256_castps_pd (_mm256_add_ps (br, tr));
            iq[1] = _mm256_castps_pd (_mm256_add_ps (bi, ti));
            rq[3] = _mm256_castps_pd (_mm256_sub_ps (br, tr));
            iq[3] = _mm256_castps_pd (_mm256_sub_ps (bi, ti));
            fromQuarters (re + s, rq);
            fromQuarters (im + s, iq);
        }
    }

    // powerSpectrumBody's first pass, four points t at a time: the pairs (x[2i], x[2i + 1]) and
    // (x[2i + M], x[2i + M + 1]) loaded whole, their sums and differences (the same additions),
    // then interleaved into re[2t], re[2t + 1] and im[2t], im[2t + 1].
    [[gnu::target ("avx2")]] void firstStageWide (const float* x, float* re, float* im, const std::int32_t* reversed,
                                                  std::int32_t m) noexcept
    {
        const auto pair = [] (const float* p)
        { return _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (p))); };
        for (std::int32_t t = 0; 2 * t + 1 < m; t += 4)
        {
            const float* p0 = x + 2 * reversed[2 * t];
            const float* p1 = x + 2 * reversed[2 * t + 2];
            const float* p2 = x + 2 * reversed[2 * t + 4];
            const float* p3 = x + 2 * reversed[2 * t + 6];
            const __m128 a01 = _mm_movelh_ps (pair (p0), pair (p1)), a23 = _mm_movelh_ps (pair (p2), pair (p3));
            const __m128 b01 = _mm_movelh_ps (pair (p0 + m), pair (p1 + m));
            const __m128 b23 = _mm_movelh_ps (pair (p2 + m), pair (p3 + m));
            const __m256 a = _mm256_insertf128_ps (_mm256_castps128_ps256 (a01), a23, 1);
            const __m256 b = _mm256_insertf128_ps (_mm256_castps128_ps256 (b01), b23, 1);
            const __m256 sum = _mm256_add_ps (a, b), difference = _mm256_sub_ps (a, b); // [re im] per t
            _mm256_storeu_ps (re + 2 * t, _mm256_blend_ps (sum, _mm256_moveldup_ps (difference), 0xaa));
            _mm256_storeu_ps (im + 2 * t, _mm256_blend_ps (_mm256_movehdup_ps (sum), difference, 0xaa));
        }
    }
#endif

    // The first two stages (1 and 2) over every block of 4 points: twoStages with h = 1, its one
    // set of twiddles held in registers, so the blocks run lane-wide instead of one at a time.
    [[gnu::always_inline]] inline void firstTwoStages (float* __restrict re, float* __restrict im, const float* wc,
                                                       const float* ws, std::int32_t n) noexcept
    {
        const float c1 = wc[1], s1 = ws[1], c2 = wc[2], s2 = ws[2], c3 = wc[3], s3 = ws[3];
        for (std::int32_t s = 0; s < n; s += 4)
        {
            float* r = re + s;
            float* i = im + s;
            float tr = c1 * r[1] - s1 * i[1];
            float ti = c1 * i[1] + s1 * r[1];
            const float ar = r[0] + tr, ai = i[0] + ti;
            const float br = r[0] - tr, bi = i[0] - ti;
            tr = c1 * r[3] - s1 * i[3];
            ti = c1 * i[3] + s1 * r[3];
            const float cr = r[2] + tr, ci = i[2] + ti;
            const float dr = r[2] - tr, di = i[2] - ti;
            tr = c2 * cr - s2 * ci;
            ti = c2 * ci + s2 * cr;
            r[0] = ar + tr;
            i[0] = ai + ti;
            r[2] = ar - tr;
            i[2] = ai - ti;
            tr = c3 * dr - s3 * di;
            ti = c3 * di + s3 * dr;
            r[1] = br + tr;
            i[1] = bi + ti;
            r[3] = br - tr;
            i[3] = bi - ti;
        }
    }

    // One bin of the split, |X[k]|^2 from Z[k] = zr + j zi and conj Z[M - k] = cr + j ci.
    [[gnu::always_inline]] inline float splitBin (float zr, float zi, float cr, float ci, float cosK,
                                                  float sinK) noexcept
    {
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const float dr = zr - cr, di = zi - ci;
        const float orr = 0.5f * di, oi = -0.5f * dr; // (Z - conj Z') / 2j
        const float wr = cosK, wi = -sinK;
        const float xr = er + wr * orr - wi * oi;
        const float xi = ei + wr * oi + wi * orr;
        return static_cast<float> (static_cast<double> (xr) * static_cast<double> (xr) +
                                   static_cast<double> (xi) * static_cast<double> (xi));
    }

    std::vector<std::int32_t> bitReversalTable (std::int32_t size, int bits)
    {
        std::vector<std::int32_t> table (static_cast<std::size_t> (size));
        for (std::int32_t i = 0; i < size; ++i)
        {
            std::int32_t r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            table[static_cast<std::size_t> (i)] = r;
        }
        return table;
    }
} // namespace

void Fft::setup (std::int32_t requestedSize)
{
    std::int32_t size = 2;
    int bits = 1;
    while (size < requestedSize)
    {
        size *= 2;
        ++bits;
    }
    n = size;
    m = n / 2;

    const auto half = static_cast<std::size_t> (m);
    cosTable.resize (half);
    sinTable.resize (half);
    for (std::size_t i = 0; i < half; ++i)
    {
        const double angle = twoPi * static_cast<double> (i) / static_cast<double> (n);
        cosTable[i] = static_cast<float> (std::cos (angle));
        sinTable[i] = static_cast<float> (std::sin (angle));
    }
    bitReversed = bitReversalTable (n, bits);
    swapPairs.clear();
    for (std::int32_t i = 0; i < n; ++i)
        if (const auto j = bitReversed[static_cast<std::size_t> (i)]; i < j)
            swapPairs.push_back ({ i, j });
    // Stage h's twiddle j is the plain form's cosTable[j n / 2h], -sinTable[j n / 2h]: the same floats.
    fullCos.assign (static_cast<std::size_t> (n), 1.0f);
    fullSin.assign (static_cast<std::size_t> (n), 0.0f);
    for (std::int32_t h = 1; h < n; h *= 2)
        for (std::int32_t j = 0; j < h; ++j)
        {
            const auto t = static_cast<std::size_t> (j * (n / (2 * h)));
            fullCos[static_cast<std::size_t> (h + j)] = cosTable[t];
            fullSin[static_cast<std::size_t> (h + j)] = -sinTable[t];
        }

    // Real path.
    halfBitReversed = bitReversalTable (m, bits - 1);
    stageCos.assign (half, 1.0f);
    stageSin.assign (half, 0.0f);
    for (std::int32_t h = 1; h < m; h *= 2)
        for (std::int32_t j = 0; j < h; ++j)
        {
            const double angle = twoPi * 0.5 * static_cast<double> (j) / static_cast<double> (h);
            stageCos[static_cast<std::size_t> (h + j)] = static_cast<float> (std::cos (angle));
            stageSin[static_cast<std::size_t> (h + j)] = static_cast<float> (-std::sin (angle));
        }
    splitCos = cosTable;
    splitSin = sinTable;
    halfRe.assign (half, 0.0f);
    halfIm.assign (half, 0.0f);
}

void Fft::transform (float* re, float* im) const noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide)
    {
        transformWide (re, im, true);
        return;
    }
#endif
    transformBody (re, im, true);
}

void Fft::transformReversed (float* re, float* im) const noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide)
    {
        transformWide (re, im, false);
        return;
    }
#endif
    transformBody (re, im, false);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same code for AVX2 without FMA, as powerSpectrumWide: the same bits.
void Fft::transformWide (float* re, float* im, bool exchange) const noexcept { transformBody (re, im, exchange); }
#endif

inline void Fft::transformBody (float* re, float* im, bool exchange) const noexcept
{
    // The pairs the bit reversal exchanges, listed once: no branch on which indices to swap.
    if (exchange)
        for (const auto& [i, j] : swapPairs)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }

    const float* wc = fullCos.data();
    const float* ws = fullSin.data();
    std::int32_t h = 1;
    if (2 * h < n)
    {
        firstTwoStages (re, im, wc, ws, n);
        h = 4;
    }
    if (2 * h < n)
    {
        // Stages 4 and 8 with their block's length known: four lanes a block, not a loop left to its tail.
        twoStages (re, im, wc, ws, 4, n);
        h = 16;
    }
    for (; 2 * h < n; h *= 4)
        twoStages (re, im, wc, ws, h, n);
    if (h < n)
        for (std::int32_t s = 0; s < n; s += 2 * h)
            butterflies (re + s, im + s, re + s + h, im + s + h, wc + h, ws + h, h);
}

inline void Fft::laterStages() noexcept
{
    float* __restrict re = halfRe.data();
    float* __restrict im = halfIm.data();
    const float* __restrict wc = stageCos.data();
    const float* __restrict ws = stageSin.data();

    // Later stages in pairs, then the last one alone when their number is odd: contiguous blocks
    // and twiddles, which the compiler runs four lanes wide.
    std::int32_t h = 2;
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide && 2 * h < m && m % 32 == 0)
    {
        stagesTwoAndFourWide (re, im, wc, ws, m);
        h *= 4;
    }
#endif
    for (; 2 * h < m; h *= 4)
        twoStages (re, im, wc, ws, h, m);
    if (h < m)
        for (std::int32_t s = 0; s < m; s += 2 * h)
            butterflies (re + s, im + s, re + s + h, im + s + h, wc + h, ws + h, h);
}

void Fft::powerSpectrum (const float* x, float* power) noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide)
    {
        powerSpectrumWide (x, power);
        return;
    }
#endif
    powerSpectrumBody (x, power);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same code for AVX2 without FMA: the compiler has no fused operation to contract into.
void Fft::powerSpectrumWide (const float* x, float* power) noexcept { powerSpectrumBody (x, power); }
#endif

inline void Fft::powerSpectrumBody (const float* x, float* power) noexcept
{
    // Even samples as the real part, odd ones as the imaginary part, in bit-reversed order, with the
    // first stage (trivial twiddle) done on the way in: positions 2t and 2t + 1 hold the points
    // i = rev(2t) < M/2 and i + M/2.
    float* __restrict re = halfRe.data();
    float* __restrict im = halfIm.data();
    const auto half = static_cast<std::size_t> (m);
    if (m == 1)
    {
        re[0] = x[0];
        im[0] = x[1];
    }
    std::int32_t first = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    if (wide && m % 8 == 0)
    {
        firstStageWide (x, re, im, halfBitReversed.data(), m);
        first = m / 2;
    }
#endif
    for (std::int32_t t = first; 2 * t + 1 < m; ++t)
    {
        const auto i = static_cast<std::size_t> (halfBitReversed[static_cast<std::size_t> (2 * t)]);
        const float r0 = x[2 * i], i0 = x[2 * i + 1], r1 = x[2 * i + half], i1 = x[2 * i + half + 1];
        re[2 * t] = r0 + r1;
        im[2 * t] = i0 + i1;
        re[2 * t + 1] = r0 - r1;
        im[2 * t + 1] = i0 - i1;
    }
    laterStages();

    // Z = E + jO in the half-size domain; X[k] = E[k] + W^k O[k], W = e^-j2π/N. Bin 0 pairs with
    // itself; the others with M - k, read backwards (which the compiler still runs lane-wide).
    const float* __restrict zRe = halfRe.data();
    const float* __restrict zIm = halfIm.data();
    const float* __restrict wc = splitCos.data();
    const float* __restrict ws = splitSin.data();
    power[0] = splitBin (zRe[0], zIm[0], zRe[0], -zIm[0], wc[0], ws[0]);
    for (std::int32_t k = 1; k < m; ++k)
        power[k] = splitBin (zRe[k], zIm[k], zRe[m - k], -zIm[m - k], wc[k], ws[k]);
}

} // namespace vmcwm
