// Loudness and true-peak metering of 60 s of generated stereo music at 44.1 kHz, pushed in blocks
// of 4096 frames as the renderer reads: libebur128 with and without its true-peak mode (fed frames
// interleaved beforehand), TruePeakMeter alone (skipping the chunks that cannot raise the peak, and
// filtering every frame, its cost on material whose every chunk comes near the peak) and
// LoudnessMeter (its own loudness measure, libebur128's figures to the bit, plus TruePeakMeter),
// and the Quantiser writing the music to dithered 24-bit codes, four lanes wide or plain.
// `time_per_frame` is per stereo frame.

#include "LoudnessMeter.h"
#include "Quantiser.h"
#include "SyntheticMusic.h"
#include "TruePeakMeter.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <algorithm>
#include <vector>

namespace
{

// Each benchmark runs the one cached signal through a meter or quantiser once per iteration,
// stepping by block, then hands a peak to reportPerFrame, which scales the frame count by the
// iterations. The meters are built anew inside the timed loop, so their setup counts towards the
// figure and no history passes between iterations; the quantisers outlive the iterations. All of
// them call music() before timing starts, which keeps the generation of the signal out of the
// figures.
constexpr double rate = 44100.0;
constexpr std::size_t block = 4096;

const vmcwm::test::StereoBuffer& music()
{
    // Generated on the first call only; later callers share the same buffer by reference.
    static const auto m = []
    {
        vmcwm::test::MusicOptions options;
        options.sampleRate = rate;
        options.seconds = 60.0;
        return vmcwm::test::syntheticMusic (options);
    }();
    return m;
}

void reportPerFrame (benchmark::State& state, double peak)
{
    const auto frames = static_cast<double> (music().frames()) * static_cast<double> (state.iterations());
    state.SetItemsProcessed (static_cast<std::int64_t> (frames));
    // kIsRate divides the frames by the measured time and kInvert turns that into seconds per
    // frame: 100 iterations of 2,646,000 frames in 1 s show as about 3.78 ns.
    state.counters["time_per_frame"] =
        benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak"] = peak;
}

void libebur128 (benchmark::State& state, int mode)
{
    const auto& m = music();
    std::vector<float> interleaved (2 * m.frames());
    for (std::size_t i = 0; i < m.frames(); ++i)
    {
        interleaved[2 * i] = m.left[i];
        interleaved[2 * i + 1] = m.right[i];
    }
    double peak = 0.0;
    for (auto _ : state)
    {
        ebur128_state* st = ebur128_init (2, static_cast<unsigned long> (rate), mode);
        // Offsets count frames, so the interleaved pointer moves by 2 * start. 60 s makes 645 full
        // blocks and a last one of 4080 frames, which std::min keeps inside the buffer.
        for (std::size_t start = 0; start < m.frames(); start += block)
            ebur128_add_frames_float (st, interleaved.data() + 2 * start, std::min (block, m.frames() - start));
        double lufs = 0.0;
        ebur128_loudness_global (st, &lufs);
        benchmark::DoNotOptimize (lufs);
        // The true-peak mode is a mask that shares bits with the sample-peak mode, so a plain
        // non-zero test would also pass without true peak; the whole mask must match.
        if ((mode & EBUR128_MODE_TRUE_PEAK) == EBUR128_MODE_TRUE_PEAK)
            ebur128_true_peak (st, 0, &peak);
        ebur128_destroy (&st);
    }
    reportPerFrame (state, peak);
}

void truePeakMeter (benchmark::State& state, vmcwm::finishing::TruePeakMeter::Filtering filtering)
{
    const auto& m = music();
    double peak = 0.0;
    std::int64_t skipped = 0;
    for (auto _ : state)
    {
        vmcwm::finishing::TruePeakMeter meter (2, rate, filtering);
        for (std::size_t start = 0; start < m.frames(); start += block)
        {
            const float* channels[] = { m.left.data() + start, m.right.data() + start };
            meter.push (channels, static_cast<int> (std::min (block, m.frames() - start)));
        }
        peak = meter.peakLinear (0);
        // Overwritten by each iteration's new meter, so it holds one pass over the music, not a
        // running total.
        skipped = meter.skippedSamples();
        benchmark::DoNotOptimize (peak);
    }
    reportPerFrame (state, peak);
    // One pass is divided by the samples of both channels, hence 2 * frames without the
    // iterations: 2,646,000 skipped of 5,292,000 gives 0.5.
    state.counters["skipped"] = static_cast<double> (skipped) / (2.0 * static_cast<double> (m.frames()));
}

void loudnessMeter (benchmark::State& state)
{
    const auto& m = music();
    double peak = 0.0;
    for (auto _ : state)
    {
        vmcwm::finishing::LoudnessMeter meter (2, rate);
        for (std::size_t start = 0; start < m.frames(); start += block)
        {
            const float* channels[] = { m.left.data() + start, m.right.data() + start };
            meter.push (channels, static_cast<int> (std::min (block, m.frames() - start)));
        }
        peak = meter.truePeakLinear();
        // Keeps the loudness result in use, so the compiler cannot drop its computation.
        benchmark::DoNotOptimize (meter.integratedLufs());
    }
    reportPerFrame (state, peak);
}

void quantiser (benchmark::State& state)
{
    const auto& m = music();
    // Scratch for one block: the right channel overwrites the left's codes, as only the time
    // matters.
    std::vector<std::int32_t> codes (block);
    vmcwm::finishing::Quantiser left (24, true, 1), right (24, true, 2);
    left.setWide (state.range (0) != 0);
    right.setWide (state.range (0) != 0);
    // SkipWithError does not return from the function; it makes the loop below run no iterations.
    if (state.range (0) != 0 && ! vmcwm::finishing::Quantiser::wideAvailable())
        state.SkipWithError ("no AVX2 here");
    for (auto _ : state)
        for (std::size_t start = 0; start < m.frames(); start += block)
        {
            const auto n = static_cast<int> (std::min (block, m.frames() - start));
            left.process (m.left.data() + start, codes.data(), n);
            right.process (m.right.data() + start, codes.data(), n);
            benchmark::DoNotOptimize (codes.data());
        }
    reportPerFrame (state, 0.0);
}

} // namespace

BENCHMARK_CAPTURE (libebur128, withTruePeak,
                   EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK)
    ->Unit (benchmark::kMillisecond);
// Differs from the run above only in the true-peak flag, so the gap between the two is the cost of
// true peak.
BENCHMARK_CAPTURE (libebur128, withoutTruePeak, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (truePeakMeter, skipQuietChunks, vmcwm::finishing::TruePeakMeter::Filtering::skipQuietChunks)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (truePeakMeter, everyFrame, vmcwm::finishing::TruePeakMeter::Filtering::everyFrame)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (loudnessMeter)->Unit (benchmark::kMillisecond);
BENCHMARK (quantiser)->ArgName ("wide")->Arg (1)->Arg (0)->Unit (benchmark::kMillisecond);
