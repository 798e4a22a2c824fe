#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vmcwm
{

// The host parameters in table order, each ID with the version that added it as its hint.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// presetName of 0..3, then "Custom": the entries of the preset choice and the preset box.
juce::StringArray presetNames();

} // namespace vmcwm
