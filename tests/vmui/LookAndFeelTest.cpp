/*
 * Checks the kit's drawing by rendering widgets and drawing functions into small images, then
 * comparing single pixels or pixel counts with palette colours. The button, combo box, tooltip and
 * menu tests share the look-and-feel of KitFixture, while the font, heading and shade tests call
 * free functions and need none. Faces and outlines are probed at fixed points where the colour is
 * flat. Text is judged by counting pixels close to its colour, because the antialiased edges of
 * letters take mixed colours.
 */
#include "VmuiTestSupport.h"

using namespace vmui;
using namespace vmui::test;

namespace
{

// Expected colour of a translucent tint over an opaque base, with alpha in 0..255: 31 lets about
// 12 % of the tint through, 56 about 22 %.
juce::Colour over (juce::Colour base, juce::Colour top, int alpha)
{
    // The cast picks the 8-bit overload of withAlpha; a plain int would be ambiguous between that
    // one and the float one, which takes 0..1.
    return base.overlaidWith (top.withAlpha (static_cast<juce::uint8> (alpha)));
}

} // namespace

TEST (Fonts, FamiliesStylesHeightAndKerning)
{
    struct Case
    {
        juce::Font font;
        const char *family, *style;
        float height, kerning;
    };
    // Space Grotesk Medium names itself as a family of its own, with the style "Regular".
    for (const auto& c : { Case { displayFont (13.0f, false, 0.06f), "Space Grotesk Medium", "Regular", 13.0f, 0.06f },
                           Case { displayFont (29.0f, true, 0.0f), "Space Grotesk", "Bold", 29.0f, 0.0f },
                           Case { textFont (11.5f, false, 0.14f), "Noto Sans JP", "Regular", 11.5f, 0.14f },
                           Case { textFont (34.0f, true, 0.18f), "Noto Sans JP", "Bold", 34.0f, 0.18f } })
    {
        SCOPED_TRACE (juce::String (c.family) + " " + c.style);
        EXPECT_EQ (c.font.getTypefaceName(), c.family);
        // The style is read from the resolved typeface, so a fallback face with another style
        // would show up here.
        EXPECT_EQ (c.font.getTypefacePtr()->getStyle(), c.style);
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), c.kerning);
    }
    // One typeface per face, shared by every font made from it.
    EXPECT_EQ (displayFont (10.0f, true, 0.0f).getTypefacePtr(), displayFont (20.0f, true, 0.3f).getTypefacePtr());
}

TEST (Fonts, SubsetsCoverTheProductsCharacters)
{
    // Besides ASCII the texts use the middle dot, the em dash, the ellipsis of shortened text and the minus sign.
    const auto text = juce::String ("Az09 %+-/()|:.,'\"&") + juce::String::charToString (0x00b7) +
                      juce::String::charToString (0x2014) + juce::String::charToString (0x2026) +
                      juce::String::charToString (0x2212) + juce::String::charToString (0x00d7);
    for (const auto& font : { displayFont (12.0f, false, 0.0f), displayFont (12.0f, true, 0.0f),
                              textFont (12.0f, false, 0.0f), textFont (12.0f, true, 0.0f) })
    {
        // getGlyphPositions fills these with one glyph number per character and the x offsets; the
        // offsets are not examined.
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        font.getTypefacePtr()->getGlyphPositions (text, glyphs, offsets);
        // The loop uses the glyph index to look up the character, which is right only if both
        // counts agree, so a mismatch ends the test.
        ASSERT_EQ (glyphs.size(), text.length());
        // Glyph 0 is the font's "missing character" box, hence the test for numbers above 0.
        for (int i = 0; i < glyphs.size(); ++i)
            EXPECT_GT (glyphs[i], 0) << font.getTypefaceName() << " " << font.getTypefaceStyle() << " lacks U+"
                                     << juce::String::toHexString (static_cast<int> (text[i]));
    }
}

// Renders toggles at one fixed size, so that the probe points and the text area below can be
// derived from w and h.
struct ButtonLook : KitFixture
{
    static constexpr int w = 120, h = 30;

    // Builds a fresh toggle for each call, so no state leaks from one case to the next.
    juce::Image renderToggle (const juce::String& role, bool on, bool enabled,
                              juce::Button::ButtonState state = juce::Button::buttonNormal)
    {
        Toggle toggle (processor.state, "power", "BYPASS", role);
        toggle.setSize (w, h);
        // An empty role stands for a button without the property at all, which is how the
        // look-and-feel meets a button that is no Toggle.
        if (role.isEmpty())
            toggle.getProperties().remove (roleProperty);
        toggle.setToggleState (on, juce::dontSendNotification);
        toggle.setEnabled (enabled);
        // The state is forced last, because a JUCE button works out its state from the mouse again
        // when its enablement changes.
        toggle.setState (state);
        return render (toggle);
    }

    // Pixels of the given colour in the middle, where the text sits.
    static int textPixels (const juce::Image& image, juce::Colour colour)
    {
        // Leaves out 8 px at the sides and 6 px above and below, so the outline cannot count: 104
        // x 18 px of the 120 x 30 button. A tolerance of 8 admits nearly full letter pixels but
        // not the paler edges.
        return countPixels (image, { 8, 6, w - 16, h - 12 },
                            [&] (juce::Colour c) { return sameColour (c, colour, 8); });
    }
};

// A lit button takes face and outline from its role, with ink as the fallback for no role. An
// unlit one is paper with ink text whatever its role, and a disabled one swaps its outline for the
// rule colour and its text for soft ink.
TEST_F (ButtonLook, FaceOutlineAndTextFollowRoleStateAndEnablement)
{
    const auto accent = Palette::ochre;
    struct Case
    {
        const char* role;
        bool on, enabled;
        juce::Colour face, outline, text;
    };
    for (const auto& c : {
             Case { "danger", true, true, accent, accent, Palette::ink },
             Case { "accent", true, true, accent, accent, Palette::ink },
             Case { "ink", true, true, Palette::ink, Palette::ink, Palette::paper },
             Case { "", true, true, Palette::ink, Palette::ink, Palette::paper },
             Case { "danger", false, true, Palette::paper, Palette::ink, Palette::ink },
             Case { "accent", true, false, Palette::rule, Palette::rule, Palette::inkSoft },
             Case { "danger", false, false, Palette::paper, Palette::rule, Palette::inkSoft },
         })
    {
        SCOPED_TRACE (juce::String ("role '") + c.role + "' on " + (c.on ? "1" : "0") + " enabled " +
                      (c.enabled ? "1" : "0"));
        const auto image = renderToggle (c.role, c.on, c.enabled);
        // The two face probes lie 3 px in from opposite corners, clear of the outline and of the
        // text.
        expectProbes (image, { { 3, 3, c.face, "face" },
                               { w - 4, h - 4, c.face, "face" },
                               { 0, h / 2, c.outline, "left outline" },
                               { w / 2, 0, c.outline, "top outline" },
                               { w - 1, h / 2, c.outline, "right outline" } });
        EXPECT_GT (textPixels (image, c.text), 10) << "text colour";
    }
}

TEST_F (ButtonLook, DangerTextIsBoldOnlyWhenOn)
{
    // Same colours, so any difference in ink comes from the weight of the letters.
    const auto danger = textPixels (renderToggle ("danger", true, true), Palette::ink);
    const auto accent = textPixels (renderToggle ("accent", true, true), Palette::ink);
    // Demands over 20 % more ink, to be sure of the weight and not of rounding: with 100 pixels
    // for accent, danger needs at least 121. Multiplying before dividing keeps the integer
    // arithmetic from losing the factor.
    EXPECT_GT (danger, accent * 12 / 10);
}

// The role is "ink" throughout, yet the expected tint is ochre: it comes from the accent given to
// the look-and-feel, not from the button's role.
TEST_F (ButtonLook, HoverAndPressTintOnlyAButtonThatIsOff)
{
    const auto accent = Palette::ochre;
    struct Case
    {
        bool on;
        juce::Button::ButtonState state;
        juce::Colour face;
    };
    for (const auto& c : { Case { false, juce::Button::buttonOver, over (Palette::paper, accent, 31) },
                           Case { false, juce::Button::buttonDown, over (Palette::paper, accent, 56) },
                           Case { true, juce::Button::buttonOver, Palette::ink },
                           Case { true, juce::Button::buttonDown, Palette::ink } })
    {
        SCOPED_TRACE (juce::String ("on ") + (c.on ? "1" : "0") + " state " + juce::String (int (c.state)));
        expectProbes (renderToggle ("ink", c.on, true, c.state), { { 3, 3, c.face, "face" } });
    }
}

TEST_F (ButtonLook, ComboBoxFaceArrowAndTextBounds)
{
    juce::ComboBox box;
    // The look-and-feel belongs to the fixture and so outlives the box, as JUCE requires.
    box.setLookAndFeel (&lookAndFeel);
    box.setSize (200, 28);
    box.addItem ("Custom", 1);
    box.setSelectedId (1, juce::dontSendNotification);
    // Has the look-and-feel place the text label again, now that the item is selected.
    box.resized();
    const auto image = render (box);

    // The arrow is centred near x = 182, 18 px from the right edge. The probes below and beside it
    // pin its size as well as its place.
    expectProbes (image, { { 0, 14, Palette::ink, "outline" },
                           { 3, 3, Palette::paper, "face" },
                           { 182, 13, Palette::ink, "arrow" },
                           { 182, 18, Palette::paper, "below the arrow's tip" },
                           { 186, 10, Palette::paper, "beside the arrow" } });

    // ComboBox keeps its label private, so it is looked up among the children.
    juce::Label* label = nullptr;
    for (auto* child : box.getChildren())
        if (auto* l = dynamic_cast<juce::Label*> (child))
            label = l;
    ASSERT_NE (label, nullptr);
    // The label ends at x = 174, which leaves 26 px for the arrow, and stays 1 px clear of the top
    // and bottom edges.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (8, 1, 166, 26));
    EXPECT_EQ (label->getFont().getTypefaceName(), "Noto Sans JP");
    EXPECT_FLOAT_EQ (label->getFont().getHeight(), 14.0f);
}

TEST_F (ButtonLook, TooltipIsInkWithPaperTextInsideItsMargins)
{
    // Starts fully transparent, so a spot the tooltip leaves unpainted differs from ink in alpha
    // and fails the margin check.
    juce::Image image (juce::Image::ARGB, 180, 60, true);
    {
        // The context goes out of scope before the pixels are read, so the drawing is finished by
        // then.
        juce::Graphics g (image);
        lookAndFeel.drawTooltip (g, "A long tip that certainly needs more than one line to be shown at this width", 180,
                                 60);
    }
    const auto paperish = [] (juce::Colour c) { return c.getBrightness() > 0.5f; };
    // The text box is the 180 x 60 image less 8 px at the sides and 5 px above and below.
    EXPECT_GT (countPixels (image, { 8, 5, 164, 50 }, paperish), 50);
    // Nothing but ink outside the text box: no rounded corners, no text in the margins.
    for (const auto& margin : { juce::Rectangle<int> (0, 0, 180, 5), juce::Rectangle<int> (0, 55, 180, 5),
                                juce::Rectangle<int> (0, 0, 8, 60), juce::Rectangle<int> (172, 0, 8, 60) })
        EXPECT_EQ (countPixels (image, margin, [] (juce::Colour c) { return ! sameColour (c, Palette::ink); }), 0)
            << margin.toString();
}

TEST_F (ButtonLook, PopupMenuIsPaperWithAnInkFrame)
{
    juce::Image image (juce::Image::ARGB, 100, 80, true);
    {
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuBackground (g, 100, 80);
    }
    // Ink at x = 0 and paper at x = 1 together fix the frame at 1 px; the probe at (99, 79) shows
    // that it reaches the last corner pixel.
    expectProbes (image, { { 0, 40, Palette::ink, "frame" },
                           { 99, 79, Palette::ink, "frame" },
                           { 1, 40, Palette::paper, "inside" },
                           { 50, 40, Palette::paper, "inside" } });
}

// Draws headings straight into an image. The area starts at x = 10, and with a width of 300 it
// ends at 310, which leaves 10 blank columns in the 320 px image to reveal a rule that runs too
// far.
struct SectionHeading : ::testing::Test
{
    static constexpr int ruleRow = 4 + 8; // area y + half its height

    static juce::Image draw (const juce::String& text, float areaWidth)
    {
        juce::Image image (juce::Image::ARGB, 320, 24, true);
        juce::Graphics g (image);
        drawSectionHeading (g, text, { 10.0f, 4.0f, areaWidth, 16.0f });
        return image;
    }

    // Right end of the letters, from the rows above the rule.
    static int textRight (const juce::Image& image)
    {
        // The result is exclusive, one past the last inked column, and 0 for an image without
        // text.
        int right = 0;
        for (int y = 0; y < ruleRow; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    right = std::max (right, x + 1);
        return right;
    }
};

TEST_F (SectionHeading, ShowsTheTextInCapitals)
{
    const auto lower = draw ("Monitor", 300.0f);
    const auto upper = draw ("MONITOR", 300.0f);
    for (int y = 0; y < lower.getHeight(); ++y)
        for (int x = 0; x < lower.getWidth(); ++x)
            ASSERT_EQ (lower.getPixelAt (x, y), upper.getPixelAt (x, y)) << x << ", " << y;
    // Two blank images would also be equal, so this makes sure that something was drawn.
    EXPECT_GT (textRight (upper), 40);
}

TEST_F (SectionHeading, RuleRunsFromTwelvePixelsAfterTheTextToTheRightEdge)
{
    const auto image = draw ("Monitor", 300.0f);
    const auto textEnd = textRight (image);
    // The search starts after the letters, because their strokes cross the rule's row too. Without
    // any rule it stops at 320 and the upper bound below fails.
    int ruleStart = textEnd;
    while (ruleStart < 320 && image.getPixelAt (ruleStart, ruleRow).getAlpha() == 0)
        ++ruleStart;
    // The letters' ink ends a little before their advance, from which the 12 px gap is measured.
    EXPECT_GE (ruleStart, textEnd + 10);
    EXPECT_LE (ruleStart, textEnd + 14);

    const auto rule = Palette::ink.withAlpha (static_cast<juce::uint8> (128));
    // The first probe is 2 px into the rule, past a start that may fall between two pixels and be
    // paler.
    expectProbes (image, { { ruleStart + 2, ruleRow, rule, "rule" },
                           { 308, ruleRow, rule, "end of the rule" },
                           { 310, ruleRow, juce::Colours::transparentBlack, "past the area" },
                           { 308, ruleRow + 1, juce::Colours::transparentBlack, "below the 1 px rule" },
                           { 308, ruleRow - 1, juce::Colours::transparentBlack, "above the 1 px rule" } });
}

TEST_F (SectionHeading, NoRuleWhenTheAreaIsNotMoreThanTwelvePixelsWiderThanTheText)
{
    const auto textEnd = textRight (draw ("Monitor", 300.0f));
    // textEnd - 10 is the width of the ink, since the text starts at x = 10; 11 more stays below
    // the 12 px gap. Letters ending at 80 give an area 81 px wide.
    const auto tight = static_cast<float> (textEnd - 10 + 11);
    const auto image = draw ("Monitor", tight);
    EXPECT_TRUE (isBlank (image, { textEnd + 1, ruleRow, 320 - textEnd - 1, 1 }));
}

TEST (DialShades, MatchTheOchreReferenceTints)
{
    const juce::uint32 reference[] = { 0xfff8f6f3, 0xffe3ded2, 0xffd9d1c1, 0xffc5b9a0,
                                       0xffbbad90, 0xff5c5138, 0xffa89670, 0xffccc1ab };
    // The loop takes its length from the shades, so the reference needs at least as many entries.
    // A tolerance of 1 allows for rounding in the colour arithmetic.
    const auto shades = dialShades (Palette::ochre);
    for (size_t i = 0; i < shades.size(); ++i)
        EXPECT_TRUE (sameColour (shades[i], juce::Colour (reference[i]), 1)) << "shade " << i + 1;
}
