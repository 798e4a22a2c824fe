/*
 * Checks what the engine keeps to around its stages: a fixed delay of 128 frames, the effect of
 * bypass, delta listening, trim and meters, and output that does not depend on block sizes. Most
 * tests build an engine with preparedEngine, push a signal through render and compare the result
 * with the delayed input or with a second engine. Audio is compared for exact equality, so even a
 * rounding step added to an idle path fails. Engines keep state between calls, so two of them
 * match only if fed the same frames since their start or reset.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace vmcwm;
using namespace vmcwm::test;

namespace
{

constexpr std::size_t latency = static_cast<std::size_t> (RestorationEngine::latencySamples);

RestorationEngine preparedEngine (const EngineSettings& settings, double sampleRate = 48000.0)
{
    RestorationEngine engine;
    engine.setSettings (settings);
    engine.prepare (sampleRate, 512);
    return engine;
}

// out[i] == in[i - 128] x gain exactly, zeros for the first 128 frames.
void expectDelayedBy128 (const Stereo& in, const Stereo& out, float gain = 1.0f)
{
    ASSERT_EQ (in.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // Indices are unsigned, so i - latency would wrap below 128 and may only be formed after
        // the i < latency test. With in.left[0] = 0.5 and gain 1, frame 128 must be 0.5.
        const float expectedL = i < latency ? 0.0f : in.left[i - latency] * gain;
        const float expectedR = i < latency ? 0.0f : in.right[i - latency] * gain;
        ASSERT_EQ (out.left[i], expectedL) << "left, frame " << i;
        ASSERT_EQ (out.right[i], expectedR) << "right, frame " << i;
    }
}

// The defaults with the grid subtracting instead of cutting.
EngineSettings subtracting()
{
    EngineSettings settings;
    settings.grid.gridMode = gridModeSubtract;
    return settings;
}

} // namespace

TEST (EngineFrame, EveryStageOffIsAnExactDelayAtEveryRate)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto engine = preparedEngine (allStagesOff(), rate);
        const auto in = testSignal (4000, rate);
        expectDelayedBy128 (in, render (engine, in, 333));
    }
}

TEST (EngineFrame, DeltaOfTheTransparentChainIsExactlyZero)
{
    auto settings = allStagesOff();
    settings.deltaListen = true;
    auto engine = preparedEngine (settings);
    // Nothing alters the samples here, so the delta must cancel exactly; a dry signal out of step
    // by one frame would leave a remainder.
    const auto out = render (engine, testSignal (3000));
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        ASSERT_EQ (out.left[i], 0.0f) << i;
        ASSERT_EQ (out.right[i], 0.0f) << i;
    }
}

TEST (EngineFrame, BypassIsTheTrimmedInputDelayedBy128AndWinsOverDelta)
{
    // Default stages on: bypass must not run any of them.
    EngineSettings settings;
    settings.bypass = true;
    settings.deltaListen = true;
    settings.outputTrim = -6.0f;
    auto engine = preparedEngine (settings);
    const auto in = testSignal (3000);
    // 10^(-6/20) is about 0.501, worked out in double and narrowed once because the comparison
    // allows no rounding difference. Blocks of 100 frames are shorter than the delay, so the first
    // input frame comes out in the second block.
    const auto gain = static_cast<float> (std::pow (10.0, -6.0 / 20.0));
    expectDelayedBy128 (in, render (engine, in, 100), gain);
}

TEST (EngineFrame, TrimChangeLandsInOneStepAtTheNextBlock)
{
    auto settings = allStagesOff();
    auto engine = preparedEngine (settings);
    const Stereo ones { std::vector<float> (1024, 0.5f), std::vector<float> (1024, 0.5f) };
    render (engine, ones, 1024); // fill the delay with 0.5

    settings.outputTrim = 12.0f;
    engine.setSettings (settings);
    // The first 128 frames out were fed in before the change yet must already carry the new gain,
    // so the trim has to act after the delay and without a ramp. The expected 0.5 x 3.981, about
    // 1.99, also rules out limiting at 1.
    const auto out = render (engine, Stereo { std::vector<float> (256, 0.5f), std::vector<float> (256, 0.5f) }, 256);
    const auto expected = 0.5f * static_cast<float> (std::pow (10.0, 12.0 / 20.0));
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ (out.left[i], expected) << i;
}

TEST (EngineFrame, ZeroLengthOrNullCallChangesNothing)
{
    EngineSettings settings;
    auto engine = preparedEngine (settings);
    auto reference = preparedEngine (settings);
    const auto in = testSignal (2000);

    render (engine, in, 256);
    render (reference, in, 256);
    const auto metersBefore = engine.getMeters();

    float left = 1.0f, right = -1.0f;
    float* channels[2] = { &left, &right };
    engine.process (channels, 0);
    engine.process (channels, -5);
    engine.process (nullptr, 16);
    EXPECT_EQ (left, 1.0f);
    EXPECT_EQ (right, -1.0f);
    EXPECT_EQ (engine.getMeters(), metersBefore);

    // Equal meters do not prove that filters and delay lines stood still; had one of the calls
    // above moved them, this signal would come out differently from the reference engine.
    const auto next = testSignal (1000, 48000.0, 7);
    const auto a = render (engine, next, 128);
    const auto b = render (reference, next, 128);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);
}

TEST (EngineFrame, AnyBlockPartitionGivesIdenticalOutput)
{
    const auto in = testSignal (20000);
    for (const auto& settings : { EngineSettings {}, allStagesOff(), subtracting() })
    {
        auto whole = preparedEngine (settings);
        // The reference is a single call of 20000 frames, far above the 512 given to prepare, so
        // longer blocks must work too.
        const auto reference = render (whole, in, static_cast<int> (in.size()));

        std::mt19937 rng (42);
        std::uniform_int_distribution<int> sizes (1, 700);
        const std::vector<std::function<int()>> partitions { [] { return 1; }, [] { return 7; }, [] { return 512; },
                                                             [&] { return sizes (rng); } };
        for (std::size_t p = 0; p < partitions.size(); ++p)
        {
            SCOPED_TRACE (p);
            auto engine = preparedEngine (settings);
            const auto out = render (engine, in, partitions[p]);
            EXPECT_EQ (out.left, reference.left);
            EXPECT_EQ (out.right, reference.right);
            // Meters must follow the frames processed, not the number of calls: 20000 calls of one
            // frame end on the same readings as one call.
            EXPECT_EQ (engine.getMeters(), whole.getMeters());
        }
    }
}

TEST (EngineFrame, NonFiniteInputEntersAsZeroAndTheChainRecovers)
{
    for (const auto& settings : { EngineSettings {}, allStagesOff(), subtracting() })
    {
        auto engine = preparedEngine (settings);
        auto in = testSignal (6000);
        const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() };
        for (std::size_t i = 1000; i < 1300; ++i)
        {
            // The shifted index puts different bad values in the two channels: at i = 1000 left
            // gets +infinity and right -infinity, at 1001 left gets -infinity and right NaN.
            in.left[i] = bad[i % 3];
            in.right[i] = bad[(i + 1) % 3];
        }
        const auto out = render (engine, in, 64);
        // The check runs to the end of the signal because a NaN caught in a recursive filter would
        // keep coming out long after frame 1300.
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[i])) << i;
            ASSERT_TRUE (std::isfinite (out.right[i])) << i;
        }

        if (settings == allStagesOff())
        {
            auto cleaned = in;
            for (std::size_t i = 1000; i < 1300; ++i)
                cleaned.left[i] = cleaned.right[i] = 0.0f;
            expectDelayedBy128 (cleaned, out);
        }
    }
}

TEST (EngineFrame, ResetEqualsAFreshInstance)
{
    for (auto settings : { EngineSettings {}, subtracting() })
    {
        SCOPED_TRACE (settings.grid.gridMode);
        settings.outputTrim = 3.0f;
        auto used = preparedEngine (settings);
        render (used, testSignal (5000, 48000.0, 3));
        // Neither setSettings nor prepare follows, so reset must clear the signal state and the
        // meters yet keep the settings, the 3 dB trim included.
        used.reset();
        auto fresh = preparedEngine (settings);

        EXPECT_EQ (used.getMeters(), fresh.getMeters());
        const auto in = testSignal (3000, 48000.0, 4);
        const auto a = render (used, in);
        const auto b = render (fresh, in);
        EXPECT_EQ (a.left, b.left);
        EXPECT_EQ (a.right, b.right);
    }
}

TEST (EngineFrame, RatesBelow8000HzRunAt8000)
{
    // NaN compares false with every number, so a plain rate < 8000 test would let it through; it
    // must end at 8000 like the others.
    for (double rate : { 0.0, -44100.0, 4000.0, 7999.0, std::numeric_limits<double>::quiet_NaN() })
    {
        RestorationEngine engine;
        engine.prepare (rate, 64);
        EXPECT_EQ (engine.getSampleRate(), 8000.0) << rate;
    }
    RestorationEngine engine;
    EXPECT_EQ (engine.getSampleRate(), 48000.0);
    engine.prepare (96000.0, 64);
    EXPECT_EQ (engine.getSampleRate(), 96000.0);
}

TEST (EngineFrame, MetersStartAtRestAndCarryTheCapSettingUnchanged)
{
    RestorationEngine engine;
    const EngineMeters rest;
    EXPECT_EQ (engine.getMeters(), rest);
    EXPECT_EQ (rest.inputPeakDb[0], -140.0f);
    EXPECT_EQ (rest.outputLoudnessLufs, -120.0f);
    EXPECT_EQ (rest.gridFundamentalHz, 344.53125f);
    EXPECT_EQ (engine.getCapScale(), 1.0f);

    // A cap below 0.5 dB acts as 0.5 dB but is published as set.
    EngineSettings settings;
    settings.totalCap = 0.2f;
    settings.grid.gridF0 = 2;
    engine.setSettings (settings);
    engine.prepare (48000.0, 64);
    render (engine, testSignal (256));
    EXPECT_EQ (engine.getMeters().totalCapDb, 0.2f);
    EXPECT_EQ (engine.getMeters().gridFundamentalHz, 86.1328125f);
}

TEST (EngineFrame, RestoreAmountIsPublishedOnlyWhileActiveAndNotBypassed)
{
    struct Case
    {
        bool on;
        float amount;
        bool bypass;
        float expected;
    };
    // 0.5 and 0.6 hold the limit from both sides: 0.5 still counts as inactive and publishes 0,
    // while 0.6 is active and publishes itself.
    for (const auto& c :
         { Case { true, 35.0f, false, 35.0f }, Case { true, 0.5f, false, 0.0f }, Case { true, 0.6f, false, 0.6f },
           Case { false, 35.0f, false, 0.0f }, Case { true, 35.0f, true, 0.0f } })
    {
        EngineSettings settings;
        settings.restore.restoreOn = c.on;
        settings.restore.restoreAmount = c.amount;
        settings.bypass = c.bypass;
        auto engine = preparedEngine (settings);
        render (engine, testSignal (64));
        EXPECT_EQ (engine.getMeters().restoreAmountPercent, c.expected) << c.on << " " << c.amount << " " << c.bypass;
    }
}

TEST (EngineFrame, DeClipperDeltaIsZeroExceptOnRepairedRunsAndNeverMovesTheAudio)
{
    // A clipped sine with the de-clipper switched on and off every few blocks, delta listening:
    // the output is zero wherever the delayed input was not a clipped run.
    auto settings = allStagesOff();
    settings.deltaListen = true;
    RestorationEngine engine;
    engine.setSettings (settings);
    engine.prepare (48000.0, 256);

    Stereo in { std::vector<float> (38 * 256), std::vector<float> (38 * 256) };
    // One period is 48 samples, and 1.2 x sin passes 0.98 at about 55 degrees, so samples 8 to 16
    // of a period sit flat at 0.98: runs of 9, with the same again in the negative half.
    for (std::size_t n = 0; n < in.size(); ++n)
        in.left[n] = in.right[n] = std::clamp (
            static_cast<float> (1.2 * std::sin (2.0 * std::numbers::pi * 1000.0 * n / 48000.0)), -0.98f, 0.98f);

    Stereo out = in;
    int nonZero = 0;
    for (std::size_t pos = 0, block = 0; pos < in.size(); pos += 256, ++block)
    {
        settings.deClipper.deClip = block % 3 != 2;
        engine.setSettings (settings);
        float* channels[2] = { out.left.data() + pos, out.right.data() + pos };
        engine.process (channels, 256);
        for (std::size_t i = pos; i < pos + 256; ++i)
        {
            const float delayed = i < latency ? 0.0f : in.left[i - latency];
            // Clipped samples are exactly 0.98f, so the < leaves them out. The first is input
            // frame 8, which makes output frame 136 the earliest that may be non-zero; with the
            // de-clipper off the whole block must be zero.
            if (! settings.deClipper.deClip || std::abs (delayed) < 0.98f)
                ASSERT_EQ (out.left[i], 0.0f) << i;
            nonZero += out.left[i] != 0.0f ? 1 : 0;
        }
    }
    // Without this an engine that put out only zeros would pass. The blocks with the de-clipper on
    // hold about 2400 frames from clipped runs, so 100 is a loose floor.
    EXPECT_GT (nonZero, 100);
}
