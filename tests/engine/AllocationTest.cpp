// The audio path must never allocate: every global allocation made while `counting` is set is
// counted, over long renders with settings that move between blocks.

#include "EngineTestSupport.h"
#include "RestorationEngine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
} // namespace

void* operator new (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

using namespace vmcwm;

TEST (AudioThread, ProcessingNeverAllocates)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        EngineSettings settings;
        RestorationEngine engine;
        engine.setSettings (settings);
        engine.prepare (rate, 512);
        auto input = test::testSignal (static_cast<std::size_t> (rate) * 6, rate);

        std::size_t pos = 0;
        int block = 0;
        allocations = 0;
        counting = true;
        while (pos + 512 <= input.size())
        {
            // Relayouts, the grid switched off and on and between its modes, bypass and delta: all
            // between blocks.
            settings.grid.gridF0 = (block / 40) % 3;
            settings.grid.gridFixedBandwidth = (block / 25) % 2 == 0;
            settings.grid.gridOn = block % 97 != 0;
            settings.grid.gridMode = (block / 60) % 2 == 0 ? gridModeCut : gridModeSubtract;
            settings.bypass = block % 53 == 0;
            settings.deltaListen = block % 31 == 0;
            engine.setSettings (settings);
            float* channels[2] = { input.left.data() + pos, input.right.data() + pos };
            engine.process (channels, 512);
            pos += 512;
            ++block;
        }
        counting = false;
        EXPECT_EQ (allocations.load(), 0) << rate;
    }

    // The counter does count.
    counting = true;
    auto* probe = new int (3);
    counting = false;
    delete probe;
    EXPECT_EQ (allocations.load(), 1);
}
