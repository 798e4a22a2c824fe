#include "EngineTestSupport.h"
#include "GridEq.h"
#include "RestorationEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vmcwm;

namespace
{

constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;

GridEq preparedGrid (const GridSettings& settings)
{
    GridEq grid;
    grid.setSettings (settings);
    grid.prepare (fs);
    grid.setSettings (settings);
    return grid;
}

// Gain in dB of a sine at `frequency` through the band filters alone (no detection), measured
// after the filters have settled.
double bandFilterGainDb (GridEq& grid, double frequency)
{
    double inPower = 0.0, outPower = 0.0;
    for (int n = 0; n < 2 * static_cast<int> (fs); ++n)
    {
        const auto x = static_cast<float> (0.5 * std::sin (2.0 * pi * frequency * n / fs));
        float l = x, r = x;
        grid.processBands (l, r);
        if (n >= static_cast<int> (fs))
        {
            inPower += static_cast<double> (x) * x;
            outPower += static_cast<double> (l) * l;
        }
    }
    return 10.0 * std::log10 (outPower / inPower);
}

} // namespace

TEST (GridFilterBank, ABandCutsItsCentreByItsCut)
{
    struct Case
    {
        float cut, capScale;
        double expectedDb;
    };
    for (const auto& c : { Case { 6.0f, 1.0f, -6.0 }, Case { 12.0f, 1.0f, -12.0 }, Case { 6.0f, 10.0f / 12.0f, -5.0 } })
    {
        GridSettings s;
        s.gridStart = 3; // band 0 at 1033.59375 Hz
        auto grid = preparedGrid (s);
        grid.setCapScale (c.capScale);
        grid.cutDb[0] = grid.targetDb[0] = c.cut;
        grid.refreshLiveBands();

        EXPECT_NEAR (bandFilterGainDb (grid, 1033.59375), c.expectedDb, 0.01) << c.cut;
        EXPECT_EQ (grid.designedGainDb[0], -c.cut * c.capScale);
        EXPECT_EQ (grid.coefficients (0),
                   designPeak (fs, grid.bands[0].centreHz, -c.cut * c.capScale, grid.bands[0].q));
        EXPECT_NEAR (grid.bandCut (0), c.cut * c.capScale, 1e-6);
        // Half-way to the next harmonic the narrow cut is inaudible.
        EXPECT_NEAR (bandFilterGainDb (grid, 3.5 * 344.53125), 0.0, 0.02);
    }
}

TEST (GridFilterBank, DecayedBandStopsAndPassesSamplesUntouched)
{
    auto grid = preparedGrid ({});
    constexpr std::int32_t band = 10;
    grid.cutDb[band] = 0.5f;
    grid.targetDb[band] = 0.0f;
    grid.refreshLiveBands();

    auto input = test::testSignal (static_cast<std::size_t> (fs) * 2);
    bool stopped = false;
    float lastDesign = 0.0f;
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        float l = input.left[i], r = input.right[i];
        grid.processBands (l, r);
        if (grid.active[band])
        {
            // Coefficients follow the gain in steps of a little over 0.1 dB.
            ASSERT_LE (std::abs (-grid.cutDb[band] - grid.designedGainDb[band]), 0.1f) << i;
            lastDesign = grid.designedGainDb[band];
            continue;
        }
        if (! stopped)
        {
            stopped = true;
            EXPECT_LT (grid.cutDb[band], 0.0005f);
            EXPECT_EQ (grid.designedGainDb[band], 0.0f);
            EXPECT_EQ (grid.filterState (band, 0), BiquadState {});
            EXPECT_EQ (grid.filterState (band, 1), BiquadState {});
        }
        ASSERT_EQ (l, input.left[i]) << i;
        ASSERT_EQ (r, input.right[i]) << i;
    }
    EXPECT_TRUE (stopped);
    EXPECT_GT (lastDesign, -0.11f);
}

TEST (GridFilterBank, TotalCapScalesHighBandCutsAndTheDeEsserTogether)
{
    // A grid band at 7235 Hz cutting 8 dB and a sibilant that drives the de-esser to its 4 dB
    // depth: against a 10 dB cap the sum of 12 dB is scaled by 10 / 12, both parts alike, from
    // the next sample on; the factor returns with 250 ms. A cap below 0.5 dB acts as 0.5 dB.
    for (auto [cap, limit] : { std::pair { 10.0f, 10.0f }, { 0.0f, 0.5f } })
    {
        SCOPED_TRACE (cap);
        auto settings = test::allStagesOff();
        settings.grid.gridOn = true;
        settings.grid.gridThreshold = 40.0f; // no cut of the grid's own in this short run
        settings.deEsser.deEssOn = true;
        settings.deEsser.deEssDepth = 4.0f;
        settings.totalCap = cap;
        RestorationEngine engine;
        engine.setSettings (settings);
        engine.prepare (fs, 512);

        const std::size_t high = 20; // 21 x 344.53125 = 7235 Hz
        engine.grid.cutDb[high] = engine.grid.targetDb[high] = 8.0f;
        engine.grid.refreshLiveBands();

        // 7 kHz at -6 dBFS, 18 dB over the de-esser threshold; 1009 frames stay inside the first
        // analysis hop (1024), before which the grid's detector cannot touch the injected cut.
        std::vector<float> sibilant (880 + RestorationEngine::latencySamples);
        for (std::size_t n = 0; n < sibilant.size(); ++n)
            sibilant[n] = static_cast<float> (0.5 * std::sin (2.0 * pi * 7000.0 * static_cast<double> (n) / fs));
        for (float& x : sibilant)
        {
            float l = x, r = x;
            float* frame[2] = { &l, &r };
            engine.process (frame, 1);
        }

        const float reduction = engine.deEsser.reductionDb;
        EXPECT_NEAR (reduction, 4.0f, 1e-3f);
        EXPECT_EQ (engine.grid.highCut, 8.0f);
        EXPECT_FLOAT_EQ (engine.getCapScale(), limit / (8.0f + reduction)); // fell at once
        EXPECT_TRUE (engine.getMeters().capEngaged);

        float l = sibilant.back(), r = l;
        float* frame[2] = { &l, &r };
        engine.process (frame, 1);
        const float scale = engine.grid.capScale;
        EXPECT_NEAR (scale, limit / 12.0f, 1e-4f);
        EXPECT_EQ (engine.deEsser.appliedCapScale(), scale);
        EXPECT_NEAR (engine.getMeters().bandReductionDb[high], 8.0f * scale, 1e-4);
        EXPECT_NEAR (engine.getMeters().deEsserReductionDb, engine.deEsser.reductionDb * scale, 1e-4);
        EXPECT_NEAR (engine.getMeters().totalHfReductionDb, limit, 2e-3);

        if (cap < 1.0f)
            continue;

        // The sibilance stops and the grid band is released: back towards 1 with 250 ms.
        engine.grid.cutDb[high] = engine.grid.targetDb[high] = 0.0f;
        engine.grid.refreshLiveBands();
        std::vector<float> silence (12000, 0.0f);
        float* block[2] = { silence.data(), silence.data() };
        const float start = engine.getCapScale();
        engine.process (block, 120); // the de-esser's reduction falls under the cap within 2.5 ms
        const float afterDrop = engine.getCapScale();
        engine.process (block, 12000);
        EXPECT_NEAR (1.0f - engine.getCapScale(), (1.0f - afterDrop) * std::exp (-1.0f), 2e-3) << start;
        for (int i = 0; i < 20 && engine.getMeters().capEngaged; ++i)
            engine.process (block, 12000);
        EXPECT_FALSE (engine.getMeters().capEngaged);
        EXPECT_GE (engine.getCapScale(), 0.999f);
    }
}

TEST (GridFilterBank, CutsBelow4kHzNeverEngageTheCap)
{
    auto settings = test::allStagesOff();
    settings.grid.gridOn = true;
    settings.grid.gridMaxCut = 40.0f;
    settings.totalCap = 3.0f;
    RestorationEngine engine;
    engine.setSettings (settings);
    engine.prepare (fs, 512);
    for (std::size_t i : { std::size_t { 0 }, std::size_t { 5 }, std::size_t { 10 } }) // up to 3790 Hz
        engine.grid.cutDb[i] = engine.grid.targetDb[i] = 30.0f;
    engine.grid.refreshLiveBands();

    test::render (engine, test::testSignal (1000), 100); // less than one analysis hop
    EXPECT_EQ (engine.getCapScale(), 1.0f);
    EXPECT_EQ (engine.grid.highCut, 0.0f);
    EXPECT_FALSE (engine.getMeters().capEngaged);
    EXPECT_GT (engine.getMeters().bandReductionDb[5], 29.0f);
}

namespace
{

// A grid with `running` bands cutting about 6 dB, spread over the layout, whose cuts then move
// `move` dB towards targets above and below them (some rising, some falling), with a few bands
// live but not running.
GridEq gridOnTheMove (std::int32_t f0Index, int running, MathsPath path, SimdLevel simd, float move = 0.4f)
{
    GridSettings s;
    s.gridF0 = f0Index;
    auto grid = preparedGrid (s);
    grid.setMathsPath (path, simd);
    for (int k = 0; k < running; ++k)
    {
        const auto b = static_cast<std::size_t> (k * grid.bandCount / running);
        grid.cutDb[b] = grid.targetDb[b] = 5.0f + 0.1f * static_cast<float> (k % 7);
    }
    grid.refreshLiveBands();
    const auto settle = test::testSignal (4800, fs, 7);
    for (std::size_t i = 0; i < settle.size(); ++i)
    {
        float l = settle.left[i], r = settle.right[i];
        grid.processBands (l, r);
    }
    for (int k = 0; k < running; ++k)
    {
        const auto b = static_cast<std::size_t> (k * grid.bandCount / running);
        grid.targetDb[b] = grid.cutDb[b] + (k % 2 == 0 ? move : -move);
    }
    grid.targetDb[1] = 0.0004f; // live, never starts
    grid.refreshLiveBands();
    return grid;
}

// Every band's cut, activity, design and memory the same to the bit.
void expectSameBands (const GridEq& a, const GridEq& b)
{
    for (std::int32_t k = 0; k < a.bandCount; ++k)
    {
        const auto u = static_cast<std::size_t> (k);
        ASSERT_EQ (a.cutDb[u], b.cutDb[u]) << k;
        ASSERT_EQ (a.active[u], b.active[u]) << k;
        ASSERT_EQ (a.designedGainDb[u], b.designedGainDb[u]) << k;
        const auto ca = a.coefficients (k), cb = b.coefficients (k);
        ASSERT_EQ (ca.b0, cb.b0) << k;
        ASSERT_EQ (ca.b1, cb.b1) << k;
        ASSERT_EQ (ca.b2, cb.b2) << k;
        ASSERT_EQ (ca.a1, cb.a1) << k;
        ASSERT_EQ (ca.a2, cb.a2) << k;
        for (int channel : { 0, 1 })
            ASSERT_EQ (a.filterState (k, channel), b.filterState (k, channel)) << k;
    }
}

} // namespace

// The band/frame wavefront against the frame-by-frame bands: with each frame at the cap scale the
// run expected of it, every output sample, high cut, cut, design and section memory is the same to
// the bit, on each path and instruction set, with the memories held in registers (up to twelve
// running bands) or not, whether the designs hold over the run or bands are redesigned inside it
// (cuts on the move, or the cap releasing).
TEST (GridFilterBank, BandsAheadEqualBandsInOrder)
{
    constexpr int frames = 64;
    const auto input = test::testSignal (frames, fs, 3);
    bool transients[frames];
    for (int i = 0; i < frames; ++i)
        transients[i] = (i / 8) % 3 == 1; // rising cuts freeze now and then
    struct Case
    {
        std::int32_t f0Index;
        int running;
    };
    struct Motion
    {
        const char* name;
        float move, firstScale, release; // scale_{n+1} = scale_n + (1 - scale_n) release
    };
    const Motion motions[] = { { "designs held", 0.4f, 1.0f, 0.0f },
                               { "cuts redesigned", 4.0f, 1.0f, 0.0f },
                               { "cap releasing", 0.4f, 0.7f, 0.01f } };
    int runsWithRedesigns = 0;
    for (const MathsPath path : { MathsPath::exact, MathsPath::fast })
        for (const SimdLevel simd : { SimdLevel::sse2, SimdLevel::avx2Fma })
            for (const auto& m : motions)
                for (const auto& c : { Case { 0, 1 }, Case { 0, 3 }, Case { 0, 6 }, Case { 0, 7 }, Case { 0, 10 },
                                       Case { 0, 12 }, Case { 1, 17 }, Case { 2, 48 }, Case { 2, 150 } })
                {
#if ! defined(__OPTIMIZE__)
                    // The bands in order take their fused multiply-adds from the optimiser's contraction,
                    // which an unoptimised build (the sanitizers') does not do; the run ahead writes them out.
                    if (path == MathsPath::fast && simd == SimdLevel::avx2Fma)
                        continue;
#endif
                    SCOPED_TRACE (std::to_string (c.running) + " bands, " + m.name + ", " + simdLevelName (simd) +
                                  (path == MathsPath::fast ? " fast" : " exact"));
                    auto inOrder = gridOnTheMove (c.f0Index, c.running, path, simd, m.move);
                    inOrder.setCapScale (m.firstScale);
                    auto ahead = inOrder;
                    float scales[frames];
                    scales[0] = m.firstScale;
                    for (int i = 1; i < frames; ++i)
                        scales[i] = scales[i - 1] + (1.0f - scales[i - 1]) * m.release;

                    // As the engine does: a run that ends early (no room for more redesigns) goes again
                    // up to that frame.
                    float outL[frames], outR[frames], highCuts[frames];
                    auto runAhead = [&] (int count)
                    {
                        return ahead.runBandsAhead (input.left.data(), input.right.data(), outL, outR, transients,
                                                    scales, highCuts, count);
                    };
                    int planned = runAhead (frames);
                    for (int asked = frames; planned > 0 && planned < asked;)
                        planned = runAhead (asked = planned);
                    ASSERT_GE (planned, c.running > 100 && m.release > 0.0f ? 8 : frames);
                    double lowest = 0.0, highest = 0.0;
                    ahead.aheadScales (lowest, highest);
                    if (ahead.aheadRedesignFrame() < planned)
                        ++runsWithRedesigns;
                    else if (m.release == 0.0f)
                    {
                        ASSERT_LE (lowest, 1.0);
                        ASSERT_GE (highest, 1.0);
                    }

                    for (int i = 0; i < planned; ++i)
                    {
                        float l = input.left[static_cast<std::size_t> (i)],
                              r = input.right[static_cast<std::size_t> (i)];
                        inOrder.setCapScale (scales[i]);
                        inOrder.transient = transients[i];
                        inOrder.processBands (l, r);
                        ASSERT_EQ (l, outL[i]) << i;
                        ASSERT_EQ (r, outR[i]) << i;
                        ASSERT_EQ (inOrder.highCut, highCuts[i]) << i;
                    }
                    expectSameBands (ahead, inOrder);
                }
    EXPECT_GT (runsWithRedesigns, 20); // the redesigning motions redesign
}

// undoAhead puts back every cut, memory and design a run ahead moved, redesigns included.
TEST (GridFilterBank, UndoAheadPutsBackEveryBand)
{
    auto grid = gridOnTheMove (2, 48, MathsPath::fast, detectedSimdLevel(), 4.0f);
    const auto start = grid;
    constexpr int frames = 64;
    const auto input = test::testSignal (frames, fs, 9);
    bool transients[frames] = {};
    float scales[frames], outL[frames], outR[frames], highCuts[frames];
    for (int i = 0; i < frames; ++i)
        scales[i] = 0.8f + 0.002f * static_cast<float> (i);
    ASSERT_EQ (
        grid.runBandsAhead (input.left.data(), input.right.data(), outL, outR, transients, scales, highCuts, frames),
        frames);
    ASSERT_LT (grid.aheadRedesignFrame(), frames); // some band was redesigned
    grid.undoAhead();
    expectSameBands (grid, start);
}

// A band that stops inside the run ends it at that frame with every band as it was; the frames
// before it run ahead on their own.
TEST (GridFilterBank, BandsAheadEndWhereABandStops)
{
    auto grid = gridOnTheMove (0, 10, MathsPath::fast, detectedSimdLevel());
    constexpr std::size_t band = 17; // one of the ten running
    ASSERT_TRUE (grid.active[band]);
    grid.cutDb[band] = 0.000501f; // falls under 0.0005 dB within some 14 frames
    grid.targetDb[band] = 0.0f;
    const auto start = grid;

    constexpr int frames = 64;
    const auto input = test::testSignal (frames, fs, 5);
    bool transients[frames] = {};
    float outL[frames], outR[frames], highCuts[frames], scales[frames];
    std::fill_n (scales, frames, 1.0f);
    const auto stop =
        grid.runBandsAhead (input.left.data(), input.right.data(), outL, outR, transients, scales, highCuts, frames);
    ASSERT_GT (stop, 0);
    ASSERT_LT (stop, frames);
    for (std::int32_t b = 0; b < grid.bandCount; ++b)
    {
        const auto u = static_cast<std::size_t> (b);
        EXPECT_EQ (grid.cutDb[u], start.cutDb[u]) << b;
        EXPECT_EQ (grid.filterState (b, 0), start.filterState (b, 0)) << b;
    }
    EXPECT_EQ (
        grid.runBandsAhead (input.left.data(), input.right.data(), outL, outR, transients, scales, highCuts, stop),
        stop);

    // Frame by frame, the band stops exactly at that frame.
    auto inOrder = start;
    for (int i = 0; i <= stop; ++i)
    {
        float l = input.left[static_cast<std::size_t> (i)], r = input.right[static_cast<std::size_t> (i)];
        inOrder.processBands (l, r);
        EXPECT_EQ (inOrder.active[band], i < stop) << i;
    }
}
