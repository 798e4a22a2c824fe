/*
 * Runs the tape stage on its own, one stereo sample at a time, and checks its high-band gain
 * reduction, its frequency response at both speeds and its exact pass-through when off. The
 * compression test lets a tone settle and then reads the stage's own gain and envelope; the
 * response test compares measured gain with the sum of the filters' calculated responses.
 */
#include "TapeColour.h"
#include "EngineTestSupport.h"
#include "StageMeasurement.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vmcwm;

namespace
{

constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;

TapeColour prepared (bool speed30, float drive, bool on = true)
{
    TapeSettings s;
    s.tapeSpeed = speed30;
    s.tapeDrive = drive;
    s.tapeOn = on;
    TapeColour t;
    t.setSettings (s);
    t.prepare (fs);
    return t;
}

// The output is thrown away: the call serves only to bring the stage's envelope and gain to rest,
// 24000 frames for 0.5 s.
void feed (TapeColour& t, double frequency, double amplitude, double seconds)
{
    for (int n = 0; n < static_cast<int> (seconds * fs); ++n)
    {
        float l = static_cast<float> (amplitude * std::sin (2.0 * pi * frequency * n / fs)), r = l;
        t.process (l, r);
    }
}

} // namespace

TEST (TapeColour, HighBandCompressionFollowsLevelAndDrive)
{
    struct Case
    {
        double frequency, amplitude;
        float drive, expectedGain;
    };
    // Loud highs (16 kHz driven into the saturator, over -10 dBFS after it) at full drive: 2 dB down;
    // no drive, quiet highs or a low tone: untouched.
    for (const auto& c : { Case { 16000, 4.0, 100, 0.7943f }, Case { 16000, 4.0, 0, 1.0f },
                           Case { 12000, 0.01, 100, 1.0f }, Case { 200, 0.5, 100, 1.0f } })
    {
        // A new stage for each case keeps the loud tone's envelope out of the next one. The
        // expected 0.7943 is 10^(-2/20), the 2 dB reduction.
        auto t = prepared (false, c.drive);
        feed (t, c.frequency, c.amplitude, 0.5);
        EXPECT_NEAR (t.hfGain, c.expectedGain, 1e-3f)
            << c.frequency << " Hz at " << c.amplitude << ", drive " << c.drive;
    }

    auto t = prepared (false, 100.0f);
    feed (t, 12000, 0.5, 0.5);
    t.reset();
    EXPECT_EQ (t.hfGain, 1.0f);
    EXPECT_EQ (t.envelope, 0.0f);
}

TEST (TapeColour, HeadBumpAndTopEndLossOfBothSpeeds)
{
    struct Case
    {
        bool speed30;
        double bumpHz, bumpDb, topDb;
    };
    for (const auto& c : { Case { false, 55, 3.0, -2.0 }, Case { true, 80, 1.5, -0.8 } })
    {
        SCOPED_TRACE (c.speed30 ? "30 IPS" : "15 IPS");
        auto t = prepared (c.speed30, 0.0f);
        const auto& bump = t.headBumpCoefficients();
        const auto& top = t.topLossCoefficients();
        auto shelvesDb = [&] (double f) { return test::responseDb (bump, fs, f) + test::responseDb (top, fs, f); };
        // A quarter of the bump frequency, 13.75 Hz or 20 Hz, lies far enough below the shelf's
        // corner for the full boost to show.
        EXPECT_NEAR (shelvesDb (c.bumpHz / 4), c.bumpDb, 0.15);
        EXPECT_NEAR (shelvesDb (1000.0), 0.0, 0.1);
        EXPECT_NEAR (shelvesDb (23000.0), c.topDb, 0.1);

        // Quiet material through the whole stage: bump, flat midrange, loss on top, 15 Hz high-pass.
        const double subsonic40 = test::responseDb (designHighPass (fs, 15.0, 0.70710678), fs, c.bumpHz / 2);
        for (double f : { c.bumpHz / 2, 1000.0, 18000.0 })
        {
            t.reset();
            // The 15 Hz high-pass takes about 0.37 dB at 27.5 Hz, well over the 0.05 dB tolerance,
            // but next to nothing at 1 kHz and above.
            const double expected = shelvesDb (f) + (f < 100 ? subsonic40 : 0.0);
            EXPECT_NEAR (test::measuredGainDb (t, fs, f, 0.001), expected, 0.05) << f;
        }
    }
}

TEST (TapeColour, OffPassesExactly)
{
    auto t = prepared (false, 100.0f, false);
    test::expectPassesUnchanged (t, test::testSignal (3000));
}
