#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vmcwm
{

// The 36 host parameters in table order, every ID with version hint 1.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// presetName of 0..3, then "Custom": the entries of the preset choice and the preset box.
juce::StringArray presetNames();

} // namespace vmcwm
