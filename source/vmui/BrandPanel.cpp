/*
 * Paints a brand column from one Product: background, right-hand rule, sideways text, maker lines,
 * title, subtitle and an optional logo. The compact flag is read on each paint and swaps sizes and
 * top offsets, while widths follow the component. The subtitle's place depends on the number of
 * title lines, so it is worked out after them.
 */
#include "BrandPanel.h"

#include "Typography.h"

namespace vmui
{

BrandPanel::BrandPanel (Product productToShow) : product (std::move (productToShow))
{
    setInterceptsMouseClicks (false, false);
}

void BrandPanel::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const bool c = compact;
    const auto ink = product.inkColour;
    const auto left = juce::Justification::centredLeft;

    g.fillAll (product.panelColour);

    g.setColour (ink.withAlpha (static_cast<juce::uint8> (217)));
    g.fillRect (juce::Rectangle<float> (w - 30.0f, 20.0f, 1.4f, h - 40.0f));

    {
        // Runs downwards along the right edge, the tops of its letters facing the edge.
        juce::Graphics::ScopedSaveState saved (g);
        // The quarter turn makes the text's x run down and its y run left, so the 200 by 13 box
        // covers x from w - 22 to w - 9, between the rule and the edge.
        g.addTransform (
            juce::AffineTransform::rotation (juce::MathConstants<float>::halfPi).translated (w - 9.0f, 22.0f));
        g.setColour (ink);
        g.setFont (textFont (10.5f, false, 0.28f));
        g.drawText ("VERIMOUNT PLUGINS", juce::Rectangle<float> (0.0f, 0.0f, 200.0f, 13.0f), left);
    }

    // Leaving the scope brought back the ink with alpha 217, so full ink is set again.
    g.setColour (ink);
    g.setFont (displayFont (c ? 25.0f : 29.0f, true, 0.06f));
    g.drawText ("VERIMOUNT", juce::Rectangle<float> (22.0f, c ? 20.0f : 26.0f, w - 52.0f, 34.0f), left);

    g.setFont (textFont (10.5f, false, 0.26f));
    g.drawText ("STUDIO SIGNAL WORKS", juce::Rectangle<float> (22.0f, c ? 52.0f : 62.0f, w - 62.0f, 12.0f), left);

    g.fillRect (juce::Rectangle<float> (22.0f, c ? 74.0f : 86.0f, w - 62.0f, 1.5f));

    const auto titleHeight = c ? 27.0f : 34.0f;
    const auto top = c ? 92.0f : 112.0f;
    // At full size the step is 38.08, so a second line starts at 150.08 and the subtitle at
    // 198.16, or at 160.08 after a single line.
    const auto lineStep = 1.12f * titleHeight;
    g.setFont (textFont (titleHeight, true, 0.0f));
    g.drawText (product.titleLine1, juce::Rectangle<float> (22.0f, top, w - 42.0f, 1.2f * titleHeight), left);
    float lines = 1.0f;
    if (product.titleLine2.isNotEmpty())
    {
        g.drawText (product.titleLine2, juce::Rectangle<float> (22.0f, top + lineStep, w - 42.0f, 1.2f * titleHeight),
                    left);
        lines = 2.0f;
    }

    g.setFont (textFont (10.5f, false, 0.12f));
    g.drawText (product.subtitle.toUpperCase(),
                juce::Rectangle<float> (22.0f, top + lineStep * lines + 10.0f, w - 52.0f, 14.0f), left);

    // Calling an empty std::function throws, so it is tested first.
    if (product.drawLogo && h > 360.0f)
        product.drawLogo (g, { 22.0f, h - 150.0f, 80.0f, 80.0f }, ink);
}

} // namespace vmui
