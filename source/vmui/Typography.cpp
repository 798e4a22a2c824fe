/*
 * Builds the kit's fonts from font data compiled into the binary and draws its two standard text
 * forms. Each font request picks a face, fetches the shared typeface and wraps it in a new Font
 * with the wanted height and letter spacing. The label and heading functions get their fonts the
 * same way, so they match text drawn elsewhere with textFont.
 */
#include "Typography.h"

#include "Palette.h"
#include "VmuiFontData.h"

#include <array>

namespace vmui
{

namespace
{

    // These values index the array in typeface, so both must keep the same order.
    enum Face
    {
        textRegular,
        textBold,
        displayMedium,
        displayBold
    };

    juce::Typeface::Ptr load (const char* data, int size)
    {
        return juce::Typeface::createSystemTypefaceFor (data, static_cast<size_t> (size));
    }

    // Created once, on first use from any thread; released when the module unloads.
    const juce::Typeface::Ptr& typeface (Face face)
    {
        static const std::array<juce::Typeface::Ptr, 4> faces {
            load (VmuiFontData::NotoSansJPRegular_ttf, VmuiFontData::NotoSansJPRegular_ttfSize),
            load (VmuiFontData::NotoSansJPBold_ttf, VmuiFontData::NotoSansJPBold_ttfSize),
            load (VmuiFontData::SpaceGroteskMedium_ttf, VmuiFontData::SpaceGroteskMedium_ttfSize),
            load (VmuiFontData::SpaceGroteskBold_ttf, VmuiFontData::SpaceGroteskBold_ttfSize),
        };
        return faces[static_cast<size_t> (face)];
    }

    // Stands in for JUCE 8's FontOptions (typeface, height, kerning), which JUCE 7 lacks.
    juce::Font fontFrom (const juce::Typeface::Ptr& face, float height, float kerning)
    {
        juce::Font font (face);
        // Height and kerning belong to this Font alone; the shared typeface is untouched.
        font.setHeight (height);
        font.setExtraKerningFactor (kerning);
        return font;
    }

} // namespace

juce::Font displayFont (float height, bool bold, float kerning)
{
    return fontFrom (typeface (bold ? displayBold : displayMedium), height, kerning);
}

juce::Font textFont (float height, bool bold, float kerning)
{
    return fontFrom (typeface (bold ? textBold : textRegular), height, kerning);
}

void drawLabel (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                juce::Justification justification, juce::Colour colour, float height)
{
    g.setColour (colour);
    // Spacing scales with height: at 11.5 px, 0.14 adds about 1.6 px per character.
    g.setFont (textFont (height, false, 0.14f));
    g.drawText (text.toUpperCase(), area, justification, false);
}

void drawSectionHeading (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area)
{
    const auto font = textFont (13.0f, true, 0.18f);
    // Converted before measuring, since capitals differ in width and the rule's start depends on
    // the drawn text.
    const auto upper = text.toUpperCase();

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, upper, 0.0f, 0.0f);
    const auto textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();

    g.setColour (Palette::ink);
    g.setFont (font);
    g.drawText (upper, area.withWidth (std::max (0.0f, textWidth + 2.0f)), juce::Justification::centredLeft, false);

    // In a 200 px area starting at 0, an 80 px heading gets a rule from 92 to 200; a 190 px
    // heading would start it at 202, so none is drawn.
    const auto ruleStart = area.getX() + textWidth + 12.0f;
    if (area.getRight() > ruleStart)
    {
        // Half-transparent ink. The cast selects the 0 to 255 overload; a plain int would be
        // ambiguous with the float one.
        g.setColour (Palette::ink.withAlpha (static_cast<juce::uint8> (128)));
        g.fillRect (juce::Rectangle<float> (ruleStart, area.getCentreY(), area.getRight() - ruleStart, 1.0f));
    }
}

} // namespace vmui
