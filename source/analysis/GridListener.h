#pragma once

// Which grid the music being played carries, measured live. The audio thread only hands its input
// over (the mid signal into a lock-free ring: a copy per block, no allocation, no lock); a second
// thread drains the ring into the grid analysis (GridAnalysis.h) and, every windowSeconds of music,
// publishes what the last window carries. A ring that overflows (the draining thread stalled)
// loses that window: the next starts afresh. JUCE-free.

#include "GridAnalysis.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vmcwm::analysis
{

class GridListener
{
public:
    static constexpr double windowSeconds = 6.0;
    static constexpr double ringSeconds = 2.0;

    struct Reading
    {
        int heard = noGrid;        // index into gridCandidates, or noGrid
        float scoreDb = 0.0f;      // the heard grid's score; with none, the best candidate's
        std::uint32_t windows = 0; // readings published so far: 0 means nothing heard yet
    };

    // Sizes the ring for `sampleRate` and forgets everything. Not while write() may run; update()
    // may (a host may prepare on its own thread while the draining thread drains).
    void prepare (double sampleRate);

    // Audio thread: stereo input, `frames` of it.
    void write (const float* left, const float* right, int frames) noexcept;

    // The draining thread: analyses what was written since the last call; true when a new reading
    // was published by this call.
    bool update();

    // Any thread.
    Reading latest() const noexcept;

private:
    std::mutex drain; // prepare() against update(); never taken by write()
    double rate = 48000.0;
    std::vector<float> ring;
    std::size_t mask = 0;
    std::atomic<std::uint64_t> written { 0 }; // frames written, ever (the audio thread's)
    std::uint64_t read = 0;                   // frames drained (the draining thread's)
    std::vector<float> chunk;
    std::unique_ptr<GridAnalyser> analyser;
    std::int64_t analysed = 0, windowFrames = 0;

    std::atomic<int> heard { noGrid };
    std::atomic<float> score { 0.0f };
    std::atomic<std::uint32_t> windows { 0 };
};

} // namespace vmcwm::analysis
