#include "LoudnessMeter.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <ebur128.h>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>
#include <xmmintrin.h>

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

namespace
{
// libebur128 1.2.6 in the meter's modes, fed the same samples interleaved in one call.
struct StateDeleter
{
    void operator() (ebur128_state* st) const { ebur128_destroy (&st); }
};
using Reference = std::unique_ptr<ebur128_state, StateDeleter>;

Reference referenceOf (const Channels& x, double fs)
{
    Reference st (ebur128_init (static_cast<unsigned> (x.size()), static_cast<unsigned long> (std::lround (fs)),
                                EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK));
    std::vector<float> frames (x.size() * x[0].size());
    for (std::size_t i = 0; i < x[0].size(); ++i)
        for (std::size_t c = 0; c < x.size(); ++c)
            frames[i * x.size() + c] = x[c][i];
    ebur128_add_frames_float (st.get(), frames.data(), x[0].size());
    return st;
}

double referenceLufs (std::vector<ebur128_state*> sts)
{
    double out = 0.0;
    EXPECT_EQ (ebur128_loudness_global_multiple (sts.data(), sts.size(), &out), EBUR128_SUCCESS);
    return out;
}

double referenceRange (std::vector<ebur128_state*> sts)
{
    double out = 0.0;
    EXPECT_EQ (ebur128_loudness_range_multiple (sts.data(), sts.size(), &out), EBUR128_SUCCESS);
    return std::isfinite (out) ? out : 0.0; // as the meter has always read a range it cannot measure
}

double referencePeak (ebur128_state* st, std::size_t channels)
{
    double peak = 0.0;
    for (unsigned c = 0; c < channels; ++c)
    {
        double v = 0.0;
        ebur128_sample_peak (st, c, &v);
        peak = std::max (peak, v);
    }
    return peak;
}

// Bit for bit: a sum taken in another order, or a flush missed, shows in the last place.
#define EXPECT_SAME_BITS(ours, theirs, what)                                                                           \
    EXPECT_EQ (std::bit_cast<std::uint64_t> (ours), std::bit_cast<std::uint64_t> (theirs))                             \
        << what << ": " << std::hexfloat << (ours) << " against libebur128's " << (theirs) << std::defaultfloat

// Pushes of random sizes from 1 to 2.5 of libebur128's 100 ms segments, a few of one frame.
void pushAtRandom (LoudnessMeter& meter, const Channels& x, unsigned seed)
{
    std::minstd_rand rng (seed);
    const int n = static_cast<int> (x[0].size());
    const int most = static_cast<int> (std::lround (meter.sampleRate() / 4.0));
    std::vector<const float*> ptrs (x.size());
    for (int done = 0; done < n;)
    {
        const int len =
            std::min (rng() % 8 == 0 ? 1 : static_cast<int> (rng() % static_cast<unsigned> (most)) + 1, n - done);
        for (std::size_t c = 0; c < x.size(); ++c)
            ptrs[c] = x[c].data() + done;
        meter.push (ptrs.data(), len);
        done += len;
    }
}

// A signal kind: channel c of a stream of `seconds`, each channel at its own level and seed, so
// that a channel weighted or filtered as another shows.
struct Kind
{
    const char* name;
    double seconds;
    std::function<float (std::size_t c, double t, std::minstd_rand& rng)> sample;
};

// Uniform white noise of about `db` dBFS RMS.
float noise (std::minstd_rand& rng, double db)
{
    static thread_local double lastDb = 0.0, gain = 1.0;
    if (db != lastDb)
        lastDb = db, gain = 3.4 * std::pow (10.0, db / 20.0);
    const double u = static_cast<double> (rng()) / static_cast<double> (std::minstd_rand::max()) - 0.5;
    return static_cast<float> (gain * u);
}

double channelDb (std::size_t c) { return -3.0 * static_cast<double> (c); }

const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> k = {
        { "noise", 5.2, [] (std::size_t c, double, std::minstd_rand& r) { return noise (r, -20.0 + channelDb (c)); } },
        // Loud and quiet 0.7 s stretches: the quiet ones fall under the relative gate.
        { "gated", 5.2,
          [] (std::size_t c, double t, std::minstd_rand& r)
          { return noise (r, (std::fmod (t, 1.4) < 0.7 ? -12.0 : -42.0) + channelDb (c)); } },
        // A loud 1.5 s, then 20 dB quieter: a wide loudness range.
        { "burst then quiet", 5.5,
          [] (std::size_t c, double t, std::minstd_rand& r)
          { return noise (r, (t < 1.5 ? -8.0 : -28.0) + channelDb (c)); } },
        // Around the -70 LUFS absolute gate, with stretches of subnormal floats and of zeros.
        { "near silence", 5.2,
          [] (std::size_t c, double t, std::minstd_rand& r)
          {
              if (t > 2.0 && t < 2.6)
                  return noise (r, -800.0) + static_cast<float> (c + 1) * std::numeric_limits<float>::denorm_min();
              if (t > 4.0 && t < 4.5)
                  return 0.0f;
              return noise (r, -72.0 + 6.0 * std::sin (t * 3.0) + channelDb (c));
          } },
        // A loud second, then 2.5 s of zeros: the filter rings down through the subnormals, which
        // libebur128 flushes; then the noise again.
        { "tail into silence", 5.2,
          [] (std::size_t c, double t, std::minstd_rand& r)
          {
              if (t < 1.0)
                  return static_cast<float> (0.5 *
                                             std::sin (2.0 * std::numbers::pi * 60.0 * t + static_cast<double> (c)));
              return t < 3.5 ? 0.0f : noise (r, -30.0 + channelDb (c));
          } },
        { "silence", 3.2, [] (std::size_t, double, std::minstd_rand&) { return 0.0f; } },
        { "one block", 0.45,
          [] (std::size_t c, double, std::minstd_rand& r) { return noise (r, -14.0 + channelDb (c)); } },
        { "one 3 s block", 3.05,
          [] (std::size_t c, double, std::minstd_rand& r) { return noise (r, -24.0 + channelDb (c)); } },
        // A NaN or an infinity in the first channel midway: what libebur128 makes of the blocks after it.
        { "NaN midway", 4.2,
          [] (std::size_t c, double t, std::minstd_rand& r)
          { return c == 0 && t >= 3.2 && t < 3.2001 ? std::numeric_limits<float>::quiet_NaN() : noise (r, -20.0); } },
        { "infinity midway", 4.2,
          [] (std::size_t c, double t, std::minstd_rand& r)
          { return c == 0 && t >= 2.5 && t < 2.5001 ? std::numeric_limits<float>::infinity() : noise (r, -20.0); } },
    };
    return k;
}

Channels generate (const Kind& kind, std::size_t channels, double fs, unsigned seed)
{
    const auto n = static_cast<std::size_t> (std::lround (kind.seconds * fs));
    Channels x (channels, std::vector<float> (n));
    for (std::size_t c = 0; c < channels; ++c)
    {
        std::minstd_rand rng (seed + static_cast<unsigned> (c) * 7919u);
        for (std::size_t i = 0; i < n; ++i)
            x[c][i] = kind.sample (c, static_cast<double> (i) / fs, rng);
    }
    return x;
}
} // namespace

// Every figure is libebur128's double, bit for bit, at every rate (its filter designed per rate;
// 44101 Hz makes its ring 31 segments, not 30), for every channel count from 1 to 8 (libebur128's
// map: four channels have surrounds where the others have a centre and an unused fourth; past
// six, unused; the surrounds weigh 1.41), whatever the pushes. Each rate and channel count takes two kinds in
// turn, so every kind meets several rates and layouts. Then the caller's denormal modes, and the
// album over three meters.
TEST (LoudnessMeter, EveryFigureIsLibebur128sToTheBit)
{
    const double rates[] = { 8000.0, 22050.0, 44100.0, 44101.0, 48000.0, 88200.0, 96000.0, 192000.0, 384000.0 };
    std::size_t turn = 0;
    for (std::size_t r = 0; r < std::size (rates); ++r)
        for (const std::size_t channels : { std::size_t { 1 }, std::size_t { 2 }, 3 + r % 6 })
            for (int pick = 0; pick < 2; ++pick, ++turn)
            {
                const double fs = rates[r];
                const Kind& kind = kinds()[turn % kinds().size()];
                const auto x = generate (kind, channels, fs, static_cast<unsigned> (turn + 1));
                LoudnessMeter meter (static_cast<int> (channels), fs);
                pushAtRandom (meter, x, static_cast<unsigned> (turn + 100));
                const auto ref = referenceOf (x, fs);
                const std::string what = std::string (kind.name) + ", " + std::to_string (channels) + " channels at " +
                                         std::to_string (static_cast<long> (fs)) + " Hz";
                EXPECT_SAME_BITS (meter.integratedLufs(), referenceLufs ({ ref.get() }), what + ", integrated");
                EXPECT_SAME_BITS (meter.loudnessRangeLu(), referenceRange ({ ref.get() }), what + ", range");
                EXPECT_SAME_BITS (meter.samplePeakLinear(), referencePeak (ref.get(), channels),
                                  what + ", sample peak");
            }

    // libebur128 sets flush-to-zero over the caller's floating-point environment and keeps the rest:
    // with denormals-are-zero set, subnormal input reads as zero, in its filter and its sample peak.
    const Kind subnormal { "subnormal floats", 1.0, [] (std::size_t, double, std::minstd_rand& r) {
                              return static_cast<float> (r() % 2000) * std::numeric_limits<float>::denorm_min();
                          } };
    for (const unsigned mode : { 0x0u, 0x0040u, 0x0040u | 0x8000u }) // none, denormals-are-zero, and flush-to-zero
        for (const Kind* kind : { &kinds()[3], &subnormal })
            for (const std::size_t channels : { 1, 2, 5 })
            {
                const auto x = generate (*kind, channels, 44100.0, static_cast<unsigned> (channels));
                const unsigned saved = _mm_getcsr();
                _mm_setcsr (saved | mode);
                LoudnessMeter meter (static_cast<int> (channels), 44100.0);
                pushAtRandom (meter, x, 3);
                const auto ref = referenceOf (x, 44100.0);
                const double figures[] = { meter.integratedLufs(),         meter.loudnessRangeLu(),
                                           meter.samplePeakLinear(),       referenceLufs ({ ref.get() }),
                                           referenceRange ({ ref.get() }), referencePeak (ref.get(), channels) };
                _mm_setcsr (saved);
                const std::string what = std::string (kind->name) + " under MXCSR bits " + std::to_string (mode) +
                                         ", " + std::to_string (channels) + " channels";
                EXPECT_SAME_BITS (figures[0], figures[3], what + ", integrated");
                EXPECT_SAME_BITS (figures[1], figures[4], what + ", range");
                EXPECT_SAME_BITS (figures[2], figures[5], what + ", sample peak");
            }

    for (const double fs : { 44100.0, 96000.0 })
    {
        Channels parts[3];
        std::vector<Reference> refs;
        std::vector<LoudnessMeter> meters;
        for (std::size_t i = 0; i < 3; ++i)
        {
            parts[i] = generate (kinds()[i], 2, fs, static_cast<unsigned> (50 + i));
            refs.push_back (referenceOf (parts[i], fs));
            pushAtRandom (meters.emplace_back (2, fs), parts[i], static_cast<unsigned> (60 + i));
        }
        const std::vector<const LoudnessMeter*> album { &meters[0], nullptr, &meters[1], &meters[2] };
        const std::vector<ebur128_state*> reference { refs[0].get(), nullptr, refs[1].get(), refs[2].get() };
        EXPECT_SAME_BITS (LoudnessMeter::integratedLufs (album), referenceLufs (reference), "album integrated");
        EXPECT_SAME_BITS (LoudnessMeter::loudnessRangeLu (album), referenceRange (reference), "album range");
    }
}

// Ten minutes, the level wandering over 40 dB: 6000 block energies summed for the relative gate
// and 600 short-term ones sorted and summed for the range, in libebur128's order.
TEST (LoudnessMeter, TenMinutesReadAsLibebur128)
{
    const double fs = 8000.0;
    const Kind wandering { "wandering", 600.0, [] (std::size_t c, double t, std::minstd_rand& r) {
                              return noise (r, -35.0 + 20.0 * std::sin (t * 0.05) * std::sin (t * 0.7) + channelDb (c));
                          } };
    const auto x = generate (wandering, 2, fs, 7);
    LoudnessMeter meter (2, fs);
    push (meter, x, 4096);
    const auto ref = referenceOf (x, fs);
    EXPECT_SAME_BITS (meter.integratedLufs(), referenceLufs ({ ref.get() }), "integrated");
    EXPECT_SAME_BITS (meter.loudnessRangeLu(), referenceRange ({ ref.get() }), "range");
    EXPECT_SAME_BITS (meter.samplePeakLinear(), referencePeak (ref.get(), 2), "sample peak");
}
