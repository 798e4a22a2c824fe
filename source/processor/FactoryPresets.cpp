/*
 * Builds a factory preset's record as the defaults plus a short list of overrides, and tells
 * whether another record still matches it. Both go through parameterTable: set() turns an ID into
 * a row index at compile time, presetSettings() writes raw values through that row's binding, and
 * settingsMatchPreset() reads both records through the bindings. A row with a negative
 * presetTolerance takes part in neither.
 */
#include "FactoryPresets.h"

#include "ParameterTable.h"

#include <array>
#include <cmath>
#include <span>

namespace vmcwm
{

namespace
{
    // A preset's settings that differ from the defaults, by parameter and raw value (plain value,
    // 0/1 or choice index), written through the parameter's own binding.
    struct PresetValue
    {
        // Row in parameterTable. set() has already checked it, so presetSettings() indexes with it
        // directly.
        int parameter = -1;
        float raw = 0.0f;
    };

    consteval PresetValue set (const char* id, float raw)
    {
        const int index = paramIndex (id);
        // Fails to compile for an ID that is not a preset parameter.
        if (index < 0 || parameterTable[static_cast<std::size_t> (index)].presetTolerance < 0.0f)
            throw "not a preset parameter";
        return { index, raw };
    }

    // Preset 0, "AI Stream Ready", is the record's defaults (and the parameters' defaults).
    // clang-format off
    constexpr PresetValue sunoGridClean[] = {
        set ("gridBandwidth", 8.0f), set ("gridThreshold", 3.0f), set ("gridMaxCut", 18.0f), set ("gridSpeed", 1.2f),
        set ("gridHold", 45.0f),
        set ("deEssThreshold", -30.0f), set ("deEssFreq", 7200.0f), set ("deEssDepth", 7.0f),
        set ("lpfFreq", 16500.0f),
        set ("transformerType", 0.0f), set ("transformerDrive", 15.0f),
        set ("tapeOn", 0.0f), set ("tapeDrive", 0.0f),
        set ("totalCap", 12.0f),
    };

    constexpr PresetValue sibilanceFocus[] = {
        set ("gridStart", 3.0f), set ("gridBandwidth", 6.0f), set ("gridThreshold", 8.0f), set ("gridMaxCut", 8.0f),
        set ("gridSpeed", 0.8f), set ("gridHold", 80.0f),
        set ("deEssThreshold", -34.0f), set ("deEssFreq", 6500.0f), set ("deEssDepth", 11.0f),
        set ("lpfFreq", 17000.0f), set ("lpfSlope", 0.0f),
        set ("transformerDrive", 10.0f),
        set ("tapeOn", 0.0f),
        set ("totalCap", 8.0f),
    };

    // lpfFreq is written although lpfOn is 0: the record carries both, and settingsMatchPreset()
    // weighs each row by itself, whatever the switches say.
    constexpr PresetValue analogMaster[] = {
        set ("gridOn", 0.0f),
        set ("deEssThreshold", -20.0f), set ("deEssFreq", 7500.0f), set ("deEssDepth", 3.0f),
        set ("lpfOn", 0.0f), set ("lpfFreq", 18000.0f),
        set ("transformerDrive", 40.0f),
        set ("tapeSpeed", 1.0f), set ("tapeDrive", 35.0f),
        set ("eqLowFreq", 90.0f), set ("eqLowGain", 0.8f), set ("eqHighGain", 0.8f),
        set ("totalCap", 12.0f),
    };
    // clang-format on

    constexpr std::array<std::span<const PresetValue>, numFactoryPresets> factoryPresets {
        std::span<const PresetValue> {}, sunoGridClean, sibilanceFocus, analogMaster
    };
} // namespace

EngineSettings presetSettings (int index) noexcept
{
    // Starting from a fresh record is what lets the lists stay short: a setting missing from a
    // list keeps its default, never the value of a preset loaded earlier.
    EngineSettings s;
    if (index > 0 && index < numFactoryPresets)
        for (const auto& v : factoryPresets[static_cast<std::size_t> (index)])
            parameterTable[static_cast<std::size_t> (v.parameter)].binding.write (s, v.raw);
    return s;
}

bool settingsMatchPreset (const EngineSettings& current, const EngineSettings& preset) noexcept
{
    for (const auto& p : parameterTable)
    {
        if (p.presetTolerance < 0.0f || p.binding.read == nullptr)
            continue;
        // Written as a negated <= so that a NaN in either record counts as a mismatch; a plain >
        // would let it through. The limit itself still matches: with a tolerance of 0.5, 40
        // against 40.5 passes and 40 against 41 does not.
        if (! (std::abs (p.binding.read (current) - p.binding.read (preset)) <= p.presetTolerance))
            return false;
    }
    return true;
}

} // namespace vmcwm
