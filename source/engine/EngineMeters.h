#pragma once

#include <array>
#include <cstdint>

namespace vmcwm
{

inline constexpr int maxGridBands = 240;

// Values the engine publishes after every block. Cuts and reductions are positive dB.
// The initialisers are the rest values written at construction and by reset.
struct EngineMeters
{
    std::array<float, 2> inputPeakDb { -140.0f, -140.0f };
    std::array<float, 2> outputPeakDb { -140.0f, -140.0f };
    std::array<float, 2> inputRmsDb { -140.0f, -140.0f };
    std::array<float, 2> outputRmsDb { -140.0f, -140.0f };
    float inputLoudnessLufs = -120.0f;
    float outputLoudnessLufs = -120.0f;
    float gridHfReductionDb = 0.0f;
    float deEsserReductionDb = 0.0f;
    float totalHfReductionDb = 0.0f;
    float totalCapDb = 10.0f;
    std::array<float, maxGridBands> bandReductionDb {};
    std::int32_t bandCount = 0;
    float gridFundamentalHz = 344.53125f;
    bool transientDetected = false;
    bool capEngaged = false;
    float restoreAmountPercent = 0.0f;
    float purityPercent = 0.0f;

    bool operator== (const EngineMeters&) const = default;
};

} // namespace vmcwm
