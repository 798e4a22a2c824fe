/*
 * Folds stereo input into mid samples in a power-of-two ring on one thread, and on another drains
 * that ring through a GridAnalyser in windows of windowFrames. The written and read counters are
 * running frame counts, masked only when indexing, so their difference is the backlog. Until
 * prepare has run, write and update return without doing anything. Each finished window gets a new
 * analyser, so nothing carries over into the next.
 */
#include "GridListener.h"

#include <algorithm>
#include <cmath>

namespace vmcwm::analysis
{

void GridListener::prepare (double sampleRate)
{
    const std::lock_guard<std::mutex> lock (drain);
    rate = std::isfinite (sampleRate) && sampleRate >= 8000.0 ? sampleRate : 8000.0;
    // The smallest power of two that holds ringSeconds, so that mask can wrap indices: at 48 kHz,
    // 96000 frames round up to 131072.
    std::size_t size = 1;
    while (static_cast<double> (size) < ringSeconds * std::min (rate, 768000.0))
        size *= 2;
    ring.assign (size, 0.0f);
    mask = size - 1;
    chunk.resize (4096);
    written.store (0);
    read = 0;
    windowFrames = static_cast<std::int64_t> (windowSeconds * rate);
    analyser = std::make_unique<GridAnalyser> (rate, 1);
    analysed = 0;
    heard.store (noGrid);
    score.store (0.0f);
    windows.store (0);
}

void GridListener::write (const float* left, const float* right, int frames) noexcept
{
    if (ring.empty() || left == nullptr || right == nullptr || frames <= 0)
        return;
    auto position = written.load (std::memory_order_relaxed);
    for (int i = 0; i < frames; ++i)
        ring[static_cast<std::size_t> (position + static_cast<std::uint64_t> (i)) & mask] = 0.5f * (left[i] + right[i]);
    // Storing the count after the samples, with release, pairs with the acquire in update, which
    // then sees the samples below the count it loads.
    written.store (position + static_cast<std::uint64_t> (frames), std::memory_order_release);
}

bool GridListener::update()
{
    const std::lock_guard<std::mutex> lock (drain);
    if (analyser == nullptr)
        return false;
    bool published = false;
    const auto end = written.load (std::memory_order_acquire);
    // Frames the audio thread may have overwritten meanwhile are lost: the window starts again after
    // them (half the ring is kept as a margin for what it writes while this drains).
    if (end - read > ring.size() / 2)
    {
        read = end - ring.size() / 2;
        analyser = std::make_unique<GridAnalyser> (rate, 1);
        analysed = 0;
    }
    while (read < end)
    {
        // Capped at what the window still lacks, so it ends on exactly windowFrames (288000 at 48
        // kHz) and the remaining backlog opens the next.
        const auto n = static_cast<int> (std::min<std::uint64_t> (
            { end - read, chunk.size(), static_cast<std::uint64_t> (windowFrames - analysed) }));
        for (int i = 0; i < n; ++i)
            chunk[static_cast<std::size_t> (i)] =
                ring[static_cast<std::size_t> (read + static_cast<std::uint64_t> (i)) & mask];
        const float* channel = chunk.data();
        analyser->push (&channel, n);
        read += static_cast<std::uint64_t> (n);
        analysed += n;
        if (analysed >= windowFrames)
        {
            const auto result = analyser->finish();
            // A silent window has neither index, so its score is published as 0.
            const int best = result.detected != noGrid ? result.detected : result.runnerUp;
            heard.store (result.detected);
            score.store (best != noGrid ? static_cast<float> (result.scoreDb[static_cast<std::size_t> (best)]) : 0.0f);
            windows.fetch_add (1);
            published = true;
            analyser = std::make_unique<GridAnalyser> (rate, 1);
            analysed = 0;
        }
    }
    return published;
}

GridListener::Reading GridListener::latest() const noexcept { return { heard.load(), score.load(), windows.load() }; }

} // namespace vmcwm::analysis
