/*
 * Checks how GridEq turns a sample rate and its settings into a set of bands, with their centres,
 * count and Q, and into an analysis size. It also checks what a later settings change keeps and
 * what it resets. Grids get their settings before prepare(), so the layout read afterwards must
 * already reflect them. The tests on changes then write marker values straight into the grid's
 * state, call setSettings() again and look at which markers survived.
 */
#include "GridEq.h"

#include <gtest/gtest.h>

using namespace vmcwm;

namespace
{

GridEq preparedGrid (double rate, const GridSettings& settings)
{
    GridEq grid;
    grid.setSettings (settings);
    grid.prepare (rate);
    return grid;
}

// The index is passed on unchecked, which lets a test hand over one that names no fundamental.
GridSettings withFundamental (std::int32_t index)
{
    GridSettings s;
    s.gridF0 = index;
    return s;
}

} // namespace

TEST (GridLayout, BandCountsPerRateAndFundamental)
{
    struct Row
    {
        double rate;
        int counts[3]; // fundamentals 344.53125, 375, 86.1328125 Hz
    };
    // The counts fit a top limit of 0.45 x the rate or 20 kHz, whichever is lower. At 44.1 kHz
    // that is 19845 Hz: 57 x 344.53125 = 19638 Hz fits, 58 x gives 19983 Hz and does not. At 48
    // kHz the 20 kHz limit rules and the 58th band fits, which is also why 96 kHz adds none.
    const Row rows[] = { { 22050, { 28, 26, 115 } },
                         { 32000, { 41, 38, 167 } },
                         { 44100, { 57, 52, 230 } },
                         { 48000, { 58, 53, 232 } },
                         { 96000, { 58, 53, 232 } } };
    const double fundamentals[] = { 344.53125, 375.0, 86.1328125 };

    for (const auto& row : rows)
        for (int f = 0; f < 3; ++f)
        {
            const auto grid = preparedGrid (row.rate, withFundamental (f));
            SCOPED_TRACE (testing::Message() << row.rate << " Hz, fundamental " << f);
            EXPECT_EQ (grid.bandCount, row.counts[f]);
            EXPECT_EQ (grid.f0, fundamentals[f]);
            // The comparison is exact, so centres have to be multiplied in double and narrowed to
            // float once; adding up a float step would drift from these values.
            for (int k = 0; k < grid.bandCount; ++k)
                ASSERT_EQ (grid.bands[static_cast<std::size_t> (k)].centreHz,
                           static_cast<float> ((k + 1) * fundamentals[f]));
        }

    EXPECT_EQ (preparedGrid (44100, {}).bands[56].centreHz, 19638.28125f);
    EXPECT_EQ (preparedGrid (48000, {}).bands[57].centreHz, 19982.8125f);
    // An unknown fundamental index falls back to the first; a rate too low for any band is valid.
    EXPECT_EQ (preparedGrid (48000, withFundamental (7)).f0, 344.53125);
    auto sparse = withFundamental (1);
    // The lowest band would sit at 10 x 375 = 3750 Hz, above 0.45 x 8000 = 3600 Hz, so the layout
    // is empty.
    sparse.gridStart = 10;
    EXPECT_EQ (preparedGrid (8000, sparse).bandCount, 0);
}

TEST (GridLayout, FirstHarmonicIsTheRoundedStart)
{
    struct Case
    {
        float start;
        int first, count;
    };
    // Halves round up, and the result is held to 1 to 20: 0.4 rounds to 0 and becomes 1, 25
    // becomes 20. The top harmonic stays at 58, so the count is 59 minus the first: 59 - 20 = 39.
    for (const auto& c : { Case { 0.4f, 1, 58 }, Case { 1.0f, 1, 58 }, Case { 2.5f, 3, 56 }, Case { 2.49f, 2, 57 },
                           Case { 20.0f, 20, 39 }, Case { 25.0f, 20, 39 } })
    {
        GridSettings s;
        s.gridStart = c.start;
        const auto grid = preparedGrid (48000, s);
        EXPECT_EQ (grid.firstHarmonic, c.first) << c.start;
        EXPECT_EQ (grid.bandCount, c.count) << c.start;
        EXPECT_EQ (grid.bands[0].centreHz, static_cast<float> (c.first * 344.53125)) << c.start;
    }
}

TEST (GridLayout, QFollowsTheWidthModeWithinItsLimits)
{
    // In fixed-width mode Q is centre / bandwidth, so it grows with the harmonic: 344.53125 / 10 =
    // 34.45 for the first band and 19982.8125 / 10 = 1998.28 for the last.
    GridSettings fixedWidth;
    fixedWidth.gridBandwidth = 10.0f;
    auto grid = preparedGrid (48000, fixedWidth);
    EXPECT_FLOAT_EQ (grid.bands[0].q, 34.453125f);
    EXPECT_FLOAT_EQ (grid.bands[57].q, 1998.28125f);

    GridSettings narrow;
    narrow.gridBandwidth = 0.2f; // acts as 0.5 Hz: Q = 2 x centre, held to 8000 from 4000 Hz up
    grid = preparedGrid (48000, narrow);
    for (int k = 0; k < grid.bandCount; ++k)
    {
        const auto& band = grid.bands[static_cast<std::size_t> (k)];
        EXPECT_FLOAT_EQ (band.q, std::min (2.0f * band.centreHz, 8000.0f)) << band.centreHz;
    }

    // In fixed-Q mode every band gets the same value whatever its centre, limited to 0.5 to 8000.
    for (auto [q, expected] : { std::pair { 0.1f, 0.5f }, { 40.0f, 40.0f }, { 9000.0f, 8000.0f } })
    {
        GridSettings fixedQ;
        fixedQ.gridFixedBandwidth = false;
        fixedQ.gridQ = q;
        grid = preparedGrid (48000, fixedQ);
        for (int k = 0; k < grid.bandCount; ++k)
            ASSERT_EQ (grid.bands[static_cast<std::size_t> (k)].q, expected) << q;
    }
}

TEST (GridLayout, RelayoutOnlyWhenALayoutFieldMoves)
{
    // A relayout restarts every band filter; other changes leave them running.
    struct Case
    {
        const char* what;
        void (*change) (GridSettings&);
        bool relayout;
    };
    // Small moves of start and bandwidth fall under a tolerance, so tiny parameter changes do not
    // restart the filters. A move past it does, even where the resulting bands would be the same:
    // Q triggers a relayout although fixed-width mode does not use it.
    const Case cases[] = {
        { "threshold", [] (GridSettings& s) { s.gridThreshold = 9.0f; }, false },
        { "speed, hold, max cut",
          [] (GridSettings& s)
          {
              s.gridSpeed = 3.0f;
              s.gridHold = 10.0f;
              s.gridMaxCut = 2.0f;
          },
          false },
        { "start by 0.005", [] (GridSettings& s) { s.gridStart += 0.005f; }, false },
        { "start by 0.02", [] (GridSettings& s) { s.gridStart += 0.02f; }, true },
        { "bandwidth by 0.0005", [] (GridSettings& s) { s.gridBandwidth += 0.0005f; }, false },
        { "bandwidth by 0.01", [] (GridSettings& s) { s.gridBandwidth += 0.01f; }, true },
        { "Q in fixed-width mode", [] (GridSettings& s) { s.gridQ += 0.01f; }, true },
        { "width mode", [] (GridSettings& s) { s.gridFixedBandwidth = false; }, true },
        { "fundamental", [] (GridSettings& s) { s.gridF0 = 1; }, true },
    };

    for (const auto& c : cases)
    {
        GridSettings s;
        auto grid = preparedGrid (48000, s);
        // Marks band 5 as a running filter with values a relayout would wipe.
        grid.active[5] = true;
        grid.designedGainDb[5] = -3.0f;
        grid.setFilterState (5, 0, { 0.25, -0.5 });

        c.change (s);
        grid.setSettings (s);
        EXPECT_EQ (grid.active[5], ! c.relayout) << c.what;
        // -1000 dB marks a band with no valid design; no real cut comes near it, so the next
        // comparison with the wanted gain is bound to call for new coefficients.
        EXPECT_EQ (grid.designedGainDb[5], c.relayout ? -1000.0f : -3.0f) << c.what;
        EXPECT_EQ (grid.filterState (5, 0).z1, c.relayout ? 0.0 : 0.25) << c.what;
    }
}

TEST (GridLayout, DetectorStateStaysWithTheBandIndex)
{
    auto grid = preparedGrid (48000, withFundamental (2)); // 232 bands
    // Band 3 exists in both layouts, while band 150 exists only in the one with 232 bands.
    for (std::size_t i : { std::size_t { 3 }, std::size_t { 150 } })
    {
        grid.cutDb[i] = 5.0f;
        grid.targetDb[i] = 6.0f;
        grid.bands[i].excessDb = 11.0f;
        grid.bands[i].holdSeconds = 0.2f;
    }

    grid.setSettings (withFundamental (0)); // 58 bands
    ASSERT_EQ (grid.bandCount, 58);
    // The same index now means another frequency: band 3 moves from 4 x 86.1328125 = 344.53 Hz to
    // 1378.125 Hz and still keeps its cut, target, excess and hold time.
    const auto& kept = grid.bands[3];
    EXPECT_EQ (kept.centreHz, static_cast<float> (4 * 344.53125));
    EXPECT_EQ (grid.cutDb[3], 5.0f);
    EXPECT_EQ (grid.targetDb[3], 6.0f);
    EXPECT_EQ (kept.excessDb, 11.0f);
    EXPECT_EQ (kept.holdSeconds, 0.2f);
    EXPECT_EQ (grid.designedGainDb[3], -1000.0f); // a fresh design at the new centre

    // State past the new band count is cleared, not left behind, and bandCut() answers 0 for an
    // index outside the layout, negative ones included.
    EXPECT_EQ (grid.cutDb[150], 0.0f);
    EXPECT_EQ (grid.targetDb[150], 0.0f);
    EXPECT_EQ (grid.bandCut (150), 0.0f);
    EXPECT_EQ (grid.bandCut (3), 5.0f);
    EXPECT_EQ (grid.bandCut (-1), 0.0f);
}

TEST (GridLayout, AnalysisSizeFollowsTheRate)
{
    struct Case
    {
        double rate;
        int fftSize, hop;
    };
    // The FFT doubles somewhere above 64 kHz and no later than 88.2 kHz. The hop is an eighth of
    // it, so the time between analyses stays near 16 to 23 ms over these rates.
    for (const auto& c : { Case { 44100, 8192, 1024 }, Case { 48000, 8192, 1024 }, Case { 64000, 8192, 1024 },
                           Case { 88200, 16384, 2048 }, Case { 96000, 16384, 2048 } })
    {
        const auto grid = preparedGrid (c.rate, {});
        EXPECT_EQ (grid.fftSize, c.fftSize) << c.rate;
        EXPECT_EQ (grid.hop, c.hop) << c.rate;
        // Half the FFT size, so the bins run from 0 up to but not including the one at half the
        // sample rate.
        EXPECT_EQ (grid.binCount, c.fftSize / 2);
        EXPECT_DOUBLE_EQ (grid.binWidth, c.rate / c.fftSize);
        EXPECT_DOUBLE_EQ (grid.hopSeconds, c.hop / c.rate);
    }
}
