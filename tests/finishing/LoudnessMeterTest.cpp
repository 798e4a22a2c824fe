#include "LoudnessMeter.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

using vmcwm::finishing::LoudnessMeter;

namespace
{
using Channels = std::vector<std::vector<float>>;

// Sines of the same frequency and phase, one amplitude (dBFS, -inf for silence) per channel.
Channels sines (std::vector<double> amplitudeDb, double freq, double phase, double fs, double seconds)
{
    const auto n = static_cast<std::size_t> (std::lround (seconds * fs));
    Channels out;
    for (const double db : amplitudeDb)
    {
        const double a = std::isinf (db) ? 0.0 : std::pow (10.0, db / 20.0);
        auto& ch = out.emplace_back (n);
        for (std::size_t i = 0; i < n; ++i)
            ch[i] = static_cast<float> (
                a * std::sin (2.0 * std::numbers::pi * freq * static_cast<double> (i) / fs + phase));
    }
    return out;
}

Channels concatenate (const Channels& a, const Channels& b)
{
    Channels out = a;
    for (std::size_t c = 0; c < out.size(); ++c)
        out[c].insert (out[c].end(), b[c].begin(), b[c].end());
    return out;
}

void push (LoudnessMeter& meter, const Channels& x, int block = 0)
{
    const int n = static_cast<int> (x[0].size());
    std::vector<const float*> ptrs (x.size());
    for (int done = 0; done < n;)
    {
        const int len = block > 0 ? std::min (block, n - done) : n;
        for (std::size_t c = 0; c < x.size(); ++c)
            ptrs[c] = x[c].data() + done;
        meter.push (ptrs.data(), len);
        done += len;
    }
}

LoudnessMeter measured (const Channels& x, double fs, int block = 0)
{
    LoudnessMeter meter (static_cast<int> (x.size()), fs);
    push (meter, x, block);
    return meter;
}
} // namespace

// EBU Tech 3341 cases 1 and 2 and the BS.1770 calibration (a 0 dBFS 1 kHz sine in one front
// channel reads -3.01 LKFS); a mono stream is that one front channel.
TEST (LoudnessMeter, ReadsThePublishedCalibrationLevels)
{
    struct Case
    {
        const char* name;
        std::vector<double> amplitudeDb;
        double fs;
        double lufs;
    };
    const double silent = -HUGE_VAL;
    const Case cases[] = {
        { "EBU 3341 case 1, stereo -23 dBFS", { -23.0, -23.0 }, 48000.0, -23.0 },
        { "EBU 3341 case 2, stereo -33 dBFS", { -33.0, -33.0 }, 48000.0, -33.0 },
        { "BS.1770, 0 dBFS in the left channel", { 0.0, silent }, 48000.0, -3.01 },
        { "BS.1770, 0 dBFS in the right channel", { silent, 0.0 }, 44100.0, -3.01 },
        { "mono 0 dBFS", { 0.0 }, 44100.0, -3.01 },
        { "mono -20 dBFS", { -20.0 }, 96000.0, -23.01 },
    };
    for (const auto& c : cases)
    {
        const auto x = sines (c.amplitudeDb, 1000.0, 0.0, c.fs, 20.0);
        EXPECT_NEAR (measured (x, c.fs).integratedLufs(), c.lufs, 0.1) << c.name;
    }
}

// How the stream is cut into pushes does not change any reading; mono reads 10 log10(2) under the
// same signal on both channels of a stereo stream.
TEST (LoudnessMeter, StreamingAndChannelCount)
{
    const double fs = 44100.0;
    auto x = sines ({ -18.0 }, 440.0, 0.3, fs, 6.0);
    const auto y = sines ({ -30.0 }, 3000.0, 0.0, fs, 6.0);
    for (std::size_t i = 0; i < x[0].size(); ++i)
        x[0][i] += y[0][i] * static_cast<float> (1.0 + std::sin (static_cast<double> (i) * 3.0e-4));
    const auto whole = measured (x, fs);
    for (const int block : { 1, 37, 4096, 10001 })
    {
        const auto cut = measured (x, fs, block);
        EXPECT_EQ (cut.integratedLufs(), whole.integratedLufs()) << block;
        EXPECT_EQ (cut.loudnessRangeLu(), whole.loudnessRangeLu()) << block;
        EXPECT_EQ (cut.truePeakDbtp(), whole.truePeakDbtp()) << block;
        EXPECT_EQ (cut.samplePeakDbfs(), whole.samplePeakDbfs()) << block;
    }
    const auto stereo = measured (Channels { x[0], x[0] }, fs);
    EXPECT_NEAR (stereo.integratedLufs() - whole.integratedLufs(), 10.0 * std::log10 (2.0), 0.01);
    EXPECT_EQ (stereo.truePeakDbtp(), whole.truePeakDbtp());
}

// EBU Tech 3341 true-peak signals at 48 kHz (tolerance +0.2/-0.4 dB): a sine at fs/4 of -6 dBFS
// amplitude reads -6 dBTP at 0 and 45 degrees, though at 45 degrees its samples peak 3.01 dB lower;
// a 997 Hz sine's samples never quite reach its 0 dBTP.
TEST (LoudnessMeter, TruePeakSeesBetweenTheSamples)
{
    const double fs = 48000.0;
    struct Case
    {
        double freq, phaseDegrees, amplitudeDb, samplePeakDbfs;
    };
    const Case cases[] = {
        { fs / 4.0, 0.0, -6.0, -6.0 },
        { fs / 4.0, 45.0, -6.0, -6.0 - 10.0 * std::log10 (2.0) },
        { 997.0, 0.0, 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto m = measured (
            sines ({ c.amplitudeDb, c.amplitudeDb }, c.freq, c.phaseDegrees * std::numbers::pi / 180.0, fs, 2.0), fs);
        EXPECT_LE (m.truePeakDbtp(), c.amplitudeDb + 0.2) << c.freq << " Hz, " << c.phaseDegrees << " degrees";
        EXPECT_GE (m.truePeakDbtp(), c.amplitudeDb - 0.4) << c.freq << " Hz, " << c.phaseDegrees << " degrees";
        EXPECT_NEAR (m.samplePeakDbfs(), c.samplePeakDbfs, 0.01) << c.freq << " Hz";
        EXPECT_LE (m.samplePeakDbfs(), m.truePeakDbtp());
    }
}

// EBU Tech 3342 cases 1 to 3: a stereo 1 kHz sine at one level for 20 s, then another for 20 s,
// has the levels' difference as its loudness range (+-1 LU).
TEST (LoudnessMeter, LoudnessRangeOfTwoLevels)
{
    const double fs = 48000.0;
    const double levels[][2] = { { -20.0, -30.0 }, { -20.0, -15.0 }, { -40.0, -20.0 } };
    for (const auto& l : levels)
    {
        const auto x =
            concatenate (sines ({ l[0], l[0] }, 1000.0, 0.0, fs, 20.0), sines ({ l[1], l[1] }, 1000.0, 0.0, fs, 20.0));
        EXPECT_NEAR (measured (x, fs).loudnessRangeLu(), std::abs (l[1] - l[0]), 1.0) << l[0] << " then " << l[1];
    }
}

// An album of two tracks at different levels reads as their concatenation does: the energy mean of
// 10 s at -20 LUFS and 30 s at -30 LUFS, -24.88 LUFS, both above the relative gate.
TEST (LoudnessMeter, AlbumOfTwoTracksReadsAsTheirConcatenation)
{
    const double fs = 44100.0;
    const auto a = sines ({ -20.0, -20.0 }, 1000.0, 0.0, fs, 10.0);
    const auto b = sines ({ -30.0, -30.0 }, 1000.0, 0.0, fs, 30.0);
    const auto ma = measured (a, fs);
    const auto mb = measured (b, fs);
    const auto joined = measured (concatenate (a, b), fs);
    const double expected = 10.0 * std::log10 ((10.0 * 1.0e-2 + 30.0 * 1.0e-3) / 40.0);

    const double album = LoudnessMeter::integratedLufs ({ &ma, &mb });
    EXPECT_NEAR (album, expected, 0.1);
    EXPECT_NEAR (album, joined.integratedLufs(), 0.05);
    EXPECT_NEAR (LoudnessMeter::loudnessRangeLu ({ &ma, &mb }), joined.loudnessRangeLu(), 0.5);
    EXPECT_NEAR (LoudnessMeter::loudnessRangeLu ({ &ma, &mb }), 10.0, 1.0);
    EXPECT_EQ (LoudnessMeter::integratedLufs ({ &ma }), ma.integratedLufs());
}

TEST (LoudnessMeter, SilenceAndTooShortStreams)
{
    const double fs = 48000.0;
    const auto silent = measured (sines ({ -HUGE_VAL, -HUGE_VAL }, 1000.0, 0.0, fs, 5.0), fs);
    EXPECT_EQ (silent.integratedLufs(), -HUGE_VAL);
    EXPECT_EQ (silent.loudnessRangeLu(), 0.0);
    EXPECT_EQ (silent.truePeakDbtp(), -HUGE_VAL);
    EXPECT_EQ (silent.samplePeakDbfs(), -HUGE_VAL);
    EXPECT_EQ (LoudnessMeter::integratedLufs ({ &silent }), -HUGE_VAL);
    EXPECT_EQ (LoudnessMeter::integratedLufs ({}), -HUGE_VAL);

    const auto shortTone = measured (sines ({ -10.0, -10.0 }, 1000.0, 0.0, fs, 0.3), fs);
    EXPECT_EQ (shortTone.integratedLufs(), -HUGE_VAL);
    EXPECT_EQ (shortTone.loudnessRangeLu(), 0.0);
    EXPECT_NEAR (shortTone.samplePeakDbfs(), -10.0, 0.01);
}
