#pragma once

#include "Biquad.h"
#include "EngineSettings.h"

namespace vmcwm
{

// The closing tone control: broad low and high shelves (slope 0.75, a Baxandall-like voicing),
// each with its own corner and up to +-6 dB.
class BaxandallEq
{
public:
    static constexpr double shelfSlope = 0.75;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const EqSettings& newSettings) noexcept;
    void process (float& left, float& right) noexcept;
    // `frames` samples in place: process() on each in turn, the loop compiled with the stage.
    void processBlock (float* left, float* right, int frames) noexcept;

    const BiquadCoefficients& lowShelfCoefficients() const noexcept { return lowShelf; }
    const BiquadCoefficients& highShelfCoefficients() const noexcept { return highShelf; }

private:
    void design() noexcept;

    EqSettings settings;
    double sampleRate = 48000.0;
    BiquadCoefficients lowShelf, highShelf;
    BiquadState lowL, lowR, highL, highR;
};

// Here, so that a caller's loop that runs other stages alongside inlines it.
inline void BaxandallEq::process (float& left, float& right) noexcept
{
    if (! settings.eqOn)
        return;

    const StereoLanes y =
        processBiquadPair (highShelf, highL, highR, processBiquadPair (lowShelf, lowL, lowR, toLanes (left, right)));
    left = static_cast<float> (y[0]);
    right = static_cast<float> (y[1]);
}

} // namespace vmcwm
