#pragma once

#include "EngineMeters.h"
#include "EngineSettings.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace vmcwm
{

// The grid stage's subtractive mode: each grid line is estimated from the past and subtracted,
// so the music under and beside a line stays. Causal, no latency of its own.
//
// Per band (the same harmonics, in the same order, as GridEq's layout: Start Harmonic up to
// min (0.45 fs, 20 kHz)) and channel, a complex amplitude is measured on every block and averaged
// over the past; one gain per block shared by every band and both channels follows a comb gated by
// the music; a per-band limit keeps a line from ever being raised; a short average beside the long
// one restarts the estimate at a splice. The subtracted waveform moves smoothly from block to block.
//
// Fewer than two bands (very low rates) leave the signal untouched. Samples must be finite (the
// engine sanitises its input). No allocation or lock outside prepare().
class GridSubtractor
{
public:
    static constexpr std::int32_t maxBands = maxGridBands;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const GridSettings& newSettings) noexcept; // gridF0 and gridStart; gridOn is the engine's

    // Both channels in place.
    void processBlock (float* left, float* right, int numFrames) noexcept;

    // Level taken out of band `index` (dB, >= 0): the line's level before over after subtraction,
    // on the band's recent signal. 0 outside the laid-out bands.
    float bandSubtractedDb (std::int32_t index) const noexcept;

    std::int32_t getBandCount() const noexcept { return bandCount; }
    double getFundamental() const noexcept { return f0; }

private:
    void layout() noexcept;

    GridSettings settings;
    double sampleRate = 48000.0;
    double f0 = 344.53125;
    std::int32_t firstHarmonic = 1;
    std::int32_t bandCount = 0;
    std::array<float, maxBands> subtractedDb {};
};

} // namespace vmcwm
