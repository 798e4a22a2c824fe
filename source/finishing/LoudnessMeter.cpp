#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace vmcwm::finishing
{

namespace
{
    // libebur128's constants, from the same expressions: -10 LU relative gate, -20 LU for the
    // loudness range's gate, -70 LUFS absolute gate as an energy (L = 10 log10 E - 0.691).
    const double relativeGateFactor = std::pow (10.0, -10.0 / 10.0);
    const double minusTwentyDecibels = std::pow (10.0, -20.0 / 10.0);
    const double absoluteGate = std::pow (10.0, (-70.0 + 0.691) / 10.0);

    double toDb (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -HUGE_VAL; }

    double energyToLoudness (double energy) { return 10.0 * (std::log (energy) / std::log (10.0)) - 0.691; }

    // The larger, a NaN in `v` passed over, as libebur128's `if (v > peak)` does.
    template <typename V> inline V largerOf (V v, V peak) noexcept { return v > peak ? v : peak; }

    // Largest |x[i]| over i < n, NaN passed over (MAXPS gives its second operand when the first is
    // NaN); exact, as widening float to double is.
    double largestMagnitude (const float* x, int n) noexcept
    {
        const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (std::numeric_limits<std::int32_t>::max()));
        __m128 best0 = _mm_setzero_ps(), best1 = _mm_setzero_ps();
        int i = 0;
        for (; i + 8 <= n; i += 8)
        {
            best0 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i), magnitudeBits), best0);
            best1 = _mm_max_ps (_mm_and_ps (_mm_loadu_ps (x + i + 4), magnitudeBits), best1);
        }
        float lanes[4];
        _mm_storeu_ps (lanes, _mm_max_ps (best0, best1));
        float top = 0.0f;
        for (const float v : lanes)
            top = largerOf (v, top);
        for (; i < n; ++i)
            top = largerOf (std::abs (x[i]), top);
        return static_cast<double> (top);
    }

    // libebur128 filters with the MXCSR's flush-to-zero bit set over the caller's other bits, and
    // computes its block sums outside it.
    class FlushToZero
    {
    public:
        FlushToZero() noexcept : saved (_mm_getcsr()) { _mm_setcsr (saved | _MM_FLUSH_ZERO_ON); }
        ~FlushToZero() { _mm_setcsr (saved); }
        FlushToZero (const FlushToZero&) = delete;
        FlushToZero& operator= (const FlushToZero&) = delete;

    private:
        unsigned saved;
    };

    // The K-weighting filter's two biquads (a high shelf and the RLB high pass) as libebur128
    // designs them for a whole-hertz rate and multiplies them into one 4th-order section.
    void kWeighting (double rate, double (&b)[5], double (&a)[5])
    {
        constexpr double pi = std::numbers::pi;
        double f0 = 1681.974450955533;
        const double gain = 3.999843853973347;
        double q = 0.7071752369554196;
        double k = std::tan (pi * f0 / rate);
        const double vh = std::pow (10.0, gain / 20.0);
        const double vb = std::pow (vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        const double pb[3] = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
                               (vh - vb * k / q + k * k) / a0 };
        const double pa[3] = { 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };

        f0 = 38.13547087602444;
        q = 0.5003270373238773;
        k = std::tan (pi * f0 / rate);
        const double rb[3] = { 1.0, -2.0, 1.0 };
        const double ra[3] = { 1.0, 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k),
                               (1.0 - k / q + k * k) / (1.0 + k / q + k * k) };

        // The product of the two sections' polynomials, its terms summed in ascending order.
        b[0] = pb[0] * rb[0];
        b[1] = pb[0] * rb[1] + pb[1] * rb[0];
        b[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
        b[3] = pb[1] * rb[2] + pb[2] * rb[1];
        b[4] = pb[2] * rb[2];
        a[0] = pa[0] * ra[0];
        a[1] = pa[0] * ra[1] + pa[1] * ra[0];
        a[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
        a[3] = pa[1] * ra[2] + pa[2] * ra[1];
        a[4] = pa[2] * ra[2];
    }

    using Lanes = double __attribute__ ((vector_size (16)));

    // The filter over n frames for P pairs of lanes: v0 = x - a1 v1 - a2 v2 - a3 v3 - a4 v4 and
    // y = b0 v0 + ... + b4 v4, each summed left to right as libebur128 does; y to out[p][i].
    template <std::size_t P>
    __attribute__ ((noinline)) void filterLanes (const float* const* in, Lanes* const* out, Lanes* state,
                                                 const double (&b)[5], const double (&a)[5], int n) noexcept
    {
        const Lanes a1 = { a[1], a[1] }, a2 = { a[2], a[2] }, a3 = { a[3], a[3] }, a4 = { a[4], a[4] };
        const Lanes b0 = { b[0], b[0] }, b1 = { b[1], b[1] }, b2 = { b[2], b[2] }, b3 = { b[3], b[3] },
                    b4 = { b[4], b[4] };
        Lanes v1[P], v2[P], v3[P], v4[P];
        for (std::size_t p = 0; p < P; ++p)
        {
            v1[p] = state[4 * p];
            v2[p] = state[4 * p + 1];
            v3[p] = state[4 * p + 2];
            v4[p] = state[4 * p + 3];
        }
        for (int i = 0; i < n; ++i)
            for (std::size_t p = 0; p < P; ++p)
            {
                const Lanes x = { static_cast<double> (in[2 * p][i]), static_cast<double> (in[2 * p + 1][i]) };
                Lanes v0 = x - a1 * v1[p];
                v0 = v0 - a2 * v2[p];
                v0 = v0 - a3 * v3[p];
                v0 = v0 - a4 * v4[p];
                Lanes y = b0 * v0 + b1 * v1[p];
                y = y + b2 * v2[p];
                y = y + b3 * v3[p];
                y = y + b4 * v4[p];
                out[p][i] = y;
                v4[p] = v3[p];
                v3[p] = v2[p];
                v2[p] = v1[p];
                v1[p] = v0;
            }
        for (std::size_t p = 0; p < P; ++p)
        {
            state[4 * p] = v1[p];
            state[4 * p + 1] = v2[p];
            state[4 * p + 2] = v3[p];
            state[4 * p + 3] = v4[p];
        }
    }

    using LaneBits = std::int64_t __attribute__ ((vector_size (16)));

    // One pair's filter with its squares added to the blocks' running sums in the same pass, and
    // its largest |x| (NaN passed over: MAXPD gives its second operand then) to `peak`. The
    // sums run under flush-to-zero here, libebur128's outside it; they differ only where a square
    // or a sum is subnormal, which takes |y| < 2^-510 (or y = 0 after a subnormal sum): the result
    // says whether such a y came, and the caller then sums the run again outside flush-to-zero.
    __attribute__ ((noinline)) bool filterAndSumPair (const float* lo, const float* hi, Lanes* out, Lanes* state,
                                                      Lanes* sums, Lanes& peak, const double (&b)[5],
                                                      const double (&a)[5], int n) noexcept
    {
        const Lanes a1 = { a[1], a[1] }, a2 = { a[2], a[2] }, a3 = { a[3], a[3] }, a4 = { a[4], a[4] };
        const Lanes b0 = { b[0], b[0] }, b1 = { b[1], b[1] }, b2 = { b[2], b[2] }, b3 = { b[3], b[3] },
                    b4 = { b[4], b[4] };
        const Lanes smallest = { 0x1p-510, 0x1p-510 };
        const LaneBits magnitudeBits = { std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::max() };
        Lanes v1 = state[0], v2 = state[1], v3 = state[2], v4 = state[3];
        Lanes g0 = sums[0], g1 = sums[1], g2 = sums[2], g3 = sums[3], s0 = sums[4], s1 = sums[5], s2 = sums[6];
        LaneBits tiny {};
        Lanes largest {};
        for (int i = 0; i < n; ++i)
        {
            const Lanes x = { static_cast<double> (lo[i]), static_cast<double> (hi[i]) };
            largest = _mm_max_pd (reinterpret_cast<Lanes> (reinterpret_cast<LaneBits> (x) & magnitudeBits), largest);
            Lanes v0 = x - a1 * v1;
            v0 = v0 - a2 * v2;
            v0 = v0 - a3 * v3;
            v0 = v0 - a4 * v4;
            Lanes y = b0 * v0 + b1 * v1;
            y = y + b2 * v2;
            y = y + b3 * v3;
            y = y + b4 * v4;
            out[i] = y;
            v4 = v3;
            v3 = v2;
            v2 = v1;
            v1 = v0;
            const Lanes q = y * y;
            g0 += q;
            g1 += q;
            g2 += q;
            g3 += q;
            s0 += q;
            s1 += q;
            s2 += q;
            tiny |= reinterpret_cast<Lanes> (reinterpret_cast<LaneBits> (y) & magnitudeBits) < smallest;
        }
        state[0] = v1, state[1] = v2, state[2] = v3, state[3] = v4;
        sums[0] = g0, sums[1] = g1, sums[2] = g2, sums[3] = g3, sums[4] = s0, sums[5] = s1, sums[6] = s2;
        peak = largest;
        return (tiny[0] | tiny[1]) != 0;
    }

    int checkedChannels (int numChannels, double sampleRate)
    {
        if (numChannels < 1 || numChannels > 64 || ! (sampleRate >= 15.5) || sampleRate > 2.0e6)
            throw std::invalid_argument ("LoudnessMeter: channel count or sample rate out of range");
        return numChannels;
    }
} // namespace

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate)
    : channels (checkedChannels (numChannels, sampleRate)), rate (sampleRate), truePeak (numChannels, sampleRate)
{
    const long wholeRate = std::lround (sampleRate);
    segmentFrames = static_cast<int> ((wholeRate + 5) / 10);
    const long ringFrames = wholeRate * 3;
    ringSegments = (ringFrames + segmentFrames - 1) / segmentFrames;
    kWeighting (static_cast<double> (wholeRate), b, a);

    // libebur128's default channel map: which channels count, and the surrounds' weight.
    for (int c = 0; c < channels; ++c)
    {
        bool surround = false, used = true;
        if (channels == 4)
            surround = c >= 2;
        else if (channels == 5)
            surround = c >= 3;
        else
        {
            used = c != 3 && c < 6;
            surround = c == 4 || c == 5;
        }
        if (used)
        {
            laneChannel.push_back (c);
            laneWeight.push_back (surround ? 1.41 : 1.0);
        }
    }
    pairs = static_cast<int> ((laneChannel.size() + 1) / 2);
    if (laneChannel.size() % 2 != 0)
    {
        laneChannel.push_back (-1);
        laneWeight.push_back (0.0);
    }

    const auto np = static_cast<std::size_t> (pairs);
    filterState.assign (4 * np, Lanes {});
    history.assign (np * shortTermSegments * static_cast<std::size_t> (segmentFrames), Lanes {});
    gateSums.assign (np * gateSegments, Lanes {});
    shortSums.assign (np * 3, Lanes {});
    silence.assign (static_cast<std::size_t> (segmentFrames), 0.0f);
    samplePeaks.assign (static_cast<std::size_t> (channels), 0.0);
}

LoudnessMeter::Lanes* LoudnessMeter::historyOf (int pair, std::int64_t seg) noexcept
{
    const auto slot = static_cast<std::size_t> (seg % shortTermSegments);
    const auto perPair = static_cast<std::size_t> (shortTermSegments) * static_cast<std::size_t> (segmentFrames);
    return history.data() + static_cast<std::size_t> (pair) * perPair + slot * static_cast<std::size_t> (segmentFrames);
}

const LoudnessMeter::Lanes* LoudnessMeter::historyOf (int pair, std::int64_t seg) const noexcept
{
    return const_cast<LoudnessMeter*> (this)->historyOf (pair, seg);
}

void LoudnessMeter::push (const float* const* channelData, int frames)
{
    if (frames <= 0)
        return;
    for (int c = 0; c < channels && pairs > 1; ++c) // one pair's peaks come with its filter
    {
        auto& peak = samplePeaks[static_cast<std::size_t> (c)];
        peak = largerOf (largestMagnitude (channelData[c], frames), peak);
    }
    for (int done = 0; done < frames;)
    {
        const int n = std::min (frames - done, segmentFrames - filled);
        if (pairs == 1)
            filterAndSum (channelData, done, n);
        else
        {
            filterRun (channelData, done, n);
            accumulateRun (n);
        }
        filled += n;
        done += n;
        if (filled == segmentFrames)
            closeSegment();
    }
    truePeak.push (channelData, frames);
}

void LoudnessMeter::filterAndSum (const float* const* channelData, int offset, int n) noexcept
{
    Lanes sums[7];
    std::copy_n (gateSums.data(), 4, sums);
    std::copy_n (shortSums.data(), 3, sums + 4);
    const float* lo = channelData[laneChannel[0]] + offset;
    const float* hi = laneChannel[1] >= 0 ? channelData[laneChannel[1]] + offset : silence.data();
    bool tiny = false;
    Lanes peak {};
    {
        const FlushToZero ftz;
        tiny = filterAndSumPair (lo, hi, historyOf (0, segment) + filled, filterState.data(), sums, peak, b, a, n);
    }
    for (std::size_t half = 0; half < 2; ++half)
        if (laneChannel[half] >= 0)
        {
            auto& top = samplePeaks[static_cast<std::size_t> (laneChannel[half])];
            top = largerOf (peak[half], top);
        }
    if (tiny)
        return accumulateRun (n);
    std::copy_n (sums, 4, gateSums.data());
    std::copy_n (sums + 4, 3, shortSums.data());
}

void LoudnessMeter::filterRun (const float* const* channelData, int offset, int n) noexcept
{
    const float* in[6];
    Lanes* out[3];
    for (int lane = 0; lane < 2 * pairs; ++lane)
    {
        const int c = laneChannel[static_cast<std::size_t> (lane)];
        in[lane] = c >= 0 ? channelData[c] + offset : silence.data();
    }
    for (int p = 0; p < pairs; ++p)
        out[p] = historyOf (p, segment) + filled;

    const FlushToZero ftz;
    switch (pairs)
    {
    case 1:
        filterLanes<1> (in, out, filterState.data(), b, a, n);
        break;
    case 2:
        filterLanes<2> (in, out, filterState.data(), b, a, n);
        break;
    default:
        filterLanes<3> (in, out, filterState.data(), b, a, n);
        break;
    }
}

// Adds the squares of the run's filtered samples to every block that takes them.
void LoudnessMeter::accumulateRun (int n) noexcept
{
    for (int p = 0; p < pairs; ++p)
    {
        const Lanes* h = historyOf (p, segment) + filled;
        Lanes* g = gateSums.data() + gateSegments * p;
        Lanes* s = shortSums.data() + 3 * p;
        Lanes g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3], s0 = s[0], s1 = s[1], s2 = s[2];
        for (int i = 0; i < n; ++i)
        {
            const Lanes q = h[i] * h[i];
            g0 += q;
            g1 += q;
            g2 += q;
            g3 += q;
            s0 += q;
            s1 += q;
            s2 += q;
        }
        g[0] = g0, g[1] = g1, g[2] = g2, g[3] = g3, s[0] = s0, s[1] = s1, s[2] = s2;
    }
}

// libebur128 keeps 3 s of filtered frames in a ring and sums a block's squares in the ring's
// order: a block that wraps past the ring's end is summed from the ring's start (its newest
// segments) and then its oldest segments. A block's running sum therefore starts with the segment
// the ring wrapped at, or its first; its older segments, if any, are added when it ends.
std::int64_t LoudnessMeter::chainStart (std::int64_t end, int window) const noexcept
{
    const std::int64_t k = (end - 1) % ringSegments + 1; // segments of the ring up to the block's end
    return end - std::min<std::int64_t> (window, k);
}

double LoudnessMeter::blockEnergy (std::int64_t end, int window, const Lanes* sums, int slots) const noexcept
{
    const std::int64_t first = chainStart (end, window);
    const int slot = static_cast<int> ((end / (window == gateSegments ? 1 : shortTermHop)) % slots);
    double sum = 0.0;
    for (int p = 0; p < pairs; ++p)
    {
        Lanes acc = sums[slots * p + slot];
        for (std::int64_t seg = end - window; seg < first; ++seg)
        {
            const Lanes* h = historyOf (p, seg);
            for (int i = 0; i < segmentFrames; ++i)
                acc += h[i] * h[i];
        }
        for (int half = 0; half < 2; ++half)
        {
            const auto lane = static_cast<std::size_t> (2 * p + half);
            if (laneChannel[lane] < 0)
                continue;
            double channelSum = acc[half];
            if (laneWeight[lane] != 1.0)
                channelSum *= laneWeight[lane];
            sum += channelSum;
        }
    }
    return sum / static_cast<double> (static_cast<std::size_t> (window) * static_cast<std::size_t> (segmentFrames));
}

void LoudnessMeter::closeSegment()
{
    filled = 0;
    const std::int64_t end = ++segment;
    if (end >= gateSegments)
    {
        const double energy = blockEnergy (end, gateSegments, gateSums.data(), gateSegments);
        if (energy >= absoluteGate)
            blockEnergies.push_back (energy);
    }
    // libebur128 measures a 3 s block every second from 3 s on, if its ring holds one.
    if (ringSegments >= shortTermSegments && end >= shortTermSegments && end % shortTermHop == 0)
    {
        const double energy = blockEnergy (end, shortTermSegments, shortSums.data(), 3);
        if (energy >= absoluteGate)
            shortTermEnergies.push_back (energy);
    }
    openSegment (end);
}

// Zeroes the running sums of the blocks whose sum starts with segment t.
void LoudnessMeter::openSegment (std::int64_t t) noexcept
{
    for (std::int64_t end = t + 1; end <= t + gateSegments; ++end)
        if (chainStart (end, gateSegments) == t)
            for (int p = 0; p < pairs; ++p)
                gateSums[static_cast<std::size_t> (gateSegments * p + end % gateSegments)] = Lanes {};
    for (std::int64_t end = (t / shortTermHop + 1) * shortTermHop; end <= t + shortTermSegments; end += shortTermHop)
        if (chainStart (end, shortTermSegments) == t)
            for (int p = 0; p < pairs; ++p)
                shortSums[static_cast<std::size_t> (3 * p + (end / shortTermHop) % 3)] = Lanes {};
}

namespace
{
    using Meters = std::vector<const LoudnessMeter*>;
}

double LoudnessMeter::integratedLufs() const { return integratedLufs (Meters { this }); }

double LoudnessMeter::loudnessRangeLu() const { return loudnessRangeLu (Meters { this }); }

// Interpolated points can all read lower than the samples themselves, so the larger figure is
// kept.
double LoudnessMeter::truePeakLinear() const { return std::max (truePeak.peakLinear(), samplePeakLinear()); }

double LoudnessMeter::samplePeakLinear() const
{
    double peak = 0.0;
    for (const double v : samplePeaks)
        peak = std::max (peak, v);
    return peak;
}

double LoudnessMeter::truePeakDbtp() const { return toDb (truePeakLinear()); }
double LoudnessMeter::samplePeakDbfs() const { return toDb (samplePeakLinear()); }

// The mean energy of the blocks above the absolute gate, a tenth of it the relative gate, and the
// mean of the blocks at or above that; both sums over the meters' blocks in order.
double LoudnessMeter::integratedLufs (const std::vector<const LoudnessMeter*>& meters)
{
    double threshold = 0.0;
    std::size_t count = 0;
    for (const auto* m : meters)
        if (m != nullptr)
            for (const double z : m->blockEnergies)
            {
                ++count;
                threshold += z;
            }
    if (count == 0)
        return -HUGE_VAL;
    threshold /= static_cast<double> (count);
    threshold *= relativeGateFactor;

    double gated = 0.0;
    count = 0;
    for (const auto* m : meters)
        if (m != nullptr)
            for (const double z : m->blockEnergies)
                if (z >= threshold)
                {
                    ++count;
                    gated += z;
                }
    if (count == 0)
        return -HUGE_VAL;
    gated /= static_cast<double> (count);
    return energyToLoudness (gated);
}

// EBU Tech 3342: the 3 s blocks sorted, their mean summed in that order, those under a hundredth
// of it dropped, and the 10th to 95th percentile's span of the rest.
double LoudnessMeter::loudnessRangeLu (const std::vector<const LoudnessMeter*>& meters)
{
    std::vector<double> sorted;
    for (const auto* m : meters)
        if (m != nullptr)
            sorted.insert (sorted.end(), m->shortTermEnergies.begin(), m->shortTermEnergies.end());
    if (sorted.empty())
        return 0.0;
    std::sort (sorted.begin(), sorted.end());
    double power = 0.0;
    for (const double z : sorted)
        power += z;
    power /= static_cast<double> (sorted.size());
    const double gate = minusTwentyDecibels * power;

    const auto first = std::find_if (sorted.begin(), sorted.end(), [gate] (double z) { return ! (z < gate); });
    const auto n = static_cast<std::size_t> (sorted.end() - first);
    if (n == 0)
        return 0.0;
    const double high = first[static_cast<std::ptrdiff_t> (static_cast<double> (n - 1) * 0.95 + 0.5)];
    const double low = first[static_cast<std::ptrdiff_t> (static_cast<double> (n - 1) * 0.1 + 0.5)];
    const double range = energyToLoudness (high) - energyToLoudness (low);
    return std::isfinite (range) ? range : 0.0;
}

} // namespace vmcwm::finishing
