#pragma once

#include "EngineSettings.h"

namespace vmcwm
{

// The record of factory preset `index` (0 to 3; any other index gives preset 0). Only the
// parameters the parameter table marks as preset parameters are meant; the rest keep the
// record's defaults and are never written or compared.
EngineSettings presetSettings (int index) noexcept;

// True when every preset parameter of `current` lies within its tolerance of `preset`.
bool settingsMatchPreset (const EngineSettings& current, const EngineSettings& preset) noexcept;

} // namespace vmcwm
