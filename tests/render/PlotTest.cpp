// The heat map drawn from a report, probed at the centres of known cells.

#include "Plot.h"

#include <gtest/gtest.h>

namespace
{
using namespace vmcwm::render;

TEST (Plot, DrawsTimeAcrossAndHarmonicsUpDeeperCutsBrighter)
{
    FileReport r;
    r.ok = true;
    r.input = juce::File ("/tmp/song.wav");
    r.durationSeconds = 10.0;
    r.gridFundamentalHz = 344.53125f;
    r.bandCount = 4;
    for (int b = 0; b < 4; ++b)
        r.bands.push_back ({ b + 1, 344.53125f * static_cast<float> (b + 1), 0.0f, 0.0f });
    auto& h = r.history;
    h.columns = 10;
    h.bands = 4;
    h.framesPerColumn = 44100;
    h.cutDb.assign (40, 0.0f);
    for (int c = 5; c < 10; ++c)
        h.cutDb[static_cast<std::size_t> (c * 4 + 2)] = 12.0f; // the third harmonic, second half only

    const auto image = plotImage (r);
    ASSERT_EQ (image.getWidth(), 1200);
    ASSERT_EQ (image.getHeight(), 700);

    // The plot area spans x 110..1080 and y 70..640; band 0 is the bottom row.
    const auto cell = [&] (int column, int band) {
        const int x = 110 + static_cast<int> ((column + 0.5) / 10.0 * 970.0);
        const int y = 70 + static_cast<int> ((4 - 1 - band + 0.5) / 4.0 * 570.0);
        return image.getPixelAt (x, y).getBrightness();
    };
    EXPECT_GT (cell (7, 2), 0.8f);
    EXPECT_GT (cell (9, 2), 0.8f);
    EXPECT_LT (cell (2, 2), 0.2f);
    EXPECT_LT (cell (7, 0), 0.2f);
    EXPECT_LT (cell (7, 3), 0.2f);
}

TEST (Plot, GetsOneFilePerInputWhenThereAreSeveral)
{
    const juce::File png ("/tmp/out/cuts.png");
    EXPECT_EQ (plotPathFor (png, juce::File ("/music/a.wav"), false), png);
    EXPECT_EQ (plotPathFor (png, juce::File ("/music/a.wav"), true), juce::File ("/tmp/out/cuts-a.png"));
}

} // namespace
