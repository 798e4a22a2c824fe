/*
 * Tests Knob as a user meets it: how the dial, value box and caption are drawn and stacked, how
 * the slider is tied to a parameter, and how dragging changes the value. Tests set the parameter
 * first and then make the knob, so it has to pick up the current value when it attaches. Drawing
 * is checked at pixels derived from the dial centre and radii. The drag test sends mouse events
 * straight to the slider and reads the result from both slider and parameter.
 */
#include "VmuiTestSupport.h"

using namespace vmui;
using namespace vmui::test;

namespace
{

// Reference tints of the ochre accent: pointer, value arc, value arc when disabled.
const juce::Colour pointerShade { 0xff5c5138 }, arcShade { 0xffa89670 }, disabledArcShade { 0xffccc1ab };
const juce::Colour disabledPointer { 0xff8f8a7e };
const juce::Colour none = juce::Colours::transparentBlack;

} // namespace

struct KnobTest : KitFixture
{
    // A knob whose dial area (the slider above its 21 px value box) is dial x dial px.
    std::unique_ptr<Knob> makeKnob (int dial, const juce::String& parameterId = "amount")
    {
        auto knob = std::make_unique<Knob> (processor.state, parameterId, "Threshold", "dB");
        knob->setLookAndFeel (&lookAndFeel);
        // The extra 40 px hold the 21 px value box and 19 px for the caption, which leaves a
        // square dial area.
        knob->setSize (dial, dial + 40);
        return knob;
    }
};

TEST_F (KnobTest, DialScaleFollowsTheAreaBetweenFortyAndHundredPercent)
{
    struct Case
    {
        int dial;
        float scale;
    };
    // The scale is (dial - 4) / 55, held between 0.4 and 1. A dial of 40 gives 36 / 55, 26 gives
    // exactly 0.4, and 20 would give 0.29 but stays at 0.4.
    for (const auto& c :
         { Case { 59, 1.0f }, Case { 80, 1.0f }, Case { 40, 36.0f / 55.0f }, Case { 26, 0.4f }, Case { 20, 0.4f } })
    {
        SCOPED_TRACE (c.dial);
        processor.setPlain ("amount", 0.0f);
        auto knob = makeKnob (c.dial);
        const auto image = render (*knob);

        // The body is the topmost opaque thing above the centre (no arc at the minimum, shadows fall lower).
        const auto centre = 2.0f + (static_cast<float> (c.dial) - 4.0f) / 2.0f;
        const auto column = static_cast<int> (centre);
        int top = 0;
        // An alpha of 128 separates the body from its soft edge. The bound on top ends the search
        // if nothing was drawn.
        while (top < c.dial && image.getPixelAt (column, top).getAlpha() < 128)
            ++top;
        // At scale 1 the body should begin near 29.5 - 17.9 = 11.6. The tolerance of 1 px is
        // needed because top is a whole row.
        EXPECT_NEAR (centre - static_cast<float> (top), 17.9f * c.scale, 1.0f);
    }
}

TEST_F (KnobTest, ValueArcSweepsTwoHundredSeventyDegreesAndThePointerFollows)
{
    // Dial of 59 px: scale 1, centre (29.5, 29.5); arc radius 21 px, pointer from 2.2 to 11.4 px.
    const auto enabled = true, disabled = false;
    struct Case
    {
        const char* what;
        float amount;
        bool enabled;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases {
        { "minimum",
          0.0f,
          enabled,
          { { 8, 29, none, "no arc at 9 o'clock" },
            { 29, 8, none, "no arc at 12" },
            { 50, 29, none, "no arc at 3" },
            { 23, 35, pointerShade, "pointer towards 7:30" } } },
        { "middle",
          50.0f,
          enabled,
          { { 8, 29, arcShade, "arc at 9 o'clock" },
            { 50, 29, none, "no arc at 3" },
            { 29, 21, pointerShade, "pointer up" } } },
        { "maximum",
          100.0f,
          enabled,
          { { 8, 29, arcShade, "arc at 9 o'clock" },
            { 29, 8, arcShade, "arc at 12" },
            { 50, 29, arcShade, "arc at 3" },
            { 35, 35, pointerShade, "pointer towards 4:30" } } },
        { "maximum, disabled",
          100.0f,
          disabled,
          { { 8, 29, disabledArcShade, "arc at 9 o'clock" },
            { 50, 29, disabledArcShade, "arc at 3" },
            { 35, 35, disabledPointer, "pointer towards 4:30" } } },
    };
    // The arc at radius 21 crosses 8.5 on the left and at the top and 50.5 on the right, hence the
    // probes at 8 and 50. At the middle value it has turned 135 of 270 degrees and stops at 12
    // o'clock, past 9 but short of 3. The diagonal pointer probes lie about 8.5 px from the
    // centre, inside its 2.2 to 11.4 px.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setPlain ("amount", c.amount);
        auto knob = makeKnob (59);
        knob->setEnabled (c.enabled);
        const auto image = render (*knob);
        for (const auto& p : c.probes)
            EXPECT_TRUE (sameColour (image.getPixelAt (p.x, p.y), p.expected, 3)) << p.what;
        // The gap at the bottom stays open: at most the faint drop shadow reaches there.
        EXPECT_LT (image.getPixelAt (29, 50).getAlpha(), 30);
    }
}

TEST_F (KnobTest, DialValueBoxAndCaptionStackWithoutOverlap)
{
    auto knob = makeKnob (76); // 104 x 116 like the editor's
    knob->setSize (104, 116);
    EXPECT_EQ (knob->slider.getBounds(), juce::Rectangle<int> (0, 0, 104, 97));

    juce::Label* valueBox = nullptr;
    // JUCE keeps the slider's value box as a child Label without a public accessor, so it is
    // searched for by type. The slider owns it.
    for (auto* child : knob->slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            valueBox = label;
    ASSERT_NE (valueBox, nullptr);
    EXPECT_EQ (valueBox->getBounds(), juce::Rectangle<int> (0, 76, 104, 21));
    EXPECT_TRUE (valueBox->isEditableOnSingleClick());
    EXPECT_EQ (valueBox->getFont().getTypefaceName(), displayFont (14.5f, false, 0.0f).getTypefaceName());
    EXPECT_FLOAT_EQ (valueBox->getFont().getHeight(), 14.5f);
    // Nothing has set the parameter in this test, so the text shows its default of 25 with the
    // unit.
    EXPECT_EQ (valueBox->getText(), "25.0 dB");

    const auto image = render (*knob);
    EXPECT_TRUE (containsText (image, { 0, 98, 104, 18 }, Palette::inkSoft)) << "caption in the bottom 18 px";
}

TEST_F (KnobTest, BindingGivesTooltipDefaultAndFollowsTheParameter)
{
    auto knob = makeKnob (59);
    EXPECT_TRUE (knob->isAttached());
    // The tooltip starts with "Amount" although makeKnob passes "Threshold" as the caption, so the
    // two texts have different sources.
    EXPECT_EQ (knob->slider.getTooltip(), "Amount  |  Shift+drag: fine   Click value: type   Double-click: default");
    EXPECT_TRUE (knob->slider.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ (knob->slider.getDoubleClickReturnValue(), 25.0);

    processor.setPlain ("amount", 70.0f);
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), 70.0);
    // The synchronous notification makes the slider report the change before the call returns, so
    // the parameter can be read on the next line.
    knob->slider.setValue (12.5, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.plain ("amount"), 12.5f);
}

TEST_F (KnobTest, MissingParameterStillDrawsButHasNoBinding)
{
    auto knob = makeKnob (59, "noSuchParameter");
    EXPECT_FALSE (knob->isAttached());
    EXPECT_TRUE (knob->slider.getTooltip().isEmpty());
    EXPECT_FALSE (knob->slider.isDoubleClickReturnEnabled());

    const auto image = render (*knob);
    EXPECT_EQ (image.getPixelAt (29, 14).getAlpha(), 255) << "dial body";
    EXPECT_FALSE (isBlank (image, { 0, 81, 59, 18 })) << "caption";

    const auto before = processor.plain ("amount");
    // Moves the unbound slider to the end of its own range; the real parameter must not follow.
    knob->slider.setValue (knob->slider.getMaximum(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (processor.plain ("amount"), before);
}

TEST_F (KnobTest, DragCoversTheRangeInTwoHundredTwentyPixelsOrSixTimesFinerWithShift)
{
    using Mods = juce::ModifierKeys;
    const Mods plain = Mods::leftButtonModifier, fine = Mods::leftButtonModifier | Mods::shiftModifier;
    struct Step
    {
        float dx, dy; // from where the mouse went down; up and right raise the value
        Mods mods;
    };
    struct Case
    {
        const char* what;
        std::vector<Step> steps;
        double expected;
    };
    // A plain drag covers 0..100 in 220 px and a fine one in 1320 px, so 110 plain or 660 fine
    // pixels both give 50. In the last case the event that first shows Shift released still counts
    // at the fine rate, giving 682 / 1320 = 51.67. The drag restarts there, and 22 plain pixels
    // add 10, which makes 61.67.
    const std::vector<Case> cases {
        { "right 110 px", { { 55, 0, plain }, { 110, 0, plain } }, 50.0 },
        { "up 110 px", { { 0, -110, plain } }, 50.0 },
        { "right 440 px stops at the end", { { 440, 0, plain } }, 100.0 },
        { "Shift, 660 px", { { 330, 0, fine }, { 660, 0, fine } }, 50.0 },
        // A change of Shift restarts the drag from the value reached, so the knob never jumps.
        { "Shift released after 660 px, then 22 px more",
          { { 660, 0, fine }, { 660, 0, plain }, { 682, 0, plain } },
          60.0 },
        { "Shift pressed after 110 px, then 132 px more",
          { { 110, 0, plain }, { 110, 0, fine }, { 242, 0, fine } },
          60.0 },
        { "Shift released while moving", { { 660, 0, fine }, { 682, 0, plain }, { 704, 0, plain } }, 61.7 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        processor.setPlain ("amount", 0.0f);
        auto knob = makeKnob (59);
        auto& slider = knob->slider;
        const juce::Point<float> down { 29.0f, 29.0f };
        slider.mouseDown (mouseEvent (slider, down, down, c.steps.front().mods));
        // Each step is an offset from the point where the button went down, not from the step
        // before.
        for (const auto& step : c.steps)
            slider.mouseDrag (mouseEvent (slider, down + juce::Point<float> (step.dx, step.dy), down, step.mods));
        // The release is reported back at the starting point, so it must not alter the value that
        // the drag reached.
        slider.mouseUp (mouseEvent (slider, down, down));
        EXPECT_NEAR (slider.getValue(), c.expected, 0.11);
        EXPECT_NEAR (processor.plain ("amount"), c.expected, 0.11);
    }
}
