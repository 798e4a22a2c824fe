/*
 * Binds a rotary slider to one plug-in parameter and lets Shift slow the drag, even when it is
 * pressed or released midway. The constructor sets up the slider, then attaches it to the
 * parameter found by id; with an unknown id the slider stays unattached. resized gives the slider
 * all but a bottom strip, and paint draws the caption there, where the slider does not cover it.
 */
#include "Knob.h"

#include "Palette.h"
#include "Typography.h"

namespace vmui
{

namespace
{

    int dragPixelsFor (const juce::ModifierKeys& mods)
    {
        return mods.isShiftDown() ? Slider::fineDragPixels : Slider::dragPixels;
    }

} // namespace

void Slider::mouseDown (const juce::MouseEvent& e)
{
    // Set before the base call, so the drag begins at the rate for the modifiers held now: 22 px
    // covers a tenth of the range, or a sixtieth with Shift.
    setMouseDragSensitivity (dragPixelsFor (e.mods));
    juce::Slider::mouseDown (e);
}

void Slider::mouseDrag (const juce::MouseEvent& e)
{
    // The base handles this movement at the old rate first, so the restart below begins from an
    // up-to-date value.
    juce::Slider::mouseDrag (e);

    const auto pixels = dragPixelsFor (e.mods);
    if (pixels != getMouseDragSensitivity() && isEnabled())
    {
        // JUCE measures a drag from where it started, so a new sensitivity alone would make the value jump;
        // the drag restarts here instead and carries on from the current value at the new rate.
        setMouseDragSensitivity (pixels);
        juce::Slider::mouseDown (e);
    }
}

Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& labelText,
            const juce::String& suffix)
    : label (labelText)
{
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 96, 20);
    // 270 degrees, from 7:30 clockwise to 4:30, with the gap at the bottom.
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi, 2.75f * juce::MathConstants<float>::pi, true);
    slider.setMouseDragSensitivity (Slider::dragPixels);
    slider.setPopupDisplayEnabled (false, false, nullptr, 2000);
    slider.setScrollWheelEnabled (true);
    addAndMakeVisible (slider);

    if (auto* parameter = state.getParameter (parameterId))
    {
        attachment = std::make_unique<juce::SliderParameterAttachment> (*parameter, slider, nullptr);
        // getDefaultValue is normalised while the slider works in the parameter's units, so 0.5 on
        // a linear 0 to 24 range becomes 12.
        const auto normalisedDefault = juce::jlimit (0.0f, 1.0f, parameter->getDefaultValue());
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (normalisedDefault),
                                          juce::ModifierKeys::altModifier);
        slider.setTooltip (parameter->getName (64) +
                           "  |  Shift+drag: fine   Click value: type   Double-click: default");
    }

    if (suffix.isNotEmpty())
        slider.setTextValueSuffix (" " + suffix);
}

void Knob::resized()
{
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, getWidth(), 21);
    // At a height of 100 the slider takes 81, its lowest 21 for the value box, and the caption
    // starts at 82; the min keeps the height from going negative.
    slider.setBounds (0, 0, getWidth(), getHeight() - std::min (getHeight(), 19));
}

void Knob::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto captionHeight = std::min (h, 18.0f);
    drawLabel (g, label, { 0.0f, h - captionHeight, w, captionHeight }, juce::Justification::centred, Palette::inkSoft,
               11.5f);
}

} // namespace vmui
