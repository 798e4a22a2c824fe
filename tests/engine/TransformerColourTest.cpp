/*
 * Tests the transformer stage alone: its drive range and small-signal gain, the harmonics its
 * saturator makes, the limits of that curve, and the path from saturator through two shelves and a
 * high-pass. The prepared helper builds a stage for a type and drive, and the tests then feed it
 * tones or the shared test signal. Filter state carries over from sample to sample, so
 * measurements let it settle or start from a new stage.
 */
#include "TransformerColour.h"
#include "EngineTestSupport.h"
#include "StageMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace vmcwm;

namespace
{

constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;

TransformerColour prepared (std::int32_t type, float drive, bool on = true)
{
    TransformerSettings s;
    s.transformerType = type;
    s.transformerDrive = drive;
    s.transformerOn = on;
    TransformerColour t;
    t.setSettings (s);
    t.prepare (fs);
    return t;
}

// Amplitude of the k-th harmonic of `f` in the settled output of a sine of amplitude `a`.
std::vector<double> harmonics (TransformerColour& t, double f, double a, int count)
{
    // The first second lets the 18 Hz high-pass and the shelves settle. The second one is
    // analysed: at 48000 frames it holds a whole number of cycles of any whole-hertz tone, 500 for
    // 500 Hz, so harmonics do not leak into each other.
    const int settle = 48000, length = 48000;
    std::vector<float> out;
    for (int n = 0; n < settle + length; ++n)
    {
        float l = static_cast<float> (a * std::sin (2.0 * pi * f * n / fs)), r = l;
        t.process (l, r);
        if (n >= settle)
            out.push_back (l);
    }
    std::vector<double> amplitudes;
    for (int k = 0; k <= count; ++k)
    {
        std::complex<double> sum;
        for (int n = 0; n < length; ++n)
            sum +=
                static_cast<double> (out[static_cast<std::size_t> (n)]) * std::polar (1.0, -2.0 * pi * k * f * n / fs);
        // A sine's energy is split between positive and negative frequency, so its sum gives half
        // the amplitude and is doubled; the mean at k = 0 has no such twin. Entry k is harmonic k,
        // with DC at 0.
        amplitudes.push_back ((k == 0 ? 1.0 : 2.0) * std::abs (sum) / length);
    }
    return amplitudes;
}

} // namespace

TEST (TransformerColour, DriveRangesAndUnityGainForSmallSignals)
{
    struct Case
    {
        std::int32_t type;
        float rangeDb;
    };
    // Types 7 and -1 lie outside 0 to 2 and must take the 8 dB range of type 1.
    for (const auto& c : { Case { 0, 5 }, Case { 1, 8 }, Case { 2, 11 }, Case { 7, 8 }, Case { -1, 8 } })
    {
        SCOPED_TRACE (c.type);
        EXPECT_FLOAT_EQ (prepared (c.type, 0.0f).getDriveGain(), 1.0f);
        EXPECT_FLOAT_EQ (prepared (c.type, 100.0f).getDriveGain(),
                         static_cast<float> (std::pow (10.0, c.rangeDb / 20.0)));

        // 0.001 peak at 1 kHz: the saturator is transparent, only the gentle shelves remain.
        const auto& v = TransformerColour::voicing (c.type);
        // The expected gain leaves out the drive: at 100 % type 2 multiplies the input by about
        // 3.55, and the stage must take all of that back for small signals, or the result would be
        // 11 dB too high.
        for (float drive : { 0.0f, 25.0f, 100.0f })
        {
            auto t = prepared (c.type, drive);
            const double shelves =
                test::responseDb (designLowShelf (fs, v.lowShelfHz, v.lowShelfDb, 0.9), fs, 1000.0) +
                test::responseDb (designHighShelf (fs, v.highShelfHz, v.highShelfDb, 0.9), fs, 1000.0) +
                test::responseDb (designHighPass (fs, 18.0, 0.70710678), fs, 1000.0);
            EXPECT_NEAR (test::measuredGainDb (t, fs, 1000.0, 0.001), shelves, 0.01) << drive;
        }
    }
}

TEST (TransformerColour, OddHarmonicsOnlyWithoutBiasEvenOnesWithItAndNoDc)
{
    for (std::int32_t type : { 0, 1, 2 })
    {
        SCOPED_TRACE (type);
        auto t = prepared (type, 100.0f);
        const auto h = harmonics (t, 500.0, 0.8, 4);
        EXPECT_GT (h[3], 1e-3); // compressed peaks: a clear third harmonic
        // A curve symmetric about zero makes odd harmonics only. Types 1 and 2 are lopsided, which
        // adds even ones and a DC offset.
        if (type == 0)
        {
            EXPECT_LT (h[2], 1e-6);
            EXPECT_LT (h[4], 1e-6);
        }
        else
        {
            EXPECT_GT (h[2], 1e-3);
        }
        EXPECT_LT (h[0], 1e-4); // the 18 Hz high-pass has taken the DC away
    }
}

TEST (TransformerColour, UnknownTypeSoundsAsVoicingOne)
{
    auto seven = prepared (7, 60.0f), one = prepared (1, 60.0f);
    const auto input = test::testSignal (5000);
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // Each stage gets its own copies because process overwrites its arguments. The level is
        // tripled to push the signal further up the curve, where it bends more.
        float l7 = input.left[i] * 3.0f, r7 = input.right[i] * 3.0f, l1 = l7, r1 = r7;
        seven.process (l7, r7);
        one.process (l1, r1);
        ASSERT_EQ (l7, l1);
        ASSERT_EQ (r7, r1);
    }
}

TEST (TransformerColour, SaturatorBoundsOfTheHardestVoicing)
{
    const auto t = prepared (2, 100.0f);
    EXPECT_NEAR (t.getOutputNorm(), 0.30797, 1e-5);
    float lowest = 0.0f, highest = 0.0f;
    for (float x = -100.0f; x <= 100.0f; x += 0.01f)
    {
        lowest = std::min (lowest, t.saturate (x));
        highest = std::max (highest, t.saturate (x));
    }
    // The two limits lie 0.6160 apart, twice the output norm of 0.30797, which is the span of a
    // tanh scaled by that norm. They are unequal because this voicing is lopsided.
    EXPECT_NEAR (lowest, -0.3977f, 1e-4f);
    EXPECT_NEAR (highest, 0.2183f, 1e-4f);
    // Voicing 0 at 0 % drive is tanh itself.
    const auto plain = prepared (0, 0.0f);
    for (float x : { -2.0f, -0.3f, 0.0f, 0.7f, 5.0f })
        EXPECT_FLOAT_EQ (plain.saturate (x), std::tanh (x));
}

TEST (TransformerColour, OffPassesExactly)
{
    auto t = prepared (2, 100.0f, false);
    test::expectPassesUnchanged (t, test::testSignal (3000));
}

// The saturator hands the shelves a float sample. Both channels together must give, bit for bit,
// what one channel alone gives through the plain sections: an optimiser that packs the two
// channels into one register must not keep the saturator's output at double precision.
TEST (TransformerColour, StereoPathEqualsOneChannelThroughPlainSections)
{
    for (std::int32_t type : { 0, 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << "type " << type);
        auto t = prepared (type, 70.0f);
        const auto& v = TransformerColour::voicing (type);
        const auto low = designLowShelf (fs, v.lowShelfHz, v.lowShelfDb, TransformerColour::shelfSlope);
        const auto high = designHighShelf (fs, v.highShelfHz, v.highShelfDb, TransformerColour::shelfSlope);
        const auto dc = designHighPass (fs, 18.0, 0.70710678);
        // These states must live across the whole signal and start anew with each type, in step
        // with the filters inside t.
        BiquadState lowState, highState, dcState;
        const auto input = test::testSignal (4000);
        int mismatches = 0;
        for (std::size_t n = 0; n < input.left.size(); ++n)
        {
            float l = input.left[n], r = input.right[n];
            // Taken before process overwrites l, and held as a float on purpose: a double here
            // would carry extra digits into the shelves and break the bit-for-bit match. From
            // there the order is low shelf, high shelf, high-pass.
            const float s = t.saturate (l);
            const double expected =
                processBiquad (dc, dcState, processBiquad (high, highState, processBiquad (low, lowState, s)));
            t.process (l, r);
            mismatches += l == static_cast<float> (expected) ? 0 : 1;
        }
        EXPECT_EQ (mismatches, 0);
    }
}
