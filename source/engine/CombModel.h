#pragma once

// The maths of a grid comb shared by the offline repair and the real-time subtraction: each line is
// a complex amplitude C_h on the harmonic h f0, read on the absolute sample index so a steady line
// keeps one value, and a comb gated by the music is g C_h with one gain g shared by every line.
// Header only, free of JUCE.

#include <algorithm>
#include <cmath>
#include <complex>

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
