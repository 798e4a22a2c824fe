#include "DeClipper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace vmcwm;

namespace
{

constexpr std::size_t lookAhead = DeClipper::lookAhead;

DeClipSettings repairOn()
{
    DeClipSettings s;
    s.deClip = true;
    return s;
}

// Runs left/right through a fresh stage plus lookAhead frames of silence, and returns the outputs
// re-aligned with the input.
std::pair<std::vector<float>, std::vector<float>>
runStage (const std::vector<float>& left, const std::vector<float>& right, const DeClipSettings& settings = repairOn())
{
    DeClipper stage;
    stage.setSettings (settings);
    stage.prepare (48000.0);
    std::vector<float> outL, outR;
    for (std::size_t i = 0; i < left.size() + lookAhead; ++i)
    {
        float l = i < left.size() ? left[i] : 0.0f;
        float r = i < right.size() ? right[i] : 0.0f;
        stage.process (l, r);
        if (i >= lookAhead)
        {
            outL.push_back (l);
            outR.push_back (r);
        }
    }
    return { outL, outR };
}

std::vector<float> runMono (const std::vector<float>& x, const DeClipSettings& settings = repairOn())
{
    return runStage (x, x, settings).first;
}

// A plateau of `length` samples at `level`, with shoulders at 0.9 and 0.6 on both sides.
std::vector<float> plateau (std::size_t length, float level = 0.99f)
{
    std::vector<float> x (200, 0.0f);
    x.push_back (0.6f);
    x.push_back (0.9f);
    x.insert (x.end(), length, level);
    x.push_back (0.9f);
    x.push_back (0.6f);
    x.resize (x.size() + 200, 0.0f);
    return x;
}

} // namespace

TEST (DeClipper, RebuildsTheWorkedExample)
{
    const auto out = runMono ({ 0.6f, 0.9f, 0.99f, 0.99f, 0.99f, 0.9f, 0.6f });
    const float expected[] = { 0.6f, 0.9f, 1.125f, 1.2f, 1.125f, 0.9f, 0.6f };
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_FLOAT_EQ (out[i], expected[i]) << i;
}

TEST (DeClipper, OffOrQuietIsAnExactDelay)
{
    std::vector<float> loud, quiet;
    for (int n = 0; n < 3000; ++n)
    {
        loud.push_back (std::clamp (static_cast<float> (1.3 * std::sin (n * 0.13)), -0.98f, 0.98f));
        quiet.push_back (static_cast<float> (0.96 * std::sin (n * 0.07)));
    }
    EXPECT_EQ (runMono (loud, {}), loud);
    EXPECT_EQ (runMono (quiet), quiet);
}

TEST (DeClipper, ClippedSineGetsRoundPeaksWithoutSignChanges)
{
    // 1 kHz at amplitude 1.2, clipped at +-0.98 at 48 kHz: plateaus of nine samples.
    std::vector<float> clean, clipped;
    for (int n = 0; n < 4800; ++n)
    {
        clean.push_back (static_cast<float> (1.2 * std::sin (2.0 * std::numbers::pi * 1000.0 * n / 48000.0)));
        clipped.push_back (std::clamp (clean.back(), -0.98f, 0.98f));
    }
    const auto out = runMono (clipped);

    int replaced = 0, plateauSamples = 0;
    float highest = 0.0f, lowest = 0.0f;
    for (std::size_t i = 200; i < clipped.size() - 200; ++i)
    {
        ASSERT_GE (out[i] * clipped[i], 0.0f) << i; // no sign change
        if (std::abs (clipped[i]) == 0.98f)
        {
            ++plateauSamples;
            replaced += out[i] != clipped[i] ? 1 : 0;
        }
        highest = std::max (highest, out[i]);
        lowest = std::min (lowest, out[i]);
    }
    EXPECT_GT (plateauSamples, 0);
    EXPECT_EQ (replaced, plateauSamples);
    EXPECT_NEAR (highest, 1.21f, 0.02f);
    EXPECT_NEAR (lowest, -1.21f, 0.02f);
}

TEST (DeClipper, LoneSamplesAndRoundPeaks)
{
    // A lone full-scale sample is rebuilt (S = 2, s = 0.5) from its neighbours; a lone 0.98 is
    // left alone.
    auto out = runMono ({ 0.0f, 0.2f, 0.5f, 1.0f, 0.5f, 0.2f, 0.0f });
    EXPECT_NE (out[3], 1.0f);
    EXPECT_FLOAT_EQ (out[3], 0.5f * 0.5f + 0.125f * 2.0f * 0.3f + 0.5f * 0.5f - 0.125f * 2.0f * -0.3f);
    out = runMono ({ 0.0f, 0.2f, 0.5f, 0.98f, 0.5f, 0.2f, 0.0f });
    EXPECT_EQ (out[3], 0.98f);

    // A loud but rounded peak (neighbours more than 0.002 apart) passes.
    const std::vector<float> rounded { 0.5f, 0.9f, 0.975f, 0.985f, 0.995f, 0.985f, 0.975f, 0.9f, 0.5f };
    EXPECT_EQ (runMono (rounded), rounded);
}

TEST (DeClipper, LongPlateaus)
{
    // Rebuilt only where the run can be bounded: at most 128 samples back and 120 ahead.
    struct Case
    {
        std::size_t length;
        std::size_t firstRebuilt, lastRebuilt; // indices within the plateau; first > last: none
    };
    for (const auto& c : { Case { 121, 0, 120 }, Case { 122, 1, 121 }, Case { 200, 79, 128 }, Case { 249, 128, 128 },
                           Case { 250, 1, 0 }, Case { 400, 1, 0 } })
    {
        SCOPED_TRACE (c.length);
        const auto x = plateau (c.length);
        const auto out = runMono (x);
        const std::size_t start = 202;
        for (std::size_t i = 0; i < c.length; ++i)
        {
            const bool rebuilt = i >= c.firstRebuilt && i <= c.lastRebuilt;
            ASSERT_EQ (out[start + i] != x[start + i], rebuilt) << "plateau sample " << i;
        }
    }
}

TEST (DeClipper, RebuiltValuesStayWithinTwoAndChannelsAreIndependent)
{
    // Steep shoulders overshoot far beyond 2: held at +-2.
    const std::vector<float> up { 0.0f, -0.96f, 0.9f, 0.99f, 0.99f, 0.99f, 0.99f, 0.99f, 0.9f, -0.96f, 0.0f };
    std::vector<float> down;
    for (float v : up)
        down.push_back (-v);
    const auto [outUp, outDown] = runStage (up, down);
    EXPECT_EQ (outUp[5], 2.0f);
    EXPECT_EQ (outDown[5], -2.0f);

    // A plateau on the left only: the right channel passes untouched.
    const auto left = plateau (9);
    std::vector<float> right (left.size());
    for (std::size_t i = 0; i < right.size(); ++i)
        right[i] = 0.5f * std::sin (0.1f * static_cast<float> (i));
    const auto [outL, outR] = runStage (left, right);
    EXPECT_NE (outL, left);
    EXPECT_EQ (outR, right);
}
