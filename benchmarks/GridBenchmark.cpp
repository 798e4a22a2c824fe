// The grid dynamic EQ at 48 kHz: the whole stage (detection every hop, smoothing, band filters)
// with real cutting bands, the band filter stage alone, and a reference kernel to hold the band
// filter stage against: a bare cascade of biquads in double, transposed direct form II, with
// left and right in the two lanes of one SSE2 register sharing coefficients.

#include "Biquad.h"
#include "GridEq.h"

#include "BenchmarkSignals.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{

using namespace vmcwm::bench;

int activeBands (const vmcwm::GridEq& grid)
{
    int n = 0;
    for (int i = 0; i < grid.bandCount; ++i)
        n += grid.active[static_cast<std::size_t> (i)] ? 1 : 0;
    return n;
}

void reportPerFrame (benchmark::State& state, std::int64_t frames, int bands)
{
    const auto f = static_cast<double> (frames);
    state.SetItemsProcessed (frames);
    state.counters["bands"] = bands;
    state.counters["time_per_frame"] =
        benchmark::Counter (f, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["time_per_band_frame"] =
        benchmark::Counter (f * std::max (bands, 1), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

vmcwm::GridEq gridWithComb (std::int32_t f0Index, int first, int last, Stereo& material)
{
    vmcwm::GridSettings settings;
    settings.gridF0 = f0Index;
    vmcwm::GridEq grid;
    grid.setSettings (settings);
    grid.prepare (fs);
    grid.setSettings (settings);
    material = combOverNoise (vmcwm::GridEq::fundamentalFor (f0Index), first, last, static_cast<std::size_t> (fs) * 4);
    for (std::size_t n = 0; n < material.left.size() / 2; ++n) // settle: every comb band cutting
    {
        float l = material.left[n], r = material.right[n];
        grid.process (l, r);
    }
    return grid;
}

void runGrid (benchmark::State& state, std::int32_t f0Index, int first, int last)
{
    Stereo material;
    auto grid = gridWithComb (f0Index, first, last, material);
    const int bands = activeBands (grid);
    const std::size_t half = material.left.size() / 2;
    std::size_t pos = half;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i)
        {
            float l = material.left[pos], r = material.right[pos];
            grid.process (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
            pos = pos + 1 < material.left.size() ? pos + 1 : half;
        }
        frames += 512;
    }
    reportPerFrame (state, frames, bands);
}

// The band filter stage alone, with `cutting` bands held at a steady 6 dB cut.
void runBandStage (benchmark::State& state, std::int32_t f0Index, int cutting)
{
    vmcwm::GridSettings settings;
    settings.gridF0 = f0Index;
    vmcwm::GridEq grid;
    grid.setSettings (settings);
    grid.prepare (fs);
    for (int i = 0; i < cutting && i < grid.bandCount; ++i)
        grid.cutDb[static_cast<std::size_t> (i * grid.bandCount / cutting)] =
            grid.targetDb[static_cast<std::size_t> (i * grid.bandCount / cutting)] = 6.0f;
    grid.refreshLiveBands();

    const auto material = combOverNoise (grid.f0, 1, 3, 48000);
    std::size_t pos = 0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i)
        {
            float l = material.left[pos], r = material.right[pos];
            grid.processBands (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
            pos = pos + 1 < material.left.size() ? pos + 1 : 0;
        }
        frames += 512;
    }
    reportPerFrame (state, frames, activeBands (grid));
}

// Reference: N sections in series, both channels side by side, nothing else. With
// `floatHandOver` each section passes a float sample on, as the grid's bands do.
void runReferenceCascade (benchmark::State& state, int sections, bool floatHandOver)
{
    using FloatLanes = float __attribute__ ((vector_size (8)));
    using Lanes = double __attribute__ ((vector_size (16)));
    std::vector<vmcwm::BiquadCoefficients> coefficients;
    for (int i = 0; i < sections; ++i)
        coefficients.push_back (vmcwm::designPeak (fs, 344.53125 * (i + 1), -6.0, 30.0));
    std::vector<Lanes> z1 (static_cast<std::size_t> (sections), Lanes { 0.0, 0.0 });
    std::vector<Lanes> z2 (static_cast<std::size_t> (sections), Lanes { 0.0, 0.0 });

    const auto material = combOverNoise (344.53125, 1, 3, 48000);
    std::size_t pos = 0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < 512; ++i)
        {
            Lanes x = { material.left[pos], material.right[pos] };
            for (std::size_t b = 0; b < coefficients.size(); ++b)
            {
                const auto& c = coefficients[b];
                const Lanes y = c.b0 * x + z1[b];
                z1[b] = c.b1 * x - c.a1 * y + z2[b];
                z2[b] = c.b2 * x - c.a2 * y;
                x = floatHandOver ? __builtin_convertvector(__builtin_convertvector(y, FloatLanes), Lanes) : y;
            }
            benchmark::DoNotOptimize (x);
            pos = pos + 1 < material.left.size() ? pos + 1 : 0;
        }
        frames += 512;
    }
    reportPerFrame (state, frames, sections);
}

} // namespace

// Default grid (344.53 Hz, 58 bands) with ten harmonics cutting; the 86.13 Hz grid with all 232.
BENCHMARK_CAPTURE (runGrid, default58Bands10Cutting, 0, 3, 12);
BENCHMARK_CAPTURE (runGrid, worst232BandsAllCutting, 2, 1, 232);
BENCHMARK_CAPTURE (runBandStage, stage58Bands10Cutting, 0, 10);
BENCHMARK_CAPTURE (runBandStage, stage232BandsAllCutting, 2, 232);
BENCHMARK_CAPTURE (runReferenceCascade, reference10, 10, false);
BENCHMARK_CAPTURE (runReferenceCascade, reference232, 232, false);
BENCHMARK_CAPTURE (runReferenceCascade, reference10FloatHandOver, 10, true);
BENCHMARK_CAPTURE (runReferenceCascade, reference232FloatHandOver, 232, true);
