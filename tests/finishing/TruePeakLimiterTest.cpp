#include "TruePeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ebur128.h>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using vmcwm::finishing::TruePeakLimiter;

namespace
{
using Channels = std::vector<std::vector<float>>;

struct Result
{
    Channels out;            // aligned with the input: the latency removed
    std::vector<float> gain; // the limiter's own gain per frame
    double maxReductionDb = 0.0;
    double limitingSeconds = 0.0;
    int attack = 0;
};

// Runs the input and latencySamples() of silence through in blocks of `block` frames (0: one block).
Result limit (const Channels& in, double fs, double gainDb, double ceilingDb, int block = 0)
{
    TruePeakLimiter limiter (static_cast<int> (in.size()), fs, gainDb, ceilingDb);
    const int latency = limiter.latencySamples();
    const int n = static_cast<int> (in[0].size()) + latency;
    Channels buf = in;
    for (auto& ch : buf)
        ch.resize (static_cast<std::size_t> (n), 0.0f);
    std::vector<float> gain (static_cast<std::size_t> (n));
    std::vector<float*> ptrs (buf.size());
    std::minstd_rand sizes (5);
    for (int done = 0; done < n;)
    {
        const int len =
            block > 0 ? std::min (static_cast<int> (sizes() % static_cast<unsigned> (block)) + 1, n - done) : n;
        for (std::size_t c = 0; c < buf.size(); ++c)
            ptrs[c] = buf[c].data() + done;
        limiter.process (ptrs.data(), len, gain.data() + done);
        done += len;
    }
    Result r;
    for (auto& ch : buf)
        r.out.emplace_back (ch.begin() + latency, ch.end());
    r.gain.assign (gain.begin() + latency, gain.end());
    r.maxReductionDb = limiter.maxGainReductionDb();
    r.limitingSeconds = limiter.limitingSeconds();
    r.attack = limiter.attackSamples();
    return r;
}

// libebur128's true peak of the channels, max over channels, in dBTP.
double truePeakDbtp (const Channels& x, double fs)
{
    ebur128_state* st =
        ebur128_init (static_cast<unsigned> (x.size()), static_cast<unsigned long> (fs), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved (x.size() * x[0].size());
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (std::size_t c = 0; c < x.size(); ++c)
            interleaved[i * x.size() + c] = x[c][i];
    ebur128_add_frames_float (st, interleaved.data(), x[0].size());
    double peak = 0.0;
    for (unsigned c = 0; c < x.size(); ++c)
    {
        double v = 0.0;
        ebur128_true_peak (st, c, &v);
        peak = std::max (peak, v);
    }
    ebur128_destroy (&st);
    return 20.0 * std::log10 (peak);
}

struct Signal
{
    const char* name;
    Channels (*make) (double fs);
};

std::size_t frames (double fs, double seconds) { return static_cast<std::size_t> (std::lround (fs * seconds)); }

// A sine at exactly fs/4, 45 degrees off the samples: samples at +-1.0, true peak +3.01 dBTP.
Channels quarterRateSine (double fs)
{
    Channels x (2, std::vector<float> (frames (fs, 1.5)));
    for (std::size_t i = 0; i < x[0].size(); ++i)
    {
        const double phase = std::numbers::pi / 2.0 * static_cast<double> (i % 4) + std::numbers::pi / 4.0;
        x[0][i] = static_cast<float> (std::sqrt (2.0) * std::sin (phase));
        x[1][i] = -x[0][i];
    }
    return x;
}

// A full-scale 14 kHz sine: where a short meter interpolator reads high (0.3 dB at 44.1 kHz).
Channels highSine (double fs)
{
    Channels x (2, std::vector<float> (frames (fs, 1.5)));
    for (std::size_t i = 0; i < x[0].size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        x[0][i] = static_cast<float> (std::sin (2.0 * std::numbers::pi * 14000.0 * t + 0.3));
        x[1][i] = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * 14100.0 * t));
    }
    return x;
}

// Music-like: a chord with bass and noise, driven into hard clipping at full scale.
Channels clippedMusic (double fs)
{
    std::minstd_rand rng (11);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    Channels x (2, std::vector<float> (frames (fs, 1.5)));
    const double freqs[] = { 55.0, 110.3, 220.7, 329.6, 1234.0, 3210.0, 7777.0 };
    for (std::size_t i = 0; i < x[0].size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        for (std::size_t c = 0; c < 2; ++c)
        {
            double v = 0.1 * noise (rng);
            for (std::size_t k = 0; k < std::size (freqs); ++k)
                v += std::sin (2.0 * std::numbers::pi * freqs[k] * t + static_cast<double> (k + c)) /
                     static_cast<double> (k + 1);
            x[c][i] = static_cast<float> (std::clamp (1.5 * v, -1.0, 1.0));
        }
    }
    return x;
}

// Quiet noise with isolated full-scale spikes: single samples, and pairs of either sign.
Channels spikes (double fs)
{
    std::minstd_rand rng (3);
    std::uniform_real_distribution<double> noise (-0.01, 0.01);
    Channels x (2, std::vector<float> (frames (fs, 1.5)));
    for (auto& ch : x)
        for (auto& v : ch)
            v = static_cast<float> (noise (rng));
    const std::size_t step = frames (fs, 0.3);
    for (std::size_t k = 1; k * step + 1 < x[0].size(); ++k)
    {
        const std::size_t i = k * step;
        x[k % 2][i] = 1.0f;
        if (k % 3 == 1)
            x[k % 2][i + 1] = 1.0f;
        else if (k % 3 == 2)
            x[k % 2][i + 1] = -1.0f;
    }
    return x;
}

// A long loud passage: bass near full scale with a treble line on top.
Channels sustained (double fs)
{
    Channels x (2, std::vector<float> (frames (fs, 1.5)));
    for (std::size_t i = 0; i < x[0].size(); ++i)
    {
        const double t = static_cast<double> (i) / fs;
        const double bass = 0.8 * std::sin (2.0 * std::numbers::pi * 80.0 * t);
        x[0][i] = static_cast<float> (bass + 0.25 * std::sin (2.0 * std::numbers::pi * 5000.0 * t));
        x[1][i] = static_cast<float> (bass + 0.25 * std::sin (2.0 * std::numbers::pi * 4100.0 * t + 1.0));
    }
    return x;
}

// The music-like material 26 dB down: it never needs limiting at up to +12 dB and a -3 dBTP ceiling.
Channels quietMusic (double fs)
{
    auto x = clippedMusic (fs);
    for (auto& ch : x)
        for (auto& v : ch)
            v *= 0.05f;
    return x;
}

// Output that carries no reduction is exactly the input times the float gain.
void expectExactWhereUnlimited (const Channels& in, const Result& r, float gain, const std::string& what)
{
    long long mismatches = 0;
    for (std::size_t c = 0; c < in.size(); ++c)
        for (std::size_t i = 0; i < in[c].size(); ++i)
            if (r.gain[i] == 1.0f && r.out[c][i] != in[c][i] * gain)
                ++mismatches;
    EXPECT_EQ (mismatches, 0) << what;
}
} // namespace

// Signals x gains x ceilings at 44.1 and 96 kHz: libebur128 reads the output's true peak at most
// 0.1 dB over the ceiling; the output is x * gain exactly wherever the limiter does not act; the gain
// ramps by at most (largest reduction) / attack per sample.
TEST (TruePeakLimiter, HoldsTheCeilingOverATableOfSignals)
{
    const Signal signals[] = { { "fs/4 sine", quarterRateSine },  { "14 kHz sine", highSine },
                               { "clipped music", clippedMusic }, { "spikes", spikes },
                               { "sustained", sustained },        { "quiet music", quietMusic } };
    for (const double fs : { 44100.0, 96000.0 })
    {
        double worstOver = -HUGE_VAL;
        for (const auto& s : signals)
        {
            const auto in = s.make (fs);
            for (const double gainDb : { 0.0, 6.0, 12.0 })
                for (const double ceilingDb : { -1.0, -0.1, -3.0 })
                {
                    const std::string what = std::string (s.name) + " at " + std::to_string (fs) + " Hz, gain " +
                                             std::to_string (gainDb) + " dB, ceiling " + std::to_string (ceilingDb);
                    const auto r = limit (in, fs, gainDb, ceilingDb);
                    const double tp = truePeakDbtp (r.out, fs);
                    worstOver = std::max (worstOver, tp - ceilingDb);
                    EXPECT_LE (tp, ceilingDb + 0.1) << what;

                    const float gain = static_cast<float> (std::pow (10.0, gainDb / 20.0));
                    expectExactWhereUnlimited (in, r, gain, what);

                    const double minGain = *std::min_element (r.gain.begin(), r.gain.end());
                    double largestStep = 0.0;
                    for (std::size_t i = 1; i < r.gain.size(); ++i)
                        largestStep =
                            std::max (largestStep, std::abs (static_cast<double> (r.gain[i]) - r.gain[i - 1]));
                    EXPECT_LE (largestStep, (1.0 - minGain) / r.attack + 1.0e-6) << what;
                    EXPECT_NEAR (r.maxReductionDb, -20.0 * std::log10 (minGain), 1.0e-3) << what;

                    if (s.make == quietMusic)
                    {
                        EXPECT_EQ (r.maxReductionDb, 0.0) << what;
                        EXPECT_EQ (r.limitingSeconds, 0.0) << what;
                    }
                    else
                        EXPECT_GT (r.limitingSeconds, 0.0) << what;
                }
        }
        std::printf ("[ measured ] %.0f Hz: worst true peak over the ceiling %+.3f dB\n", fs, worstOver);
    }
}

// One isolated peak: the gain returns with a time constant of at least 50 ms, then exactly to 1.
TEST (TruePeakLimiter, RecoversSlowlyAfterAnIsolatedPeak)
{
    const double fs = 44100.0;
    Channels in (2, std::vector<float> (frames (fs, 3.0), 0.0f));
    for (std::size_t i = 0; i < in[0].size(); ++i)
        in[0][i] = in[1][i] = static_cast<float> (0.05 * std::sin (0.01 * static_cast<double> (i)));
    const std::size_t peakAt = frames (fs, 0.5);
    in[0][peakAt] = 1.0f;
    const auto r = limit (in, fs, 0.0, -6.0);

    const auto lowest = std::min_element (r.gain.begin(), r.gain.end());
    const double reduction = 1.0 - *lowest;
    EXPECT_GT (reduction, 0.49);
    auto plateauEnd = lowest;
    while (*(plateauEnd + 1) == *lowest)
        ++plateauEnd;
    const auto recovered =
        std::find_if (plateauEnd, r.gain.end(), [&] (float g) { return 1.0 - g <= reduction / std::numbers::e; });
    const double tau = static_cast<double> (recovered - plateauEnd) / fs;
    std::printf ("[ measured ] release time constant %.1f ms\n", tau * 1000.0);
    EXPECT_GE (tau, 0.05);
    EXPECT_LE (tau, 0.2);

    const std::size_t twoSecondsLater = peakAt + frames (fs, 2.0);
    for (std::size_t i = twoSecondsLater; i < r.gain.size(); ++i)
        ASSERT_EQ (r.gain[i], 1.0f) << i;
    EXPECT_EQ (r.out[0][twoSecondsLater], in[0][twoSecondsLater]);
}

// One block or many small blocks of any size give bit-identical output and gain.
TEST (TruePeakLimiter, BlockSizeDoesNotChangeTheOutput)
{
    const double fs = 48000.0;
    const auto in = clippedMusic (fs);
    const auto whole = limit (in, fs, 12.0, -1.0);
    for (const int block : { 1, 7, 64, 1000 })
    {
        const auto cut = limit (in, fs, 12.0, -1.0, block);
        for (std::size_t c = 0; c < in.size(); ++c)
            EXPECT_EQ (std::memcmp (cut.out[c].data(), whole.out[c].data(), in[c].size() * sizeof (float)), 0) << block;
        EXPECT_EQ (cut.gain, whole.gain) << block;
    }
}

// NaN, infinities and a huge finite sample: the non-finite ones pass through as they are, and
// afterwards the gain is back at exactly 1 with the output exactly x * gain.
TEST (TruePeakLimiter, NonFiniteInputDoesNotLeaveTheGainStuck)
{
    const double fs = 44100.0;
    Channels in (2, std::vector<float> (frames (fs, 4.0)));
    for (std::size_t i = 0; i < in[0].size(); ++i)
    {
        in[0][i] = static_cast<float> (0.1 * std::sin (0.03 * static_cast<double> (i)));
        in[1][i] = static_cast<float> (0.1 * std::cos (0.05 * static_cast<double> (i)));
    }
    const std::size_t nanAt = 10000, infAt = 20000, minusInfAt = 20500, hugeAt = 30000;
    in[0][nanAt] = std::numeric_limits<float>::quiet_NaN();
    in[1][infAt] = std::numeric_limits<float>::infinity();
    in[0][minusInfAt] = -std::numeric_limits<float>::infinity();
    in[1][hugeAt] = 1.0e30f;
    const auto r = limit (in, fs, 6.0, -1.0);

    EXPECT_TRUE (std::isnan (r.out[0][nanAt]));
    EXPECT_EQ (r.out[1][infAt], std::numeric_limits<float>::infinity());
    EXPECT_EQ (r.out[0][minusInfAt], -std::numeric_limits<float>::infinity());
    for (std::size_t i = 0; i < hugeAt - 500; ++i)
        ASSERT_EQ (r.gain[i], 1.0f) << "the non-finite samples made the limiter act at " << i;
    EXPECT_LT (r.gain[hugeAt], 1.0e-20f);

    const std::size_t after = hugeAt + frames (fs, 2.0);
    const float gain = static_cast<float> (std::pow (10.0, 6.0 / 20.0));
    for (std::size_t i = after; i < in[0].size(); ++i)
    {
        ASSERT_EQ (r.gain[i], 1.0f) << i;
        ASSERT_EQ (r.out[0][i], in[0][i] * gain) << i;
    }
}
