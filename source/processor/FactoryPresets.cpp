#include "FactoryPresets.h"

#include "ParameterTable.h"

#include <cmath>

namespace vmcwm
{

namespace
{
    // Preset 0, "AI Stream Ready", is the record's defaults (and the parameters' defaults).
    EngineSettings sunoGridClean()
    {
        EngineSettings s;
        s.grid.gridBandwidth = 8.0f;
        s.grid.gridThreshold = 3.0f;
        s.grid.gridMaxCut = 18.0f;
        s.grid.gridSpeed = 1.2f;
        s.grid.gridHold = 45.0f;
        s.deEsser.deEssThreshold = -30.0f;
        s.deEsser.deEssFreq = 7200.0f;
        s.deEsser.deEssDepth = 7.0f;
        s.lowPass.lpfFreq = 16500.0f;
        s.transformer.transformerType = 0;
        s.transformer.transformerDrive = 15.0f;
        s.tape.tapeOn = false;
        s.tape.tapeDrive = 0.0f;
        s.totalCap = 12.0f;
        return s;
    }

    EngineSettings sibilanceFocus()
    {
        EngineSettings s;
        s.grid.gridStart = 3.0f;
        s.grid.gridBandwidth = 6.0f;
        s.grid.gridThreshold = 8.0f;
        s.grid.gridMaxCut = 8.0f;
        s.grid.gridSpeed = 0.8f;
        s.grid.gridHold = 80.0f;
        s.deEsser.deEssThreshold = -34.0f;
        s.deEsser.deEssFreq = 6500.0f;
        s.deEsser.deEssDepth = 11.0f;
        s.lowPass.lpfFreq = 17000.0f;
        s.lowPass.lpfSlope = 6;
        s.transformer.transformerDrive = 10.0f;
        s.tape.tapeOn = false;
        s.totalCap = 8.0f;
        return s;
    }

    EngineSettings analogMaster()
    {
        EngineSettings s;
        s.grid.gridOn = false;
        s.deEsser.deEssThreshold = -20.0f;
        s.deEsser.deEssFreq = 7500.0f;
        s.deEsser.deEssDepth = 3.0f;
        s.lowPass.lpfOn = false;
        s.lowPass.lpfFreq = 18000.0f;
        s.transformer.transformerDrive = 40.0f;
        s.tape.tapeSpeed = true;
        s.tape.tapeDrive = 35.0f;
        s.eq.eqLowFreq = 90.0f;
        s.eq.eqLowGain = 0.8f;
        s.eq.eqHighGain = 0.8f;
        s.totalCap = 12.0f;
        return s;
    }
} // namespace

EngineSettings presetSettings (int index) noexcept
{
    switch (index)
    {
    case 1:
        return sunoGridClean();
    case 2:
        return sibilanceFocus();
    case 3:
        return analogMaster();
    default:
        return EngineSettings {};
    }
}

bool settingsMatchPreset (const EngineSettings& current, const EngineSettings& preset) noexcept
{
    for (const auto& p : parameterTable)
    {
        if (p.presetTolerance < 0.0f || p.binding.read == nullptr)
            continue;
        if (! (std::abs (p.binding.read (current) - p.binding.read (preset)) <= p.presetTolerance))
            return false;
    }
    return true;
}

} // namespace vmcwm
