#pragma once

// Loudness per ITU-R BS.1770 and EBU R128 as libebur128 1.2.6 measures it (modes I, LRA and
// SAMPLE_PEAK, block energies kept in a list, not its histogram): integrated loudness, loudness
// range, true peak and sample peak of a stream, and the album's values over several streams.
// Every figure is libebur128's to the bit, for any cut of the stream into pushes: the same
// K-weighting filter in double under flush-to-zero, the same sums in the same order. The true
// peak comes from TruePeakMeter, which reads what libebur128's true-peak mode reads.
// Channels follow libebur128's default map (left, right, centre, unused, left and right surround;
// four channels are left, right and the two surrounds; five are left, right, centre and the two
// surrounds): a mono stream is one front channel of weight 1, so it reads 3.01 LU under the same
// signal on both channels of a stereo stream. Surround channels weigh 1.41.
//
// Where the time goes: the filter runs two channels per SSE2 register (each lane is the scalar
// filter), and the 400 ms and 3 s block sums are accumulated as the filtered samples come, not
// re-read from a ring at every block as libebur128 does.
//
// Memory: 3 s of filtered samples per pair of weighted channels (libebur128 keeps 3 s per
// channel), and 8 bytes for every 400 ms block (one each 100 ms) and every 3 s block (one a
// second) above -70 LUFS, about 320 kB an hour; push allocates only as those two lists grow.

#include "TruePeakMeter.h"

#include <cstdint>
#include <vector>

namespace vmcwm::finishing
{

class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate); // 1 to 64 channels, 16 Hz to 2 MHz (rounded to whole hertz)

    int numChannels() const noexcept { return channels; }
    double sampleRate() const noexcept { return rate; }

    // Any number of frames per call; the result does not depend on how the stream is cut.
    void push (const float* const* channelData, int frames);

    double integratedLufs() const;  // -HUGE_VAL for silence or a stream shorter than one 400 ms block
    double loudnessRangeLu() const; // 0 when it cannot be measured
    double truePeakDbtp() const;    // max over channels, never under the sample peak; -HUGE_VAL for silence
    double samplePeakDbfs() const;  // max over channels; -HUGE_VAL for silence
    double truePeakLinear() const;  // the same as amplitudes (1.0 is 0 dBTP)
    double samplePeakLinear() const;

    // The album's values over several meters, as if their streams were gated together.
    static double integratedLufs (const std::vector<const LoudnessMeter*>& meters);
    static double loudnessRangeLu (const std::vector<const LoudnessMeter*>& meters);

private:
    using Lanes = double __attribute__ ((vector_size (16))); // two channels' doubles

    static constexpr int gateSegments = 4;       // a 400 ms block, in 100 ms segments
    static constexpr int shortTermSegments = 30; // a 3 s block for the loudness range
    static constexpr int shortTermHop = 10;      // one 3 s block a second

    void filterAndSum (const float* const* channelData, int offset, int n) noexcept; // one pair only
    void filterRun (const float* const* channelData, int offset, int n) noexcept;
    void accumulateRun (int n) noexcept;
    void closeSegment();
    void openSegment (std::int64_t t) noexcept;
    std::int64_t chainStart (std::int64_t end, int window) const noexcept;
    double blockEnergy (std::int64_t end, int window, const Lanes* sums, int slots) const noexcept;
    Lanes* historyOf (int pair, std::int64_t seg) noexcept;
    const Lanes* historyOf (int pair, std::int64_t seg) const noexcept;

    int channels = 0;
    double rate = 0.0;
    int segmentFrames = 0;         // libebur128's 100 ms: (rate + 5) / 10 whole frames
    std::int64_t ringSegments = 0; // libebur128's ring of filtered frames, 3 s rounded up to whole segments
    int pairs = 0;                 // SSE2 registers holding the weighted channels, two each
    std::vector<int> laneChannel;  // the input channel of each lane; -1 for the unused half of the last pair
    std::vector<double> laneWeight;
    double b[5] {}, a[5] {};

    std::vector<Lanes> filterState; // v1..v4 of each pair
    std::vector<Lanes> history;     // filtered samples of the last 30 segments, per pair
    std::vector<Lanes> gateSums;    // per pair, the four 400 ms blocks that take the segment being filled
    std::vector<Lanes> shortSums;   // per pair, the three 3 s blocks that take it
    std::vector<float> silence;     // the input of an unused lane, one segment long
    std::int64_t segment = 0;       // index of the segment being filled
    int filled = 0;                 // frames in it

    std::vector<double> blockEnergies;     // every 400 ms block at or above -70 LUFS, in order
    std::vector<double> shortTermEnergies; // every 3 s block at or above -70 LUFS, in order
    std::vector<double> samplePeaks;
    TruePeakMeter truePeak;
};

} // namespace vmcwm::finishing
