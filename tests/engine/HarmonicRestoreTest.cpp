/*
 * Checks a stage that adds harmonics of the signal's upper range to both channels equally. Each
 * test sets the settings before prepare; the tone test then subtracts the input from the output,
 * so that only the added part is measured, one frequency at a time.
 */
#include "HarmonicRestore.h"
#include "EngineTestSupport.h"
#include "StageMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace vmcwm;

namespace
{

constexpr double pi = 3.141592653589793;

HarmonicRestore prepared (bool on, float amount, double rate = 48000.0)
{
    RestoreSettings s;
    s.restoreOn = on;
    s.restoreAmount = amount;
    HarmonicRestore h;
    h.setSettings (s);
    h.prepare (rate);
    return h;
}

// Correlates the signal with one complex tone; the factor 2/N turns the sum into the peak
// amplitude of a sine. This is exact only for whole cycles: 48000 samples at 48 kHz hold whole
// cycles of any frequency in whole Hz.
double amplitudeAt (const std::vector<double>& x, double f, double rate)
{
    std::complex<double> sum;
    for (std::size_t n = 0; n < x.size(); ++n)
        sum += x[n] * std::polar (1.0, -2.0 * pi * f * static_cast<double> (n) / rate);
    return 2.0 * std::abs (sum) / static_cast<double> (x.size());
}

} // namespace

TEST (HarmonicRestore, TargetFollowsTheAmount)
{
    struct Case
    {
        bool on;
        float amount, target;
    };
    // The target is 0.3 * amount / 100, so 35 gives 0.105. Amounts above 100 are held at 100, and
    // 0.5 still counts as off while 0.6 does not.
    for (const auto& c : { Case { true, 35, 0.105f }, Case { true, 100, 0.3f }, Case { true, 0.5f, 0.0f },
                           Case { true, 0.6f, 0.0018f }, Case { false, 100, 0.0f }, Case { true, 150, 0.3f } })
        EXPECT_FLOAT_EQ (prepared (c.on, c.amount).target(), c.target) << c.amount;
}

TEST (HarmonicRestore, OffFromTheStartPassesExactly)
{
    // Two ways of being off: the switch, and an amount at the threshold with the switch on.
    for (auto [on, amount] : { std::pair { false, 35.0f }, { true, 0.5f } })
    {
        auto h = prepared (on, amount);
        test::expectPassesUnchanged (h, test::testSignal (4000));
        EXPECT_EQ (h.level, 0.0f);
    }
}

TEST (HarmonicRestore, ASixKilohertzToneGainsItsSecondAndThirdHarmonicsOnly)
{
    auto h = prepared (true, 100.0f);
    const double rate = 48000.0;
    std::vector<double> addedL, addedR, side;
    for (int n = 0; n < 96000; ++n)
    {
        // The tone is equal in both channels and the 440 Hz part opposite, so they form the mid
        // and the side signal.
        const auto tone = static_cast<float> (0.3 * std::sin (2.0 * pi * 6000.0 * n / rate));
        const float sideIn = static_cast<float> (0.1 * std::sin (2.0 * pi * 440.0 * n / rate));
        float l = tone + sideIn, r = tone - sideIn;
        h.process (l, r);
        // The first second is dropped so that filters and level have settled; the second one is
        // measured.
        if (n >= 48000)
        {
            addedL.push_back (static_cast<double> (l) - (tone + sideIn));
            addedR.push_back (static_cast<double> (r) - (tone - sideIn));
            side.push_back ((static_cast<double> (l) - r) - 2.0 * sideIn);
        }
    }
    for (std::size_t i = 0; i < addedL.size(); ++i)
    {
        ASSERT_NEAR (addedL[i], addedR[i], 1e-7); // the same refill in both channels
        ASSERT_NEAR (side[i], 0.0, 1e-6);         // the side signal is untouched
    }

    const double at12k = amplitudeAt (addedL, 12000.0, rate), at18k = amplitudeAt (addedL, 18000.0, rate);
    EXPECT_GT (at12k, 1e-3);
    EXPECT_GT (at18k, 1e-3);
    // Below 12 kHz only the air high-pass's roll-off of what the shaper made: the cube's share at
    // the tone itself is three times its third harmonic (b^3 = 3/4 b - 1/4 cos 3wt, per unit).
    const auto air = designHighPass (rate, 12000.0, 0.7071);
    // Both products pass the same high-pass, so its gain at 6 kHz over that at 18 kHz, converted
    // from dB to amplitude, scales the factor 3.
    const double expectedRatio =
        3.0 * std::pow (10.0, (test::responseDb (air, rate, 6000.0) - test::responseDb (air, rate, 18000.0)) / 20.0);
    EXPECT_NEAR (amplitudeAt (addedL, 6000.0, rate) / at18k, expectedRatio, 0.05 * expectedRatio);
    // None of these is a multiple of 6 kHz, so anything found there would not be a harmonic of the
    // tone. The limit is 80 dB below the second harmonic.
    for (double f : { 3000.0, 9000.0, 15000.0 })
        EXPECT_LT (amplitudeAt (addedL, f, rate), 1e-4 * at12k) << f;
}

TEST (HarmonicRestore, FiltersAreClampedAtLowRates)
{
    const auto h = prepared (true, 35.0f, 22050.0);
    // 12 kHz lies above half the rate, 11025 Hz, so the corner is held at 0.49 * 22050 = 10804.5
    // Hz. The low-pass at 8 kHz fits and stays as it is.
    EXPECT_EQ (h.airHighPassCoefficients(), designHighPass (22050.0, 10804.5, 0.7071));
    EXPECT_EQ (h.bandLowPassCoefficients(), designLowPass (22050.0, 8000.0, 0.7071));
}
