#include "GridEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vmcwm;

namespace
{

constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;
constexpr std::size_t harmonic3 = 2; // band index of 3 x 344.53125 = 1033.59375 Hz with gridStart 1

// A steady partial on the third harmonic over a quiet noise floor.
struct PartialOverNoise
{
    double amplitude = 0.002; // about 24 dB of excess over the noise
    double frequency = 3 * 344.53125;
    // The fixed seed gives every instance the same noise sequence, so each case of a loop meets
    // the same signal.
    std::mt19937 rng { 5 };
    std::normal_distribution<float> noise { 0.0f, 0.003f };
    // Running sample index; it keeps the sine's phase continuous when one source is used over
    // several run() calls.
    long n = 0;

    float next()
    {
        return static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * static_cast<double> (n++) / fs)) +
               noise (rng);
    }
};

GridEq preparedGrid (const GridSettings& settings, double rate = fs)
{
    GridEq grid;
    grid.setSettings (settings);
    grid.prepare (rate);
    grid.setSettings (settings);
    return grid;
}

// Runs `samples` mono frames through the grid, calling `afterAnalysis` after every analysis.
template <typename Source, typename Callback>
void run (GridEq& grid, Source& source, long samples, long& clock, Callback afterAnalysis)
{
    // `clock` belongs to the caller and carries on between calls, so a run may start and end in
    // the middle of a hop. It is advanced after process(), so the callback sees the state left by
    // the sample that completed the hop.
    for (long i = 0; i < samples; ++i)
    {
        float l = source.next(), r = l;
        grid.process (l, r);
        if (++clock % grid.hop == 0)
            afterAnalysis();
    }
}

template <typename Source> void run (GridEq& grid, Source& source, long samples, long& clock)
{
    run (grid, source, samples, clock, [] {});
}

struct Silence
{
    float next() { return 0.0f; }
};

} // namespace

TEST (GridDetector, HoldCountsWholeAnalyses)
{
    // The partial settles with the threshold out of reach; then the threshold drops and the band
    // must stay above it for the hold time, counted in analyses of 21.3 ms at 48 kHz.
    struct Case
    {
        float holdMs;
        int engagesAtAnalysis;
    };
    // Hold rounds up to whole analyses, with one as the minimum: 60 / 21.33 = 2.81 gives 3, 65 /
    // 21.33 = 3.05 gives 4, and both 0 ms and 21 ms engage at the first.
    for (const auto& c :
         { Case { 60.0f, 3 }, Case { 61.0f, 3 }, Case { 65.0f, 4 }, Case { 0.0f, 1 }, Case { 21.0f, 1 } })
    {
        GridSettings s;
        s.gridThreshold = 40.0f;
        s.gridHold = c.holdMs;
        auto grid = preparedGrid (s);
        PartialOverNoise source;
        long clock = 0;
        // 48000 samples hold 46 full hops of 1024 and leave 896 over, so the first analysis
        // counted below comes 128 samples into the next run.
        run (grid, source, static_cast<long> (fs), clock);
        const auto& band = grid.bands[harmonic3];
        ASSERT_GT (band.excessDb, 10.0f);
        ASSERT_EQ (grid.targetDb[harmonic3], 0.0f);

        // The threshold is not a layout field, so the settled excess survives this change and only
        // the hold time delays the cut.
        s.gridThreshold = 4.0f;
        grid.setSettings (s);
        int analyses = 0, engagedAt = 0;
        // Eight hops contain exactly eight analyses wherever in a hop they start. If the band
        // never engages, engagedAt stays 0, which matches no case.
        run (grid, source, 8 * grid.hop, clock,
             [&]
             {
                 ++analyses;
                 if (engagedAt == 0 && grid.targetDb[harmonic3] > 0.0f)
                     engagedAt = analyses;
             });
        EXPECT_EQ (engagedAt, c.engagesAtAnalysis) << c.holdMs << " ms";
    }
}

TEST (GridDetector, TargetIsTheExcessOverTheThresholdUpToTheMaximumCut)
{
    // With roughly 24 dB of excess, a threshold of 16 leaves about 8 dB, below the 12 dB maximum;
    // a threshold of 4 leaves about 20 dB, which the maximum holds to 3. The two cases therefore
    // cover both branches of the min().
    for (auto [threshold, maxCut] : { std::pair { 16.0f, 12.0f }, { 4.0f, 3.0f } })
    {
        GridSettings s;
        s.gridThreshold = threshold;
        s.gridMaxCut = maxCut;
        auto grid = preparedGrid (s);
        PartialOverNoise source;
        long clock = 0;
        const auto& band = grid.bands[harmonic3];
        int checked = 0;
        run (grid, source, 3 * static_cast<long> (fs), clock,
             [&]
             {
                 // The first second is left for the excess to settle, and analyses that fall in a
                 // transient are not compared.
                 if (clock < static_cast<long> (fs) || grid.transient)
                     return;
                 EXPECT_EQ (grid.targetDb[harmonic3],
                            std::min (std::max (band.excessDb - s.gridThreshold, 0.0f), maxCut));
                 ++checked;
             });
        // Of the 140 analyses in three seconds, 94 come after the first second; this guards
        // against transients having skipped most of them.
        EXPECT_GT (checked, 50);
        EXPECT_GT (band.excessDb - s.gridThreshold, 3.0f);
        if (threshold > 10.0f)
        {
            EXPECT_LT (grid.targetDb[harmonic3], maxCut); // the excess, not the limit, sets this one
        }
        EXPECT_NEAR (grid.cutDb[harmonic3], grid.targetDb[harmonic3], 1.0f)
            << maxCut; // the target wanders with the noise
        EXPECT_LE (grid.cutDb[harmonic3], maxCut);

        // Bands without a partial stay uncut.
        for (int i = 0; i < grid.bandCount; ++i)
        {
            if (static_cast<std::size_t> (i) == harmonic3)
                continue;
            EXPECT_EQ (grid.cutDb[static_cast<std::size_t> (i)], 0.0f) << i;
        }
    }
}

TEST (GridDetector, CutFollowsItsTargetWithTheAttackAndReleaseTimes)
{
    // 10 ms attack, 150 ms release at speed 1; speed 4 divides both by four.
    for (float speed : { 1.0f, 4.0f })
    {
        GridSettings s;
        s.gridSpeed = speed;
        auto grid = preparedGrid (s);
        Silence silence;
        long clock = 0;
        auto& cut = grid.cutDb[harmonic3];
        auto& target = grid.targetDb[harmonic3];

        target = 6.0f; // attack: 10 ms / speed
        grid.refreshLiveBands();
        // 480 samples at speed 1 and 120 at speed 4, both shorter than the 1024-sample hop, so no
        // analysis replaces the target of 6 during the attack. After one time constant the cut
        // should stand at 6 x (1 - 1/e) = 3.79 dB.
        const long attackSamples = std::lround (0.010 / speed * fs);
        run (grid, silence, attackSamples, clock);
        EXPECT_NEAR (cut, 6.0f * (1.0f - std::exp (-1.0f)), 0.01f) << speed;

        // Silent analyses send the target to 0; the cut releases with 150 ms / speed.
        run (grid, silence, grid.hop - clock % grid.hop, clock);
        ASSERT_EQ (target, 0.0f);
        const float start = cut;
        // One release time constant, 7200 or 1800 samples, leaves 1/e = 0.368 of the starting cut;
        // the ratio makes the check independent of where the release began.
        run (grid, silence, std::lround (0.150 / speed * fs), clock);
        EXPECT_NEAR (cut / start, std::exp (-1.0f), 0.002f) << speed;
    }
}

TEST (GridDetector, SilenceAndPureSideSignalAreNeverCut)
{
    struct SideOnly
    {
        PartialOverNoise partial;
        float next() { return partial.next(); }
    };
    {
        auto grid = preparedGrid ({});
        Silence silence;
        long clock = 0;
        run (grid, silence, static_cast<long> (fs), clock);
        for (const float target : grid.targetDb)
            EXPECT_EQ (target, 0.0f);
    }

    // L = -R: the mid signal is zero whatever the side holds, and the audio passes untouched.
    auto grid = preparedGrid ({});
    // Fed by hand because run() always sends the same sample to both channels, which would make
    // this a pure mid signal.
    SideOnly side;
    for (long i = 0; i < 2 * static_cast<long> (fs); ++i)
    {
        const float x = side.next();
        float l = x, r = -x;
        grid.process (l, r);
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, -x);
    }
    for (std::size_t i = 0; i < grid.bands.size(); ++i)
    {
        EXPECT_EQ (grid.cutDb[i], 0.0f);
        EXPECT_EQ (grid.targetDb[i], 0.0f);
    }
}

TEST (GridDetector, TransientFreezesRisingCutsButNotFallingOnes)
{
    GridSettings s;
    s.gridThreshold = 40.0f; // the detector itself asks for nothing
    auto grid = preparedGrid (s);
    struct Quiet
    {
        long n = 0;
        float gain = 0.001f;
        float next() { return gain * static_cast<float> (std::sin (0.05 * static_cast<double> (n++))); }
    } source;
    long clock = 0;
    // 24000 / 1024 rounds down to 23 hops, or 23552 samples. The 600 samples of the hit then end
    // before the next analysis, which would overwrite the targets set below.
    run (grid, source, static_cast<long> (fs / 2) / grid.hop * grid.hop, clock); // ends on an analysis
    ASSERT_FALSE (grid.transient);

    // Two bands with opposite tasks: band 4 has to climb from 1 to 6 dB, band 9 has to fall from 6
    // to 0.
    auto& rising = grid.cutDb[4];
    auto& falling = grid.cutDb[9];
    rising = 1.0f;
    grid.targetDb[4] = 6.0f;
    falling = 6.0f;
    grid.targetDb[9] = 0.0f;
    grid.refreshLiveBands();

    source.gain = 0.5f; // a hit 54 dB up
    float frozenAt = -1.0f, fallingBefore = falling;
    int transientSamples = 0;
    for (int i = 0; i < 600; ++i)
    {
        float l = source.next(), r = l;
        grid.process (l, r);
        ++clock;
        if (! grid.transient)
            continue;
        // Latched on the first transient sample, since the cut may still creep up until the onset
        // is noticed; the 1.1 dB bound at the end limits that creep to 0.1 dB.
        if (frozenAt < 0.0f)
            frozenAt = rising;
        ++transientSamples;
        ASSERT_EQ (rising, frozenAt) << i;
        ASSERT_LT (falling, fallingBefore) << i;
        fallingBefore = falling;
    }
    // Without this the assertions in the loop could pass simply because no transient was ever
    // flagged.
    EXPECT_GT (transientSamples, 500);
    EXPECT_LT (frozenAt, 1.1f);
}

TEST (GridDetector, SwitchedOffItPassesAudioAndFreezesItsState)
{
    GridSettings s;
    auto grid = preparedGrid (s);
    PartialOverNoise source;
    long clock = 0;
    run (grid, source, static_cast<long> (fs), clock);
    ASSERT_GT (grid.cutDb[harmonic3], 3.0f);

    // A full copy serves as the snapshot, covering band readings and filter memories as well as
    // cuts.
    const auto frozen = grid;
    const float fast = grid.fastEnv, slow = grid.slowEnv;
    s.gridOn = false;
    grid.setSettings (s);
    // 5000 samples span more than four hops, so a detector still running would have had analyses
    // in which to move its state. The channels differ in level so that each is checked against its
    // own input.
    for (int i = 0; i < 5000; ++i)
    {
        const float x = source.next();
        float l = x, r = 0.5f * x;
        grid.process (l, r);
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, 0.5f * x);
        ASSERT_EQ (grid.highCut, 0.0f);
    }
    EXPECT_EQ (grid.fastEnv, fast);
    EXPECT_EQ (grid.slowEnv, slow);
    for (std::int32_t i = 0; i < GridEq::maxBands; ++i)
    {
        const auto b = static_cast<std::size_t> (i);
        EXPECT_EQ (grid.cutDb[b], frozen.cutDb[b]);
        EXPECT_EQ (grid.bands[b].excessDb, frozen.bands[b].excessDb);
        EXPECT_EQ (grid.filterState (i, 0), frozen.filterState (i, 0));
        EXPECT_EQ (grid.filterState (i, 1), frozen.filterState (i, 1));
    }

    // Back on, the band resumes from where it stood.
    s.gridOn = true;
    grid.setSettings (s);
    float l = source.next(), r = l;
    grid.process (l, r);
    // One sample of smoothing may shift the cut slightly, but a restart from zero would miss by
    // more than 3 dB.
    EXPECT_NEAR (grid.cutDb[harmonic3], frozen.cutDb[harmonic3], 0.05f);
}

TEST (GridDetector, SpeedScalesTheTimeConstantsAndHold)
{
    struct Case
    {
        float speed;
        double attack, release, excess; // seconds
    };
    // Times are divided by the speed, which is held to 0.1 to 10: speed 0.05 gives 10 ms / 0.1 =
    // 100 ms of attack, and speed 20 gives 10 ms / 10 = 1 ms.
    for (const auto& c : { Case { 1.0f, 0.010, 0.15, 0.12 }, Case { 4.0f, 0.0025, 0.0375, 0.03 },
                           Case { 0.05f, 0.1, 1.5, 1.2 }, Case { 20.0f, 0.001, 0.015, 0.012 } })
    {
        GridSettings s;
        s.gridSpeed = c.speed;
        const auto grid = preparedGrid (s);
        EXPECT_FLOAT_EQ (grid.attackCoef, static_cast<float> (1.0 - std::exp (-1.0 / (c.attack * fs)))) << c.speed;
        EXPECT_FLOAT_EQ (grid.releaseCoef, static_cast<float> (1.0 - std::exp (-1.0 / (c.release * fs)))) << c.speed;
        // The excess is smoothed once per analysis, so its coefficient uses the hop duration where
        // attack and release use the sample period.
        EXPECT_FLOAT_EQ (grid.excessCoef, static_cast<float> (1.0 - std::exp (-grid.hopSeconds / c.excess))) << c.speed;
    }
}

TEST (GridDetector, At96kHzTheAnalysisKeepsItsResolution)
{
    auto grid = preparedGrid ({}, 96000.0);
    // Doubling the FFT with the rate keeps the bins at 96000 / 16384 = 5.86 Hz, the same as 8192
    // points at 48 kHz.
    EXPECT_EQ (grid.fftSize, 16384);
    // A separate source is needed because PartialOverNoise computes its phase for 48 kHz; played
    // at 96 kHz its tone would land at twice the frequency, on another harmonic.
    struct Partial96
    {
        long n = 0;
        float next()
        {
            return static_cast<float> (0.3 * std::sin (2.0 * pi * 3 * 344.53125 * static_cast<double> (n++) / 96000.0));
        }
    } source;
    long clock = 0;
    run (grid, source, 96000, clock);
    EXPECT_GT (grid.cutDb[harmonic3], 5.0f);
    // The neighbour at 1378 Hz must stay at exactly zero, so leakage from the strong partial may
    // not count as excess there.
    EXPECT_EQ (grid.cutDb[harmonic3 + 1], 0.0f);
}

// The AVX2 forms of the detection (the power spectrum, the neighbourhoods' medians) against the
// SSE2 ones on the exact path, where nothing else differs: the same targets, cuts and output to
// the bit, on grids and rates whose neighbourhoods hold from a few to a few dozen bins, over music
// whose spectrum holds equal bins (a stretch of samples on a coarse step).
TEST (GridDetector, WideAndPlainDetectionsAreTheSame)
{
    struct Case
    {
        std::int32_t f0;
        double rate;
    };
    for (const Case c : { Case { 0, 44100.0 }, Case { 1, 48000.0 }, Case { 2, 44100.0 }, Case { 0, 96000.0 } })
    {
        SCOPED_TRACE (std::to_string (c.f0) + " at " + std::to_string (c.rate));
        GridSettings settings;
        settings.gridF0 = c.f0;
        settings.gridThreshold = 2.0f;
        GridEq wide = preparedGrid (settings, c.rate), plain = preparedGrid (settings, c.rate);
        wide.setMathsPath (MathsPath::exact, SimdLevel::avx2Fma);
        plain.setMathsPath (MathsPath::exact, SimdLevel::sse2);
        std::mt19937 rng (31);
        std::normal_distribution<float> noise (0.0f, 0.05f);
        const double f0 = GridEq::fundamentalFor (c.f0);
        for (long n = 0; n < static_cast<long> (c.rate * 1.5); ++n)
        {
            const double t = static_cast<double> (n) / c.rate;
            double comb = 0.0;
            for (int h = 1; h <= 40; ++h)
                comb += 0.004 / h * std::sin (2.0 * pi * h * f0 * t + h);
            float x = static_cast<float> (comb) + noise (rng);
            if ((n / 4096) % 3 == 1)
                x = std::round (x * 16.0f) / 16.0f; // a coarse step: runs of equal samples and bins
            float wl = x, wr = 0.5f * x, pl = x, pr = 0.5f * x;
            wide.process (wl, wr);
            plain.process (pl, pr);
            ASSERT_EQ (wl, pl) << "frame " << n;
            ASSERT_EQ (wr, pr) << "frame " << n;
        }
        for (std::size_t b = 0; b < static_cast<std::size_t> (wide.bandCount); ++b)
        {
            EXPECT_EQ (wide.targetDb[b], plain.targetDb[b]) << "band " << b;
            EXPECT_EQ (wide.cutDb[b], plain.cutDb[b]) << "band " << b;
        }
        double deepest = 0.0;
        for (std::size_t b = 0; b < static_cast<std::size_t> (wide.bandCount); ++b)
            deepest = std::max (deepest, static_cast<double> (wide.cutDb[b]));
        EXPECT_GT (deepest, 1.0); // the comb is cut: the medians decided something
    }
}
