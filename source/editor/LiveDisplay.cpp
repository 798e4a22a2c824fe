/*
 * Carries the processor's meter values onto the window. Each timer tick copies them from the
 * atomic mirror, together with a few parameter values, into one display state, which then feeds
 * the readouts, the meter and the band graph. The paint routine draws the headings, rules and
 * status texts that are not components of their own, and takes its changing values from that same
 * state, so the refresh has to come before the repaint request. Both run on the message thread, so
 * the display state needs no lock.
 */
#include "PluginEditor.h"

#include <cmath>

namespace
{

// The meter values are independent of each other, so no ordering between the loads is needed. One
// tick may mix values from two audio blocks, which the next tick replaces.
constexpr auto relaxed = std::memory_order_relaxed;
// Limits the bar and its cap marker only: a total cut of 30 dB fills the bar to 24 while the
// readout beside it still says -30.0.
constexpr float meterMaximumDb = 24.0f;

// The bytes lie outside ASCII, so they must pass through fromUTF8; juce::String's plain
// constructor expects ASCII.
const juce::String dot = juce::String::fromUTF8 ("\xc2\xb7");
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");

// A cut as the negative gain it applies, one decimal; cuts that would round to zero read 0.0, never -0.0.
juce::String gainText (float cutDb)
{
    // 0.05 is half of the last digit shown: 0.04 gives "0.0", while 3.26 gives "-3.3".
    return std::abs (cutDb) < 0.05f ? juce::String ("0.0") : juce::String (-cutDb, 1);
}

// Halves round away from zero. The callers below ask for the restore amount only above 0.5, so the
// smallest text they show is "1%".
juce::String roundedPercent (float percent) { return juce::String (std::lround (percent)) + "%"; }

} // namespace

void VerimountClearweaverMasteringEditor::timerCallback()
{
    // A state restored while the window is open may bring the other view with it.
    if (processorRef.uiExpanded != expanded)
        setExpanded (processorRef.uiExpanded);

    refreshDisplay();
    showGridModeControls();
    showHeardGrid();
    // The editor paints the delta, cap and stream texts itself, so no child component would
    // repaint them. The area starts right of the brand panel and below the top bar, and ends at
    // the right margin: 1120 - 288 = 832 wide in the compact view.
    repaint (262, 80, std::max (0, getWidth() - 288), std::max (0, getHeight() - 80));
}

void VerimountClearweaverMasteringEditor::refreshDisplay()
{
    const auto& mirror = processorRef.meterMirror;
    display.gridHfReductionDb = mirror.gridHfReductionDb.load (relaxed);
    display.deEsserReductionDb = mirror.deEsserReductionDb.load (relaxed);
    display.totalHfReductionDb = mirror.totalHfReductionDb.load (relaxed);
    display.totalCapDb = mirror.totalCapDb.load (relaxed);
    display.purityPercent = mirror.purityPercent.load (relaxed);
    display.restoreAmountPercent = mirror.restoreAmountPercent.load (relaxed);
    // Read from the parameter, not from the mirror, so the label follows the switch even when no
    // audio is being processed.
    display.deltaListening = rawValue ("deltaListen") > 0.5f;
    display.capEngaged = mirror.capEngaged.load (relaxed);
    display.bandCount = mirror.bandCount.load (relaxed);
    display.gridFundamentalHz = mirror.gridFundamentalHz.load (relaxed);
    // Copies the whole array whatever the band count, so a count that changes between two ticks
    // finds no stale entries.
    for (std::size_t i = 0; i < display.bandReductionDb.size(); ++i)
        display.bandReductionDb[i] = mirror.bandReductionDb[i].load (relaxed);
    display.sampleRate = mirror.sampleRate.load (relaxed);

    gridHfReadout.setValue (gainText (display.gridHfReductionDb), "dB");
    deEsserHfReadout.setValue (gainText (display.deEsserReductionDb), "dB");
    totalHfReadout.setValue (gainText (display.totalHfReductionDb), "dB");
    totalHfReadout.setCaption ("cap " + juce::String (display.totalCapDb, 1) + " dB");
    if (totalHfReadout.underlined != display.capEngaged)
    {
        totalHfReadout.underlined = display.capEngaged;
        totalHfReadout.repaint();
    }

    const auto meterValue = juce::jlimit (0.0f, meterMaximumDb, display.totalHfReductionDb);
    if (std::abs (meterValue - attenuationMeter.value) > 0.01f)
    {
        attenuationMeter.value = meterValue;
        attenuationMeter.repaint();
    }
    // Clamped like the bar, so a cap above the meter's range sits at its far end.
    attenuationMeter.markerValue = juce::jlimit (0.0f, meterMaximumDb, display.totalCapDb);
    attenuationMeter.showMarker = true;
    attenuationMeter.repaint();

    purityReadout.setValue (juce::String (std::lround (display.purityPercent)), "%");
    purityReadout.setCaption (display.restoreAmountPercent > 0.5f
                                  ? "restore " + roundedPercent (display.restoreAmountPercent)
                                  : juce::String ("restore off"));

    // The first harmonic and the full scale come from the parameters, while the band count,
    // fundamental and cuts come from the mirror.
    const auto start = static_cast<int> (std::lround (rawValue ("gridStart")));
    bandGraph.setData (display.bandReductionDb.data(), display.bandCount, display.gridFundamentalHz, start,
                       rawValue ("gridMaxCut"));

    // The selection itself is kept when the band count shrinks below it; the readout shows the
    // prompt until the band exists again.
    if (selectedBand < 0 || selectedBand >= display.bandCount)
    {
        selectedBandReadout.setValue (emDash, "click a bar");
        selectedBandReadout.setCaption ("centre frequency and attenuation");
    }
    else
    {
        // Band 0 lies at the start harmonic. With start 2, band 3 and a fundamental of 344.53125
        // Hz this is 5 * 344.53125 = 1722.66 Hz, shown as "1.72 kHz".
        const auto hz = static_cast<float> (start + selectedBand) * display.gridFundamentalHz;
        const auto frequency =
            hz >= 1000.0f ? juce::String (hz / 1000.0f, 2) + " kHz" : juce::String (std::lround (hz)) + " Hz";
        const auto cut = display.bandReductionDb[static_cast<std::size_t> (selectedBand)];
        selectedBandReadout.setValue (frequency, gainText (cut) + " dB");
        selectedBandReadout.setCaption ("band " + juce::String (selectedBand + 1) + " of " +
                                        juce::String (display.bandCount));
    }

    // The order is a priority: bypass hides the delta status, and delta hides the restore status.
    // With none of them active the status is emptied, which also removes the text of an earlier
    // tick.
    if (rawValue ("bypass") > 0.5f)
        topBar.setStatus ("BYPASSED", true);
    else if (display.deltaListening)
        topBar.setStatus ("DELTA OUTPUT  " + dot + "  INPUT - PROCESSED", true);
    else if (display.restoreAmountPercent > 0.5f)
        topBar.setStatus ("HARMONIC RESTORE  " + dot + "  " + roundedPercent (display.restoreAmountPercent), false);
    else
        topBar.setStatus ({}, false);

    // Read again on each tick, so the A/B lights also follow a slot change that did not come from
    // this window's buttons.
    topBar.setSelectedSlot (processorRef.abSlots.active);
}

void VerimountClearweaverMasteringEditor::paint (juce::Graphics& g)
{
    using vmui::Palette;
    // 288 is the brand panel's 236 plus a 26 px margin on each side, the same width that resized()
    // works with.
    const auto w = static_cast<float> (std::max (0, getWidth() - 288));
    const auto h = static_cast<float> (getHeight());
    const auto cl = juce::Justification::centredLeft;
    const auto cr = juce::Justification::centredRight;
    using R = juce::Rectangle<float>;

    // The constructor declares the editor opaque, so the whole area must be filled here; nothing
    // behind it is drawn.
    g.fillAll (Palette::paper);

    g.setColour (Palette::ink);
    g.fillRect (R (262.0f, 62.0f, w, 1.5f));
    vmui::drawSectionHeading (g, "Restore", { 262.0f, 66.0f, 336.0f, 16.0f });
    // 370 is 632 - 262, so the box ends at the content's right edge: 632 + 832 - 370 = 1094 in the
    // compact view. The 660 and 620 further down work the same way for x = 922 and x = 882.
    vmui::drawSectionHeading (g, "High-band attenuation", { 632.0f, 66.0f, w - 370.0f, 16.0f });
    vmui::drawLabel (g, "total attenuation  " + dot + "  cap marked", { 632.0f, 203.0f, 360.0f, 15.0f }, cl,
                     Palette::inkSoft, 10.5f);
    vmui::drawSectionHeading (g, "Monitor", { 262.0f, 232.0f, 316.0f, 16.0f });
    vmui::drawSectionHeading (g, "Harmonic restore", { 602.0f, 232.0f, 290.0f, 16.0f });
    vmui::drawSectionHeading (g, "Artifact purity", { 922.0f, 232.0f, w - 660.0f, 16.0f });
    vmui::drawLabel (g, "restores", { 1002.0f, 121.0f, 92.0f, 14.0f }, cl, Palette::inkSoft, 10.5f);
    vmui::drawLabel (g, "clipped peaks", { 1002.0f, 135.0f, 92.0f, 14.0f }, cl, Palette::inkSoft, 10.5f);
    vmui::drawLabel (g, "of the removed delta, on the grid", { 922.0f, 351.0f, 220.0f, 15.0f }, cl, Palette::inkSoft,
                     10.5f);

    if (display.deltaListening)
        vmui::drawLabel (g, "delta listening  " + dot + "  input - processed", { 262.0f, 295.0f, 320.0f, 16.0f }, cl,
                         Palette::ink, 11.0f);

    if (display.capEngaged)
    {
        g.setColour (Palette::ochre);
        g.setFont (vmui::displayFont (11.5f, true, 0.08f));
        g.drawText ("CAP ENGAGED", R (632.0f, 294.0f, 240.0f, 16.0f), cl, false);
    }

    if (expanded)
    {
        g.setColour (Palette::ink);
        g.fillRect (R (262.0f, 386.0f, w, 1.0f));
        // Their boxes end where the grid column's switches begin (y = 406), which leaves the letters whole.
        vmui::drawSectionHeading (g, "Grid dynamic EQ  " + dot + "  per-band attenuation",
                                  { 262.0f, 390.0f, 600.0f, 16.0f });
        vmui::drawSectionHeading (g, "Grid", { 882.0f, 390.0f, w - 620.0f, 16.0f });
        vmui::drawSectionHeading (g, "Modules", { 262.0f, 670.0f, 580.0f, 16.0f });
        // Between the width-mode switches and the knobs under them, where no control covers it.
        vmui::drawLabel (g, "grid spacing and band shape feed the graph on the left",
                         { 882.0f, 471.0f, w - 620.0f, 13.0f }, cl, Palette::inkSoft, 10.5f);
    }

    // The footer is measured from the bottom, so the same code serves both views: the rule lies at
    // y = 444 in the compact and y = 904 in the detail view.
    g.setColour (Palette::ink);
    g.fillRect (R (262.0f, h - 62.0f, w, 1.0f));

    const auto stream = "Stereo  " + dot + "  " + juce::String (display.sampleRate / 1000.0f, 1) + " kHz  " + dot +
                        "  f0 " + juce::String (display.gridFundamentalHz, 2) + " Hz  " + dot + "  " +
                        juce::String (display.bandCount) + " bands";
    vmui::drawLabel (g, stream, { 262.0f, h - 57.0f, 0.5f * w, 20.0f }, cl, Palette::inkSoft, 11.0f);
    // Ends 12 px short of the maker mark, which it would run into in the compact view.
    const auto hintX = 262.0f + 0.42f * w;
    // At w = 832 the second limit wins, 386.56 against 416. The box overlaps the end of the stream
    // text's box, but that text is set from the left and this one from the right.
    const auto hintWidth = std::max (0.0f, std::min (0.5f * w, 262.0f + w - 84.0f - 12.0f - hintX));
    vmui::drawLabel (g, "Shift+drag fine " + dot + " click value to type " + dot + " double-click default",
                     { hintX, h - 57.0f, hintWidth, 20.0f }, cr, Palette::inkSoft, 10.5f);

    g.setColour (Palette::ink);
    g.setFont (vmui::displayFont (12.0f, true, 0.11f));
    g.drawText ("VERIMOUNT", R (262.0f + w - 84.0f, h - 56.0f, 84.0f, 18.0f), cr, false);
}
