#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vmui
{

// On/off switch for a boolean parameter: a labelled box that fills when on.
class Toggle : public juce::ToggleButton
{
public:
    // role: "ink", "accent" or "danger" (the colour of the lit face).
    Toggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& buttonText,
            const juce::String& role);

    bool isAttached() const noexcept { return attachment != nullptr; }

private:
    std::unique_ptr<juce::ButtonParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Toggle)
};

// A row of adjoining buttons, one per choice of a choice parameter; only the selected one is lit.
class ChoiceSegment : public juce::Component
{
public:
    // Empty labels: the parameter's own choice names.
    ChoiceSegment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                   const juce::StringArray& labels);

    void resized() override;

    int getNumButtons() const noexcept { return buttons.size(); }
    juce::TextButton& getButton (int index) const { return *buttons.getUnchecked (index); }
    bool isAttached() const noexcept { return attachment != nullptr; }

private:
    juce::OwnedArray<juce::TextButton> buttons;
    std::unique_ptr<juce::ParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChoiceSegment)
};

} // namespace vmui
