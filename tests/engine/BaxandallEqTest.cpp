/*
 * Checks a two-shelf equaliser both by its designed coefficients and by the audio it passes. The
 * shelf test adds the two designed responses in dB and compares the sum with sines measured
 * through the running filter. The others cover zero gain, the off switch and corner frequencies
 * too high for the sample rate.
 */
#include "BaxandallEq.h"
#include "EngineTestSupport.h"
#include "StageMeasurement.h"

#include <gtest/gtest.h>

using namespace vmcwm;

namespace
{

EqSettings eq (float lowFreq, float lowGain, float highFreq, float highGain)
{
    EqSettings s;
    s.eqLowFreq = lowFreq;
    s.eqLowGain = lowGain;
    s.eqHighFreq = highFreq;
    s.eqHighGain = highGain;
    return s;
}

BaxandallEq preparedEq (const EqSettings& settings, double rate = 48000.0)
{
    BaxandallEq e;
    e.setSettings (settings);
    e.prepare (rate);
    return e;
}

} // namespace

TEST (BaxandallEq, ShelvesTendToTheirGains)
{
    // Each shelf tends to its gain on its own side and to 0 dB on the other; the response of the
    // pair is the product of the two designs, checked against measured sines.
    struct Case
    {
        EqSettings settings;
        double lowEndDb, highEndDb;
    };
    for (const auto& c : { Case { eq (100, 6, 10000, 0), 6, 0 }, Case { eq (250, -6, 4000, -6), -6, -6 },
                           Case { eq (50, 3, 16000, 6), 3, 6 } })
    {
        auto e = preparedEq (c.settings);
        const auto& low = e.lowShelfCoefficients();
        const auto& high = e.highShelfCoefficients();
        auto pairDb = [&] (double f) { return test::responseDb (low, 48000, f) + test::responseDb (high, 48000, f); };

        EXPECT_NEAR (pairDb (1.0), c.lowEndDb, 0.05);
        // Just below half the sample rate, 24000 Hz, where the high shelf has reached its full
        // gain.
        EXPECT_NEAR (pairDb (23999.0), c.highEndDb, 0.05);
        EXPECT_NEAR (pairDb (1000.0), 0.0, 0.5); // between the corners only the skirts remain
        // Multiplying by 1.0 turns the float corners into doubles, as the braced list needs a
        // single type.
        for (double f : { 40.0, c.settings.eqLowFreq * 1.0, 1000.0, c.settings.eqHighFreq * 1.0, 20000.0 })
        {
            // Clears what the previous sine left in the filter.
            e.reset();
            EXPECT_NEAR (test::measuredGainDb (e, 48000, f), pairDb (f), 0.01) << f;
        }
    }
}

TEST (BaxandallEq, FlatAtZeroGainAndOffPassesExactly)
{
    auto flat = preparedEq (eq (120, 0, 9000, 0));
    EXPECT_EQ (flat.lowShelfCoefficients().b0, 1.0);
    // At 0 dB the numerator equals the denominator, so the response is 1 at any frequency.
    EXPECT_EQ (flat.lowShelfCoefficients().b1, flat.lowShelfCoefficients().a1);
    EXPECT_EQ (flat.highShelfCoefficients().b2, flat.highShelfCoefficients().a2);
    const auto input = test::testSignal (4000);
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        float l = input.left[i], r = input.right[i];
        flat.process (l, r);
        ASSERT_NEAR (l, input.left[i], 1e-6f);
    }

    auto off = eq (100, 6, 10000, -6);
    // The gains stay at 6 and -6 dB, so a switch that failed would be noticed.
    off.eqOn = false;
    auto bypassed = preparedEq (off);
    test::expectPassesUnchanged (bypassed, input);
}

TEST (BaxandallEq, CornersAreHeldBelow049Fs)
{
    const auto at8k = preparedEq (eq (100, 0, 16000, -6), 8000.0);
    // The corner asked for, 16000 Hz, is held at 0.49 * 8000 = 3920 Hz.
    EXPECT_EQ (at8k.highShelfCoefficients(), designHighShelf (8000.0, 3920.0, -6.0, 0.75));
}
