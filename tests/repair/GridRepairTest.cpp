// The offline grid repair on generated music (tests/support/SyntheticMusic.h): how much comb it
// takes out and how little else it touches, that it leaves a file alone exactly where it has
// nothing to subtract, its output's alignment and independence of the block size, non-finite
// input, and its statistics.
//
// The quality cases are rows of benchmarks/RepairQuality.cpp run for 8 s (same seeds): run it for
// the whole table.

#include "GridRepair.h"
#include "CombMeasures.h"
#include "CombProcesses.h"
#include "GridAnalysis.h"
#include "SyntheticMusic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

using namespace vmcwm;
using repair::GridRepair;
using repair::RepairOptions;
using repair::RepairStats;
using vmcwm::test::CombModel;
using vmcwm::test::CombOptions;
using vmcwm::test::MusicOptions;
using vmcwm::test::StereoBuffer;

namespace
{

const char* modelName (CombModel model) { return model == CombModel::steadyLines ? "steady lines" : "gated clicks"; }

double gridHz (int candidate) { return analysis::gridCandidates[static_cast<std::size_t> (candidate)].frequencyHz; }

// Music and a comb as the quality harness makes them for this grid.
vmcwm::test::MusicWithComb harnessCase (double rate, int candidate, CombModel model, double seconds)
{
    MusicOptions music;
    music.sampleRate = rate;
    music.seconds = seconds;
    music.seed = static_cast<std::uint32_t> (11 + candidate);
    CombOptions comb;
    comb.f0 = gridHz (candidate);
    comb.model = model;
    comb.levelDb = -35.0;
    comb.seed = static_cast<std::uint32_t> (23 + candidate);
    return vmcwm::test::musicWithComb (music, comb);
}

double energy (const StereoBuffer& b)
{
    double sum = 0.0;
    for (std::size_t n = 0; n < b.frames(); ++n)
        sum += static_cast<double> (b.left[n]) * b.left[n] + static_cast<double> (b.right[n]) * b.right[n];
    return sum;
}

// Every output frame of a repair fed `in` in blocks of `block` frames and then latencySamples()
// frames of silence, the latency's lead included: nothing of the renderer's bookkeeping in between.
struct Run
{
    StereoBuffer out;
    RepairStats stats;
    std::int64_t latency = 0;
    bool active = false;
};

Run run (const StereoBuffer& in, double f0, int block, const RepairOptions& options = {})
{
    GridRepair r (in.sampleRate, 2, f0, static_cast<std::int64_t> (in.frames()), options);
    Run result;
    result.latency = r.latencySamples();
    result.active = r.active();
    const auto total = in.frames() + static_cast<std::size_t> (result.latency);
    auto padded = in;
    padded.left.resize (total, 0.0f);
    padded.right.resize (total, 0.0f);
    result.out = { in.sampleRate, std::vector<float> (total), std::vector<float> (total) };
    for (std::size_t pos = 0; pos < total; pos += static_cast<std::size_t> (block))
    {
        const auto n = std::min (static_cast<std::size_t> (block), total - pos);
        const float* src[] = { padded.left.data() + pos, padded.right.data() + pos };
        float* dst[] = { result.out.left.data() + pos, result.out.right.data() + pos };
        r.process (src, dst, static_cast<int> (n));
    }
    result.stats = r.stats();
    return result;
}

// The first frame at which a and b differ in any bit, or -1.
std::ptrdiff_t firstDifference (const StereoBuffer& a, const StereoBuffer& b)
{
    if (a.frames() != b.frames())
        return 0;
    for (std::size_t n = 0; n < a.frames(); ++n)
        if (std::memcmp (&a.left[n], &b.left[n], sizeof (float)) != 0 ||
            std::memcmp (&a.right[n], &b.right[n], sizeof (float)) != 0)
            return static_cast<std::ptrdiff_t> (n);
    return -1;
}

// Quality on rows of the harness: the comb mostly gone, the music beside the lines unchanged, the
// analysis's score back to the clean music's, and the energy removed about the comb's.
TEST (GridRepair, RemovesTheCombAndLeavesTheMusic)
{
    struct Case
    {
        double rate;
        int candidate;
    };
    for (const Case c : { Case { 44100.0, 0 }, Case { 48000.0, 1 }, Case { 44100.0, 2 } })
        for (const auto model : { CombModel::steadyLines, CombModel::gatedClicks })
        {
            SCOPED_TRACE (testing::Message()
                          << c.rate << " Hz, " << gridHz (c.candidate) << " Hz grid, " << modelName (model));
            const auto m = harnessCase (c.rate, c.candidate, model, 8.0);
            RepairStats stats;
            const auto out = vmcwm::test::repaired (m.mixed, gridHz (c.candidate), {}, &stats);
            const auto q = vmcwm::test::measureComb (m.clean, m.mixed, out, c.candidate);
            const double combShareDb = 10.0 * std::log10 (energy (m.comb) / energy (m.mixed));
            EXPECT_LE (q.combLeftDb, -12.0);
            EXPECT_LE (q.offGridChangeDb, 0.1);
            EXPECT_LE (std::abs (q.scoreChangeDb), 3.0);
            EXPECT_NEAR (stats.removedDb(), combShareDb, 1.5);
        }
}

// Amount 0 and a file shorter than one frame pass straight through, with no latency and nothing
// counted as removed.
TEST (GridRepair, PassesThroughWhenOff)
{
    const auto m = harnessCase (48000.0, 1, CombModel::steadyLines, 1.0);
    RepairOptions off;
    off.amount = 0.0;
    const auto zero = run (m.mixed, gridHz (1), 4096, off);
    EXPECT_FALSE (zero.active);
    EXPECT_EQ (zero.latency, 0);
    EXPECT_EQ (firstDifference (zero.out, m.mixed), -1);
    EXPECT_EQ (zero.stats.removedDb(), -std::numeric_limits<double>::infinity());

    const int frameSize = GridRepair (48000.0, 2, gridHz (1), -1).stats().frameSize;
    ASSERT_GT (frameSize, 0);
    auto shorter = m.mixed;
    shorter.left.resize (static_cast<std::size_t> (frameSize - 1));
    shorter.right.resize (static_cast<std::size_t> (frameSize - 1));
    const auto brief = run (shorter, gridHz (1), 4096);
    EXPECT_FALSE (brief.active);
    EXPECT_EQ (brief.latency, 0);
    EXPECT_EQ (firstDifference (brief.out, shorter), -1);
}

// out = in - correction, so a signal with nothing on or near the harmonics comes back as it went
// in, sample for sample at the same positions: a sine between two harmonics on each channel, with
// raised-cosine fades of 0.5 s. Neither is off a harmonic by a multiple of fs / hop (f0 / 16 here):
// such a tone turns whole cycles per hop against the line, holds still in the turned-back bins as
// a line does, and its leakage there is averaged as comb. 64 bins apart, the rest cancels.
TEST (GridRepair, LeavesAnOffGridSignalExactlyInPlace)
{
    for (const int candidate : { 0, 1 })
    {
        const double rate = candidate == 1 ? 48000.0 : 44100.0, f0 = gridHz (candidate);
        SCOPED_TRACE (testing::Message() << rate << " Hz, " << f0 << " Hz grid");
        const auto frames = static_cast<std::size_t> (4.0 * rate);
        StereoBuffer in { rate, std::vector<float> (frames), std::vector<float> (frames) };
        for (std::size_t n = 0; n < frames; ++n)
        {
            const double t = static_cast<double> (n) / rate, fromEnd = static_cast<double> (frames - n) / rate;
            const double gain = 0.5 - 0.5 * std::cos (M_PI * std::min (1.0, std::min (t, fromEnd) / 0.5));
            in.left[n] = static_cast<float> (0.5 * gain * std::sin (2.0 * M_PI * 2.4 * f0 * t));
            in.right[n] = static_cast<float> (0.3 * gain * std::sin (2.0 * M_PI * 5.65 * f0 * t + 1.0));
        }
        const auto out = vmcwm::test::repaired (in, f0);
        double worst = 0.0;
        for (std::size_t n = 0; n < frames; ++n)
            worst = std::max ({ worst, std::abs (static_cast<double> (out.left[n]) - in.left[n]),
                                std::abs (static_cast<double> (out.right[n]) - in.right[n]) });
        EXPECT_LE (worst, 1e-6);
    }
}

// A comb of fixed lines on its own (different on each channel) is taken out almost entirely, while
// a correction out of step with the input by d samples would leave comb(n) - comb(n - d): for d = 1
// that is 2.5 dB louder than this comb. Measured away from the first and last frame: frames hanging
// off the file see a truncated comb, and its abrupt start and end are left at -10 .. -30 dB there.
TEST (GridRepair, RemovesAFixedCombAloneInStep)
{
    for (const int candidate : { 0, 1, 2 })
    {
        const double rate = candidate == 1 ? 48000.0 : 44100.0, f0 = gridHz (candidate);
        SCOPED_TRACE (testing::Message() << rate << " Hz, " << f0 << " Hz grid");
        const auto frames = static_cast<std::size_t> (5.0 * rate);
        std::vector<double> left (frames, 0.0), right (frames, 0.0);
        for (int h = 1; h * f0 <= 0.45 * rate; ++h)
        {
            const auto step = std::polar (1.0, 2.0 * M_PI * h * f0 / rate);
            auto l = std::polar (0.01, 2.4 * h), r = std::polar (0.006, 1.3 * h + 0.5);
            for (std::size_t n = 0; n < frames; ++n)
            {
                left[n] += l.real();
                right[n] += r.real();
                l *= step;
                r *= step;
            }
        }
        StereoBuffer comb { rate, std::vector<float> (left.begin(), left.end()),
                            std::vector<float> (right.begin(), right.end()) };
        const auto out = vmcwm::test::repaired (comb, f0);

        const auto edge = static_cast<std::size_t> (GridRepair (rate, 2, f0, -1).stats().frameSize);
        double before = 0.0, after = 0.0;
        for (std::size_t n = edge; n < frames - edge; ++n)
        {
            before +=
                static_cast<double> (comb.left[n]) * comb.left[n] + static_cast<double> (comb.right[n]) * comb.right[n];
            after +=
                static_cast<double> (out.left[n]) * out.left[n] + static_cast<double> (out.right[n]) * out.right[n];
        }
        EXPECT_LE (10.0 * std::log10 (after / before), -60.0);
    }
}

// Each frame's output depends on the samples only, not on how they were cut into blocks.
TEST (GridRepair, OutputIsTheSameForAnyBlockSize)
{
    const auto m = harnessCase (48000.0, 1, CombModel::gatedClicks, 3.0);
    const auto reference = run (m.mixed, gridHz (1), 4096);
    ASSERT_TRUE (reference.active);
    for (const int block : { 1, 7 })
    {
        SCOPED_TRACE (testing::Message() << "blocks of " << block);
        const auto r = run (m.mixed, gridHz (1), block);
        EXPECT_EQ (firstDifference (r.out, reference.out), -1);
        EXPECT_EQ (r.stats.removedEnergy, reference.stats.removedEnergy);
    }
}

// NaN and infinities enter as 0: the output is that of the same file with zeros there, to the bit,
// and each one is counted.
TEST (GridRepair, NonFiniteInputEntersAsZero)
{
    const auto m = harnessCase (44100.0, 0, CombModel::steadyLines, 3.0);
    auto broken = m.mixed, zeroed = m.mixed;
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad
    {
        std::size_t frame;
        bool right;
        float value;
    };
    const auto last = m.mixed.frames() - 1;
    const Bad bad[] = { { 0, false, nan },    { 1000, true, inf },   { 50000, false, -inf },
                        { 50000, true, nan }, { 90000, true, -inf }, { last, false, inf } };
    for (const auto& b : bad)
    {
        (b.right ? broken.right : broken.left)[b.frame] = b.value;
        (b.right ? zeroed.right : zeroed.left)[b.frame] = 0.0f;
    }
    const auto fromBroken = run (broken, gridHz (0), 4096), fromZeroed = run (zeroed, gridHz (0), 4096);
    ASSERT_TRUE (fromBroken.active);
    for (std::size_t n = 0; n < fromBroken.out.frames(); ++n)
        ASSERT_TRUE (std::isfinite (fromBroken.out.left[n]) && std::isfinite (fromBroken.out.right[n])) << n;
    EXPECT_EQ (firstDifference (fromBroken.out, fromZeroed.out), -1);
    EXPECT_EQ (fromBroken.stats.nonFiniteSamples, static_cast<std::int64_t> (std::size (bad)));
    EXPECT_EQ (fromZeroed.stats.nonFiniteSamples, 0);
    EXPECT_EQ (fromBroken.stats.inputEnergy, fromZeroed.stats.inputEnergy);
    EXPECT_EQ (fromBroken.stats.removedEnergy, fromZeroed.stats.removedEnergy);
}

} // namespace

namespace
{

// Music with a steady comb whose lines all jump to other phases and amplitudes at each of
// `splices` (seconds), as in a song joined from renders off each other's codec frame grid: each
// piece's comb drawn from its own seed.
vmcwm::test::MusicWithComb splicedCase (double rate, int candidate, double seconds, std::vector<double> splices,
                                        double levelDb = -35.0, std::uint32_t seedOffset = 0)
{
    auto m = harnessCase (rate, candidate, CombModel::steadyLines, seconds);
    if (seedOffset != 0 || levelDb != -35.0)
    {
        MusicOptions music;
        music.sampleRate = rate;
        music.seconds = seconds;
        music.seed = static_cast<std::uint32_t> (11 + candidate) + seedOffset;
        CombOptions comb;
        comb.f0 = gridHz (candidate);
        comb.levelDb = levelDb;
        comb.seed = static_cast<std::uint32_t> (23 + candidate) + seedOffset;
        m = vmcwm::test::musicWithComb (music, comb);
    }
    for (std::size_t k = 0; k < splices.size(); ++k)
    {
        CombOptions other;
        other.f0 = gridHz (candidate);
        other.levelDb = levelDb;
        other.seed =
            static_cast<std::uint32_t> (23 + candidate) + seedOffset + 1000 * static_cast<std::uint32_t> (k + 1);
        vmcwm::test::spliceComb (m, static_cast<std::size_t> (splices[k] * rate), other);
    }
    return m;
}

} // namespace

// A spliced comb, on every grid and in mono: the splice found once, within a frame of where it
// is, and the comb taken down as far as a steady one; the same file with splice finding off (each average
// straddling the splice) keeps at least 2 dB more of it.
TEST (GridRepair, RepairsASplicedCombOnEveryGrid)
{
    struct Case
    {
        double rate;
        int candidate, channels;
    };
    for (const Case c : { Case { 44100.0, 0, 2 }, Case { 48000.0, 0, 2 }, Case { 48000.0, 1, 2 },
                          Case { 44100.0, 2, 2 }, Case { 44100.0, 1, 1 } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << gridHz (c.candidate) << " Hz grid, " << c.channels
                                         << " channels");
        const double spliceAt = 2.7;
        auto m = splicedCase (c.rate, c.candidate, 6.0, { spliceAt });
        // Mono: the left channel, measured as both.
        const auto repairedAs = [&] (const RepairOptions& options, RepairStats* stats)
        {
            if (c.channels == 2)
                return vmcwm::test::repaired (m.mixed, gridHz (c.candidate), options, stats);
            auto out = m.mixed;
            const float* in[] = { m.mixed.left.data() };
            float* to[] = { out.left.data() };
            const auto s = repair::repairSignal (in, to, 1, static_cast<std::int64_t> (m.mixed.frames()), c.rate,
                                                 gridHz (c.candidate), options);
            if (stats != nullptr)
                *stats = s;
            out.right = out.left;
            return out;
        };
        if (c.channels == 1)
        {
            m.clean.right = m.clean.left;
            m.mixed.right = m.mixed.left;
        }
        RepairStats stats;
        const auto q = vmcwm::test::measureComb (m.clean, m.mixed, repairedAs ({}, &stats), c.candidate);
        EXPECT_LE (q.combLeftDb, -12.0);
        EXPECT_LE (q.offGridChangeDb, 0.05);
        EXPECT_LE (std::abs (q.scoreChangeDb), 1.0);
        EXPECT_EQ (stats.splices, 1);
        EXPECT_NEAR (static_cast<double> (stats.spliceSamples[0]), spliceAt * c.rate, stats.frameSize);

        RepairOptions straddling;
        straddling.spliceThreshold = 0.0;
        const auto off = vmcwm::test::measureComb (m.clean, m.mixed, repairedAs (straddling, nullptr), c.candidate);
        EXPECT_GE (off.combLeftDb, q.combLeftDb + 2.0);
    }
}

// Music alone, steady lines that drift and lines gated by the music's own events find no splice,
// over several seeds and both ends of the comb levels, and leave the output exactly as with
// splice finding off.
TEST (GridRepair, FindsNoSpliceInMusicWithoutOne)
{
    for (const std::uint32_t seed : { 1u, 2u, 3u })
        for (const int model : { 0, 1, 2 }) // no comb, steady lines, gated clicks
        {
            const int candidate = static_cast<int> (seed) % 3;
            const double rate = seed == 2 ? 48000.0 : 44100.0, levelDb = model == 1 ? -25.0 : -35.0;
            SCOPED_TRACE (testing::Message()
                          << "seed " << seed << ", model " << model << ", " << gridHz (candidate) << " Hz grid");
            MusicOptions music;
            music.sampleRate = rate;
            music.seconds = 5.0;
            music.seed = 11 + seed;
            CombOptions comb;
            comb.f0 = gridHz (candidate);
            comb.model = model == 2 ? CombModel::gatedClicks : CombModel::steadyLines;
            comb.levelDb = levelDb;
            comb.seed = 23 + seed;
            auto m = vmcwm::test::musicWithComb (music, comb);
            if (model == 0)
                m.mixed = m.clean;
            RepairStats stats;
            const auto out = vmcwm::test::repaired (m.mixed, comb.f0, {}, &stats);
            EXPECT_EQ (stats.splices, 0);
            EXPECT_LT (stats.largestSpliceScore, RepairOptions {}.spliceThreshold);
            RepairOptions off;
            off.spliceThreshold = 0.0;
            EXPECT_EQ (firstDifference (out, vmcwm::test::repaired (m.mixed, comb.f0, off)), -1);
        }
}

// A splice 0.6 s from either end, where one side has little to average, and two splices 1.6 s
// apart, closer than an average's half-span: each found within a frame of where it is, the comb
// taken down as far as elsewhere, the output finite.
TEST (GridRepair, SplicesNearTheEndsAndCloseTogether)
{
    struct Case
    {
        const char* name;
        std::vector<double> splices;
        int found;
    };
    const double seconds = 6.0, rate = 44100.0;
    for (const auto& c : { Case { "near the start", { 0.6 }, 1 }, Case { "near the end", { seconds - 0.6 }, 1 },
                           Case { "close together", { 2.2, 3.8 }, 2 } })
    {
        SCOPED_TRACE (c.name);
        const auto m = splicedCase (rate, 1, seconds, c.splices);
        RepairStats stats;
        const auto out = vmcwm::test::repaired (m.mixed, gridHz (1), {}, &stats);
        for (std::size_t n = 0; n < out.frames(); ++n)
            ASSERT_TRUE (std::isfinite (out.left[n]) && std::isfinite (out.right[n])) << n;
        const auto q = vmcwm::test::measureComb (m.clean, m.mixed, out, 1);
        EXPECT_LE (q.combLeftDb, -12.0);
        EXPECT_LE (q.offGridChangeDb, 0.05);
        EXPECT_EQ (stats.splices, c.found);
        for (std::size_t k = 0; k < std::min<std::size_t> (c.splices.size(), static_cast<std::size_t> (stats.splices));
             ++k)
            EXPECT_NEAR (static_cast<double> (stats.spliceSamples[k]), c.splices[k] * rate, stats.frameSize);
    }
}
