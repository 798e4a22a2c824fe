// The grid dynamic EQ at 48 kHz: the whole stage (detection every hop, smoothing, band filters)
// with real cutting bands, the band filter stage alone, and a reference kernel to hold the band
// filter stage against: a bare cascade of biquads in double, transposed direct form II, with
// left and right in the two lanes of one SSE2 register sharing coefficients.

#include "Biquad.h"
#include "GridEq.h"
#include "GridSubtractor.h"

#include "BenchmarkSignals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

// The Subtract mode's stage alone at 44.1 kHz, in host blocks of 512 frames, on a comb over noise
// (344.53 Hz: every period one block, each line one bin of a 128-point transform; 86.13 Hz: 512).
void runSubtractor (benchmark::State& state, std::int32_t f0Index, int first, int last)
{
    constexpr double rate = 44100.0;
    vmcwm::GridSettings settings;
    settings.gridF0 = f0Index;
    vmcwm::GridSubtractor subtractor;
    subtractor.setSettings (settings);
    subtractor.prepare (rate);
    const auto material =
        combOverNoise (vmcwm::GridEq::fundamentalFor (f0Index), first, last, static_cast<std::size_t> (rate) * 4, rate);
    Stereo work { std::vector<float> (512), std::vector<float> (512) };
    std::size_t pos = 0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        std::copy_n (material.left.begin() + static_cast<std::ptrdiff_t> (pos), 512, work.left.begin());
        std::copy_n (material.right.begin() + static_cast<std::ptrdiff_t> (pos), 512, work.right.begin());
        subtractor.processBlock (work.left.data(), work.right.data(), 512);
        benchmark::DoNotOptimize (work.left.data());
        benchmark::DoNotOptimize (work.right.data());
        pos = pos + 1024 <= material.left.size() ? pos + 512 : 0;
        frames += 512;
    }
    reportPerFrame (state, frames, subtractor.getBandCount());
}

// The band filter stage alone, with `cutting` bands held at a steady 6 dB cut, on the exact path
// or the fast one (fused multiply-adds where the machine has them).
void runBandStage (benchmark::State& state, std::int32_t f0Index, int cutting, vmcwm::MathsPath path)
{
    vmcwm::GridSettings settings;
    settings.gridF0 = f0Index;
    vmcwm::GridEq grid;
    grid.setMathsPath (path, vmcwm::detectedSimdLevel());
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

// The reference cascade with float hand-over, run as a band/frame wavefront over a block of
// frames: at step t section b works on frame t - b, so the sections of one step depend only on
// the step before. A step is then one elementwise loop over (section, channel) pairs, which the
// compiler packs into vectors as wide as the machine offers (one clone per instruction set,
// picked at run time). Each element gets the serial kernel's IEEE operations in the same order,
// so the output is the same bit for bit; the file is built without contraction into FMA.
class WavefrontCascade
{
public:
    explicit WavefrontCascade (const std::vector<vmcwm::BiquadCoefficients>& coefficients)
        : sections (static_cast<int> (coefficients.size()))
    {
        const auto n = 2 * coefficients.size();
        for (auto* v : { &b0, &b1, &b2, &a1, &a2, &z1, &z2 })
            v->assign (n, 0.0);
        carry.assign (n + 2, 0.0);
        next.assign (n + 2, 0.0);
        for (std::size_t b = 0; b < coefficients.size(); ++b)
            for (std::size_t lane : { 2 * b, 2 * b + 1 })
            {
                b0[lane] = coefficients[b].b0;
                b1[lane] = coefficients[b].b1;
                b2[lane] = coefficients[b].b2;
                a1[lane] = coefficients[b].a1;
                a2[lane] = coefficients[b].a2;
            }
    }

    // Frames in, the same frames out after all sections; the memories carry over between blocks.
    void process (const float* inL, const float* inR, float* outL, float* outR, int frames) noexcept
    {
        const int last = sections - 1;
        for (int t = 0; t < frames + last; ++t)
        {
            if (t < frames)
            {
                carry[0] = inL[t];
                carry[1] = inR[t];
            }
            const int lo = std::max (0, t - frames + 1), hi = std::min (last, t);
            step (2 * lo, 2 * hi + 2, b0.data(), b1.data(), b2.data(), a1.data(), a2.data(), z1.data(), z2.data(),
                  carry.data(), next.data());
            if (t >= last)
            {
                const auto out = static_cast<std::size_t> (2 * sections);
                outL[t - last] = static_cast<float> (next[out]);
                outR[t - last] = static_cast<float> (next[out + 1]);
            }
            std::swap (carry, next);
        }
    }

private:
    // Element j is channel j % 2 of section j / 2; its input is the previous step's output of the
    // section before (or the new frame), its output goes two places up for the section after.
    [[gnu::target_clones ("avx512f", "avx2", "default")]] static void
    step (int begin, int end, const double* __restrict b0, const double* __restrict b1, const double* __restrict b2,
          const double* __restrict a1, const double* __restrict a2, double* __restrict z1, double* __restrict z2,
          const double* __restrict in, double* __restrict out) noexcept
    {
        for (int j = begin; j < end; ++j)
        {
            const double x = in[j];
            const double y = b0[j] * x + z1[j];
            z1[j] = b1[j] * x - a1[j] * y + z2[j];
            z2[j] = b2[j] * x - a2[j] * y;
            out[j + 2] = static_cast<double> (static_cast<float> (y));
        }
    }

    int sections;
    std::vector<double> b0, b1, b2, a1, a2, z1, z2, carry, next;
};

std::vector<vmcwm::BiquadCoefficients> referenceSections (int sections)
{
    std::vector<vmcwm::BiquadCoefficients> coefficients;
    for (int i = 0; i < sections; ++i)
        coefficients.push_back (vmcwm::designPeak (fs, 344.53125 * (i + 1), -6.0, 30.0));
    return coefficients;
}

// The serial reference with float hand-over, on a whole signal, for the wavefront to match.
Stereo serialCascade (const std::vector<vmcwm::BiquadCoefficients>& coefficients, const Stereo& in)
{
    using FloatLanes = float __attribute__ ((vector_size (8)));
    using Lanes = double __attribute__ ((vector_size (16)));
    std::vector<Lanes> z1 (coefficients.size(), Lanes { 0.0, 0.0 }), z2 (coefficients.size(), Lanes { 0.0, 0.0 });
    Stereo out { std::vector<float> (in.left.size()), std::vector<float> (in.left.size()) };
    for (std::size_t n = 0; n < in.left.size(); ++n)
    {
        Lanes x = { in.left[n], in.right[n] };
        for (std::size_t b = 0; b < coefficients.size(); ++b)
        {
            const auto& c = coefficients[b];
            const Lanes y = c.b0 * x + z1[b];
            z1[b] = c.b1 * x - c.a1 * y + z2[b];
            z2[b] = c.b2 * x - c.a2 * y;
            x = __builtin_convertvector(__builtin_convertvector(y, FloatLanes), Lanes);
        }
        out.left[n] = static_cast<float> (x[0]);
        out.right[n] = static_cast<float> (x[1]);
    }
    return out;
}

// The wavefront in blocks of `block` frames against the serial kernel: first checked bit for bit
// over blocks of 1, 7 and `block` frames, then timed.
void runWavefrontCascade (benchmark::State& state, int sections, int block)
{
    const auto coefficients = referenceSections (sections);
    const auto material = combOverNoise (344.53125, 1, 3, 48000);
    const auto expected = serialCascade (coefficients, material);
    {
        WavefrontCascade cascade (coefficients);
        Stereo out { std::vector<float> (material.left.size()), std::vector<float> (material.left.size()) };
        const int sizes[] = { 1, 7, block };
        for (std::size_t pos = 0, k = 0; pos < material.left.size(); ++k)
        {
            const auto n = std::min (static_cast<std::size_t> (sizes[k % 3]), material.left.size() - pos);
            cascade.process (&material.left[pos], &material.right[pos], &out.left[pos], &out.right[pos],
                             static_cast<int> (n));
            pos += n;
        }
        if (std::memcmp (out.left.data(), expected.left.data(), out.left.size() * sizeof (float)) != 0 ||
            std::memcmp (out.right.data(), expected.right.data(), out.right.size() * sizeof (float)) != 0)
        {
            state.SkipWithError ("the wavefront does not match the serial cascade bit for bit");
            return;
        }
    }

    WavefrontCascade cascade (coefficients);
    std::vector<float> outL (static_cast<std::size_t> (block)), outR (static_cast<std::size_t> (block));
    const auto blocks = material.left.size() / static_cast<std::size_t> (block);
    std::size_t k = 0;
    std::int64_t frames = 0;
    for (auto _ : state)
    {
        const auto pos = (k++ % blocks) * static_cast<std::size_t> (block);
        cascade.process (&material.left[pos], &material.right[pos], outL.data(), outR.data(), block);
        benchmark::DoNotOptimize (outL.data());
        benchmark::DoNotOptimize (outR.data());
        frames += block;
    }
    reportPerFrame (state, frames, sections);
}

} // namespace

// Default grid (344.53 Hz, 58 bands) with ten harmonics cutting; the 86.13 Hz grid with all 232.
BENCHMARK_CAPTURE (runGrid, default58Bands10Cutting, 0, 3, 12);
BENCHMARK_CAPTURE (runGrid, worst232BandsAllCutting, 2, 1, 232);
BENCHMARK_CAPTURE (runSubtractor, subtract57Bands10Lines, 0, 3, 12);
BENCHMARK_CAPTURE (runSubtractor, subtract230Bands, 2, 1, 232);
BENCHMARK_CAPTURE (runBandStage, stage58Bands10Cutting, 0, 10, vmcwm::MathsPath::exact);
BENCHMARK_CAPTURE (runBandStage, stage232BandsAllCutting, 2, 232, vmcwm::MathsPath::exact);
BENCHMARK_CAPTURE (runBandStage, fastStage58Bands10Cutting, 0, 10, vmcwm::MathsPath::fast);
BENCHMARK_CAPTURE (runBandStage, fastStage232BandsAllCutting, 2, 232, vmcwm::MathsPath::fast);
BENCHMARK_CAPTURE (runReferenceCascade, reference10, 10, false);
BENCHMARK_CAPTURE (runReferenceCascade, reference232, 232, false);
BENCHMARK_CAPTURE (runReferenceCascade, reference10FloatHandOver, 10, true);
BENCHMARK_CAPTURE (runReferenceCascade, reference232FloatHandOver, 232, true);
BENCHMARK_CAPTURE (runWavefrontCascade, wavefront232FloatHandOverBlock64, 232, 64);
BENCHMARK_CAPTURE (runWavefrontCascade, wavefront232FloatHandOverBlock512, 232, 512);
