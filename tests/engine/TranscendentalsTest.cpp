#include "Transcendentals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vmcwm;

// A dB-to-gain by exp stays within a few units in the last place of 10^(dB/20) from -60 to +40 dB:
// some hundred million times finer than a float sample's resolution.
TEST (Transcendentals, GainFromDbAgreesWithThePowerOfTen)
{
    double worst = 0.0;
    for (int i = -6000; i <= 4000; ++i)
    {
        const double db = i * 0.01 + 1.0e-7 * (i % 3);
        const double exact = std::pow (10.0, db / 20.0);
        worst = std::max (worst, std::abs (gainFromDb (db) - exact) / exact);
    }
    EXPECT_LT (worst, 2.0e-15);
}

// The fast path's polynomials against the library, over the ranges the stages feed them and past
// their edges: relative error for exp and log10, absolute for tanh (a saturator's output scale).
TEST (Transcendentals, FastPolynomialsAgreeWithTheLibrary)
{
    double expWorst = 0.0, tanhWorst = 0.0, logWorst = 0.0;
    for (int i = -200000; i <= 200000; ++i)
    {
        const double x = i * 3.4e-3 + 1.0e-9 * (i % 7); // -680 .. 680
        const double e = std::exp (x);
        expWorst = std::max (expWorst, std::abs (fast::exp (x) - e) / e);
        const double t = i * 1.3e-4; // -26 .. 26
        const StereoLanes pair = fast::tanh (StereoLanes { t, -t });
        tanhWorst = std::max ({ tanhWorst, std::abs (pair[0] - std::tanh (t)), std::abs (pair[1] + std::tanh (t)) });
        const double v = std::pow (10.0, i * 1.5e-3); // 1e-300 .. 1e300
        logWorst = std::max (logWorst,
                             std::abs (fast::log10 (v) - std::log10 (v)) / std::max (1.0, std::abs (std::log10 (v))));
    }
    EXPECT_LT (expWorst, 1.0e-14);
    EXPECT_LT (tanhWorst, 5.0e-15);
    EXPECT_LT (logWorst, 1.0e-14);
    EXPECT_NEAR (fast::exp (-800.0) / std::exp (-708.0), 1.0, 1.0e-14);
    EXPECT_EQ (fast::tanh (StereoLanes { 40.0, -40.0 })[0], 1.0);
    EXPECT_EQ (fast::tanh (StereoLanes { 40.0, -40.0 })[1], -1.0);
    EXPECT_EQ (fast::exp (0.0), 1.0);

    double nearZeroWorst = 0.0;
    for (int i = -2500; i <= 2500; ++i)
    {
        const double x = i * 1.0e-4;
        const double e = std::exp (x);
        nearZeroWorst = std::max (nearZeroWorst, std::abs (fast::expNearZero (StereoLanes { x, -x })[0] - e) / e);
    }
    EXPECT_LT (nearZeroWorst, 2.0e-11);
}
