// Cost of the whole chain per stereo frame at 48 kHz (and at 44.1, 96 and 192 kHz), as time per
// frame and real-time factor (seconds of audio processed per second of wall time, on one core);
// and the cost of silence after music, with and without flush-to-zero.

#include "BenchmarkSignals.h"
#include "EngineTestSupport.h"
#include "RestorationEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <xmmintrin.h>

namespace
{

using namespace vmcwm::bench;
constexpr int blockSize = 512;

// The plug-in runs the engine with flush-to-zero and denormals-are-zero on; so do the benchmarks.
void denormalsOff() { _mm_setcsr (_mm_getcsr() | 0x8040u); }

void runEngine (benchmark::State& state, const vmcwm::EngineSettings& settings, const Stereo& source, double rate = fs,
                vmcwm::MathsPath path = vmcwm::MathsPath::fast, vmcwm::SimdLevel simd = vmcwm::detectedSimdLevel())
{
    denormalsOff();
    vmcwm::RestorationEngine engine;
    engine.setMathsPath (path, simd);
    engine.setSettings (settings);
    engine.prepare (rate, blockSize);

    // The first half settles the detectors; the second half is cycled while timing.
    const std::size_t half = source.left.size() / 2;
    Stereo work { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    for (std::size_t pos = 0; pos + blockSize <= half; pos += blockSize)
    {
        std::copy_n (source.left.begin() + static_cast<std::ptrdiff_t> (pos), blockSize, work.left.begin());
        std::copy_n (source.right.begin() + static_cast<std::ptrdiff_t> (pos), blockSize, work.right.begin());
        float* channels[2] = { work.left.data(), work.right.data() };
        engine.process (channels, blockSize);
    }

    std::size_t pos = half;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        if (pos + blockSize > source.left.size())
            pos = half;
        std::copy_n (source.left.begin() + static_cast<std::ptrdiff_t> (pos), blockSize, work.left.begin());
        std::copy_n (source.right.begin() + static_cast<std::ptrdiff_t> (pos), blockSize, work.right.begin());
        float* channels[2] = { work.left.data(), work.right.data() };
        engine.setSettings (settings);
        engine.process (channels, blockSize);
        benchmark::DoNotOptimize (work.left.data());
        benchmark::ClobberMemory();
        pos += blockSize;
        frames += blockSize;
    }

    int cutting = 0;
    for (int i = 0; i < engine.grid.bandCount; ++i)
        cutting += engine.grid.active[static_cast<std::size_t> (i)] ? 1 : 0;

    const auto f = static_cast<double> (frames);
    state.SetItemsProcessed (frames);
    state.counters["bands_cutting"] = cutting;
    // Printed with SI prefixes: "35.8ns" is 35.8 ns per stereo frame.
    state.counters["time_per_frame"] =
        benchmark::Counter (f, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (f / rate, benchmark::Counter::kIsRate);
}

// Default settings ("AI Stream Ready") on music-like material: noise with ten comb harmonics.
void engineDefaultSettings (benchmark::State& state)
{
    static const auto source = combOverNoise (344.53125, 3, 12, static_cast<std::size_t> (fs) * 6);
    runEngine (state, vmcwm::EngineSettings {}, source);
}

// Worst case: the 86.13 Hz grid with every one of its 232 bands cutting, every module on.
void engineWorstCase (benchmark::State& state)
{
    static const auto source = combOverNoise (44100.0 / 512.0, 1, 232, static_cast<std::size_t> (fs) * 6);
    runEngine (state, worstCaseSettings(), source);
}

// The default settings and the worst case at the rates hosts run: the FFT sizes and the band
// count follow the rate (232 bands of 86.13 Hz fit under 20 kHz at every one of them). `path`:
// 0 the fast path with the machine's best instruction set, 1 the fast path forced to SSE2, 2 the
// exact path.
void engineAtRate (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (1));
    const bool worst = state.range (0) != 0;
    const auto frames = static_cast<std::size_t> (rate * 6.0);
    const auto source =
        worst ? combOverNoise (44100.0 / 512.0, 1, 232, frames, rate) : combOverNoise (344.53125, 3, 12, frames, rate);
    const auto path = state.range (2) == 2 ? vmcwm::MathsPath::exact : vmcwm::MathsPath::fast;
    const auto simd = state.range (2) == 0 ? vmcwm::detectedSimdLevel() : vmcwm::SimdLevel::sse2;
    state.SetLabel (state.range (2) == 2 ? "exact" : vmcwm::simdLevelName (simd));
    runEngine (state, worst ? worstCaseSettings() : vmcwm::EngineSettings {}, source, rate, path, simd);
}

// Silence after music, the worst case's settings: three seconds of music, `range(1)` seconds of
// silence untimed (the filters' tails decay towards the subnormal range), then silence timed.
// range(0) = 1 with flush-to-zero and denormals-are-zero, as the plug-in runs the engine; 0 without
// (a caller that leaves them off). Compare with engineWorstCase in the same run.
void engineSilenceAfterMusic (benchmark::State& state)
{
    static const auto music = combOverNoise (44100.0 / 512.0, 1, 232, static_cast<std::size_t> (fs) * 3);
    const auto callerMxcsr = _mm_getcsr();
    _mm_setcsr (state.range (0) != 0 ? (callerMxcsr | 0x8040u) : (callerMxcsr & ~0x8040u));
    vmcwm::RestorationEngine engine;
    engine.setSettings (worstCaseSettings());
    engine.prepare (fs, blockSize);
    Stereo work { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    float* channels[2] = { work.left.data(), work.right.data() };
    for (std::size_t pos = 0; pos + blockSize <= music.left.size(); pos += blockSize)
    {
        std::copy_n (music.left.begin() + static_cast<std::ptrdiff_t> (pos), blockSize, work.left.begin());
        std::copy_n (music.right.begin() + static_cast<std::ptrdiff_t> (pos), blockSize, work.right.begin());
        engine.process (channels, blockSize);
    }
    const auto silentBlocks = static_cast<std::int64_t> (static_cast<double> (state.range (1)) * fs / blockSize);
    for (std::int64_t b = 0; b < silentBlocks; ++b)
    {
        std::fill (work.left.begin(), work.left.end(), 0.0f);
        std::fill (work.right.begin(), work.right.end(), 0.0f);
        engine.process (channels, blockSize);
    }
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        std::fill (work.left.begin(), work.left.end(), 0.0f);
        std::fill (work.right.begin(), work.right.end(), 0.0f);
        engine.process (channels, blockSize);
        benchmark::DoNotOptimize (work.left.data());
        benchmark::ClobberMemory();
        frames += blockSize;
    }
    _mm_setcsr (callerMxcsr);
    state.counters["time_per_frame"] =
        benchmark::Counter (static_cast<double> (frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The two forms of the grid stage side by side: the default settings at 44.1 kHz on the 344.53 Hz
// (grid 0) or 86.13 Hz grid (grid 2), its lines cut (mode 0) or subtracted (mode 1), and the same
// chain with the grid stage off (mode 2), what the stage itself costs being the difference.
void engineGridMode (benchmark::State& state)
{
    const auto grid = static_cast<std::int32_t> (state.range (0));
    const auto mode = state.range (1);
    const double rate = 44100.0;
    const auto source = grid == 2 ? combOverNoise (44100.0 / 512.0, 1, 232, static_cast<std::size_t> (rate) * 6, rate)
                                  : combOverNoise (344.53125, 3, 12, static_cast<std::size_t> (rate) * 6, rate);
    vmcwm::EngineSettings settings;
    settings.grid.gridF0 = grid;
    settings.grid.gridMode = mode == 1 ? vmcwm::gridModeSubtract : vmcwm::gridModeCut;
    settings.grid.gridOn = mode != 2;
    state.SetLabel (mode == 0 ? "cut" : (mode == 1 ? "subtract" : "grid off"));
    runEngine (state, settings, source, rate);
}

void engineEveryStageOff (benchmark::State& state)
{
    static const auto source = combOverNoise (344.53125, 3, 12, static_cast<std::size_t> (fs) * 2);
    runEngine (state, vmcwm::test::allStagesOff(), source);
}

// The spread of per-block cost: the FFT hops land in some blocks and not others. Reports the
// slowest block seen over ten seconds of audio, with default settings, per block size.
void engineWorstBlock (benchmark::State& state)
{
    static const auto source = combOverNoise (344.53125, 3, 12, static_cast<std::size_t> (fs) * 10);
    const auto size = static_cast<std::size_t> (state.range (0));
    denormalsOff();
    double worst = 0.0, total = 0.0;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        vmcwm::RestorationEngine engine;
        engine.prepare (fs, static_cast<int> (size));
        Stereo work { std::vector<float> (size), std::vector<float> (size) };
        for (std::size_t pos = 0; pos + size <= source.left.size(); pos += size)
        {
            std::copy_n (source.left.begin() + static_cast<std::ptrdiff_t> (pos), size, work.left.begin());
            std::copy_n (source.right.begin() + static_cast<std::ptrdiff_t> (pos), size, work.right.begin());
            float* channels[2] = { work.left.data(), work.right.data() };
            const auto start = std::chrono::steady_clock::now();
            engine.process (channels, static_cast<int> (size));
            const double us =
                std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
            worst = std::max (worst, us);
            total += us;
            ++blocks;
        }
    }
    state.counters["worst_block_us"] = worst;
    state.counters["mean_block_us"] = total / static_cast<double> (std::max<std::int64_t> (blocks, 1));
    state.counters["block_budget_us"] = 1.0e6 * static_cast<double> (size) / fs;
}

} // namespace

BENCHMARK (engineWorstBlock)->Arg (64)->Arg (512)->Arg (4096)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (engineDefaultSettings);
BENCHMARK (engineWorstCase);
BENCHMARK (engineEveryStageOff);
BENCHMARK (engineGridMode)->ArgNames ({ "grid", "mode" })->ArgsProduct ({ { 0, 2 }, { 0, 1, 2 } });
BENCHMARK (engineAtRate)
    ->ArgNames ({ "worst", "rate", "path" })
    ->ArgsProduct ({ { 0, 1 }, { 44100, 48000, 96000, 192000 }, { 0, 1, 2 } });
BENCHMARK (engineSilenceAfterMusic)->ArgNames ({ "ftz", "silence_s" })->ArgsProduct ({ { 1, 0 }, { 0, 20 } });

BENCHMARK_MAIN();
