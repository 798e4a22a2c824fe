// The live grid listener: the grid of music handed over block by block, as the audio thread hands
// it, is what the whole-file analysis finds; a stalled reader loses a window, never the thread.

#include "GridListener.h"
#include "SyntheticMusic.h"

#include <gtest/gtest.h>

using namespace vmcwm;
using namespace vmcwm::analysis;
using vmcwm::test::CombModel;
using vmcwm::test::CombOptions;
using vmcwm::test::MusicOptions;

namespace
{

// An f0 of zero or less returns the music alone, which is how the no-grid case asks for clean
// input; otherwise a comb at -35 dB is mixed in.
vmcwm::test::StereoBuffer music (double rate, double f0, double seconds, unsigned seed)
{
    MusicOptions options;
    options.sampleRate = rate;
    options.seconds = seconds;
    options.seed = seed;
    if (f0 <= 0.0)
        return vmcwm::test::syntheticMusic (options);
    CombOptions comb;
    comb.f0 = f0;
    comb.levelDb = -35.0;
    comb.seed = seed + 5;
    return vmcwm::test::musicWithComb (options, comb).mixed;
}

// Written in blocks of `block` frames, the reader draining every `drainEvery` blocks.
GridListener::Reading listen (GridListener& listener, const vmcwm::test::StereoBuffer& m, int block, int drainEvery)
{
    int blocks = 0;
    for (std::size_t pos = 0; pos < m.frames(); pos += static_cast<std::size_t> (block))
    {
        // The last block may be shorter than the rest.
        const auto n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), m.frames() - pos));
        listener.write (m.left.data() + pos, m.right.data() + pos, n);
        if (++blocks % drainEvery == 0)
            listener.update();
    }
    // Drains the blocks written since the last multiple of drainEvery, which could otherwise hold
    // the end of a window.
    listener.update();
    return listener.latest();
}

} // namespace

// Runs one listener per case over fresh music, with the reader keeping up, and expects exactly one
// finished window naming the right grid.
TEST (GridListener, HearsTheGridTheMusicCarriesOrNone)
{
    struct Case
    {
        double rate, f0;
        int expected;
    };
    // The expected values are candidate indices: 44100 / 128 is 344.53 Hz and 44100 / 512 is 86.13
    // Hz. The last case has no comb.
    const Case cases[] = { { 44100.0, 44100.0 / 128.0, 0 },
                           { 48000.0, 375.0, 1 },
                           { 44100.0, 44100.0 / 512.0, 2 },
                           { 48000.0, 0.0, noGrid } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.f0);
        GridListener listener;
        listener.prepare (c.rate);
        EXPECT_EQ (listener.latest().windows, 0u);
        // 6.5 s is enough for one window but not for two. At 48 kHz a block of 480 frames lasts 10
        // ms, so the reader drains every 70 ms.
        const auto reading = listen (listener, music (c.rate, c.f0, 6.5, 3), 480, 7);
        EXPECT_EQ (reading.windows, 1u);
        EXPECT_EQ (reading.heard, c.expected) << reading.scoreDb;
        if (c.expected != noGrid)
            EXPECT_GT (reading.scoreDb, detectionThresholdDb);
    }
}

// Overfills the ring before the first update, then resumes normal reading on the same listener
// without preparing it again, to show that the loss does not outlast the gap.
TEST (GridListener, AStalledReaderLosesAWindowAndTheNextIsHeard)
{
    constexpr double rate = 44100.0;
    GridListener listener;
    listener.prepare (rate);
    const auto m = music (rate, 44100.0 / 128.0, 10.0, 4);
    // 3 s written with no reader: more than the ring holds.
    const auto stalled = static_cast<std::size_t> (3.0 * rate);
    // 132300 frames take 259 blocks, the last ending at 132608, well inside the 10 s buffer.
    for (std::size_t pos = 0; pos < stalled; pos += 512)
        listener.write (m.left.data() + pos, m.right.data() + pos, 512);
    // The late update must not build a window from the broken stretch, so the count stays at zero.
    EXPECT_FALSE (listener.update());
    EXPECT_EQ (listener.latest().windows, 0u);

    vmcwm::test::StereoBuffer rest { rate,
                                     { m.left.begin() + static_cast<std::ptrdiff_t> (stalled), m.left.end() },
                                     { m.right.begin() + static_cast<std::ptrdiff_t> (stalled), m.right.end() } };
    // The remaining 7 s must fill a window by themselves, and the count of one shows that the
    // stalled part added none.
    const auto reading = listen (listener, rest, 512, 4);
    EXPECT_EQ (reading.windows, 1u);
    EXPECT_EQ (reading.heard, 0);
}

// Covers calls that bring no audio: before prepare, with a null channel and with zero frames.
TEST (GridListener, NothingWrittenOrUnpreparedReadsNothing)
{
    GridListener unprepared;
    const float x[4] = {};
    unprepared.write (x, x, 4); // no ring yet: ignored
    EXPECT_FALSE (unprepared.update());
    EXPECT_EQ (unprepared.latest().windows, 0u);
    // Before any window is finished the reading already says no grid, not candidate 0.
    EXPECT_EQ (unprepared.latest().heard, noGrid);

    GridListener listener;
    listener.prepare (48000.0);
    // This listener does have a ring, so here the arguments alone must cause the write to be
    // ignored.
    listener.write (nullptr, x, 4);
    listener.write (x, x, 0);
    EXPECT_FALSE (listener.update());
}
