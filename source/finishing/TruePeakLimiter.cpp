/*
 * Applies a fixed gain and a look-ahead limiter that holds interpolated peaks under a ceiling.
 * Each chunk first passes a cheap float screen, which marks the frames whose peak might be too
 * high; only those get the exact double detector. The reduction a frame needs then goes through a
 * sliding maximum, an exponential release and a moving average, and the smoothed gain multiplies
 * audio taken from a delay line. Histories, queue, average and delay carry over between calls, so
 * a stream must be pushed in order. limitSignal wraps this for a whole signal and removes the
 * latency.
 */
#include "TruePeakLimiter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vmcwm::finishing
{

namespace
{
    constexpr double fixedOne = 1099511627776.0;   // 2^40: the reduction's unit in the moving average
    constexpr double snapToZero = 1.0 / 1048576.0; // 2^-20: the release ends there, a step no one hears
    constexpr double kaiserBeta = 7.0;             // about 70 dB stop band, flat to 0.43 fs at 32 taps per phase

    // Modified Bessel function of order zero by its power series, each term made from the last by
    // (x / 2k)^2. It stops once a term no longer changes the sum; x = 0 gives 1.
    double besselI0 (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 64 && term > 1.0e-17 * sum; ++k)
        {
            const double h = x / (2.0 * k);
            term *= h * h;
            sum += term;
        }
        return sum;
    }

    std::size_t idx (int i) { return static_cast<std::size_t> (i); }
} // namespace

TruePeakLimiter::TruePeakLimiter (int numChannels, double sampleRate, double gainDb, double ceilingDbtp)
    : numCh (numChannels), rate (sampleRate)
{
    if (numChannels < 1 || ! (sampleRate >= 8000.0 && sampleRate <= 768000.0) || ! std::isfinite (gainDb) ||
        ! std::isfinite (ceilingDbtp))
        throw std::invalid_argument ("TruePeakLimiter: channels, sample rate, gain or ceiling out of range");

    // The gain is rounded to float first and gainD taken from that, so the detector judges the
    // very gain that multiplies the output. ceilingInner sits marginDb under the requested
    // ceiling.
    gainF = static_cast<float> (std::pow (10.0, gainDb / 20.0));
    gainD = static_cast<double> (gainF);
    ceilingInner = std::pow (10.0, (ceilingDbtp - marginDb) / 20.0);
    reportThreshold = std::pow (10.0, -reportThresholdDb / 20.0);
    // 48 kHz is examined at 192 kHz, and so is 96 kHz with factor 2.
    factor = sampleRate < 96000.0 ? 4 : 2;

    constexpr int T = tapsPerPhase;
    attackLength = std::max (1, static_cast<int> (std::lround (attackSeconds * sampleRate)));
    hold = T / 2;
    detectDelay = T / 2 - 1;
    // These lengths belong together. A peak found at step f is held for `window` steps, so the
    // average of attackLength values has its full reduction from f + attackLength - 1 to f +
    // attackLength + T - 2. With this latency those steps output samples f - T + 1 to f, exactly
    // the T samples the detector saw. Shortening the window or changing the latency alone would
    // leave some of them with too little reduction.
    latency = detectDelay + attackLength - 1 + hold;
    window = attackLength - 1 + T;

    // Phase k interpolates at k / factor after the sample at the window's middle; tap m sits at
    // distance d = m - T/2 + 1 - k/factor from that point. Each phase sums to 1 (DC passes exactly).
    coeffs.assign (idx ((factor - 1) * T), 0.0);
    shortCoeffs.assign (idx ((factor - 1) * T), 0.0);
    const double i0Beta = besselI0 (kaiserBeta);
    for (int k = 1; k < factor; ++k)
    {
        double sum = 0.0;
        for (int m = 0; m < T; ++m)
        {
            // k / factor is never whole here, so d is never 0 and the sinc needs no special case.
            const double d = m - T / 2 + 1 - static_cast<double> (k) / factor;
            const double r = d / (T / 2);
            const double w = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) / i0Beta;
            const double c = std::sin (std::numbers::pi * d) / (std::numbers::pi * d) * w;
            coeffs[idx ((k - 1) * T + m)] = c;
            sum += c;

            // The short meter-style interpolator: 49 taps at the oversampled rate, Hann window,
            // not normalised (its phases' own gains are part of what such a meter reads).
            const double reach = 24.0 / factor;
            if (std::abs (d) < reach)
            {
                const double hann = 0.5 * (1.0 + std::cos (std::numbers::pi * d / reach));
                shortCoeffs[idx ((k - 1) * T + m)] = std::sin (std::numbers::pi * d) / (std::numbers::pi * d) * hann;
            }
        }
        for (int m = 0; m < T; ++m)
            coeffs[idx ((k - 1) * T + m)] /= sum;
    }

    coeffsF.assign (coeffs.begin(), coeffs.end());
    shortCoeffsF.assign (shortCoeffs.begin(), shortCoeffs.end());
    // Range of taps that are non-zero in any short phase, so the screen can skip the rest. With 32
    // taps and factor 4 the reach is 6, which leaves taps 10 to 21.
    shortFirst = T;
    shortLast = 0;
    for (int k = 1; k < factor; ++k)
    {
        double sum = 0.0, shortSum = 0.0;
        for (int m = 0; m < T; ++m)
        {
            sum += std::abs (coeffs[idx ((k - 1) * T + m)]);
            shortSum += std::abs (shortCoeffs[idx ((k - 1) * T + m)]);
            if (shortCoeffs[idx ((k - 1) * T + m)] != 0.0)
            {
                shortFirst = std::min (shortFirst, m);
                shortLast = std::max (shortLast, m);
            }
        }
        // The largest sum of absolute coefficients bounds how far a phase can raise the largest
        // sample. The normalised phases sum to 1, so this is at least 1 and covers the samples
        // themselves too.
        screenGain = std::max ({ screenGain, sum, shortSum });
    }
    screenLine.assign (idx (numCh * (T - 1 + screenChunk)), 0.0f);
    screenAcc.assign (idx (screenChunk), 0.0f);
    screenBound.assign (idx (screenChunk), 0.0f);
    mayExceed.assign (idx (screenChunk), 0);

    // Twice T per channel: each sample is stored at two places T apart, so the last T are
    // contiguous wherever the ring stands.
    history.assign (idx (numCh * 2 * T), 0.0f);
    delaySize = latency + 1;
    delay.assign (idx (numCh * delaySize), 0.0f);
    // One spare place, because a new entry goes in before the expired one is removed.
    queueCap = window + 1;
    queueIndex.assign (idx (queueCap), 0);
    queueValue.assign (idx (queueCap), 0.0);
    // Factor per sample: after releaseSeconds the reduction has fallen to about 37 %.
    release = std::exp (-1.0 / (releaseSeconds * sampleRate));
    box.assign (idx (attackLength), 0);
}

// Largest magnitude at the interpolated points and at the sample T/2 - 1 behind the newest. Call
// it after the new samples are in `history` and before historyPos advances, as the window starts
// one past historyPos.
double TruePeakLimiter::detect() noexcept
{
    constexpr int T = tapsPerPhase;
    double peak = 0.0;
    for (int ch = 0; ch < numCh; ++ch)
    {
        const float* w = history.data() + ch * 2 * T + historyPos + 1; // oldest to newest
        peak = std::max (peak, static_cast<double> (std::fabs (w[T / 2])));
        for (int k = 1; k < factor; ++k)
        {
            const double* c = coeffs.data() + (k - 1) * T;
            const double* cs = shortCoeffs.data() + (k - 1) * T;
            double acc = 0.0, accShort = 0.0;
            for (int m = 0; m < T; ++m)
            {
                acc += c[m] * static_cast<double> (w[m]);
                accShort += cs[m] * static_cast<double> (w[m]);
            }
            peak = std::max (peak, std::max (std::fabs (acc), std::fabs (accShort)));
        }
    }
    return peak;
}

// Fills mayExceed for n frames, at most screenChunk. It may mark a frame that turns out harmless
// but must not miss one, so every comparison is widened by the float error margin. Samples are
// cleaned by the same rule as in processChunk, so both see the same signal.
void TruePeakLimiter::screen (float* const* channels, int start, int n) noexcept
{
    constexpr int T = tapsPerPhase;
    const int line = T - 1 + screenChunk;
    std::fill (screenBound.begin(), screenBound.begin() + n, 0.0f);
    float chunkMax = 0.0f;
    for (int ch = 0; ch < numCh; ++ch)
    {
        float* w = screenLine.data() + ch * line; // w[r + m] is tap m of frame r's window
        for (int i = 0; i < n; ++i)
        {
            const float x = channels[ch][start + i];
            w[T - 1 + i] = std::isfinite (x) && std::fabs (x) > 1.0e-30f ? x : 0.0f;
        }
        for (int i = 0; i < T - 1 + n; ++i)
            chunkMax = std::max (chunkMax, std::fabs (w[i]));
    }

    // Float dot products of T terms are within T * 2^-24 * sum |c| |w| of the double ones, and
    // sum |c| |w| <= screenGain * chunkMax: twice that is the margin.
    const double margin = 1.0e-5 * screenGain * static_cast<double> (chunkMax);
    // If even the largest sample times screenGain stays under the ceiling, no frame of the chunk
    // can exceed it and the filters are skipped.
    const bool quiet = gainD * (screenGain * static_cast<double> (chunkMax) + margin) * (1.0 + 1.0e-6) <= ceilingInner;
    if (! quiet)
        for (int ch = 0; ch < numCh; ++ch)
        {
            const float* w = screenLine.data() + ch * line;
            float* bound = screenBound.data();
            for (int r = 0; r < n; ++r)
                bound[r] = std::max (bound[r], std::fabs (w[r + T / 2]));
            for (int k = 1; k < factor; ++k)
            {
                for (int pass = 0; pass < 2; ++pass)
                {
                    const float* c = (pass == 0 ? coeffsF : shortCoeffsF).data() + (k - 1) * T;
                    const int first = pass == 0 ? 0 : shortFirst, last = pass == 0 ? T - 1 : shortLast;
                    float* acc = screenAcc.data();
                    std::fill (acc, acc + n, 0.0f);
                    for (int m = first; m <= last; ++m)
                    {
                        const float cm = c[m];
                        const float* wm = w + m;
                        for (int r = 0; r < n; ++r)
                            acc[r] += cm * wm[r];
                    }
                    for (int r = 0; r < n; ++r)
                        bound[r] = std::max (bound[r], std::fabs (acc[r]));
                }
            }
        }
    for (int r = 0; r < n; ++r)
        mayExceed[idx (r)] =
            ! quiet && gainD * (static_cast<double> (screenBound[idx (r)]) + margin) * (1.0 + 1.0e-6) > ceilingInner;

    // Keep the last T - 1 samples as the start of the next chunk's windows. The ranges overlap
    // when n < T - 1, which a forward copy to a lower address allows.
    for (int ch = 0; ch < numCh; ++ch)
    {
        float* w = screenLine.data() + ch * line;
        std::copy (w + n, w + n + T - 1, w);
    }
}

void TruePeakLimiter::process (float* const* channels, int frames, float* gainOut) noexcept
{
    for (int start = 0; start < frames; start += screenChunk)
        processChunk (channels, start, std::min (screenChunk, frames - start), gainOut);
}

void TruePeakLimiter::processChunk (float* const* channels, int start, int n, float* gainOut) noexcept
{
    constexpr int T = tapsPerPhase;
    const double unitsPerBox = fixedOne * attackLength;
    const float belowOne = std::nextafter (1.0f, 0.0f);

    // Must come before the loop, which overwrites `channels` with the delayed output.
    screen (channels, start, n);
    for (int f = start; f < start + n; ++f)
    {
        for (int ch = 0; ch < numCh; ++ch)
        {
            const float x = channels[ch][f];
            // Non-finite samples count as zero for the detector, and so do denormal-small ones.
            const float seen = std::isfinite (x) && std::fabs (x) > 1.0e-30f ? x : 0.0f;
            float* h = history.data() + ch * 2 * T;
            h[historyPos] = seen;
            h[historyPos + T] = seen;
            delay[idx (ch * delaySize + delayPos)] = x;
        }

        const double level = mayExceed[idx (f - start)] != 0 ? gainD * detect() : 0.0;
        historyPos = historyPos + 1 == T ? 0 : historyPos + 1;
        // The share of the level to remove: level 1.2 under a ceiling of 0.9 needs 0.25.
        const double needed = level > ceilingInner ? 1.0 - ceilingInner / level : 0.0;

        // Sliding maximum over `window` steps.
        while (queueCount > 0 && queueValue[idx ((queueHead + queueCount - 1) % queueCap)] <= needed)
            --queueCount;
        // The queue stays in falling order, so its head is the maximum: 0.3, 0.1 followed by 0.2
        // becomes 0.3, 0.2. The entry just added cannot have expired, so the loop below ends
        // without testing queueCount.
        const int back = (queueHead + queueCount) % queueCap;
        queueIndex[idx (back)] = step;
        queueValue[idx (back)] = needed;
        ++queueCount;
        while (queueIndex[idx (queueHead)] <= step - window)
        {
            queueHead = queueHead + 1 == queueCap ? 0 : queueHead + 1;
            --queueCount;
        }
        ++step;
        const double held = queueValue[idx (queueHead)];

        // Rises at once and falls exponentially. Without the snap the tail would linger and keep
        // boxSum from returning to 0.
        released = std::max (held, released * release);
        if (released < snapToZero)
            released = 0.0;

        // Whole units make the running sum exact: it cannot drift over a long stream and returns
        // to exactly 0, where the plain gainF applies. Rounding up keeps the reduction from
        // falling short; 0.5 becomes 2^39.
        const auto units = static_cast<std::int64_t> (std::ceil (released * fixedOne));
        boxSum += units - box[idx (boxPos)];
        box[idx (boxPos)] = units;
        boxPos = boxPos + 1 == attackLength ? 0 : boxPos + 1;

        const double limiterGain = boxSum == 0 ? 1.0 : 1.0 - static_cast<double> (boxSum) / unitsPerBox;
        const float gain = boxSum == 0 ? gainF : static_cast<float> (gainD * limiterGain);
        minGain = std::min (minGain, limiterGain);
        if (limiterGain < reportThreshold)
            ++limitingFrames;
        // A gain just under 1 could round to 1.0f, so it is capped: exactly 1 in gainOut means no
        // limiting.
        if (gainOut != nullptr)
            gainOut[f] = boxSum == 0 ? 1.0f : std::min (static_cast<float> (limiterGain), belowOne);

        // The ring holds latency + 1 samples, so the place after the newest is `latency` steps
        // old.
        const int oldest = delayPos + 1 == delaySize ? 0 : delayPos + 1;
        for (int ch = 0; ch < numCh; ++ch)
            channels[ch][f] = delay[idx (ch * delaySize + oldest)] * gain;
        delayPos = oldest;
    }
}

double TruePeakLimiter::maxGainReductionDb() const noexcept
{
    return minGain < 1.0 ? -20.0 * std::log10 (std::max (minGain, 1.0e-30)) : 0.0;
}

double TruePeakLimiter::limitingSeconds() const noexcept { return static_cast<double> (limitingFrames) / rate; }

// Runs `latency` frames of zeros after the signal to flush the delay, and drops as many from the
// front. With latency 100 and blocks of 64, the first block writes nothing and the second writes
// its last 28 frames to out[0] onwards. Output never gets ahead of the input already copied, so
// `in` and `out` may be the same buffers.
void limitSignal (TruePeakLimiter& limiter, const float* const* in, float* const* out, int numChannels,
                  std::int64_t frames, int blockSize)
{
    const auto channels = static_cast<std::size_t> (numChannels);
    const std::int64_t latency = limiter.latencySamples(), total = frames + latency;
    std::vector<std::vector<float>> block (channels, std::vector<float> (static_cast<std::size_t> (blockSize)));
    std::vector<float*> ptrs (channels);
    for (std::size_t c = 0; c < channels; ++c)
        ptrs[c] = block[c].data();
    for (std::int64_t pos = 0; pos < total; pos += blockSize)
    {
        const auto n = static_cast<int> (std::min<std::int64_t> (blockSize, total - pos));
        const auto fromSignal = static_cast<int> (std::clamp<std::int64_t> (frames - pos, 0, n));
        for (std::size_t c = 0; c < channels; ++c)
        {
            std::copy (in[c] + pos, in[c] + pos + fromSignal, block[c].begin());
            std::fill (block[c].begin() + fromSignal, block[c].begin() + n, 0.0f);
        }
        limiter.process (ptrs.data(), n);
        // Output frame pos + i - latency; those before 0 are the look-ahead's.
        const auto first = std::clamp<std::int64_t> (latency - pos, 0, n);
        for (std::size_t c = 0; c < channels; ++c)
            std::copy (block[c].begin() + first, block[c].begin() + n, out[c] + (pos + first - latency));
    }
}

} // namespace vmcwm::finishing
