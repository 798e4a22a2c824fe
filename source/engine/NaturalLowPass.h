#pragma once

#include "Biquad.h"
#include "EngineSettings.h"

namespace vmcwm
{

// Gentle top-end roll-off: first order (6 dB/oct) or second-order Butterworth (12 dB/oct).
// Both filters are designed at every update and keep their own state, so switching the slope
// back resumes the filter used before from where it stood.
class NaturalLowPass
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const LowPassSettings& newSettings) noexcept;
    void process (float& left, float& right) noexcept;
    // `frames` samples in place: process() on each in turn, the loop compiled with the stage.
    void processBlock (float* left, float* right, int frames) noexcept;

    // Cutoff actually used: held to 1000 Hz .. 0.45 fs.
    double effectiveCutoff() const noexcept;
    const BiquadCoefficients& secondOrder() const noexcept { return biquad; }

private:
    // One sample: process() and the block loop share it, inlined into both.
    [[gnu::always_inline]] inline void step (float& left, float& right) noexcept;
    struct OnePoleState
    {
        double previousInput = 0.0, previousOutput = 0.0;
    };

    void design() noexcept;
    float onePole (OnePoleState& state, float sample) const noexcept;

    LowPassSettings settings;
    double sampleRate = 48000.0;
    double onePoleB = 1.0, onePoleA1 = 0.0;
    OnePoleState onePoleL, onePoleR;
    BiquadCoefficients biquad;
    BiquadState biquadL, biquadR;
};

// The per-sample parts here, so that a caller's loop that runs other stages alongside inlines them.
inline float NaturalLowPass::onePole (OnePoleState& state, float sample) const noexcept
{
    const double x = sample;
    const double y = onePoleB * (x + state.previousInput) - onePoleA1 * state.previousOutput;
    state.previousInput = x;
    state.previousOutput = y;
    return static_cast<float> (y);
}

inline void NaturalLowPass::step (float& left, float& right) noexcept
{
    if (! settings.lpfOn)
        return;

    if (settings.lpfSlope < 12)
    {
        left = onePole (onePoleL, left);
        right = onePole (onePoleR, right);
    }
    else
    {
        const StereoLanes y = processBiquadPair (biquad, biquadL, biquadR, toLanes (left, right));
        left = static_cast<float> (y[0]);
        right = static_cast<float> (y[1]);
    }
}

inline void NaturalLowPass::process (float& left, float& right) noexcept { step (left, right); }

} // namespace vmcwm
