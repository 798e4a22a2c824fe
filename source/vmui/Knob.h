#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vmui
{

// A juce::Slider whose drag covers the full range in 220 px, or 1320 px with Shift held.
class Slider : public juce::Slider
{
public:
    static constexpr int dragPixels = 220;
    static constexpr int fineDragPixels = 1320;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
};

// Rotary dial bound to one parameter, with its value box under it and a caption at the bottom.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& label,
          const juce::String& suffix);

    void resized() override;
    void paint (juce::Graphics& g) override;

    bool isAttached() const noexcept { return attachment != nullptr; }

private:
    juce::String label;

public:
    Slider slider;

private:
    // Declared after the slider, so it goes first.
    std::unique_ptr<juce::SliderParameterAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

} // namespace vmui
