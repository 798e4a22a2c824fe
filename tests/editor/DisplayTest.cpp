// The live half of the editor: what one refresh makes of the meter mirror and the parameters, and
// what the editor paints itself around its controls.

#include "EditorTestSupport.h"

using namespace vmcwm::test;
using vmui::Palette;

namespace
{

// Built through fromUTF8 because juce::String expects plain ASCII from an ordinary char literal.
const juce::String dot = juce::String::fromUTF8 ("\xc2\xb7");

// Adds a way to feed the editor meters without running any audio. The editor reads them only on a
// refresh, so storing and refreshing are kept together in one step.
struct EditorDisplay : EditorFixture
{
    // Publishes meters as the audio thread would after a block, then runs one refresh.
    void publish (const vmcwm::EngineMeters& m, double sampleRate = 48000.0)
    {
        // The store has to come first, or the refresh would show the meters of the previous call.
        processor.meterMirror.store (m, sampleRate);
        editor->refreshDisplay();
    }

    // The band count and the cuts are independent: cuts may be left out, and those not given keep
    // the default of EngineMeters. The list must fit the array, as the index is not checked.
    static vmcwm::EngineMeters bands (int count, float fundamental, std::initializer_list<float> cuts = {})
    {
        vmcwm::EngineMeters m;
        m.bandCount = count;
        m.gridFundamentalHz = fundamental;
        std::size_t i = 0;
        for (auto c : cuts)
            m.bandReductionDb[i++] = c;
        return m;
    }
};

} // namespace

TEST_F (EditorDisplay, HighBandReadoutsShowTheCutAsANegativeGain)
{
    struct Case
    {
        float grid, deEsser, total;
        const char *gridText, *deEsserText, *totalText;
    };
    // Values are rounded to one decimal and shown with a minus sign, so 3.28 reads -3.3 and 0.06
    // reads -0.1. What rounds to zero has no sign, be it 0.04 or -0.02. The total of 30 dB is
    // shown in full, beyond the end of the meter.
    for (const auto& c :
         { Case { 3.24f, 0.04f, 3.28f, "-3.2", "0.0", "-3.3" }, Case { 0.0f, -0.02f, 30.0f, "0.0", "0.0", "-30.0" },
           Case { 12.96f, 0.06f, 13.02f, "-13.0", "-0.1", "-13.0" } })
    {
        vmcwm::EngineMeters m;
        m.gridHfReductionDb = c.grid;
        m.deEsserReductionDb = c.deEsser;
        m.totalHfReductionDb = c.total;
        publish (m);
        EXPECT_EQ (readout ("gridHfReadout").getValueText(), c.gridText) << c.grid;
        EXPECT_EQ (readout ("deEsserHfReadout").getValueText(), c.deEsserText) << c.deEsser;
        EXPECT_EQ (readout ("totalHfReadout").getValueText(), c.totalText) << c.total;
        for (const auto* id : { "gridHfReadout", "deEsserHfReadout", "totalHfReadout" })
            EXPECT_EQ (readout (id).getUnitText(), "dB");
    }
}

TEST_F (EditorDisplay, MeterStopsAt24WithTheMarkerAtTheCap)
{
    auto& meter = find<vmui::BarMeter> ("attenuationMeter");
    EXPECT_EQ (meter.fillColour, Palette::ochre);

    vmcwm::EngineMeters m;
    m.totalHfReductionDb = 30.0f;
    m.totalCapDb = 10.0f;
    publish (m);
    // Only the bar is held at 24 dB. The number beside it goes on to 30, as the readout check
    // below shows.
    EXPECT_EQ (meter.value, 24.0f);
    EXPECT_TRUE (meter.showMarker);
    EXPECT_EQ (meter.markerValue, 10.0f);
    EXPECT_EQ (readout ("totalHfReadout").getValueText(), "-30.0");
    EXPECT_EQ (readout ("totalHfReadout").getCaptionText(), "cap 10.0 dB");

    // The meter at 632, 186 (360 x 14): full of ochre, an ink tick at 10/24 of its 358.6 px outline.
    const auto image = render();
    // The tick is at 10 / 24 * 358.6 = 149.4 px from the left. Offset 150 therefore hits it, 146
    // is the fill just before it and 340 the fill near the end. The height 193 is the middle of
    // the bar.
    EXPECT_TRUE (sameColour (image.getPixelAt (632 + 340, 193), Palette::ochre));
    EXPECT_TRUE (sameColour (image.getPixelAt (632 + 150, 193), Palette::ink));
    EXPECT_TRUE (sameColour (image.getPixelAt (632 + 146, 193), Palette::ochre));

    // A negative total empties the bar. The marker keeps the exact 7.46, and rounding to 7.5 takes
    // place only in the caption.
    m.totalHfReductionDb = -1.0f;
    m.totalCapDb = 7.46f;
    publish (m);
    EXPECT_EQ (meter.value, 0.0f);
    EXPECT_EQ (meter.markerValue, 7.46f);
    EXPECT_EQ (readout ("totalHfReadout").getCaptionText(), "cap 7.5 dB");
}

TEST_F (EditorDisplay, CapEngagedUnderlinesTheTotalAndShowsItsNotice)
{
    const juce::Rectangle<int> notice { 632, 294, 240, 16 };
    // Going on, off and on again shows that neither the underline nor the notice sticks from the
    // refresh before.
    for (const bool engaged : { true, false, true })
    {
        vmcwm::EngineMeters m;
        m.totalHfReductionDb = 10.0f;
        m.capEngaged = engaged;
        publish (m);
        EXPECT_EQ (readout ("totalHfReadout").underlined, engaged);
        EXPECT_EQ (editor->getDisplay().capEngaged, engaged);
        // Rendered anew on each pass, since the notice is painted by the editor itself and has no
        // component to query.
        const auto ochrePixels = countColour (render(), notice, Palette::ochre, 6);
        if (engaged)
            EXPECT_GT (ochrePixels, 20);
        else
            EXPECT_EQ (ochrePixels, 0);
    }
}

TEST_F (EditorDisplay, PurityAndRestoreCaption)
{
    struct Case
    {
        float purity, restore;
        const char *value, *caption;
    };
    // Both numbers are rounded to whole percent: 87.4 reads 87 and 99.5 reads 100. A restore of
    // 0.4 rounds to nothing and reads off, while 0.51 already reads 1%.
    for (const auto& c : { Case { 87.4f, 35.0f, "87", "restore 35%" }, Case { 99.5f, 0.4f, "100", "restore off" },
                           Case { 0.0f, 0.51f, "0", "restore 1%" } })
    {
        vmcwm::EngineMeters m;
        m.purityPercent = c.purity;
        m.restoreAmountPercent = c.restore;
        publish (m);
        EXPECT_EQ (readout ("purityReadout").getValueText(), c.value);
        EXPECT_EQ (readout ("purityReadout").getUnitText(), "%");
        EXPECT_EQ (readout ("purityReadout").getCaptionText(), c.caption);
    }
}

TEST_F (EditorDisplay, SelectedBandReadout)
{
    // Shown in place of a frequency when no valid band is selected.
    const juce::String none = juce::String::fromUTF8 ("\xe2\x80\x94");
    struct Case
    {
        int count;
        float fundamental;
        int start, selected;
        float cut;
        const char *value, *unit, *caption;
    };
    // Selection -1 means none, and 57 is one past the last of 57 bands; both show the prompt.
    // Otherwise the frequency is (start + band) * fundamental, so band 2 from harmonic 1 is 3 *
    // 344.53 = 1033.6 Hz. The unit is chosen before rounding: 4 * 250 reads 1.00 kHz, but 4 *
    // 249.9 = 999.6 reads 1000 Hz. Captions count bands from 1.
    const Case cases[] = {
        { 57, 344.53125f, 1, -1, 0.0f, nullptr, "click a bar", "centre frequency and attenuation" },
        { 57, 344.53125f, 1, 57, 0.0f, nullptr, "click a bar", "centre frequency and attenuation" },
        { 57, 344.53125f, 1, 2, 4.5f, "1.03 kHz", "-4.5 dB", "band 3 of 57" },
        { 57, 344.53125f, 2, 0, 0.0f, "689 Hz", "0.0 dB", "band 1 of 57" },
        { 8, 250.0f, 1, 3, 12.04f, "1.00 kHz", "-12.0 dB", "band 4 of 8" },
        { 8, 249.9f, 1, 3, 1.0f, "1000 Hz", "-1.0 dB", "band 4 of 8" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("band " + juce::String (c.selected) + " of " + juce::String (c.count));
        // The first harmonic comes from the parameter, not from the meters, so it has to be set
        // before the refresh inside publish().
        setPlain ("gridStart", static_cast<float> (c.start));
        editor->selectBand (c.selected);
        auto m = bands (c.count, c.fundamental);
        // Guards the index: -1 turned into size_t would be a huge number. Beyond the count there
        // is no cut to show anyway.
        if (c.selected >= 0 && c.selected < c.count)
            m.bandReductionDb[static_cast<std::size_t> (c.selected)] = c.cut;
        publish (m);

        auto& r = readout ("selectedBandReadout");
        EXPECT_EQ (r.getValueText(), c.value != nullptr ? juce::String (c.value) : none);
        EXPECT_EQ (r.getUnitText(), c.unit);
        EXPECT_EQ (r.getCaptionText(), c.caption);
        EXPECT_EQ (editor->getSelectedBand(), c.selected) << "kept even beyond the band count";
    }
}

TEST_F (EditorDisplay, BandGraphGetsTheBandsStartAndFullScale)
{
    setPlain ("gridStart", 3.0f);
    setPlain ("gridMaxCut", 18.0f);
    // Count, fundamental and cuts travel through the meters, while the start and the full scale
    // come from the two parameters above. One refresh has to bring both sources together in the
    // graph.
    publish (bands (5, 375.0f, { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }));

    const auto& graph = find<VerimountClearweaverMasteringEditor::BandGraph> ("bandGraph");
    EXPECT_EQ (graph.bandCount, 5);
    EXPECT_EQ (graph.fundamentalHz, 375.0f);
    EXPECT_EQ (graph.startHarmonic, 3);
    EXPECT_EQ (graph.maxCutDb, 18.0f);
    EXPECT_EQ (graph.bandReductionDb[4], 5.0f);
    EXPECT_EQ (editor->getDisplay().bandReductionDb[4], 5.0f);
}

TEST_F (EditorDisplay, ClickOnTheGraphSelectsTheBandInTheEditor)
{
    // Here the click is mapped by the graph's laid-out width, so the detail view is opened first.
    editor->setExpanded (true);
    // The bands must be there before the click, since a graph without bands ignores it.
    publish (bands (4, 344.53125f, { 1.0f, 2.0f, 3.0f, 4.0f }));
    auto& graph = find<VerimountClearweaverMasteringEditor::BandGraph> ("bandGraph");
    // (450 - 10) / 145 = 3.03 gives band 3. At y = 5 the click is above every possible bar, where
    // it still counts.
    graph.mouseDown (mouseEvent (graph, { 450.0f, 5.0f })); // column 3 of 145 px from x = 10

    // The graph reports the click to the editor, and both keep the index. The readout is checked
    // only after the next refresh.
    EXPECT_EQ (editor->getSelectedBand(), 3);
    EXPECT_EQ (graph.selectedBand, 3);
    editor->refreshDisplay();
    EXPECT_EQ (readout ("selectedBandReadout").getCaptionText(), "band 4 of 4");
    EXPECT_EQ (readout ("selectedBandReadout").getUnitText(), "-4.0 dB");
}

TEST_F (EditorDisplay, StatusLineByTheFirstRuleThatHolds)
{
    struct Case
    {
        bool bypass, delta;
        float restore;
        juce::String text;
        bool highlighted;
    };
    // Bypass wins over delta, and delta over restore, so the first row shows BYPASSED although all
    // three apply. Only the restore line is not highlighted. Its 35.2 is rounded to 35%, and at
    // 0.5 the line is empty.
    const Case cases[] = {
        { true, true, 35.0f, "BYPASSED", true },
        { true, false, 0.0f, "BYPASSED", true },
        { false, true, 35.0f, "DELTA OUTPUT  " + dot + "  INPUT - PROCESSED", true },
        { false, false, 35.2f, "HARMONIC RESTORE  " + dot + "  35%", false },
        { false, false, 0.5f, "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Both switches are written on every pass, because the processor keeps the values of the
        // row before.
        setPlain ("bypass", c.bypass ? 1.0f : 0.0f);
        setPlain ("deltaListen", c.delta ? 1.0f : 0.0f);
        vmcwm::EngineMeters m;
        m.restoreAmountPercent = c.restore;
        publish (m);
        EXPECT_EQ (topBar().getStatusText(), c.text);
        EXPECT_EQ (topBar().isStatusHighlighted(), c.highlighted);
        // The delta state is kept apart from the text: in the first row it is true while the line
        // speaks of the bypass.
        EXPECT_EQ (editor->getDisplay().deltaListening, c.delta);
    }
}

TEST_F (EditorDisplay, DeltaCaptionAndStatusGoWithReturnToOutput)
{
    const juce::Rectangle<int> caption { 262, 295, 320, 16 };
    // Renders anew on every call, so each count reflects the editor at that moment.
    const auto inkPixels = [this, caption] { return countInk (render(), caption); };
    // The area is free of ink at first, so whatever is counted later must be the caption.
    EXPECT_EQ (inkPixels(), 0);

    setPlain ("deltaListen", 1.0f);
    // Called by hand, so the test depends neither on a running message loop nor on the timer's
    // interval.
    editor->timerCallback();
    EXPECT_GT (inkPixels(), 20);
    EXPECT_TRUE (topBar().getStatusText().startsWith ("DELTA OUTPUT"));

    click (find<juce::TextButton> ("returnToOutputButton"));
    // The click changes the parameter. Caption and status line are checked after the next tick.
    editor->timerCallback();
    EXPECT_EQ (inkPixels(), 0);
    EXPECT_EQ (topBar().getStatusText(), "");
}

TEST_F (EditorDisplay, FooterShowsTheStreamInCapitals)
{
    publish (bands (57, 344.53125f), 48000.0);
    const auto image = render();

    // The same text, written out in capitals, drawn in the footer's place and font on paper.
    juce::Image expected (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    {
        // The inner scope ends the Graphics object before the pixels of its image are read.
        juce::Graphics g (expected);
        // The background goes first, so the soft edges of the letters blend with the same colour
        // as in the editor.
        g.fillAll (Palette::paper);
        g.setColour (Palette::inkSoft);
        g.setFont (vmui::textFont (11.0f, false, 0.14f));
        g.drawText ("STEREO  " + dot + "  48.0 KHZ  " + dot + "  F0 344.53 HZ  " + dot + "  57 BANDS",
                    juce::Rectangle<float> (262.0f, 506.0f - 57.0f, 416.0f, 20.0f), juce::Justification::centredLeft,
                    false);
    }
    const juce::Rectangle<int> footer { 262, 449, 300, 20 };
    // If the font drew nothing, both images would be blank and agree, so the text must be seen
    // before the comparison means anything.
    ASSERT_GT (countInk (image, footer), 20);
    int differing = 0;
    for (int y = footer.getY(); y < footer.getBottom(); ++y)
        for (int x = footer.getX(); x < footer.getRight(); ++x)
            if (! sameColour (image.getPixelAt (x, y), expected.getPixelAt (x, y), 8))
                ++differing;
    // Every pixel of the footer area must agree within 8 per channel, which checks wording, place,
    // font and colour together.
    EXPECT_EQ (differing, 0);

    publish (bands (0, 375.0f), 44100.0);
    EXPECT_EQ (editor->getDisplay().bandCount, 0);
    EXPECT_EQ (editor->getDisplay().sampleRate, 44100.0f);
}

TEST_F (EditorDisplay, PaintedHeadingsRulesAndMark)
{
    for (const bool expanded : { false, true })
    {
        SCOPED_TRACE (expanded ? "detail" : "compact");
        editor->setExpanded (expanded);
        const auto image = render();
        // Read after setExpanded, as the positions of the footer and the mark are measured from
        // the bottom of the current view.
        const auto h = editor->getHeight();

        EXPECT_TRUE (sameColour (image.getPixelAt (600, 62), Palette::ink)) << "rule under the top bar";
        EXPECT_TRUE (sameColour (image.getPixelAt (600, h - 62), Palette::ink)) << "footer rule";
        EXPECT_TRUE (sameColour (image.getPixelAt (600, 70), Palette::paper)) << "background";
        EXPECT_GT (countInk (image, { 262, 66, 80, 16 }), 20) << "RESTORE";
        EXPECT_GT (countInk (image, { 262, 232, 80, 16 }), 20) << "MONITOR";
        EXPECT_GT (countInk (image, { 1002, 121, 92, 28 }), 20) << "caption under DE-CLIP";
        // The name is right-aligned: 84 px wide and 26 px from the right edge.
        EXPECT_GT (countInk (image, { editor->getWidth() - 26 - 84, h - 56, 84, 18 }), 20) << "VERIMOUNT";
        // The hint ends before the mark: a gap of paper between them.
        EXPECT_EQ (countInk (image, { editor->getWidth() - 26 - 84 - 12, h - 57, 12, 20 }), 0);

        // Steps only the detail view paints: the rule over the graph and the module heading.
        EXPECT_EQ (sameColour (image.getPixelAt (600, 386), Palette::ink).operator bool(), expanded);
        // Comparing with expanded tests both views: more than 20 ink pixels in detail, at most 20
        // in compact. An area below the compact window counts as 0, because countInk clips to the
        // image.
        EXPECT_EQ (countInk (image, { 262, 670, 120, 16 }) > 20, expanded) << "MODULES";
        EXPECT_EQ (countInk (image, { 882, 471, 300, 13 }) > 20, expanded) << "caption of the grid column";

        // The mark in the brand panel, bottom left: a tall bar, a short one and the rule under them.
        const auto base = static_cast<float> (h - 150) + 0.72f * 80.0f;
        // Offsets are relative to the foot of the bars. In the compact view, 506 px high, that
        // foot is 506 - 150 + 57.6 = 413.6, so -13 gives row 400 and 4 gives row 417.
        const auto y = [base] (float dy) { return static_cast<int> (base + dy); };
        EXPECT_TRUE (sameColour (image.getPixelAt (26, y (-13.0f)), Palette::ink)) << "tall bar";
        // The same column is ochre here and ink ten pixels lower, which places the top of the
        // short bar between the two.
        EXPECT_TRUE (sameColour (image.getPixelAt (35, y (-13.0f)), Palette::ochre)) << "above the short bar";
        EXPECT_TRUE (sameColour (image.getPixelAt (35, y (-3.0f)), Palette::ink)) << "short bar";
        EXPECT_TRUE (sameColour (image.getPixelAt (60, y (4.0f)), Palette::ink)) << "rule";
    }
}
