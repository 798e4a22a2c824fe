/*
 * Draws buttons, combo boxes, menu backgrounds, tooltips and rotary dials in flat ink on paper
 * with one accent colour. JUCE calls the overrides while it paints or builds a component, and text
 * buttons and toggles share the same label code. A button's role property picks accent or ink for
 * its switched-on state. Other components get the accent through accentOf, which looks up the
 * look-and-feel at the time of the call.
 */
#include "LookAndFeel.h"

#include "Palette.h"
#include "Typography.h"

#include <cmath>

namespace vmui
{

namespace
{

    juce::uint8 alphaByte (float alpha) { return static_cast<juce::uint8> (juce::roundToInt (alpha * 255.0f)); }

    juce::Colour withAlpha (juce::uint32 argb, int alpha)
    {
        // Colour::withAlpha takes either a byte or a 0..1 float, so a bare int would be ambiguous;
        // the cast selects the byte. The result replaces the alpha already in argb.
        return juce::Colour (argb).withAlpha (static_cast<juce::uint8> (alpha));
    }

    bool hasAccentRole (const juce::Component& component)
    {
        const auto role = roleOf (component);
        // Both roles share the accent colours; danger differs only in the font of its switched-on
        // label.
        return role == "accent" || role == "danger";
    }

    // The face of buttons and combo boxes: inset by half the 1.4 px outline so the stroke stays inside.
    juce::Rectangle<float> faceOf (int width, int height)
    {
        return { 0.7f, 0.7f, std::max (0.0f, static_cast<float> (width) - 1.4f),
                 std::max (0.0f, static_cast<float> (height) - 1.4f) };
    }

    // A stroke centred on the rectangle's edge, with square corners.
    void strokeRect (juce::Graphics& g, juce::Rectangle<float> rect, float thickness)
    {
        juce::Path path;
        path.addRectangle (rect);
        g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered));
    }

    juce::Rectangle<float> circle (float centreX, float centreY, float radius)
    {
        return { centreX - radius, centreY - radius, 2.0f * radius, 2.0f * radius };
    }

    void strokeArc (juce::Graphics& g, float centreX, float centreY, float radius, float from, float to,
                    float thickness, juce::PathStrokeType::EndCapStyle ends)
    {
        juce::Path arc;
        arc.addCentredArc (centreX, centreY, radius, radius, 0.0f, from, to, true);
        g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, ends));
    }

} // namespace

juce::String roleOf (const juce::Component& component)
{
    const auto* role = component.getProperties().getVarPointer (roleProperty);
    return role != nullptr ? role->toString() : juce::String ("ink");
}

void setRole (juce::Component& component, const juce::String& role)
{
    // Storing the property does not repaint, so a visible button keeps its old look until
    // something repaints it.
    component.getProperties().set (roleProperty, role);
}

std::array<juce::Colour, 8> dialShades (juce::Colour accent)
{
    struct Tint
    {
        float lowestSaturation, lightness;
    };
    // The order is fixed by the indices in drawRotarySlider: 0 to 4 shade the cap from highlight
    // to edge, 5 is the pointer, 6 the value arc and 7 that arc when disabled.
    static constexpr std::array<Tint, 8> tints { { { 0.15f, 0.963f },
                                                   { 0.15f, 0.857f },
                                                   { 0.16f, 0.804f },
                                                   { 0.125f, 0.7f },
                                                   { 0.12f, 0.649f },
                                                   { 0.11f, 0.29f },
                                                   { 0.12f, 0.549f },
                                                   { 0.125f, 0.735f } } };

    // HSL saturation follows 0.4 x the accent's HSB saturation, kept inside [low, 0.24].
    std::array<juce::Colour, 8> shades;
    for (size_t i = 0; i < shades.size(); ++i)
    {
        // An accent saturation of 0.5 gives 0.2 for every tint, and 1.0 is capped at 0.24. At 0.2
        // the product is 0.08, below every floor, so each tint takes its own lowest value.
        const auto saturation = juce::jlimit (tints[i].lowestSaturation, 0.24f, 0.4f * accent.getSaturation());
        shades[i] = juce::Colour::fromHSL (accent.getHue(), saturation, tints[i].lightness, 1.0f);
    }
    return shades;
}

juce::Colour accentOf (juce::Component& component)
{
    // getLookAndFeel climbs the parents, so a kit set on the window also reaches children without
    // a look-and-feel of their own.
    if (auto* kit = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        return kit->accent;
    return Palette::ink;
}

juce::Colour accentInkOf (juce::Component& component)
{
    if (auto* kit = dynamic_cast<LookAndFeel*> (&component.getLookAndFeel()))
        return kit->accentInk;
    return Palette::paper;
}

// The accents are const and are copied into the colour table here, so another accent needs a new
// object.
LookAndFeel::LookAndFeel (juce::Colour accentColour, juce::Colour accentInkColour)
    : accent (accentColour), accentInk (accentInkColour)
{
    const auto selection = accent.withAlpha (static_cast<juce::uint8> (0x59));
    const auto transparent = juce::Colours::transparentBlack;

    setColour (juce::ResizableWindow::backgroundColourId, Palette::paper);
    setColour (juce::Label::textColourId, Palette::ink);

    setColour (juce::Slider::textBoxTextColourId, Palette::ink);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    setColour (juce::Slider::textBoxHighlightColourId, selection);

    setColour (juce::TextEditor::backgroundColourId, Palette::paper);
    setColour (juce::TextEditor::textColourId, Palette::ink);
    setColour (juce::TextEditor::highlightedTextColourId, Palette::ink);
    setColour (juce::TextEditor::outlineColourId, Palette::ink);
    setColour (juce::CaretComponent::caretColourId, Palette::ink);
    setColour (juce::TextEditor::highlightColourId, selection);
    setColour (juce::TextEditor::focusedOutlineColourId, accent);

    setColour (juce::ComboBox::backgroundColourId, Palette::paper);
    setColour (juce::ComboBox::textColourId, Palette::ink);
    setColour (juce::ComboBox::outlineColourId, Palette::ink);
    setColour (juce::ComboBox::arrowColourId, Palette::ink);

    setColour (juce::PopupMenu::backgroundColourId, Palette::paper);
    setColour (juce::PopupMenu::textColourId, Palette::ink);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, accent);
    setColour (juce::PopupMenu::highlightedTextColourId, accentInk);

    setColour (juce::TooltipWindow::backgroundColourId, Palette::ink);
    setColour (juce::TooltipWindow::outlineColourId, Palette::ink);
    setColour (juce::TooltipWindow::textColourId, Palette::paper);
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto face = faceOf (button.getWidth(), button.getHeight());
    const bool on = button.getToggleState();
    const bool accented = hasAccentRole (button);
    const bool enabled = button.isEnabled();

    auto fill = on ? (accented ? accent : Palette::ink) : Palette::paper;
    // Disabling overrides the role, so a disabled button loses its accent, but its fill still
    // shows whether it is on.
    if (! enabled)
        fill = on ? Palette::rule : Palette::paper;
    g.setColour (fill);
    g.fillRect (face);

    // The tint goes over the paper fill, so it marks only switched-off buttons; pressed wins over
    // hovered when both are set.
    if (! on && (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown))
    {
        g.setColour (accent.withAlpha (alphaByte (shouldDrawButtonAsDown ? 0.22f : 0.12f)));
        g.fillRect (face);
    }

    g.setColour (! enabled ? Palette::rule : (on && accented ? accent : Palette::ink));
    strokeRect (g, face, 1.4f);
}

void LookAndFeel::drawButtonLabel (juce::Graphics& g, juce::Button& button)
{
    const bool on = button.getToggleState();
    const bool accented = hasAccentRole (button);

    auto colour = on ? (accented ? accentInk : Palette::paper) : Palette::ink;
    if (! button.isEnabled())
        colour = Palette::inkSoft;

    g.setColour (colour);
    g.setFont (displayFont (13.0f, on && roleOf (button) == "danger", 0.08f));
    g.drawFittedText (button.getButtonText(),
                      { 4, 0, std::max (0, button.getWidth() - 8), std::max (0, button.getHeight()) },
                      juce::Justification::centred, 1);
}

void LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    drawButtonLabel (g, button);
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                    bool shouldDrawButtonAsDown)
{
    // A toggle is painted as a push button without a tick box; drawButtonBackground ignores its
    // colour argument, so an empty one will do.
    drawButtonBackground (g, button, {}, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    drawButtonLabel (g, button);
}

// JUCE asks for this font when it sizes a text button. The painted text takes its font from
// drawButtonLabel, so a change here does not alter it.
juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int) { return displayFont (13.0f, false, 0.06f); }

void LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox& box)
{
    const auto face = faceOf (width, height);
    g.setColour (Palette::paper);
    g.fillRect (face);

    // The true includes child focus, so the outline stays accented while the text of an editable
    // box is being edited.
    g.setColour (box.hasKeyboardFocus (true) ? accent : Palette::ink);
    strokeRect (g, face, 1.4f);

    const auto w = static_cast<float> (width);
    const auto midY = static_cast<float> (height) / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (w - 22.5f, midY - 2.5f, w - 13.5f, midY - 2.5f, w - 18.0f, midY + 3.0f);
    g.setColour (Palette::ink);
    g.fillPath (arrow);
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&) { return textFont (14.0f, false, 0.0f); }

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Starting at 8 with a width of w - 34, the label ends at w - 26, which leaves 3.5 px before
    // the arrow in drawComboBox; move one and the other must follow.
    label.setBounds (8, 1, box.getWidth() - 34, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font LookAndFeel::getPopupMenuFont() { return textFont (14.5f, false, 0.0f); }

void LookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (Palette::paper);
    g.setColour (Palette::ink);
    g.drawRect (0, 0, width, height, 1);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (Palette::ink);
    g.setColour (Palette::paper);
    g.setFont (textFont (13.5f, false, 0.0f));
    g.drawFittedText (text, { 8, 5, std::max (0, width - 16), std::max (0, height - 10) },
                      juce::Justification::centredLeft, 4);
}

// Returns the label's own font, so the fonts set in positionComboBoxText and createSliderTextBox
// are the ones drawn.
juce::Font LookAndFeel::getLabelFont (juce::Label& label) { return label.getFont(); }

juce::Label* LookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base builds the label and gives it colours of its own, so the changes must follow this
    // call. The slider takes ownership of the returned label.
    auto* box = LookAndFeel_V4::createSliderTextBox (slider);
    box->setFont (displayFont (14.5f, false, 0.0f));
    box->setJustificationType (juce::Justification::centred);
    box->setColour (juce::Label::textColourId, Palette::ink);
    box->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    box->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    box->setColour (juce::Label::backgroundWhenEditingColourId, Palette::paper);
    box->setColour (juce::Label::outlineWhenEditingColourId, accent);
    box->setColour (juce::Label::textWhenEditingColourId, Palette::ink);
    return box;
}

void LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                    float rotaryStartAngle, float rotaryEndAngle, juce::Slider& slider)
{
    using Stroke = juce::PathStrokeType;
    const auto areaX = static_cast<float> (x) + 2.0f;
    const auto areaY = static_cast<float> (y) + 2.0f;
    const auto areaW = std::max (0.0f, static_cast<float> (width) - 4.0f);
    const auto areaH = std::max (0.0f, static_cast<float> (height) - 4.0f);
    const auto cx = areaX + areaW / 2.0f;
    const auto cy = areaY + areaH / 2.0f;
    // Drawn at 55 px, shrunk for smaller areas down to 40 %.
    const auto s = juce::jlimit (0.4f, 1.0f, std::min (areaW, areaH) / 55.0f);
    const auto bodyR = 17.9f * s;
    const auto capR = 13.9f * s;
    // With the 225 to 495 degrees that Knob sets, a sliderPos of 0.5 gives 360, which is straight
    // up.
    const auto angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);
    const bool enabled = slider.isEnabled();
    const auto shade = dialShades (accent);

    if (enabled && slider.isMouseOverOrDragging())
    {
        g.setColour (accent.withAlpha (static_cast<juce::uint8> (18)));
        g.fillEllipse (areaX, areaY, areaW, areaH);
    }

    // Six nearly clear discs pile up to a soft shadow: all overlap in the middle, while only the
    // largest reaches the outer rim, 1.32 px beyond the body's radius at full scale. The downward
    // shift makes it show mostly below the body.
    g.setColour (withAlpha (0xff17140f, 4));
    for (int n = 6; n >= 1; --n)
        g.fillEllipse (circle (cx, cy + 1.7f * s, bodyR + 0.22f * static_cast<float> (n) * s));

    juce::ColourGradient body (juce::Colour (0xffe5e2da), cx - 0.72f * bodyR, cy - 0.72f * bodyR,
                               juce::Colour (0xffb5b1a7), cx + 0.85f * bodyR, cy + 0.85f * bodyR, false);
    body.addColour (0.55, juce::Colour (0xffccc8be));
    g.setGradientFill (body);
    g.fillEllipse (circle (cx, cy, bodyR));

    // Short spokes run from just inside the cap's edge to just inside the body's. 56 is even, so
    // dark and light still alternate where the ring closes; the cap is painted later and hides the
    // inner ends.
    for (int i = 0; i < 56; ++i)
    {
        const auto phi = juce::MathConstants<float>::twoPi * static_cast<float> (i) / 56.0f;
        const auto c = std::cos (phi);
        const auto sn = std::sin (phi);
        g.setColour (i % 2 == 0 ? withAlpha (0xffb0aca2, 36) : withAlpha (0xffedeae1, 46));
        g.drawLine ({ cx + 0.98f * capR * c, cy + 0.98f * capR * sn, cx + 0.99f * bodyR * c, cy + 0.99f * bodyR * sn },
                    0.9f * s);
    }

    g.setColour (withAlpha (0xfff7f4eb, 102));
    // This light arc runs from about 186 to 341 degrees, up the left side, to match the highlight
    // at the cap's upper left; the darker arc below takes the right side, about 6 to 174.
    strokeArc (g, cx, cy, 0.955f * bodyR, 3.25f, 5.95f, s, Stroke::butt);

    g.setColour (withAlpha (0xff8e897e, 31));
    g.drawEllipse (circle (cx, cy, 1.05f * capR), 1.3f * s);

    g.setColour (withAlpha (0xff9a958a, 31));
    strokeArc (g, cx, cy, 1.08f * capR, 0.1f, 3.04f, 1.6f * s, Stroke::butt);

    const auto lightX = cx - 0.4f * capR;
    const auto lightY = cy - 0.48f * capR;
    // Radial around a point up and left of the centre, with a radius of about 2.29 capR. The
    // farthest edge of the cap is about 1.62 capR from that point, so the visible part ends near
    // 0.71, between shade[2] and shade[3].
    juce::ColourGradient cap (shade[0], lightX, lightY, shade[4], lightX + 1.62f * capR, lightY + 1.62f * capR, true);
    cap.addColour (0.34, shade[1]);
    cap.addColour (0.66, shade[2]);
    cap.addColour (0.9, shade[3]);
    g.setGradientFill (cap);
    g.fillEllipse (circle (cx, cy, capR));

    g.setGradientFill (juce::ColourGradient (shade[0].withAlpha (static_cast<juce::uint8> (46)), lightX, lightY,
                                             shade[0].withAlpha (static_cast<juce::uint8> (0)), lightX + 0.46f * capR,
                                             lightY + 0.46f * capR, true));
    g.fillEllipse (circle (cx, cy, capR));

    g.setColour (shade[0].withAlpha (static_cast<juce::uint8> (66)));
    strokeArc (g, cx, cy, 0.92f * capR, 3.25f, 5.95f, s, Stroke::butt);

    g.setColour (shade[4].withAlpha (static_cast<juce::uint8> (89)));
    g.drawEllipse (circle (cx, cy, capR), 0.8f * s);

    // Rounded ends could turn an arc of almost no length into a dot, so at the minimum nothing is
    // drawn.
    if (angle > rotaryStartAngle + 0.001f)
    {
        g.setColour (enabled ? shade[6] : shade[7]);
        strokeArc (g, cx, cy, 21.0f * s, rotaryStartAngle, angle, 2.7f * s, Stroke::rounded);
    }

    // Arc convention: angle 0 at 12 o'clock, clockwise.
    const auto dx = std::sin (angle);
    // Screen y grows downwards, hence the minus: an angle of 0 gives (0, -1), which is up. At full
    // scale the pointer runs from 2.2 to 11.4, inside the cap's 13.9.
    const auto dy = -std::cos (angle);
    g.setColour (enabled ? shade[5] : juce::Colour (0xff8f8a7e));
    g.drawLine ({ cx + 2.2f * s * dx, cy + 2.2f * s * dy, cx + 11.4f * s * dx, cy + 11.4f * s * dy }, 2.6f * s);

    g.setColour (withAlpha (0xff9f9a8d, 84));
    g.drawEllipse (circle (cx, cy, bodyR), 0.7f * s);
}

} // namespace vmui
