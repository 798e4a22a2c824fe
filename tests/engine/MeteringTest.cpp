/*
 * Checks the level, loudness and purity readings against values that follow from the test signals,
 * and the loudness also against libebur128 where it is available. The meters take one sample or
 * stereo pair per call and are read after enough input to fill their windows. The last test reads
 * the same kinds of values through the whole engine, before and after bypass is switched on.
 */
#include "Metering.h"
#include "EngineTestSupport.h"
#include "RestorationEngine.h"

#include <gtest/gtest.h>

#if VMCWM_HAVE_EBUR128
 #include <ebur128.h>
#endif

#include <cmath>
#include <memory>
#include <random>

using namespace vmcwm;

namespace
{

constexpr double pi = 3.141592653589793;

// The meter is read once, after the last frame, so the result describes the end of the signal and
// not its average.
float momentaryOf (const test::Stereo& s, double rate)
{
    LoudnessMeter meter;
    meter.prepare (rate);
    for (std::size_t i = 0; i < s.size(); ++i)
        meter.process (s.left[i], s.right[i]);
    return meter.readingLufs();
}

test::Stereo sine (double rate, double seconds, double frequency, double amplitudeL, double amplitudeR)
{
    const auto n = static_cast<std::size_t> (seconds * rate);
    test::Stereo s { std::vector<float> (n), std::vector<float> (n) };
    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = std::sin (2.0 * pi * frequency * static_cast<double> (i) / rate);
        s.left[i] = static_cast<float> (amplitudeL * x);
        s.right[i] = static_cast<float> (amplitudeR * x);
    }
    return s;
}

} // namespace

TEST (LevelFollower, PeakFallsTwentyDbPerSecondAndMeanSquareFollowsPower)
{
    LevelFollower follower;
    follower.prepare (48000.0);
    std::array<float, 2> peak {}, rms {};

    // The first pair must register at once: the peak takes the absolute value, so -0.5 reads 20
    // log10 (0.5) = -6.02 dB.
    follower.process (1.0f, -0.5f);
    follower.read (peak, rms);
    EXPECT_FLOAT_EQ (peak[0], 0.0f);
    EXPECT_NEAR (peak[1], -6.0206f, 1e-4f);
    // 48000 silent frames are exactly one second, so the peak has fallen by the full 20 dB.
    for (int i = 0; i < 48000; ++i)
        follower.process (0.0f, 0.0f);
    follower.read (peak, rms);
    EXPECT_NEAR (peak[0], -20.0f, 0.01f);

    // A full-scale sine: mean square 0.5 (-3.01 dB) after a few time constants.
    follower.reset();
    const auto s = sine (48000.0, 3.0, 1000.0, 1.0, 0.0);
    for (std::size_t i = 0; i < s.size(); ++i)
        follower.process (s.left[i], s.right[i]);
    follower.read (peak, rms);
    EXPECT_NEAR (rms[0], -3.0103f, 0.01f);
    EXPECT_FLOAT_EQ (rms[1], -200.0f); // silence reads the power floor
    // At 48 samples per cycle the last crest lies 11 samples before the end; a fall of 20 dB per
    // second over that time is under 0.005 dB.
    EXPECT_NEAR (peak[0], 0.0f, 0.01f);
}

TEST (LoudnessMeter, MeetsTheBs1770Calibration)
{
    // 997 Hz at amplitude 1: one channel -3.01 LUFS, both channels 0 LUFS.
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Channel powers are added, so one channel alone gives half the power of two, 10 log10
        // (0.5) = -3.01 dB.
        EXPECT_NEAR (momentaryOf (sine (rate, 1.0, 997.0, 1.0, 0.0), rate), -3.01f, 0.05f) << rate;
        EXPECT_NEAR (momentaryOf (sine (rate, 1.0, 997.0, 1.0, 1.0), rate), 0.0f, 0.05f) << rate;
    }

    LoudnessMeter meter;
    meter.prepare (48000.0);
    EXPECT_EQ (meter.readingLufs(), -120.0f); // no block yet
    // 4 * 4800 frames are 400 ms, the length of the momentary window. A full window of silence
    // must read the same floor as no window at all, not minus infinity.
    for (int i = 0; i < 4 * 4800; ++i)
        meter.process (0.0f, 0.0f);
    EXPECT_EQ (meter.readingLufs(), -120.0f);
}

// libebur128 is a Linux package only; the Windows build runs the calibration test above.
#if VMCWM_HAVE_EBUR128
TEST (LoudnessMeter, AgreesWithLibebur128)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::mt19937 rng (static_cast<unsigned> (rate));
        std::normal_distribution<float> noise (0.0f, 0.2f);
        const auto frames = static_cast<std::size_t> (rate * 2.0);
        test::Stereo pinkish { std::vector<float> (frames), std::vector<float> (frames) };
        float lowL = 0.0f, lowR = 0.0f;
        for (std::size_t i = 0; i < frames; ++i)
        {
            // A one-pole low-pass raises the low frequencies, and the white part added below keeps
            // energy at the top, so the whole weighting curve is exercised.
            lowL += (noise (rng) - lowL) * 0.05f;
            lowR += (noise (rng) - lowR) * 0.05f;
            pinkish.left[i] = lowL + 0.1f * noise (rng);
            pinkish.right[i] = lowR + 0.1f * noise (rng);
        }
        // The 50 Hz sine falls where the weighting cuts lows and the 12 kHz sine where it lifts
        // highs, so each of its two filters is also tested nearly alone.
        const test::Stereo signals[] = { pinkish, sine (rate, 2.0, 50.0, 0.5, 0.3), sine (rate, 2.0, 12000.0, 0.2, 0.2),
                                         test::testSignal (frames, rate) };

        for (const auto& s : signals)
        {
            // ebur128_destroy takes a pointer to the state pointer, hence the lambda that passes
            // the address of its own copy. It also frees the state when an ASSERT leaves the test
            // early.
            std::unique_ptr<ebur128_state, void (*) (ebur128_state*)> reference (
                ebur128_init (2, static_cast<unsigned long> (rate), EBUR128_MODE_M),
                [] (ebur128_state* st) { ebur128_destroy (&st); });
            ASSERT_NE (reference, nullptr);
            std::vector<float> interleaved;
            for (std::size_t i = 0; i < s.size(); ++i)
            {
                interleaved.push_back (s.left[i]);
                interleaved.push_back (s.right[i]);
            }
            // The count is in frames, not samples, so it is half the length of the interleaved
            // buffer.
            ebur128_add_frames_float (reference.get(), interleaved.data(), s.size());
            double expected = 0.0;
            ASSERT_EQ (ebur128_loudness_momentary (reference.get(), &expected), EBUR128_SUCCESS);
            EXPECT_NEAR (momentaryOf (s, rate), expected, 0.1) << rate;
        }
    }
}

#endif

TEST (ArtifactAnalysis, PurityIsTheShareOfRemovedPowerOnTheGrid)
{
    struct Case
    {
        double frequency;
        float lowest, highest;
    };
    // On the tenth harmonic nearly all, half-way between harmonics nearly nothing, below 2 kHz
    // nothing at all (the analysed band starts there).
    for (const auto& c : { Case { 10.0 * 344.53125, 95.0f, 100.0f }, Case { 10.5 * 344.53125, 0.0f, 5.0f },
                           Case { 1000.0, 0.0f, 0.0f } })
    {
        ArtifactAnalysis analysis;
        analysis.prepare (44100.0);
        // Twice the window size makes sure that the last analysis saw only the tone and not the
        // zeros from the start.
        for (int n = 0; n < 2 * ArtifactAnalysis::size; ++n)
            analysis.process (static_cast<float> (0.1 * std::sin (2.0 * pi * c.frequency * n / 44100.0)), 344.53125);
        EXPECT_GE (analysis.rawPurity(), c.lowest) << c.frequency;
        EXPECT_LE (analysis.rawPurity(), c.highest) << c.frequency;
    }

    // Nothing removed: the smoothed reading decays by 0.75 per analysis.
    ArtifactAnalysis analysis;
    analysis.prepare (48000.0);
    for (int n = 0; n < 3 * ArtifactAnalysis::hop; ++n)
        analysis.process (static_cast<float> (0.1 * std::sin (2.0 * pi * 3445.3125 * n / 48000.0)), 344.53125);
    // Long enough to push the tone out of the window, so the raw value is 0 and only the smoothing
    // still moves the reading.
    for (int n = 0; n < 2 * ArtifactAnalysis::size; ++n)
        analysis.process (0.0f, 344.53125);
    const float settled = analysis.purity;
    ASSERT_EQ (analysis.rawPurity(), 0.0f);
    // One hop of samples triggers exactly one more analysis, wherever the count stood, so the
    // factor is applied once.
    for (int n = 0; n < ArtifactAnalysis::hop; ++n)
        analysis.process (0.0f, 344.53125);
    EXPECT_FLOAT_EQ (analysis.purity, settled * 0.75f);
}

TEST (EngineMeters, BypassZeroesTheReductionsWhileLevelsKeepFollowing)
{
    EngineSettings settings;
    settings.restore.restoreOn = true;
    settings.grid.gridMaxCut = 20.0f;
    RestorationEngine engine;
    engine.setSettings (settings);
    engine.prepare (48000.0, 512);
    const auto input = test::testSignal (48000 * 2);
    test::render (engine, input);
    const auto active = engine.getMeters();
    // The zeros checked after bypass mean something only if these readings were above zero before
    // it.
    ASSERT_GT (active.deEsserReductionDb, 0.0f);
    ASSERT_GT (active.purityPercent, 0.0f);
    ASSERT_EQ (active.restoreAmountPercent, 35.0f);
    ASSERT_GT (active.bandCount, 0);

    settings.bypass = true;
    // Bypass is set on the running engine without prepare, so the frozen band values come from the
    // earlier render.
    engine.setSettings (settings);
    const auto quieter = test::render (engine, test::testSignal (48000, 48000.0, 9), 512);
    const auto bypassed = engine.getMeters();
    EXPECT_EQ (bypassed.gridHfReductionDb, 0.0f);
    EXPECT_EQ (bypassed.deEsserReductionDb, 0.0f);
    EXPECT_EQ (bypassed.totalHfReductionDb, 0.0f);
    EXPECT_EQ (bypassed.purityPercent, 0.0f);
    EXPECT_EQ (bypassed.restoreAmountPercent, 0.0f);
    EXPECT_EQ (bypassed.bandReductionDb, active.bandReductionDb); // frozen with the grid
    EXPECT_EQ (bypassed.bandCount, active.bandCount);
    EXPECT_GT (bypassed.inputPeakDb[0], -20.0f);
    EXPECT_GT (bypassed.outputRmsDb[0], -40.0f);
    EXPECT_GT (bypassed.inputLoudnessLufs, -40.0f);
    // A different signal is rendered during bypass, so an unchanged level would mean that the
    // followers had stopped.
    EXPECT_NE (bypassed.inputRmsDb, active.inputRmsDb);
}
