#include "DeEsser.h"
#include "EngineTestSupport.h"
#include "StageMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vmcwm;

namespace
{

constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;

DeEsser preparedDeEsser (const DeEssSettings& settings, double rate = fs)
{
    DeEsser d;
    d.setSettings (settings);
    d.prepare (rate);
    d.setSettings (settings);
    return d;
}

// A sine at `frequency` whose level is `dbOverThreshold` over the threshold, for `seconds`.
void feedSine (DeEsser& d, const DeEssSettings& s, double frequency, double dbOverThreshold, double seconds, long& n)
{
    const double amplitude = std::pow (10.0, (s.deEssThreshold + dbOverThreshold) / 20.0);
    for (long end = n + static_cast<long> (seconds * fs); n < end; ++n)
    {
        float l = static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * static_cast<double> (n) / fs)),
              r = l;
        d.process (l, r);
    }
}

} // namespace

TEST (DeEsser, OffPassesExactlyAndReadsZero)
{
    DeEssSettings s;
    auto d = preparedDeEsser (s);
    long n = 0;
    feedSine (d, s, 7000, 20, 0.1, n);
    ASSERT_GT (d.reductionDb, 4.0f);

    s.deEssOn = false;
    d.setSettings (s);
    const float envelope = d.envelope;
    test::expectPassesUnchanged (d, test::testSignal (4800));
    EXPECT_EQ (d.reductionDb, 0.0f);
    EXPECT_EQ (d.envelope, envelope); // frozen, not cleared
}

TEST (DeEsser, ReductionFollowsTheLevelOverTheThreshold)
{
    // The reduction settles at depth x (level over threshold) / 10 dB, the full depth from 10 dB
    // over, nothing below. The level is the detector's peak envelope, which rides a little under
    // the crest of a steady sine.
    struct Case
    {
        double over;
        float depth;
    };
    for (const auto& c :
         { Case { 20, 5 }, Case { 20, 12 }, Case { 5, 5 }, Case { 5, 20 }, Case { 8, 10 }, Case { -3, 5 } })
    {
        SCOPED_TRACE (testing::Message() << c.over << " dB over, depth " << c.depth);
        DeEssSettings s;
        s.deEssDepth = c.depth;
        auto d = preparedDeEsser (s);
        long n = 0;
        float highest = 0.0f;
        for (int step = 0; step < 50; ++step)
        {
            feedSine (d, s, s.deEssFreq, c.over, 0.01, n);
            highest = std::max (highest, d.reductionDb);
        }
        const float levelOver = 20.0f * std::log10 (d.envelope) - s.deEssThreshold;
        EXPECT_NEAR (levelOver, c.over, 0.5);
        const float expected = c.depth * std::clamp (levelOver / 10.0f, 0.0f, 1.0f);
        EXPECT_NEAR (d.reductionDb, expected, 0.02f * c.depth);
        EXPECT_LE (highest, c.depth);
        if (c.over >= 10.0)
        {
            EXPECT_NEAR (d.reductionDb, c.depth, 1e-4f);
        }
    }
}

TEST (DeEsser, BelowTheThresholdTheReductionReleasesWith70ms)
{
    DeEssSettings s;
    auto d = preparedDeEsser (s);
    long n = 0;
    feedSine (d, s, 7000, 20, 0.2, n);
    ASSERT_NEAR (d.reductionDb, 5.0f, 1e-3f);

    // Quiet programme: the envelope drops under the threshold within a few ms (60 ms release
    // from 20 dB over takes 0.14 s), after which the reduction falls with 70 ms.
    feedSine (d, s, 7000, -40, 0.3, n);
    const float start = d.reductionDb;
    ASSERT_GT (start, 0.0f);
    feedSine (d, s, 7000, -40, 0.07, n);
    EXPECT_NEAR (d.reductionDb / start, std::exp (-1.0f), 0.01f);
}

TEST (DeEsser, CapScaleZeroLeavesTheAudioButNotTheDetector)
{
    DeEssSettings s;
    auto d = preparedDeEsser (s);
    d.setCapScale (0.0f);
    const double amplitude = std::pow (10.0, (s.deEssThreshold + 20.0) / 20.0);
    for (long n = 0; n < 9600; ++n)
    {
        const float x = static_cast<float> (amplitude * std::sin (2.0 * pi * 7000.0 * n / fs));
        float l = x, r = -x;
        d.process (l, r);
        ASSERT_EQ (l, x) << n;
        ASSERT_EQ (r, -x) << n;
    }
    EXPECT_NEAR (d.reductionDb, 5.0f, 1e-3f);
    EXPECT_GT (d.envelope, 0.0f);
}

TEST (DeEsser, OnlyTheBandAboveTheCrossoverIsTurnedDown)
{
    // Hold the reduction at full depth with a loud sibilant on the right channel and measure what
    // happens to tones on the left: untouched far below the crossover, -depth far above it.
    for (float freq : { 4500.0f, 7000.0f, 10000.0f })
    {
        DeEssSettings s;
        s.deEssFreq = freq;
        s.deEssDepth = 10.0f;
        auto d = preparedDeEsser (s);
        EXPECT_DOUBLE_EQ (d.crossoverCoefficient(), 1.0 - std::exp (-2.0 * pi * (freq / 2.0) / fs));

        for (auto [tone, expectedDb, tolerance] : { std::tuple { 100.0, 0.0, 0.05 }, { 19000.0, -10.0, 0.3 } })
        {
            double inPower = 0.0, outPower = 0.0;
            for (long n = 0; n < 24000; ++n)
            {
                const float x = static_cast<float> (0.01 * std::sin (2.0 * pi * tone * n / fs));
                float l = x, r = static_cast<float> (0.5 * std::sin (2.0 * pi * freq * n / fs));
                d.process (l, r);
                if (n >= 12000)
                {
                    inPower += static_cast<double> (x) * x;
                    outPower += static_cast<double> (l) * l;
                }
            }
            ASSERT_NEAR (d.reductionDb, 10.0f, 1e-3f);
            EXPECT_NEAR (10.0 * std::log10 (outPower / inPower), expectedDb, tolerance) << freq << " Hz, tone " << tone;
        }
    }

    // The crossover never goes below 150 Hz.
    for (float freq : { 10.0f, 300.0f })
    {
        DeEssSettings s;
        s.deEssFreq = freq;
        EXPECT_DOUBLE_EQ (preparedDeEsser (s).crossoverCoefficient(), 1.0 - std::exp (-2.0 * pi * 150.0 / fs)) << freq;
    }
}

TEST (DeEsser, DetectorStaysCentredAndIgnoresTinyMoves)
{
    DeEssSettings s;
    auto d = preparedDeEsser (s, 44100.0);
    d.prepare (96000.0);
    // A band-pass of 0 dB peak gain centred on the frequency, at the new rate.
    const auto& c = d.detectorCoefficients();
    EXPECT_NEAR (test::responseDb (c, 96000.0, 7000.0), 0.0, 1e-9);
    EXPECT_LT (test::responseDb (c, 96000.0, 6990.0), 0.0);
    EXPECT_LT (test::responseDb (c, 96000.0, 7010.0), 0.0);

    const auto before = d.detectorCoefficients();
    s.deEssFreq += 0.4f;
    d.setSettings (s);
    EXPECT_EQ (d.detectorCoefficients(), before);
    s.deEssFreq += 0.4f; // 0.8 Hz from the design: a slow sweep still carries the detector along
    d.setSettings (s);
    EXPECT_NE (d.detectorCoefficients(), before);
    EXPECT_NEAR (test::responseDb (d.detectorCoefficients(), 96000.0, 7000.8), 0.0, 1e-6);
}
