#pragma once

#include "EngineSettings.h"

namespace vmcwm
{

// Transformer colour in three voicings.
// The stage is transparent until its processing is built.
class TransformerColour
{
public:
    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const TransformerSettings& newSettings) noexcept { settings = newSettings; }
    void process (float& left, float& right) noexcept;

private:
    TransformerSettings settings;
    double sampleRate = 48000.0;
};

} // namespace vmcwm
