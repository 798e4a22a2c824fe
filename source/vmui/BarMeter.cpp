/*
 * Paints a flat bar from plain public fields, so each paint uses whatever the owner last wrote.
 * proportion turns the value, the marker and zero into places from 0 to 1, and paint scales these
 * to pixels. The layers go down in order, paper face, fill, zero line, outline and marker, and
 * later ones cover earlier ones.
 */
#include "BarMeter.h"

#include "LookAndFeel.h"
#include "Palette.h"

#include <cmath>

namespace vmui
{

namespace
{

    // Where v lies in [lo, hi], clamped to 0..1; an empty range or a NaN shows as empty.
    float proportion (float v, float lo, float hi)
    {
        const auto p = (v - lo) / (hi - lo);
        return std::isfinite (p) ? juce::jlimit (0.0f, 1.0f, p) : 0.0f;
    }

} // namespace

BarMeter::BarMeter() { setInterceptsMouseClicks (false, false); }

void BarMeter::paint (juce::Graphics& g)
{
    const auto w1 = std::max (0.0f, static_cast<float> (getWidth()) - 1.4f);
    const auto h1 = std::max (0.0f, static_cast<float> (getHeight()) - 1.4f);
    // The outline covers 0 to 1.4 on each side and a 0.7 px paper gap follows, so fills start at
    // 2.1; a width of 100 gives wi = 95.8, ending at 97.9.
    const auto wi = std::max (0.0f, w1 - 2.8f);
    const auto hi = std::max (0.0f, h1 - 2.8f);
    const juce::Rectangle<float> face { 0.7f, 0.7f, w1, h1 };

    g.setColour (Palette::paper);
    g.fillRect (face);

    const auto f = proportion (value, minimum, maximum);
    g.setColour (fillColour.getAlpha() != 0 ? fillColour : accentOf (*this));
    if (mode == 0)
    {
        const auto filled = std::min (hi, hi * f);
        g.fillRect (juce::Rectangle<float> (2.1f, 2.1f + hi - filled, wi, filled));
    }
    else if (mode == 1)
    {
        g.fillRect (juce::Rectangle<float> (2.1f, 2.1f, std::min (wi, wi * f), hi));
    }
    else
    {
        // With a range of -12 to 12 and a value of 6, zero is 0.5 and f is 0.75, so the third
        // quarter fills; if the range excludes zero, the clamp puts the start at the nearer end.
        const auto zero = proportion (0.0f, minimum, maximum);
        const auto from = std::min (f, zero);
        const auto to = std::max (f, zero);
        g.fillRect (juce::Rectangle<float> (2.1f + wi * from, 2.1f, wi * (to - from), hi));
        g.setColour (Palette::ink);
        g.fillRect (juce::Rectangle<float> (2.1f + wi * zero - 0.5f, -2.3f, 1.0f, h1 + 6.0f));
    }

    g.setColour (Palette::ink);
    juce::Path outline;
    outline.addRectangle (face);
    g.strokePath (outline, juce::PathStrokeType (1.4f, juce::PathStrokeType::mitered));

    if (showMarker)
    {
        // A 2 px tick across the whole bar, centred on the marker's place along the outline.
        const auto m = proportion (markerValue, minimum, maximum);
        if (mode == 0)
            g.fillRect (juce::Rectangle<float> (-4.3f, h1 + 0.7f - h1 * m - 1.0f, w1 + 10.0f, 2.0f));
        else
            g.fillRect (juce::Rectangle<float> (w1 * m + 0.7f - 1.0f, -4.3f, 2.0f, h1 + 10.0f));
    }
}

} // namespace vmui
