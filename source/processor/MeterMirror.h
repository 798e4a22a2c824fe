#pragma once

#include "EngineMeters.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace vmcwm
{

// The processor's copy of EngineMeters for the editor: every value is an atomic of its own,
// with no lock or sequence counter, so a reader may see two successive blocks side by side.
struct MeterMirror
{
    MeterMirror() noexcept;

    // One relaxed store per value, in field order, then the sample rate.
    void store (const EngineMeters& m, double engineSampleRate) noexcept;
    // A plain copy of the current values, for readers on the message thread.
    EngineMeters load() const noexcept;

    std::array<std::atomic<float>, 2> inputPeakDb;
    std::array<std::atomic<float>, 2> outputPeakDb;
    std::array<std::atomic<float>, 2> inputRmsDb;
    std::array<std::atomic<float>, 2> outputRmsDb;
    std::atomic<float> inputLoudnessLufs;
    std::atomic<float> outputLoudnessLufs;
    std::atomic<float> gridHfReductionDb;
    std::atomic<float> deEsserReductionDb;
    std::atomic<float> totalHfReductionDb;
    std::atomic<float> totalCapDb;
    std::array<std::atomic<float>, maxGridBands> bandReductionDb;
    std::atomic<std::int32_t> bandCount;
    std::atomic<float> gridFundamentalHz;
    std::atomic<bool> transientDetected;
    std::atomic<bool> capEngaged;
    std::atomic<float> restoreAmountPercent;
    std::atomic<float> purityPercent;
    std::atomic<float> sampleRate;
};

} // namespace vmcwm
