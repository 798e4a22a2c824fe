#include "GridAnalysis.h"

#include <algorithm>
#include <cmath>

namespace vmcwm::analysis
{

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr double maximumBinHz = 3.0;
    constexpr double lowestHz = 20.0;

    std::int32_t frameSizeFor (double sampleRate)
    {
        const double rate = std::clamp (std::isfinite (sampleRate) ? sampleRate : 48000.0, 8000.0, 768000.0);
        std::int32_t n = 2;
        while (rate / n > maximumBinHz)
            n *= 2;
        return n;
    }

    double median (std::vector<double>& values)
    {
        const auto mid = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
        std::nth_element (values.begin(), mid, values.end());
        if (values.size() % 2 != 0)
            return *mid;
        return 0.5 * (*mid + *std::max_element (values.begin(), mid));
    }
} // namespace

GridAnalyser::GridAnalyser (double sampleRate, int numChannels)
    : rate (sampleRate), channels (std::max (numChannels, 1)), size (frameSizeFor (sampleRate)), hop (size / 4)
{
    const auto n = static_cast<std::size_t> (size);
    fft.setup (size);
    window.resize (n);
    for (std::size_t i = 0; i < n; ++i)
        window[i] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * static_cast<double> (i) / size));
    ring.assign (n, 0.0f);
    frame.resize (n);
    power.resize (n / 2);

    // A full-scale sine's Hann-windowed frame holds N^2 * 0.5 * 3/8 / 2 in the half spectrum (Parseval).
    silencePower = 0.09375 * static_cast<double> (size) * size * std::pow (10.0, silenceFloorDb / 10.0);

    if (! (rate > 0.0) || ! std::isfinite (rate))
        return;
    const double binHz = rate / size;
    const double top = std::min (maximumHarmonicHz, 0.45 * rate);
    bandLow = std::max (1, static_cast<std::int32_t> (std::lround (lowestHz / binHz)));
    bandHigh = std::max (bandLow, static_cast<std::int32_t> (std::lround (top / binHz)));
    for (std::size_t c = 0; c < gridCandidates.size(); ++c)
    {
        const double f0 = gridCandidates[c].frequencyHz;
        // Positions m f0 / 2 for m = 1, 2, ...: harmonic h is m = 2h, its neighbours m = 2h -+ 1.
        const std::size_t first = positions.size();
        for (int m = 1; m * f0 / 2.0 <= top; ++m)
            positions.push_back ({ std::clamp (static_cast<std::int32_t> (std::lround (m * f0 / 2.0 / binHz)), 1,
                                               size / 2 - 2) }); // in range unless the rate is absurd
        const std::size_t count = positions.size() - first;
        for (std::size_t m = 2; m + 1 <= count; m += 2)
        {
            const auto h = m / 2;
            if (c == 2 && h % 4 == 0) // 86.13 Hz: harmonics 4h are the 344.53 Hz grid's
                continue;
            harmonics[c].push_back ({ first + m - 1, first + m - 2, first + m });
        }
    }
}

void GridAnalyser::push (const float* const* in, int frames)
{
    const float scale = 1.0f / static_cast<float> (channels);
    const auto n = ring.size();
    // In runs that neither wrap the ring nor pass a frame boundary, so the loop is a plain sweep.
    for (int i = 0; i < frames;)
    {
        const int run = static_cast<int> (std::min<std::int64_t> (
            { frames - i, hop - sinceFrame, static_cast<std::int64_t> (n - ringPos) }));
        float* out = ring.data() + ringPos;
        for (int j = 0; j < run; ++j)
        {
            float x = 0.0f;
            for (int c = 0; c < channels; ++c)
                x += in[c][i + j];
            x *= scale;
            if (! std::isfinite (x))
            {
                x = 0.0f;
                lastNonFinite = pushed + j;
            }
            out[j] = x;
        }
        i += run;
        pushed += run;
        sinceFrame += run;
        ringPos += static_cast<std::size_t> (run);
        if (ringPos == n)
            ringPos = 0;
        if (sinceFrame == hop)
        {
            sinceFrame = 0;
            // Frames holding a NaN or Inf sample are skipped whole.
            if (pushed >= size && lastNonFinite < pushed - size)
                analyseFrame();
        }
    }
}

void GridAnalyser::analyseFrame()
{
    // The ring from its oldest sample: [ringPos, n) then [0, ringPos).
    const auto n = ring.size(), older = n - ringPos;
    for (std::size_t i = 0; i < older; ++i)
        frame[i] = window[i] * ring[ringPos + i];
    for (std::size_t i = older; i < n; ++i)
        frame[i] = window[i] * ring[i - older];
    fft.powerSpectrum (frame.data(), power.data());

    double band = 0.0;
    for (auto k = static_cast<std::size_t> (bandLow); k <= static_cast<std::size_t> (bandHigh); ++k)
        band += static_cast<double> (power[k]);
    if (! (band > silencePower) || ! std::isfinite (band))
        return;
    const double weight = 1.0 / band;
    for (auto& p : positions)
    {
        const auto k = static_cast<std::size_t> (p.bin);
        p.sum += weight * static_cast<double> (power[k - 1] + power[k] + power[k + 1]);
    }
    ++spectra;
}

GridAnalysisResult GridAnalyser::finish()
{
    GridAnalysisResult result;
    result.analysedSeconds = rate > 0.0 && std::isfinite (rate) ? static_cast<double> (pushed) / rate : 0.0;
    result.spectra = spectra;
    for (std::size_t c = 0; c < harmonics.size(); ++c)
        result.harmonics[c] = static_cast<int> (harmonics[c].size());

    if (! (rate > 0.0) || ! std::isfinite (rate))
    {
        result.note = "no valid sample rate";
        return result;
    }
    if (result.analysedSeconds < minimumSeconds)
    {
        result.note = "too short: under 1 s";
        return result;
    }
    if (spectra == 0)
    {
        result.note = "silent";
        return result;
    }

    // Each frame's band sums to 1, so a position under 1e-12 of it per frame is float rounding, not
    // signal: floored there, empty bands read as equal rather than as arbitrary ratios.
    const double floor = 1e-12 * spectra;
    const auto level = [&] (std::size_t i) { return 10.0 * std::log10 (positions[i].sum + floor); };
    std::vector<double> d;
    for (std::size_t c = 0; c < harmonics.size(); ++c)
    {
        d.clear();
        for (const auto& h : harmonics[c])
            d.push_back (level (h.on) - 0.5 * (level (h.below) + level (h.above)));
        if (d.empty())
            continue;
        const double m = median (d);
        for (auto& v : d)
            v = std::abs (v - m);
        result.scoreDb[c] = m;
        result.uncertaintyDb[c] = 1.2533 * 1.4826 * median (d) / std::sqrt (static_cast<double> (d.size()));
    }

    // Candidates clear of their required score, the highest score among them picked.
    std::array<double, 3> excess {};
    for (std::size_t c = 0; c < excess.size(); ++c)
        excess[c] = result.scoreDb[c] - requiredScoreDb (result.uncertaintyDb[c]);
    const auto index = [] (int c) { return static_cast<std::size_t> (c); };
    for (int c = 0; c < 3; ++c)
        if (excess[index (c)] >= 0.0 &&
            (result.detected == noGrid || result.scoreDb[index (c)] > result.scoreDb[index (result.detected)]))
            result.detected = c;
    if (result.detected == noGrid)
    {
        // The runner-up is the highest score, as when a grid is found; the margin is how far the
        // candidate nearest to its own threshold (which depends on its uncertainty) fell short.
        result.marginDb = HUGE_VAL;
        for (int c = 0; c < 3; ++c)
        {
            if (result.runnerUp == noGrid || result.scoreDb[index (c)] > result.scoreDb[index (result.runnerUp)])
                result.runnerUp = c;
            result.marginDb = std::min (result.marginDb, -excess[index (c)]);
        }
        return result;
    }
    for (int c = 0; c < 3; ++c)
        if (c != result.detected &&
            (result.runnerUp == noGrid || result.scoreDb[index (c)] > result.scoreDb[index (result.runnerUp)]))
            result.runnerUp = c;
    result.marginDb = std::min (excess[index (result.detected)],
                                result.scoreDb[index (result.detected)] - result.scoreDb[index (result.runnerUp)]);
    return result;
}

} // namespace vmcwm::analysis
