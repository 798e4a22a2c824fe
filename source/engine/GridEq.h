#pragma once

#include "EngineSettings.h"

#include <cstdint>

namespace vmcwm
{

// Grid dynamic EQ: one detector-driven narrow cut on each harmonic of the grid fundamental.
// Until the band bank is laid out the stage passes audio unchanged and reports no bands.
class GridEq
{
public:
    // Grid fundamentals by choice index; any index outside 0..2 gives the first one.
    static double fundamentalFor (std::int32_t index) noexcept;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const GridSettings& newSettings) noexcept;
    void setCapScale (float scale) noexcept;
    void process (float& left, float& right) noexcept;

    // Cut of band `index` as heard (cut x capScale), 0 outside the laid-out bands.
    float bandCut (std::int32_t index) const noexcept;

    // Readings (see the meters): fundamental in use, band count, transient flag and
    // the deepest cut at or above 4 kHz, unscaled and as heard.
    double f0 = 344.53125;
    std::int32_t bandCount = 0;
    bool transient = false;
    float highCut = 0.0f;
    float highCutShown = 0.0f;

private:
    GridSettings settings;
    double sampleRate = 48000.0;
    float capScale = 1.0f;
};

} // namespace vmcwm
