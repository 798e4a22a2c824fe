/*
 * Checks how BarMeter and Readout look by drawing them into images and comparing chosen pixels or
 * blank areas with positions worked out from their geometry. The meter tests set the mode, range,
 * value and marker first and then render, because the image shows only the state at that moment.
 * Bars and lines are probed at exact pixels, while text is found by asking whether a strip holds
 * any visible pixel, as glyph edges cannot be predicted. The closing readout test draws nothing
 * and counts repaints instead.
 */
#include "VmuiTestSupport.h"

using namespace vmui;
using namespace vmui::test;

namespace
{

const juce::Colour accent = Palette::ochre, paper = Palette::paper, ink = Palette::ink;

} // namespace

// GoogleTest builds a new fixture for each test, so the meter starts from its defaults every time.
// Tests that set no mode or range depend on those being horizontal and 0..24.
struct MeterTest : KitFixture
{
    BarMeter meter;

    juce::Image show (int width, int height)
    {
        meter.setSize (width, height);
        return render (meter);
    }
};

TEST_F (MeterTest, NewMeterIsEmpty)
{
    // 200 x 20: the inner area runs from 2.1 to 197.9 across.
    const auto image = show (200, 20);
    // Column 0 lies in the outline; 3 and 196 lie just inside the inner area, so a sliver of fill
    // at either end would be caught.
    expectProbes (image, { { 0, 10, ink, "outline" },
                           { 3, 10, paper, "empty at the left" },
                           { 100, 10, paper, "empty in the middle" },
                           { 196, 10, paper, "empty at the right" } });
}

TEST_F (MeterTest, FillsInProportionInEveryMode)
{
    struct Case
    {
        const char* what;
        int mode;
        float minimum, maximum, value;
        int width, height;
        std::vector<Probe> probes;
    };
    // Horizontal: inner width 195.8 from x = 2.1; zero-centred: 196.8 from 2.1, zero line over x = 100..101.
    const std::vector<Case> cases {
        { "mode 1, half",
          1,
          0,
          24,
          12,
          200,
          20,
          { { 3, 10, accent, "filled" }, { 98, 10, accent, "filled" }, { 101, 10, paper, "past half" } } },
        { "mode 1, above the maximum",
          1,
          0,
          24,
          30,
          200,
          20,
          { { 3, 10, accent, "filled" }, { 196, 10, accent, "filled to the end" }, { 199, 10, ink, "outline" } } },
        { "mode 2, from zero leftwards by a quarter",
          2,
          -12,
          12,
          -6,
          201,
          20,
          { { 50, 10, paper, "left of the quarter" },
            { 53, 10, accent, "filled" },
            { 98, 10, accent, "filled" },
            { 100, 10, ink, "zero line" },
            { 100, 1, ink, "zero line spans the height" },
            { 102, 10, paper, "right of zero" } } },
        { "mode 0, a quarter from the bottom",
          0,
          0,
          24,
          6,
          20,
          201,
          { { 10, 196, accent, "filled at the bottom" },
            { 10, 150, accent, "filled" },
            { 10, 148, paper, "above the quarter" },
            { 10, 3, paper, "empty at the top" } } },
    };
    // Half of 195.8 ends the first fill at 100.0, between the probes at 98 and 101. In mode 2, -6
    // in -12..12 covers a quarter of 196.8, so 49.2 px run left from 100.5 to 51.3. In mode 0 the
    // same 49.2 px rise from 198.9 to 149.7, which makes row 150 filled and row 148 empty.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The same meter serves all cases, so each must set every field it depends on; one left
        // out would carry over from the case before.
        meter.mode = c.mode;
        meter.minimum = c.minimum;
        meter.maximum = c.maximum;
        meter.value = c.value;
        const auto image = show (c.width, c.height);
        for (const auto& p : c.probes)
            EXPECT_TRUE (sameColour (image.getPixelAt (p.x, p.y), p.expected)) << p.what;
    }
}

TEST_F (MeterTest, MarkerStandsAtItsShareOfTheOutline)
{
    // 241 x 20: the outline is 239.6 px wide from x = 0.7; the 2 px tick is centred on 0.7 + 239.6 m.
    struct Case
    {
        float marker;
        std::vector<Probe> probes;
    };
    // A marker of 10 is centred on 100.53 and spans 99.53 to 101.53, which covers column 100
    // completely. At 0 the tick spans -0.3 to 1.7 and at 24 it spans 239.3 to 241.3, so it is cut
    // off at the edge but columns 0 and 240 are still solid ink.
    const std::vector<Case> cases {
        { 0.0f, { { 0, 10, ink, "on the left edge" }, { 2, 10, paper, "right of it" } } },
        { 10.0f,
          { { 100, 10, ink, "at 10/24" },
            { 100, 0, ink, "crosses the outline" },
            { 100, 19, ink, "to the bottom" },
            { 97, 10, paper, "left of it" },
            { 103, 10, paper, "right of it" } } },
        { 24.0f, { { 240, 10, ink, "on the right edge" }, { 238, 10, paper, "left of it" } } },
    };
    meter.showMarker = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.marker);
        meter.markerValue = c.marker;
        const auto image = show (241, 20);
        for (const auto& p : c.probes)
            EXPECT_TRUE (sameColour (image.getPixelAt (p.x, p.y), p.expected)) << p.what;
    }
}

TEST_F (MeterTest, VerticalMarkerCrossesAtItsHeight)
{
    // 20 x 241: the tick is centred on 240.3 - 239.6 m, so 10 of 0..24 sits at 140.47.
    meter.mode = 0;
    meter.showMarker = true;
    meter.markerValue = 10.0f;
    const auto image = show (20, 241);
    // The tick covers y 139.47 to 141.47, so row 140 is solid and rows 137 and 143 stay clear of
    // its blended edges.
    expectProbes (image, { { 10, 140, ink, "tick" },
                           { 0, 140, ink, "across the outline" },
                           { 10, 137, paper, "above" },
                           { 10, 143, paper, "below" } });
}

TEST_F (MeterTest, BarColourIsTheFillColourUnlessFullyTransparent)
{
    struct Case
    {
        juce::Colour fill;
        bool kitLook;
        juce::Colour expected;
    };
    // The first fill has red in it but an alpha of 0, so the choice must depend on alpha and not
    // on equality with transparentBlack. The last case shows the ink fallback under a look that is
    // not the kit's.
    for (const auto& c : { Case { juce::Colour (0x00ff0000), true, accent },
                           Case { juce::Colour (0xff336699), true, juce::Colour (0xff336699) },
                           Case { juce::Colours::transparentBlack, false, ink } })
    {
        SCOPED_TRACE (c.fill.toDisplayString (true));
        BarMeter m;
        m.fillColour = c.fill;
        m.value = 24.0f;
        m.setSize (100, 20);
        juce::LookAndFeel_V4 plainLook;
        if (! c.kitLook)
            m.setLookAndFeel (&plainLook);
        const auto image = c.kitLook ? render (m) : m.createComponentSnapshot (m.getLocalBounds(), true, 1.0f);
        expectProbes (image, { { 50, 10, c.expected, "bar" } });
        // plainLook is declared after m and so is destroyed first. The meter has to let go of it
        // here, because JUCE expects no component to be using a look when it is deleted.
        m.setLookAndFeel (nullptr);
    }
}

TEST_F (MeterTest, EmptyRangeShowsAnEmptyBar)
{
    // With maximum equal to minimum, a share of the range would divide by zero. Bar and marker
    // must both leave the probed columns as paper.
    meter.minimum = meter.maximum = 5.0f;
    meter.value = 5.0f;
    meter.showMarker = true;
    const auto image = show (200, 20);
    expectProbes (image, { { 100, 10, paper, "empty" }, { 3, 10, paper, "empty" } });
}

struct ReadoutTest : KitFixture
{
    // 150 x 96 like the purity readout: label y 78..96, caption 60..78, value area 0..60.
    static constexpr int w = 150, h = 96, captionTop = 60, labelTop = 78;

    // Returns the last column with any visible pixel in rows top up to but not including bottom,
    // or -1 if the strip is blank. Faint antialiased edges count too.
    static int rightmostInk (const juce::Image& image, int top, int bottom)
    {
        int right = -1;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                    right = std::max (right, x);
        return right;
    }
};

TEST_F (ReadoutTest, ValueUnitCaptionAndLabelKeepTheirLines)
{
    Readout readout ("Artifact purity", 34.0f);
    readout.setSize (w, h);

    readout.setValue ("87", {});
    const auto bare = render (readout);
    EXPECT_FALSE (isBlank (bare, { 0, labelTop, w, 18 })) << "label";
    EXPECT_TRUE (isBlank (bare, { 0, captionTop, w, 18 })) << "no caption";
    // Measured without a unit, this is the reference for both the unit check and the pixel
    // comparison below, so it must be taken before the unit is set.
    const auto valueRight = rightmostInk (bare, 0, captionTop);
    EXPECT_GT (valueRight, 10);
    EXPECT_LT (valueRight, 60) << "no unit after the value";

    readout.setValue ("87", "%");
    readout.setCaption ("of the removed signal");
    const auto full = render (readout);
    EXPECT_GT (rightmostInk (full, 0, captionTop), valueRight + 6) << "unit after the value";
    EXPECT_FALSE (isBlank (full, { 0, captionTop, w, 18 })) << "caption";
    // The value itself does not move when a caption appears.
    for (int y = 0; y < captionTop; ++y)
        for (int x = 0; x <= valueRight; ++x)
            ASSERT_EQ (bare.getPixelAt (x, y), full.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (ReadoutTest, UnderlineSpansTheValueInTheAccent)
{
    Readout readout ("Grid  HF", 28.0f);
    readout.setSize (116, 78); // value area 0..42
    readout.setValue ("12.5", "dB");
    // Rows 43 to 45 are where the underline will go. They lie in the caption strip, so the test
    // sets no caption.
    EXPECT_TRUE (isBlank (render (readout), { 0, 43, 116, 3 }));

    readout.underlined = true;
    const auto image = render (readout);
    expectProbes (image, { { 1, 44, accent, "underline" }, { 20, 44, accent, "underline" } });
    EXPECT_TRUE (isBlank (image, { 0, 46, 116, 1 })) << "3 px high";
}

TEST_F (ReadoutTest, UnchangedValuesDoNotRepaint)
{
    Readout readout ("Selected band", 24.0f);
    readout.setSize (320, 62);
    readout.setVisible (true);
    // Counting starts once the readout is sized and visible: JUCE ignores repaints of a hidden
    // component, and showing it causes one of its own.
    const auto repaints = countRepaints (readout);

    // A new readout already holds "-" with no unit and no caption, so setting these again changes
    // nothing.
    readout.setValue ("-", {});
    readout.setCaption ({});
    EXPECT_EQ (*repaints, 0);
    readout.setValue ("689", "Hz");
    EXPECT_EQ (*repaints, 1);
    readout.setValue ("689", "Hz");
    // A change of the unit alone has to repaint, even though the number is the same.
    readout.setValue ("689", "kHz");
    EXPECT_EQ (*repaints, 2);
    readout.setCaption ("band 3 of 57");
    readout.setCaption ("band 3 of 57");
    EXPECT_EQ (*repaints, 3);
}
