// The offline grid repair over 10 s of stereo generated music with a comb, pushed in blocks of
// 4096 frames as the renderer reads it. `realtime` is seconds of audio repaired per second of CPU.

#include "CombProcesses.h"

#include <benchmark/benchmark.h>

namespace
{

void gridRepair (benchmark::State& state)
{
    vmcwm::test::MusicOptions options;
    options.sampleRate = static_cast<double> (state.range (0));
    options.seconds = 10.0;
    vmcwm::test::CombOptions comb;
    comb.f0 = vmcwm::analysis::gridCandidates[static_cast<std::size_t> (state.range (1))].frequencyHz;
    const auto audio = vmcwm::test::musicWithComb (options, comb).mixed;
    for (auto _ : state)
    {
        auto out = vmcwm::test::repaired (audio, comb.f0);
        benchmark::DoNotOptimize (out.left.data());
    }
    state.counters["realtime"] =
        benchmark::Counter (options.seconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK (gridRepair)
    ->ArgNames ({ "rate", "grid" })
    ->Args ({ 44100, 0 })
    ->Args ({ 48000, 0 })
    ->Args ({ 48000, 1 })
    ->Args ({ 48000, 2 })
    ->Args ({ 96000, 0 })
    ->Unit (benchmark::kMillisecond);
