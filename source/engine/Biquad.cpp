/*
 * Turns a frequency, a gain and a slope or Q into second-order filter coefficients already divided
 * by a0. Every design gets the cosine and sine of its clamped frequency from one helper, then
 * fills in its own numerator and denominator. Nothing is stored between calls.
 */
#include "Biquad.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

namespace
{
    constexpr double pi = 3.141592653589793;

    struct Angle
    {
        double c, s;
    };

    Angle angleOf (double fs, double f) noexcept
    {
        // The clamp keeps w0 below pi, so the sine stays positive: at 48000 Hz a request for 30000
        // becomes 23520.
        const double w0 = 2.0 * pi * clampDesignFrequency (fs, f) / fs;
        return { std::cos (w0), std::sin (w0) };
    }

    // Shelf alpha with slope: s/2 sqrt((A + 1/A)(1/S - 1) + 2), kept above a tiny floor.
    double shelfAlpha (double s, double a, double slope) noexcept
    {
        // A slope above 1 can push the sum below zero, which the floor keeps out of the root: a =
        // 4 and slope 2 give 4.25 * -0.5 + 2 = -0.125.
        return s / 2.0 * std::sqrt (std::max ((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0, 0.001));
    }
} // namespace

double clampDesignFrequency (double fs, double f) noexcept
{
    if (f < 10.0)
        return 10.0;
    return f > 0.49 * fs ? 0.49 * fs : f;
}

BiquadCoefficients designLowShelf (double fs, double f, double gainDb, double slope) noexcept
{
    const auto [c, s] = angleOf (fs, f);
    // Dividing by 40 makes this the square root of the linear gain; the shelf reaches a * a at DC,
    // so 6 dB gives 1.41 and about 2.0.
    const double a = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (a) * shelfAlpha (s, a, slope);
    const double a0 = (a + 1.0) + (a - 1.0) * c + k;
    return { a * ((a + 1.0) - (a - 1.0) * c + k) / a0, 2.0 * a * ((a - 1.0) - (a + 1.0) * c) / a0,
             a * ((a + 1.0) - (a - 1.0) * c - k) / a0, -2.0 * ((a - 1.0) + (a + 1.0) * c) / a0,
             ((a + 1.0) + (a - 1.0) * c - k) / a0 };
}

BiquadCoefficients designHighShelf (double fs, double f, double gainDb, double slope) noexcept
{
    const auto [c, s] = angleOf (fs, f);
    const double a = std::pow (10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt (a) * shelfAlpha (s, a, slope);
    // The low shelf with the sign of c flipped: the gain lands at the top and DC stays at unity.
    const double a0 = (a + 1.0) - (a - 1.0) * c + k;
    return { a * ((a + 1.0) + (a - 1.0) * c + k) / a0, -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0,
             a * ((a + 1.0) + (a - 1.0) * c - k) / a0, 2.0 * ((a - 1.0) - (a + 1.0) * c) / a0,
             ((a + 1.0) - (a - 1.0) * c - k) / a0 };
}

BiquadCoefficients designLowPass (double fs, double f, double q) noexcept
{
    const auto [c, s] = angleOf (fs, f);
    // The floor on q prevents a division by zero.
    const double alpha = s / (2.0 * std::max (q, 0.05));
    const double a0 = 1.0 + alpha;
    return { (1.0 - c) / 2.0 / a0, (1.0 - c) / a0, (1.0 - c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
}

BiquadCoefficients designHighPass (double fs, double f, double q) noexcept
{
    const auto [c, s] = angleOf (fs, f);
    const double alpha = s / (2.0 * std::max (q, 0.05));
    const double a0 = 1.0 + alpha;
    // These three sum to zero, so DC is removed completely.
    return { (1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0, (1.0 - alpha) / a0 };
}

BiquadCoefficients designPeak (double fs, double f, double gainDb, double q) noexcept
{
    const auto [c, s] = angleOf (fs, f);
    const double a = std::pow (10.0, gainDb / 40.0);
    const double alpha = s / (2.0 * std::max (q, 0.05));
    // At f the gain is (alpha * a) / (alpha / a) = a * a; at 0 dB numerator and denominator match.
    const double a0 = 1.0 + alpha / a;
    return { (1.0 + alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha * a) / a0, -2.0 * c / a0, (1.0 - alpha / a) / a0 };
}

} // namespace vmcwm
