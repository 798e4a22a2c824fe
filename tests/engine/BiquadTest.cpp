/*
 * Compares the biquad designs and the running filter with gains worked out by independent routes.
 * Each table case is designed once, then its response is computed from the coefficients and from
 * an analog formula on a warped frequency axis, and above 20 Hz it is also measured on a sine run
 * through processBiquad. The dB figures must agree with each other and with the values in the
 * table. The remaining tests cover parameters outside the designable range, flat shelves, gains at
 * 0 Hz and fs/2, and default coefficients.
 */
#include "Biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

using namespace vmcwm;

namespace
{

constexpr double pi = 3.141592653589793;
using Complex = std::complex<double>;

// |H(e^jw)| straight from the coefficients.
double magnitudeDb (const BiquadCoefficients& c, double fs, double f)
{
    // One sample of delay at frequency f, which is 1 at 0 Hz and -1 at fs/2. The denominator below
    // starts with a plain 1.0 because the coefficients carry no separate a0.
    const Complex z1 = std::polar (1.0, -2.0 * pi * f / fs);
    const Complex z2 = z1 * z1;
    const Complex h = (c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2);
    return 20.0 * std::log10 (std::abs (h));
}

// Gain of a sine run through the section, measured after it has settled.
double measuredGainDb (const BiquadCoefficients& c, double fs, double f)
{
    BiquadState s;
    // One second is discarded so the start-up transient dies out, then half a second is summed:
    // 48000 and 24000 samples at 48 kHz. Input and output are summed over the same samples, so the
    // sine's amplitude cancels in the ratio.
    const int settle = static_cast<int> (fs), measure = static_cast<int> (fs / 2);
    double inPower = 0.0, outPower = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double x = std::sin (2.0 * pi * f * n / fs);
        const double y = processBiquad (c, s, x);
        if (n >= settle)
        {
            inPower += x * x;
            outPower += y * y;
        }
    }
    return 10.0 * std::log10 (outPower / inPower);
}

// The analog prototypes the cookbook designs map through the bilinear transform: the digital
// response at f equals the analog one at W = tan(pi f / fs) / tan(pi f0 / fs).
enum class Kind
{
    LowPass,
    HighPass,
    LowShelf,
    HighShelf,
    Peak
};

double analogDb (Kind kind, double fs, double f0, double f, double gainDb, double qOrSlope)
{
    // Equals 1 at f = f0, so the formulas below see s = j at the corner. The low-pass then has
    // magnitude Q, and Q = 0.7071 gives -3.0103 dB.
    const double w = std::tan (pi * f / fs) / std::tan (pi * f0 / fs);
    const Complex s (0.0, w);
    // The square root of the linear gain. At the corner a peak reaches a * a, the full gainDb,
    // while a shelf reaches a, half of it: +6 dB gives 3 dB.
    const double a = std::pow (10.0, gainDb / 40.0);
    Complex h;
    switch (kind)
    {
    case Kind::LowPass:
        h = 1.0 / (s * s + s / qOrSlope + 1.0);
        break;
    case Kind::HighPass:
        h = s * s / (s * s + s / qOrSlope + 1.0);
        break;
    case Kind::Peak:
        h = (s * s + s * (a / qOrSlope) + 1.0) / (s * s + s / (a * qOrSlope) + 1.0);
        break;
    case Kind::LowShelf:
    case Kind::HighShelf:
    {
        // The shelf slope turned into 1/Q. A slope of 1 cancels the gain term and leaves sqrt(2)
        // for any gain.
        const double invQ = std::sqrt ((a + 1.0 / a) * (1.0 / qOrSlope - 1.0) + 2.0);
        const Complex m = std::sqrt (a) * invQ * s;
        h = kind == Kind::LowShelf ? a * (s * s + m + a) / (a * s * s + m + 1.0)
                                   : a * (a * s * s + m + 1.0) / (s * s + m + a);
        break;
    }
    }
    return 20.0 * std::log10 (std::abs (h));
}

BiquadCoefficients design (Kind kind, double fs, double f0, double gainDb, double qOrSlope)
{
    switch (kind)
    {
    case Kind::LowPass:
        return designLowPass (fs, f0, qOrSlope);
    case Kind::HighPass:
        return designHighPass (fs, f0, qOrSlope);
    case Kind::LowShelf:
        return designLowShelf (fs, f0, gainDb, qOrSlope);
    case Kind::HighShelf:
        return designHighShelf (fs, f0, gainDb, qOrSlope);
    case Kind::Peak:
        return designPeak (fs, f0, gainDb, qOrSlope);
    }
    // Reached only by a value outside the five kinds, since each of those returns above.
    return {};
}

struct ResponseCase
{
    const char* name;
    Kind kind;
    // gainDb is ignored by the low-pass and high-pass; qOrSlope is Q for those two and the peak,
    // and the slope S for the shelves.
    double fs, f0, gainDb, qOrSlope;
    // Textbook values at the corner, two decades below and one decade above (or 0.45 fs),
    // with how far the bilinear warping and the asymptotes let each one be off.
    double atCornerDb, farBelowDb, farBelowTol, farAboveDb, farAboveTol;
};

} // namespace

TEST (Biquad, DesignsMatchTheirAnalogPrototypesAndTextbookValues)
{
    const double q = 1.0 / std::sqrt (2.0);
    // Warping explains the wide low-pass tolerance: for 1 kHz at 48 kHz, 10 kHz maps to w = 11.7
    // rather than 10, so the gain is about -42.7 dB instead of -40.
    const ResponseCase cases[] = {
        { "low-pass Butterworth", Kind::LowPass, 48000, 1000, 0, q, -3.0103, 0.0, 1e-6, -40.0, 3.0 },
        { "high-pass Butterworth", Kind::HighPass, 48000, 1000, 0, q, -3.0103, -80.0, 0.05, 0.0, 1e-3 },
        { "high-pass 18 Hz", Kind::HighPass, 44100, 18, 0, q, -3.0103, -80.0, 0.01, 0.0, 1e-3 },
        { "low shelf +6 dB, S 0.75", Kind::LowShelf, 48000, 100, 6, 0.75, 3.0, 6.0, 1e-3, 0.0, 0.05 },
        { "low shelf -4 dB, S 0.9", Kind::LowShelf, 96000, 250, -4, 0.9, -2.0, -4.0, 1e-3, 0.0, 0.05 },
        { "high shelf +5 dB, S 0.75", Kind::HighShelf, 48000, 4000, 5, 0.75, 2.5, 0.0, 1e-3, 5.0, 0.1 },
        { "high shelf -6 dB, S 0.9", Kind::HighShelf, 44100, 10000, -6, 0.9, -3.0, 0.0, 1e-3, -6.0, 0.3 },
        { "peak -6 dB, Q 30", Kind::Peak, 48000, 1033.59375, -6, 30, -6.0, 0.0, 1e-3, 0.0, 0.01 },
        { "peak -12 dB, Q 4", Kind::Peak, 44100, 344.53125, -12, 4, -12.0, 0.0, 0.01, 0.0, 0.05 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto coeffs = design (c.kind, c.fs, c.f0, c.gainDb, c.qOrSlope);
        const double below = c.f0 / 100.0;
        // Keeps the upper probe below fs/2, where the tangent in the analog formula blows up. The
        // 4 kHz shelf at 48 kHz is probed at 21600 Hz, not 40 kHz.
        const double above = std::min (c.f0 * 10.0, 0.45 * c.fs);

        for (double f : { below, c.f0, above })
        {
            // Far down a slope the dB value is large, so the agreement is judged relative to it.
            const double analog = analogDb (c.kind, c.fs, c.f0, f, c.gainDb, c.qOrSlope);
            EXPECT_NEAR (magnitudeDb (coeffs, c.fs, f), analog, 1e-9 * std::max (1.0, std::abs (analog)) * 100)
                << f << " Hz";
            // At lower frequencies the half-second window holds too few cycles for a steady power
            // reading; at 0.18 Hz it does not even cover one.
            if (f > 20.0)
            {
                EXPECT_NEAR (measuredGainDb (coeffs, c.fs, f), magnitudeDb (coeffs, c.fs, f), 0.01) << f << " Hz";
            }
        }
        EXPECT_NEAR (magnitudeDb (coeffs, c.fs, c.f0), c.atCornerDb, 1e-3);
        EXPECT_NEAR (magnitudeDb (coeffs, c.fs, below), c.farBelowDb, c.farBelowTol);
        EXPECT_NEAR (magnitudeDb (coeffs, c.fs, above), c.farAboveDb, c.farAboveTol);
    }
}

TEST (Biquad, FrequencyAndQAreHeldToTheDesignableRange)
{
    const double fs = 48000.0;
    // The shelf entries drop their second argument and use a fixed slope, so the Q check below
    // puts only the first three designs to the test.
    for (const auto& make :
         std::initializer_list<std::function<BiquadCoefficients (double, double)>> {
             [fs] (double f, double q) { return designLowPass (fs, f, q); },
             [fs] (double f, double q) { return designHighPass (fs, f, q); },
             [fs] (double f, double q) { return designPeak (fs, f, -6.0, q); },
             [fs] (double f, double) { return designLowShelf (fs, f, 3.0, 0.9); },
             [fs] (double f, double) { return designHighShelf (fs, f, 3.0, 0.9); } })
    {
        // Exact equality shows that the input is clamped before the design maths: frequency to 10
        // Hz at the bottom and 0.49 fs at the top, here 23520 Hz, and Q to at least 0.05.
        EXPECT_EQ (make (5.0, 1.0), make (10.0, 1.0));
        EXPECT_EQ (make (-100.0, 1.0), make (10.0, 1.0));
        EXPECT_EQ (make (30000.0, 1.0), make (23520.0, 1.0));
        EXPECT_EQ (make (1000.0, 0.0), make (1000.0, 0.05));
    }
    EXPECT_EQ (clampDesignFrequency (fs, 30000.0), 23520.0);
}

TEST (Biquad, FlatShelvesUnityPassbandsAndTheIdentity)
{
    // With 0 dB of gain the numerator and denominator must be the same polynomial, so poles and
    // zeros cancel and the shelf passes audio unchanged.
    for (const auto& c : { designLowShelf (48000, 120, 0.0, 0.75), designHighShelf (44100, 9000, 0.0, 0.9) })
    {
        EXPECT_EQ (c.b0, 1.0);
        EXPECT_EQ (c.b1, c.a1);
        EXPECT_EQ (c.b2, c.a2);
    }

    // At 0 Hz every delay term is 1, so the gain is the plain sum of the b values over that of the
    // a values. At fs/2 the single-delay terms change sign.
    const auto lp = designLowPass (48000, 15000, 0.7071);
    EXPECT_NEAR ((lp.b0 + lp.b1 + lp.b2) / (1.0 + lp.a1 + lp.a2), 1.0, 1e-12);
    const auto hp = designHighPass (48000, 18, 0.7071);
    EXPECT_NEAR ((hp.b0 - hp.b1 + hp.b2) / (1.0 - hp.a1 + hp.a2), 1.0, 1e-12); // fs/2
    EXPECT_NEAR (hp.b0 + hp.b1 + hp.b2, 0.0, 1e-15);                           // 0 Hz

    // Default coefficients must act as a bypass, bit for bit even at 1e-30, and leave nothing
    // behind in the state.
    const BiquadCoefficients identity;
    BiquadState s;
    for (double x : { 0.5, -1.0, 1e-30, 3.25 })
        EXPECT_EQ (processBiquad (identity, s, x), x);
    EXPECT_EQ (s, BiquadState {});
}
