#pragma once

#include "EngineSettings.h"

namespace vmcwm
{

// Natural low-pass, 6 or 12 dB per octave.
// The stage is transparent until its processing is built.
class NaturalLowPass
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const LowPassSettings& newSettings) noexcept { settings = newSettings; }
    void process (float& left, float& right) noexcept;

private:
    LowPassSettings settings;
    double sampleRate = 48000.0;
};

} // namespace vmcwm
