#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace vmui
{

// Component property naming a button's colour role: "ink" (also when absent), "accent" or "danger".
inline constexpr const char* roleProperty = "vmRole";

juce::String roleOf (const juce::Component& component);
void setRole (juce::Component& component, const juce::String& role);

// The dial's eight tints of the accent, first (lightest cap tint) to eighth (disabled value arc).
std::array<juce::Colour, 8> dialShades (juce::Colour accent);

class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel (juce::Colour accentColour, juce::Colour accentInkColour);

    const juce::Colour accent;
    // Text drawn on accent fills.
    const juce::Colour accentInk;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    juce::Font getPopupMenuFont() override;
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;

    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

    juce::Font getLabelFont (juce::Label& label) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider) override;

private:
    void drawButtonLabel (juce::Graphics& g, juce::Button& button);
};

// The accent of the component's look-and-feel when it is the kit's, else ink.
juce::Colour accentOf (juce::Component& component);
// The colour of text on that accent: the kit's accentInk, else paper (text on ink).
juce::Colour accentInkOf (juce::Component& component);

} // namespace vmui
