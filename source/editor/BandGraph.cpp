#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

using BandGraph = VerimountClearweaverMasteringEditor::BandGraph;

namespace
{

constexpr float defaultFundamentalHz = 344.53125f;
// Bars stand on y = H - 16 and reach y = 14 at full scale; the band columns span x = 10 .. W - 10.
constexpr float sideMargin = 10.0f, topMargin = 14.0f, bottomMargin = 16.0f;
constexpr int scaleSteps = 3;

juce::String frequencyText (float hz)
{
    if (hz >= 1000.0f)
        return juce::String (hz / 1000.0f, 1) + "k";
    return juce::String (std::lround (hz));
}

// A scale value in dB as a short label: whole numbers without decimals ("-4 dB"), others with one ("-3.3 dB").
juce::String cutText (float cutDb)
{
    if (cutDb < 0.05f)
        return "0 dB";
    const auto whole = std::round (cutDb);
    const auto text =
        std::abs (cutDb - whole) < 0.05f ? juce::String (static_cast<int> (whole)) : juce::String (cutDb, 1);
    return "-" + text + " dB";
}

} // namespace

BandGraph::BandGraph() { setInterceptsMouseClicks (true, false); }

void BandGraph::setData (const float* values, int count, float fundamental, int firstHarmonic, float fullScale)
{
    if (count < 0 || values == nullptr)
    {
        bandCount = 0;
    }
    else
    {
        bandCount = std::min (count, vmcwm::maxGridBands);
        std::copy (values, values + bandCount, bandReductionDb.begin());
    }
    fundamentalHz = fundamental > 20.0f ? fundamental : defaultFundamentalHz;
    startHarmonic = std::max (1, firstHarmonic);
    maxCutDb = fullScale > 1.0f ? fullScale : 1.0f;
    repaint();
}

juce::Rectangle<float> BandGraph::barBounds (int index) const
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    if (index < 0 || index >= bandCount)
        return {};
    const auto step = (w - 2.0f * sideMargin) / static_cast<float> (bandCount);
    const auto barWidth = std::max (1.0f, 0.64f * step);
    const auto inset = 0.18f * step;
    const auto fullHeight = h - topMargin - bottomMargin;
    const auto base = h - bottomMargin;

    const auto cut = bandReductionDb[static_cast<std::size_t> (index)];
    const auto v = std::isfinite (cut) ? juce::jlimit (0.0f, maxCutDb, cut) : 0.0f;
    const auto barHeight = v * fullHeight / maxCutDb;
    return { sideMargin + static_cast<float> (index) * step + inset, base - barHeight, barWidth, barHeight };
}

juce::String BandGraph::frequencyLabel (int k) const
{
    const auto harmonic = startHarmonic + ((std::max (1, bandCount) - 1) * k) / scaleSteps;
    return frequencyText (static_cast<float> (harmonic) * fundamentalHz);
}

juce::String BandGraph::scaleLabel (int v) const
{
    return cutText (static_cast<float> (v) / static_cast<float> (scaleSteps) * maxCutDb);
}

void BandGraph::paint (juce::Graphics& g)
{
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    g.setColour (vmui::Palette::paper);
    g.fillRect (juce::Rectangle<float> (0.0f, 0.0f, w, h));

    g.setColour (vmui::Palette::ink);
    juce::Path outline;
    outline.addRectangle (0.7f, 0.7f, std::max (0.0f, w - 1.4f), std::max (0.0f, h - 1.4f));
    g.strokePath (outline, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered));

    for (int i = 0; i < bandCount; ++i)
    {
        g.setColour (i == selectedBand ? vmui::Palette::ink : vmui::Palette::ochre);
        g.fillRect (barBounds (i));
    }

    // The scale follows the bars: its bottom line is the base the bars stand on (no cut), its top
    // line the full-scale cut, with the steps between; drawn over the bars so it stays readable.
    const auto fullHeight = h - topMargin - bottomMargin;
    const auto base = h - bottomMargin;
    const auto scaleFont = vmui::displayFont (10.5f, false, 0.0f);
    for (int v = 0; v <= scaleSteps; ++v)
    {
        const auto fraction = static_cast<float> (v) / static_cast<float> (scaleSteps);
        const auto y = base - fraction * fullHeight;
        g.setColour (v == 0 ? vmui::Palette::ink : vmui::Palette::rule);
        g.fillRect (juce::Rectangle<float> (8.0f, y, std::max (0.0f, w - 16.0f), 1.0f));

        const auto text = scaleLabel (v);
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (scaleFont, text, 0.0f, 0.0f);
        const auto textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
        // Backed only as wide as the text, so it hides as little of the first bars as it can.
        const juce::Rectangle<float> box { 9.0f, y - 12.0f, textWidth + 4.0f, 12.0f };
        g.setColour (vmui::Palette::paper);
        g.fillRect (box);
        g.setColour (vmui::Palette::inkSoft);
        g.setFont (scaleFont);
        g.drawText (text, box.withTrimmedLeft (1.0f), juce::Justification::centredLeft, false);
    }

    if (bandCount <= 0)
    {
        g.setColour (vmui::Palette::inkSoft);
        g.setFont (vmui::textFont (11.0f, false, 0.14f));
        const auto top = 14.0f + 0.4f * h;
        g.drawText ("no grid bands - the host rate or f0 leaves the band empty",
                    juce::Rectangle<float> (14.0f, top, std::max (0.0f, w - 28.0f),
                                            std::max (0.0f, std::max (0.0f, h - 28.0f) - 0.4f * h)),
                    juce::Justification::centredLeft, false);
        return;
    }

    // The end labels stand on the ends of the bar area, reaching inwards, so they stay inside the outline.
    g.setColour (vmui::Palette::inkSoft);
    g.setFont (scaleFont);
    constexpr float labelWidth = 44.0f;
    for (int k = 0; k <= scaleSteps; ++k)
    {
        const auto anchor = sideMargin + static_cast<float> (k) * (w - 2.0f * sideMargin) / scaleSteps;
        auto box = juce::Rectangle<float> (anchor - labelWidth / 2.0f, h - 15.0f, labelWidth, 14.0f);
        auto justification = juce::Justification::centred;
        if (k == 0)
        {
            box.setX (anchor);
            justification = juce::Justification::centredLeft;
        }
        else if (k == scaleSteps)
        {
            box.setX (anchor - labelWidth);
            justification = juce::Justification::centredRight;
        }
        g.drawText (frequencyLabel (k), box, justification, false);
    }
}

void BandGraph::mouseDown (const juce::MouseEvent& e)
{
    if (bandCount < 1)
        return;

    // The column decides, not the height: a click on a bar, above it or beside it selects that band.
    const auto span = std::max (1.0f, static_cast<float> (getWidth()) - 2.0f * sideMargin);
    const auto position = (e.position.x - sideMargin) / span * static_cast<float> (bandCount);
    const auto index = std::isfinite (position) ? static_cast<int> (std::clamp (position, -1.0f, 1.0e6f)) : 0;
    selectedBand = juce::jlimit (0, bandCount - 1, index);

    if (onBandClicked)
        onBandClicked (selectedBand);
    repaint();
}
