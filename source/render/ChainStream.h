#pragma once

#include "RenderJob.h"
#include "RestorationEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace vmcwm::render
{

// The plug-in's processor driven over buffers as a host drives it, in blocks of blockSize:
// one processor of its own, configured once. Mono goes through as a stereo pair and comes back as
// the mean of the pair (the mono signal itself while the channels agree).
class ChainStream
{
public:
    ChainStream (const ProcessorSetup& setup, double sampleRate, int numChannels);
    ~ChainStream();
    ChainStream (const ChainStream&) = delete;
    ChainStream& operator= (const ChainStream&) = delete;

    static constexpr int latency = vmcwm::RestorationEngine::latencySamples;

    // As in a host: `frames` out for `frames` in, `latency` frames behind. `out` may be `in`.
    void process (const float* const* in, float* const* out, juce::int64 frames);
    // The last `latency` frames of the stream: the chain flushed with silence.
    void flush (float* const* out);

    // A whole signal through a fresh chain, as the renderer renders a file: the latency taken off
    // the front and flushed out at the end, so `out` has the input's length and lines up with it.
    // The blocks fall where the renderer's do. `out` may be `in`.
    static void processWhole (const ProcessorSetup& setup, double sampleRate, int numChannels, const float* const* in,
                              float* const* out, juce::int64 frames, juce::int64* nonFinite = nullptr);

    juce::int64 nonFiniteSamples() const noexcept { return nonFinite; }
    int numChannels() const noexcept { return channels; }
    double sampleRate() const noexcept { return rate; }

private:
    // One block of at most blockSize frames; `in` null for silence. Output frames written from
    // `skip` on, to out[ch] + outOffset.
    void block (const float* const* in, juce::int64 inOffset, int n, float* const* out, juce::int64 outOffset,
                int skip);

    std::unique_ptr<VerimountClearweaverMasteringProcessor> processor;
    double rate;
    int channels;
    juce::AudioBuffer<float> io;
    juce::MidiBuffer midi;
    juce::int64 nonFinite = 0;
};

} // namespace vmcwm::render
