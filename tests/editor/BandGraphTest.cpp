// The band graph on its own, at the size the editor gives it (600 x 170): data clamping, bar geometry,
// scale and frequency labels, the empty-band message and band selection by click.

#include "EditorTestSupport.h"

using namespace vmcwm::test;
using BandGraph = VerimountClearweaverMasteringEditor::BandGraph;
using vmui::Palette;

namespace
{

// Holds a graph without editor or processor. The size is fixed in the constructor because the
// pixel positions in the tests are worked out from 600 x 170.
struct BandGraphTest : ::testing::Test
{
    BandGraphTest() { graph.setSize (600, 170); }

    // The vector lives only for this call while the tests paint later, so they count on setData
    // copying the values. The defaults give a 12 dB scale and a first band at 344.53 Hz.
    void setBands (std::vector<float> values, float fullScale = 12.0f, int start = 1, float fundamental = 344.53125f)
    {
        graph.setData (values.data(), static_cast<int> (values.size()), fundamental, start, fullScale);
    }

    // At scale 1 a pixel of the image has the same coordinates as a point in the graph, so the
    // tests can mix the two.
    juce::Image render() { return graph.createComponentSnapshot (graph.getLocalBounds(), true, 1.0f); }

    // Sends a press without a release, so the selection has to happen on mouse down. A click that
    // is ignored returns the earlier selection.
    int clickAt (float x, float y)
    {
        graph.mouseDown (mouseEvent (graph, { x, y }));
        return graph.selectedBand;
    }

    BandGraph graph;
};

} // namespace

TEST_F (BandGraphTest, SetDataClampsWhatItTakes)
{
    const std::vector<float> many (300, 2.0f);
    // Each argument is out of range: 300 bands are cut to 240, a fundamental of 10 Hz gives way to
    // the default, harmonic 0 becomes 1 and a 0.5 dB scale becomes 1 dB.
    graph.setData (many.data(), 300, 10.0f, 0, 0.5f);
    EXPECT_EQ (graph.bandCount, 240);
    EXPECT_EQ (graph.fundamentalHz, 344.53125f);
    EXPECT_EQ (graph.startHarmonic, 1);
    EXPECT_EQ (graph.maxCutDb, 1.0f);

    const float three[] = { 1.0f, 2.0f, 3.0f };
    // Values within range are taken unchanged. Only three entries are written, so entry 3 still
    // holds the 2 from the call before.
    graph.setData (three, 3, 375.0f, 4, 18.0f);
    EXPECT_EQ (graph.bandCount, 3);
    EXPECT_EQ (graph.fundamentalHz, 375.0f);
    EXPECT_EQ (graph.startHarmonic, 4);
    EXPECT_EQ (graph.maxCutDb, 18.0f);
    EXPECT_EQ (graph.bandReductionDb[2], 3.0f);
    EXPECT_EQ (graph.bandReductionDb[3], 2.0f) << "entries beyond the count keep their old values";

    // A negative count becomes zero. The fundamental sits exactly on its limit, which shows that
    // the limit itself is excluded.
    graph.setData (three, -5, 20.0f, 1, 12.0f);
    EXPECT_EQ (graph.bandCount, 0);
    EXPECT_EQ (graph.fundamentalHz, 344.53125f) << "20 Hz is not above 20";
}

TEST_F (BandGraphTest, BarsRiseFromTheBaseToFullScaleAtY14)
{
    // Four bands: columns of 145 px from x = 10, bars 92.8 px wide and inset by 26.1 px.
    setBands ({ 12.0f, 30.0f, -3.0f, 6.0f });
    // Full scale is 154 - 14 = 140 px for 12 dB. A cut of 6 dB gives 6 / 12 * 140 = 70 px, 30 dB
    // is held at 140 and -3 dB at 0.
    const float expectedHeight[] = { 140.0f, 140.0f, 0.0f, 70.0f };
    for (int i = 0; i < 4; ++i)
    {
        const auto bar = graph.barBounds (i);
        EXPECT_NEAR (bar.getX(), 10.0f + 145.0f * static_cast<float> (i) + 26.1f, 1.0e-3f) << i;
        EXPECT_NEAR (bar.getWidth(), 92.8f, 1.0e-3f) << i;
        EXPECT_NEAR (bar.getBottom(), 154.0f, 1.0e-3f) << i;
        EXPECT_NEAR (bar.getHeight(), expectedHeight[i], 1.0e-3f) << i;
    }

    const auto image = render();
    const auto ochre = Palette::ochre, paper = Palette::paper;
    // The probes at x = 100, 240 and 530 lie inside bars 0, 1 and 3, which span about 36 to 129,
    // 181 to 274 and 471 to 564.
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 16), ochre)) << "full cut, just under y = 14";
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 12), paper)) << "full cut, above y = 14";
    EXPECT_TRUE (sameColour (image.getPixelAt (240, 16), ochre)) << "a cut above full scale stops at y = 14";
    // The area is the place of bar 2, from x = 326.1 to 418.9. The wide tolerance also catches
    // pixels that are merely close to ochre.
    EXPECT_EQ (countColour (image, { 327, 14, 91, 140 }, ochre, 40), 0) << "a negative cut draws nothing";
    // The bar for 6 dB starts at y = 154 - 70 = 84, so y = 100 is inside it and y = 80 above it.
    EXPECT_TRUE (sameColour (image.getPixelAt (530, 100), ochre)) << "half scale";
    EXPECT_TRUE (sameColour (image.getPixelAt (530, 80), paper)) << "above half scale";
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 156), paper)) << "nothing below the base";
}

TEST_F (BandGraphTest, OutlineScaleAndFrequencyLabels)
{
    // Bands without any cut leave the scale lines and the base line uncovered by bars.
    setBands (std::vector<float> (57, 0.0f));
    const auto image = render();
    EXPECT_TRUE (sameColour (image.getPixelAt (300, 0), Palette::ink)) << "outline";
    EXPECT_TRUE (sameColour (image.getPixelAt (0, 80), Palette::ink)) << "outline";
    EXPECT_TRUE (sameColour (image.getPixelAt (300, 154), Palette::ink)) << "base line, where no cut stands";
    EXPECT_TRUE (sameColour (image.getPixelAt (300, 14), Palette::rule)) << "full-scale line";
    EXPECT_GT (countInk (image, { 9, 2, 40, 12 }), 0) << "full-scale label";
    EXPECT_GT (countInk (image, { 9, 142, 40, 12 }), 0) << "base label";
    // The middle labels centred on their thirds, the end labels inside the outline, from the ends inwards.
    for (const auto& label : { juce::Rectangle<int> (10, 156, 44, 13), juce::Rectangle<int> (181, 156, 44, 13),
                               juce::Rectangle<int> (375, 156, 44, 13), juce::Rectangle<int> (546, 156, 44, 13) })
        EXPECT_GT (countInk (image, label), 10) << "frequency label in " << label.toString();
    // The bar area runs from x = 10 to 590. Each strip stays 2 px clear of the graph's edge so
    // that the outline is not counted as ink.
    EXPECT_EQ (countInk (image, { 2, 156, 8, 12 }), 0) << "nothing left of the bar area";
    EXPECT_EQ (countInk (image, { 590, 156, 8, 12 }), 0) << "nothing right of the bar area";

    // The scale is the bars' own: from no cut at the base to the full-scale cut at the top.
    struct ScaleCase
    {
        float fullScale;
        const char* labels[4];
    };
    // Lines are a third of full scale apart: 10 dB gives 3.33 and 6.67, shown with one decimal,
    // while whole numbers have none. Zero carries no minus sign.
    for (const auto& c : { ScaleCase { 12.0f, { "0 dB", "-4 dB", "-8 dB", "-12 dB" } },
                           ScaleCase { 18.0f, { "0 dB", "-6 dB", "-12 dB", "-18 dB" } },
                           ScaleCase { 10.0f, { "0 dB", "-3.3 dB", "-6.7 dB", "-10 dB" } } })
    {
        setBands ({ 1.0f }, c.fullScale);
        for (int v = 0; v < 4; ++v)
            EXPECT_EQ (graph.scaleLabel (v), c.labels[v]) << c.fullScale << " dB, line " << v;
    }

    // The bands at 0, 1/3, 2/3 and all of the way across (integer thirds of the band count).
    struct FrequencyCase
    {
        int bands, start;
        float fundamental;
        const char* labels[4];
    };
    // With 57 bands the labels belong to bands 0, 18, 37 and 56; band 18 is harmonic 19, or 6546
    // Hz, shown as 6.5k. A single band fills all four labels. The last row shows that the k form
    // depends on the unrounded frequency: 999.6 Hz reads 1000, not 1.0k.
    for (const auto& c : { FrequencyCase { 57, 1, 344.53125f, { "345", "6.5k", "13.1k", "19.6k" } },
                           FrequencyCase { 1, 2, 344.53125f, { "689", "689", "689", "689" } },
                           FrequencyCase { 10, 1, 86.1328125f, { "86", "345", "603", "861" } },
                           FrequencyCase { 4, 1, 999.6f, { "1000", "2.0k", "3.0k", "4.0k" } } })
    {
        setBands (std::vector<float> (static_cast<std::size_t> (c.bands), 1.0f), 12.0f, c.start, c.fundamental);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (graph.frequencyLabel (k), c.labels[k]) << c.bands << " bands, label " << k;
    }
}

TEST_F (BandGraphTest, NoBandsShowsTheMessageAndIgnoresClicks)
{
    // Set beforehand to a value no ignored click could produce, so that a changed selection would
    // show.
    graph.selectedBand = 5;
    int calls = 0;
    graph.onBandClicked = [&calls] (int) { ++calls; };
    setBands ({});

    const auto image = render();
    // Right of the scale labels, which stay.
    const juce::Rectangle<int> message { 60, 82, 520, 60 };
    EXPECT_GT (countInk (image, message), 20) << "the message";
    EXPECT_EQ (countColour (image, image.getBounds(), Palette::ochre, 40), 0);
    EXPECT_EQ (countInk (image, { 2, 156, 596, 12 }), 0) << "no frequency labels";
    EXPECT_GT (countInk (image, { 9, 142, 40, 12 }), 0) << "the scale stays";

    EXPECT_EQ (clickAt (300.0f, 80.0f), 5);
    EXPECT_EQ (calls, 0);

    // With bands, the message goes.
    setBands ({ 0.0f, 0.0f });
    // Both cuts are zero, so no bar stands in the area either and the count concerns the message
    // alone.
    EXPECT_EQ (countInk (render(), message), 0);
}

TEST_F (BandGraphTest, ClickSelectsTheBandOfItsColumn)
{
    std::vector<int> reported;
    graph.onBandClicked = [&reported] (int index) { reported.push_back (index); };
    setBands (std::vector<float> (10, 3.0f)); // columns of 58 px from x = 10

    struct Case
    {
        float x, y;
        int band;
    };
    // The band is (x - 10) / 58 rounded down and held within 0 to 9. So 67.9 gives 0, 68.1 gives
    // 1, 300 falls exactly on the start of band 5, and 590 would give 10 but stays at 9. The
    // height plays no part: a click above the bar counts too.
    for (const auto& c : { Case { 2.0f, 80.0f, 0 }, Case { 9.9f, 5.0f, 0 }, Case { 10.0f, 150.0f, 0 },
                           Case { 67.9f, 100.0f, 0 }, Case { 68.1f, 100.0f, 1 }, Case { 300.0f, 2.0f, 5 },
                           Case { 589.9f, 160.0f, 9 }, Case { 590.0f, 80.0f, 9 }, Case { 598.0f, 80.0f, 9 } })
    {
        EXPECT_EQ (clickAt (c.x, c.y), c.band) << "x = " << c.x;
        EXPECT_EQ (reported.back(), c.band);
    }
    // Nine clicks make nine reports, although several hit the band that was already selected.
    EXPECT_EQ (reported.size(), 9u);
}

TEST_F (BandGraphTest, SelectedBarIsInkUntilTheCountShrinksBelowIt)
{
    setBands ({ 6.0f, 6.0f, 6.0f });
    // Written directly, so no callback is involved. The snapshot paints the graph anew and picks
    // it up.
    graph.selectedBand = 1;
    auto image = render();
    // Columns of 193.3 px: bar 1 spans x 238.1 .. 361.9.
    EXPECT_TRUE (sameColour (image.getPixelAt (300, 120), Palette::ink));
    // Bar 0 spans about x = 44.8 to 168.5. At half scale the bars start at y = 84, so y = 120 is
    // inside both of them.
    EXPECT_TRUE (sameColour (image.getPixelAt (100, 120), Palette::ochre));

    setBands ({ 6.0f });
    image = render();
    EXPECT_EQ (graph.selectedBand, 1) << "kept until the next click";
    // The area keeps clear of the outline, the base line at y = 154 and the labels, which are
    // allowed to be dark. The bar that remains is band 0, which must not take over the highlight.
    EXPECT_EQ (countColour (image, { 20, 20, 560, 120 }, Palette::ink, 2), 0);
}
