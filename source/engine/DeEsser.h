#pragma once

#include "EngineSettings.h"

namespace vmcwm
{

// Split-band de-esser. Its reduction shares the total cap with the grid: the engine hands it
// the cap factor before every sample and reads the unscaled reduction back after it.
// The stage is transparent until its processing is built.
class DeEsser
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const DeEssSettings& newSettings) noexcept { settings = newSettings; }
    void setCapScale (float scale) noexcept;
    float appliedCapScale() const noexcept { return capScale; }
    void process (float& left, float& right) noexcept;

    // Current reduction in dB before the cap scales it.
    float reductionDb = 0.0f;

private:
    DeEssSettings settings;
    double sampleRate = 48000.0;
    float capScale = 1.0f;
};

} // namespace vmcwm
