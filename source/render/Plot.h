#pragma once

#include "RenderJob.h"

#include <juce_graphics/juce_graphics.h>

namespace vmcwm::render
{

// The file's per-band attenuation as a heat map: time across, grid harmonics up, deeper cuts
// brighter, with axes, a colour scale and the file's name. Software-rendered, no display needed.
juce::Image plotImage (const FileReport& file);

// Writes plotImage as PNG into `png` and commits it; false with `error` set if it cannot be
// written (an old file of that name is then kept).
bool writePlot (const FileReport& file, OutputFile& png, juce::String& error);

// The plot path for one input: `requested` itself for a single input, else with "-NAME" of the
// input added before the extension.
juce::File plotPathFor (const juce::File& requested, const juce::File& input, bool severalInputs);

} // namespace vmcwm::render
