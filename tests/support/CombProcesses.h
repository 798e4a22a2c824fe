#pragma once

// The processes the comb measures compare, on generated stereo material (SyntheticMusic.h): the
// offline repair, the plug-in's chain at its default settings, the grid stage's subtraction alone,
// and a static notch comb of constant 4 Hz width (the usual workaround). Free of JUCE.

#include <algorithm>
#include <array>
#include <cmath>

#include "Biquad.h"
#include "GridAnalysis.h"
#include "GridRepair.h"
#include "GridSubtractor.h"
#include "RestorationEngine.h"
#include "SyntheticMusic.h"

namespace vmcwm::test
{

// The offline repair as the renderer runs it: pushed in blocks, its latency dropped, flushed.
inline StereoBuffer repaired (const StereoBuffer& in, double gridHz, const repair::RepairOptions& options = {},
                              repair::RepairStats* stats = nullptr)
{
    const auto frames = static_cast<std::int64_t> (in.frames());
    repair::GridRepair r (in.sampleRate, 2, gridHz, frames, options);
    StereoBuffer out { in.sampleRate, std::vector<float> (in.frames()), std::vector<float> (in.frames()) };
    constexpr std::int64_t block = 4096;
    std::vector<float> zl (block, 0.0f), zr (block, 0.0f), ol (block), orr (block);
    const std::int64_t latency = r.latencySamples();
    for (std::int64_t pos = 0; pos < frames + latency; pos += block)
    {
        const std::int64_t n = std::min (block, frames + latency - pos);
        const std::int64_t fromFile = std::clamp<std::int64_t> (frames - pos, 0, n);
        std::fill (zl.begin(), zl.end(), 0.0f);
        std::fill (zr.begin(), zr.end(), 0.0f);
        std::copy_n (in.left.begin() + pos, fromFile, zl.begin());
        std::copy_n (in.right.begin() + pos, fromFile, zr.begin());
        const float* src[] = { zl.data(), zr.data() };
        float* dst[] = { ol.data(), orr.data() };
        r.process (src, dst, static_cast<int> (n));
        for (std::int64_t i = 0; i < n; ++i)
        {
            const std::int64_t o = pos + i - latency;
            if (o >= 0 && o < frames)
            {
                out.left[static_cast<std::size_t> (o)] = ol[static_cast<std::size_t> (i)];
                out.right[static_cast<std::size_t> (o)] = orr[static_cast<std::size_t> (i)];
            }
        }
    }
    if (stats != nullptr)
        *stats = r.stats();
    return out;
}

// The engine at EngineSettings' defaults (the plug-in's) with the grid and its mode set, latency
// compensated.
inline StereoBuffer chainAtDefaults (const StereoBuffer& in, int candidate, std::int32_t gridMode = gridModeCut)
{
    RestorationEngine engine;
    EngineSettings settings;
    settings.grid.gridF0 = candidate;
    settings.grid.gridMode = gridMode;
    engine.setSettings (settings);
    constexpr int block = 512;
    engine.prepare (in.sampleRate, block);
    const auto frames = in.frames(), latency = static_cast<std::size_t> (RestorationEngine::latencySamples);
    StereoBuffer out { in.sampleRate, std::vector<float> (frames), std::vector<float> (frames) };
    std::vector<float> l (block), r (block);
    for (std::size_t pos = 0; pos < frames + latency; pos += block)
    {
        const std::size_t n = std::min<std::size_t> (block, frames + latency - pos);
        for (std::size_t i = 0; i < n; ++i)
        {
            l[i] = pos + i < frames ? in.left[pos + i] : 0.0f;
            r[i] = pos + i < frames ? in.right[pos + i] : 0.0f;
        }
        float* ch[] = { l.data(), r.data() };
        engine.process (ch, static_cast<int> (n));
        for (std::size_t i = 0; i < n; ++i)
            if (pos + i >= latency && pos + i - latency < frames)
            {
                out.left[pos + i - latency] = l[i];
                out.right[pos + i - latency] = r[i];
            }
    }
    return out;
}

// The grid stage's subtraction alone on grid `candidate` at its default Start Harmonic, in blocks of
// `block` frames (it has no latency).
inline StereoBuffer subtracted (const StereoBuffer& in, int candidate, int block = 512)
{
    GridSubtractor s;
    GridSettings settings;
    settings.gridF0 = candidate;
    s.setSettings (settings);
    s.prepare (in.sampleRate);
    StereoBuffer out = in;
    for (std::size_t pos = 0; pos < out.frames(); pos += static_cast<std::size_t> (block))
        s.processBlock (
            out.left.data() + pos, out.right.data() + pos,
            static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), out.frames() - pos)));
    return out;
}

// A notch (RBJ, -3 dB bandwidth widthHz) on every harmonic of gridHz up to topHz, in series.
inline StereoBuffer notchComb (const StereoBuffer& in, double gridHz, double widthHz = 4.0, double topHz = 20000.0)
{
    const double fs = in.sampleRate;
    std::vector<BiquadCoefficients> notches;
    for (int h = 1; h * gridHz <= std::min (topHz, 0.45 * fs); ++h)
    {
        const double f = h * gridHz, w = 2.0 * M_PI * f / fs;
        const double alpha = std::sin (w) / (2.0 * f / widthHz), a0 = 1.0 + alpha;
        notches.push_back (
            { 1.0 / a0, -2.0 * std::cos (w) / a0, 1.0 / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 });
    }
    StereoBuffer out = in;
    for (auto* channel : { &out.left, &out.right })
        for (const auto& c : notches)
        {
            BiquadState s;
            for (auto& x : *channel)
                x = static_cast<float> (processBiquad (c, s, x));
        }
    return out;
}

} // namespace vmcwm::test
