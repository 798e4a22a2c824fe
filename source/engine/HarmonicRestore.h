#pragma once

#include "Biquad.h"
#include "EngineSettings.h"

#include <cmath>

namespace vmcwm
{

// Refills the top octave: the 5-8 kHz band of the summed channels through a polynomial
// waveshaper (square: 2nd harmonic, cube: 3rd), only what lies above 12 kHz kept, added equally
// to both channels at a level that glides towards the amount.
class HarmonicRestore
{
public:
    static constexpr float levelCoef = 0.002f;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const RestoreSettings& newSettings) noexcept { settings = newSettings; }
    void process (float& left, float& right) noexcept;
    // `frames` samples in place: process() on each in turn, the loop compiled with the stage.
    void processBlock (float* left, float* right, int frames) noexcept;

    // Mix level the amount asks for: 0.3 at 100 %, 0 when off or at 0.5 % and below.
    float target() const noexcept;

    // Resting at a target below the threshold (off: 0), the level moves by (t - t) c = 0 on every
    // sample and each one passes untouched: process() would change nothing until the target moves.
    bool resting() const noexcept { return level == target() && level < 1.0e-6f && ! std::signbit (level); }

    const BiquadCoefficients& airHighPassCoefficients() const noexcept { return airHighPass; }
    const BiquadCoefficients& bandLowPassCoefficients() const noexcept { return bandLowPass; }

    float level = 0.0f; // smoothed mix level

private:
    // One sample: process() and the block loop share it, inlined into both.
    [[gnu::always_inline]] inline void step (float& left, float& right) noexcept;
    RestoreSettings settings;
    BiquadCoefficients bandHighPass, bandLowPass, airHighPass;
    BiquadState bandHighState, bandLowState, airState;
    double sampleRate = 48000.0;
};

} // namespace vmcwm
