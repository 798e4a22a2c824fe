#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vmui
{

// What a plug-in shows in its brand panel.
struct Product
{
    juce::Colour panelColour;
    // Every text, rule and the logo in the panel.
    juce::Colour inkColour;
    juce::String titleLine1;
    // May be empty: the title then takes one line.
    juce::String titleLine2;
    // Shown in upper case.
    juce::String subtitle;
    // Optional; paints the logo into the area in the given colour.
    std::function<void (juce::Graphics&, juce::Rectangle<float>, juce::Colour)> drawLogo;
};

// The coloured column at the window's left edge: maker, title, subtitle, logo.
class BrandPanel : public juce::Component
{
public:
    explicit BrandPanel (Product productToShow);

    void paint (juce::Graphics& g) override;

    Product product;
    // The small window layout: smaller mark and title, set by the owner (which repaints).
    bool compact = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrandPanel)
};

} // namespace vmui
