// Cost of the whole chain per stereo frame at 48 kHz, as time per frame and real-time factor
// (seconds of audio processed per second of wall time, on one core).

#include "EngineTestSupport.h"
#include "RestorationEngine.h"

#include <benchmark/benchmark.h>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void runEngine (benchmark::State& state, const vmcwm::EngineSettings& settings)
{
    vmcwm::RestorationEngine engine;
    engine.setSettings (settings);
    engine.prepare (sampleRate, blockSize);

    // Ten seconds of material, cycled, so the analyses see changing input.
    const auto source = vmcwm::test::testSignal (static_cast<std::size_t> (sampleRate) * 10, sampleRate);
    auto work = source;
    std::size_t pos = 0;
    std::int64_t frames = 0;

    for (auto _ : state)
    {
        if (pos + blockSize > source.size())
            pos = 0;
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

    const auto f = static_cast<double> (frames);
    state.SetItemsProcessed (frames);
    // Printed with SI prefixes: "35.8ns" is 35.8 ns per stereo frame.
    state.counters["time_per_frame"] =
        benchmark::Counter (f, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] = benchmark::Counter (f / sampleRate, benchmark::Counter::kIsRate);
}

void engineDefaultSettings (benchmark::State& state) { runEngine (state, vmcwm::EngineSettings {}); }

void engineEveryStageOff (benchmark::State& state) { runEngine (state, vmcwm::test::allStagesOff()); }

} // namespace

BENCHMARK (engineDefaultSettings);
BENCHMARK (engineEveryStageOff);

BENCHMARK_MAIN();
