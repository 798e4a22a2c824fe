// Cost per stereo frame at 48 kHz of each stage of the chain on its own, beside the whole engine
// on the same material, at the default settings and at the worst case of EngineBenchmark.
//
// Every stage is fed exactly what it receives inside the engine: a replica of the engine's frame
// loop runs the whole source once and records each stage's input (and the cap factor the grid and
// the de-esser are handed, and the delta the artefact analysis reads). The replica must match the
// engine's output bit for bit, and each stage replayed on its own must reproduce the next stage's
// recorded input while it settles, or the benchmark stops with an error. As in EngineBenchmark,
// the first half of the source settles and the second half is cycled while timing, in blocks of
// 512 with the settings handed over before every block.

#include "BenchmarkSignals.h"
#include "RestorationEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <xmmintrin.h>

namespace
{

using namespace vmcwm::bench;
constexpr std::size_t blockSize = 512;

// The plug-in runs the engine with flush-to-zero and denormals-are-zero on; so do the benchmarks.
void denormalsOff() { _mm_setcsr (_mm_getcsr() | 0x8040u); }

enum class Stage
{
    deClipper,
    grid,
    deEsser,
    lowPass,
    transformer,
    tape,
    eq,
    restore,
    inputMeters, // level follower and loudness meter on the input
    analysis,    // artefact analysis of the removed signal
    outputMeters,
    count
};

// Level and loudness of one tap, as the engine runs them side by side.
struct Meters
{
    vmcwm::LevelFollower level;
    vmcwm::LoudnessMeter loudness;

    void prepare (double sampleRate)
    {
        level.prepare (sampleRate);
        loudness.prepare (sampleRate);
    }
    void reset() noexcept
    {
        level.reset();
        loudness.reset();
    }
    void process (float left, float right) noexcept
    {
        level.process (left, right);
        loudness.process (left, right);
    }
};

// The engine's chain, frame by frame, with a tap in front of every stage.
struct Capture
{
    vmcwm::EngineSettings settings;
    Stereo source;
    std::array<Stereo, static_cast<std::size_t> (Stage::count)> input;
    std::vector<float> capScale, delta;
    Stereo engineOutput;
    double gridF0 = 0.0;
    std::size_t replicaMismatches = 0;

    Stereo& at (Stage s) { return input[static_cast<std::size_t> (s)]; }
    const Stereo& at (Stage s) const { return input[static_cast<std::size_t> (s)]; }
};

// A stage prepared as RestorationEngine::prepare leaves it: prepared, given its settings, reset.
template <typename S, typename Settings> void prepareLikeEngine (S& stage, const Settings& settings)
{
    stage.prepare (fs);
    stage.setSettings (settings);
    stage.reset();
}

void runEngineOnce (const vmcwm::EngineSettings& settings, const Stereo& source, Stereo& output)
{
    vmcwm::RestorationEngine engine;
    engine.setMathsPath (vmcwm::MathsPath::exact); // the replica runs the stages as they are built: exactly
    engine.setSettings (settings);
    engine.prepare (fs, static_cast<int> (blockSize));
    output = source;
    for (std::size_t pos = 0; pos + blockSize <= source.left.size(); pos += blockSize)
    {
        float* channels[2] = { output.left.data() + pos, output.right.data() + pos };
        engine.setSettings (settings);
        engine.process (channels, static_cast<int> (blockSize));
    }
}

std::unique_ptr<Capture> capture (const vmcwm::EngineSettings& settings, Stereo source)
{
    denormalsOff();
    auto c = std::make_unique<Capture>();
    c->settings = settings;
    c->source = std::move (source);
    const std::size_t frames = c->source.left.size() / blockSize * blockSize;
    c->source.left.resize (frames);
    c->source.right.resize (frames);
    for (auto& s : c->input)
        s = { std::vector<float> (frames), std::vector<float> (frames) };
    c->capScale.resize (frames);
    c->delta.resize (frames);

    runEngineOnce (settings, c->source, c->engineOutput);

    vmcwm::DeClipper deClipper;
    vmcwm::GridEq grid;
    vmcwm::DeEsser deEsser;
    vmcwm::NaturalLowPass lowPass;
    vmcwm::TransformerColour transformer;
    vmcwm::TapeColour tape;
    vmcwm::BaxandallEq eq;
    vmcwm::HarmonicRestore restore;
    prepareLikeEngine (deClipper, settings.deClipper);
    prepareLikeEngine (grid, settings.grid);
    prepareLikeEngine (deEsser, settings.deEsser);
    prepareLikeEngine (lowPass, settings.lowPass);
    prepareLikeEngine (transformer, settings.transformer);
    prepareLikeEngine (tape, settings.tape);
    prepareLikeEngine (eq, settings.eq);
    prepareLikeEngine (restore, settings.restore);

    // RestorationEngine's dry delay and cap factor (250 ms one-pole rise, instant fall).
    std::vector<float> dryL (vmcwm::RestorationEngine::latencySamples), dryR (dryL.size());
    std::size_t dryIndex = 0;
    float capScale = 1.0f;
    const auto capRelease = static_cast<float> (1.0 - std::exp (-1.0 / (0.25 * fs)));
    const float capLimit = std::max (settings.totalCap, 0.5f);
    const auto outputGain = static_cast<float> (std::pow (10.0, static_cast<double> (settings.outputTrim) / 20.0));

    auto tap = [&c] (Stage s, std::size_t n, float l, float r)
    {
        c->at (s).left[n] = l;
        c->at (s).right[n] = r;
    };

    for (std::size_t n = 0; n < frames; ++n)
    {
        const float inL = std::isfinite (c->source.left[n]) ? c->source.left[n] : 0.0f;
        const float inR = std::isfinite (c->source.right[n]) ? c->source.right[n] : 0.0f;
        tap (Stage::inputMeters, n, inL, inR);
        tap (Stage::deClipper, n, inL, inR);
        float l = inL, r = inR;
        deClipper.process (l, r);

        const float dl = dryL[dryIndex], dr = dryR[dryIndex];
        dryL[dryIndex] = inL;
        dryR[dryIndex] = inR;
        dryIndex = (dryIndex + 1) % dryL.size();

        const float scale = std::clamp (capScale, 0.0f, 1.0f);
        c->capScale[n] = scale;
        tap (Stage::grid, n, l, r);
        grid.setCapScale (scale);
        grid.process (l, r);
        tap (Stage::deEsser, n, l, r);
        deEsser.setCapScale (scale);
        deEsser.process (l, r);

        const float sum = deEsser.reductionDb + grid.highCut;
        const float ratio = sum > capLimit ? capLimit / sum : 1.0f;
        capScale = capScale > ratio ? ratio : capScale + (ratio - capScale) * capRelease;
        capScale = std::clamp (capScale < 1.0e-20f ? 0.0f : capScale, 0.0f, 1.0f);

        tap (Stage::lowPass, n, l, r);
        lowPass.process (l, r);
        tap (Stage::transformer, n, l, r);
        transformer.process (l, r);
        tap (Stage::tape, n, l, r);
        tape.process (l, r);
        tap (Stage::eq, n, l, r);
        eq.process (l, r);

        c->delta[n] = ((dl - l) + (dr - r)) * 0.5f;
        tap (Stage::restore, n, l, r);
        restore.process (l, r);

        l *= outputGain;
        r *= outputGain;
        tap (Stage::outputMeters, n, l, r);
        if (l != c->engineOutput.left[n] || r != c->engineOutput.right[n])
            ++c->replicaMismatches;
    }
    c->gridF0 = grid.f0;
    return c;
}

const Capture& captured (bool worst)
{
    static const auto defaults = capture (vmcwm::EngineSettings {}, combOverNoise (344.53125, 3, 12, 6 * 48000));
    static const auto worstCase = capture (worstCaseSettings(), combOverNoise (44100.0 / 512.0, 1, 232, 6 * 48000));
    return worst ? *worstCase : *defaults;
}

void reportPerFrame (benchmark::State& state, std::int64_t frames)
{
    const auto f = static_cast<double> (frames);
    state.SetItemsProcessed (frames);
    // Printed with SI prefixes: "35.8ns" is 35.8 ns per stereo frame.
    state.counters["time_per_frame"] =
        benchmark::Counter (f, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Replays one stage on its recorded input. `applySettings` runs before every block as the engine's
// setSettings does; `frame` processes frame n in place. With `expected` (the next stage's recorded
// input), the settling pass is checked against it sample by sample.
template <typename ApplySettings, typename Frame>
void replay (benchmark::State& state, const Stereo& in, const Stereo* expected, ApplySettings applySettings,
             Frame frame)
{
    const std::size_t size = in.left.size();
    const std::size_t half = size / 2 / blockSize * blockSize;
    Stereo work { std::vector<float> (blockSize), std::vector<float> (blockSize) };

    std::size_t mismatches = 0;
    for (std::size_t pos = 0; pos < half; pos += blockSize)
    {
        applySettings();
        for (std::size_t i = 0; i < blockSize; ++i)
        {
            float l = in.left[pos + i], r = in.right[pos + i];
            frame (pos + i, l, r);
            if (expected != nullptr && (l != expected->left[pos + i] || r != expected->right[pos + i]))
                ++mismatches;
        }
    }
    if (mismatches > 0)
    {
        state.SkipWithError ("the stage on its own does not reproduce its output inside the engine");
        return;
    }

    std::size_t pos = half;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        if (pos + blockSize > size)
            pos = half;
        applySettings();
        for (std::size_t i = 0; i < blockSize; ++i)
        {
            float l = in.left[pos + i], r = in.right[pos + i];
            frame (pos + i, l, r);
            work.left[i] = l;
            work.right[i] = r;
        }
        benchmark::DoNotOptimize (work.left.data());
        benchmark::DoNotOptimize (work.right.data());
        benchmark::ClobberMemory();
        pos += blockSize;
        frames += static_cast<std::int64_t> (blockSize);
    }
    reportPerFrame (state, frames);
}

template <typename S, typename Settings>
void replayStage (benchmark::State& state, const Capture& c, Stage stage, Stage next, const Settings& settings)
{
    S s;
    prepareLikeEngine (s, settings);
    replay (
        state, c.at (stage), &c.at (next), [&] { s.setSettings (settings); },
        [&] (std::size_t, float& l, float& r) { s.process (l, r); });
}

void stageCost (benchmark::State& state, Stage stage, bool worst)
{
    denormalsOff();
    const auto& c = captured (worst);
    if (c.replicaMismatches > 0)
    {
        state.SkipWithError ("the replica of the engine's frame loop does not match the engine");
        return;
    }
    const auto& settings = c.settings;
    switch (stage)
    {
    case Stage::deClipper:
        replayStage<vmcwm::DeClipper> (state, c, stage, Stage::grid, settings.deClipper);
        break;
    case Stage::grid:
    {
        vmcwm::GridEq grid;
        prepareLikeEngine (grid, settings.grid);
        replay (
            state, c.at (stage), &c.at (Stage::deEsser), [&] { grid.setSettings (settings.grid); },
            [&] (std::size_t n, float& l, float& r)
            {
                grid.setCapScale (c.capScale[n]);
                grid.process (l, r);
            });
        int cutting = 0;
        for (int i = 0; i < grid.bandCount; ++i)
            cutting += grid.active[static_cast<std::size_t> (i)] ? 1 : 0;
        state.counters["bands_cutting"] = cutting;
        break;
    }
    case Stage::deEsser:
    {
        vmcwm::DeEsser deEsser;
        prepareLikeEngine (deEsser, settings.deEsser);
        replay (
            state, c.at (stage), &c.at (Stage::lowPass), [&] { deEsser.setSettings (settings.deEsser); },
            [&] (std::size_t n, float& l, float& r)
            {
                deEsser.setCapScale (c.capScale[n]);
                deEsser.process (l, r);
            });
        break;
    }
    case Stage::lowPass:
        replayStage<vmcwm::NaturalLowPass> (state, c, stage, Stage::transformer, settings.lowPass);
        break;
    case Stage::transformer:
        replayStage<vmcwm::TransformerColour> (state, c, stage, Stage::tape, settings.transformer);
        break;
    case Stage::tape:
        replayStage<vmcwm::TapeColour> (state, c, stage, Stage::eq, settings.tape);
        break;
    case Stage::eq:
        replayStage<vmcwm::BaxandallEq> (state, c, stage, Stage::restore, settings.eq);
        break;
    case Stage::restore:
        replayStage<vmcwm::HarmonicRestore> (state, c, stage, Stage::outputMeters, settings.restore);
        break;
    case Stage::inputMeters:
    case Stage::outputMeters:
    {
        Meters meters;
        meters.prepare (fs);
        replay (
            state, c.at (stage), nullptr, [] {}, [&] (std::size_t, float& l, float& r) { meters.process (l, r); });
        break;
    }
    case Stage::analysis:
    {
        vmcwm::ArtifactAnalysis analysis;
        analysis.prepare (fs);
        replay (
            state, c.at (stage), nullptr, [] {},
            [&] (std::size_t n, float&, float&) { analysis.process (c.delta[n], c.gridF0); });
        break;
    }
    case Stage::count:
        break;
    }
}

// The replay loop with no stage in it: what every stage's figure carries besides the stage.
void harness (benchmark::State& state, bool worst)
{
    denormalsOff();
    replay (
        state, captured (worst).source, nullptr, [] {}, [] (std::size_t, float&, float&) {});
}

// The whole engine on the same material, driven as EngineBenchmark drives it.
void wholeEngine (benchmark::State& state, bool worst)
{
    denormalsOff();
    const auto& c = captured (worst);
    vmcwm::RestorationEngine engine;
    engine.setSettings (c.settings);
    engine.prepare (fs, static_cast<int> (blockSize));
    const std::size_t half = c.source.left.size() / 2 / blockSize * blockSize;
    Stereo work { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    auto block = [&] (std::size_t pos)
    {
        std::copy_n (c.source.left.begin() + static_cast<std::ptrdiff_t> (pos), blockSize, work.left.begin());
        std::copy_n (c.source.right.begin() + static_cast<std::ptrdiff_t> (pos), blockSize, work.right.begin());
        float* channels[2] = { work.left.data(), work.right.data() };
        engine.setSettings (c.settings);
        engine.process (channels, static_cast<int> (blockSize));
    };
    for (std::size_t pos = 0; pos < half; pos += blockSize)
        block (pos);

    std::size_t pos = half;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        if (pos + blockSize > c.source.left.size())
            pos = half;
        block (pos);
        benchmark::DoNotOptimize (work.left.data());
        benchmark::ClobberMemory();
        pos += blockSize;
        frames += static_cast<std::int64_t> (blockSize);
    }
    reportPerFrame (state, frames);
}

} // namespace

#define VMCWM_STAGE_BENCHMARKS(config, worst)                                                                          \
    BENCHMARK_CAPTURE (wholeEngine, config, worst);                                                                    \
    BENCHMARK_CAPTURE (stageCost, deClipper_##config, Stage::deClipper, worst);                                        \
    BENCHMARK_CAPTURE (stageCost, grid_##config, Stage::grid, worst);                                                  \
    BENCHMARK_CAPTURE (stageCost, deEsser_##config, Stage::deEsser, worst);                                            \
    BENCHMARK_CAPTURE (stageCost, lowPass_##config, Stage::lowPass, worst);                                            \
    BENCHMARK_CAPTURE (stageCost, transformer_##config, Stage::transformer, worst);                                    \
    BENCHMARK_CAPTURE (stageCost, tape_##config, Stage::tape, worst);                                                  \
    BENCHMARK_CAPTURE (stageCost, eq_##config, Stage::eq, worst);                                                      \
    BENCHMARK_CAPTURE (stageCost, restore_##config, Stage::restore, worst);                                            \
    BENCHMARK_CAPTURE (stageCost, inputMeters_##config, Stage::inputMeters, worst);                                    \
    BENCHMARK_CAPTURE (stageCost, analysis_##config, Stage::analysis, worst);                                          \
    BENCHMARK_CAPTURE (stageCost, outputMeters_##config, Stage::outputMeters, worst);                                  \
    BENCHMARK_CAPTURE (harness, config, worst)

VMCWM_STAGE_BENCHMARKS (defaultSettings, false);
VMCWM_STAGE_BENCHMARKS (worstCase, true);
