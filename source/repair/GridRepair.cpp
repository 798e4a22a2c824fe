#include "GridRepair.h"

#include "CombModel.h"

#include <algorithm>
#include <cmath>

namespace vmcwm::repair
{

namespace
{
    using comb::twoPi;
    // With harmonics 8 bins apart, a line takes offsets -2 to 2 and the half-way power offsets 3
    // to 5, so the two never share a bin and the next line starts at 6.
    constexpr int minimumBinsPerGrid = 8;

    // Doubles from 2 and stops at 2^24, so a huge n gets a smaller result than asked. For example
    // 0.1 s at 44100 Hz is 4410 samples, which gives 8192.
    std::int32_t powerOfTwoAtLeast (double n)
    {
        std::int32_t p = 2;
        while (p < n && p < (1 << 24))
            p *= 2;
        return p;
    }
} // namespace

double RepairStats::removedDb() const
{
    return removedEnergy > 0.0 && inputEnergy > 0.0 ? 10.0 * std::log10 (removedEnergy / inputEnergy) : -HUGE_VAL;
}

GridRepair::GridRepair (double sampleRate, int numChannels, double gridHz, std::int64_t totalFrames,
                        const RepairOptions& options)
    : rate (sampleRate), channels (std::clamp (numChannels, 1, 2)), f0 (gridHz), total (totalFrames), opts (options)
{
    if (! (rate > 0.0) || ! std::isfinite (rate) || ! (f0 > 0.0) || ! std::isfinite (f0) || ! (opts.amount > 0.0))
        return;

    size = powerOfTwoAtLeast (std::max (opts.frameSeconds * rate, minimumBinsPerGrid * rate / f0));
    hop = size / 4;
    statistics.frameSize = size;
    if (total >= 0 && total < size)
        return; // too short to tell a line from the music under it

    const double binsPerGrid = f0 * size / rate;
    if (binsPerGrid < binsPerHarmonic + 1)
        return;
    const double top = opts.topHz > 0.0 ? std::min (opts.topHz, 0.48 * rate) : 0.48 * rate;
    for (int h = 1; h * f0 <= top; ++h)
    {
        const double centre = h * binsPerGrid;
        Harmonic k;
        k.firstBin = static_cast<std::int32_t> (std::lround (centre)) - binsPerHarmonic / 2;
        k.halfWayBin = static_cast<std::int32_t> (std::lround (centre + 0.5 * binsPerGrid));
        if (k.firstBin < 1 || k.halfWayBin + 1 >= size / 2)
            break;
        k.cyclesPerHop = comb::cyclesPerHop (h, f0, hop, rate);
        harmonics.push_back (k);
    }
    if (harmonics.empty())
        return;
    statistics.harmonics = static_cast<int> (harmonics.size());

    // Triangular weights over 2 * span + 1 frames: a box of `boxFrames` run twice.
    const double hopSeconds = hop / rate;
    boxFrames = std::max (1, static_cast<std::int32_t> (std::lround (0.5 * opts.averagingSeconds / hopSeconds)) + 1);
    span = boxFrames - 1;
    if (opts.spliceThreshold > 0.0)
    {
        // 1.5 s each side tells a splice at -35 dB lines; a side of 0.5 s is the least tested.
        sideFrames = std::max (8, static_cast<std::int32_t> (std::lround (1.5 / hopSeconds)));
        fewestSideFrames = std::max (4, static_cast<std::int32_t> (std::lround (0.5 / hopSeconds)));
        searchDelay = sideFrames - 1;
        accumulateDelay = sideFrames + peakFrames + besideFrames;
    }
    latency = static_cast<std::int64_t> (span + accumulateDelay) * hop + size;

    const auto n = static_cast<std::size_t> (size);
    fft.setup (size);
    window.resize (n);
    for (std::size_t i = 0; i < n; ++i)
        window[i] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * static_cast<double> (i) / size));
    re.resize (n);
    im.resize (n);

    ringSize = static_cast<std::size_t> (powerOfTwoAtLeast (static_cast<double> (latency + size + 1)));
    input.assign (static_cast<std::size_t> (channels), std::vector<float> (ringSize, 0.0f));
    correction.assign (static_cast<std::size_t> (channels), std::vector<float> (ringSize, 0.0f));

    perFrame = static_cast<std::size_t> (channels) * harmonics.size() * binsPerHarmonic;
    historySlots = static_cast<std::size_t> (std::max (boxFrames + accumulateDelay, 2 * sideFrames)) + 1;
    boxSlots = static_cast<std::size_t> (boxFrames) + 1;
    turned.assign (historySlots * perFrame, {});
    halfWay.assign (historySlots * harmonics.size(), 0.0);
    present.assign (historySlots, 0.0);
    stretchOf.assign (historySlots, 0);
    nextStretchOf.assign (historySlots, -1);
    startStretch (stretches[0], 0);
    if (opts.spliceThreshold > 0.0)
    {
        beforeSum.assign (perFrame, {});
        afterSum.assign (perFrame, {});
        bothPower.assign (harmonics.size(), 0.0);
        spliceWeight.assign (harmonics.size(), 0.0);
    }

    firstFrame = -(size / hop - 1);
    enabled = true;
}

bool GridRepair::frameExists (std::int64_t m) const noexcept
{
    return m >= firstFrame && (total < 0 || m * hop < total);
}

std::size_t GridRepair::slot (std::int64_t m) const noexcept
{
    // The remainder of a negative number is negative or zero in C++, so it is shifted into range
    // for the frames before 0.
    const auto s = static_cast<std::int64_t> (historySlots);
    return static_cast<std::size_t> (((m % s) + s) % s);
}

std::size_t GridRepair::boxSlot (std::int64_t m) const noexcept
{
    const auto s = static_cast<std::int64_t> (boxSlots);
    return static_cast<std::size_t> (((m % s) + s) % s);
}

void GridRepair::startStretch (Stretch& x, std::int64_t id)
{
    // Sized when first used: most files have no splice and need one.
    x.box1.assign (boxSlots * perFrame, {});
    x.box1Power.assign (boxSlots * harmonics.size(), 0.0);
    x.box1Present.assign (boxSlots, 0.0);
    x.runBins.assign (perFrame, {});
    x.runPower.assign (harmonics.size(), 0.0);
    x.triBins.assign (perFrame, {});
    x.triPower.assign (harmonics.size(), 0.0);
    x.runPresent = x.triPresent = 0.0;
    x.id = id;
    x.last = INT64_MAX;
}

GridRepair::Stretch* GridRepair::stretch (std::int64_t id) noexcept
{
    for (auto& x : stretches)
        if (x.id == id && id >= 0)
            return &x;
    return nullptr;
}

void GridRepair::process (const float* const* in, float* const* out, int frames)
{
    if (! enabled)
    {
        for (int c = 0; c < channels; ++c)
            if (out[c] != in[c])
                std::copy (in[c], in[c] + frames, out[c]);
        return;
    }

    const auto mask = ringSize - 1;
    for (int i = 0; i < frames; ++i)
    {
        const std::int64_t t = pushed++;
        const auto at = static_cast<std::size_t> (t) & mask;
        const bool inFile = total < 0 || t < total;
        for (int c = 0; c < channels; ++c)
        {
            float x = in[c][i];
            if (! std::isfinite (x))
            {
                if (inFile)
                    ++statistics.nonFiniteSamples;
                x = 0.0f;
            }
            if (! inFile)
                x = 0.0f;
            statistics.inputEnergy += static_cast<double> (x) * static_cast<double> (x);
            input[static_cast<std::size_t> (c)][at] = x;
        }

        if ((t + 1 - size) % hop == 0)
        {
            const std::int64_t m = (t + 1 - size) / hop;
            analyseFrame (m);
            if (sideFrames > 0)
                findSplice (m);
            const std::int64_t j = m - accumulateDelay;
            if (j >= firstFrame)
            {
                accumulateFrame (j);
                if (j - span >= firstFrame)
                    repairFrame (j - span);
            }
        }

        const std::int64_t o = t - latency;
        const auto oat = static_cast<std::size_t> (o) & mask;
        for (int c = 0; c < channels; ++c)
        {
            if (o < 0)
            {
                out[c][i] = 0.0f;
                continue;
            }
            auto& corr = correction[static_cast<std::size_t> (c)][oat];
            const float y = input[static_cast<std::size_t> (c)][oat] - corr;
            if (total < 0 || o < total)
                statistics.removedEnergy += static_cast<double> (corr) * static_cast<double> (corr);
            corr = 0.0f;
            out[c][i] = y;
        }
    }
}

void GridRepair::analyseFrame (std::int64_t m)
{
    const std::size_t s = slot (m);
    auto* frameBins = &turned[s * perFrame];
    auto* frameHalf = &halfWay[s * harmonics.size()];
    const bool exists = frameExists (m);
    // Only frames wholly inside the file enter the averages: one hanging off an end sees part of
    // each line and would pull its estimate down there. Such a frame is still repaired, with the
    // lines of its neighbours and a gain of its own.
    present[s] = exists && m >= 0 && (total < 0 || m * hop + size <= total) ? 1.0 : 0.0;

    if (exists)
    {
        const auto mask = ringSize - 1;
        const auto n = static_cast<std::size_t> (size);
        const auto start = static_cast<std::size_t> (m * hop); // wraps for m < 0: the ring's zeros
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto at = (start + i) & mask;
            re[i] = window[i] * input[0][at];
            im[i] = channels > 1 ? window[i] * input[1][at] : 0.0f;
        }
        fft.transform (re.data(), im.data());

        // Both channels in one transform: X_L = (Z_k + conj Z_{N-k}) / 2, X_R = (Z_k - conj Z_{N-k}) / 2j.
        const auto spectrum = [&] (std::int32_t k, int channel)
        {
            const auto a = static_cast<std::size_t> (k), b = static_cast<std::size_t> (size - k);
            const std::complex<double> z (re[a], im[a]), w (re[b], -im[b]);
            return channel == 0 ? 0.5 * (z + w) : std::complex<double> (0.0, -0.5) * (z - w);
        };
        for (std::size_t h = 0; h < harmonics.size(); ++h)
        {
            const auto& k = harmonics[h];
            const auto back = comb::backTurn (k.cyclesPerHop * static_cast<double> (m));
            double p = 0.0;
            for (int c = 0; c < channels; ++c)
            {
                auto* dst = frameBins + (static_cast<std::size_t> (c) * harmonics.size() + h) * binsPerHarmonic;
                for (std::int32_t b = 0; b < binsPerHarmonic; ++b)
                    dst[b] = std::complex<float> (spectrum (k.firstBin + b, c) * back);
                for (std::int32_t b = -1; b <= 1; ++b)
                    p += std::norm (spectrum (k.halfWayBin + b, c));
            }
            frameHalf[h] = p / 3.0;
        }
    }
    else
    {
        std::fill (frameBins, frameBins + perFrame, std::complex<float> {});
        std::fill (frameHalf, frameHalf + harmonics.size(), 0.0);
    }
}

void GridRepair::findSplice (std::int64_t m)
{
    // The after side is frames c .. m, the before side c - sideFrames .. c - 1 and none before the
    // last splice's neighbours; the music's power over both.
    const std::int64_t c = m - searchDelay, leaving = m - sideFrames, gone = m - 2 * sideFrames;
    const std::size_t count = harmonics.size();
    const std::size_t sm = slot (m), sl = slot (leaving), sg = slot (gone);
    const double inAfter = present[sm], moves = present[sl], outBefore = gone >= beforeFrom ? present[sg] : 0.0;
    const double inBefore = leaving >= beforeFrom ? moves : 0.0;
    // As real and imaginary parts in turn (the layout std::complex guarantees), so the loops vectorise.
    const auto* ym = reinterpret_cast<const float*> (&turned[sm * perFrame]);
    const auto* yl = reinterpret_cast<const float*> (&turned[sl * perFrame]);
    const auto* yg = reinterpret_cast<const float*> (&turned[sg * perFrame]);
    auto* after = reinterpret_cast<double*> (afterSum.data());
    auto* before = reinterpret_cast<double*> (beforeSum.data());
    for (std::size_t i = 0; i < 2 * perFrame; ++i)
    {
        const double l = yl[i];
        after[i] += inAfter * static_cast<double> (ym[i]) - moves * l;
        before[i] += inBefore * l - outBefore * static_cast<double> (yg[i]);
    }
    for (std::size_t h = 0; h < count; ++h)
        bothPower[h] += present[sm] * halfWay[sm * count + h] - present[sg] * halfWay[sg * count + h];
    afterCount += inAfter - moves;
    beforeCount += inBefore - outBefore;
    bothCount += present[sm] - present[sg];

    // The score: the residual of the splice-free fit (two gains on one set of lines) per element,
    // in units of the music's noise in a side's mean.
    double score = 0.0;
    if (beforeCount > fewestSideFrames - 0.5 && afterCount > fewestSideFrames - 0.5 && bothCount > 0.5)
    {
        double aa = 0.0, bb = 0.0, ab = 0.0, elements = 0.0;
        for (std::size_t h = 0; h < count; ++h)
        {
            const double music = bothPower[h] / bothCount;
            spliceWeight[h] = music > 0.0 ? channels / music : 0.0;
            elements += music > 0.0 ? channels * binsPerHarmonic : 0.0;
        }
        constexpr std::size_t width = 2 * binsPerHarmonic;
        for (std::size_t k = 0; k < static_cast<std::size_t> (channels) * count; ++k)
        {
            const double* a = before + k * width;
            const double* z = after + k * width;
            double sa = 0.0, sz = 0.0, sx = 0.0;
            for (std::size_t i = 0; i < width; ++i)
            {
                sa += a[i] * a[i];
                sz += z[i] * z[i];
                sx += a[i] * z[i];
            }
            const double w = spliceWeight[k % count];
            aa += w * sa;
            bb += w * sz;
            ab += w * sx;
        }
        aa /= beforeCount;
        bb /= afterCount;
        ab = std::max (0.0, ab / std::sqrt (beforeCount * afterCount));
        const double smaller = 0.5 * (aa + bb) - std::sqrt (0.25 * (aa - bb) * (aa - bb) + ab * ab);
        // Lines that drift or notes that start move the residual by a few per cent of the lines'
        // energy; a splice by most of it. Both net of the noise (about one per element).
        const double changed = (smaller - elements) / (std::min (aa, bb) - elements);
        if (elements > 0.0 && std::isfinite (smaller) && changed > shapeChange)
            score = smaller / elements;
    }
    statistics.largestSpliceScore = std::max (statistics.largestSpliceScore, score);

    // A splice at the middle of the last 2 peakFrames + 1 frames tested when it scores highest there.
    std::copy (recentScores.begin() + 1, recentScores.end(), recentScores.begin());
    recentScores.back() = score;
    const double middle = recentScores[peakFrames];
    if (! (middle > opts.spliceThreshold) || pendingCount == pending.size() ||
        ! std::all_of (recentScores.begin(), recentScores.end(), [middle] (double v) { return v <= middle; }))
        return;
    Stretch* next = nullptr;
    for (auto& x : stretches)
        if (x.id < 0)
            next = &x;
    if (next == nullptr)
        return;
    const std::int64_t at = c - peakFrames;
    startStretch (*next, ++stretchCount);
    if (auto* open = stretch (openStretch))
        open->last = at - besideFrames - 1;
    openStretch = next->id;
    pending[pendingCount++] = { at, next->id };

    // The before side starts again past the splice's neighbours (none of which is in it yet).
    beforeFrom = at + besideFrames;
    std::fill (beforeSum.begin(), beforeSum.end(), std::complex<double> {});
    beforeCount = 0.0;
    recentScores.fill (0.0);
    if (statistics.splices < static_cast<int> (statistics.spliceSamples.size()))
        statistics.spliceSamples[static_cast<std::size_t> (statistics.splices)] = at * hop + size / 2;
    ++statistics.splices;
}

void GridRepair::accumulateFrame (std::int64_t j)
{
    // Which stretch j belongs to, or, beside a splice, the stretches either side of it.
    std::int64_t id = accumulating, nextId = -1;
    while (pendingCount > 0 && j >= pending[0].at - besideFrames)
    {
        if (j < pending[0].at + besideFrames)
        {
            nextId = pending[0].next;
            break;
        }
        accumulating = id = pending[0].next;
        std::copy (pending.begin() + 1, pending.begin() + static_cast<std::ptrdiff_t> (pendingCount), pending.begin());
        --pendingCount;
    }
    const std::size_t s = slot (j);
    stretchOf[s] = id;
    nextStretchOf[s] = nextId;

    // A stretch no frame still to be repaired reads is free again.
    for (auto& x : stretches)
        if (x.id >= 0 && x.last < INT64_MAX && j - span > x.last + 2 * besideFrames)
            x.id = -1;

    // Box 1: the sum of the last boxFrames frames; box 2: the sum of the last boxFrames box-1 sums,
    // a triangle centred boxFrames - 1 frames back; each over its stretch's frames only.
    const std::size_t old = slot (j - boxFrames);
    const auto* frameBins = &turned[s * perFrame];
    const auto* frameHalf = &halfWay[s * harmonics.size()];
    const auto* oldBins = &turned[old * perFrame];
    const auto* oldHalf = &halfWay[old * harmonics.size()];
    const std::size_t b = boxSlot (j), bOld = boxSlot (j - boxFrames);
    for (auto& x : stretches)
    {
        if (x.id < 0)
            continue;
        const double in = x.id == id && nextId < 0 ? present[s] : 0.0;
        const double out = x.id == stretchOf[old] && nextStretchOf[old] < 0 ? present[old] : 0.0;
        for (std::size_t i = 0; i < perFrame; ++i)
            x.runBins[i] += in * std::complex<double> (frameBins[i]) - out * std::complex<double> (oldBins[i]);
        for (std::size_t h = 0; h < harmonics.size(); ++h)
            x.runPower[h] += in * frameHalf[h] - out * oldHalf[h];
        x.runPresent += in - out;

        auto* b1 = &x.box1[b * perFrame];
        auto* b1Power = &x.box1Power[b * harmonics.size()];
        const auto* b1Old = &x.box1[bOld * perFrame];
        const auto* b1OldPower = &x.box1Power[bOld * harmonics.size()];
        for (std::size_t i = 0; i < perFrame; ++i)
        {
            x.triBins[i] += x.runBins[i] - b1Old[i];
            b1[i] = x.runBins[i];
        }
        for (std::size_t h = 0; h < harmonics.size(); ++h)
        {
            x.triPower[h] += x.runPower[h] - b1OldPower[h];
            b1Power[h] = x.runPower[h];
        }
        x.triPresent += x.runPresent - x.box1Present[bOld];
        x.box1Present[b] = x.runPresent;
    }
}

void GridRepair::repairFrame (std::int64_t f)
{
    const std::size_t s = slot (f);
    // The lines of f's stretch; beside a splice, those of the stretches either side, when they
    // have frames to average.
    Stretch* one = stretch (stretchOf[s]);
    Stretch* two = nextStretchOf[s] >= 0 ? stretch (nextStretchOf[s]) : nullptr;
    if (one != nullptr && ! (one->triPresent > 0.5))
        one = nullptr;
    if (two != nullptr && ! (two->triPresent > 0.5))
        two = nullptr;
    if (one == nullptr)
        std::swap (one, two);
    if (! frameExists (f) || one == nullptr)
        return;

    const auto* y = &turned[s * perFrame];
    const std::size_t count = harmonics.size();
    const auto& triBins = one->triBins;
    const double norm = 1.0 / one->triPresent;
    double scale = 0.0, scaleTwo = 0.0;
    if (two == nullptr)
    {
        // g(f): least squares over every harmonic bin of both channels, each harmonic weighted by
        // the inverse of the music's power there.
        double g = 1.0;
        if (opts.trackGain)
        {
            comb::GainFit fit;
            for (std::size_t h = 0; h < count; ++h)
            {
                const double music = one->triPower[h] * norm;
                if (! (music > 0.0))
                    continue;
                const double w = 1.0 / music;
                for (int c = 0; c < channels; ++c)
                {
                    const std::size_t base = (static_cast<std::size_t> (c) * count + h) * binsPerHarmonic;
                    for (std::int32_t b = 0; b < binsPerHarmonic; ++b)
                    {
                        fit.add (triBins[base + static_cast<std::size_t> (b)] * norm,
                                 std::complex<double> (y[base + static_cast<std::size_t> (b)]), w);
                    }
                }
            }
            g = fit.gain (opts.maximumGain);
        }
        scale = opts.amount * g * norm;
    }
    else
    {
        // A frame across the splice holds some of each side's lines: a gain for each, fitted
        // together (whether or not the gain is tracked elsewhere).
        const double normTwo = 1.0 / two->triPresent;
        const double musicNorm = 1.0 / (one->triPresent + two->triPresent);
        comb::PairGainFit fit;
        for (std::size_t h = 0; h < count; ++h)
        {
            const double music = (one->triPower[h] + two->triPower[h]) * musicNorm;
            if (! (music > 0.0))
                continue;
            const double w = 1.0 / music;
            for (int c = 0; c < channels; ++c)
            {
                const std::size_t base = (static_cast<std::size_t> (c) * count + h) * binsPerHarmonic;
                for (std::size_t i = base; i < base + binsPerHarmonic; ++i)
                    fit.add (triBins[i] * norm, two->triBins[i] * normTwo, std::complex<double> (y[i]), w);
            }
        }
        const auto [g, gTwo] = fit.gains (opts.maximumGain);
        scale = opts.amount * g * norm;
        scaleTwo = opts.amount * gTwo * normTwo;
    }
    const auto* binsTwo = two != nullptr ? two->triBins.data() : nullptr;

    std::fill (re.begin(), re.end(), 0.0f);
    std::fill (im.begin(), im.end(), 0.0f);
    for (std::size_t h = 0; h < count; ++h)
    {
        const auto& k = harmonics[h];
        const auto forth = comb::turn (k.cyclesPerHop * static_cast<double> (f));
        for (std::int32_t b = 0; b < binsPerHarmonic; ++b)
        {
            std::complex<double> e[2];
            for (int c = 0; c < channels; ++c)
            {
                const std::size_t i =
                    (static_cast<std::size_t> (c) * count + h) * binsPerHarmonic + static_cast<std::size_t> (b);
                // Never raise a bin: keep only the part of the correction along it, at most the bin.
                const auto d = binsTwo != nullptr ? triBins[i] * scale + binsTwo[i] * scaleTwo : triBins[i] * scale;
                e[c] = comb::neverRaising (d, std::complex<double> (y[i])) * forth;
            }
            if (channels == 1)
                e[1] = {};
            // Packed for one inverse transform: P_k = E_L + j E_R, P_{N-k} = conj E_L + j conj E_R.
            const auto bin = static_cast<std::size_t> (k.firstBin + b);
            const auto mirror = static_cast<std::size_t> (size) - bin;
            const std::complex<double> j (0.0, 1.0);
            const auto pk = e[0] + j * e[1];
            const auto pm = std::conj (e[0]) + j * std::conj (e[1]);
            re[bin] = static_cast<float> (pk.real());
            im[bin] = static_cast<float> (pk.imag());
            re[mirror] = static_cast<float> (pm.real());
            im[mirror] = static_cast<float> (pm.imag());
        }
    }

    // Inverse by the forward transform: x = conj (FFT (conj P)) / N.
    for (auto& v : im)
        v = -v;
    fft.transform (re.data(), im.data());

    // Hann analysis and synthesis at hop N/4 overlap-add to 1.5.
    const float gain = static_cast<float> (1.0 / (1.5 * size));
    const auto mask = ringSize - 1;
    const auto start = static_cast<std::size_t> (f * hop);
    const auto n = static_cast<std::size_t> (size);
    for (std::size_t i = f < 0 ? static_cast<std::size_t> (-f * hop) : 0; i < n; ++i)
    {
        const auto at = (start + i) & mask;
        const float w = gain * window[i];
        correction[0][at] += w * re[i];
        if (channels > 1)
            correction[1][at] -= w * im[i];
    }
}

RepairStats repairSignal (const float* const* in, float* const* out, int numChannels, std::int64_t frames,
                          double sampleRate, double gridHz, const RepairOptions& options, int blockSize)
{
    GridRepair repair (sampleRate, numChannels, gridHz, frames, options);
    const auto channels = static_cast<std::size_t> (numChannels);
    if (! repair.active())
    {
        for (std::size_t c = 0; c < channels; ++c)
            if (out[c] != in[c])
                std::copy (in[c], in[c] + frames, out[c]);
        RepairStats passed = repair.stats();
        // The constructor may have set the frame size before giving up; 0 tells the caller that
        // the signal passed unrepaired.
        passed.frameSize = 0;
        return passed;
    }
    // The block read ahead is copied first, so in-place output never overwrites what is still to come.
    std::vector<std::vector<float>> ahead (channels, std::vector<float> (static_cast<std::size_t> (blockSize)));
    std::vector<std::vector<float>> discard (channels, std::vector<float> (static_cast<std::size_t> (blockSize)));
    std::vector<const float*> aheadPtrs (channels);
    std::vector<float*> discardPtrs (channels), outPtrs (channels);
    std::int64_t fed = 0;
    const auto feed = [&] (int n, float* const* into)
    {
        // With 1000 frames, 768 already fed and n = 512, this takes the last 232 from the signal
        // and fills 280 with silence. Once the signal is used up it is 0.
        const auto fromSignal = static_cast<int> (std::clamp<std::int64_t> (frames - fed, 0, n));
        for (std::size_t c = 0; c < channels; ++c)
        {
            std::copy (in[c] + fed, in[c] + fed + fromSignal, ahead[c].begin());
            std::fill (ahead[c].begin() + fromSignal, ahead[c].begin() + n, 0.0f);
            aheadPtrs[c] = ahead[c].data();
        }
        fed += n;
        repair.process (aheadPtrs.data(), into, n);
    };
    for (std::size_t c = 0; c < channels; ++c)
        discardPtrs[c] = discard[c].data();
    // The first latencySamples() output frames precede the signal's start and are thrown away.
    // From here on the input read is that far ahead of the output written.
    for (auto left = repair.latencySamples(); left > 0;)
    {
        const auto n = static_cast<int> (std::min<std::int64_t> (left, blockSize));
        feed (n, discardPtrs.data());
        left -= n;
    }
    // Feeding continues for as many frames as the signal has, so the silence after its end pushes
    // the last delayed samples out and completes their corrections.
    for (std::int64_t pos = 0; pos < frames; pos += blockSize)
    {
        const auto n = static_cast<int> (std::min<std::int64_t> (blockSize, frames - pos));
        for (std::size_t c = 0; c < channels; ++c)
            outPtrs[c] = out[c] + pos;
        feed (n, outPtrs.data());
    }
    return repair.stats();
}

} // namespace vmcwm::repair
