// The power spectrum of the grid detector (8192 points up to 64 kHz, 16384 above) and of the purity
// analysis (8192), held against FFTW's real-input transform of the same size, planned with
// FFTW_MEASURE and followed by the same |X|^2 loop: a tuned library nobody here wrote.

#include "Fft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{

std::vector<float> noiseFrame (int n)
{
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    std::vector<float> x (static_cast<std::size_t> (n));
    for (auto& v : x)
        v = noise (rng);
    return x;
}

void ourPowerSpectrum (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    vmcwm::Fft fft;
    fft.setup (n);
    // range(1) = 1: the machine's widest form (AVX2 where it has it); 0: forced to SSE2.
    fft.setSimdLevel (state.range (1) != 0 ? vmcwm::detectedSimdLevel() : vmcwm::SimdLevel::sse2);
    state.SetLabel (state.range (1) != 0 ? vmcwm::simdLevelName (vmcwm::detectedSimdLevel()) : "sse2");
    const auto x = noiseFrame (n);
    std::vector<float> power (static_cast<std::size_t> (n / 2));
    for (auto _ : state)
    {
        fft.powerSpectrum (x.data(), power.data());
        benchmark::DoNotOptimize (power.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_transform"] = benchmark::Counter (
        static_cast<double> (state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void fftwPowerSpectrum (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    auto* in = fftwf_alloc_real (static_cast<std::size_t> (n));
    auto* out = fftwf_alloc_complex (static_cast<std::size_t> (n / 2 + 1));
    const fftwf_plan plan = fftwf_plan_dft_r2c_1d (n, in, out, FFTW_MEASURE);
    const auto x = noiseFrame (n);
    std::vector<float> power (static_cast<std::size_t> (n / 2));
    for (auto _ : state)
    {
        std::copy (x.begin(), x.end(), in); // the plan overwrites nothing, but our transform reads a fresh frame too
        fftwf_execute (plan);
        for (int k = 0; k < n / 2; ++k)
            power[static_cast<std::size_t> (k)] = static_cast<float> (static_cast<double> (out[k][0]) * out[k][0] +
                                                                      static_cast<double> (out[k][1]) * out[k][1]);
        benchmark::DoNotOptimize (power.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_transform"] = benchmark::Counter (
        static_cast<double> (state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fftwf_destroy_plan (plan);
    fftwf_free (out);
    fftwf_free (in);
}

// The complex transform in place of the grid subtraction (128 points at 344.53 Hz, 512 at 86.13 Hz,
// both at 44.1 kHz), each run on a fresh copy of one frame, against FFTW's split-array transform.
void ourComplexTransform (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    vmcwm::Fft fft;
    fft.setup (n);
    fft.setSimdLevel (state.range (1) != 0 ? vmcwm::detectedSimdLevel() : vmcwm::SimdLevel::sse2);
    state.SetLabel (state.range (1) != 0 ? vmcwm::simdLevelName (vmcwm::detectedSimdLevel()) : "sse2");
    const auto x = noiseFrame (2 * n);
    std::vector<float> re (static_cast<std::size_t> (n)), im (static_cast<std::size_t> (n));
    for (auto _ : state)
    {
        std::copy_n (x.begin(), n, re.begin());
        std::copy_n (x.begin() + n, n, im.begin());
        fft.transform (re.data(), im.data());
        benchmark::DoNotOptimize (re.data());
        benchmark::DoNotOptimize (im.data());
        benchmark::ClobberMemory();
    }
    state.counters["time_per_transform"] = benchmark::Counter (
        static_cast<double> (state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void fftwComplexTransform (benchmark::State& state)
{
    const auto n = static_cast<int> (state.range (0));
    auto* re = fftwf_alloc_real (static_cast<std::size_t> (n));
    auto* im = fftwf_alloc_real (static_cast<std::size_t> (n));
    fftwf_iodim dim { n, 1, 1 };
    const fftwf_plan plan = fftwf_plan_guru_split_dft (1, &dim, 0, nullptr, re, im, re, im, FFTW_MEASURE);
    const auto x = noiseFrame (2 * n);
    for (auto _ : state)
    {
        std::copy_n (x.begin(), n, re);
        std::copy_n (x.begin() + n, n, im);
        fftwf_execute_split_dft (plan, re, im, re, im);
        benchmark::DoNotOptimize (re);
        benchmark::DoNotOptimize (im);
        benchmark::ClobberMemory();
    }
    state.counters["time_per_transform"] = benchmark::Counter (
        static_cast<double> (state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fftwf_destroy_plan (plan);
    fftwf_free (im);
    fftwf_free (re);
}

} // namespace

BENCHMARK (ourComplexTransform)->ArgNames ({ "size", "wide" })->ArgsProduct ({ { 128, 512 }, { 1, 0 } });
BENCHMARK (fftwComplexTransform)->Arg (128)->Arg (512);
BENCHMARK (ourPowerSpectrum)->ArgNames ({ "size", "wide" })->ArgsProduct ({ { 8192, 16384 }, { 1, 0 } });
BENCHMARK (fftwPowerSpectrum)->Arg (8192)->Arg (16384);
