/*
 * Runs the plug-in's processor over float buffers block by block, through one private routine that
 * copies the input into a stereo work buffer, processes it in place and copies the result out. The
 * processor carries its state from block to block, so a stream has to arrive in order, with the
 * flush after its last frame. The whole-signal route builds a chain of its own and drops the
 * latency itself, so it needs no separate flush.
 */
#include "ChainStream.h"

#include "PluginProcessor.h"

namespace vmcwm::render
{

ChainStream::ChainStream (const ProcessorSetup& setup, double sampleRate, int numChannels)
    : rate (sampleRate), channels (numChannels), io (2, blockSize)
{
    jassert (numChannels == 1 || numChannels == 2);
    // The processor is built, configured and prepared under this lock, and the destructor takes it
    // again to delete it.
    const std::scoped_lock lock (messageThreadRole());
    processor = std::make_unique<VerimountClearweaverMasteringProcessor>();
    configureProcessor (*processor, setup);
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->engine.setLevelMeters (false); // no display to feed
}

ChainStream::~ChainStream()
{
    processor->releaseResources();
    const std::scoped_lock lock (messageThreadRole());
    processor.reset();
}

void ChainStream::block (const float* const* in, juce::int64 inOffset, int n, float* const* out, juce::int64 outOffset,
                         int skip)
{
    // The last argument keeps the allocation when a block is shorter, while the processor still
    // sees exactly n samples.
    io.setSize (2, n, false, false, true);
    if (in == nullptr)
        io.clear();
    else
        for (int ch = 0; ch < 2; ++ch)
        {
            // Mono has only in[0], so the index stops there and both sides get the same samples;
            // the count below skips the duplicate. Copying before any output is written is what
            // lets `out` be `in`.
            const float* x = in[std::min (ch, channels - 1)] + inOffset;
            io.copyFrom (ch, 0, x, n);
            if (ch < channels)
                for (int i = 0; i < n; ++i)
                    nonFinite += std::isfinite (x[i]) ? 0 : 1;
        }
    processor->processBlock (io, midi);
    // A block lying wholly within the latency still has to be processed to move the chain on, but
    // leaves nothing to write.
    const int keep = n - skip;
    if (keep <= 0)
        return;
    if (channels == 1)
    {
        // Both channels carried the mono input; their mean is it, exactly, when they agree.
        const float* l = io.getReadPointer (0, skip);
        const float* r = io.getReadPointer (1, skip);
        float* m = out[0] + outOffset;
        for (int i = 0; i < keep; ++i)
            m[i] = 0.5f * (l[i] + r[i]);
    }
    else
        for (int ch = 0; ch < 2; ++ch)
            std::copy (io.getReadPointer (ch, skip), io.getReadPointer (ch, skip) + keep, out[ch] + outOffset);
}

void ChainStream::process (const float* const* in, float* const* out, juce::int64 frames)
{
    for (juce::int64 pos = 0; pos < frames; pos += blockSize)
        block (in, pos, static_cast<int> (std::min<juce::int64> (blockSize, frames - pos)), out, pos, 0);
}

void ChainStream::flush (float* const* out)
{
    for (juce::int64 pos = 0; pos < latency; pos += blockSize)
        block (nullptr, 0, static_cast<int> (std::min<juce::int64> (blockSize, latency - pos)), out, pos, 0);
}

void ChainStream::processWhole (const ProcessorSetup& setup, double sampleRate, int numChannels, const float* const* in,
                                float* const* out, juce::int64 frames, juce::int64* nonFinite)
{
    ChainStream chain (setup, sampleRate, numChannels);
    // Blocks as the renderer's: from the first frame on, the input padded with `latency` frames of
    // silence; each block's output lands `latency` frames earlier. A block that reaches past the
    // input's end is copied with its silence first.
    const juce::int64 total = frames + latency;
    std::vector<std::vector<float>> padded (static_cast<std::size_t> (numChannels),
                                            std::vector<float> (blockSize, 0.0f));
    std::vector<const float*> paddedPtrs (static_cast<std::size_t> (numChannels));
    for (juce::int64 pos = 0; pos < total; pos += blockSize)
    {
        const int n = static_cast<int> (std::min<juce::int64> (blockSize, total - pos));
        // With a latency of 128, 1000 frames and, say, blocks of 512: the first block skips 128
        // and writes 384 frames at 0; the second takes 488 input frames and 24 of silence and
        // writes 512 at 384; the third is 104 frames of silence, written at 896 to end at 1000.
        const auto skip = static_cast<int> (std::clamp<juce::int64> (latency - pos, 0, n));
        const auto fromInput = static_cast<int> (std::clamp<juce::int64> (frames - pos, 0, n));
        const float* const* source = in;
        juce::int64 offset = pos;
        if (fromInput < n)
        {
            for (std::size_t c = 0; c < padded.size(); ++c)
            {
                std::fill (padded[c].begin(), padded[c].end(), 0.0f);
                std::copy (in[c] + pos, in[c] + pos + fromInput, padded[c].begin());
                paddedPtrs[c] = padded[c].data();
            }
            source = paddedPtrs.data();
            offset = 0;
        }
        chain.block (source, offset, n, out, pos + skip - latency, skip);
    }
    if (nonFinite != nullptr)
        *nonFinite = chain.nonFiniteSamples();
}

} // namespace vmcwm::render
