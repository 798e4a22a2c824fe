/*
 * Paints one value with its unit, caption and label from stored strings. The setters only store
 * text and ask for a repaint, so measuring and layout all happen in paint. Rows are handed out
 * from the bottom up: in a component that is too short the value area shrinks to nothing first,
 * then the caption row, and the label goes last.
 */
#include "Readout.h"

#include "LookAndFeel.h"
#include "Palette.h"
#include "Typography.h"

namespace vmui
{

Readout::Readout (const juce::String& labelText, float valueFontHeight)
    : label (labelText), valueHeight (valueFontHeight)
{
    // Display only: mouse clicks pass through to whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

void Readout::setValue (const juce::String& value, const juce::String& unit)
{
    if (value == valueText && unit == unitText)
        return;
    valueText = value;
    unitText = unit;
    repaint();
}

void Readout::setCaption (const juce::String& caption)
{
    if (caption == captionText)
        return;
    captionText = caption;
    repaint();
}

void Readout::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    // From the bottom: label (18 px), caption line (18 px), then the value area above.
    const auto labelHeight = std::min (h, 18.0f);
    const auto above = h - labelHeight;
    const auto captionHeight = std::min (above, 18.0f);
    // At 80 px high the label starts at 62 and the value area ends at 44; at 30 px the caption row
    // gets 12 and the value area 0. The caption row is reserved even without a caption, so the
    // value does not jump when one appears.
    const auto valueBottom = above - captionHeight;

    drawLabel (g, label, { 0.0f, above, w, labelHeight }, juce::Justification::centredLeft, Palette::inkSoft, 11.5f);

    if (captionText.isNotEmpty())
    {
        g.setColour (Palette::inkSoft);
        g.setFont (displayFont (12.5f, false, 0.0f));
        g.drawText (captionText, juce::Rectangle<float> (0.0f, valueBottom, w, captionHeight),
                    juce::Justification::centredLeft);
    }

    const auto valueFont = displayFont (valueHeight, true, 0.0f);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (valueFont, valueText, 0.0f, 0.0f);
    // Width of the whole line, spaces included, not limited to the component; the unit and the bar
    // below clamp it themselves.
    const auto textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
    g.setColour (Palette::ink);
    g.setFont (valueFont);
    g.drawText (valueText, juce::Rectangle<float> (0.0f, 0.0f, w, valueBottom), juce::Justification::bottomLeft, false);

    if (unitText.isNotEmpty())
    {
        // The unit's box ends a little higher, lifting its baseline just above the value's.
        g.setColour (Palette::inkSoft);
        g.setFont (displayFont (13.5f, false, 0.0f));
        g.drawText (unitText,
                    juce::Rectangle<float> (textWidth + 6.0f, 0.0f, std::max (0.0f, w - textWidth - 6.0f),
                                            std::max (0.0f, valueBottom - 0.12f * valueHeight)),
                    juce::Justification::bottomLeft);
    }

    if (underlined)
    {
        g.setColour (accentOf (*this));
        g.fillRect (juce::Rectangle<float> (0.0f, valueBottom + 1.0f, std::min (w, textWidth), 3.0f));
    }
}

} // namespace vmui
