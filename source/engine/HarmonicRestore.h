#pragma once

#include "EngineSettings.h"

namespace vmcwm
{

// Harmonic restore: refills the top octave from the band below it.
// The stage is transparent until its processing is built.
class HarmonicRestore
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const RestoreSettings& newSettings) noexcept { settings = newSettings; }
    void process (float& left, float& right) noexcept;

private:
    RestoreSettings settings;
    double sampleRate = 48000.0;
};

} // namespace vmcwm
