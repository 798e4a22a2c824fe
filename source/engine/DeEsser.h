#pragma once

#include "Biquad.h"
#include "EngineSettings.h"

#include <array>

namespace vmcwm
{

// Split-band de-esser. A band-pass detector on the de-esser frequency measures the sibilant
// level of both channels; above the threshold everything over a crossover at half that
// frequency is turned down by up to the depth (full depth 10 dB over the threshold), while
// the band below passes untouched. The reduction shares the total cap with the grid: the engine
// hands in the cap factor before every sample and reads the unscaled reduction back.
class DeEsser
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const DeEssSettings& newSettings) noexcept;
    void setCapScale (float scale) noexcept { capScale = scale < 0.0f ? 0.0f : (scale > 1.0f ? 1.0f : scale); }
    float appliedCapScale() const noexcept { return capScale; }
    void process (float& left, float& right) noexcept;

    const BiquadCoefficients& detectorCoefficients() const noexcept { return detector; }
    double crossoverCoefficient() const noexcept { return splitCoef; }

    // Current smoothed reduction in dB, 0 to the depth, before the cap scales it.
    float reductionDb = 0.0f;
    float envelope = 0.0f; // peak envelope of the detector output, linear

private:
    void updateCoefficients (bool preparing) noexcept;

    DeEssSettings settings;
    double sampleRate = 48000.0;
    double splitCoef = 0.0;
    float capScale = 1.0f;
    std::array<double, 4> lowL {}, lowR {}; // four one-pole low-pass stages per channel
    BiquadCoefficients detector;            // the identity until first designed
    float designedFreq = 0.0f;              // frequency the detector was designed for
    BiquadState detectorL, detectorR;
    float thresholdLinear = 1.0f;
    float lastApplied = 0.0f; // the applied reduction of the gain below
    double lastGain = 1.0;
    float envAttack = 0.0f, envRelease = 0.0f, gainAttack = 0.0f, gainRelease = 0.0f;
};

} // namespace vmcwm
