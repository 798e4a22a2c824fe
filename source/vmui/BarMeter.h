#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vmui
{

// Flat bar filling in proportion to value within [minimum, maximum], with an optional marker tick.
// The owner writes the members and calls repaint().
class BarMeter : public juce::Component
{
public:
    BarMeter();

    void paint (juce::Graphics& g) override;

    // 0: vertical from the bottom; 1: horizontal from the left; other: horizontal from zero towards the value.
    juce::int32 mode = 1;
    float minimum = 0.0f;
    float maximum = 24.0f;
    float value = -1000.0f;
    float markerValue = 0.0f;
    bool showMarker = false;
    // Fully transparent (any RGB) means the look-and-feel's accent.
    juce::Colour fillColour = juce::Colours::transparentBlack;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BarMeter)
};

} // namespace vmui
