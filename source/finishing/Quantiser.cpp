#include "Quantiser.h"

#include <cmath>
#include <stdexcept>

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

void Quantiser::process (const float* in, std::int32_t* out, int n) noexcept
{
    constexpr double twoToMinus32 = 1.0 / 4294967296.0;
    for (int i = 0; i < n; ++i)
    {
        double v = static_cast<double> (in[i]) * scale; // exact: a float times a power of two
        if (dither)
        {
            // Both uniforms from one draw: the high and low 32 bits, each in [-0.5, 0.5).
            const std::uint64_t r = next();
            const double tpdf =
                (static_cast<double> (r >> 32) + static_cast<double> (r & 0xffffffffULL)) * twoToMinus32 - 1.0;
            if (std::abs (v) < silenceLsb)
                v = 0.0; // the residue a chain leaves on silence (~1e-16) is silence, written as such
            else if (! isWhole (v))
                v += tpdf;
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
        out[i] = static_cast<std::int32_t> (static_cast<std::uint32_t> (static_cast<std::uint64_t> (code) << shift));
    }
}

} // namespace vmcwm::finishing
