#include "NaturalLowPass.h"
#include "EngineTestSupport.h"
#include "StageMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vmcwm;

namespace
{

NaturalLowPass preparedLowPass (const LowPassSettings& settings, double rate)
{
    NaturalLowPass lp;
    lp.setSettings (settings);
    lp.prepare (rate);
    return lp;
}

LowPassSettings slope (std::int32_t dbPerOctave, float freq = 16000.0f)
{
    LowPassSettings s;
    s.lpfSlope = dbPerOctave;
    s.lpfFreq = freq;
    return s;
}

} // namespace

TEST (NaturalLowPass, CornerAndSlopeOfBothOrders)
{
    // Both filters are bilinear transforms of the analog prototypes 1 / (1 + s) and the
    // Butterworth 1 / (s^2 + sqrt2 s + 1), so at f the gain is the analog one at
    // W = tan(pi f / fs) / tan(pi fc / fs): -3.01 dB at the corner, then 6 or 12 dB per octave.
    auto analogDb = [] (int order, double w) { return -10.0 * std::log10 (1.0 + std::pow (w, 2.0 * order)); };
    struct Case
    {
        std::int32_t slope;
        int order;
        double rate, corner;
    };
    for (const auto& c : { Case { 6, 1, 48000, 16000 }, Case { 0, 1, 96000, 12000 }, Case { 12, 2, 48000, 16000 },
                           Case { 12, 2, 44100, 19845 }, Case { 6, 1, 48000, 1000 }, Case { 12, 2, 48000, 1000 } })
    {
        SCOPED_TRACE (testing::Message() << c.slope << " dB/oct, " << c.corner << " Hz at " << c.rate);
        auto lp = preparedLowPass (slope (c.slope, static_cast<float> (c.corner)), c.rate);
        for (double f : { 100.0, c.corner / 2, c.corner, std::min (2 * c.corner, 0.45 * c.rate) })
        {
            const double w = std::tan (std::numbers::pi * f / c.rate) / std::tan (std::numbers::pi * c.corner / c.rate);
            lp.reset();
            EXPECT_NEAR (test::measuredGainDb (lp, c.rate, f), analogDb (c.order, w), 0.01) << f << " Hz";
        }
        EXPECT_NEAR (analogDb (c.order, 1.0), -3.0103, 1e-4);
    }

    // Far from fs/2 (corner 1 kHz at 192 kHz) one octave costs 6 or 12 dB.
    for (auto [s, perOctave] : { std::pair { 6, -6.0 }, { 12, -12.0 } })
    {
        auto lp = preparedLowPass (slope (s, 1000.0f), 192000);
        const double at4k = test::measuredGainDb (lp, 192000, 4000.0);
        lp.reset();
        const double at8k = test::measuredGainDb (lp, 192000, 8000.0);
        EXPECT_NEAR (at8k - at4k, perOctave, 0.4) << s;
    }

    // Unity at 0 Hz for both orders: a constant comes out as itself once settled.
    for (std::int32_t s : { 6, 12 })
    {
        auto lp = preparedLowPass (slope (s), 48000);
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < 5000; ++i)
        {
            l = r = 0.5f;
            lp.process (l, r);
        }
        EXPECT_NEAR (l, 0.5f, 1e-6f) << s;
    }
}

TEST (NaturalLowPass, CutoffIsHeldBetween1kHzAnd045Fs)
{
    struct Case
    {
        float requested;
        double rate, expected;
    };
    for (const auto& c : { Case { 20000, 44100, 19845 }, Case { 16000, 32000, 14400 }, Case { 500, 48000, 1000 },
                           Case { 12000, 48000, 12000 } })
        EXPECT_DOUBLE_EQ (preparedLowPass (slope (12, c.requested), c.rate).effectiveCutoff(), c.expected)
            << c.requested;
}

TEST (NaturalLowPass, OffPassesAndSwitchingSlopeResumesTheOtherFilter)
{
    const auto input = test::testSignal (6000);
    auto off = slope (12);
    off.lpfOn = false;
    auto lp = preparedLowPass (off, 48000);
    for (std::size_t i = 0; i < 100; ++i)
    {
        float l = input.left[i], r = input.right[i];
        lp.process (l, r);
        ASSERT_EQ (l, input.left[i]);
    }

    // 12 dB for a while, then 6 dB, then 12 again: the second-order filter picks up from the state
    // it had when the 6 dB stretch began.
    auto run = [&] (NaturalLowPass& f, std::size_t from, std::size_t to)
    {
        std::vector<float> out;
        for (std::size_t i = from; i < to; ++i)
        {
            float l = input.left[i], r = input.right[i];
            f.process (l, r);
            out.push_back (l);
        }
        return out;
    };
    auto a = preparedLowPass (slope (12), 48000), b = preparedLowPass (slope (12), 48000);
    run (a, 0, 2000);
    run (b, 0, 2000);
    a.setSettings (slope (6));
    run (a, 2000, 4000);
    a.setSettings (slope (12));
    EXPECT_EQ (run (a, 4000, 6000), run (b, 4000, 6000));
}
