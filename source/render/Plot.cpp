/*
 * Draws one file's grid attenuation as a picture and stores it as a PNG. The drawing goes back to
 * front: title, heat map, harmonic axis, time axis, then the colour scale, which shares its top
 * value and its colour function with the map so the two can be read against each other. The
 * picture is encoded in memory before the output file receives it. A separate helper derives one
 * plot name per input when a run has several.
 */
#include "Plot.h"

#include "Report.h"

#include "OutputFile.h"
#include "Palette.h"
#include "Typography.h"

#include <cmath>

namespace vmcwm::render
{
namespace
{
    constexpr int width = 1200, height = 700;
    constexpr float left = 110.0f, right = 120.0f, top = 70.0f, bottom = 60.0f;

    // Colour of a cut as a fraction of the scale: ink at rest, through the accent, to paper at the top.
    juce::Colour heat (float fraction)
    {
        // Two straight blends meet at 0.6: 0.3 is halfway from ink to ochre, 0.8 halfway from
        // ochre to paper. The clamp comes first because values outside 0 to 1 would run past the
        // end colours.
        fraction = juce::jlimit (0.0f, 1.0f, fraction);
        const auto ink = vmui::Palette::ink, ochre = vmui::Palette::ochre, paper = vmui::Palette::paper;
        if (fraction < 0.6f)
            return ink.interpolatedWith (ochre, fraction / 0.6f);
        return ochre.interpolatedWith (paper, (fraction - 0.6f) / 0.4f);
    }

    // A round step that gives at most `maxTicks` ticks over `span`.
    double niceStep (double span, int maxTicks)
    {
        // The steps must stay in ascending order, since the first that fits wins: a span of 200
        // with 10 ticks rejects 15 (13.3 intervals) and takes 30 (6.7). Beyond the table the step
        // is a multiple of 600: 13000 with 10 gives 1800.
        for (double step : { 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0 })
            if (span / step <= maxTicks)
                return step;
        return std::ceil (span / maxTicks / 600.0) * 600.0;
    }

    juce::String timeLabel (double seconds, double step)
    {
        if (step >= 60.0 || seconds >= 60.0)
        {
            // Rounding comes before the split into minutes and seconds, so 119.6 becomes 2:00 and
            // not 1:60.
            const int whole = static_cast<int> (std::lround (seconds));
            return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
        }
        return juce::String (seconds, step < 1.0 ? 1 : 0) + " s";
    }
} // namespace

juce::Image plotImage (const FileReport& file)
{
    juce::Image image (juce::Image::RGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (vmui::Palette::paper);

    const juce::Rectangle<float> area (left, top, width - left - right, height - top - bottom);
    const auto& h = file.history;

    g.setColour (vmui::Palette::ink);
    g.setFont (vmui::displayFont (22.0f, true, 0.0f));
    g.drawText (file.input.getFileName(), juce::Rectangle<float> (left, 14.0f, area.getWidth(), 28.0f),
                juce::Justification::centredLeft, true);
    g.setColour (vmui::Palette::inkSoft);
    g.setFont (vmui::textFont (14.0f, false, 0.0f));
    g.drawText ("Grid attenuation per band over time  |  " + juce::String (file.gridFundamentalHz, 2) + " Hz grid, " +
                    juce::String (file.bandCount) + " bands, " + juce::String (file.durationSeconds, 1) + " s  |  " +
                    combText (file),
                juce::Rectangle<float> (left, 42.0f, area.getWidth(), 20.0f), juce::Justification::centredLeft, true);

    float maxCut = 0.0f;
    for (float c : h.cutDb)
        maxCut = std::max (maxCut, c);
    // Whole decibels, and at least 3, so that a barely working stage does not look like a deep cut
    // and the divisions by the scale stay defined: a largest cut of 4.2 gives 5, none at all gives
    // 3.
    const float scaleTop = std::max (3.0f, std::ceil (maxCut));

    g.setColour (vmui::Palette::ink);
    g.fillRect (area);
    if (h.columns > 0 && h.bands > 0)
    {
        // One pixel per column and band, scaled up without smoothing: each cell stays a sharp block.
        juce::Image cells (juce::Image::RGB, h.columns, h.bands, false, juce::SoftwareImageType());
        // Image rows count from the top, so the band index is flipped to put the lowest band at
        // the bottom. The image is created uncleared, which is fine because this loop sets each of
        // its pixels.
        for (int c = 0; c < h.columns; ++c)
            for (int b = 0; b < h.bands; ++b)
                cells.setPixelAt (c, h.bands - 1 - b, heat (h.at (c, b) / scaleTop));
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.drawImage (cells, area, juce::RectanglePlacement::stretchToFit);
    }
    g.setColour (vmui::Palette::inkSoft);
    g.drawRect (area, 1.0f);

    // Harmonic axis: one label every few bands, harmonic number and its frequency.
    g.setFont (vmui::textFont (12.0f, false, 0.0f));
    if (h.bands > 0 && ! file.bands.empty())
    {
        // Thins the labels to about 14: with 40 bands, ceil(40 / 14) is 3, so bands 0, 3, 6 and so
        // on up to 39 are labelled.
        const int every = std::max (1, static_cast<int> (std::ceil (h.bands / 14.0)));
        const float row = area.getHeight() / static_cast<float> (h.bands);
        for (int b = 0; b < h.bands; b += every)
        {
            // The half row puts the label at the middle of its band's block, not at its edge.
            const float y = area.getBottom() - (static_cast<float> (b) + 0.5f) * row;
            const auto& band = file.bands[static_cast<std::size_t> (b)];
            g.setColour (vmui::Palette::inkSoft);
            g.drawHorizontalLine (static_cast<int> (y), area.getX() - 5.0f, area.getX());
            g.setColour (vmui::Palette::ink);
            g.drawText ("h" + juce::String (band.harmonic) + "  " + juce::String (band.frequencyHz / 1000.0f, 2) + "k",
                        juce::Rectangle<float> (4.0f, y - 8.0f, left - 14.0f, 16.0f),
                        juce::Justification::centredRight);
        }
    }
    g.saveState();
    // A quarter turn about the label's own centre; the saved state is restored afterwards so that
    // the rest is drawn upright.
    g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, 14.0f, area.getCentreY()));
    g.setFont (vmui::textFont (13.0f, true, 0.0f));
    g.drawText ("GRID HARMONIC", juce::Rectangle<float> (14.0f - 100.0f, area.getCentreY() - 8.0f, 200.0f, 16.0f),
                juce::Justification::centred);
    g.restoreState();

    // Time axis.
    const double duration = std::max (file.durationSeconds, 1.0e-3);
    const double step = niceStep (duration, 10);
    g.setFont (vmui::textFont (12.0f, false, 0.0f));
    // The small slack keeps the last tick when repeated addition of a step such as 0.1 lands just
    // above the duration.
    for (double t = 0.0; t <= duration + 1.0e-9; t += step)
    {
        const float x = area.getX() + static_cast<float> (t / duration) * area.getWidth();
        g.setColour (vmui::Palette::inkSoft);
        g.drawVerticalLine (static_cast<int> (x), area.getBottom(), area.getBottom() + 5.0f);
        g.setColour (vmui::Palette::ink);
        g.drawText (timeLabel (t, step), juce::Rectangle<float> (x - 40.0f, area.getBottom() + 7.0f, 80.0f, 16.0f),
                    juce::Justification::centred);
    }
    g.setFont (vmui::textFont (13.0f, true, 0.0f));
    g.drawText ("TIME", juce::Rectangle<float> (area.getX(), area.getBottom() + 28.0f, area.getWidth(), 18.0f),
                juce::Justification::centred);

    // Colour scale.
    const juce::Rectangle<float> bar (area.getRight() + 30.0f, area.getY(), 18.0f, area.getHeight());
    // One-pixel strips from the top down, so the first has fraction 1, the deepest cut.
    for (int y = 0; y < static_cast<int> (bar.getHeight()); ++y)
    {
        g.setColour (heat (1.0f - static_cast<float> (y) / bar.getHeight()));
        g.fillRect (bar.getX(), bar.getY() + static_cast<float> (y), bar.getWidth(), 1.0f);
    }
    g.setColour (vmui::Palette::inkSoft);
    g.drawRect (bar, 1.0f);
    g.setColour (vmui::Palette::ink);
    g.setFont (vmui::textFont (12.0f, false, 0.0f));
    const double scaleTopDb = static_cast<double> (scaleTop);
    const double dbStep = niceStep (scaleTopDb, 6);
    for (double d = 0.0; d <= scaleTopDb + 1.0e-6; d += dbStep)
    {
        const float y = bar.getBottom() - static_cast<float> (d / scaleTopDb) * bar.getHeight();
        g.drawText (juce::String (d, 0) + " dB", juce::Rectangle<float> (bar.getRight() + 6.0f, y - 8.0f, 60.0f, 16.0f),
                    juce::Justification::centredLeft);
    }
    g.setFont (vmui::textFont (13.0f, true, 0.0f));
    g.drawText ("CUT", juce::Rectangle<float> (bar.getX() - 10.0f, area.getY() - 22.0f, 60.0f, 16.0f),
                juce::Justification::centredLeft);
    return image;
}

bool writePlot (const FileReport& file, OutputFile& png, juce::String& error)
{
    // Encoding to memory first means that a failed encoding leaves without a commit.
    juce::MemoryOutputStream encoded;
    if (! juce::PNGImageFormat().writeImageToStream (plotImage (file), encoded))
    {
        error = "cannot encode the plot " + png.target().getFullPathName();
        return false;
    }
    // The result of the write is not looked at here; success is judged by the commit.
    png.write (encoded.getData(), encoded.getDataSize());
    return png.commit (error);
}

juce::File plotPathFor (const juce::File& requested, const juce::File& input, bool severalInputs)
{
    if (! severalInputs)
        return requested;
    // With several inputs, "plot.png" and "a.wav" give "plot-a.png"; a requested "plot" gives the
    // same, as .png is assumed.
    const auto ext = requested.getFileExtension().isNotEmpty() ? requested.getFileExtension() : juce::String (".png");
    return requested.getSiblingFile (requested.getFileNameWithoutExtension() + "-" +
                                     input.getFileNameWithoutExtension() + ext);
}

} // namespace vmcwm::render
