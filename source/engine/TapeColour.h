#pragma once

#include "EngineSettings.h"

namespace vmcwm
{

// Tape colour at two speeds.
// The stage is transparent until its processing is built.
class TapeColour
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const TapeSettings& newSettings) noexcept { settings = newSettings; }
    void process (float& left, float& right) noexcept;

private:
    TapeSettings settings;
    double sampleRate = 48000.0;
};

} // namespace vmcwm
