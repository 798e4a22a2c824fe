#pragma once

// The maths of a grid comb shared by the offline repair and the real-time subtraction: each line is
// a complex amplitude C_h on the harmonic h f0, read on the absolute sample index so a steady line
// keeps one value, and a comb gated by the music is g C_h with one gain g shared by every line.
// Header only, free of JUCE.

#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

namespace vmcwm::comb
{

inline constexpr double twoPi = 6.283185307179586;

// Phase advance of harmonic h of f0 over `hop` samples, in cycles, reduced to [0, 1): h f0 H / fs mod 1.
inline double cyclesPerHop (int harmonic, double f0, double hop, double sampleRate) noexcept
{
    const double cycles = static_cast<double> (harmonic) * f0 * hop / sampleRate;
    return cycles - std::floor (cycles);
}

// e^{j 2 pi x}; only x's fraction matters, so a phase kept as a growing count of cycles stays exact.
inline std::complex<double> turn (double cycles) noexcept
{
    const double a = twoPi * (cycles - std::floor (cycles));
    return { std::cos (a), std::sin (a) };
}

// The factor e^{-j 2 pi x} that turns a value measured at a phase of x cycles back to phase 0, for
// many values at one phase.
inline std::complex<double> backTurn (double cycles) noexcept { return std::conj (turn (cycles)); }

// A value measured at a phase of `cycles` turned back to phase 0: a steady line gives the same
// result in every frame or block.
inline std::complex<double> turnedBack (std::complex<double> value, double cycles) noexcept
{
    return value * backTurn (cycles);
}

// The weighted least-squares gain of a template C against a measurement Y over many lines and
// channels: g = sum w Re(conj(C) Y) / sum w |C|^2, accumulated term by term, clamped to [0, maximum].
struct GainFit
{
    double numerator = 0.0, denominator = 0.0;

    void add (std::complex<double> templateValue, std::complex<double> measured, double weight) noexcept
    {
        numerator += weight * (templateValue.real() * measured.real() + templateValue.imag() * measured.imag());
        denominator += weight * std::norm (templateValue);
    }

    // 0 when there is nothing to fit (no template, or weights that vanished).
    double gain (double maximum) const noexcept
    {
        return denominator > 0.0 && std::isfinite (numerator / denominator)
                   ? std::clamp (numerator / denominator, 0.0, maximum)
                   : 0.0;
    }
};

// The least-squares gains g_a, g_b >= 0 of two templates A and B against one measurement Y, for a
// stretch that holds the lines of both (a frame across a splice): minimises
// sum w |Y - g_a A - g_b B|^2, solving the 2 x 2 normal equations, and where a gain would come out
// negative, fitting the other template alone.
struct PairGainFit
{
    double aa = 0.0, bb = 0.0, ab = 0.0, ay = 0.0, by = 0.0;

    void add (std::complex<double> a, std::complex<double> b, std::complex<double> measured, double weight) noexcept
    {
        aa += weight * std::norm (a);
        bb += weight * std::norm (b);
        ab += weight * (a.real() * b.real() + a.imag() * b.imag());
        ay += weight * (a.real() * measured.real() + a.imag() * measured.imag());
        by += weight * (b.real() * measured.real() + b.imag() * measured.imag());
    }

    // {g_a, g_b}, each clamped to [0, maximum]; {0, 0} when there is nothing to fit.
    std::pair<double, double> gains (double maximum) const noexcept
    {
        const auto alone = [maximum] (double num, double den)
        { return den > 0.0 && std::isfinite (num / den) ? std::clamp (num / den, 0.0, maximum) : 0.0; };
        const double det = aa * bb - ab * ab;
        if (det > 1e-9 * aa * bb && std::isfinite (det))
        {
            const double ga = (ay * bb - by * ab) / det, gb = (by * aa - ay * ab) / det;
            if (ga >= 0.0 && gb >= 0.0)
                return { std::min (ga, maximum), std::min (gb, maximum) };
        }
        const double ga = alone (ay, aa), gb = alone (by, bb);
        // The better of the two single fits: the residual falls by g^2 |T|^2 for each.
        return ga * ga * aa >= gb * gb * bb ? std::pair<double, double> { ga, 0.0 }
                                            : std::pair<double, double> { 0.0, gb };
    }
};

// The share a in [0, 1] of a correction d to subtract from a measurement y so the result never
// exceeds y: |y - a d| <= |y| holds for 0 <= a <= 2 Re(conj(d) y) / |d|^2.
inline double neverRaisingShare (std::complex<double> correction, std::complex<double> measured) noexcept
{
    const double p = std::norm (correction);
    if (! (p > 0.0))
        return 0.0;
    const double a = 2.0 * (correction.real() * measured.real() + correction.imag() * measured.imag()) / p;
    return std::isfinite (a) ? std::clamp (a, 0.0, 1.0) : 0.0;
}

// A correction d limited so a single measurement y never grows: d itself where |y - d| <= |y|,
// otherwise d's projection on y, a y with a = Re(conj(y) d) / |y|^2 clamped to [0, 1].
inline std::complex<double> neverRaising (std::complex<double> correction, std::complex<double> measured) noexcept
{
    if (! (std::norm (measured - correction) > std::norm (measured)))
        return correction;
    const double p = std::norm (measured);
    return p > 0.0
               ? measured * std::clamp ((correction.real() * measured.real() + correction.imag() * measured.imag()) / p,
                                        0.0, 1.0)
               : std::complex<double> {};
}

} // namespace vmcwm::comb
