#pragma once

#include "RenderJob.h"

namespace vmcwm::render
{

// What was asked of the processor, for the report's head.
struct RunDescription
{
    juce::String stateFile;
    juce::String presetName;
    juce::StringArray assignments;        // as typed
    juce::StringArray parameterValues;    // "ID=VALUE" of every parameter after the set-up, as displayed
};

// The whole run as JSON: the set-up, then one object per input (failed ones with their error).
juce::String reportJson (const RunDescription& run, const std::vector<FileReport>& files,
                         const std::vector<juce::File>& plots);

// A few lines a person reads after a render.
juce::String summaryText (const FileReport& file);

} // namespace vmcwm::render
