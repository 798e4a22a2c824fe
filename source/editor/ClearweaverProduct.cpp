#include "ClearweaverProduct.h"

#include "Palette.h"

namespace
{
// Nine thin bars, tall, short, tall, three times over, standing on a rule: a comb with a notch in every third tooth.
void drawMark (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    g.setColour (colour);
    const auto base = area.getY() + 0.72f * area.getHeight();
    for (int i = 0; i < 9; ++i)
    {
        const auto height = i % 3 == 1 ? 6.0f : 26.0f;
        g.fillRect (
            juce::Rectangle<float> (area.getX() + 4.0f + static_cast<float> (i) * (area.getWidth() - 10.0f) / 8.0f,
                                    base - height, 1.8f, height));
    }
    g.drawLine (area.getX() + 2.0f, base + 4.0f, area.getRight() - 2.0f, base + 4.0f, 2.0f);
}

} // namespace

vmui::Product clearweaverProduct()
{
    vmui::Product product;
    product.panelColour = vmui::Palette::ochre;
    product.inkColour = vmui::Palette::ink;
    product.titleLine1 = "Clearweaver";
    product.titleLine2 = "Mastering";
    product.subtitle = juce::String::fromUTF8 ("Restoration \xc2\xb7 mastering");
    product.drawLogo = drawMark;
    return product;
}
