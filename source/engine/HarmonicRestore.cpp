/*
 * Adds generated high-frequency content to a stereo signal in place. prepare() designs the three
 * filters and clears their memories, so it comes before any audio. Each sample then goes through
 * step(), which first glides the level towards target() and filters, shapes and mixes only once
 * that level reaches 1e-6.
 */
#include "HarmonicRestore.h"

#include <algorithm>

namespace vmcwm
{

void HarmonicRestore::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    bandHighPass = designHighPass (sampleRate, 5000.0, 0.7071);
    bandLowPass = designLowPass (sampleRate, 8000.0, 0.7071);
    airHighPass = designHighPass (sampleRate, 12000.0, 0.7071);
    reset();
}

void HarmonicRestore::reset() noexcept
{
    bandHighState = {};
    bandLowState = {};
    airState = {};
    level = 0.0f;
}

float HarmonicRestore::target() const noexcept
{
    return settings.restoreOn && settings.restoreAmount > 0.5f
               ? std::clamp (settings.restoreAmount, 0.0f, 100.0f) * 0.003f
               : 0.0f;
}

inline void HarmonicRestore::step (float& left, float& right) noexcept
{
    level += (target() - level) * levelCoef;
    if (level < 1.0e-6f)
        return;

    const float m = 2.0f * (left + right);
    const auto band = static_cast<float> (
        processBiquad (bandLowPass, bandLowState, static_cast<float> (processBiquad (bandHighPass, bandHighState, m))));
    // The clamp bounds what the cube can reach: band = 1 gives 0.35 + 0.65 = 1, while band = 2
    // gives 5.4, held to 2.
    const float h = std::clamp (0.35f * band * band * band + 0.65f * band * band, -2.0f, 2.0f);
    const auto air = static_cast<float> (processBiquad (airHighPass, airState, h));
    left += air * level;
    right += air * level;
}

void HarmonicRestore::process (float& left, float& right) noexcept { step (left, right); }

void HarmonicRestore::processBlock (float* l, float* r, int frames) noexcept
{
    if (resting())
        return;
    for (int i = 0; i < frames; ++i)
        step (l[i], r[i]);
}

} // namespace vmcwm
