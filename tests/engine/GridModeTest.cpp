// The grid stage's two modes inside the engine: Subtract takes a comb down where Cut leaves it
// standing, and switching between them (or the grid, or the stage) mid-stream never bursts.

#include "EngineTestSupport.h"
#include "SyntheticMusic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using namespace vmcwm;
using namespace vmcwm::test;

namespace
{

constexpr std::size_t latency = static_cast<std::size_t> (RestorationEngine::latencySamples);

// The grid stage alone, in `mode`, on grid `candidate`.
EngineSettings gridAlone (std::int32_t mode, std::int32_t candidate)
{
    auto s = allStagesOff();
    s.grid.gridOn = true;
    s.grid.gridMode = mode;
    s.grid.gridF0 = candidate;
    return s;
}

Stereo toStereo (const StereoBuffer& b) { return { b.left, b.right }; }

// Energy of (output - clean), the output's latency taken off, from `from` on, over the comb's.
double residualDb (const Stereo& out, const MusicWithComb& m, std::size_t from)
{
    double residual = 0.0, comb = 0.0;
    for (std::size_t n = from; n + latency < out.size(); ++n)
    {
        const double dl = out.left[n + latency] - m.clean.left[n], dr = out.right[n + latency] - m.clean.right[n];
        residual += dl * dl + dr * dr;
        comb += static_cast<double> (m.comb.left[n]) * m.comb.left[n] +
                static_cast<double> (m.comb.right[n]) * m.comb.right[n];
    }
    return 10.0 * std::log10 (residual / comb);
}

} // namespace

// Steady lines 35 dB under the music on each grid: after the first second, what Subtract leaves of
// the comb plus what it takes of the music is at least 6 dB under the comb (more on the wider grids);
// Cut leaves most of it.
TEST (GridModes, SubtractTakesTheCombDownWhereCutLeavesIt)
{
    const std::pair<int, double> cases[] = { { 0, 44100.0 }, { 1, 48000.0 }, { 2, 44100.0 } };
    for (const auto& [candidate, rate] : cases)
    {
        SCOPED_TRACE (candidate);
        MusicOptions music;
        music.sampleRate = rate;
        music.seconds = 3.5;
        music.seed = 31;
        CombOptions comb;
        comb.f0 = GridEq::fundamentalFor (candidate);
        comb.seed = 37;
        const auto m = musicWithComb (music, comb);
        const auto settle = static_cast<std::size_t> (rate);

        double db[2] = {};
        for (const std::int32_t mode : { gridModeCut, gridModeSubtract })
        {
            RestorationEngine engine;
            engine.setSettings (gridAlone (mode, candidate));
            engine.prepare (rate, 512);
            db[mode] = residualDb (render (engine, toStereo (m.mixed)), m, settle);
        }
        std::printf ("grid %d: comb plus damage left, dB: cut %.1f, subtract %.1f\n", candidate, db[gridModeCut],
                     db[gridModeSubtract]);
        EXPECT_LT (db[gridModeSubtract], -10.0);
        EXPECT_LT (db[gridModeSubtract], db[gridModeCut] - 5.0) << "cut " << db[gridModeCut];
    }
}

// Modes, grids and the stage itself switched every 0.3 s while music with a comb plays: the output
// stays finite, and what the stage takes out never exceeds what either mode takes out on its own.
TEST (GridModes, SwitchingNeverBurstsOrLeavesNonFiniteOutput)
{
    constexpr double rate = 44100.0;
    MusicOptions music;
    music.sampleRate = rate;
    music.seconds = 6.0;
    music.seed = 41;
    CombOptions comb;
    comb.levelDb = -25.0;
    const auto m = musicWithComb (music, comb);
    const auto in = toStereo (m.mixed);

    // Largest |input delayed - output| of a render, sample by sample.
    const auto largestRemoved = [&] (const Stereo& out)
    {
        double largest = 0.0;
        for (std::size_t n = latency; n < out.size(); ++n)
            largest = std::max ({ largest, std::abs (static_cast<double> (in.left[n - latency]) - out.left[n]),
                                  std::abs (static_cast<double> (in.right[n - latency]) - out.right[n]) });
        return largest;
    };

    double steady = 0.0;
    for (const std::int32_t mode : { gridModeCut, gridModeSubtract })
        for (const int candidate : { 0, 2 })
        {
            RestorationEngine engine;
            engine.setSettings (gridAlone (mode, candidate));
            engine.prepare (rate, 256);
            steady = std::max (steady, largestRemoved (render (engine, in, 256)));
        }

    RestorationEngine engine;
    auto settings = gridAlone (gridModeCut, 0);
    engine.setSettings (settings);
    engine.prepare (rate, 256);
    Stereo out { std::vector<float> (in.size()), std::vector<float> (in.size()) };
    const auto period = static_cast<std::size_t> (0.3 * rate);
    for (std::size_t pos = 0, step = 0; pos < in.size(); pos += 256)
    {
        if (pos / period != step)
        {
            step = pos / period;
            settings.grid.gridMode = step % 2 == 1 ? gridModeSubtract : gridModeCut;
            settings.grid.gridF0 = step % 5 == 3 ? 2 : 0;
            settings.grid.gridOn = step % 7 != 5;
            engine.setSettings (settings);
        }
        const auto n = std::min<std::size_t> (256, in.size() - pos);
        std::copy_n (in.left.begin() + static_cast<std::ptrdiff_t> (pos), n,
                     out.left.begin() + static_cast<std::ptrdiff_t> (pos));
        std::copy_n (in.right.begin() + static_cast<std::ptrdiff_t> (pos), n,
                     out.right.begin() + static_cast<std::ptrdiff_t> (pos));
        float* channels[2] = { out.left.data() + pos, out.right.data() + pos };
        engine.process (channels, static_cast<int> (n));
    }
    for (std::size_t n = 0; n < out.size(); ++n)
        ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << n;
    EXPECT_LE (largestRemoved (out), 1.25 * steady);
}

// The band graph's readings follow the mode: Subtract's level taken out per band once it has learnt
// the comb, nothing where no line stands.
TEST (GridModes, BandReadingsAreWhatSubtractTakesOut)
{
    constexpr double rate = 48000.0;
    MusicOptions music;
    music.sampleRate = rate;
    music.seconds = 3.0;
    CombOptions comb;
    comb.f0 = 375.0;
    comb.levelDb = -25.0;
    comb.topHz = 6000.0;
    const auto m = musicWithComb (music, comb);

    RestorationEngine engine;
    engine.setSettings (gridAlone (gridModeSubtract, 1));
    engine.prepare (rate, 512);
    render (engine, toStereo (m.mixed));
    const auto& meters = engine.getMeters();
    ASSERT_EQ (meters.bandCount, engine.subtractor.getBandCount());
    double withLines = 0.0, withoutLines = 0.0;
    int counted[2] = {};
    for (int b = 0; b < meters.bandCount; ++b)
    {
        const bool line = (b + 1) * 375.0 <= 6000.0;
        (line ? withLines : withoutLines) += meters.bandReductionDb[static_cast<std::size_t> (b)];
        ++counted[line ? 0 : 1];
    }
    EXPECT_GT (withLines / counted[0], 6.0);
    EXPECT_LT (withoutLines / counted[1], 1.0);
    EXPECT_EQ (meters.gridHfReductionDb, 0.0f); // nothing of the grid is under the cap
}
