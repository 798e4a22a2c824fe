#pragma once

#include "Biquad.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace vmcwm::test
{

// Gain in dB of a sine at `frequency` through a stage's per-sample process(left, right),
// measured on the left channel over the second half of `seconds` of signal.
template <typename Stage>
double measuredGainDb (Stage& stage, double sampleRate, double frequency, double amplitude = 0.25, double seconds = 1.0)
{
    constexpr double twoPi = 6.283185307179586;
    const auto total = static_cast<long> (seconds * sampleRate);
    double inPower = 0.0, outPower = 0.0;
    for (long n = 0; n < total; ++n)
    {
        const auto x =
            static_cast<float> (amplitude * std::sin (twoPi * frequency * static_cast<double> (n) / sampleRate));
        float l = x, r = x;
        stage.process (l, r);
        if (n >= total / 2)
        {
            inPower += static_cast<double> (x) * x;
            outPower += static_cast<double> (l) * l;
        }
    }
    return 10.0 * std::log10 (outPower / inPower);
}

// |H(e^jw)| of a section in dB, straight from its coefficients.
inline double responseDb (const BiquadCoefficients& c, double sampleRate, double frequency)
{
    constexpr double twoPi = 6.283185307179586;
    const std::complex<double> z1 = std::polar (1.0, -twoPi * frequency / sampleRate);
    const auto h = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
    return 20.0 * std::log10 (std::abs (h));
}

// Every sample of `input` comes out of the stage exactly as it went in.
template <typename Stage> void expectPassesUnchanged (Stage& stage, const Stereo& input)
{
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        float l = input.left[i], r = input.right[i];
        stage.process (l, r);
        ASSERT_EQ (l, input.left[i]) << "frame " << i;
        ASSERT_EQ (r, input.right[i]) << "frame " << i;
    }
}

} // namespace vmcwm::test
