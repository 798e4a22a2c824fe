// The grid analysis over a stereo 48 kHz file (generated music with a 344.53 Hz comb), pushed in
// blocks of 4096 frames as the renderer reads it. `realtime` is seconds of audio analysed per
// second of CPU time.

#include "GridAnalysis.h"
#include "SyntheticMusic.h"

#include <benchmark/benchmark.h>

namespace
{

void gridAnalysis (benchmark::State& state)
{
    vmcwm::test::MusicOptions options;
    options.sampleRate = static_cast<double> (state.range (0));
    options.seconds = 10.0;
    vmcwm::test::CombOptions comb;
    comb.levelDb = -40.0;
    const auto audio = vmcwm::test::musicWithComb (options, comb).mixed;
    constexpr std::size_t block = 4096;
    int detected = vmcwm::analysis::noGrid;
    for (auto _ : state)
    {
        vmcwm::analysis::GridAnalyser analyser (audio.sampleRate, 2);
        for (std::size_t start = 0; start < audio.frames(); start += block)
        {
            const float* channels[] = { audio.left.data() + start, audio.right.data() + start };
            analyser.push (channels, static_cast<int> (std::min (block, audio.frames() - start)));
        }
        const auto result = analyser.finish();
        detected = result.detected;
        benchmark::DoNotOptimize (result.scoreDb);
    }
    state.counters["detected"] = detected;
    state.counters["realtime"] =
        benchmark::Counter (options.seconds * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK (gridAnalysis)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
