#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vmui
{

// One large value with its unit, an optional caption line and a small label at the bottom.
class Readout : public juce::Component
{
public:
    Readout (const juce::String& label, float valueHeight);

    // Each repaints only when something shown changes.
    void setValue (const juce::String& value, const juce::String& unit);
    void setCaption (const juce::String& caption);

    const juce::String& getValueText() const noexcept { return valueText; }
    const juce::String& getUnitText() const noexcept { return unitText; }
    const juce::String& getCaptionText() const noexcept { return captionText; }

    void paint (juce::Graphics& g) override;

private:
    juce::String label;
    juce::String valueText { "-" };
    juce::String unitText;
    juce::String captionText;
    float valueHeight;

public:
    // Draws an accent bar under the value.
    bool underlined = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Readout)
};

} // namespace vmui
