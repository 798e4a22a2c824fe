#pragma once

// True peak as libebur128 1.2.6 reads it (to the bit, given the same sin and cos) at a fraction of
// its cost.
//
// libebur128 oversamples 4x under 96 kHz, 2x under 192 kHz and not at all from 192 kHz, with a
// 49-tap Hann-windowed sinc at the oversampled rate split into one sub-filter per phase; a channel's
// true peak is the larger of the largest |interpolated value| and its sample peak. Rates count in
// whole hertz, as libebur128 takes them.
//
// Two things make it cheaper here without changing a result: several output positions share one
// vector, and a chunk whose interpolated values cannot exceed the peak already read is not filtered
// (|y| <= sum |c| * max |x| over the samples that reach it).
//
// Non-finite input as libebur128 reads it: NaN is passed over (it never becomes the peak), an
// infinity reads as an infinite peak.
//
// push() allocates nothing; everything is sized in the constructor.

#include <cstdint>
#include <vector>

namespace vmcwm::finishing
{

class TruePeakMeter
{
public:
    enum class Filtering
    {
        skipQuietChunks, // the default: the same figures, sooner
        everyFrame       // every interpolated value computed, to check the skipping against
    };

    TruePeakMeter (int numChannels, double sampleRate, Filtering filtering = Filtering::skipQuietChunks);

    int numChannels() const noexcept { return channels; }
    int oversampling() const noexcept { return factor; }

    // Any number of frames per call; the figures do not depend on how the stream is cut.
    void push (const float* const* channelData, int frames) noexcept;

    double peakLinear (int channel) const noexcept; // 1.0 is 0 dBTP; 0 for silence
    double peakLinear() const noexcept;             // max over channels
    void reset() noexcept;

    // Frames times channels whose interpolation was skipped: for tests and benchmarks.
    std::int64_t skippedSamples() const noexcept { return skipped; }

private:
    static constexpr int chunkFrames = 64;

    struct Phase
    {
        std::vector<double> coeff;
        std::vector<int> delay; // in input frames, 0 = the newest
    };

    void pushChunk (int channel, const float* x, int n) noexcept;

    int channels = 0;
    int factor = 1;
    int reach = 1;         // input frames one interpolated value reads
    double skipGain = 0.0; // largest sum |c| of any phase, with a margin for the sums' rounding
    Filtering filtering = Filtering::skipQuietChunks;
    std::vector<Phase> phases;   // those that interpolate: a phase that is a lone unit tap is a sample
    std::vector<double> history; // per channel: reach - 1 older frames, then one chunk
    std::vector<double> interpolatedPeak, samplePeak;
    std::int64_t skipped = 0;
#if defined(__GNUC__) && defined(__x86_64__)
    bool wide = false; // the interpolation four values to a register (set where the machine has AVX2)
#endif
};

} // namespace vmcwm::finishing
