#pragma once

#include "EngineSettings.h"

namespace vmcwm
{

// Baxandall low and high shelves.
// The stage is transparent until its processing is built.
class BaxandallEq
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const EqSettings& newSettings) noexcept { settings = newSettings; }
    void process (float& left, float& right) noexcept;

private:
    EqSettings settings;
    double sampleRate = 48000.0;
};

} // namespace vmcwm
