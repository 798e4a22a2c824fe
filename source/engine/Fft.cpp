#include "Fft.h"

#include <cmath>
#include <utility>

namespace vmcwm
{

namespace
{
    constexpr double twoPi = 6.283185307179586;

    // One block of a stage: top and bottom halves of `count` points each, twiddles w = c + j s.
    void butterflies (float* __restrict topRe, float* __restrict topIm, float* __restrict bottomRe,
                      float* __restrict bottomIm, const float* __restrict c, const float* __restrict s,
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
    splitCos = std::vector<float> (cosTable.begin(), cosTable.end());
    splitSin = std::vector<float> (sinTable.begin(), sinTable.end());
    halfRe.assign (half, 0.0f);
    halfIm.assign (half, 0.0f);
}

void Fft::transform (float* re, float* im) const noexcept
{
    for (std::int32_t i = 0; i < n; ++i)
    {
        const auto j = bitReversed[static_cast<std::size_t> (i)];
        if (i < j)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }

    for (std::int32_t span = 2; span <= n; span *= 2)
    {
        const std::int32_t halfSpan = span / 2;
        const std::int32_t stride = n / span;
        for (std::int32_t start = 0; start < n; start += span)
        {
            for (std::int32_t j = 0; j < halfSpan; ++j)
            {
                const auto t = static_cast<std::size_t> (j * stride);
                const float wr = cosTable[t];
                const float wi = -sinTable[t];
                const std::int32_t top = start + j;
                const std::int32_t bottom = top + halfSpan;
                const float tr = wr * re[bottom] - wi * im[bottom];
                const float ti = wr * im[bottom] + wi * re[bottom];
                re[bottom] = re[top] - tr;
                im[bottom] = im[top] - ti;
                re[top] += tr;
                im[top] += ti;
            }
        }
    }
}

void Fft::halfSizeTransform() noexcept
{
    float* __restrict re = halfRe.data();
    float* __restrict im = halfIm.data();
    const float* __restrict wc = stageCos.data();
    const float* __restrict ws = stageSin.data();

    // The first stage has only the trivial twiddle.
    for (std::int32_t s = 0; s < m; s += 2)
    {
        const float r0 = re[s], i0 = im[s], r1 = re[s + 1], i1 = im[s + 1];
        re[s] = r0 + r1;
        im[s] = i0 + i1;
        re[s + 1] = r0 - r1;
        im[s + 1] = i0 - i1;
    }

    // Later stages: contiguous blocks and twiddles, which the compiler runs four lanes wide.
    for (std::int32_t h = 2; h < m; h *= 2)
        for (std::int32_t s = 0; s < m; s += 2 * h)
            butterflies (re + s, im + s, re + s + h, im + s + h, wc + h, ws + h, h);
}

void Fft::powerSpectrum (const float* x, float* power) noexcept
{
    // Even samples as the real part, odd ones as the imaginary part, loaded in bit-reversed order.
    for (std::int32_t i = 0; i < m; ++i)
    {
        const auto j = static_cast<std::size_t> (halfBitReversed[static_cast<std::size_t> (i)]);
        halfRe[j] = x[2 * i];
        halfIm[j] = x[2 * i + 1];
    }
    halfSizeTransform();

    // Z = E + jO in the half-size domain; X[k] = E[k] + W^k O[k], W = e^-j2π/N.
    for (std::int32_t k = 0; k < m; ++k)
    {
        const auto a = static_cast<std::size_t> (k);
        const auto b = static_cast<std::size_t> (k == 0 ? 0 : m - k);
        const float zr = halfRe[a], zi = halfIm[a], cr = halfRe[b], ci = -halfIm[b];
        const float er = 0.5f * (zr + cr), ei = 0.5f * (zi + ci);
        const float dr = zr - cr, di = zi - ci;
        const float orr = 0.5f * di, oi = -0.5f * dr; // (Z - conj Z') / 2j
        const float wr = splitCos[a], wi = -splitSin[a];
        const float xr = er + wr * orr - wi * oi;
        const float xi = ei + wr * oi + wi * orr;
        power[k] = static_cast<float> (static_cast<double> (xr) * static_cast<double> (xr) +
                                       static_cast<double> (xi) * static_cast<double> (xi));
    }
}

} // namespace vmcwm
