#pragma once

#include "EngineSettings.h"

#include <cmath>
#include <random>
#include <vector>

namespace vmcwm::bench
{

constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;

struct Stereo
{
    std::vector<float> left, right;
};

// Noise plus a comb on harmonics first..last of f0, strong enough for every one of them to cut.
// Random phases keep the comb's crest factor low, so it does not read as a train of transients.
inline Stereo combOverNoise (double f0, int first, int last, std::size_t frames, double rate = fs)
{
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    std::vector<double> phases;
    for (int k = first; k <= last; ++k)
        phases.push_back (phase (rng));
    Stereo s { std::vector<float> (frames), std::vector<float> (frames) };
    for (std::size_t n = 0; n < frames; ++n)
    {
        double comb = 0.0;
        for (int k = first; k <= last; ++k)
            comb += 0.01 * std::sin (2.0 * pi * k * f0 * static_cast<double> (n) / rate +
                                     phases[static_cast<std::size_t> (k - first)]);
        s.left[n] = static_cast<float> (comb) + noise (rng);
        s.right[n] = static_cast<float> (comb) + noise (rng);
    }
    return s;
}

// The worst case: every module on, the 86.13 Hz grid (with combOverNoise on its harmonics 1..232,
// every band cuts).
inline vmcwm::EngineSettings worstCaseSettings()
{
    vmcwm::EngineSettings settings;
    settings.deClipper.deClip = true;
    settings.grid.gridF0 = 2;
    settings.restore.restoreOn = true;
    return settings;
}

} // namespace vmcwm::bench
