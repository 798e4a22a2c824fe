#pragma once

#include "EngineSettings.h"

#include <cstdint>
#include <vector>

namespace vmcwm
{

// First stage of the chain: a fixed 128-sample look-ahead over two rings of raw input.
// The output is always the input of lookAhead frames ago, so switching the repair never
// moves the audio in time. A flat-topped run (the plateau hard clipping leaves) is rebuilt
// sample by sample as a cubic Hermite curve between the good samples on either side, always
// from the raw samples, so every sample of one run lies on the same curve. With the repair off
// the stage is an exact delay.
class DeClipper
{
public:
    static constexpr std::int32_t lookAhead = 128;
    static constexpr std::int32_t ringLength = 320; // > lookAhead + 130 behind + 1

    void prepare (double sampleRate);
    void reset() noexcept;
    void setSettings (const DeClipSettings& newSettings) noexcept { settings = newSettings; }

    // In: the raw input frame. Out: the frame of lookAhead samples ago.
    void process (float& left, float& right) noexcept;

private:
    float outputSample (const std::vector<float>& ring, std::int32_t centre) const noexcept;

    DeClipSettings settings;
    std::int32_t writePos = 0;
    std::vector<float> ringLeft, ringRight;
};

} // namespace vmcwm
