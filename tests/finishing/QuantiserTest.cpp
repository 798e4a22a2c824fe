#include "Quantiser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using vmcwm::finishing::Quantiser;

namespace
{
std::int32_t quantiseOne (Quantiser& q, float x)
{
    std::int32_t out = 0;
    q.process (&x, &out, 1);
    return out;
}

std::vector<float> tone (double amplitude, double freq, double fs, int n)
{
    std::vector<float> x (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t> (i)] =
            static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * freq * i / fs));
    return x;
}

struct ErrorStats
{
    double rmsDbfs = 0.0;
    double meanLsb = 0.0;
    double correlation = 0.0;       // of the error with the signal
    double binVarianceLsb2[4] = {}; // error power by where the sample falls between two codes
};

// The quantisation error of `out` against `in`, in full-scale units and in LSBs.
ErrorStats errorStats (const std::vector<float>& in, const std::vector<std::int32_t>& out, int bits)
{
    const double lsb = std::ldexp (1.0, -(bits - 1));
    double sum = 0, sum2 = 0, sumXE = 0, sumX2 = 0, binSum2[4] = {};
    int binCount[4] = {};
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const double x = in[i];
        const double e = std::ldexp (static_cast<double> (out[i]), -31) - x;
        sum += e;
        sum2 += e * e;
        sumXE += x * e;
        sumX2 += x * x;
        const double v = x / lsb;
        const int bin = std::min (3, static_cast<int> ((v - std::floor (v)) * 4.0));
        binSum2[bin] += (e / lsb) * (e / lsb);
        ++binCount[bin];
    }
    const double n = static_cast<double> (in.size());
    ErrorStats s;
    s.rmsDbfs = 10.0 * std::log10 (sum2 / n);
    s.meanLsb = sum / n / lsb;
    s.correlation = sumXE / std::sqrt (sumX2 * sum2);
    for (int b = 0; b < 4; ++b)
        s.binVarianceLsb2[b] = binSum2[b] / binCount[b];
    return s;
}
} // namespace

// Plain rounding, ties away from zero, and clamping, checked against codes worked out by hand.
TEST (Quantiser, RoundsToNearestTiesAwayFromZeroAndClamps)
{
    struct Case
    {
        double lsbs; // input in LSBs of the output depth
        long long code;
        bool clipped;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const int bits : { 16, 24 })
    {
        const double top = std::ldexp (1.0, bits - 1); // full scale in LSBs
        const Case cases[] = {
            { 0.0, 0, false },
            { 0.25, 0, false },
            { 0.4999, 0, false },
            { 0.5, 1, false },
            { -0.5, -1, false },
            { 1.5, 2, false },
            { 2.5, 3, false },
            { -2.5, -3, false },
            { -0.75, -1, false },
            { 1000.49, 1000, false },
            { -1000.51, -1001, false },
            { top - 1.0, static_cast<long long> (top) - 1, false },
            { top - 0.5, static_cast<long long> (top) - 1, true }, // rounds to +full scale, clamped
            { top, static_cast<long long> (top) - 1, true },       // +1.0
            { 2.0 * top, static_cast<long long> (top) - 1, true },
            { inf, static_cast<long long> (top) - 1, true },
            { -top, -static_cast<long long> (top), false }, // -1.0 is on the grid
            { -top - 1.0, -static_cast<long long> (top), true },
            { -inf, -static_cast<long long> (top), true },
        };
        for (const auto& c : cases)
        {
            Quantiser q (bits, false, 1);
            const float x = static_cast<float> (c.lsbs / top);
            const std::int32_t out = quantiseOne (q, x);
            EXPECT_EQ (out, static_cast<std::int32_t> (static_cast<std::uint32_t> (c.code) << (32 - bits)))
                << bits << " bits, " << c.lsbs << " LSB";
            EXPECT_EQ (q.clippedSamples(), c.clipped ? 1 : 0) << bits << " bits, " << c.lsbs << " LSB";
        }
        Quantiser q (bits, true, 7);
        EXPECT_EQ (quantiseOne (q, std::numeric_limits<float>::quiet_NaN()), 0);
        EXPECT_EQ (q.clippedSamples(), 1);
    }
}

// Every code is the C library's rounding of the scaled sample (std::round, clamped), over values of
// every magnitude: ties, near-ties, whole numbers, the 2^52 boundary and beyond, at 16, 24 and 32 bits.
TEST (Quantiser, CodesAreTheLibraryRoundingAtEveryMagnitude)
{
    std::mt19937_64 rng (17);
    for (const int bits : { 16, 24, 32 })
    {
        const double scale = std::ldexp (1.0, bits - 1);
        std::vector<float> x;
        for (int e = -40; e <= 40; ++e)
            for (int k = 0; k < 200; ++k)
            {
                const double m = std::uniform_real_distribution<double> (-1.0, 1.0) (rng);
                x.push_back (static_cast<float> (std::ldexp (m, e)));
            }
        for (double lsbs = -4.0; lsbs <= 4.0; lsbs += 0.5) // exact ties and whole numbers
            x.push_back (static_cast<float> (lsbs / scale));
        for (const float v : { 0x1p22f, 0x1p23f, 0x1p52f, 0x1p53f, -0x1p52f })
            x.push_back (static_cast<float> (v / scale));
        std::vector<std::int32_t> out (x.size());
        Quantiser q (bits, false, 1);
        q.process (x.data(), out.data(), static_cast<int> (x.size()));
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            const double k = std::clamp (std::round (static_cast<double> (x[i]) * scale), -scale, scale - 1.0);
            const auto code = static_cast<std::uint32_t> (static_cast<std::int64_t> (k)) << (32 - bits);
            ASSERT_EQ (out[i], static_cast<std::int32_t> (code)) << bits << " bits, x = " << x[i];
        }
    }
}

// TPDF dither on a quiet tone: the total error is LSB/2 RMS, centred, and the same wherever the
// signal falls between two codes (no noise modulation). Plain rounding on the same tone gives the
// LSB/sqrt(12) of a uniform error that depends on where the signal falls: the bins tell them apart.
TEST (Quantiser, DitherGivesSignalIndependentTpdfNoiseFloor)
{
    const auto in = tone (std::pow (10.0, -60.0 / 20.0), 1000.0, 44100.0, 441000);
    for (const int bits : { 16, 24 })
    {
        const double tpdfDbfs = 20.0 * std::log10 (std::ldexp (1.0, -(bits - 1)) / 2.0);
        const double plainDbfs = 20.0 * std::log10 (std::ldexp (1.0, -(bits - 1)) / std::sqrt (12.0));
        std::vector<std::int32_t> out (in.size());

        Quantiser dithered (bits, true, 0x1234);
        dithered.process (in.data(), out.data(), static_cast<int> (in.size()));
        const auto d = errorStats (in, out, bits);
        std::printf ("[ measured ] %d bits: TPDF error %.2f dBFS (theory %.2f)", bits, d.rmsDbfs, tpdfDbfs);
        EXPECT_NEAR (d.rmsDbfs, tpdfDbfs, 1.0) << bits << " bits";
        EXPECT_NEAR (d.meanLsb, 0.0, 0.01) << bits << " bits";
        EXPECT_NEAR (d.correlation, 0.0, 0.01) << bits << " bits";
        for (const double v : d.binVarianceLsb2)
            EXPECT_NEAR (v, 0.25, 0.025) << bits << " bits";
        EXPECT_EQ (dithered.clippedSamples(), 0);

        Quantiser plain (bits, false, 0x1234);
        plain.process (in.data(), out.data(), static_cast<int> (in.size()));
        const auto p = errorStats (in, out, bits);
        std::printf (", rounding error %.2f dBFS (theory %.2f)\n", p.rmsDbfs, plainDbfs);
        EXPECT_NEAR (p.rmsDbfs, plainDbfs, 1.0) << bits << " bits";
        EXPECT_LT (p.binVarianceLsb2[0], 0.5 * p.binVarianceLsb2[2]) << bits << " bits";
    }
}

// Samples exactly on the output grid pass unchanged with dither on, digital silence included.
TEST (Quantiser, OnGridSamplesPassUnditheredAndSilenceStaysSilent)
{
    for (const int bits : { 16, 24 })
    {
        const long long top = 1LL << (bits - 1);
        std::vector<long long> codes { 0, 1, -1, 2, -7, 12345, -12345, top - 1, -top };
        for (int i = 0; i < 2000; ++i)
            codes.push_back (static_cast<long long> ((i * 7919LL) % (2 * top)) - top);
        codes.insert (codes.end(), 500, 0); // a stretch of silence
        std::vector<float> in;
        for (const auto k : codes)
            in.push_back (static_cast<float> (std::ldexp (static_cast<double> (k), -(bits - 1))));
        std::vector<std::int32_t> out (in.size());
        Quantiser q (bits, true, 99);
        q.process (in.data(), out.data(), static_cast<int> (in.size()));
        for (std::size_t i = 0; i < in.size(); ++i)
            ASSERT_EQ (out[i], static_cast<std::int32_t> (static_cast<std::uint32_t> (codes[i]) << (32 - bits)))
                << bits << " bits, code " << codes[i];
        EXPECT_EQ (q.clippedSamples(), 0);
    }
}

// What a chain leaves on digital silence (a residue of about 1e-16, and anything under 1/256 LSB)
// is written as silence, without dither; a signal just above that bound is dithered as any other.
TEST (Quantiser, ResidueOfSilenceStaysDigitalBlack)
{
    for (const int bits : { 16, 24 })
    {
        const double lsb = std::ldexp (1.0, -(bits - 1));
        std::vector<float> residue;
        for (int i = 0; i < 4000; ++i)
            residue.push_back (
                static_cast<float> ((i % 2 != 0 ? -1.0 : 1.0) * (i < 2000 ? 2.0e-16 * (i + 1) : lsb / 300.0)));
        std::vector<std::int32_t> out (residue.size(), 1);
        Quantiser q (bits, true, 5);
        q.process (residue.data(), out.data(), static_cast<int> (out.size()));
        EXPECT_EQ (std::count (out.begin(), out.end(), 0), static_cast<long> (out.size())) << bits << " bits";

        std::vector<float> faint (4000, static_cast<float> (lsb / 64.0));
        q.process (faint.data(), out.data(), static_cast<int> (out.size()));
        EXPECT_GT (std::count_if (out.begin(), out.end(), [] (std::int32_t k) { return k != 0; }), 500)
            << bits << " bits: a faint signal keeps its dither (a quarter of TPDF draws round away from 0)";
    }
}

// The same seed gives the same output however the stream is cut; another seed gives other noise.
TEST (Quantiser, SeedDeterminesTheNoise)
{
    const auto in = tone (0.01, 997.0, 48000.0, 48000);
    const int n = static_cast<int> (in.size());
    std::vector<std::int32_t> a (in.size()), b (in.size()), c (in.size());
    Quantiser qa (16, true, 42), qb (16, true, 42), qc (16, true, 43);
    qa.process (in.data(), a.data(), n);
    for (int done = 0, block = 1; done < n; done += block, block = block * 3 % 1000 + 1)
        qb.process (in.data() + done, b.data() + done, std::min (block, n - done));
    qc.process (in.data(), c.data(), n);
    EXPECT_EQ (a, b);

    // Two seeds' errors: different in most samples, and uncorrelated.
    int differing = 0;
    double sa = 0, sc = 0, sac = 0;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        differing += a[i] != c[i];
        const double ea = std::ldexp (static_cast<double> (a[i]), -31) - in[i];
        const double ec = std::ldexp (static_cast<double> (c[i]), -31) - in[i];
        sa += ea * ea;
        sc += ec * ec;
        sac += ea * ec;
    }
    EXPECT_GT (differing, n / 3);
    EXPECT_NEAR (sac / std::sqrt (sa * sc), 0.0, 0.03);
}

// The four-lane form against the plain one: the same codes and the same clipped count, sample for
// sample, on values that take every branch (ties, whole values, the silence residue, NaN,
// infinities, the 2^52 boundary, codes a dither carries over full scale), at every depth, with
// and without dither, in blocks that leave every tail length.
TEST (Quantiser, WideAndPlainFormsGiveTheSameCodes)
{
    if (! Quantiser::wideAvailable())
        GTEST_SKIP() << "no AVX2 here";
    std::mt19937_64 rng (5);
    for (const int bits : { 8, 16, 24, 32 })
    {
        const double scale = std::ldexp (1.0, bits - 1);
        std::vector<float> x;
        for (int k = 0; k < 4000; ++k)
        {
            const double lsbs = std::uniform_real_distribution<double> (-6.0, 6.0) (rng);
            switch (k % 8)
            {
            case 0:
                x.push_back (static_cast<float> (std::round (lsbs * 2.0) / 2.0 / scale));
                break; // ties, whole
            case 1:
                x.push_back (static_cast<float> (lsbs * 1e-4 / scale));
                break; // near silence
            case 2:
                x.push_back (static_cast<float> (1.0 - std::abs (lsbs) / scale));
                break; // near +full scale
            case 3:
                x.push_back (static_cast<float> (-1.0 + std::abs (lsbs) / scale));
                break; // near -full scale
            case 4:
                x.push_back (static_cast<float> (std::ldexp (lsbs, static_cast<int> (rng() % 80) - 40)));
                break;
            default:
                x.push_back (static_cast<float> (lsbs / scale));
                break;
            }
        }
        for (const float v : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 0x1p52f, -0x1p53f, 2.0f, -2.0f })
            for (int k = 0; k < 5; ++k)
                x.insert (x.begin() + static_cast<std::ptrdiff_t> (rng() % x.size()), v);
        const int n = static_cast<int> (x.size());
        for (const bool dither : { false, true })
        {
            Quantiser plain (bits, dither, 99), wide (bits, dither, 99);
            plain.setWide (false);
            std::vector<std::int32_t> a (x.size()), b (x.size());
            plain.process (x.data(), a.data(), n);
            for (int done = 0, block = 1; done < n; done += block, block = block * 7 % 301 + 1)
                wide.process (x.data() + done, b.data() + done, std::min (block, n - done));
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ (a[i], b[i]) << bits << " bits, dither " << dither << ", x = " << x[i] << " at " << i;
            EXPECT_EQ (plain.clippedSamples(), wide.clippedSamples()) << bits << " bits, dither " << dither;
            EXPECT_GT (plain.clippedSamples(), 0);
        }
    }
}
