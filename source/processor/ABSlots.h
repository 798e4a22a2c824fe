#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <vector>

namespace vmcwm
{

struct SlotEntry
{
    juce::String paramId;
    float value = 0.0f; // normalised 0..1
};

// Two comparison snapshots, A and B, of every parameter's normalised value except the excluded
// ones (bypass). The active slot is the one the current settings belong to. Message thread only.
class ABSlots
{
public:
    ABSlots();

    // Stores the current value of every ranged, non-excluded parameter, in parameter order, into
    // the active slot and marks it valid.
    void captureActive (juce::AudioProcessorValueTreeState& parameters);

    // Switches to slot `index` (clamped to 0..1): the settings being left are captured, a slot
    // visited for the first time starts as a copy of them, and the target's values are pushed to
    // the parameters, one gesture per parameter that actually changes.
    void select (int index, juce::AudioProcessorValueTreeState& parameters);

    // Captures the active slot and copies it over the other one; nothing else changes.
    void copyActiveToOther (juce::AudioProcessorValueTreeState& parameters);

    juce::StringArray excludedIds;
    std::array<std::vector<SlotEntry>, 2> slots;
    std::array<bool, 2> valid { false, false };
    juce::int32 active = 0;
};

} // namespace vmcwm
