#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vmui
{

// Space Grotesk Medium, or Bold when bold; kerning is JUCE's extra kerning factor (em fraction).
juce::Font displayFont (float height, bool bold, float kerning);
// Noto Sans JP Regular, or Bold when bold.
juce::Font textFont (float height, bool bold, float kerning);

// Small caption in upper case, never shortened with an ellipsis.
void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                juce::Justification justification, juce::Colour colour, float height);

// Upper-case heading at the left of the area, followed by a faint rule to the right edge when there is room.
void drawSectionHeading (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area);

} // namespace vmui
