// The whole chain: sane output at every supported rate, and a golden-output table that proves a
// change to the engine (an optimisation, say) left the sound as it was.
//
// Regenerating the table is a deliberate act: run the engine tests with VMCWM_UPDATE_GOLDEN=1
// (for example `VMCWM_UPDATE_GOLDEN=1 build/release/tests/vmcwm_engine_tests --gtest_filter='WholeChain.*'`),
// check the diff of tests/golden/whole_chain.txt, and commit it with the reason.

#include "RestorationEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace vmcwm;

namespace
{

constexpr double pi = 3.141592653589793;

// A portable generator (no library distribution whose output could differ between versions).
struct Lcg
{
    std::uint64_t state;
    float next() // uniform in [-1, 1)
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float> (static_cast<double> (state >> 11) / 4503599627370496.0 - 1.0);
    }
};

struct Material
{
    std::vector<float> left, right;
};

// One second of material that wakes every stage: tilted noise, a comb on the 344.53 Hz grid, a
// sibilant burst, and a stretch clipped flat at +-0.99.
Material material (double rate)
{
    const auto frames = static_cast<std::size_t> (rate);
    Material m { std::vector<float> (frames), std::vector<float> (frames) };
    Lcg rng { 12345 };
    double lowL = 0.0, lowR = 0.0, hissBand = 0.0, hissPrev = 0.0;
    double phases[40];
    for (auto& p : phases)
        p = pi * rng.next();
    for (std::size_t n = 0; n < frames; ++n)
    {
        const double t = static_cast<double> (n) / rate;
        lowL += (rng.next() - lowL) * 0.03;
        lowR += (rng.next() - lowR) * 0.03;
        double comb = 0.0;
        for (int k = 1; k <= 40 && k * 344.53125 < 0.45 * rate; ++k)
            comb += 0.004 * std::sin (2.0 * pi * k * 344.53125 * t + phases[k - 1]);
        // Differenced noise: mostly high frequencies, for the de-esser.
        const double white = rng.next();
        hissBand = white - hissPrev;
        hissPrev = white;
        const double hiss = t > 0.4 && t < 0.6 ? 0.25 * hissBand : 0.0;
        double l = 0.8 * lowL + 0.01 * rng.next() + comb + hiss;
        double r = 0.8 * lowR + 0.01 * rng.next() + comb + hiss;
        if (t > 0.7 && t < 0.8)
        {
            const double loud = 1.3 * std::sin (2.0 * pi * 220.0 * t);
            l = std::clamp (l + loud, -0.99, 0.99);
            r = std::clamp (r + loud, -0.99, 0.99);
        }
        m.left[n] = static_cast<float> (l);
        m.right[n] = static_cast<float> (r);
    }
    return m;
}

// Every meter reading in dB, in one list, as published after a block.
std::vector<float> meterReadings (const EngineMeters& m)
{
    std::vector<float> v { m.inputPeakDb[0],     m.inputPeakDb[1],     m.outputPeakDb[0],   m.outputPeakDb[1],
                           m.inputRmsDb[0],      m.inputRmsDb[1],      m.outputRmsDb[0],    m.outputRmsDb[1],
                           m.inputLoudnessLufs,  m.outputLoudnessLufs, m.gridHfReductionDb, m.deEsserReductionDb,
                           m.totalHfReductionDb, m.totalCapDb };
    v.insert (v.end(), m.bandReductionDb.begin(), m.bandReductionDb.end());
    return v;
}

Material render (const EngineSettings& settings, double rate, MathsPath path = MathsPath::exact,
                 SimdLevel simd = SimdLevel::sse2, std::vector<std::vector<float>>* meters = nullptr)
{
    RestorationEngine engine;
    engine.setMathsPath (path, simd);
    engine.setSettings (settings);
    engine.prepare (rate, 512);
    auto m = material (rate);
    for (std::size_t pos = 0; pos < m.left.size(); pos += 512)
    {
        float* channels[2] = { m.left.data() + pos, m.right.data() + pos };
        engine.process (channels, static_cast<int> (std::min<std::size_t> (512, m.left.size() - pos)));
        if (meters != nullptr)
            meters->push_back (meterReadings (engine.getMeters()));
    }
    return m;
}

struct GoldenCase
{
    const char* name;
    double rate;
    EngineSettings settings;
};

std::vector<GoldenCase> goldenCases()
{
    std::vector<GoldenCase> cases;
    cases.push_back ({ "default-48k", 48000.0, EngineSettings {} });

    EngineSettings everything;
    everything.deClipper.deClip = true;
    everything.grid.gridF0 = 2;
    everything.grid.gridThreshold = 3.0f;
    everything.restore.restoreOn = true;
    everything.restore.restoreAmount = 60.0f;
    everything.tape.tapeSpeed = true;
    everything.tape.tapeDrive = 80.0f;
    everything.transformer.transformerType = 2;
    everything.transformer.transformerDrive = 70.0f;
    everything.eq.eqLowGain = 3.0f;
    everything.eq.eqHighGain = -2.0f;
    everything.lowPass.lpfSlope = 6;
    everything.lowPass.lpfFreq = 14000.0f;
    everything.totalCap = 6.0f;
    cases.push_back ({ "everything-44k1", 44100.0, everything });

    EngineSettings delta;
    delta.deltaListen = true;
    delta.grid.gridFixedBandwidth = false;
    delta.grid.gridQ = 20.0f;
    delta.grid.gridThreshold = 2.0f;
    delta.deEsser.deEssThreshold = -36.0f;
    delta.outputTrim = 6.0f;
    cases.push_back ({ "delta-fixed-q-96k", 96000.0, delta });
    return cases;
}

constexpr std::size_t goldenStride = 96; // every 96th output sample of each channel is stored
// Per stored sample. 1e-4 is -80 dBFS: far below audibility, far above the rounding noise that a
// reordering of floating-point work leaves.
constexpr double goldenTolerance = 1.0e-4;

std::string goldenPath() { return VMCWM_GOLDEN_FILE; }

} // namespace

TEST (WholeChain, StaysFiniteAndSaneAtEveryRate)
{
    for (double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto in = material (rate);
        const auto out = render (EngineSettings {}, rate);
        double inPower = 0.0, outPower = 0.0;
        float peak = 0.0f;
        for (std::size_t i = 0; i < out.left.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
            peak = std::max ({ peak, std::abs (out.left[i]), std::abs (out.right[i]) });
            inPower += static_cast<double> (in.left[i]) * in.left[i];
            outPower += static_cast<double> (out.left[i]) * out.left[i];
        }
        EXPECT_LT (peak, 1.5f);
        // The colour stages compress the clipped stretch, which dominates the power, by about 4 dB.
        EXPECT_NEAR (10.0 * std::log10 (outPower / inPower), -4.0, 2.0);
    }
}

TEST (WholeChain, MatchesTheGoldenOutput)
{
    std::ostringstream produced;
    produced << "# Whole-chain golden output: case, sample index, left, right (every " << goldenStride
             << "th sample). Tolerance " << goldenTolerance << " per value. Regenerate with VMCWM_UPDATE_GOLDEN=1.\n";
    produced.precision (9);
    for (const auto& c : goldenCases())
    {
        const auto out = render (c.settings, c.rate);
        for (std::size_t i = 0; i < out.left.size(); i += goldenStride)
            produced << c.name << ' ' << i << ' ' << out.left[i] << ' ' << out.right[i] << '\n';
    }

    if (const char* update = std::getenv ("VMCWM_UPDATE_GOLDEN"); update != nullptr && std::string (update) == "1")
    {
        std::ofstream (goldenPath()) << produced.str();
        GTEST_SKIP() << "golden output rewritten: " << goldenPath();
    }

    std::ifstream file (goldenPath());
    ASSERT_TRUE (file.good()) << "missing " << goldenPath();
    std::istringstream actual (produced.str());
    std::string expectedLine, actualLine;
    int compared = 0, worstLine = 0;
    double worst = 0.0;
    while (std::getline (file, expectedLine))
    {
        ASSERT_TRUE (static_cast<bool> (std::getline (actual, actualLine))) << "fewer values than stored";
        if (expectedLine.rfind ('#', 0) == 0)
            continue;
        std::istringstream e (expectedLine), a (actualLine);
        std::string caseE, caseA;
        std::size_t indexE = 0, indexA = 0;
        double le = 0, re = 0, la = 0, ra = 0;
        e >> caseE >> indexE >> le >> re;
        a >> caseA >> indexA >> la >> ra;
        ASSERT_EQ (caseE, caseA);
        ASSERT_EQ (indexE, indexA);
        const double diff = std::max (std::abs (le - la), std::abs (re - ra));
        if (diff > worst)
        {
            worst = diff;
            worstLine = compared;
        }
        ++compared;
    }
    EXPECT_FALSE (static_cast<bool> (std::getline (actual, actualLine))) << "more values than stored";
    EXPECT_GT (compared, 1000);
    EXPECT_LE (worst, goldenTolerance) << "largest difference at stored value " << worstLine;
}

// The fast path (polynomial transcendentals; fused multiply-adds in the grid's bands where the
// machine has AVX2 + FMA, and forced back to SSE2) against the exact path on the golden cases:
// at most 1e-4 in any sample, the difference's RMS at least 100 dB below the output's, and every
// meter within 0.01 dB after every block.
TEST (WholeChain, FastPathStaysWithinTheNumericBoundOfTheExactPath)
{
    for (const SimdLevel simd : { SimdLevel::sse2, SimdLevel::avx2Fma })
        for (const auto& c : goldenCases())
        {
            SCOPED_TRACE (std::string (c.name) + " " + simdLevelName (usableSimdLevel (simd)));
            std::vector<std::vector<float>> exactMeters, fastMeters;
            const auto exact = render (c.settings, c.rate, MathsPath::exact, SimdLevel::sse2, &exactMeters);
            const auto quick = render (c.settings, c.rate, MathsPath::fast, simd, &fastMeters);

            double peak = 0.0, diffPower = 0.0, outPower = 0.0;
            for (std::size_t i = 0; i < exact.left.size(); ++i)
                for (const double d : { static_cast<double> (quick.left[i]) - exact.left[i],
                                        static_cast<double> (quick.right[i]) - exact.right[i] })
                {
                    peak = std::max (peak, std::abs (d));
                    diffPower += d * d;
                }
            for (std::size_t i = 0; i < exact.left.size(); ++i)
                outPower += static_cast<double> (exact.left[i]) * exact.left[i] +
                            static_cast<double> (exact.right[i]) * exact.right[i];
            const double relativeDb = diffPower > 0.0 ? 10.0 * std::log10 (diffPower / outPower) : -400.0;
            EXPECT_LE (peak, 1.0e-4);
            EXPECT_LE (relativeDb, -100.0);

            ASSERT_EQ (exactMeters.size(), fastMeters.size());
            float meterWorst = 0.0f;
            for (std::size_t b = 0; b < exactMeters.size(); ++b)
                for (std::size_t k = 0; k < exactMeters[b].size(); ++k)
                    meterWorst = std::max (meterWorst, std::abs (fastMeters[b][k] - exactMeters[b][k]));
            EXPECT_LE (meterWorst, 0.01f);
            std::printf ("%-20s %-9s peak %.3g, difference %.1f dB re the output, meters %.3g dB\n", c.name,
                         simdLevelName (usableSimdLevel (simd)), peak, relativeDb, static_cast<double> (meterWorst));
        }
}

// Where the cap couples the de-esser to the grid, a rounding difference can move a decision by a
// sample: a band's redesign (a 0.1 dB step of its gain) or the cap's fall lands one sample earlier
// or later. Over a sweep of settings that keep the cap working, the test counts the blocks that end
// with a different band design on the two paths (shown, not forbidden) and holds the output to
// the rule.
TEST (WholeChain, FastPathDecisionFlipsStayWithinTheBound)
{
    int flippedBlocks = 0, blocks = 0;
    double worstPeak = 0.0, worstRelativeDb = -400.0;
    for (const float cap : { 0.5f, 1.0f, 2.0f })
        for (const float threshold : { -50.0f, -40.0f, -30.0f })
        {
            EngineSettings s;
            s.grid.gridF0 = 2;
            s.grid.gridThreshold = 1.0f;
            s.deEsser.deEssThreshold = threshold;
            s.totalCap = cap;
            std::array<Material, 2> out;
            std::array<std::vector<std::vector<float>>, 2> designs;
            for (int p = 0; p < 2; ++p)
            {
                RestorationEngine engine;
                engine.setMathsPath (p == 0 ? MathsPath::exact : MathsPath::fast, SimdLevel::avx2Fma);
                engine.setSettings (s);
                engine.prepare (44100.0, 256);
                out[static_cast<std::size_t> (p)] = material (44100.0);
                auto& m = out[static_cast<std::size_t> (p)];
                for (std::size_t pos = 0; pos < m.left.size(); pos += 256)
                {
                    float* channels[2] = { m.left.data() + pos, m.right.data() + pos };
                    engine.process (channels, static_cast<int> (std::min<std::size_t> (256, m.left.size() - pos)));
                    std::vector<float> d;
                    for (std::int32_t b = 0; b < engine.grid.bandCount; ++b)
                        d.push_back (engine.grid.designedGainDb[static_cast<std::size_t> (b)]);
                    designs[static_cast<std::size_t> (p)].push_back (d);
                }
            }
            double peak = 0.0, diffPower = 0.0, outPower = 0.0;
            for (std::size_t i = 0; i < out[0].left.size(); ++i)
            {
                const double dl = static_cast<double> (out[1].left[i]) - out[0].left[i];
                const double dr = static_cast<double> (out[1].right[i]) - out[0].right[i];
                peak = std::max ({ peak, std::abs (dl), std::abs (dr) });
                diffPower += dl * dl + dr * dr;
                outPower += static_cast<double> (out[0].left[i]) * out[0].left[i] +
                            static_cast<double> (out[0].right[i]) * out[0].right[i];
            }
            for (std::size_t b = 0; b < designs[0].size(); ++b)
                flippedBlocks += designs[0][b] != designs[1][b] ? 1 : 0;
            blocks += static_cast<int> (designs[0].size());
            worstPeak = std::max (worstPeak, peak);
            if (diffPower > 0.0)
                worstRelativeDb = std::max (worstRelativeDb, 10.0 * std::log10 (diffPower / outPower));
        }
    std::printf (
        "blocks ending with another band design: %d of %d; worst peak %.3g, worst difference %.1f dB re the output\n",
        flippedBlocks, blocks, worstPeak, worstRelativeDb);
    EXPECT_LE (worstPeak, 1.0e-4);
    EXPECT_LE (worstRelativeDb, -100.0);
}
