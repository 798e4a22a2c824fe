#include "Transcendentals.h"

#include <gtest/gtest.h>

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
