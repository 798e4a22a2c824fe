#pragma once

// Loudness per ITU-R BS.1770 and EBU R128 as libebur128 measures it: integrated loudness, loudness
// range, true peak and sample peak of a stream, and the album's values over several streams.
// Loudness, range and sample peak come from libebur128 itself; the true peak from TruePeakMeter,
// which reads what libebur128's true-peak mode reads for a fraction of that mode's cost.
// Channels follow libebur128's default map (left, right, centre, unused, left and right surround):
// a mono stream is one front channel of weight 1, so it reads 3.01 LU under the same signal on
// both channels of a stereo stream.

#include "TruePeakMeter.h"

#include <memory>
#include <vector>

namespace vmcwm::finishing
{

class LoudnessMeter
{
public:
    LoudnessMeter (int numChannels, double sampleRate);
    ~LoudnessMeter();
    LoudnessMeter (LoudnessMeter&&) noexcept;
    LoudnessMeter& operator= (LoudnessMeter&&) noexcept;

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
    struct State; // libebur128's state, whose type is an unnamed struct and cannot be declared here
    std::unique_ptr<State> state;
    int channels = 0;
    double rate = 0.0;
    std::vector<float> interleaved; // scratch sized once: push allocates nothing
    TruePeakMeter truePeak;
};

} // namespace vmcwm::finishing
