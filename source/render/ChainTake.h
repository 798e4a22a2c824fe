#pragma once

#include "RenderJob.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace vmcwm::render
{

// The chain's compensated output of one file, kept so that what follows the chain (the loudness
// search's trials, the finishing and the written file) replays it instead of running the chain
// again: one run of the chain per file, the same samples each time.
//
// A song is kept in memory. A take longer than memorySeconds, or one that would take the process's
// takes past memoryBudgetBytes (an album's files are all kept until every gain is known), goes to a
// temporary file beside the output instead: made without a name (O_TMPFILE), or unlinked the moment
// it is made, so that no exit path, not even a killed process, leaves it behind.
class ChainTake
{
public:
    static constexpr double memorySeconds = 600.0;
    static constexpr std::int64_t memoryBudgetBytes = std::int64_t { 768 } << 20;

    ChainTake() = default;
    ~ChainTake();
    ChainTake (const ChainTake&) = delete;
    ChainTake& operator= (const ChainTake&) = delete;

    // Room for `frames` frames of `channels` channels at `sampleRate`; a temporary file, when one is
    // needed, goes into `directory`. False with `error` set when that file cannot be made.
    bool open (int channels, juce::int64 frames, double sampleRate, const juce::File& directory, juce::String& error);

    // Appends the first `frames` frames of `block`. An error (a full disk) or empty.
    juce::String append (const juce::AudioBuffer<float>& block, int frames);

    // Hands the kept frames to `sink` in blocks of blockSize, in order; stops at the sink's first
    // error, or at `cancel` ("interrupted"). `afterBlock` (optional) hears the frames handed so far.
    using Sink = std::function<juce::String (const juce::AudioBuffer<float>& block, int frames)>;
    juce::String replay (const Sink& sink, const std::atomic<bool>& cancel,
                         const std::function<void (juce::int64 framesDone)>& afterBlock = {}) const;

    bool inFile() const noexcept { return fd >= 0; }
    juce::int64 frames() const noexcept { return kept; }
    int numChannels() const noexcept { return channels; }

    // The chain's own figures of this file, as its run left them in a report (levels, bands, cap,
    // purity, the repair), the input's grid analysis when that run made it, and the output's loudness.
    FileReport chain;
    std::optional<analysis::GridAnalysisResult> inputGrid;
    LoudnessFigures measured; // of the kept output itself

    // Tests only: every take goes to a file; appends to a file past `bytes` fail as on a full disk
    // (-1: never).
    static void keepInFileForTesting (bool always) noexcept;
    static void failWritesAfterForTesting (long long bytes) noexcept;

private:
    void release() noexcept;

    int channels = 0;
    juce::int64 capacity = 0, kept = 0;
    std::vector<float> memory; // interleaved
    std::int64_t reservedBytes = 0;
    int fd = -1;
    juce::File directoryUsed;
    mutable std::vector<float> scratch; // interleaved frames on their way to or from the file
};

} // namespace vmcwm::render
