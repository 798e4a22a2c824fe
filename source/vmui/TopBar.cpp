/*
 * Lays out the strip by handing out its width piece by piece, each item taking its preferred width
 * or whatever is left, so a narrow bar shrinks later items to zero instead of giving them negative
 * sizes. What remains becomes the status area, which resized stores and paint reads. Changing a
 * side component lays out again, while a new status only repaints.
 */
#include "TopBar.h"

#include "LookAndFeel.h"
#include "Palette.h"
#include "Typography.h"

namespace vmui
{

TopBar::TopBar()
{
    for (auto* slot : { &slotA, &slotB })
    {
        setRole (*slot, "ink");
        // A click does not change which slot is lit; setSelectedSlot does that.
        slot->setClickingTogglesState (false);
        addAndMakeVisible (slot);
    }
    slotA.setTooltip ("Recall the A setting");
    slotB.setTooltip ("Recall the B setting");
    copy.setTooltip ("Copy the selected setting to the other slot");
    detail.setTooltip ("Show or hide the detailed controls");
    addAndMakeVisible (copy);
    addAndMakeVisible (detail);
}

void TopBar::setLeftComponent (juce::Component* component)
{
    leftComponent = component;
    if (component != nullptr)
        addAndMakeVisible (component);
    // Called directly because the bar's own size need not change when a component arrives or goes.
    resized();
}

void TopBar::setRightComponent (juce::Component* component)
{
    rightComponent = component;
    if (component != nullptr)
        addAndMakeVisible (component);
    resized();
}

void TopBar::setStatus (const juce::String& text, bool highlighted)
{
    if (text == statusText && highlighted == statusHighlighted)
        return;
    statusText = text;
    statusHighlighted = highlighted;
    repaint();
}

void TopBar::setSelectedSlot (int slot)
{
    slotA.setToggleState (slot == 0, juce::dontSendNotification);
    slotB.setToggleState (slot == 1, juce::dontSendNotification);
}

void TopBar::resized()
{
    const auto h = getHeight();
    int x = 0;
    int rest = getWidth();

    if (leftComponent != nullptr)
    {
        const auto wl = std::min (rest, 230);
        leftComponent->setBounds (0, 0, wl, h);
        x += wl;
        rest -= wl;
    }

    const auto gap = std::min (rest, 10);
    const auto wa = std::min (rest - gap, 34);
    slotA.setBounds (x + gap, 0, wa, h);

    // B overlaps A by a pixel so their outlines merge into one line.
    auto r = rest - gap - wa;
    const auto wb = std::min (r, 34);
    slotB.setBounds (x + gap + wa - 1, 0, wb, h);

    const auto gap2 = std::min (r - wb, 6);
    auto cx = x + gap + wa + wb + gap2;
    r -= wb + gap2;
    const auto wc = std::min (r, 58);
    copy.setBounds (cx, 0, wc, h);

    // DETAIL is pinned to the right edge and takes its width before the right component, which
    // gets only what is then spare.
    const auto wd = std::min (r - wc, 92);
    detail.setBounds (getWidth() - wd, 0, wd, h);

    cx += wc;
    auto spare = r - wc - wd;
    // Keeps up to 8 px free to the left of DETAIL.
    spare -= std::min (spare, 8);

    if (rightComponent != nullptr)
    {
        const auto wr = std::min (spare, 86);
        rightComponent->setBounds (cx + spare - wr, 0, wr, h);
        spare -= wr;
    }

    // With 12 px clear on both sides. For an 800 px bar with both components, COPY ends at 372,
    // the right component spans 614 to 700, DETAIL starts at 708 and the status area runs from 384
    // to 602.
    statusArea = { cx + 12, 0, std::max (0, spare - 24), std::max (0, h) };
}

void TopBar::paint (juce::Graphics& g)
{
    if (statusText.isEmpty())
        return;

    const auto font = textFont (11.5f, statusHighlighted, 0.1f);
    g.setFont (font);
    const auto area = statusArea.toFloat();

    if (statusHighlighted)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, statusText, 0.0f, 0.0f);
        // The box fits its text plus 10 px on each side and grows leftwards from the area's right
        // edge, whatever the area's width.
        const auto boxWidth = glyphs.getBoundingBox (0, -1, true).getWidth() + 20.0f;
        const juce::Rectangle<float> box { area.getRight() - boxWidth, area.getY(), boxWidth, area.getHeight() };
        g.setColour (accentOf (*this));
        g.fillRect (box);
        g.setColour (accentInkOf (*this));
        g.drawText (statusText, box, juce::Justification::centred, false);
    }
    else
    {
        g.setColour (Palette::inkSoft);
        // Unlike the highlighted box, plain text stays within the area and is shortened with an
        // ellipsis if needed.
        g.drawText (statusText, area, juce::Justification::centredRight, true);
    }
}

} // namespace vmui
