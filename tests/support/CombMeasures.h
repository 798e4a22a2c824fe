#pragma once

// How well a process took a grid comb out of music, measured against the clean music it was added
// to (tests/support/SyntheticMusic.h). Free of JUCE. Four measures:
//  - comb left: the energy of (output - clean) on the grid's harmonic bins over that of
//    (corrupted - clean), in dB: -inf = all gone, 0 = untouched;
//  - off-grid change: the mean over the gaps between harmonics (the middle half of each gap,
//    20 Hz .. 0.45 fs) of |10 log10 (output power / clean power)|, in dB: music changed beside
//    the lines;
//  - comb score: the grid analysis's score of the output minus that of the clean music: < 0 a
//    hole dug, > 0 comb left;
//  - error on the harmonic bins: the energy of (output - clean) on the grid's harmonic bins over
//    the clean music's energy on the same bins, in dB: comb left and music damaged under the lines
//    together, against the music that was there (0 dB: an error as loud as the music itself).
// Spectra are Welch sums of Hann frames of 16384 points (2.7 / 2.9 Hz bins at 44.1 / 48 kHz), hop
// N/2; harmonic bins are the five nearest each harmonic.

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Fft.h"
#include "GridAnalysis.h"
#include "SyntheticMusic.h"

namespace vmcwm::test
{

struct CombMeasures
{
    double combLeftDb = 0.0;
    double offGridChangeDb = 0.0;
    double scoreChangeDb = 0.0;
    double harmonicErrorDb = 0.0;
};

namespace combmeasures
{
    constexpr std::int32_t size = 16384;

    // Welch power sum of (a - b) (b may be null), both channels summed; bins 0 .. N/2 - 1.
    inline std::vector<double> powerSum (const StereoBuffer& a, const StereoBuffer* b)
    {
        Fft fft;
        fft.setup (size);
        const auto n = static_cast<std::size_t> (size);
        std::vector<float> window (n), frame (n), power (n / 2);
        for (std::size_t i = 0; i < n; ++i)
            window[i] = static_cast<float> (0.5 - 0.5 * std::cos (synthetic::twoPi * static_cast<double> (i) / size));
        std::vector<double> sum (n / 2, 0.0);
        for (std::size_t start = 0; start + n <= a.frames(); start += n / 2)
            for (int c = 0; c < 2; ++c)
            {
                const auto& x = c == 0 ? a.left : a.right;
                const std::vector<float>* y = b == nullptr ? nullptr : (c == 0 ? &b->left : &b->right);
                for (std::size_t i = 0; i < n; ++i)
                    frame[i] = window[i] * (x[start + i] - (y != nullptr ? (*y)[start + i] : 0.0f));
                fft.powerSpectrum (frame.data(), power.data());
                for (std::size_t k = 0; k < n / 2; ++k)
                    sum[k] += power[k];
            }
        return sum;
    }

    inline double score (const StereoBuffer& b, int candidate)
    {
        analysis::GridAnalyser analyser (b.sampleRate, 2);
        std::array<const float*, 2> holder;
        analyser.push (b.channels (holder), static_cast<int> (b.frames()));
        return analyser.finish().scoreDb[static_cast<std::size_t> (candidate)];
    }
} // namespace combmeasures

// `candidate` indexes analysis::gridCandidates; `topHz` the comb's highest line.
inline CombMeasures measureComb (const StereoBuffer& clean, const StereoBuffer& corrupted, const StereoBuffer& output,
                                 int candidate, double topHz = 20000.0)
{
    using namespace combmeasures;
    const double fs = clean.sampleRate, f0 = analysis::gridCandidates[static_cast<std::size_t> (candidate)].frequencyHz;
    const double binHz = fs / size, top = std::min (topHz, 0.45 * fs);
    const auto errIn = powerSum (corrupted, &clean), errOut = powerSum (output, &clean);
    const auto pClean = powerSum (clean, nullptr), pOut = powerSum (output, nullptr);

    double on = 0.0, onIn = 0.0, onClean = 0.0;
    for (int h = 1; h * f0 <= top; ++h)
    {
        const auto k = static_cast<std::size_t> (std::lround (h * f0 / binHz));
        for (std::size_t b = k - 2; b <= k + 2 && b < errIn.size(); ++b)
        {
            on += errOut[b];
            onIn += errIn[b];
            onClean += pClean[b];
        }
    }
    CombMeasures m;
    m.combLeftDb = onIn > 0.0 ? 10.0 * std::log10 (std::max (on, 1e-30) / onIn) : 0.0;
    m.harmonicErrorDb = onClean > 0.0 ? 10.0 * std::log10 (std::max (on, 1e-30) / onClean) : 0.0;

    double change = 0.0;
    int gaps = 0;
    for (int h = 0; (h + 1) * f0 <= top; ++h)
    {
        const double from = std::max (20.0, (h + 0.25) * f0), to = (h + 0.75) * f0;
        double sc = 0.0, so = 0.0;
        for (auto b = static_cast<std::size_t> (std::ceil (from / binHz)); b * binHz <= to; ++b)
        {
            sc += pClean[b];
            so += pOut[b];
        }
        if (sc > 0.0 && so > 0.0)
        {
            change += std::abs (10.0 * std::log10 (so / sc));
            ++gaps;
        }
    }
    m.offGridChangeDb = gaps > 0 ? change / gaps : 0.0;
    m.scoreChangeDb = score (output, candidate) - score (clean, candidate);
    return m;
}

} // namespace vmcwm::test
