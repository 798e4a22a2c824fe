#pragma once

// One gain for a whole stream, and a stereo-linked look-ahead limiter that acts only where that
// gain pushes the true peak over a ceiling.
//
// Detection: each channel is oversampled (4x under 96 kHz, 2x from 96 kHz) and the peak of every
// sample interval (the sample and the interpolated points before it) is taken over all channels,
// then compared with the ceiling lowered by a small internal margin. Each point is the larger of
// two interpolations: an accurate one (a 32-tap-per-phase Kaiser-windowed sinc) and the short one
// of BS.1770-style meters such as libebur128 (49 taps at the oversampled rate, Hann window), which
// reads sines around 14 kHz at 44.1 kHz up to 0.3 dB over their peak: the output then holds its
// ceiling on either kind of meter. The reduction one peak needs is held over the interpolator's
// reach on both sides (so every sample that shapes that inter-sample peak carries it), then over
// the attack window.
// Gain path: sliding maximum of the needed reduction over attack + both holds, exponential release
// (reduction *= exp(-1 / (release * fs)), instant when more is needed), then a moving average as
// long as the attack. The average of values that each cover the peak is at least the peak's
// reduction, so the gain has reached it when the peak leaves the delay line; and it moves by at
// most (largest reduction) / attackSamples per sample: a ramp, never a step.
//
// The exact detector runs only where the peak may reach the ceiling: a screening pass over each
// chunk bounds every point from above in float (all frames of the chunk at once, vectorised; its
// rounding, at most ~5e-6 of sum |c| |x|, is covered by a margin), and a frame whose bound stays
// under the ceiling needs no reduction, as the exact detector would have found. The output is the
// same bit for bit as with the exact detector everywhere.
//
// Where no sample within reach needs reduction the output is exactly x * gain, the gain as float
// and one multiplication, delayed by latencySamples(): the reduction runs through the average in
// fixed point, so it returns to exactly zero.
//
// Non-finite input samples (NaN, infinity) are not seen by the detector (they count as zero there)
// and are passed on multiplied like any other sample: they cannot leave the gain stuck, and the
// caller's own check still sees them.
//
// process() allocates nothing; everything is sized in the constructor.

#include <cstdint>
#include <vector>

namespace vmcwm::finishing
{

class TruePeakLimiter
{
public:
    static constexpr double attackSeconds = 0.003;    // look-ahead ramp of the gain
    static constexpr double releaseSeconds = 0.1;     // time constant of the exponential return
    static constexpr double marginDb = 0.02;          // the detector aims this far under the ceiling
    static constexpr int tapsPerPhase = 32;           // interpolator length, in input samples
    static constexpr double reportThresholdDb = 0.01; // reduction counted by limitingSeconds()

    TruePeakLimiter (int numChannels, double sampleRate, double gainDb, double ceilingDbtp);

    // The look-ahead: output sample n is input sample n - latency (the first outputs are silence).
    // To flush, push latencySamples() frames of silence after the end.
    int latencySamples() const noexcept { return latency; }
    int attackSamples() const noexcept { return attackLength; }
    int oversampling() const noexcept { return factor; }
    float linearGain() const noexcept { return gainF; }

    // In place. `gainOut`, when given, receives the limiter's own gain for each output frame,
    // without the fixed gain: exactly 1 where the output is x * gain, below 1 wherever it acts.
    // A release ends when the gain is within 2^-20 of 1, about 1.3 s after a 6 dB reduction.
    void process (float* const* channels, int frames) noexcept { process (channels, frames, nullptr); }
    void process (float* const* channels, int frames, float* gainOut) noexcept;

    double maxGainReductionDb() const noexcept; // positive dB; 0 when it never acted
    double limitingSeconds() const noexcept;    // time with more than reportThresholdDb of reduction

private:
    double detect() noexcept; // peak of the newest detectable sample interval, over channels
    // Marks in `mayExceed` the frames of channels[.][start, start + n) whose detected peak may reach
    // the ceiling (n <= screenChunk); keeps the screening history.
    void screen (float* const* channels, int start, int n) noexcept;
    void processChunk (float* const* channels, int start, int n, float* gainOut) noexcept;

    int numCh;
    double rate;
    float gainF;
    double gainD;        // gainF as double
    double ceilingInner; // linear, margin applied
    int factor;
    int attackLength;
    int hold;        // samples held either side of a peak
    int detectDelay; // samples the interpolator looks ahead
    int latency;

    std::vector<double> coeffs;      // (factor - 1) phases x tapsPerPhase
    std::vector<double> shortCoeffs; // the same layout, zero outside the short filter's reach
    std::vector<float> history;      // per channel, 2 * tapsPerPhase (mirrored ring)
    int historyPos = 0;

    static constexpr int screenChunk = 256;
    std::vector<float> coeffsF;          // coeffs and shortCoeffs in float, for the screening
    std::vector<float> shortCoeffsF;     //
    int shortFirst = 0, shortLast = 0;   // the short filter's nonzero taps
    double screenGain = 1.0;             // the largest sum of |coefficients| of any phase, at least 1
    std::vector<float> screenLine;       // per channel: the last tapsPerPhase - 1 seen samples, then a chunk
    std::vector<float> screenAcc;        // scratch, screenChunk
    std::vector<float> screenBound;      // per frame of the chunk: the bound on its detected peak
    std::vector<std::uint8_t> mayExceed; // per frame of the chunk

    std::vector<float> delay; // per channel, latency + 1
    int delaySize = 0;
    int delayPos = 0;

    // Sliding maximum of the needed reduction: a monotonic queue in a ring.
    std::vector<std::int64_t> queueIndex;
    std::vector<double> queueValue;
    int queueCap = 0, queueHead = 0, queueCount = 0, window = 0;
    std::int64_t step = 0;

    double release = 0.0;  // per-sample factor
    double released = 0.0; // reduction after the release stage

    std::vector<std::int64_t> box; // reductions in units of 2^-40, attackLength long
    int boxPos = 0;
    std::int64_t boxSum = 0;

    double minGain = 1.0;
    long long limitingFrames = 0;
    double reportThreshold;
};

// A whole signal through the limiter with its look-ahead taken off: `out` (numChannels x frames,
// may be `in`) lines up with `in`, the tail flushed out with silence. Blocks of `blockSize`.
void limitSignal (TruePeakLimiter& limiter, const float* const* in, float* const* out, int numChannels,
                  std::int64_t frames, int blockSize = 512);

} // namespace vmcwm::finishing
