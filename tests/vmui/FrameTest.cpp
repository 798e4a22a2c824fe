/*
 * Checks the frame around the editor: the BrandPanel with its rules, title, subtitle and logo, and
 * the TopBar with its buttons, side slots and status text. The brand tests feed a made-up Product
 * to a new panel, render it and look for ink in given rows; the logo is checked through a
 * recording painter instead of pixels. The bar tests compare child bounds at several widths, then
 * check selection, clicks and status drawing. Settings come before each render, since the image
 * shows only the state at that moment.
 */
#include "VmuiTestSupport.h"

using namespace vmui;
using namespace vmui::test;

namespace
{

const juce::Colour panel = Palette::ochre, ink = Palette::ink;

struct LogoCall
{
    juce::Rectangle<float> area;
    juce::Colour colour;
};

// Passing null leaves drawLogo unset. Otherwise the painter keeps the raw pointer, so the vector
// has to outlive the panel that is drawn with this product.
Product testProduct (std::vector<LogoCall>* logoCalls, const juce::String& titleLine2 = "Mastering")
{
    Product p;
    p.panelColour = panel;
    p.inkColour = ink;
    p.titleLine1 = "Clearweaver";
    p.titleLine2 = titleLine2;
    // The middle dot is built from its code point because JUCE strings made from plain char
    // literals take ASCII only.
    p.subtitle = "Restoration " + juce::String::charToString (0x00b7) + " mastering";
    if (logoCalls != nullptr)
        p.drawLogo = [logoCalls] (juce::Graphics&, juce::Rectangle<float> area, juce::Colour colour) {
            logoCalls->push_back ({ area, colour });
        };
    return p;
}

bool hasInk (const juce::Image& image, juce::Rectangle<int> area)
{
    // Brightness is the largest of the three colour channels, so a pixel counts as ink when all of
    // them are below 102 of 255. One such pixel is enough.
    return countPixels (image, area, [] (juce::Colour c) { return c.getBrightness() < 0.4f; }) > 0;
}

} // namespace

using BrandPanelTest = KitFixture;

TEST_F (BrandPanelTest, CompactAndTallLayoutsPlaceRuleAndTitle)
{
    struct Case
    {
        bool compact;
        int ruleY, otherRuleY;
        juce::Rectangle<int> titleRows, emptyRows;
    };
    // Title: compact 27 px from y = 92, tall 34 px from y = 112; text columns 22 .. W - 42.
    for (const auto& c : { Case { true, 74, 86, { 22, 96, 150, 20 }, { 22, 128, 150, 0 } },
                           Case { false, 86, 74, { 22, 116, 150, 28 }, { 22, 90, 150, 20 } } })
    {
        SCOPED_TRACE (c.compact ? "compact" : "tall");
        BrandPanel brand (testProduct (nullptr));
        brand.compact = c.compact;
        brand.setSize (236, 506);
        const auto image = render (brand);
        // Each layout is also probed where the other one puts its rule, so a rule drawn in both
        // places would fail. The cast selects the 8-bit overload of withAlpha, as a plain int
        // would be ambiguous between that and the float one.
        expectProbes (image, { { 30, c.ruleY, ink, "horizontal rule" },
                               { 30, c.otherRuleY, panel, "no rule" },
                               { 5, 300, panel, "background" },
                               { 206, 300, panel.overlaidWith (ink.withAlpha ((juce::uint8)217)), "vertical rule" } });
        EXPECT_TRUE (hasInk (image, c.titleRows)) << "title";
        // The compact case has an area of height 0, which counts as empty and skips this check. In
        // the tall case it covers rows 90 to 109, between the rule at 86 and the title at 112.
        if (! c.emptyRows.isEmpty())
        {
            EXPECT_FALSE (hasInk (image, c.emptyRows)) << "above the title";
        }
        EXPECT_TRUE (hasInk (image, { 214, 30, 13, 150 })) << "vertical maker line";
    }
}

TEST_F (BrandPanelTest, SubtitleMovesUpWhenTheTitleHasOneLine)
{
    // Tall layout: one line puts the subtitle at y = 160.1, two lines at 198.2 (14 px high).
    BrandPanel twoLines (testProduct (nullptr));
    twoLines.setSize (236, 506);
    const auto two = render (twoLines);
    EXPECT_TRUE (hasInk (two, { 22, 200, 170, 10 }));

    BrandPanel oneLine (testProduct (nullptr, {}));
    oneLine.setSize (236, 506);
    const auto one = render (oneLine);
    EXPECT_TRUE (hasInk (one, { 22, 162, 170, 10 }));
    // The subtitle ends at about 174, so rows 180 to 219 must be clear. They include the place at
    // 198.2 where a two-line title would have put it.
    EXPECT_FALSE (hasInk (one, { 22, 180, 170, 40 }));
}

TEST_F (BrandPanelTest, LogoOnlyAbove360Pixels)
{
    struct Case
    {
        int height;
        bool drawn;
    };
    for (const auto& c : { Case { 360, false }, Case { 361, true }, Case { 966, true } })
    {
        SCOPED_TRACE (c.height);
        // Declared before the panel so that it is destroyed after it; the painter writes into this
        // vector.
        std::vector<LogoCall> calls;
        BrandPanel brand (testProduct (&calls));
        brand.setSize (236, c.height);
        render (brand);
        // Stops the test on a wrong count, since calls[0] below must not be read from an empty
        // vector. It also demands a single call per drawing.
        ASSERT_EQ (calls.size(), c.drawn ? 1u : 0u);
        if (c.drawn)
        {
            // The 80 px square starts 150 px above the bottom edge, so at a height of 361 its top
            // is at 211.
            EXPECT_EQ (calls[0].area,
                       juce::Rectangle<float> (22.0f, static_cast<float> (c.height) - 150.0f, 80.0f, 80.0f));
            EXPECT_EQ (calls[0].colour, ink);
        }
    }
    BrandPanel noLogo (testProduct (nullptr));
    noLogo.setSize (236, 966);
    render (noLogo); // an unset painter is never called
}

// The slot components are members here, so the bar must not delete them. They are declared after
// the bar and therefore destroyed before it.
struct TopBarTest : KitFixture
{
    TopBar bar;
    juce::Component left, right;
};

TEST_F (TopBarTest, LaysOutSlotsButtonsAndStatus)
{
    struct Case
    {
        const char* what;
        int width;
        bool withLeft, withRight;
        juce::Rectangle<int> a, b, copy, detail, left, right, status;
    };
    const std::vector<Case> cases {
        { "600 px, both slots",
          600,
          true,
          true,
          { 240, 0, 34, 32 },
          { 273, 0, 34, 32 },
          { 314, 0, 58, 32 },
          { 508, 0, 92, 32 },
          { 0, 0, 230, 32 },
          { 414, 0, 86, 32 },
          { 384, 0, 18, 32 } },
        { "832 px, both slots",
          832,
          true,
          true,
          { 240, 0, 34, 32 },
          { 273, 0, 34, 32 },
          { 314, 0, 58, 32 },
          { 740, 0, 92, 32 },
          { 0, 0, 230, 32 },
          { 646, 0, 86, 32 },
          { 384, 0, 250, 32 } },
        { "600 px, no slots",
          600,
          false,
          false,
          { 10, 0, 34, 32 },
          { 43, 0, 34, 32 },
          { 84, 0, 58, 32 },
          { 508, 0, 92, 32 },
          {},
          {},
          { 154, 0, 334, 32 } },
        { "too narrow",
          250,
          true,
          true,
          { 240, 0, 10, 32 },
          { 249, 0, 0, 32 },
          { 250, 0, 0, 32 },
          { 250, 0, 0, 32 },
          { 0, 0, 230, 32 },
          { 250, 0, 0, 32 },
          { 262, 0, 0, 32 } },
    };
    // In the 600 px case slot A starts 10 px after the left component, at 240, and B at 273
    // overlaps it by one pixel. The status keeps 12 px from its neighbours: copy ends at 372 and
    // the right component starts at 414, which gives 384 to 402. At 250 px the widths shrink to 0
    // and never go negative.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TopBar b;
        juce::Component l, r;
        // The size is set before the slots are filled, so the expected bounds also require each
        // setter to lay the bar out again.
        b.setSize (c.width, 32);
        if (c.withLeft)
            b.setLeftComponent (&l);
        if (c.withRight)
            b.setRightComponent (&r);
        EXPECT_EQ (b.slotA.getBounds(), c.a);
        EXPECT_EQ (b.slotB.getBounds(), c.b);
        EXPECT_EQ (b.copy.getBounds(), c.copy);
        EXPECT_EQ (b.detail.getBounds(), c.detail);
        if (c.withLeft)
        {
            EXPECT_EQ (l.getBounds(), c.left);
        }
        if (c.withRight)
        {
            EXPECT_EQ (r.getBounds(), c.right);
        }
        EXPECT_EQ (b.getStatusArea(), c.status);
    }
}

TEST_F (TopBarTest, ButtonsTextsTooltipsAndSlots)
{
    EXPECT_EQ (bar.slotA.getButtonText(), "A");
    EXPECT_EQ (bar.slotB.getButtonText(), "B");
    EXPECT_EQ (bar.copy.getButtonText(), "COPY");
    EXPECT_EQ (bar.detail.getButtonText(), "DETAIL");
    EXPECT_EQ (bar.slotA.getTooltip(), "Recall the A setting");
    EXPECT_EQ (bar.slotB.getTooltip(), "Recall the B setting");
    EXPECT_EQ (bar.copy.getTooltip(), "Copy the selected setting to the other slot");
    EXPECT_EQ (bar.detail.getTooltip(), "Show or hide the detailed controls");
    EXPECT_EQ (roleOf (bar.slotA), "ink");

    int clicks = 0;
    bar.slotA.onClick = [&] { ++clicks; };
    // Only 0 and 1 name a slot; 2 and -1 must switch both buttons off. Ending on -1 leaves A unlit
    // for the click check below.
    for (const auto& [slot, aOn, bOn] : { std::tuple { 0, true, false }, std::tuple { 1, false, true },
                                          std::tuple { 2, false, false }, std::tuple { -1, false, false } })
    {
        bar.setSelectedSlot (slot);
        EXPECT_EQ (bar.slotA.getToggleState(), aOn) << slot;
        EXPECT_EQ (bar.slotB.getToggleState(), bOn) << slot;
    }
    EXPECT_EQ (clicks, 0) << "no notification";

    // A click recalls a slot through the owner; it does not light the button by itself.
    bar.setSize (600, 32);
    bar.setVisible (true);
    click (bar.slotA);
    EXPECT_EQ (clicks, 1);
    EXPECT_FALSE (bar.slotA.getToggleState());
}

TEST_F (TopBarTest, StatusIsDrawnOnlyWhenSetAndRepaintsOnlyOnChange)
{
    bar.setSize (832, 32);
    bar.setLeftComponent (&left);
    bar.setRightComponent (&right);
    bar.setVisible (true);
    const auto status = bar.getStatusArea(); // x 384, 250 wide

    EXPECT_TRUE (isBlank (render (bar), status)) << "empty status";

    // The counter runs on through the steps below, so each expected number is a total: the
    // repeated text adds nothing, and changing only the highlight flag adds one.
    const auto repaints = countRepaints (bar);
    bar.setStatus ({}, false);
    EXPECT_EQ (*repaints, 0);
    bar.setStatus ("SIGNAL", false);
    bar.setStatus ("SIGNAL", false);
    EXPECT_EQ (*repaints, 1);
    bar.setStatus ("SIGNAL", true);
    EXPECT_EQ (*repaints, 2);
    // Clears any cached image on the bar before it is rendered; the repaint count is not read
    // after this.
    bar.setCachedComponentImage (nullptr);

    // Highlighted: an accent box against the right end of the status area, ink text in it.
    const auto image = render (bar);
    // The area ends at x = 634, so 632 lies in the box and 635 in the 12 px gap before the right
    // component. The probe at 386 shows that the box fits its text and does not fill the area.
    expectProbes (image, { { status.getRight() - 2, 2, Palette::ochre, "box" },
                           { status.getRight() - 2, 29, Palette::ochre, "box, full height" },
                           { status.getRight() + 1, 2, juce::Colours::transparentBlack, "right of the area" },
                           { status.getX() + 2, 16, juce::Colours::transparentBlack, "left of the box" } });
    EXPECT_TRUE (containsColour (image, status, Palette::ink, 8));

    bar.setStatus ("SIGNAL", false);
    const auto plain = render (bar);
    // Leaves out the last 70 px, so the text must fit between 564 and 634.
    EXPECT_TRUE (isBlank (plain, status.withTrimmedRight (70))) << "right-aligned";
    EXPECT_TRUE (containsText (plain, status, Palette::inkSoft));
    EXPECT_TRUE (isBlank (plain, { status.getRight(), 0, 4, 32 }));
}
