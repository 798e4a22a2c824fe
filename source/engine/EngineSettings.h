#pragma once

#include <cstdint>

namespace vmcwm
{

// Each stage's setSettings takes its own group; the record is the groups laid end to end,
// with the four values the frame reads itself (bypass, deltaListen, outputTrim, totalCap).
// Every value is in its parameter's own unit.

struct DeClipSettings
{
    bool deClip = false;
    float deClipThreshold = 0.97f;   // detection level, linear full scale
    float deClipTolerance = 0.002f;  // flatness tolerance, linear
    std::int32_t deClipMaxRun = 120; // forward search limit, samples

    bool operator== (const DeClipSettings&) const = default;
};

// How the grid stage takes the comb out: peaking cuts on the harmonics, or each line estimated
// and subtracted.
inline constexpr std::int32_t gridModeCut = 0, gridModeSubtract = 1;

struct GridSettings
{
    bool gridOn = true;
    std::int32_t gridF0 = 0;
    float gridStart = 1.0f;
    bool gridFixedBandwidth = true;
    float gridBandwidth = 10.0f; // Hz
    float gridQ = 40.0f;
    float gridThreshold = 4.0f; // dB
    float gridMaxCut = 12.0f;   // dB
    float gridSpeed = 1.0f;
    float gridHold = 60.0f;    // ms
    std::int32_t gridMode = 0; // gridModeCut or gridModeSubtract

    bool operator== (const GridSettings&) const = default;
};

struct DeEssSettings
{
    bool deEssOn = true;
    float deEssThreshold = -24.0f; // dB
    float deEssFreq = 7000.0f;     // Hz
    float deEssDepth = 5.0f;       // dB

    bool operator== (const DeEssSettings&) const = default;
};

struct LowPassSettings
{
    bool lpfOn = true;
    float lpfFreq = 16000.0f;   // Hz
    std::int32_t lpfSlope = 12; // dB per octave: 6 or 12

    bool operator== (const LowPassSettings&) const = default;
};

struct TransformerSettings
{
    bool transformerOn = true;
    std::int32_t transformerType = 1;
    float transformerDrive = 25.0f; // percent

    bool operator== (const TransformerSettings&) const = default;
};

struct TapeSettings
{
    bool tapeOn = true;
    bool tapeSpeed = false;  // false: 15 IPS, true: 30 IPS
    float tapeDrive = 20.0f; // percent

    bool operator== (const TapeSettings&) const = default;
};

struct EqSettings
{
    bool eqOn = true;
    float eqLowFreq = 100.0f;    // Hz
    float eqLowGain = 0.0f;      // dB
    float eqHighFreq = 10000.0f; // Hz
    float eqHighGain = 0.0f;     // dB

    bool operator== (const EqSettings&) const = default;
};

struct RestoreSettings
{
    bool restoreOn = false;
    float restoreAmount = 35.0f; // percent

    bool operator== (const RestoreSettings&) const = default;
};

struct EngineSettings
{
    bool bypass = false;
    bool deltaListen = false;
    DeClipSettings deClipper;
    float outputTrim = 0.0f; // dB
    float totalCap = 10.0f;  // dB
    GridSettings grid;
    DeEssSettings deEsser;
    LowPassSettings lowPass;
    TransformerSettings transformer;
    TapeSettings tape;
    EqSettings eq;
    RestoreSettings restore;

    bool operator== (const EngineSettings&) const = default;
};

} // namespace vmcwm
