#pragma once

#include "RestorationEngine.h"

#include <cstddef>
#include <functional>
#include <random>
#include <vector>

namespace vmcwm::test
{

struct Stereo
{
    std::vector<float> left, right;
    std::size_t size() const { return left.size(); }
};

// Every stage off, the de-clipper included: the chain is an exact 128-sample delay.
inline EngineSettings allStagesOff()
{
    EngineSettings s;
    s.deClipper.deClip = false;
    s.grid.gridOn = false;
    s.deEsser.deEssOn = false;
    s.lowPass.lpfOn = false;
    s.transformer.transformerOn = false;
    s.tape.tapeOn = false;
    s.eq.eqOn = false;
    s.restore.restoreOn = false;
    return s;
}

// Music-like test material: two detuned tones over seeded noise, different per channel.
inline Stereo testSignal (std::size_t frames, double sampleRate = 48000.0, unsigned seed = 1)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    Stereo s { std::vector<float> (frames), std::vector<float> (frames) };
    constexpr double twoPi = 6.283185307179586;
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        s.left[i] = static_cast<float> (0.4 * std::sin (twoPi * 440.0 * t) + 0.2 * std::sin (twoPi * 3445.3125 * t)) +
                    noise (rng);
        s.right[i] = static_cast<float> (0.4 * std::sin (twoPi * 523.25 * t) + 0.2 * std::sin (twoPi * 6890.625 * t)) +
                     noise (rng);
    }
    return s;
}

// Runs `input` through `engine` in blocks whose sizes come from `nextBlockSize` (clipped to
// what is left), and returns the output.
inline Stereo render (RestorationEngine& engine, const Stereo& input, const std::function<int()>& nextBlockSize)
{
    Stereo out = input;
    std::size_t pos = 0;
    while (pos < out.size())
    {
        const auto n = std::min (static_cast<std::size_t> (std::max (1, nextBlockSize())), out.size() - pos);
        float* channels[2] = { out.left.data() + pos, out.right.data() + pos };
        engine.process (channels, static_cast<int> (n));
        pos += n;
    }
    return out;
}

inline Stereo render (RestorationEngine& engine, const Stereo& input, int blockSize = 512)
{
    return render (engine, input, [blockSize] { return blockSize; });
}

} // namespace vmcwm::test
