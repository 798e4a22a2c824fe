/*
 * Feeds pushed audio to two meters, a libebur128 state and truePeak, and works the readings out
 * from them on request. push interleaves the separate channels through a fixed scratch buffer,
 * since libebur128 takes interleaved frames. Single-stream readings query one state, while the
 * static overloads gather the states of several meters and have libebur128 gate them together. A
 * failed query comes back as the silent or zero reading, not as an error.
 */
#include "LoudnessMeter.h"

#include <algorithm>
#include <cmath>
#include <ebur128.h>
#include <stdexcept>

namespace vmcwm::finishing
{

namespace
{
    constexpr int chunkFrames = 4096;

    double toDb (double linear) { return linear > 0.0 ? 20.0 * std::log10 (linear) : -HUGE_VAL; }

    // `get` is a plain function pointer, so only captureless lambdas fit; the static members write
    // them because `state` is private. Null meters are skipped, so a list of nulls gives an empty
    // result, which the callers test before handing data() to libebur128.
    std::vector<ebur128_state*> statesOf (const std::vector<const LoudnessMeter*>& meters,
                                          ebur128_state* (*get) (const LoudnessMeter&))
    {
        std::vector<ebur128_state*> states;
        for (const auto* m : meters)
            if (m != nullptr)
                states.push_back (get (*m));
        return states;
    }
} // namespace

// Sole owner of the libebur128 handle. Copying is deleted because two owners would destroy the
// same handle twice.
struct LoudnessMeter::State
{
    ebur128_state* st = nullptr;
    State (const State&) = delete;
    State& operator= (const State&) = delete;
    explicit State (ebur128_state* s) : st (s) {}
    ~State() { ebur128_destroy (&st); }
};

namespace
{
    // Called from the initialiser list, where `channels` comes first, so bad arguments throw
    // before truePeak is built from them. The negated comparison also turns NaN away.
    int checkedChannels (int numChannels, double sampleRate)
    {
        if (numChannels < 1 || ! (sampleRate >= 1.0) || sampleRate > 2.0e6)
            throw std::invalid_argument ("LoudnessMeter: channel count or sample rate out of range");
        return numChannels;
    }
} // namespace

LoudnessMeter::LoudnessMeter (int numChannels, double sampleRate)
    : channels (checkedChannels (numChannels, sampleRate)), rate (sampleRate), truePeak (numChannels, sampleRate)
{
    // Opened without the true-peak mode, whose oversampling of every sample cost half a render: truePeak reads
    // the same figure.
    auto* st = ebur128_init (static_cast<unsigned> (numChannels), static_cast<unsigned long> (std::lround (sampleRate)),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
    if (st == nullptr)
        throw std::runtime_error ("LoudnessMeter: libebur128 could not be initialised");
    state = std::make_unique<State> (st);
    interleaved.resize (static_cast<std::size_t> (chunkFrames * numChannels));
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
LoudnessMeter::~LoudnessMeter() = default;
LoudnessMeter::LoudnessMeter (LoudnessMeter&&) noexcept = default;
LoudnessMeter& LoudnessMeter::operator= (LoudnessMeter&&) noexcept = default;

void LoudnessMeter::push (const float* const* channelData, int frames)
{
    for (int done = 0; done < frames;)
    {
        // 9000 frames go in as 4096, 4096 and 808, so `interleaved` never has to grow.
        const int n = std::min (chunkFrames, frames - done);
        for (int c = 0; c < channels; ++c)
        {
            const float* src = channelData[c] + done;
            float* dst = interleaved.data() + c;
            for (int i = 0; i < n; ++i)
                dst[static_cast<std::size_t> (i * channels)] = src[i];
        }
        ebur128_add_frames_float (state->st, interleaved.data(), static_cast<std::size_t> (n));
        done += n;
    }
    truePeak.push (channelData, frames);
}

double LoudnessMeter::integratedLufs() const
{
    double out = -HUGE_VAL;
    return ebur128_loudness_global (state->st, &out) == EBUR128_SUCCESS ? out : -HUGE_VAL;
}

double LoudnessMeter::loudnessRangeLu() const
{
    double out = 0.0;
    return ebur128_loudness_range (state->st, &out) == EBUR128_SUCCESS && std::isfinite (out) ? out : 0.0;
}

// Interpolated points can all read lower than the samples themselves, so the larger figure is
// kept.
double LoudnessMeter::truePeakLinear() const { return std::max (truePeak.peakLinear(), samplePeakLinear()); }

double LoudnessMeter::samplePeakLinear() const
{
    double peak = 0.0;
    for (int c = 0; c < channels; ++c)
    {
        double v = 0.0;
        if (ebur128_sample_peak (state->st, static_cast<unsigned> (c), &v) == EBUR128_SUCCESS)
            peak = std::max (peak, v);
    }
    return peak;
}

double LoudnessMeter::truePeakDbtp() const { return toDb (truePeakLinear()); }
double LoudnessMeter::samplePeakDbfs() const { return toDb (samplePeakLinear()); }

double LoudnessMeter::integratedLufs (const std::vector<const LoudnessMeter*>& meters)
{
    auto states = statesOf (meters, [] (const LoudnessMeter& m) { return m.state->st; });
    double out = -HUGE_VAL;
    if (states.empty() || ebur128_loudness_global_multiple (states.data(), states.size(), &out) != EBUR128_SUCCESS)
        return -HUGE_VAL;
    return out;
}

double LoudnessMeter::loudnessRangeLu (const std::vector<const LoudnessMeter*>& meters)
{
    auto states = statesOf (meters, [] (const LoudnessMeter& m) { return m.state->st; });
    double out = 0.0;
    if (states.empty() || ebur128_loudness_range_multiple (states.data(), states.size(), &out) != EBUR128_SUCCESS ||
        ! std::isfinite (out))
        return 0.0;
    return out;
}

} // namespace vmcwm::finishing
