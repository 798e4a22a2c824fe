/*
 * Checks how Toggle and ChoiceSegment work with a parameter, in both directions: a change of the
 * parameter must show in the buttons, and a click must reach the parameter. Each widget is also
 * built with an unknown parameter id, where it has to keep its labels and survive a click. The
 * clicks are synthetic and no message loop runs, so the results are expected as soon as click or
 * setPlain returns.
 */
#include "VmuiTestSupport.h"

using namespace vmui;
using namespace vmui::test;

namespace
{

// Collected into a vector, so one comparison covers both the number of buttons and their places,
// relative to the segment.
std::vector<juce::Rectangle<int>> boundsOf (const ChoiceSegment& segment)
{
    std::vector<juce::Rectangle<int>> bounds;
    for (int i = 0; i < segment.getNumButtons(); ++i)
        bounds.push_back (segment.getButton (i).getBounds());
    return bounds;
}

std::vector<bool> litButtons (const ChoiceSegment& segment)
{
    std::vector<bool> lit;
    for (int i = 0; i < segment.getNumButtons(); ++i)
        lit.push_back (segment.getButton (i).getToggleState());
    return lit;
}

} // namespace

using ToggleTest = KitFixture;

TEST_F (ToggleTest, BoundToggleFollowsAndWritesItsParameter)
{
    Toggle toggle (processor.state, "power", "BYPASS", "danger");
    // A JUCE button ignores a press while it is invisible, and a component starts out invisible.
    toggle.setVisible (true);
    toggle.setSize (90, 28);
    EXPECT_TRUE (toggle.isAttached());
    EXPECT_EQ (toggle.getButtonText(), "BYPASS");
    EXPECT_EQ (roleOf (toggle), "danger");
    EXPECT_EQ (toggle.getTooltip(), "BYPASS  |  Power");

    // The parameter changes first and the click second, so the click has to start from the state
    // the parameter gave: from on to off.
    processor.setPlain ("power", 1.0f);
    EXPECT_TRUE (toggle.getToggleState());
    click (toggle);
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_EQ (processor.plain ("power"), 0.0f);
}

TEST_F (ToggleTest, ToggleWithoutParameterShowsTextAndOnlyFlipsItself)
{
    Toggle toggle (processor.state, "noSuchParameter", "DE-CLIP", "accent");
    toggle.setVisible (true);
    toggle.setSize (92, 28);
    EXPECT_FALSE (toggle.isAttached());
    // The parameter's name is empty here, but the separator stays.
    EXPECT_EQ (toggle.getTooltip(), "DE-CLIP  |  ");

    click (toggle);
    EXPECT_TRUE (toggle.getToggleState());
    // The processor's one switch parameter must not be touched by a toggle that found no
    // parameter.
    EXPECT_EQ (processor.plain ("power"), 0.0f);
    // Lit with the accent face and the text on it.
    const auto image = render (toggle);
    expectProbes (image, { { 3, 3, Palette::ochre, "face" } });
    EXPECT_TRUE (containsColour (image, { 8, 6, 76, 16 }, Palette::ink, 8));
}

TEST_F (ToggleTest, SegmentButtonsShareTheWidthByTextLength)
{
    const auto dot = juce::String::charToString (0x00b7);
    struct Case
    {
        juce::StringArray labels;
        int width;
        std::vector<juce::Rectangle<int>> bounds;
    };
    // The weights fit 22 plus 8.2 per character: 9 characters give 95.8 and 8 give 87.6. The first
    // button of the first case gets 420 * 95.8 / 279.2 = 144.1, so the second starts at 144. In
    // the "dB/oct" case 200 * 87.6 / 183.4 = 95.5 rounds to 96. The last button takes what is
    // left.
    const std::vector<Case> cases {
        // Weights 95.8, 95.8 and 87.6; every button but the last overlaps its right neighbour by 1 px.
        { { "344.53 Hz", "375.00 Hz", "86.13 Hz" },
          420,
          { { 0, 0, 145, 28 }, { 144, 0, 145, 28 }, { 288, 0, 132, 28 } } },
        // A middle dot is one character, like any other.
        { { "A" + dot + "B", "ABC" }, 200, { { 0, 0, 101, 28 }, { 100, 0, 100, 28 } } },
        { { "6 dB/oct", "12 dB/oct" }, 200, { { 0, 0, 97, 28 }, { 96, 0, 104, 28 } } },
        { { "ONLY" }, 50, { { 0, 0, 50, 28 } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.labels.joinIntoString (", "));
        // "fundamental" has three choices, yet the number of buttons follows the labels passed in,
        // here down to one.
        ChoiceSegment segment (processor.state, "fundamental", c.labels);
        segment.setSize (c.width, 28);
        EXPECT_EQ (boundsOf (segment), c.bounds);
    }
}

TEST_F (ToggleTest, SegmentTakesTheParametersChoicesInCapitals)
{
    // With an empty list the labels come from the parameter. The capitals are for the button text;
    // the tooltip keeps the original spelling.
    ChoiceSegment segment (processor.state, "widthMode", {});
    ASSERT_EQ (segment.getNumButtons(), 2);
    EXPECT_EQ (segment.getButton (0).getButtonText(), "FIXED BW (HZ)");
    EXPECT_EQ (segment.getButton (1).getButtonText(), "FIXED Q");
    EXPECT_EQ (segment.getButton (1).getTooltip(), "Width Mode  |  Fixed Q");
    EXPECT_EQ (roleOf (segment.getButton (1)), "accent");
}

TEST_F (ToggleTest, SegmentLightsOnlyWhatTheParameterHolds)
{
    // The plain value of a choice is its index, which is also the index of the button. Setting it
    // before the segment is built checks the initial state.
    processor.setPlain ("fundamental", 1.0f);
    ChoiceSegment segment (processor.state, "fundamental", { "344.53 Hz", "375.00 Hz", "86.13 Hz" });
    segment.setSize (420, 28);
    EXPECT_EQ (litButtons (segment), (std::vector<bool> { false, true, false }));

    processor.setPlain ("fundamental", 2.0f); // as from host automation
    EXPECT_EQ (litButtons (segment), (std::vector<bool> { false, false, true }));

    click (segment.getButton (0));
    EXPECT_EQ (processor.plain ("fundamental"), 0.0f);
    EXPECT_EQ (litButtons (segment), (std::vector<bool> { true, false, false }));

    // Clicking the lit button again leaves it lit: the click never toggles a button by itself.
    click (segment.getButton (0));
    EXPECT_EQ (litButtons (segment), (std::vector<bool> { true, false, false }));

    const auto image = render (segment);
    // x = 10 lies in the first button and x = 300 in the third, which starts at 288; y = 4 is
    // above the text.
    expectProbes (image, { { 10, 4, Palette::ochre, "lit face" }, { 300, 4, Palette::paper, "unlit face" } });
}

TEST_F (ToggleTest, SegmentWithoutParameterShowsItsLabelsAndStaysUnlit)
{
    ChoiceSegment segment (processor.state, "noSuchParameter", { "15 IPS", "30 IPS" });
    segment.setSize (200, 28);
    EXPECT_FALSE (segment.isAttached());
    ASSERT_EQ (segment.getNumButtons(), 2);
    click (segment.getButton (1));
    // In a segment the light comes from the parameter alone, so without one a click changes
    // nothing, unlike a single Toggle, which flips itself.
    EXPECT_EQ (litButtons (segment), (std::vector<bool> { false, false }));
    EXPECT_EQ (segment.getButton (1).getTooltip(), "  |  30 IPS");
}
