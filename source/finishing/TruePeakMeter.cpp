#include "TruePeakMeter.h"

#include "MathsPath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace vmcwm::finishing
{

namespace
{
    // Two doubles in one SSE2 register; each lane operation is the scalar IEEE operation.
    using Lanes = double __attribute__ ((vector_size (16)));
    using LaneBits = std::int64_t __attribute__ ((vector_size (16)));
    using FloatLanes = float __attribute__ ((vector_size (16)));
    using FloatBits = std::int32_t __attribute__ ((vector_size (16)));

    inline Lanes load (const double* p) noexcept
    {
        Lanes v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }

    inline FloatLanes load (const float* p) noexcept
    {
        FloatLanes v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }

    inline Lanes magnitude (Lanes v) noexcept
    {
        return reinterpret_cast<Lanes> (reinterpret_cast<LaneBits> (v) & std::numeric_limits<std::int64_t>::max());
    }

    inline FloatLanes magnitude (FloatLanes v) noexcept
    {
        return reinterpret_cast<FloatLanes> (reinterpret_cast<FloatBits> (v) &
                                             std::numeric_limits<std::int32_t>::max());
    }

    // The larger, a NaN in `v` passed over: libebur128 keeps its peak with `if (v > peak)`.
    template <typename V> inline V largerOf (V v, V peak) noexcept { return v > peak ? v : peak; }

    // Largest |x[i]| over i < n, NaN passed over; exact, as widening float to double is.
    double largestMagnitude (const float* x, int n) noexcept
    {
        FloatLanes best {};
        int i = 0;
        for (; i + 4 <= n; i += 4)
            best = largerOf (magnitude (load (x + i)), best);
        float top = 0.0f;
        for (int k = 0; k < 4; ++k)
            top = largerOf (best[k], top);
        for (; i < n; ++i)
            top = largerOf (std::abs (x[i]), top);
        return static_cast<double> (top);
    }

    double largestMagnitude (const double* x, int n) noexcept
    {
        double top = 0.0;
        for (int i = 0; i < n; ++i)
            top = largerOf (std::abs (x[i]), top);
        return top;
    }
#if defined(__GNUC__) && defined(__x86_64__)
    using WideLanes = double __attribute__ ((vector_size (32)));
    using WideBits = std::int64_t __attribute__ ((vector_size (32)));

    [[gnu::target ("avx2")]] inline WideLanes loadWide (const double* p) noexcept
    {
        WideLanes v;
        std::memcpy (&v, p, sizeof v);
        return v;
    }

    // One phase's interpolated values over frames [0, blocks x 16) of `now`, four to a register:
    // each value its taps' products added in order from 0 (the two-lane loop's operations), the
    // largest |value| (NaN passed over, as there) folded into `best`.
    [[gnu::target ("avx2")]] void phaseBlocksWide (const double* now, const double* coeff, const int* delay,
                                                   std::size_t taps, int blocks, double& best) noexcept
    {
        const WideBits magnitudeBits = { std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::max() };
        WideLanes top {};
        for (int i = 0; i < 16 * blocks; i += 16)
        {
            WideLanes a0 {}, a1 {}, a2 {}, a3 {};
            for (std::size_t t = 0; t < taps; ++t)
            {
                const double* s = now + i - delay[t];
                const WideLanes c = { coeff[t], coeff[t], coeff[t], coeff[t] };
                a0 += loadWide (s) * c;
                a1 += loadWide (s + 4) * c;
                a2 += loadWide (s + 8) * c;
                a3 += loadWide (s + 12) * c;
            }
            for (const WideLanes a : { a0, a1, a2, a3 })
            {
                const auto m = reinterpret_cast<WideLanes> (reinterpret_cast<WideBits> (a) & magnitudeBits);
                top = m > top ? m : top;
            }
        }
        for (int k = 0; k < 4; ++k)
            best = largerOf (top[k], best);
    }
#endif

} // namespace

TruePeakMeter::TruePeakMeter (int numChannels, double sampleRate, Filtering how)
    : channels (numChannels), filtering (how)
{
#if defined(__GNUC__) && defined(__x86_64__)
    wide = detectedSimdLevel() == SimdLevel::avx2Fma;
#endif
    if (numChannels < 1 || ! (sampleRate >= 1.0 && sampleRate <= 1.0e7))
        throw std::invalid_argument ("TruePeakMeter: channel count or sample rate out of range");
    const long hz = std::lround (sampleRate);
    factor = hz < 96000 ? 4 : hz < 192000 ? 2 : 1;

    if (factor > 1)
    {
        // libebur128's interp_create, expression for expression, so that the coefficients are its own.
        constexpr int taps = 49;
        constexpr double pi = std::numbers::pi;
        std::vector<Phase> all (static_cast<std::size_t> (factor));
        for (int j = 0; j < taps; ++j)
        {
            const double m = static_cast<double> (j) - static_cast<double> (taps - 1) / 2.0;
            double c = 1.0;
            if (std::abs (m) > 0.000001)
                c = std::sin (m * pi / factor) / (m * pi / factor);
            c *= 0.5 * (1 - std::cos (2 * pi * j / (taps - 1)));
            if (std::abs (c) > 0.000001)
            {
                auto& phase = all[static_cast<std::size_t> (j % factor)];
                phase.coeff.push_back (c);
                phase.delay.push_back (j / factor);
            }
        }
        double largestGain = 0.0;
        for (auto& phase : all)
        {
            if (phase.coeff.empty() || (phase.coeff.size() == 1 && phase.coeff[0] == 1.0))
                continue; // a lone unit tap gives the samples back, which the sample peak holds
            double gain = 0.0;
            for (const double c : phase.coeff)
                gain += std::abs (c);
            largestGain = std::max (largestGain, gain);
            reach = std::max (reach, phase.delay.back() + 1);
            phases.push_back (std::move (phase));
        }
        // The computed sums of up to 24 products round by far less than this margin.
        skipGain = largestGain * (1.0 + 1.0e-9);
    }

    history.assign (static_cast<std::size_t> (channels * ((reach - 1) + chunkFrames)), 0.0);
    interpolatedPeak.assign (static_cast<std::size_t> (channels), 0.0);
    samplePeak.assign (static_cast<std::size_t> (channels), 0.0);
}

void TruePeakMeter::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0);
    std::fill (interpolatedPeak.begin(), interpolatedPeak.end(), 0.0);
    std::fill (samplePeak.begin(), samplePeak.end(), 0.0);
    skipped = 0;
}

void TruePeakMeter::push (const float* const* channelData, int frames) noexcept
{
    for (int c = 0; c < channels; ++c)
        for (int done = 0; done < frames; done += chunkFrames)
            pushChunk (c, channelData[c] + done, std::min (chunkFrames, frames - done));
}

void TruePeakMeter::pushChunk (int channel, const float* x, int n) noexcept
{
    const auto ch = static_cast<std::size_t> (channel);
    const double chunkPeak = largestMagnitude (x, n);
    samplePeak[ch] = largerOf (chunkPeak, samplePeak[ch]);
    if (phases.empty())
        return;

    const int older = reach - 1;
    double* h = history.data() + ch * static_cast<std::size_t> (older + chunkFrames);
    double* now = h + older; // now[i] is this chunk's frame i, now[-d] the frame d before it
    for (int i = 0; i < n; ++i)
        now[i] = static_cast<double> (x[i]);

    const double known = std::max (interpolatedPeak[ch], samplePeak[ch]);
    const double inReach = std::max (chunkPeak, largestMagnitude (h, older));
    if (filtering == Filtering::skipQuietChunks && skipGain * inReach <= known)
        skipped += n;
    else
    {
        // libebur128 sums each value in double from float samples, taps in order, and keeps it as
        // float. The sums here are its own operation for operation (no fused multiply-add: this
        // file is built with -ffp-contract=off) and peakLinear() rounds the peak to float, so the
        // reading is its reading to the bit. As in its interpolator the history starts as zeros
        // and the output lags 24 oversampled points (6 frames at 4x, 12 at 2x) with no flush at
        // the end: the points among the last frames are read by neither.
        Lanes best {};
        double bestTail = 0.0, bestWide = 0.0;
        for (const auto& phase : phases)
        {
            const double* coeff = phase.coeff.data();
            const int* delay = phase.delay.data();
            const auto taps = phase.coeff.size();
            int i = 0;
#if defined(__GNUC__) && defined(__x86_64__)
            if (wide)
            {
                phaseBlocksWide (now, coeff, delay, taps, n / 16, bestWide);
                i = n / 16 * 16;
            }
#endif
            for (; i + 16 <= n; i += 16)
            {
                Lanes a0 {}, a1 {}, a2 {}, a3 {}, a4 {}, a5 {}, a6 {}, a7 {};
                for (std::size_t t = 0; t < taps; ++t)
                {
                    const double* s = now + i - delay[t];
                    const Lanes c = { coeff[t], coeff[t] };
                    a0 += load (s) * c;
                    a1 += load (s + 2) * c;
                    a2 += load (s + 4) * c;
                    a3 += load (s + 6) * c;
                    a4 += load (s + 8) * c;
                    a5 += load (s + 10) * c;
                    a6 += load (s + 12) * c;
                    a7 += load (s + 14) * c;
                }
                best = largerOf (magnitude (a0), best);
                best = largerOf (magnitude (a1), best);
                best = largerOf (magnitude (a2), best);
                best = largerOf (magnitude (a3), best);
                best = largerOf (magnitude (a4), best);
                best = largerOf (magnitude (a5), best);
                best = largerOf (magnitude (a6), best);
                best = largerOf (magnitude (a7), best);
            }
            for (; i < n; ++i)
            {
                double acc = 0.0;
                for (std::size_t t = 0; t < taps; ++t)
                    acc += now[i - delay[t]] * coeff[t];
                bestTail = largerOf (std::abs (acc), bestTail);
            }
        }
        const double top = std::max ({ best[0], best[1], bestTail, bestWide });
        interpolatedPeak[ch] = largerOf (top, interpolatedPeak[ch]);
    }
    std::copy (h + n, h + n + older, h);
}

double TruePeakMeter::peakLinear (int channel) const noexcept
{
    const auto ch = static_cast<std::size_t> (channel);
    // libebur128 stores each interpolated value as float, under flush-to-zero; rounding is
    // monotonic, so rounding the largest is the same as taking the largest rounded value.
    constexpr double roundsToInfinity = 0x1.ffffffp+127; // FLT_MAX plus half its last place
    const double peak = interpolatedPeak[ch];
    double asFloat = peak >= roundsToInfinity ? HUGE_VAL : static_cast<double> (static_cast<float> (peak));
    if (asFloat < static_cast<double> (FLT_MIN))
        asFloat = 0.0;
    return std::max (asFloat, samplePeak[ch]);
}

double TruePeakMeter::peakLinear() const noexcept
{
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
        peak = std::max (peak, peakLinear (c));
    return peak;
}

} // namespace vmcwm::finishing
