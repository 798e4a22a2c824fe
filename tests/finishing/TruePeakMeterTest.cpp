#include "TruePeakMeter.h"
#include "LoudnessMeter.h"
#include "SyntheticMusic.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <iostream>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using vmcwm::finishing::LoudnessMeter;
using vmcwm::finishing::TruePeakMeter;

namespace
{
using Channels = std::vector<std::vector<float>>;
using Filtering = TruePeakMeter::Filtering;
constexpr double pi = std::numbers::pi;
constexpr double toleranceDb = 0.01;

std::vector<float> interleave (const Channels& x)
{
    std::vector<float> out (x.size() * x[0].size());
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (std::size_t c = 0; c < x.size(); ++c)
            out[i * x.size() + c] = x[c][i];
    return out;
}

// libebur128 in its true-peak mode: each channel's reading.
std::vector<double> libebur128Peaks (const Channels& x, double fs)
{
    ebur128_state* st = ebur128_init (static_cast<unsigned> (x.size()), static_cast<unsigned long> (std::lround (fs)),
                                      EBUR128_MODE_TRUE_PEAK);
    const auto frames = interleave (x);
    ebur128_add_frames_float (st, frames.data(), x[0].size());
    std::vector<double> peaks (x.size());
    for (unsigned c = 0; c < x.size(); ++c)
        ebur128_true_peak (st, c, &peaks[c]);
    ebur128_destroy (&st);
    return peaks;
}

// Pushes of `block` frames (0: one push; negative: sizes 1..-block drawn at random).
void push (TruePeakMeter& meter, const Channels& x, int block = 0)
{
    const int n = static_cast<int> (x[0].size());
    std::vector<const float*> ptrs (x.size());
    std::minstd_rand sizes (11);
    for (int done = 0; done < n;)
    {
        int len = n - done;
        if (block > 0)
            len = std::min (block, len);
        else if (block < 0)
            len = std::min (static_cast<int> (sizes() % static_cast<unsigned> (-block)) + 1, len);
        for (std::size_t c = 0; c < x.size(); ++c)
            ptrs[c] = x[c].data() + done;
        meter.push (ptrs.data(), len);
        done += len;
    }
}

std::vector<double> ourPeaks (const Channels& x, double fs, int block = 0, Filtering how = Filtering::skipQuietChunks)
{
    TruePeakMeter meter (static_cast<int> (x.size()), fs, how);
    push (meter, x, block);
    std::vector<double> peaks (x.size());
    for (std::size_t c = 0; c < x.size(); ++c)
        peaks[c] = meter.peakLinear (static_cast<int> (c));
    EXPECT_EQ (meter.peakLinear(), *std::max_element (peaks.begin(), peaks.end()));
    return peaks;
}

double differenceDb (double a, double b) { return a == b ? 0.0 : std::abs (20.0 * std::log10 (a / b)); }

enum class Kind
{
    quarterRate45,
    sine997,
    nearNyquist,
    whiteNoise,
    clippedSquare,
    impulses,
    silence
};

struct Case
{
    const char* name;
    Kind kind;
};

// Channel c of a signal: the same kind, shifted in level and phase so that channels read apart.
std::vector<float> channelOf (Kind kind, double fs, std::size_t frames, int c)
{
    std::vector<float> x (frames);
    const double level = 1.0 - 0.1 * c;
    const auto sine = [&] (double f, double amplitude, double phase)
    {
        for (std::size_t i = 0; i < frames; ++i)
            x[i] = static_cast<float> (amplitude * std::sin (2.0 * pi * f * static_cast<double> (i) / fs + phase));
    };
    switch (kind)
    {
    case Kind::quarterRate45:
        sine (fs / 4.0, 0.5 * level, pi / 4.0 + (c == 0 ? 0.0 : 0.3 * c));
        break;
    case Kind::sine997:
        sine (997.0, 0.9 * level, 0.1 * c);
        break;
    case Kind::nearNyquist:
        sine (fs * 19500.0 / 44100.0, 0.7 * level, 0.3 + 0.2 * c);
        break;
    case Kind::whiteNoise:
    {
        std::mt19937 rng (static_cast<unsigned> (100 + c));
        std::uniform_real_distribution<float> u (-0.8f, 0.8f);
        for (auto& v : x)
            v = u (rng) * static_cast<float> (level);
        break;
    }
    case Kind::clippedSquare:
        sine (997.0, 10.0, 0.2 * c);
        for (auto& v : x)
            v = std::clamp (v, -1.0f, 1.0f) * static_cast<float> (level);
        break;
    case Kind::impulses:
        x[frames / 3 + static_cast<std::size_t> (7 * c)] = static_cast<float> (level);
        x[2 * frames / 3 + static_cast<std::size_t> (3 * c)] = -0.5f;
        break;
    case Kind::silence:
        break;
    }
    return x;
}

Channels generate (Kind kind, double fs, int channels, std::size_t frames)
{
    Channels x;
    for (int c = 0; c < channels; ++c)
        x.push_back (channelOf (kind, fs, frames, c));
    return x;
}

// Phase p of libebur128's interpolator, derived here from its definition: the 49-tap Hann-windowed
// sinc at the oversampled rate, c_j = sinc((j - 24) / factor) (1 - cos(2 pi j / 48)) / 2, its taps
// j = p, p + factor, ... newest first (tap j reads the frame j / factor back).
std::vector<double> phaseTaps (int factor, int p)
{
    std::vector<double> taps;
    for (int j = p; j < 49; j += factor)
    {
        const double m = j - 24;
        const double sinc = m == 0 ? 1.0 : std::sin (m * pi / factor) / (m * pi / factor);
        const double c = sinc * 0.5 * (1.0 - std::cos (2.0 * pi * j / 48.0));
        taps.push_back (std::abs (c) > 1.0e-6 ? c : 0.0);
    }
    return taps;
}

double sumOfMagnitudes (const std::vector<double>& taps)
{
    double g = 0.0;
    for (const double c : taps)
        g += std::abs (c);
    return g;
}

// The phase whose sum |c| is largest: the one the skip bound is tight for.
std::vector<double> strongestPhase (int factor)
{
    std::vector<double> best;
    for (int p = 0; p < factor; ++p)
        if (auto taps = phaseTaps (factor, p); sumOfMagnitudes (taps) > sumOfMagnitudes (best))
            best = taps;
    return best;
}
} // namespace

// Every signal at every rate and channel count reads as libebur128 reads it, channel by channel.
TEST (TruePeakMeter, ReadsAsLibebur128)
{
    const Case cases[] = {
        { "sine at fs/4, 45 degrees", Kind::quarterRate45 },
        { "997 Hz sine", Kind::sine997 },
        { "sine at 19.5 kHz scaled to the rate", Kind::nearNyquist },
        { "white noise", Kind::whiteNoise },
        { "hard-clipped 997 Hz square", Kind::clippedSquare },
        { "single impulses", Kind::impulses },
        { "silence", Kind::silence },
    };
    double worstDb = 0.0;
    int readings = 0;
    for (const double fs : { 8000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 })
        for (const int channels : { 1, 2, 6 })
            for (const auto& c : cases)
            {
                const auto frames = static_cast<std::size_t> (std::max (4096.0, 0.25 * fs));
                const auto x = generate (c.kind, fs, channels, frames);
                const auto ours = ourPeaks (x, fs);
                const auto reference = libebur128Peaks (x, fs);
                for (int ch = 0; ch < channels; ++ch)
                {
                    const auto i = static_cast<std::size_t> (ch);
                    const double d = differenceDb (ours[i], reference[i]);
                    worstDb = std::max (worstDb, d);
                    ++readings;
                    EXPECT_LE (d, toleranceDb) << c.name << ", " << fs << " Hz, channel " << ch << " of " << channels
                                               << ": " << ours[i] << " against " << reference[i];
                    if (c.kind == Kind::silence)
                        EXPECT_EQ (ours[i], 0.0);
                }
            }
    std::cout << "worst difference from libebur128 over " << readings << " readings: " << worstDb << " dB\n";
    RecordProperty ("worstDifferenceDb", std::to_string (worstDb));
}

// A sine at fs/4 sampled at 45 degrees: its samples peak at A / sqrt 2, and the interpolated point
// halfway between samples lands on its crests (that phase's taps are symmetric about a half
// sample), where it reads A |H(pi/2)|, H(w) = sum_k c_k e^(-i w k) over that phase's taps: 3.01 dB
// over the samples plus the filter's gain at fs/4. A slow fade-in keeps the onset's ringing (which
// reads about 0.1 dB higher) out. From 192 kHz the samples are the reading.
TEST (TruePeakMeter, QuarterRateSineAt45DegreesReads3dBOverItsSamples)
{
    for (const double fs : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        auto x = generate (Kind::quarterRate45, fs, 1, 8192);
        constexpr std::size_t fade = 2048;
        for (std::size_t i = 0; i < fade; ++i)
            x[0][i] *= static_cast<float> (0.5 - 0.5 * std::cos (pi * static_cast<double> (i) / fade));
        const double samplePeak = static_cast<double> (*std::max_element (x[0].begin(), x[0].end()));
        EXPECT_NEAR (samplePeak, 0.5 / std::numbers::sqrt2, 1.0e-7);
        const double peak = ourPeaks (x, fs)[0];
        if (fs >= 192000.0)
        {
            EXPECT_EQ (peak, samplePeak) << fs;
            continue;
        }
        const int factor = fs < 96000.0 ? 4 : 2;
        const auto taps = phaseTaps (factor, factor / 2);
        double re = 0.0, im = 0.0;
        for (std::size_t k = 0; k < taps.size(); ++k)
        {
            re += taps[k] * std::cos (pi / 2.0 * static_cast<double> (k));
            im -= taps[k] * std::sin (pi / 2.0 * static_cast<double> (k));
        }
        const double filterGainDb = 20.0 * std::log10 (std::hypot (re, im));
        EXPECT_LT (std::abs (filterGainDb), 0.05) << fs;
        EXPECT_NEAR (20.0 * std::log10 (peak / samplePeak), 10.0 * std::log10 (2.0) + filterGainDb, 1.0e-4) << fs;
    }
}

// However the stream is cut into pushes, every channel reads the same, to the bit.
TEST (TruePeakMeter, PushSizesDoNotChangeTheReading)
{
    for (const double fs : { 44100.0, 96000.0, 192000.0 })
        for (const Kind kind : { Kind::whiteNoise, Kind::nearNyquist, Kind::clippedSquare })
        {
            const auto x = generate (kind, fs, 2, 20000);
            const auto whole = ourPeaks (x, fs);
            for (const int block : { 1, 7, 513, -100 })
                EXPECT_EQ (ourPeaks (x, fs, block), whole) << fs << " Hz, pushes of " << block;
        }
}

// The skipped chunks hide no peak. The adversaries are patterns carrying the signs of the strongest
// phase's taps, so that one interpolated value is sum |c| * A, the skip bound itself, ending at
// every offset within a chunk: after a first pattern that sets the peak, the same again or a hair
// louder; louder with its newest taps silent, so that the value falls when only the filter's
// history holds the loud samples; and, alone, one at the sample peak in the oldest frame of reach
// with the rest just under the bound. And modulated noise with its loudest stretch first (most
// chunks skipped once the peak is known) and, reversed, last.
TEST (TruePeakMeter, SkippingNeverChangesTheReading)
{
    struct Adversary
    {
        const char* name;
        int quiet;        // newest taps left silent
        double setter;    // amplitude of a first pattern, 0 for none
        double amplitude; // of the pattern ending at the offset, times sum |c| (the bound)
        double oldest;    // amplitude of its oldest frame, 0 for the same as the rest
    };
    const Adversary adversaries[] = {
        { "the same pattern again", 0, 0.5, 0.5, 0.0 },
        { "a hair louder", 0, 0.5, 0.5 * (1.0 + 1.0e-6), 0.0 },
        { "louder", 0, 0.5, 0.5 * 1.001, 0.0 },
        { "a hair louder, newest two taps silent", 2, 0.5, 0.5 * (1.0 + 1.0e-6), 0.0 },
        { "louder, newest two taps silent", 2, 0.5, 0.5 * 1.001, 0.0 },
        { "oldest frame at the peak, the rest just under the bound", 0, 0.0, 0.5 * (1.0 - 1.0e-5), 0.5 },
    };
    for (const double fs : { 44100.0, 96000.0 })
    {
        const int factor = fs < 96000.0 ? 4 : 2;
        const auto taps = strongestPhase (factor);
        const double bound = sumOfMagnitudes (taps);
        std::int64_t skipped = 0;
        for (const auto& a : adversaries)
            for (int offset = 0; offset < 128; ++offset)
            {
                Channels x (1, std::vector<float> (1400));
                const auto place = [&] (std::size_t newest, double amplitude, double oldest)
                {
                    for (std::size_t k = static_cast<std::size_t> (a.quiet); k < taps.size(); ++k)
                    {
                        const double v = oldest > 0.0 && k + 1 == taps.size() ? oldest : amplitude;
                        x[0][newest - k] = static_cast<float> (taps[k] > 0.0 ? v : -v);
                    }
                };
                if (a.setter > 0.0)
                    place (300, a.setter / bound, 0.0);
                place (1100 + static_cast<std::size_t> (offset), a.amplitude / bound, a.oldest);
                for (const int block : { 0, 7 })
                {
                    TruePeakMeter skipping (1, fs);
                    push (skipping, x, block);
                    skipped += skipping.skippedSamples();
                    const auto everyFrame = ourPeaks (x, fs, block, Filtering::everyFrame);
                    EXPECT_EQ (skipping.peakLinear(), everyFrame[0])
                        << a.name << ", " << fs << " Hz, offset " << offset << ", pushes of " << block;
                    EXPECT_LE (differenceDb (everyFrame[0], libebur128Peaks (x, fs)[0]), toleranceDb);
                }
            }
        EXPECT_GT (skipped, 0) << fs;

        const auto noise = generate (Kind::whiteNoise, fs, 2, static_cast<std::size_t> (fs));
        Channels loudFirst = noise;
        for (auto& ch : loudFirst)
            for (std::size_t i = 1000; i < ch.size(); ++i)
                ch[i] *= 0.5f * static_cast<float> (1.0 + 0.5 * std::sin (static_cast<double> (i) * 1.0e-3));
        Channels loudLast = loudFirst;
        for (auto& ch : loudLast)
            std::reverse (ch.begin(), ch.end());
        for (const auto* x : { &loudFirst, &loudLast })
        {
            TruePeakMeter skipping (2, fs);
            push (skipping, *x);
            const auto everyFrame = ourPeaks (*x, fs, 0, Filtering::everyFrame);
            EXPECT_EQ (skipping.peakLinear (0), everyFrame[0]);
            EXPECT_EQ (skipping.peakLinear (1), everyFrame[1]);
            if (x == &loudFirst)
                EXPECT_GT (skipping.skippedSamples(), static_cast<std::int64_t> (x->size() * x->front().size() / 2));
        }
    }
}

// libebur128 passes NaN over (its comparisons are false) and reads an infinity, or interpolated
// values past the float range, as an infinite peak; values under the smallest normal float it
// flushes to zero, leaving the sample peak. The meter reads the same, and a NaN never sticks.
TEST (TruePeakMeter, NonFiniteAndExtremeInputReadAsLibebur128)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Extreme
    {
        const char* name;
        double scale;
        std::vector<std::pair<std::size_t, float>> samples;
    };
    const Extreme cases[] = {
        { "one NaN", 1.0, { { 2000, nan } } },
        { "NaN on a crest", 1.0, { { 2001, nan }, { 2002, nan }, { 2003, nan } } },
        { "+infinity", 1.0, { { 3000, inf } } },
        { "-infinity", 1.0, { { 3000, -inf } } },
        { "square at 3e38, overshooting the float range", 3.0e38, {} },
        { "square at 1e-38, under the smallest normal float", 1.0e-38, {} },
    };
    for (const double fs : { 48000.0, 96000.0, 192000.0 })
        for (const auto& c : cases)
        {
            auto x = generate (Kind::clippedSquare, fs, 2, 8192);
            for (auto& ch : x)
                for (auto& v : ch)
                    v = static_cast<float> (v * c.scale);
            for (const auto& [at, value] : c.samples)
                x[1][at] = value;
            const auto ours = ourPeaks (x, fs);
            const auto reference = libebur128Peaks (x, fs);
            for (std::size_t ch = 0; ch < 2; ++ch)
            {
                EXPECT_FALSE (std::isnan (ours[ch])) << c.name;
                EXPECT_LE (differenceDb (ours[ch], reference[ch]), toleranceDb)
                    << c.name << ", " << fs << " Hz: " << ours[ch] << " against " << reference[ch];
            }
        }
}

// LoudnessMeter reads libebur128's loudness, range and sample peak to the bit on music, and takes
// its true peak from TruePeakMeter; a meter moved mid-stream reads as one left in place.
TEST (TruePeakMeter, LoudnessMeterKeepsLibebur128sFigures)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        vmcwm::test::MusicOptions options;
        options.sampleRate = fs;
        options.seconds = 8.0;
        options.rmsDb = -12.0;
        const auto music = vmcwm::test::syntheticMusic (options);
        const Channels x { music.left, music.right };

        ebur128_state* st =
            ebur128_init (2, static_cast<unsigned long> (fs),
                          EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
        const auto frames = interleave (x);
        ebur128_add_frames_float (st, frames.data(), music.frames());
        double lufs = 0.0, lra = 0.0, samplePeak = 0.0, truePeak = 0.0;
        ebur128_loudness_global (st, &lufs);
        ebur128_loudness_range (st, &lra);
        for (unsigned c = 0; c < 2; ++c)
        {
            double s = 0.0, t = 0.0;
            ebur128_sample_peak (st, c, &s);
            ebur128_true_peak (st, c, &t);
            samplePeak = std::max (samplePeak, s);
            truePeak = std::max (truePeak, t);
        }
        ebur128_destroy (&st);

        const std::size_t half = music.frames() / 2;
        const float* first[] = { x[0].data(), x[1].data() };
        const float* second[] = { x[0].data() + half, x[1].data() + half };
        LoudnessMeter inPlace (2, fs);
        inPlace.push (first, static_cast<int> (half));
        LoudnessMeter moved (std::move (inPlace));
        LoudnessMeter assigned (1, 8000.0);
        assigned = std::move (moved);
        assigned.push (second, static_cast<int> (music.frames() - half));

        EXPECT_EQ (assigned.integratedLufs(), lufs) << fs;
        EXPECT_EQ (assigned.loudnessRangeLu(), lra) << fs;
        EXPECT_EQ (assigned.samplePeakLinear(), samplePeak) << fs;
        EXPECT_LE (differenceDb (assigned.truePeakLinear(), truePeak), toleranceDb) << fs;
        EXPECT_GE (assigned.truePeakLinear(), assigned.samplePeakLinear());
    }
}
