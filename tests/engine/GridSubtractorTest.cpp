#include "GridSubtractor.h"
#include "CombModel.h"
#include "GridEq.h"
#include "SyntheticMusic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

using namespace vmcwm;

namespace
{

constexpr double twoPi = 6.283185307179586;

// Both channels must have the same length, because frames() looks at the left one only.
struct Stereo
{
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
};

// The start is counted in harmonics, not Hz: with index 1 (375 Hz) a start of 20 means 7500 Hz.
GridSettings onGrid (std::int32_t f0Index, float start = 1.0f)
{
    GridSettings s;
    s.gridF0 = f0Index;
    s.gridStart = start;
    return s;
}

// White noise at `rms`, independent on each channel.
Stereo noise (double rate, double seconds, double rms, std::uint32_t seed)
{
    const auto n = static_cast<std::size_t> (rate * seconds);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    // One generator feeds both channels in turn, so they are independent of each other, and a
    // fixed seed gives the same noise on each run.
    std::mt19937 rng (seed);
    std::normal_distribution<double> d (0.0, rms);
    for (std::size_t i = 0; i < n; ++i)
    {
        s.left[i] = static_cast<float> (d (rng));
        s.right[i] = static_cast<float> (d (rng));
    }
    return s;
}

// Steady lines of amplitude `amplitude` on every harmonic of f0 below 0.45 fs and 20 kHz, a random
// phase per line and channel; each line's phase jumps to another random value from `jumpAt` on.
Stereo gridLines (double rate, double seconds, double f0, double amplitude, std::uint32_t seed, double jumpAt = 1e9)
{
    const auto n = static_cast<std::size_t> (rate * seconds);
    Stereo s { std::vector<float> (n), std::vector<float> (n) };
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    // The limit is strict: at 8 kHz it is 3600 Hz, so 344.53 Hz gives ten lines, the last at
    // 3445.3 Hz, while the eleventh at 3789.8 Hz is left out.
    for (int h = 1; h * f0 < std::min (0.45 * rate, 20000.0); ++h)
    {
        // In order: left and right before the jump, left and right after it. All four are drawn
        // even when no jump comes, so moving jumpAt does not change the phases a seed gives.
        const double phases[4] = { unit (rng), unit (rng), unit (rng), unit (rng) };
        const auto step = std::polar (1.0, twoPi * h * f0 / rate);
        const std::complex<double> turns[4] = { std::polar (1.0, twoPi * phases[0]),
                                                std::polar (1.0, twoPi * phases[1]),
                                                std::polar (1.0, twoPi * phases[2]),
                                                std::polar (1.0, twoPi * phases[3]) };
        std::complex<double> z (1.0, 0.0);
        for (std::size_t i = 0; i < n; ++i)
        {
            if (i % 4096 == 0) // exact every so often, so the rotation never drifts
                z = std::polar (1.0, twoPi * std::fmod (h * f0 / rate * static_cast<double> (i), 1.0));
            // The default jumpAt of 1e9 seconds lies past the end of these signals, so it means no
            // jump. At a jump only the phase changes; z keeps running at the same frequency.
            const bool after = static_cast<double> (i) >= jumpAt * rate;
            const auto l = z * turns[after ? 2 : 0];
            const auto r = z * turns[after ? 3 : 1];
            s.left[i] += static_cast<float> (amplitude * l.real());
            s.right[i] += static_cast<float> (amplitude * r.real());
            z *= step;
        }
    }
    return s;
}

// Takes its length from a, so b must be at least as long.
Stereo sum (const Stereo& a, const Stereo& b)
{
    Stereo s = a;
    for (std::size_t i = 0; i < s.frames(); ++i)
    {
        s.left[i] += b.left[i];
        s.right[i] += b.right[i];
    }
    return s;
}

// The signal through a prepared subtractor in blocks of `block` frames.
Stereo run (GridSubtractor& s, Stereo x, int block)
{
    // x is a copy, so the caller's signal stays as the reference. The last block may be shorter:
    // 22050 frames in blocks of 512 give 43 full blocks and one of 34.
    for (std::size_t pos = 0; pos < x.frames(); pos += static_cast<std::size_t> (block))
    {
        const auto n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (block), x.frames() - pos));
        s.processBlock (x.left.data() + pos, x.right.data() + pos, n);
    }
    return x;
}

// Uses a new instance for each call, so no averages or phases carry over from an earlier signal.
Stereo subtracted (const Stereo& x, double rate, const GridSettings& settings, int block = 512)
{
    GridSubtractor s;
    s.setSettings (settings);
    s.prepare (rate);
    return run (s, x, block);
}

// 10 log10 (sum (a - b)^2 / sum ref^2) over frames [from, to).
double errorDb (const Stereo& a, const Stereo& b, const Stereo& ref, std::size_t from, std::size_t to)
{
    // Equal energies give 0 dB, so with the noise as b and the lines as ref an untouched comb
    // reads 0 dB. The floor of 1e-300 keeps the logarithm finite when a and b match exactly; ref
    // must not be silent over the range, or the division is by zero.
    double e = 0.0, r = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double dl = static_cast<double> (a.left[i]) - b.left[i],
                     dr = static_cast<double> (a.right[i]) - b.right[i];
        e += dl * dl + dr * dr;
        r += static_cast<double> (ref.left[i]) * ref.left[i] + static_cast<double> (ref.right[i]) * ref.right[i];
    }
    return 10.0 * std::log10 (std::max (e, 1e-300) / r);
}

bool allFinite (const Stereo& x)
{
    for (std::size_t i = 0; i < x.frames(); ++i)
        if (! std::isfinite (x.left[i]) || ! std::isfinite (x.right[i]))
            return false;
    return true;
}

// Compares bits rather than values, so 0.0 and -0.0 count as different. The length check comes
// first and keeps memcmp from reading past the shorter signal.
bool identical (const Stereo& a, const Stereo& b)
{
    return a.frames() == b.frames() && std::memcmp (a.left.data(), b.left.data(), a.frames() * sizeof (float)) == 0 &&
           std::memcmp (a.right.data(), b.right.data(), a.frames() * sizeof (float)) == 0;
}

} // namespace

TEST (CombModel, PhaseAdvanceTurnAndGainMatchTheirDefinitions)
{
    // 5 x 344.53125 Hz over 128 samples at 44.1 kHz is exactly 5 cycles; at 48 kHz 4.59375.
    EXPECT_DOUBLE_EQ (comb::cyclesPerHop (5, 44100.0 / 128.0, 128.0, 44100.0), 0.0);
    EXPECT_NEAR (comb::cyclesPerHop (5, 44100.0 / 128.0, 128.0, 48000.0), 0.59375, 1e-12);
    const auto quarter = comb::turn (7.25);
    EXPECT_NEAR (quarter.real(), 0.0, 1e-12);
    EXPECT_NEAR (quarter.imag(), 1.0, 1e-12);
    const std::complex<double> v (0.3, -0.7);
    EXPECT_NEAR (std::abs (comb::turnedBack (v * comb::turn (0.37), 0.37) - v), 0.0, 1e-12);

    // Y = 2 C on one line, 0 on a second weighted as much: g = 2 |C1|^2 / (|C1|^2 + |C2|^2).
    comb::GainFit fit;
    fit.add ({ 1.0, 1.0 }, { 2.0, 2.0 }, 1.0);
    fit.add ({ 0.0, 1.0 }, { 0.0, 0.0 }, 1.0);
    EXPECT_NEAR (fit.gain (4.0), 4.0 / 3.0, 1e-12);
    fit.add ({ 0.0, 1.0 }, { 0.0, -100.0 }, 1.0);
    EXPECT_EQ (fit.gain (4.0), 0.0); // clamped at 0
    EXPECT_EQ (comb::GainFit {}.gain (4.0), 0.0);

    // The never-raising share: |y - a d| <= |y| exactly at the bound.
    const std::complex<double> y (1.0, 0.5), d (1.5, 1.0);
    const double a = comb::neverRaisingShare (d, y);
    EXPECT_LE (std::abs (y - a * d), std::abs (y) + 1e-12);
    EXPECT_EQ (comb::neverRaisingShare (d, -y), 0.0);
    EXPECT_EQ (comb::neverRaisingShare (0.1 * y, y), 1.0);

    // The repair's per-bin limit: a correction that lowers the bin stays as it is; one that would
    // raise it becomes its projection on the bin, at most the bin itself, nothing if opposed.
    EXPECT_EQ (comb::neverRaising (d, y), d);   // |y - d| < |y|
    const std::complex<double> over (3.0, 1.0); // projection 2.8 y
    EXPECT_NEAR (std::abs (comb::neverRaising (over, y) - y), 0.0, 1e-12);
    EXPECT_EQ (comb::neverRaising (d, -y), std::complex<double> {});
    const std::complex<double> across (-0.5, 2.0); // |y - across| > |y|, Re(conj(y) across) = 0.5
    EXPECT_NEAR (std::abs (comb::neverRaising (across, y) - 0.4 * y), 0.0, 1e-12);

    // Two templates on three lines, Y = 0.3 A + 0.7 B: both gains back; Y = A - 0.5 B, whose
    // B gain would be negative: A alone, g = Re<A, Y> / |A|^2.
    const std::complex<double> ta[] = { { 1.0, 0.0 }, { 0.0, 1.0 }, { 0.5, 0.5 } };
    const std::complex<double> tb[] = { { 0.0, 1.0 }, { 1.0, 1.0 }, { -0.5, 0.2 } };
    comb::PairGainFit both, negative;
    double ay = 0.0, aa = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        const double w = 1.0 + i;
        both.add (ta[i], tb[i], 0.3 * ta[i] + 0.7 * tb[i], w);
        const auto yi = ta[i] - 0.5 * tb[i];
        negative.add (ta[i], tb[i], yi, w);
        ay += w * (ta[i].real() * yi.real() + ta[i].imag() * yi.imag());
        aa += w * std::norm (ta[i]);
    }
    EXPECT_NEAR (both.gains (4.0).first, 0.3, 1e-12);
    EXPECT_NEAR (both.gains (4.0).second, 0.7, 1e-12);
    EXPECT_NEAR (negative.gains (4.0).first, ay / aa, 1e-12);
    EXPECT_EQ (negative.gains (4.0).second, 0.0);
    EXPECT_EQ (comb::PairGainFit {}.gains (4.0), std::make_pair (0.0, 0.0));
}

// GridEq serves as the reference: for the same settings and rate both classes must agree on the
// number of bands and on the fundamental. The starts include a fractional harmonic, 3.4, so the
// rounding has to agree as well.
TEST (GridSubtractor, LaysOutTheGridEqBands)
{
    for (const double rate : { 8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 384000.0 })
        for (const std::int32_t f0 : { 0, 1, 2 })
            for (const float start : { 1.0f, 3.4f, 20.0f })
            {
                GridEq eq;
                eq.setSettings (onGrid (f0, start));
                eq.prepare (rate);
                GridSubtractor s;
                s.setSettings (onGrid (f0, start));
                s.prepare (rate);
                EXPECT_EQ (s.getBandCount(), eq.bandCount) << rate << " " << f0 << " " << start;
                EXPECT_EQ (s.getFundamental(), eq.f0);
            }
}

TEST (GridSubtractor, SteadyCombOnNoiseFallsByTwelveDb)
{
    struct Case
    {
        double rate;
        std::int32_t f0;
        double seconds;
    };
    // Each length must exceed the 1.7 s that are skipped before measuring. The 384 kHz case keeps
    // only 0.5 s after that, which limits the number of samples to process.
    const Case cases[] = { { 8000.0, 0, 3.0 },  { 44100.0, 0, 3.0 }, { 48000.0, 0, 3.0 },
                           { 44100.0, 1, 3.0 }, { 48000.0, 1, 3.0 }, { 44100.0, 2, 3.0 },
                           { 48000.0, 2, 3.0 }, { 96000.0, 1, 2.5 }, { 384000.0, 0, 2.2 } };
    for (const auto& c : cases)
    {
        const double f0 = GridEq::fundamentalFor (c.f0);
        const auto music = noise (c.rate, c.seconds, 0.05, 3);
        const auto lines = gridLines (c.rate, c.seconds, f0, 0.01, 5);
        const auto out = subtracted (sum (music, lines), c.rate, onGrid (c.f0));
        // After the 1.5 s average has filled: what is left of the comb and what the noise lost.
        const auto from = static_cast<std::size_t> (1.7 * c.rate);
        // -12 dB means that leftover comb and lost noise together hold at most about 6 % of the
        // comb's energy. Passing everything through would read 0 dB, and removing noise along with
        // the lines raises the figure too.
        EXPECT_LT (errorDb (out, music, lines, from, out.frames()), -12.0) << c.rate << " Hz, grid " << c.f0;
        EXPECT_TRUE (allFinite (out));
    }
}

// The input is both the expected output and the reference here, so the figure is the share of the
// signal that was changed.
TEST (GridSubtractor, MusicWithoutACombPassesNearlyUnchanged)
{
    // Noise alone, and noise with a loud tone half-way between two harmonics.
    for (const std::int32_t f0Index : { 0, 2 })
        for (const bool tone : { false, true })
        {
            const double rate = 44100.0, f0 = GridEq::fundamentalFor (f0Index);
            auto x = noise (rate, 3.0, 0.05, 9);
            if (tone)
                for (std::size_t i = 0; i < x.frames(); ++i)
                {
                    // The factor 6.5 puts the tone as far as possible from harmonics 6 and 7. At
                    // amplitude 0.2 its power is 0.02 against 0.0025 for the noise in each
                    // channel, so leakage into nearby lines would show.
                    const auto v =
                        static_cast<float> (0.2 * std::sin (twoPi * 6.5 * f0 * static_cast<double> (i) / rate));
                    x.left[i] += v;
                    x.right[i] += v;
                }
            const auto out = subtracted (x, rate, onGrid (f0Index));
            // The change re the input's own level, measured -30 dB (344.53 Hz) and -25 dB (86.13 Hz, four
            // times the lines) on noise: what the estimates of lines that are not there still take.
            EXPECT_LT (errorDb (out, x, x, static_cast<std::size_t> (0.5 * rate), x.frames()), -22.0)
                << f0Index << " " << tone;
        }
}

// A steady tone exactly on a harmonic is, to a causal estimator, a grid line. Far above the comb's
// other lines it is held to their level and stays; near their level it is taken for one (the known
// limit). The measurements are printed, so a change of behaviour shows.
TEST (GridSubtractor, ASteadyToneOnAHarmonicStaysOnlyFarAboveTheComb)
{
    struct Case
    {
        double tone, comb, low, high; // what stays of the tone lies in [low, high] dB
    };
    for (const auto& c :
         { Case { 0.1, 0.0, -1.0, 1.0 }, Case { 0.1, 0.01, -6.0, 1.0 }, Case { 0.02, 0.01, -200.0, -12.0 } })
    {
        const double rate = 44100.0, f = 5.0 * 344.53125;
        const auto music = noise (rate, 3.0, 0.05, 40);
        Stereo tone { std::vector<float> (music.frames()), std::vector<float> (music.frames()) };
        for (std::size_t i = 0; i < music.frames(); ++i)
            tone.left[i] = tone.right[i] =
                static_cast<float> (c.tone * std::sin (twoPi * f * static_cast<double> (i) / rate));
        auto x = sum (music, tone);
        if (c.comb > 0.0)
            x = sum (x, gridLines (rate, 3.0, 344.53125, c.comb, 41));
        const auto out = subtracted (x, rate, onGrid (0));
        // What stays on the tone's line, over the tone: |P (out - music)| / |P (tone)|, P the
        // left channel's complex amplitude at f over the last second (1 when all the tone stays).
        const auto amplitudeAt = [&] (const Stereo& a, const Stereo* b)
        {
            std::complex<double> p;
            for (auto i = static_cast<std::size_t> (2.0 * rate); i < a.frames(); ++i)
                p += (static_cast<double> (a.left[i]) - (b != nullptr ? b->left[i] : 0.0f)) *
                     std::polar (1.0, -twoPi * f * static_cast<double> (i) / rate);
            return std::abs (p);
        };
        const double stays = 20.0 * std::log10 (amplitudeAt (out, &music) / amplitudeAt (tone, nullptr));
        std::printf ("tone %.2f, comb %.2f: %.1f dB of it stays\n", c.tone, c.comb, stays);
        EXPECT_GE (stays, c.low) << c.tone << " " << c.comb;
        EXPECT_LE (stays, c.high) << c.tone << " " << c.comb;
    }
}

TEST (GridSubtractor, OutputDoesNotDependOnTheHostsBlocks)
{
    const double rate = 48000.0;
    // The phase jump at 0.8 s lies inside the 1.2 s signal, so the response to a jump is held to
    // the same samples as steady running.
    const auto x = sum (noise (rate, 1.2, 0.05, 2), gridLines (rate, 1.2, 375.0, 0.01, 4, 0.8));
    const auto reference = subtracted (x, rate, onGrid (1), 128);
    // None of these is a multiple of the reference's 128, so host blocks end at other places than
    // in the reference run.
    for (const int block : { 1, 7, 1000 })
        EXPECT_TRUE (identical (subtracted (x, rate, onGrid (1), block), reference)) << block;
}

TEST (GridSubtractor, WideAndPlainAnalysesGiveTheSameBits)
{
    // The AVX2 form must not contract a multiply and an add nor reorder a sum: every grid's path
    // (a 128- and a 512-point transform, the tables), through a splice and its restart.
    if (detectedSimdLevel() != SimdLevel::avx2Fma)
        GTEST_SKIP() << "no AVX2 here";
    for (const auto& [f0, rate] :
         { std::tuple { 0, 44100.0 }, std::tuple { 1, 44100.0 }, std::tuple { 2, 44100.0 }, std::tuple { 0, 48000.0 } })
    {
        const double hz = GridEq::fundamentalFor (f0);
        const auto x = sum (noise (rate, 3.0, 0.05, 31), gridLines (rate, 3.0, hz, 0.01, 32, 2.0));
        GridSubtractor plain, wide;
        for (auto* s : { &plain, &wide })
        {
            s->setSettings (onGrid (f0));
            s->prepare (rate);
        }
        plain.setSimdLevel (SimdLevel::sse2);
        wide.setSimdLevel (SimdLevel::avx2Fma);
        EXPECT_TRUE (identical (run (plain, x, 512), run (wide, x, 512))) << f0 << " " << rate;
        EXPECT_EQ (plain.restartCount(), wide.restartCount()) << f0 << " " << rate;
        for (std::int32_t b = 0; b < plain.getBandCount(); ++b)
            EXPECT_EQ (plain.bandSubtractedDb (b), wide.bandSubtractedDb (b)) << f0 << " " << rate << " " << b;
    }
}

TEST (GridSubtractor, ResetEqualsAFreshInstance)
{
    const double rate = 44100.0;
    // Louder than the second signal and with other phases, so any state that survives reset would
    // show in the comparison.
    const auto first = sum (noise (rate, 1.0, 0.3, 6), gridLines (rate, 1.0, 344.53125, 0.05, 8));
    const auto second = sum (noise (rate, 1.0, 0.05, 7), gridLines (rate, 1.0, 344.53125, 0.01, 1));
    GridSubtractor used;
    used.setSettings (onGrid (0));
    used.prepare (rate);
    run (used, first, 256);
    // No prepare follows, so reset must clear the signal state while keeping the settings and the
    // rate.
    used.reset();
    GridSubtractor fresh;
    fresh.setSettings (onGrid (0));
    fresh.prepare (rate);
    EXPECT_TRUE (identical (run (used, second, 256), run (fresh, second, 256)));
    for (std::int32_t b = 0; b < used.getBandCount(); ++b)
        EXPECT_EQ (used.bandSubtractedDb (b), fresh.bandSubtractedDb (b));
}

TEST (GridSubtractor, FewerThanTwoBandsPassBitExactly)
{
    // 8 kHz: 0.45 fs = 3.6 kHz holds no harmonic of 375 Hz from the 20th, one of 344.53 Hz from the 10th.
    const auto x = sum (noise (8000.0, 0.5, 0.1, 1), gridLines (8000.0, 0.5, 375.0, 0.05, 2));
    // The 20th harmonic of 375 Hz is 7500 Hz, so no band fits. The 10th of 344.53 Hz is 3445.3 Hz
    // and fits under 3600 Hz, but the 11th at 3789.8 Hz does not, which leaves one band.
    for (const auto& [f0, start, bands] : { std::tuple { 1, 20.0f, 0 }, std::tuple { 0, 10.0f, 1 } })
    {
        GridSubtractor s;
        s.setSettings (onGrid (f0, start));
        s.prepare (8000.0);
        EXPECT_EQ (s.getBandCount(), bands);
        EXPECT_TRUE (identical (run (s, x, 100), x));
    }
}

TEST (GridSubtractor, SilenceStaysSilentAndExtremesStayFinite)
{
    const double rate = 44100.0;
    Stereo silence { std::vector<float> (22050, 0.0f), std::vector<float> (22050, 0.0f) };
    const auto out = subtracted (silence, rate, onGrid (2));
    EXPECT_TRUE (identical (out, silence));

    // Full-scale-beyond square waves, then denormals, then a comb: the state recovers.
    GridSubtractor s;
    s.setSettings (onGrid (0));
    s.prepare (rate);
    Stereo loud = silence, tiny = silence;
    for (std::size_t i = 0; i < loud.frames(); ++i)
    {
        // The square of 1e30 is 1e60, far beyond the range of float but within that of double, so
        // power sums kept in float would become infinite.
        loud.left[i] = (i / 64) % 2 == 0 ? 1.0e30f : -1.0e30f;
        loud.right[i] = (i / 50) % 2 == 0 ? -1.0e30f : 1.0e30f;
        // A hundred times the smallest denormal, with changing sign; the right channel holds half
        // the smallest normal value, which is denormal too.
        tiny.left[i] = (i % 3 == 0 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() * 100.0f;
        tiny.right[i] = std::numeric_limits<float>::min() * 0.5f;
    }
    EXPECT_TRUE (allFinite (run (s, loud, 512)));
    EXPECT_TRUE (allFinite (run (s, tiny, 512)));
    for (std::int32_t b = 0; b < s.getBandCount(); ++b)
        EXPECT_TRUE (std::isfinite (s.bandSubtractedDb (b)));
    const auto music = noise (rate, 4.0, 0.05, 3);
    const auto lines = gridLines (rate, 4.0, 344.53125, 0.01, 5);
    const auto after = run (s, sum (music, lines), 512);
    EXPECT_TRUE (allFinite (after));
    // Measuring starts 3 s into the comb, which leaves time for the average to fill again after
    // the extremes.
    EXPECT_LT (errorDb (after, music, lines, static_cast<std::size_t> (3.0 * rate), after.frames()), -12.0);
}

TEST (GridSubtractor, RestartsFromTheSpliceFoundWithinATenthOfASecond)
{
    const double rate = 44100.0;
    const auto music = noise (rate, 3.5, 0.05, 12);
    const auto lines = gridLines (rate, 3.5, 344.53125, 0.01, 13, 2.5);
    GridSubtractor s;
    s.setSettings (onGrid (0));
    s.prepare (rate);
    const auto out = run (s, sum (music, lines), 512);
    EXPECT_EQ (s.restartCount(), 1);
    // The average restarts from the jump, not from a stretch of blocks before it: 0.3 s after it
    // the comb is down again.
    EXPECT_LT (errorDb (out, music, lines, static_cast<std::size_t> (2.8 * rate), out.frames()), -15.0);
    // Found within a tenth of a second (-20 dB measured from there; -14 when found after 0.2 s).
    EXPECT_LT (errorDb (out, music, lines, static_cast<std::size_t> (2.6 * rate), out.frames()), -17.0);
}

// New lines that the old template explains none of are a splice within a few hundredths of a
// second, on every grid: the error over the 0.15 s from the jump stays well under the comb's own.
TEST (GridSubtractor, NewLinesNothingExplainsRestartWithinAFewHundredths)
{
    struct Case
    {
        std::int32_t f0;
        double rate, bound;
    };
    // Measured -3.2, -3.2, -2.3 dB; -1.5, -1.5, -1.0 when found only after 70 ms of its blocks.
    for (const auto& c : { Case { 0, 44100.0, -2.5 }, Case { 1, 48000.0, -2.5 }, Case { 2, 44100.0, -1.8 } })
    {
        const double f0 = GridEq::fundamentalFor (c.f0);
        const auto music = noise (c.rate, 3.5, 0.05, 40);
        const auto lines = gridLines (c.rate, 3.5, f0, 0.01, 41, 2.5);
        GridSubtractor s;
        s.setSettings (onGrid (c.f0));
        s.prepare (c.rate);
        const auto out = run (s, sum (music, lines), 512);
        const auto from = static_cast<std::size_t> (2.5 * c.rate), to = static_cast<std::size_t> (2.65 * c.rate);
        const double early = errorDb (out, music, lines, from, to);
        std::printf ("grid %d: first 0.15 s after the jump %.1f dB\n", c.f0, early);
        EXPECT_EQ (s.restartCount(), 1) << c.f0;
        EXPECT_LT (early, c.bound) << c.f0;
    }
}

// A splice on a beat: a kick (a tone sweeping 150 to 50 Hz, decaying over 0.12 s, far above the
// comb) and a snare's noise start with the new lines. The new average must not take them for
// lines: 0.1 to 0.4 s after the jump, while the restart's average is young, the comb is down.
TEST (GridSubtractor, AnOnsetAtTheSpliceStaysOutOfTheNewLines)
{
    // Measured -10.7 and -9.1 dB; -8.8 and -8.2 with the young blocks weighing alike.
    for (const auto& [f0Index, bound] : { std::pair { 0, -9.8 }, std::pair { 2, -8.7 } })
    {
        const double rate = 44100.0, f0 = GridEq::fundamentalFor (f0Index), jump = 2.5;
        auto music = noise (rate, 3.5, 0.05, 50);
        const auto snare = noise (rate, 0.5, 0.4, 51);
        double phase = 0.0;
        for (std::size_t i = 0; i < snare.frames(); ++i)
        {
            const double t = static_cast<double> (i) / rate;
            phase += twoPi * (50.0 + 100.0 * std::exp (-t / 0.04)) / rate;
            const double kick = 0.9 * std::exp (-t / 0.12) * std::sin (phase);
            const double rattle = std::exp (-t / 0.09);
            const auto at = static_cast<std::size_t> (jump * rate) + i;
            music.left[at] += static_cast<float> (kick + rattle * snare.left[i]);
            music.right[at] += static_cast<float> (kick + rattle * snare.right[i]);
        }
        const auto lines = gridLines (rate, 3.5, f0, 0.01, 52, jump);
        GridSubtractor s;
        s.setSettings (onGrid (f0Index));
        s.prepare (rate);
        const auto out = run (s, sum (music, lines), 512);
        const double young = errorDb (out, music, lines, static_cast<std::size_t> ((jump + 0.1) * rate),
                                      static_cast<std::size_t> ((jump + 0.4) * rate));
        std::printf ("grid %d: 0.1 to 0.4 s after a splice on a kick %.1f dB\n", f0Index, young);
        EXPECT_GE (s.restartCount(), 1) << f0Index;
        EXPECT_LT (young, bound) << f0Index;
    }
}

// Generated music whose beat (a kick and the bass at 0.5 s) leaves the recent blocks unexplained
// for over 30 ms while the lines' average is still short: no splice, the average is kept.
TEST (GridSubtractor, AnOnsetBeforeTheAverageIsFullIsNoSplice)
{
    test::MusicOptions music;
    music.sampleRate = 44100.0;
    music.seconds = 10.0;
    music.seed = 16;
    test::CombOptions comb;
    comb.f0 = GridEq::fundamentalFor (0);
    comb.seed = 28;
    const auto m = test::musicWithComb (music, comb);
    const auto frames = static_cast<std::size_t> (3.0 * music.sampleRate);
    Stereo x { { m.mixed.left.begin(), m.mixed.left.begin() + static_cast<std::ptrdiff_t> (frames) },
               { m.mixed.right.begin(), m.mixed.right.begin() + static_cast<std::ptrdiff_t> (frames) } };
    GridSubtractor s;
    s.setSettings (onGrid (0));
    s.prepare (music.sampleRate);
    run (s, x, 512);
    EXPECT_EQ (s.restartCount(), 0);
}

TEST (GridSubtractor, ChangingTheGridMidStreamGivesNoBurst)
{
    const double rate = 48000.0;
    const auto x = sum (noise (rate, 3.0, 0.05, 21), gridLines (rate, 3.0, 375.0, 0.01, 22));
    GridSubtractor s;
    s.setSettings (onGrid (1));
    s.prepare (rate);
    Stereo out = x;
    // The first entry repeats the prepared settings; the later ones change the fundamental, the
    // start, or both. Each part is 28800 frames, or 0.6 s.
    const GridSettings steps[] = { onGrid (1), onGrid (2), onGrid (2, 4.0f), onGrid (0), onGrid (1) };
    const std::size_t part = x.frames() / 5;
    float peakIn = 0.0f, peakOut = 0.0f;
    for (std::size_t k = 0; k < 5; ++k)
    {
        // Settings change between blocks without prepare or reset, so the subtractor has to handle
        // the new layout while running.
        s.setSettings (steps[k]);
        for (std::size_t pos = k * part; pos < (k + 1) * part; pos += 300)
        {
            const auto n = static_cast<int> (std::min<std::size_t> (300, (k + 1) * part - pos));
            s.processBlock (out.left.data() + pos, out.right.data() + pos, n);
        }
    }
    for (std::size_t i = 0; i < 5 * part; ++i)
    {
        peakIn = std::max ({ peakIn, std::abs (x.left[i]), std::abs (x.right[i]) });
        peakOut = std::max ({ peakOut, std::abs (out.left[i]), std::abs (out.right[i]) });
    }
    EXPECT_TRUE (allFinite (out));
    // Subtraction with stale phases or gains could add lines instead of removing them; the factor
    // 1.2 allows a rise of about 1.6 dB over the input peak.
    EXPECT_LT (peakOut, 1.2f * peakIn);
}

TEST (GridSubtractor, BandReadingsShowTheSubtraction)
{
    const double rate = 44100.0;
    const auto music = noise (rate, 2.5, 0.05, 30);
    GridSubtractor withComb, clean;
    // Both instances get the same noise, so the comb alone explains the difference between their
    // readings.
    for (auto* s : { &withComb, &clean })
    {
        s->setSettings (onGrid (0));
        s->prepare (rate);
    }
    run (withComb, sum (music, gridLines (rate, 2.5, 344.53125, 0.01, 31)), 512);
    run (clean, music, 512);
    double combMean = 0.0, cleanMean = 0.0;
    for (std::int32_t b = 0; b < withComb.getBandCount(); ++b)
    {
        EXPECT_GE (withComb.bandSubtractedDb (b), 0.0f);
        combMean += withComb.bandSubtractedDb (b) / withComb.getBandCount();
        cleanMean += clean.bandSubtractedDb (b) / clean.getBandCount();
    }
    EXPECT_GT (combMean, 6.0);
    EXPECT_LT (cleanMean, 0.5);
    // An index just outside either end must read 0 instead of reaching past the bands.
    EXPECT_EQ (withComb.bandSubtractedDb (-1), 0.0f);
    EXPECT_EQ (withComb.bandSubtractedDb (withComb.getBandCount()), 0.0f);
}

// A comb gated fully on and off by the music (a 4 Hz square gate, 5 ms edges) on noise: the one
// gain follows the gate, and a comb that goes off is no splice (no restart: each would throw the
// average away).
TEST (GridSubtractor, FollowsAGatedComb)
{
    for (const std::int32_t f0Index : { 0, 2 })
    {
        const double rate = 44100.0, f0 = GridEq::fundamentalFor (f0Index);
        const auto music = noise (rate, 4.0, 0.05, 21);
        auto lines = gridLines (rate, 4.0, f0, 0.01, 22);
        const double edge = 0.005 * rate, period = 0.25 * rate;
        for (std::size_t i = 0; i < lines.frames(); ++i)
        {
            const double t = std::fmod (static_cast<double> (i), period);
            const double g = std::clamp (std::min (t, 0.5 * period - t) / edge, 0.0, 1.0);
            lines.left[i] = static_cast<float> (g * lines.left[i]);
            lines.right[i] = static_cast<float> (g * lines.right[i]);
        }
        GridSubtractor s;
        s.setSettings (onGrid (f0Index));
        s.prepare (rate);
        const auto out = run (s, sum (music, lines), 512);
        const double left = errorDb (out, music, lines, static_cast<std::size_t> (2.0 * rate), out.frames());
        std::printf ("grid %d: gated comb left %.1f dB\n", f0Index, left);
        EXPECT_EQ (s.restartCount(), 0) << f0Index;
        EXPECT_LT (left, f0Index == 2 ? -3.5 : -6.0); // measured -4.0 and -7.5
    }
}

// Lines whose phases wander (0.6 rad at 0.12 Hz, each line its own start): a 1.5 s average lags
// them by 0.75 s, and the medium box's departure from it, persisting from box to box, is taken in.
// Lines holding still leave the music's departure, which does not persist (on the 86 Hz grid the
// box and the average also part by the neighbouring lines' leakage, which does, and is taken in).
TEST (GridSubtractor, TemplatesFollowDriftingLinesOnly)
{
    struct Case
    {
        std::int32_t f0;
        bool drifting, gated;
        double leftBound, shareFrom, shareTo; // dB; the mean share's range
    };
    // Measured: drifting -16.6 and -17.8 dB at shares 0.78 and 0.80 (-12.4 and -12.1 taking in
    // nothing); holding still -24.1 and -24.9 (0.00 and 0.30); gated -9.1 (0.00).
    const Case cases[] = { { 0, true, false, -15.0, 0.5, 1.0 },
                           { 2, true, false, -15.5, 0.5, 1.0 },
                           { 0, false, false, -22.5, 0.0, 0.05 },
                           { 2, false, false, -22.5, 0.0, 0.45 },
                           { 0, false, true, -8.0, 0.0, 0.05 } };
    for (const auto& c : cases)
    {
        const double rate = 44100.0, seconds = 8.0, f0 = GridEq::fundamentalFor (c.f0);
        const auto music = noise (rate, seconds, 0.05, 31);
        auto lines = gridLines (rate, seconds, f0, 0.01, 32);
        if (c.drifting)
        {
            // Each line's phase moved by its own slow sine: the lines redrawn with the phase term.
            lines = Stereo { std::vector<float> (lines.frames()), std::vector<float> (lines.frames()) };
            std::mt19937 rng (33);
            std::uniform_real_distribution<double> unit (0.0, 1.0);
            for (int h = 1; h * f0 < std::min (0.45 * rate, 20000.0); ++h)
            {
                const double start = twoPi * unit (rng), offset = twoPi * unit (rng);
                const auto step = std::polar (1.0, twoPi * h * f0 / rate);
                std::complex<double> z, wander;
                for (std::size_t i = 0; i < lines.frames(); ++i)
                {
                    const double t = static_cast<double> (i) / rate;
                    if (i % 64 == 0) // exact every so often; the wander moves far slower
                    {
                        z = std::polar (0.01, twoPi * std::fmod (h * f0 * t, 1.0) + start);
                        wander = std::polar (1.0, 0.6 * std::sin (twoPi * 0.12 * t + offset));
                    }
                    const auto l = z * wander;
                    lines.left[i] += static_cast<float> (l.real());
                    lines.right[i] += static_cast<float> ((l * std::polar (1.0, 1.0)).real());
                    z *= step;
                }
            }
        }
        if (c.gated)
            for (std::size_t i = 0; i < lines.frames(); ++i)
            {
                const double g = std::fmod (static_cast<double> (i) / rate, 0.25) < 0.125 ? 1.0 : 0.2;
                lines.left[i] = static_cast<float> (g * lines.left[i]);
                lines.right[i] = static_cast<float> (g * lines.right[i]);
            }
        GridSubtractor s;
        s.setSettings (onGrid (c.f0));
        s.prepare (rate);
        const auto out = run (s, sum (music, lines), 512);
        const double left = errorDb (out, music, lines, static_cast<std::size_t> (3.0 * rate), out.frames());
        std::printf ("grid %d, %s: comb left %.1f dB, drift share %.3f\n", c.f0,
                     c.drifting ? "drifting"
                     : c.gated  ? "gated"
                                : "steady",
                     left, s.meanDriftShare());
        EXPECT_LT (left, c.leftBound) << c.f0 << " " << c.drifting << " " << c.gated;
        EXPECT_GE (s.meanDriftShare(), c.shareFrom) << c.f0 << " " << c.drifting << " " << c.gated;
        EXPECT_LE (s.meanDriftShare(), c.shareTo) << c.f0 << " " << c.drifting << " " << c.gated;
    }
}

// A beat whose period is nearly a whole number of the 86.13 Hz line's periods (0.5 s = 43.07 of
// them) adds a spectral line 0.13 Hz from the lowest harmonic, which a 1.5 s average cannot tell from
// a grid line. Its blocks stand far from the rest: the average takes them only so far, and music with
// such a beat and no comb comes through nearly unchanged.
TEST (GridSubtractor, ABeatLockedNearTheGridIsNotTakenForTheLowestLine)
{
    const double rate = 44100.0;
    auto x = noise (rate, 6.0, 0.02, 31);
    for (std::size_t start = 0; start < x.frames(); start += static_cast<std::size_t> (0.5 * rate))
    {
        double phase = 0.0;
        for (std::size_t i = 0; i < static_cast<std::size_t> (0.4 * rate) && start + i < x.frames(); ++i)
        {
            const double t = static_cast<double> (i) / rate;
            phase += twoPi * (50.0 + 100.0 * std::exp (-t / 0.04)) / rate;
            const auto v = static_cast<float> (0.5 * std::exp (-t / 0.12) * std::sin (phase));
            x.left[start + i] += v;
            x.right[start + i] += v;
        }
    }
    const auto out = subtracted (x, rate, onGrid (2));
    const double change = errorDb (out, x, x, static_cast<std::size_t> (2.0 * rate), x.frames());
    std::printf ("beat near the 86.13 Hz grid: change %.1f dB re the music\n", change);
    EXPECT_LT (change, -40.0); // -52.7 measured; -28.8 without the clip and the cap
}
