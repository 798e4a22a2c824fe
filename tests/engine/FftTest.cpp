/*
 * Checks the Fft class against independently computed results and against itself on different
 * instruction sets. Two tests compare powers within a tolerance, one against a DFT summed in
 * double precision and one between the real and the complex path; two others demand equal bits,
 * between SIMD levels and against a radix-2 transform written out here. An Fft is used in a set
 * order: setup fixes the size, setSimdLevel may then pick the instruction set, and only then do
 * transforms run. The complex transform overwrites its input, so each test keeps a copy of
 * whatever it still needs.
 */
#include "Fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

using namespace vmcwm;

// Only powers are compared here, and for a real input they are the same whichever sign the
// exponent has. The sign convention is pinned by the radix-2 test further down.
TEST (Fft, PowerPerBinMatchesADirectDft)
{
    for (int size : { 8192, 16384 })
    {
        Fft fft;
        fft.setup (size);
        ASSERT_EQ (fft.size(), size);

        // A fixed seed per size makes a failing run repeatable with the same standard library.
        std::mt19937 rng (static_cast<unsigned> (size));
        std::normal_distribution<float> noise (0.0f, 0.3f);
        std::uniform_int_distribution<int> pickBin (0, size / 2);

        for (int frame = 0; frame < 3; ++frame)
        {
            SCOPED_TRACE (testing::Message() << size << " points, frame " << frame);
            // Noise plus a few tones, one of them off-bin.
            std::vector<float> re (static_cast<std::size_t> (size)), im (static_cast<std::size_t> (size), 0.0f);
            // The cosine falls exactly on bin 100, while the sine at 0.3 rad per sample lands
            // between bins: at 8192 points, 0.3 * 8192 / (2 pi) is about 391.14, so its energy
            // leaks into the neighbours.
            for (int n = 0; n < size; ++n)
                re[static_cast<std::size_t> (n)] =
                    noise (rng) +
                    static_cast<float> (std::sin (0.3 * n) + 0.5 * std::cos (2.0 * std::numbers::pi * 100 * n / size));
            // The transform works in place, and the direct sum below still needs the samples.
            const auto input = re;
            fft.transform (re.data(), im.data());

            double meanPower = 0.0;
            for (int k = 0; k < size; ++k)
                meanPower += static_cast<double> (re[static_cast<std::size_t> (k)]) * re[static_cast<std::size_t> (k)] +
                             static_cast<double> (im[static_cast<std::size_t> (k)]) * im[static_cast<std::size_t> (k)];
            meanPower /= size;

            // A direct sum costs `size` steps per bin, so only 45 bins are checked per frame: the
            // constant term, the tone, the middle bin, the last bin (the mirror of bin 1 for a
            // real input) and 40 random ones, which may repeat.
            std::vector<int> bins { 0, 1, 100, size / 2, size - 1 };
            for (int i = 0; i < 40; ++i)
                bins.push_back (pickBin (rng));

            for (int k : bins)
            {
                std::complex<double> sum;
                for (int n = 0; n < size; ++n)
                    sum += static_cast<double> (input[static_cast<std::size_t> (n)]) *
                           std::polar (1.0, -2.0 * std::numbers::pi * static_cast<double> (k) * n / size);
                // std::norm is the squared magnitude, which matches the power formed below without
                // a square root.
                const double expected = std::norm (sum);
                const auto kk = static_cast<std::size_t> (k);
                const double actual = static_cast<double> (re[kk]) * re[kk] + static_cast<double> (im[kk]) * im[kk];
                // Single precision: relative to the bin where it is strong, to the mean elsewhere.
                EXPECT_NEAR (actual, expected, 2e-4 * std::max (expected, meanPower)) << "bin " << k;
            }
        }
    }
}

TEST (Fft, SizeIsTheNextPowerOfTwo)
{
    Fft fft;
    for (auto [requested, expected] :
         { std::pair { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 4 }, { 1000, 1024 }, { 8192, 8192 } })
    {
        // The same object is set up repeatedly, so each call has to replace the previous size; the
        // one after the loop shrinks it from 8192 to 2.
        fft.setup (requested);
        EXPECT_EQ (fft.size(), expected) << requested;
    }

    // The smallest transform: [a, b] -> [a + b, a - b].
    fft.setup (2);
    float re[2] = { 3.0f, 1.0f }, im[2] = { 0.0f, 0.0f };
    fft.transform (re, im);
    // Exact equality is fair here, since 3 + 1 and 3 - 1 have no rounding in float.
    EXPECT_EQ (re[0], 4.0f);
    EXPECT_EQ (re[1], 2.0f);
}

TEST (Fft, RealPowerSpectrumMatchesTheComplexTransform)
{
    // Every shape of the stage pairing: none, one pair, pairs plus a single last stage, sizes 2 to 16384.
    for (int size : { 2, 4, 8, 16, 32, 64, 8192, 16384 })
    {
        Fft fft;
        fft.setup (size);
        std::mt19937 rng (static_cast<unsigned> (size) + 1);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        std::vector<float> x (static_cast<std::size_t> (size)), re, im (static_cast<std::size_t> (size), 0.0f);
        for (int i = 0; i < size; ++i)
            x[static_cast<std::size_t> (i)] = noise (rng) + static_cast<float> (std::sin (0.37 * i));
        re = x;
        fft.transform (re.data(), im.data());
        // powerSpectrum delivers size / 2 bins, from 0 up to but not including the middle one, so
        // size 2 yields a single bin.
        std::vector<float> power (static_cast<std::size_t> (size / 2));
        fft.powerSpectrum (x.data(), power.data());

        double mean = 0.0;
        for (int k = 0; k < size / 2; ++k)
            mean += static_cast<double> (re[static_cast<std::size_t> (k)]) * re[static_cast<std::size_t> (k)] +
                    static_cast<double> (im[static_cast<std::size_t> (k)]) * im[static_cast<std::size_t> (k)];
        // The mean covers just the bins compared. At size 2 that is bin 0 alone, which makes the
        // tolerance purely relative.
        mean /= size / 2;
        for (int k = 0; k < size / 2; ++k)
        {
            const auto kk = static_cast<std::size_t> (k);
            const double expected = static_cast<double> (re[kk]) * re[kk] + static_cast<double> (im[kk]) * im[kk];
            ASSERT_NEAR (power[kk], expected, 2e-4 * std::max (expected, mean)) << size << " points, bin " << k;
        }
    }
}

// The eight-lane AVX2 form against the four-lane SSE2 one: the same operations per lane, so the
// same bits, at the detector's and the analysis's sizes (equal by construction on a machine
// without AVX2, where both run four lanes).
TEST (Fft, WideAndNarrowPowerSpectraAreIdentical)
{
    std::mt19937 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    for (const std::int32_t size : { 32, 64, 128, 4096, 8192, 16384 })
    {
        SCOPED_TRACE (size);
        std::vector<float> x (static_cast<std::size_t> (size));
        for (auto& v : x)
            v = noise (rng);
        Fft wide, narrow;
        wide.setup (size);
        narrow.setup (size);
        wide.setSimdLevel (vmcwm::SimdLevel::avx2Fma);
        narrow.setSimdLevel (vmcwm::SimdLevel::sse2);
        std::vector<float> a (x.size() / 2), b (x.size() / 2);
        wide.powerSpectrum (x.data(), a.data());
        narrow.powerSpectrum (x.data(), b.data());
        // Equality to the bit leaves no room for a fused multiply-add on one side only, because it
        // rounds once where a separate multiply and add round twice. A NaN fails too, as it never
        // equals itself.
        for (std::size_t k = 0; k < a.size(); ++k)
            ASSERT_EQ (a[k], b[k]) << "bin " << k;
    }
}

// The complex transform against the plain iterative radix-2 form it was built from (bit reversal,
// then span by span with twiddle j N / span): the same butterflies on the same floats, so the same
// bits, on both instruction sets and at every size the repair and the tests use; likewise from an
// input the caller stored in bit-reversed order.
TEST (Fft, ComplexTransformIsThePlainRadix2FormBitForBit)
{
    std::mt19937 rng (9);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    for (const int bits : { 1, 2, 3, 5, 10, 13, 15 })
    {
        const int n = 1 << bits;
        std::vector<float> re (static_cast<std::size_t> (n)), im (re.size()), cosT (re.size() / 2), sinT (cosT.size());
        for (std::size_t i = 0; i < cosT.size(); ++i)
        {
            // Angles are taken in double and rounded to float once; a twiddle differing in its
            // last bit could already break the bit-for-bit comparison.
            const double angle = 6.283185307179586 * static_cast<double> (i) / static_cast<double> (n);
            cosT[i] = static_cast<float> (std::cos (angle));
            sinT[i] = static_cast<float> (std::sin (angle));
        }
        for (std::size_t i = 0; i < re.size(); ++i)
        {
            re[i] = noise (rng);
            im[i] = noise (rng);
        }
        auto pr = re, pi = im;
        for (int i = 0; i < n; ++i)
        {
            int j = 0;
            // Mirrors the low `bits` bits of i: with three bits, 1 (001) becomes 4 (100) and 6
            // (110) becomes 3 (011).
            for (int b = 0; b < bits; ++b)
                j |= ((i >> b) & 1) << (bits - 1 - b);
            // Each pair is swapped on one of its two visits; swapping on both would undo it. At 8
            // points this exchanges 1 with 4 and 3 with 6.
            if (i < j)
            {
                std::swap (pr[static_cast<std::size_t> (i)], pr[static_cast<std::size_t> (j)]);
                std::swap (pi[static_cast<std::size_t> (i)], pi[static_cast<std::size_t> (j)]);
            }
        }
        for (int span = 2; span <= n; span *= 2)
            for (int start = 0; start < n; start += span)
                for (int j = 0; j < span / 2; ++j)
                {
                    // Shorter spans step through the one table in larger strides: n = 8, span = 4,
                    // j = 1 gives t = 2, a quarter turn. The index stays below n / 2, the table's
                    // length.
                    const auto t = static_cast<std::size_t> (j * (n / span));
                    // The negated sine makes this the forward transform.
                    const float wr = cosT[t], wi = -sinT[t];
                    const auto top = static_cast<std::size_t> (start + j),
                               bottom = top + static_cast<std::size_t> (span / 2);
                    const float tr = wr * pr[bottom] - wi * pi[bottom];
                    const float ti = wr * pi[bottom] + wi * pr[bottom];
                    // The bottom is written first because it needs the old top, and tr and ti were
                    // taken before either changed.
                    pr[bottom] = pr[top] - tr;
                    pi[bottom] = pi[top] - ti;
                    pr[top] += tr;
                    pi[top] += ti;
                }
        for (const auto level : { vmcwm::SimdLevel::avx2Fma, vmcwm::SimdLevel::sse2 })
        {
            SCOPED_TRACE (testing::Message() << n << " points, level " << static_cast<int> (level));
            Fft fft;
            fft.setup (n);
            fft.setSimdLevel (level);
            auto r = re, i = im;
            fft.transform (r.data(), i.data());
            // The input written in bit-reversed order by the caller instead.
            auto rr = re, ri = im;
            for (int k = 0; k < n; ++k)
            {
                // Sample k goes to slot reversed (k), so at 8 points sample 1 is stored in slot 4.
                // transformReversed must then give the same bits as transform on the natural
                // order.
                rr[static_cast<std::size_t> (fft.reversed (k))] = re[static_cast<std::size_t> (k)];
                ri[static_cast<std::size_t> (fft.reversed (k))] = im[static_cast<std::size_t> (k)];
            }
            fft.transformReversed (rr.data(), ri.data());
            for (std::size_t k = 0; k < r.size(); ++k)
            {
                // Here i is the imaginary output, not an index.
                ASSERT_EQ (r[k], pr[k]) << "bin " << k;
                ASSERT_EQ (i[k], pi[k]) << "bin " << k;
                ASSERT_EQ (rr[k], pr[k]) << "bin " << k << ", reversed input";
                ASSERT_EQ (ri[k], pi[k]) << "bin " << k << ", reversed input";
            }
        }
    }
}
