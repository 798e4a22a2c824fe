#include "GridSubtractor.h"

#include "CombModel.h"
#include "GridEq.h"
#include "Transcendentals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vmcwm
{

namespace
{
    // Times in seconds, so every rate sees the same estimator.
    constexpr double longSeconds = 1.5;    // the lines' average: longer lags their drift
    constexpr double rampSeconds = 0.3;    // its tapered ends: far music partials leak 1 / f^2, not 1 / f
    constexpr double shortSeconds = 0.15;  // the splice detector's short template
    constexpr double searchSeconds = 0.6;  // how far back a splice is looked for once detected
    // A drifting line's average lags it by half its length; a shorter box beside it, taken in
    // where the lines are seen to drift, follows them (a comb that holds still keeps the long one).
    constexpr double mediumSeconds = 0.5, driftSeconds = 4.0, minimumMediumScale = 0.25;
    constexpr std::size_t driftReach = 4;
    constexpr double rebuildSeconds = 1.5; // every band's sums rebuilt from the ring within the average's length
    // The never-raise limit's window: longer resolves a line better from the music beside it; the
    // 86 Hz grid keeps a short one, as its lowest lines share their bins with beat-locked bass.
    constexpr double limitSeconds = 12288.0 / 44100.0, limitSecondsLow = 8192.0 / 44100.0;
    constexpr double meterWindowSeconds = 4096.0 / 44100.0; // the band readings' window
    // The splice tests: a cumulative sum of the short template's advantage over the long one (drift
    // and threshold in shares of the long one's residual), and the recent blocks' share the long
    // template cannot explain (held this long, under a usual share below `recentUsual`).
    constexpr double spliceDrift = 0.05, spliceThreshold = 4.0;
    constexpr double recentSeconds = 0.045, recentHoldSeconds = 0.07, recentBaseSeconds = 1.0;
    constexpr double recentUnexplained = 0.7, recentUsual = 0.5, recentLines = 4.0;
    // Nearly nothing explained is a splice sooner: music loud on the lines (an onset) still leaves
    // the old lines part of the recent blocks, new lines leave none (without a splice such runs
    // last at most 15 ms on the generated music, against 55 ms above the usual share's limit).
    // Only against a full average: a short one's noise lets an onset leave nearly all unexplained.
    constexpr double strongUnexplained = 0.9, strongHoldSeconds = 0.03;
    constexpr double shareSmoothingSeconds = 0.02;
    constexpr double meterSmoothingSeconds = 0.05;
    constexpr double maximumGain = 4.0;
    constexpr std::int32_t maxGainBlocks = 32;
    constexpr double tinyPower = 1.0e-30;
    // A block enters the lines' average at most this many spreads from it: a beat that repeats near
    // the grid's period (a kick's sweep through a low line) stays out of the line.
    constexpr double clipSpreads = 1.5;
    constexpr double lineCap = 8.0; // 9 dB
    // The lines each side of a line over which a young block's music is measured.
    constexpr std::size_t youngReach = 8;

    double smoothingCoefficient (double step, double seconds) { return 1.0 - std::exp (-step / seconds); }

    // The kernels take their buffers as restrict parameters, which is what lets the compiler
    // vectorise them.

    // keep = x, then x -= comb.
    void keepAndSubtract (float* __restrict x, float* __restrict keep, const float* __restrict comb,
                          std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            keep[i] = x[i];
            x[i] -= comb[i];
        }
    }

    // a += Re (p e^{j w i}), b += Re (q e^{j w i}) over a block, both channels: the table holds
    // cos w i and sin w i.
    void addLine (float* __restrict al, float* __restrict ar, float* __restrict bl, float* __restrict br,
                  const float* __restrict tr, const float* __restrict ti, std::size_t n,
                  const std::array<float, 8> c) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
        {
            const float t = tr[i], u = ti[i];
            al[i] += c[0] * t - c[1] * u;
            ar[i] += c[2] * t - c[3] * u;
            bl[i] += c[4] * t - c[5] * u;
            br[i] += c[6] * t - c[7] * u;
        }
    }

    // out = a + ramp b.
    void ramped (float* __restrict out, const float* __restrict a, const float* __restrict b,
                 const float* __restrict ramp, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            out[i] = a[i] + ramp[i] * b[i];
    }

    // a += w_r s_r and b += v_r s_r over R rows, each row added in turn as one call per row would:
    // the window's sum accumulates in registers instead of going through memory every row.
    template <std::size_t R>
    void addScaledRows (float* __restrict a, float* __restrict b, const std::array<const float*, 4>& rows,
                        std::size_t offset, const float* w, const float* v, std::size_t n) noexcept
    {
        for (std::size_t h = 0; h < n; ++h)
        {
            float x = a[h], y = b[h];
            for (std::size_t r = 0; r < R; ++r)
            {
                const float value = rows[r][offset + h];
                x += w[r] * value;
                y += v[r] * value;
            }
            a[h] = x;
            b[h] = y;
        }
    }

    // The running sums' step over one part of every band: y in, the leaving blocks out; the inner
    // box's sum rounded to float enters the outer box and is kept. Where the outer box's leaving sum
    // is the slot being overwritten, `OuterInPlace` reads it before the write (a choice made per
    // call, so the loop has no branch and runs lane-wide).
    template <bool OuterInPlace>
    void slideSums (std::size_t n, const float* __restrict y, const float* __restrict robustIn,
                    const float* __restrict leavingInner, const float* __restrict leavingPower,
                    const float* __restrict leavingShort, const float* __restrict leavingLimit,
                    const float* __restrict leavingMeter, const float* __restrict leavingRecent,
                    const float* __restrict leavingMedium, const float* __restrict leavingOuter,
                    double* __restrict innerSum, double* __restrict powerSum, double* __restrict shortSum,
                    double* __restrict limitSum, double* __restrict mediumSum, double* __restrict meterSum,
                    double* __restrict recentSum, double* __restrict chunkSum, double* __restrict outerSum,
                    float* __restrict slot, float* __restrict inner) noexcept
    {
        for (std::size_t h = 0; h < n; ++h)
        {
            const double v = y[h], li = leavingInner[h], lp = leavingPower[h];
            innerSum[h] += static_cast<double> (robustIn[h]) - li;
            powerSum[h] += v * v - lp * lp;
            shortSum[h] += v - static_cast<double> (leavingShort[h]);
            limitSum[h] += v - static_cast<double> (leavingLimit[h]);
            mediumSum[h] += v - static_cast<double> (leavingMedium[h]);
            meterSum[h] += v - static_cast<double> (leavingMeter[h]);
            recentSum[h] += v - static_cast<double> (leavingRecent[h]);
            chunkSum[h] += v;
            slot[h] = y[h];
            const auto boxed = static_cast<float> (innerSum[h]);
            const float out = OuterInPlace ? inner[h] : leavingOuter[h];
            outerSum[h] += static_cast<double> (boxed) - static_cast<double> (out);
            inner[h] = boxed;
        }
    }

    struct ShareStep
    {
        double inLimit, limitGain, limitCoef, inMeter, gain;
    };

    // One channel's never-raising shares and corrections over n bands, and the band readings' power
    // heard before and after: the loop the analysis runs per channel, its arrays apart.
    void shareAndCorrect (std::size_t n, const double* __restrict tRe, const double* __restrict tIm,
                          const double* __restrict limitRe, const double* __restrict limitIm,
                          const double* __restrict meterRe, const double* __restrict meterIm, double* __restrict share,
                          double* __restrict heardBefore, double* __restrict heardAfter, double* __restrict wantedRe,
                          double* __restrict wantedIm, const ShareStep& s) noexcept
    {
        const double inLimit = s.inLimit, limitGain = s.limitGain, limitCoef = s.limitCoef, inMeter = s.inMeter,
                     gain = s.gain;
        for (std::size_t h = 0; h < n; ++h)
        {
            const double tr = tRe[h], ti = tIm[h];
            const double yr = limitRe[h] / inLimit, yi = limitIm[h] / inLimit;
            const double dr = tr * limitGain, di = ti * limitGain; // the correction d
            const double p = dr * dr + di * di;
            const double q = 2.0 * (dr * yr + di * yi) / p;
            const double a = p > 0.0 && std::isfinite (q) ? std::clamp (q, 0.0, 1.0) : 0.0;
            const double shared = share[h] + (a - share[h]) * limitCoef;
            share[h] = shared;
            const double hr = meterRe[h] / inMeter, hi = meterIm[h] / inMeter;
            heardBefore[h] += hr * hr + hi * hi;
            const double taken = shared * limitGain;
            const double er = hr - tr * taken, ei = hi - ti * taken;
            heardAfter[h] += er * er + ei * ei;
            wantedRe[h] = shared * gain * tr;
            wantedIm[h] = shared * gain * ti;
        }
    }

    // Eight values per lane in order by a 19-comparator sorting network: branch-free min and max,
    // far cheaper than a selection for so few, and lane by lane over many sets at once.
    template <std::size_t Lanes>
    void sortEight (std::array<std::array<double, Lanes>, 8>& v, std::size_t count) noexcept
    {
        constexpr std::array<std::array<std::size_t, 2>, 19> network { { { 0, 2 },
                                                                         { 1, 3 },
                                                                         { 4, 6 },
                                                                         { 5, 7 },
                                                                         { 0, 4 },
                                                                         { 1, 5 },
                                                                         { 2, 6 },
                                                                         { 3, 7 },
                                                                         { 0, 1 },
                                                                         { 2, 3 },
                                                                         { 4, 5 },
                                                                         { 6, 7 },
                                                                         { 2, 4 },
                                                                         { 3, 5 },
                                                                         { 1, 4 },
                                                                         { 3, 6 },
                                                                         { 1, 2 },
                                                                         { 3, 4 },
                                                                         { 5, 6 } } };
        for (const auto& [i, j] : network)
        {
            double* __restrict a = v[i].data();
            double* __restrict b = v[j].data();
            for (std::size_t lane = 0; lane < count; ++lane)
            {
                const double low = std::min (a[lane], b[lane]), high = std::max (a[lane], b[lane]);
                a[lane] = low;
                b[lane] = high;
            }
        }
    }

    // A comb::GainFit's terms per band and channel, w Re (conj (C) Y) and w |C|^2, as its add takes
    // them, band by band so they run lane-wide; the caller sums them in the fit's order.
    template <typename Templates, typename Measured, typename Terms>
    void gainFitTerms (const Templates& templ, const Measured& y, const double* weight, std::size_t bands,
                       Terms& numerator, Terms& denominator) noexcept
    {
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t h = 0; h < bands; ++h)
            {
                const double tr = templ[2 * c][h], ti = templ[2 * c + 1][h];
                const auto yr = static_cast<double> (y[2 * c][h]), yi = static_cast<double> (y[2 * c + 1][h]);
                numerator[c][h] = weight[h] * (tr * yr + ti * yi);
                denominator[c][h] = weight[h] * (tr * tr + ti * ti);
            }
    }

    // w |Y|^2 per band and channel, lane-wide.
    template <typename Measured, typename Terms>
    void powerTerms (const Measured& y, const double* weight, std::size_t bands, Terms& power) noexcept
    {
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t h = 0; h < bands; ++h)
            {
                const auto yr = static_cast<double> (y[2 * c][h]), yi = static_cast<double> (y[2 * c + 1][h]);
                power[c][h] = weight[h] * (yr * yr + yi * yi);
            }
    }

    // Weight of the block `age` blocks old in a box of `inner` blocks summed over `ramp` ends, with
    // only the newest `valid` blocks present.
    double trapezoidWeight (std::int64_t age, std::int64_t inner, std::int64_t ramp, std::int64_t valid) noexcept
    {
        if (age >= valid)
            return 0.0;
        const std::int64_t low = std::max<std::int64_t> (0, age - inner + 1);
        const std::int64_t high = std::min ({ age, ramp - 1, valid - 1 });
        return static_cast<double> (std::max<std::int64_t> (0, high - low + 1));
    }
} // namespace

void GridSubtractor::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    blockLength = 128 * std::max (1, static_cast<int> (std::floor (sampleRate / 44100.0)));
    const double blockSeconds = blockLength / sampleRate;
    const auto blocksFor = [&] (double seconds)
    { return std::max (1, static_cast<std::int32_t> (std::lround (seconds / blockSeconds))); };
    const std::int32_t total = std::max (8, blocksFor (longSeconds));
    rampBlocks = std::clamp (blocksFor (rampSeconds), 2, total / 2);
    innerBlocks = total - rampBlocks + 1;
    ringBlocks = total + 1;
    shortBlocks = std::min (blocksFor (shortSeconds), total - 1);
    mediumBlocks = std::min (blocksFor (mediumSeconds), total - 1);
    driftCoef = smoothingCoefficient (mediumBlocks * blockSeconds, driftSeconds);
    searchBlocks = std::min (blocksFor (searchSeconds), total - 1);
    chunkBlocks = std::max (1, total / chunksKept);
    recentBlocks = std::max (2, blocksFor (recentSeconds));
    meterBlocks = std::min (blocksFor (meterWindowSeconds), total - 1);
    recentHoldBlocks = blocksFor (recentHoldSeconds);
    strongHoldBlocks = blocksFor (strongHoldSeconds);
    recentBaseCoef = smoothingCoefficient (blockSeconds, recentBaseSeconds);
    limitCoef = smoothingCoefficient (blockSeconds, shareSmoothingSeconds);
    meterCoef = smoothingCoefficient (blockSeconds, meterSmoothingSeconds);
    double sum = 0.0, squares = 0.0;
    for (std::int64_t age = 0; age < total; ++age)
    {
        const double w = trapezoidWeight (age, innerBlocks, rampBlocks, total);
        sum += w;
        squares += w * w;
    }
    fullEffectiveBlocks = sum * sum / squares;

    const auto b = static_cast<std::size_t> (blockLength);
    tableRe.assign (static_cast<std::size_t> (maxBands) * b, 0.0f);
    tableIm.assign (static_cast<std::size_t> (maxBands) * b, 0.0f);
    ramp.resize (b);
    for (std::size_t i = 0; i < b; ++i)
        ramp[i] = static_cast<float> (static_cast<double> (i + 1) / blockLength);
    for (auto* v : { &inputL, &inputR, &combL, &combR })
        v->assign (b, 0.0f);
    sumA.assign (2 * b, 0.0f);
    sumB.assign (2 * b, 0.0f);
    gainWindow.assign (static_cast<std::size_t> (maxGainBlocks), 0.0f);

    const auto largestSlot = 4 * static_cast<std::size_t> (maxBands); // layout() packs the slots to the bands
    history.assign (static_cast<std::size_t> (ringBlocks) * largestSlot, 0.0f);
    robust.assign (static_cast<std::size_t> (ringBlocks) * largestSlot, 0.0f);
    innerHistory.assign (static_cast<std::size_t> (rampBlocks) * largestSlot, 0.0f);
    chunkMeans.assign (static_cast<std::size_t> (chunksKept) * largestSlot, 0.0f);
    silentSlot.assign (largestSlot, 0.0f);
    gainHistory.assign (static_cast<std::size_t> (ringBlocks), 0.0);

    // A grid whose period is a power of two of samples, exactly (the block never exceeds it at the
    // rates the stage runs), is measured and synthesised by transforms.
    std::size_t largest = 0;
    for (std::int32_t g = 0; g < 3; ++g)
    {
        const double samples = sampleRate / GridEq::fundamentalFor (g);
        const auto n = static_cast<std::int32_t> (std::lround (samples));
        const bool aligned =
            std::abs (samples - n) < 1.0e-9 * samples && n >= blockLength && n <= 8192 && (n & (n - 1)) == 0;
        periodOfGrid[static_cast<std::size_t> (g)] = aligned ? n : 0;
        if (aligned)
        {
            periodTransforms[static_cast<std::size_t> (g)].setup (n);
            largest = std::max (largest, static_cast<std::size_t> (n));
        }
    }
    transformRe.assign (2 * largest, 0.0f);
    transformIm.assign (2 * largest, 0.0f);

    layout();
    reset();
}

void GridSubtractor::reset() noexcept
{
    subtractedDb.fill (0.0f);
    for (auto* v : { &history, &robust, &innerHistory, &chunkMeans, &inputL, &inputR, &combL, &combR })
        std::fill (v->begin(), v->end(), 0.0f);
    std::fill (gainHistory.begin(), gainHistory.end(), 0.0);
    position = 0;
    blockIndex = 0;
    restartBlock = 0;
    chunksDone = 0;
    spliceFound = false;
    spliceSum = 0.0;
    recentRun = 0;
    strongRun = 0;
    recentBase = 0.0;
    restarts = 0;
    cycles.fill (0.0);
    startRe.fill (1.0f);
    startIm.fill (0.0f);
    for (auto* sums : { &innerSum, &outerSum, &shortSum, &limitSum, &mediumSum, &meterSum, &recentSum, &chunkSum, &scan,
                        &wanted, &templates, &lastDelta })
        for (auto& s : *sums)
            s.fill (0.0);
    for (auto* parts : { &latest, &window, &slope, &applied })
        for (auto& s : *parts)
            s.fill (0.0f);
    powerSum.fill (0.0);
    aheadPower.fill (0.0);
    aheadFrom.fill (-1);
    aheadFor.fill (-1);
    widePower.fill (0.0);
    shrunkPower.fill (0.0);
    priorPower.fill (0.0);
    for (auto& s : youngSum)
        s.fill (0.0);
    youngWeight.fill (0.0);
    youngSquares.fill (0.0);
    driftCorrelation.fill (0.0);
    driftPower.fill (0.0);
    driftShare.fill (0.0);
    lastDeltaValid = false;
    nearPower.fill (-1.0);
    for (auto& s : share)
        s.fill (0.0);
    gain = 0.0;
    gainSum = 0.0;
    outerWeight = 0.0;
    effectiveBlocks = 1.0;
}

void GridSubtractor::setSettings (const GridSettings& newSettings) noexcept
{
    const bool relayout = newSettings.gridF0 != settings.gridF0 || newSettings.gridStart != settings.gridStart;
    settings = newSettings;
    if (relayout)
    {
        layout();
        reset();
    }
}

void GridSubtractor::layout() noexcept
{
    f0 = GridEq::fundamentalFor (settings.gridF0);
    const auto grid = static_cast<std::size_t> (std::clamp (settings.gridF0, 0, 2));
    period = 2 * periodOfGrid[grid] <= static_cast<std::int32_t> (transformRe.size()) ? periodOfGrid[grid] : 0;
    transform = period > 0 ? &periodTransforms[grid] : nullptr;
    // On such a grid a block starts every line at a phase of j / q turns, q = N / B (the block's
    // phase advance h B / N is exact in binary): turn (j / q) is looked up, the same values.
    blockTurns = 0;
    if (period > 0 && period % blockLength == 0 && period / blockLength <= maxBlockTurns)
    {
        blockTurns = period / blockLength;
        for (std::int32_t j = 0; j < blockTurns; ++j)
            turnPerBlockPhase[static_cast<std::size_t> (j)] = comb::turn (static_cast<double> (j) / blockTurns);
    }
    const double upperLimit = std::min (0.45 * sampleRate, 20000.0);
    firstHarmonic = static_cast<std::int32_t> (std::clamp (std::round (settings.gridStart), 1.0f, 20.0f));
    bandCount = 0;
    for (std::int32_t k = firstHarmonic; k * f0 < upperLimit && bandCount < maxBands; ++k)
        ++bandCount;
    // A slot's parts packed to the bands laid out, in whole cache lines: the ring a rebuild walks
    // stays within the caches (at 240 bands apart, 57 bands' slots spread over four times the lines).
    partStride = std::max<std::size_t> (16, (static_cast<std::size_t> (bandCount) + 15) / 16 * 16);
    slotStride = 4 * partStride;

    // One band's sums rebuilt every rebuildEvery blocks, so each within rebuildSeconds whatever
    // the number of bands (a rebuild walks the whole ring of one band: the stage's costliest step).
    rebuildEvery = std::max<std::int64_t> (1, std::lround (rebuildSeconds * sampleRate / blockLength) /
                                                  std::max<std::int32_t> (1, bandCount));

    // The gain follows a gated comb over about 1536 samples at 44.1 kHz, with its trend; the 86 Hz
    // grid's lines stand 4 times closer and need 2.3 times that to be told from the music beside them
    // (shorter, the trend's noise moves the music between the lines).
    const double blockSeconds = blockLength / sampleRate;
    const bool low = f0 < 150.0;
    limitBlocks =
        std::clamp (static_cast<std::int32_t> (std::lround ((low ? limitSecondsLow : limitSeconds) / blockSeconds)), 1,
                    std::max (1, ringBlocks - 2));
    const double gainSeconds = (low ? 3584.0 : 1536.0) / 44100.0;
    gainBlocks = std::clamp (static_cast<std::int32_t> (std::lround (gainSeconds / blockSeconds)), 2,
                             std::min (maxGainBlocks, ringBlocks - 1));
    if (gainWindow.size() >= static_cast<std::size_t> (gainBlocks))
    {
        // Hann sampled at the block centres, normalised to a sum of 1.
        double total = 0.0;
        for (std::int32_t k = 0; k < gainBlocks; ++k)
            total += std::pow (std::sin (comb::twoPi * 0.5 * (k + 0.5) / gainBlocks), 2.0);
        for (std::int32_t k = 0; k < gainBlocks; ++k)
            gainWindow[static_cast<std::size_t> (k)] =
                static_cast<float> (std::pow (std::sin (comb::twoPi * 0.5 * (k + 0.5) / gainBlocks), 2.0) / total);
    }

    const auto b = static_cast<std::size_t> (blockLength);
    const bool prepared = tableRe.size() >= static_cast<std::size_t> (maxBands) * b;
    for (std::int32_t band = 0; band < maxBands; ++band)
    {
        const auto h = static_cast<std::size_t> (band);
        const int harmonic = firstHarmonic + band;
        stepCycles[h] = band < bandCount ? comb::cyclesPerHop (harmonic, f0, blockLength, sampleRate) : 0.0;
        if (! prepared)
            continue;
        for (std::size_t i = 0; i < b; ++i)
        {
            const auto t = band < bandCount
                               ? comb::turn (comb::cyclesPerHop (harmonic, f0, static_cast<double> (i), sampleRate))
                               : std::complex<double> {};
            tableRe[h * b + i] = static_cast<float> (t.real());
            tableIm[h * b + i] = static_cast<float> (t.imag());
        }
    }
}

void GridSubtractor::setSimdLevel (SimdLevel level) noexcept
{
    wide = usableSimdLevel (level) == SimdLevel::avx2Fma;
    for (auto& t : periodTransforms)
        t.setSimdLevel (level);
}

#if defined(__GNUC__) && defined(__x86_64__)
void GridSubtractor::analyseBlockWide() noexcept { analyseBlock(); }
#endif

void GridSubtractor::processBlock (float* left, float* right, int numFrames) noexcept
{
    if (bandCount < 2 || inputL.empty())
        return;
    for (int done = 0; done < numFrames;)
    {
        const int n = std::min (numFrames - done, blockLength - position);
        const auto p = static_cast<std::size_t> (position);
        keepAndSubtract (left + done, inputL.data() + p, combL.data() + p, static_cast<std::size_t> (n));
        keepAndSubtract (right + done, inputR.data() + p, combR.data() + p, static_cast<std::size_t> (n));
        done += n;
        position += n;
        if (position == blockLength)
        {
#if defined(__GNUC__) && defined(__x86_64__)
            if (wide)
                analyseBlockWide();
            else
#endif
                analyseBlock();
            position = 0;
        }
    }
}

void GridSubtractor::measureBlockByTransform() noexcept
{
    // Left and right as one complex signal z = l + j r, padded to the period N: its transform Z gives
    // both channels' bins, L_k = (Z_k + conj Z_{N-k}) / 2 and R_k = (Z_k - conj Z_{N-k}) / 2j, and
    // sum_i x_i e^{-j w_h i} is the bin of harmonic h.
    const auto n = static_cast<std::size_t> (period);
    const auto b = static_cast<std::size_t> (blockLength);
    float* re = transformRe.data();
    float* im = transformIm.data();
    // Written straight to their bit-reversed places, which the transform then leaves as they are.
    if (b < n)
    {
        std::fill_n (re, n, 0.0f);
        std::fill_n (im, n, 0.0f);
    }
    for (std::size_t i = 0; i < b; ++i)
    {
        const auto at = static_cast<std::size_t> (transform->reversed (static_cast<std::int32_t> (i)));
        re[at] = inputL[i];
        im[at] = inputR[i];
    }
    transform->transformReversed (re, im);
    const auto scale = static_cast<float> (2.0 / blockLength);
    for (std::size_t h = 0; h < static_cast<std::size_t> (bandCount); ++h)
    {
        const auto k = static_cast<std::size_t> (firstHarmonic) + h, mirror = n - k;
        // With sum x cos = s_re and sum x sin = s_im, the bin is s_re - j s_im.
        const float slr = 0.5f * (re[k] + re[mirror]), sli = -0.5f * (im[k] - im[mirror]);
        const float srr = 0.5f * (im[k] + im[mirror]), sri = 0.5f * (re[k] - re[mirror]);
        const float c = startRe[h] * scale, s = startIm[h] * scale;
        latest[0][h] = slr * c - sli * s;
        latest[1][h] = -sli * c - slr * s;
        latest[2][h] = srr * c - sri * s;
        latest[3][h] = -sri * c - srr * s;
    }
}

void GridSubtractor::measureBlock() noexcept
{
    if (transform != nullptr)
    {
        measureBlockByTransform();
        return;
    }
    // y_h = (2 / B) sum_i x[n0 + i] e^{-j w_h (n0 + i)}: the block's amplitude of each line, turned
    // back to the absolute phase 0. Eight partial sums per part keep the loop in vector registers.
    const auto b = static_cast<std::size_t> (blockLength);
    const float* xl = inputL.data();
    const float* xr = inputR.data();
    const auto scale = static_cast<float> (2.0 / blockLength);
    for (std::size_t h = 0; h < static_cast<std::size_t> (bandCount); ++h)
    {
        const float* tr = &tableRe[h * b];
        const float* ti = &tableIm[h * b];
        float lr[8] = {}, li[8] = {}, rr[8] = {}, ri[8] = {};
        for (std::size_t i = 0; i < b; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
            {
                lr[k] += xl[i + k] * tr[i + k];
                li[k] += xl[i + k] * ti[i + k];
                rr[k] += xr[i + k] * tr[i + k];
                ri[k] += xr[i + k] * ti[i + k];
            }
        float slr = 0.0f, sli = 0.0f, srr = 0.0f, sri = 0.0f;
        for (std::size_t k = 0; k < 8; ++k)
        {
            slr += lr[k];
            sli += li[k];
            srr += rr[k];
            sri += ri[k];
        }
        // (s_re - j s_im) e^{-j 2 pi cycles}
        const float c = startRe[h] * scale, s = startIm[h] * scale;
        latest[0][h] = slr * c - sli * s;
        latest[1][h] = -sli * c - slr * s;
        latest[2][h] = srr * c - sri * s;
        latest[3][h] = -sri * c - srr * s;
    }
}

void GridSubtractor::detectSplice() noexcept
{
    // Splice: the short template explains the blocks better than the long one, a cumulative sum
    // S = max (0, S + (r_long - r_short) / r_long - drift) past a threshold. Each is fitted with its
    // own gain, the residuals weighted like the gain fit.
    const std::int64_t m = blockIndex;
    const double inShort = static_cast<double> (std::min<std::int64_t> (m, shortBlocks));
    averageReady = false;
    if (! (outerWeight > 0.0) || ! (inShort > 0.0))
        return;
    // The divisions first, band by band, so they run lane-wide.
    const auto bands = static_cast<std::size_t> (bandCount);
    auto& [longTemplate, shortTemplate] = scratch.parts;
    auto& weight = scratch.bands[0];
    for (std::size_t part = 0; part < 4; ++part)
        for (std::size_t h = 0; h < bands; ++h)
        {
            longTemplate[part][h] = outerSum[part][h] / outerWeight;
            shortTemplate[part][h] = shortSum[part][h] / inShort;
        }
    averageReady = true; // the long template is the average the block is clipped to next
    for (std::size_t h = 0; h < bands; ++h)
        weight[h] = 1.0 / widePower[h];
    auto& [longNumerator, longDenominator, shortNumerator, shortDenominator, power] = scratch.terms;
    gainFitTerms (longTemplate, latest, weight.data(), bands, longNumerator, longDenominator);
    gainFitTerms (shortTemplate, latest, weight.data(), bands, shortNumerator, shortDenominator);
    powerTerms (latest, weight.data(), bands, power);
    comb::GainFit fitLong, fitShort;
    double energy = 0.0;
    for (std::size_t h = 0; h < bands; ++h)
    {
        if (! (widePower[h] > tinyPower))
            continue;
        for (std::size_t c = 0; c < 2; ++c)
        {
            fitLong.numerator += longNumerator[c][h];
            fitLong.denominator += longDenominator[c][h];
            fitShort.numerator += shortNumerator[c][h];
            fitShort.denominator += shortDenominator[c][h];
            energy += power[c][h];
        }
    }
    const auto residual = [energy] (const comb::GainFit& f)
    {
        const double g = f.gain (maximumGain);
        return energy - 2.0 * g * f.numerator + g * g * f.denominator;
    };
    const double rl = residual (fitLong), rs = residual (fitShort);
    spliceSum = std::max (0.0, spliceSum + (rl > 0.0 ? (rl - rs) / rl : 0.0) - spliceDrift);
    spliceFound = spliceSum > spliceThreshold;
}

void GridSubtractor::testRecent() noexcept
{
    // The recent blocks' sums S_h against the long template with a gain of their own: the share of
    // sum_h |S_h|^2 / v_h that min over g of sum_h |S_h - g L C_h|^2 / v_h leaves, v_h the music
    // beside the line. A comb that went on explains most of it; new lines leave nearly all. Only
    // once the average since a restart is well past the short template, and only where the long
    // template usually explains the recent blocks (there is a comb), which a passing loud note or
    // beat does not change for long.
    const std::int64_t m = blockIndex;
    if (m - restartBlock <= 2 * static_cast<std::int64_t> (shortBlocks) || ! (outerWeight > 0.0))
    {
        recentRun = 0;
        strongRun = 0;
        return;
    }
    comb::GainFit fit;
    double energy = 0.0;
    const double L = recentBlocks;
    // The divisions first, band by band, so they run lane-wide.
    const auto bands = static_cast<std::size_t> (bandCount);
    auto& expected = scratch.parts[0];
    auto& weight = scratch.bands[0];
    for (std::size_t part = 0; part < 4; ++part)
        for (std::size_t h = 0; h < bands; ++h)
            expected[part][h] = L * outerSum[part][h] / outerWeight;
    for (std::size_t h = 0; h < bands; ++h)
        weight[h] = 1.0 / ((nearPower[h] > tinyPower ? nearPower[h] : widePower[h]) * L);
    auto& numerator = scratch.terms[0];
    auto& denominator = scratch.terms[1];
    auto& power = scratch.terms[2];
    gainFitTerms (expected, recentSum, weight.data(), bands, numerator, denominator);
    powerTerms (recentSum, weight.data(), bands, power);
    for (std::size_t h = 0; h < bands; ++h)
    {
        const double v = nearPower[h] > tinyPower ? nearPower[h] : widePower[h];
        if (! (v > tinyPower))
            continue;
        for (std::size_t c = 0; c < 2; ++c)
        {
            fit.numerator += numerator[c][h];
            fit.denominator += denominator[c][h];
            energy += power[c][h];
        }
    }
    if (! (energy > 0.0))
    {
        recentRun = 0;
        strongRun = 0;
        return;
    }
    const double g = fit.denominator > 0.0 ? std::max (0.0, fit.numerator / fit.denominator) : 0.0;
    const double unexplained = std::max (0.0, energy - 2.0 * g * fit.numerator + g * g * fit.denominator) / energy;
    const bool usual = recentBase > 0.0 && recentBase < recentUsual;
    const bool lines = energy > recentLines * static_cast<double> (bandCount);
    recentRun = usual && lines && unexplained > recentUnexplained ? recentRun + 1 : 0;
    const bool full = m - restartBlock >= innerBlocks;
    strongRun = full && recentRun > 0 && unexplained > strongUnexplained ? strongRun + 1 : 0;
    if (recentRun == 0)
        recentBase = recentBase > 0.0 ? recentBase + (unexplained - recentBase) * recentBaseCoef : unexplained;
    if (recentRun >= recentHoldBlocks || strongRun >= strongHoldBlocks)
        spliceFound = true;
}

void GridSubtractor::updateSums() noexcept
{
    // The running sums over the ring: the block leaving each box out, this block in. The inner box's
    // sum, rounded to float, is what the outer box adds now and takes out rampBlocks later.
    const std::int64_t m = blockIndex, r = restartBlock;
    const auto bands = static_cast<std::size_t> (bandCount);
    const auto stride = partStride;
    float* slot = &history[slotOf (m)];
    const float* none = silentSlot.data();
    const float* leavingInner = m - innerBlocks >= r ? &robust[slotOf (m - innerBlocks)] : none;
    const float* leavingPower = m - innerBlocks >= r ? &history[slotOf (m - innerBlocks)] : none;
    // What the average takes of this block: y_c = C + (y - C) min (1, k s / |y - C|) per channel, C
    // the average so far and s^2 half the blocks' spread, once the average holds rampBlocks blocks.
    float* robustSlot = &robust[slotOf (m)];
    const bool established = m - r + 1 >= rampBlocks && outerWeight > 0.0;
    for (std::size_t part = 0; part < 4; ++part)
        std::copy_n (latest[part].begin(), bands, robustSlot + part * stride);
    if (established)
    {
        // Band by band: the divisions and the test lane-wide, the clipped blocks listed without a
        // branch, and the roots taken only for those.
        auto& average = scratch.parts[0];
        if (! averageReady)
            for (std::size_t part = 0; part < 4; ++part)
                for (std::size_t h = 0; h < bands; ++h)
                    average[part][h] = outerSum[part][h] / outerWeight;
        const auto distance = [&] (std::size_t c, std::size_t h, double& dr, double& di, double& radius2)
        {
            dr = static_cast<double> (latest[2 * c][h]) - average[2 * c][h];
            di = static_cast<double> (latest[2 * c + 1][h]) - average[2 * c + 1][h];
            radius2 = clipSpreads * clipSpreads * 0.5 * widePower[h];
            return dr * dr + di * di; // compared as squares
        };
        for (std::size_t c = 0; c < 2; ++c)
        {
            std::array<std::size_t, maxBands> clip;
            for (std::size_t h = 0; h < bands; ++h)
            {
                double dr = 0.0, di = 0.0, radius2 = 0.0;
                const double size2 = distance (c, h, dr, di, radius2);
                clip[h] = widePower[h] > tinyPower && size2 > radius2 ? std::size_t { 1 } : std::size_t { 0 };
            }
            std::array<std::size_t, maxBands> clipped;
            std::size_t count = 0;
            for (std::size_t h = 0; h < bands; ++h)
            {
                clipped[count] = h;
                count += clip[h];
            }
            for (std::size_t i = 0; i < count; ++i)
            {
                const std::size_t h = clipped[i];
                double dr = 0.0, di = 0.0, radius2 = 0.0;
                const double size2 = distance (c, h, dr, di, radius2);
                const double k = std::sqrt (radius2 / size2);
                robustSlot[2 * c * stride + h] = static_cast<float> (average[2 * c][h] + dr * k);
                robustSlot[(2 * c + 1) * stride + h] = static_cast<float> (average[2 * c + 1][h] + di * k);
            }
        }
    }
    const float* leavingShort = m >= shortBlocks ? &history[slotOf (m - shortBlocks)] : none;
    const float* leavingLimit = m - limitBlocks >= r ? &history[slotOf (m - limitBlocks)] : none;
    const float* leavingMeter = m - meterBlocks >= r ? &history[slotOf (m - meterBlocks)] : none;
    const float* leavingRecent = m - recentBlocks >= r ? &history[slotOf (m - recentBlocks)] : none;
    const float* leavingMedium = m - mediumBlocks >= r ? &history[slotOf (m - mediumBlocks)] : none;
    float* inner = &innerHistory[static_cast<std::size_t> (m % rampBlocks) * slotStride];
    const float* leavingOuter = m - rampBlocks >= r ? inner : none;
    for (std::size_t part = 0; part < 4; ++part)
    {
        const std::size_t at = part * stride;
        const auto slide = [&] (auto step)
        {
            step (bands, latest[part].data(), robustSlot + at, leavingInner + at, leavingPower + at, leavingShort + at,
                  leavingLimit + at, leavingMeter + at, leavingRecent + at, leavingMedium + at, leavingOuter + at,
                  innerSum[part].data(), powerSum.data(), shortSum[part].data(), limitSum[part].data(),
                  mediumSum[part].data(), meterSum[part].data(), recentSum[part].data(), chunkSum[part].data(),
                  outerSum[part].data(), slot + at, inner + at);
        };
        if (leavingOuter == inner)
            slide (slideSums<true>);
        else
            slide (slideSums<false>);
    }
    for (std::size_t h = 0; h < bands; ++h)
    {
        double power = m == aheadFrom[h] ? 0.0 : aheadPower[h];
        for (std::size_t part = 0; part < 4; ++part)
            power += static_cast<double> (latest[part][h]) * static_cast<double> (latest[part][h]);
        aheadPower[h] = power;
    }
    if ((m - r + 1) % chunkBlocks == 0)
        closeChunk();
}

void GridSubtractor::closeChunk() noexcept
{
    const auto bands = static_cast<std::size_t> (bandCount);
    const auto stride = partStride;
    float* mean = &chunkMeans[static_cast<std::size_t> (chunksDone % chunksKept) * slotStride];
    for (std::size_t part = 0; part < 4; ++part)
        for (std::size_t h = 0; h < bands; ++h)
        {
            mean[part * stride + h] = static_cast<float> (chunkSum[part][h] / chunkBlocks);
            chunkSum[part][h] = 0.0;
        }
    ++chunksDone;
    measureNearPower();
}

void GridSubtractor::measureNearPower() noexcept
{
    // The music right beside a line: chunk means of L blocks spread about their own mean with a
    // variance v / L, v the block-level power of the music within ~1 / (L blocks) of the line (the
    // block spread sees the whole band between the lines). Unknown before two chunks; a restart keeps
    // the last reading until it has two of its own (the music did not change with the lines).
    const auto bands = static_cast<std::size_t> (bandCount);
    const auto stride = partStride;
    const std::int64_t kept = std::min<std::int64_t> (chunksDone, chunksKept);
    if (kept < 2)
        return;
    const double scale = static_cast<double> (chunkBlocks) / static_cast<double> (kept - 1);
    for (std::size_t h = 0; h < bands; ++h)
    {
        double spread = 0.0;
        for (std::size_t part = 0; part < 4; ++part)
        {
            double sum = 0.0, squares = 0.0;
            for (std::int64_t c = 0; c < kept; ++c)
            {
                const double v = chunkMeans[static_cast<std::size_t> (c) * slotStride + part * stride + h];
                sum += v;
                squares += v * v;
            }
            spread += squares - sum * sum / static_cast<double> (kept);
        }
        nearPower[h] = std::max (0.0, spread * scale);
    }
}

void GridSubtractor::restartAt (std::int64_t block) noexcept
{
    priorPower = shrunkPower;
    restartBlock = block;
    lastDeltaValid = false;
    spliceFound = false;
    spliceSum = 0.0;
    recentRun = 0;
    strongRun = 0;
    recentBase = 0.0;
    ++restarts;
    const auto bands = static_cast<std::size_t> (bandCount);
    const auto stride = partStride;
    for (auto& s : chunkSum)
        s.fill (0.0);
    chunksDone = 0;
    for (std::int64_t k = block; k <= blockIndex; ++k)
    {
        const float* s = &history[slotOf (k)];
        for (std::size_t part = 0; part < 4; ++part)
            for (std::size_t h = 0; h < bands; ++h)
                chunkSum[part][h] += static_cast<double> (s[part * stride + h]);
        if ((k - block + 1) % chunkBlocks == 0)
        {
            float* mean = &chunkMeans[static_cast<std::size_t> (chunksDone % chunksKept) * slotStride];
            for (std::size_t part = 0; part < 4; ++part)
                for (std::size_t h = 0; h < bands; ++h)
                {
                    mean[part * stride + h] = static_cast<float> (chunkSum[part][h] / chunkBlocks);
                    chunkSum[part][h] = 0.0;
                }
            ++chunksDone;
        }
    }
    measureNearPower();
    for (auto& s : youngSum)
        s.fill (0.0);
    youngWeight.fill (0.0);
    youngSquares.fill (0.0);
    for (std::int64_t k = block; k <= blockIndex; ++k)
        weighYoungBlock (k);
    for (std::int64_t k = block; k <= blockIndex; ++k)
        std::copy_n (&history[slotOf (k)], slotStride, &robust[slotOf (k)]);
    for (std::size_t h = 0; h < bands; ++h)
        rebuildSums (h);
    gainSum = 0.0;
    for (std::int64_t k = std::max<std::int64_t> (block, blockIndex + 1 - limitBlocks); k < blockIndex; ++k)
        gainSum += gainHistory[static_cast<std::size_t> (k % ringBlocks)];
}

void GridSubtractor::weighYoungBlock (std::int64_t block) noexcept
{
    // For the first ramp's length after a splice the new lines' average weighs each block by its
    // music near each line, s = the mean over the line and youngReach lines each side of
    // |y|^2 / (|C|^2 + v) (1 where the music is as usual), w = 1 / max (1, s): an onset in the
    // first blocks (a kick on the lowest lines, a snare's noise higher up) weighs as little as it
    // is loud. The weighted mean's music variance is v sum w^2 s / (sum w)^2.
    const auto bands = static_cast<std::size_t> (bandCount);
    const auto stride = partStride;
    const float* slot = &history[slotOf (block)];
    std::array<double, maxBands> level {};
    for (std::size_t h = 0; h < bands; ++h)
    {
        const double usual = priorPower[h] + (nearPower[h] >= 0.0 ? nearPower[h] : widePower[h]);
        double power = 0.0;
        for (std::size_t part = 0; part < 4; ++part)
        {
            const auto y = static_cast<double> (slot[part * stride + h]);
            power += y * y;
        }
        level[h] = usual > tinyPower ? power / usual : 1.0;
    }
    double sum = 0.0; // level over [h - youngReach, h + youngReach], slid along
    for (std::size_t j = 0; j < std::min (bands, youngReach); ++j)
        sum += level[j];
    for (std::size_t h = 0; h < bands; ++h)
    {
        if (h + youngReach < bands)
            sum += level[h + youngReach];
        if (h > youngReach)
            sum -= level[h - youngReach - 1];
        const std::size_t from = h >= youngReach ? h - youngReach : 0, to = std::min (bands, h + youngReach + 1);
        const double ratio = std::max (0.0, sum / static_cast<double> (to - from));
        const double w = 1.0 / std::max (1.0, ratio);
        for (std::size_t part = 0; part < 4; ++part)
            youngSum[part][h] += w * static_cast<double> (slot[part * stride + h]);
        youngWeight[h] += w;
        youngSquares[h] += w * w * ratio;
    }
}

void GridSubtractor::rebuildSums (std::size_t h) noexcept
{
    // Adding and taking out in double leaves rounding behind, and after a loud passage it would
    // outweigh quiet music for good: the sums rebuilt from the ring, for blocks [r, m]. One walk
    // over the ring, oldest first, every sum taking its blocks in the order it always did: the
    // parts' chains run side by side, a lane each, and each slot is read once.
    const std::int64_t m = blockIndex, r = restartBlock;
    const auto stride = partStride;
    // The inner box at the oldest block the outer box holds, then slid to m.
    const std::int64_t first = std::max<std::int64_t> (r, m + 1 - rampBlocks);
    const std::int64_t sumsFrom =
        std::max<std::int64_t> (0, m + 1 - std::max ({ shortBlocks, limitBlocks, meterBlocks, mediumBlocks }));
    const std::int64_t recentFrom = std::max<std::int64_t> (r, m + 1 - recentBlocks);
    const std::int64_t boxFrom = std::max<std::int64_t> (r, first + 1 - innerBlocks);
    const std::int64_t powerFrom = std::max<std::int64_t> (r, m + 1 - innerBlocks);
    // The power run ahead where it started where this rebuild's does.
    const bool ahead = aheadFor[h] == m && aheadFrom[h] == powerFrom;
    const std::int64_t powerWalked = ahead ? m + 1 : powerFrom;
    std::array<double, 4> s {}, l {}, medium {}, reading {}, recent {}, box {}, outer {};
    double power = 0.0;
    // The ring's places of k, k - innerBlocks and the inner box's slot stepped along with k, not
    // divided out per block.
    const std::int64_t from = std::min ({ sumsFrom, recentFrom, boxFrom, powerFrom });
    const auto ringEnd = static_cast<std::size_t> (ringBlocks) * slotStride,
               innerEnd = static_cast<std::size_t> (rampBlocks) * slotStride;
    std::size_t at = slotOf (from) + h, leavingAt = slotOf (from + ringBlocks - innerBlocks) + h,
                innerAt = static_cast<std::size_t> (from % rampBlocks) * slotStride + h;
    for (std::int64_t k = from; k <= m; ++k)
    {
        std::array<double, 4> y, z;
        for (std::size_t part = 0; part < 4; ++part)
        {
            y[part] = static_cast<double> (history[at + part * stride]);
            z[part] = static_cast<double> (robust[at + part * stride]);
        }
        const bool inSums = k >= sumsFrom, inShort = inSums && k > m - shortBlocks,
                   inLimit = inSums && k > m - limitBlocks && k >= r, inMeter = inSums && k > m - meterBlocks && k >= r,
                   inMedium = inSums && k > m - mediumBlocks && k >= r;
        if (inShort)
            for (std::size_t part = 0; part < 4; ++part)
                s[part] += y[part];
        if (inLimit)
            for (std::size_t part = 0; part < 4; ++part)
                l[part] += y[part];
        if (inMeter)
            for (std::size_t part = 0; part < 4; ++part)
                reading[part] += y[part];
        if (inMedium)
            for (std::size_t part = 0; part < 4; ++part)
                medium[part] += y[part];
        if (k >= recentFrom)
            for (std::size_t part = 0; part < 4; ++part)
                recent[part] += y[part];
        if (k > first)
        {
            std::array<double, 4> leaving {};
            if (k - innerBlocks >= r)
                for (std::size_t part = 0; part < 4; ++part)
                    leaving[part] = static_cast<double> (robust[leavingAt + part * stride]);
            for (std::size_t part = 0; part < 4; ++part)
                box[part] += z[part] - leaving[part];
        }
        else if (k >= boxFrom)
            for (std::size_t part = 0; part < 4; ++part)
                box[part] += z[part];
        if (k >= first)
            for (std::size_t part = 0; part < 4; ++part)
            {
                const auto boxed = static_cast<float> (box[part]);
                innerHistory[innerAt + part * stride] = boxed;
                outer[part] += static_cast<double> (boxed);
            }
        if (k >= powerWalked)
            for (std::size_t part = 0; part < 4; ++part)
                power += y[part] * y[part];
        at = at + slotStride == ringEnd + h ? h : at + slotStride;
        leavingAt = leavingAt + slotStride == ringEnd + h ? h : leavingAt + slotStride;
        innerAt = innerAt + slotStride == innerEnd + h ? h : innerAt + slotStride;
    }
    for (std::size_t part = 0; part < 4; ++part)
    {
        shortSum[part][h] = s[part];
        limitSum[part][h] = l[part];
        mediumSum[part][h] = medium[part];
        meterSum[part][h] = reading[part];
        recentSum[part][h] = recent[part];
        innerSum[part][h] = box[part];
        outerSum[part][h] = outer[part];
    }
    powerSum[h] = ahead ? aheadPower[h] : power;
}

void GridSubtractor::weighOuterBox() noexcept
{
    // The trapezoid's total weight and effective number of blocks, with only the blocks since the
    // restart present.
    const std::int64_t valid = blockIndex - restartBlock + 1;
    const std::int64_t total = innerBlocks + rampBlocks - 1;
    if (valid >= total)
    {
        outerWeight = static_cast<double> (innerBlocks) * rampBlocks;
        effectiveBlocks = fullEffectiveBlocks;
        return;
    }
    double sum = 0.0, squares = 0.0;
    for (std::int64_t age = 0; age < valid; ++age)
    {
        const double w = trapezoidWeight (age, innerBlocks, rampBlocks, valid);
        sum += w;
        squares += w * w;
    }
    outerWeight = sum;
    effectiveBlocks = squares > 0.0 ? sum * sum / squares : 1.0;
}

void GridSubtractor::fitTemplates() noexcept
{
    // The lines' templates C, the trapezoid averages, each shrunk by its reliability: the music
    // leaves a variance v / n in an average of n blocks, so C is scaled by max (0, 1 - v / (n |C|^2))
    // (|C|^2 less the music's share estimates the line's own power).
    const auto bands = static_cast<std::size_t> (bandCount);
    const double count = static_cast<double> (std::min<std::int64_t> (blockIndex - restartBlock + 1, innerBlocks));
    for (std::size_t h = 0; h < bands; ++h)
    {
        double mean = 0.0;
        for (std::size_t part = 0; part < 4; ++part)
            mean += (innerSum[part][h] / count) * (innerSum[part][h] / count);
        widePower[h] = std::max (0.0, powerSum[h] / count - mean);
    }
    // After a restart, until its blocks fill the inner box, the average is that box: the new lines'
    // blocks all weigh alike (the trapezoid's ramp would weigh the newest least); over the first
    // ramp's length, before the blocks are clipped, each weighs by its music (weighYoungBlock), n
    // then (sum w)^2 / sum w^2 s.
    const std::int64_t valid = blockIndex - restartBlock + 1;
    const bool young = restarts > 0 && valid <= innerBlocks;
    const double blocksIn = young ? static_cast<double> (valid) : effectiveBlocks;
    const bool weighed = young && valid <= rampBlocks;
    // Band by band in each loop below, so the divisions run lane-wide.
    const auto& sums = young ? innerSum : outerSum;
    const double weight = young ? count : outerWeight;
    BandDoubles power {}, keep {};
    for (std::size_t part = 0; part < 4; ++part)
        for (std::size_t h = 0; h < bands; ++h)
            templates[part][h] = weighed ? youngSum[part][h] / youngWeight[h] : sums[part][h] / weight;
    const double rho = followDrift (valid);
    for (std::size_t part = 0; part < 4; ++part)
        for (std::size_t h = 0; h < bands; ++h)
            power[h] += templates[part][h] * templates[part][h];
    const double mediumIn = static_cast<double> (mediumBlocks) * rho * rho;
    for (std::size_t h = 0; h < bands; ++h)
    {
        const double p = power[h], b = rho > 0.0 ? driftShare[h] : 0.0;
        // The music's variance in the blend (1 - b) C_long + b C_medium / rho, the two taken apart.
        const double music =
            (nearPower[h] >= 0.0 ? nearPower[h] : widePower[h]) *
            (b > 0.0 ? (1.0 - b) * (1.0 - b) / blocksIn + b * b / mediumIn
                     : 1.0 / (weighed && youngSquares[h] > 0.0 ? youngWeight[h] * youngWeight[h] / youngSquares[h]
                                                               : blocksIn));
        // Young after a splice, the lines kept their levels and only their phases moved: the old
        // template's power P is the prior, and the Wiener factor P / (P + v / n) replaces the
        // estimate of |C|^2 from a few noisy blocks.
        const double prior = priorPower[h];
        const double wiener = prior / (prior + music), ratio = music / p;
        keep[h] = young && prior > 0.0 ? wiener : p > 0.0 ? std::max (0.0, 1.0 - ratio) : 0.0;
    }
    for (std::size_t part = 0; part < 4; ++part)
        for (std::size_t h = 0; h < bands; ++h)
            templates[part][h] *= keep[h];
    for (std::size_t h = 0; h < bands; ++h)
        shrunkPower[h] = keep[h] * keep[h] * power[h];
    // A comb's lines stand at like levels: a line whose power is more than lineCap times the median
    // of its nearest neighbours' (four each side) is held to that, the rest taken for music on the line (a beat
    // whose period is nearly a whole number of the line's).
    // The neighbours a band lacks at either end count as infinitely loud: sorted last, they leave
    // the n present in front, so element n / 2 of the sorted eight is their median. The line
    // exceeds lineCap times the median exactly when more than half the neighbours, scaled alike (a
    // monotonic step), stand under it: counted band by band first, and only the bands it finds
    // sorted, side by side.
    constexpr std::size_t reach = 4;
    constexpr std::array<std::size_t, 8> neighbour { 0, 1, 2, 3, 5, 6, 7, 8 }; // h - 4 .. h + 4 in `padded`
    std::array<double, maxBands + 2 * reach> padded;
    padded.fill (std::numeric_limits<double>::infinity());
    std::copy_n (shrunkPower.begin(), bands, padded.begin() + reach);
    std::array<std::size_t, maxBands> under {};
    for (const std::size_t d : neighbour)
        for (std::size_t h = 0; h < bands; ++h)
            under[h] += lineCap * padded[h + d] < shrunkPower[h] ? std::size_t { 1 } : std::size_t { 0 };
    auto& near = scratch.eight;
    std::array<std::size_t, maxBands> capped;
    std::size_t cappedBands = 0;
    for (std::size_t h = 0; h < bands; ++h)
    {
        const std::size_t n = std::min (h, reach) + std::min (bands - 1 - h, reach);
        if (n < 2 || under[h] <= n / 2)
            continue;
        for (std::size_t r = 0; r < 8; ++r)
            near[r][cappedBands] = padded[h + neighbour[r]];
        capped[cappedBands++] = h;
    }
    sortEight (near, cappedBands);
    for (std::size_t lane = 0; lane < cappedBands; ++lane)
    {
        const std::size_t h = capped[lane];
        const std::size_t n = std::min (h, reach) + std::min (bands - 1 - h, reach);
        const double limit = lineCap * near[n / 2][lane];
        if (shrunkPower[h] > limit)
        {
            const double scale = std::sqrt (limit / shrunkPower[h]);
            for (std::size_t part = 0; part < 4; ++part)
                templates[part][h] *= scale;
        }
    }
}

double GridSubtractor::followDrift (std::int64_t valid) noexcept
{
    // Once the long average is full, the medium box M / rho (rho its least-squares scale on the long
    // average C, so a gated comb's level is no drift) departs from C by Delta = lag + music; the
    // lagged part is the share b = sum Re (Delta_t conj Delta_{t-1}) / sum |Delta|^2 over boxes one
    // box apart, pooled over the neighbouring lines, and C + b Delta the template. Returns rho, 0
    // where nothing is taken.
    const auto bands = static_cast<std::size_t> (bandCount);
    const bool young = restarts > 0 && valid <= innerBlocks;
    const bool snapshot = valid % mediumBlocks == 0;
    if (young || valid < innerBlocks + rampBlocks - 1)
        return 0.0;
    // Band by band, so the loops run lane-wide, and the sums' eight chains side by side.
    auto& inverse = scratch.bands[1];
    for (std::size_t h = 0; h < bands; ++h)
    {
        const double v = nearPower[h] >= 0.0 ? nearPower[h] : widePower[h];
        inverse[h] = v > tinyPower ? 1.0 / v : 0.0;
    }
    std::array<double, 4> numerators {}, denominators {};
    for (std::size_t h = 0; h < bands; ++h)
        for (std::size_t part = 0; part < 4; ++part)
        {
            const double t = templates[part][h] * inverse[h];
            numerators[part] += t * mediumSum[part][h];
            denominators[part] += t * templates[part][h];
        }
    const double numerator = numerators[0] + numerators[1] + numerators[2] + numerators[3];
    const double denominator = denominators[0] + denominators[1] + denominators[2] + denominators[3];
    const double rho = denominator > 0.0 ? numerator / (static_cast<double> (mediumBlocks) * denominator) : 0.0;
    // A gate nearly shut leaves the medium box mostly music: nothing to learn or take from it.
    if (! (rho > minimumMediumScale) || ! std::isfinite (rho))
    {
        if (snapshot)
            lastDeltaValid = false;
        return 0.0;
    }
    auto& delta = scratch.parts[1];
    const double scale = 1.0 / (static_cast<double> (mediumBlocks) * rho);
    for (std::size_t part = 0; part < 4; ++part)
        for (std::size_t h = 0; h < bands; ++h)
            delta[part][h] = mediumSum[part][h] * scale - templates[part][h];
    if (snapshot)
    {
        if (lastDeltaValid)
        {
            for (std::size_t h = 0; h < bands; ++h)
            {
                double correlation = 0.0, size = 0.0;
                for (std::size_t part = 0; part < 4; ++part)
                {
                    correlation += delta[part][h] * lastDelta[part][h];
                    size += delta[part][h] * delta[part][h];
                }
                driftCorrelation[h] += (correlation - driftCorrelation[h]) * driftCoef;
                driftPower[h] += (size - driftPower[h]) * driftCoef;
            }
            // Pooled over the lines within `driftReach` each side, slid along.
            double correlation = 0.0, size = 0.0;
            for (std::size_t j = 0; j < std::min (bands, driftReach); ++j)
            {
                correlation += driftCorrelation[j];
                size += driftPower[j];
            }
            for (std::size_t h = 0; h < bands; ++h)
            {
                if (h + driftReach < bands)
                {
                    correlation += driftCorrelation[h + driftReach];
                    size += driftPower[h + driftReach];
                }
                if (h > driftReach)
                {
                    correlation -= driftCorrelation[h - driftReach - 1];
                    size -= driftPower[h - driftReach - 1];
                }
                driftShare[h] = size > 0.0 ? std::clamp (correlation / size, 0.0, 1.0) : 0.0;
            }
            // Only as far as the long average holds a line (its reliability 1 - v / (n |C|^2), the
            // music's share gone): where there is none, the box's departure is music and nothing is
            // taken.
            BandDoubles power {};
            for (std::size_t part = 0; part < 4; ++part)
                for (std::size_t h = 0; h < bands; ++h)
                    power[h] += templates[part][h] * templates[part][h];
            for (std::size_t h = 0; h < bands; ++h)
            {
                const double music = inverse[h] > 0.0 ? 1.0 / (inverse[h] * effectiveBlocks) : 0.0;
                driftShare[h] = power[h] > 0.0 ? driftShare[h] * std::max (0.0, 1.0 - music / power[h]) : 0.0;
            }
        }
        for (std::size_t part = 0; part < 4; ++part)
            std::copy_n (delta[part].begin(), bands, lastDelta[part].begin());
        lastDeltaValid = true;
    }
    for (std::size_t part = 0; part < 4; ++part)
        for (std::size_t h = 0; h < bands; ++h)
            templates[part][h] += driftShare[h] * delta[part][h];
    return rho;
}

void GridSubtractor::fitGain() noexcept
{
    // One gain for every line and both channels on a Hann window of recent blocks, with its trend so
    // a gated comb is followed without the window's lag: a weighted least-squares line g(q) = a + b
    // (q - q0) over the window's blocks, a = sum w Re(conj(C) W) / sum w |C|^2 from the windowed sum
    // W, b alike from the sum weighted by (q - q0), divided by the window's second moment; read at
    // the newest block's end. Line weights w = 1 / s_h.
    const std::int64_t m = blockIndex;
    const auto bands = static_cast<std::size_t> (bandCount);
    const auto stride = partStride;
    for (auto& w : window)
        std::fill (w.begin(), w.begin() + static_cast<std::ptrdiff_t> (bands), 0.0f);
    for (auto& w : slope)
        std::fill (w.begin(), w.begin() + static_cast<std::ptrdiff_t> (bands), 0.0f);
    const double centre = 0.5 * (gainBlocks - 1);
    double moment = 0.0;
    std::array<const float*, maxGainBlocks> rows {};
    std::array<float, maxGainBlocks> weights {}, trendWeights {};
    std::size_t used = 0;
    for (std::int32_t q = 0; q < gainBlocks; ++q)
    {
        const std::int64_t k = m + 1 - gainBlocks + q;
        if (k < 0)
            continue;
        const float wk = gainWindow[static_cast<std::size_t> (q)];
        const double offset = q - centre;
        moment += static_cast<double> (wk) * offset * offset;
        rows[used] = &history[slotOf (k)];
        weights[used] = wk;
        trendWeights[used] = static_cast<float> (static_cast<double> (wk) * offset);
        ++used;
    }
    for (std::size_t first = 0; first < used; first += 4)
    {
        const std::array<const float*, 4> four { rows[first], rows[std::min (first + 1, used - 1)],
                                                 rows[std::min (first + 2, used - 1)],
                                                 rows[std::min (first + 3, used - 1)] };
        const float* w = &weights[first];
        const float* v = &trendWeights[first];
        for (std::size_t part = 0; part < 4; ++part)
        {
            float* a = window[part].data();
            float* b = slope[part].data();
            const std::size_t at = part * stride;
            switch (std::min<std::size_t> (4, used - first))
            {
            case 4:
                addScaledRows<4> (a, b, four, at, w, v, bands);
                break;
            case 3:
                addScaledRows<3> (a, b, four, at, w, v, bands);
                break;
            case 2:
                addScaledRows<2> (a, b, four, at, w, v, bands);
                break;
            default:
                addScaledRows<1> (a, b, four, at, w, v, bands);
                break;
            }
        }
    }
    auto& weight = scratch.bands[0];
    for (std::size_t h = 0; h < bands; ++h)
        weight[h] = 1.0 / widePower[h];
    auto& fitNumerator = scratch.terms[0];
    auto& fitDenominator = scratch.terms[1];
    auto& trendNumerator = scratch.terms[2];
    auto& trendDenominator = scratch.terms[3];
    gainFitTerms (templates, window, weight.data(), bands, fitNumerator, fitDenominator);
    gainFitTerms (templates, slope, weight.data(), bands, trendNumerator, trendDenominator);
    comb::GainFit fit, trend;
    for (std::size_t h = 0; h < bands; ++h)
    {
        if (! (widePower[h] > tinyPower))
            continue;
        for (std::size_t c = 0; c < 2; ++c)
        {
            fit.numerator += fitNumerator[c][h];
            fit.denominator += fitDenominator[c][h];
            trend.numerator += trendNumerator[c][h];
            trend.denominator += trendDenominator[c][h];
        }
    }
    if (! (fit.denominator > 0.0) || ! (moment > 0.0))
    {
        gain = 0.0;
        return;
    }
    // Until the window is full its blocks start from silence, a step no trend should follow.
    const double ahead = blockIndex + 1 >= gainBlocks ? gainBlocks - 0.5 - centre : 0.0;
    const double g = (fit.numerator + trend.numerator / moment * ahead) / fit.denominator;
    gain = std::isfinite (g) ? std::clamp (g, 0.0, maximumGain) : 0.0;
}

void GridSubtractor::analyseBlock() noexcept
{
    measureBlock();
    detectSplice();
    updateSums();
    testRecent();

    const std::int64_t m = blockIndex;
    const auto bands = static_cast<std::size_t> (bandCount);
    const auto stride = partStride;
    if (! spliceFound && restarts > 0 && m - restartBlock < rampBlocks) // restartAt weighs its own
        weighYoungBlock (m);
    if (spliceFound)
    {
        // Where the lines changed: the split j that best explains the blocks since as one new
        // constant line per band, max over j of sum_h w_h |sum_{k >= j} (y_k - C)|^2 / (m + 1 - j).
        weighOuterBox();
        const std::int64_t earliest = std::max<std::int64_t> (restartBlock + 1, m + 1 - searchBlocks);
        for (auto& s : scan)
            std::fill (s.begin(), s.end(), 0.0);
        double best = -1.0;
        std::int64_t split = std::max<std::int64_t> (restartBlock + 1, m + 1 - shortBlocks);
        for (std::int64_t k = m; k >= earliest; --k)
        {
            const float* s = &history[slotOf (k)];
            double z = 0.0;
            for (std::size_t h = 0; h < bands; ++h)
            {
                double d = 0.0;
                for (std::size_t part = 0; part < 4; ++part)
                {
                    scan[part][h] += static_cast<double> (s[part * stride + h]) - outerSum[part][h] / outerWeight;
                    d += scan[part][h] * scan[part][h];
                }
                z += widePower[h] > tinyPower ? d / widePower[h] : 0.0;
            }
            z /= static_cast<double> (m + 1 - k);
            if (z > best)
            {
                best = z;
                split = k;
            }
        }
        restartAt (split);
    }
    else if (bands > 0 && m % rebuildEvery == 0)
    {
        const auto h = static_cast<std::size_t> ((m / rebuildEvery) % static_cast<std::int64_t> (bands));
        rebuildSums (h);
        // The band's next rebuild, its power run ahead if its window starts after this block.
        const std::int64_t next = m + rebuildEvery * static_cast<std::int64_t> (bands);
        aheadFor[h] = next;
        aheadFrom[h] = std::max<std::int64_t> (restartBlock, next + 1 - innerBlocks);
        if (aheadFrom[h] <= m)
            aheadFor[h] = -1;
    }

    weighOuterBox();
    fitTemplates();
    fitGain();

    const auto ring = static_cast<std::int64_t> (ringBlocks);
    const double inLimit = static_cast<double> (std::min<std::int64_t> (m + 1 - restartBlock, limitBlocks));
    if (m - limitBlocks >= restartBlock)
        gainSum -= gainHistory[static_cast<std::size_t> ((m - limitBlocks) % ring)];
    gainHistory[static_cast<std::size_t> (m % ring)] = gain;
    gainSum += gain;
    const double limitGain = std::max (0.0, gainSum / inLimit);
    const double inMeter = static_cast<double> (std::min<std::int64_t> (m + 1 - restartBlock, meterBlocks));

    // Per line and channel, the share of the correction that never raises the line on the limit's
    // window; and the level taken out for the band graph, on the last 4096 samples (at 44.1 kHz).
    // Channel by channel over the bands, each step written out as comb::neverRaisingShare and the
    // complex operations take it (the same operations in the same order) without a branch, so the
    // whole loop runs lane-wide.
    BandDoubles heardBefore {}, heardAfter {};
    const ShareStep step { inLimit, limitGain, limitCoef, inMeter, gain };
    for (std::size_t c = 0; c < 2; ++c)
        shareAndCorrect (bands, templates[2 * c].data(), templates[2 * c + 1].data(), limitSum[2 * c].data(),
                         limitSum[2 * c + 1].data(), meterSum[2 * c].data(), meterSum[2 * c + 1].data(),
                         share[c].data(), heardBefore.data(), heardAfter.data(), wanted[2 * c].data(),
                         wanted[2 * c + 1].data(), step);
    // A reading for the band graph: the polynomial logarithm (a few parts in 10^15 of the library's)
    // where the ratio is over 1, 0 dB below it. The logarithms four bands at a time, each lane as
    // fast::log10 takes it, whatever the ratio (only those over 1 are kept).
    auto& [ratio, logRatio] = scratch.bands;
    for (std::size_t h = 0; h < bands; ++h)
        ratio[h] = heardBefore[h] / heardAfter[h];
    const std::size_t quads = (bands + 3) / 4 * 4;
    std::fill (ratio.begin() + static_cast<std::ptrdiff_t> (bands), ratio.begin() + static_cast<std::ptrdiff_t> (quads),
               1.0);
    for (std::size_t h = 0; h < quads; h += 4)
    {
        fast::QuadLanes x;
        std::memcpy (&x, &ratio[h], sizeof x);
        fast::log10Lanes (x);
        std::memcpy (&logRatio[h], &x, sizeof x);
    }
    for (std::size_t h = 0; h < bands; ++h)
    {
        const double before = heardBefore[h], after = heardAfter[h];
        const double db = before > tinyPower && after > 0.0 && std::isfinite (ratio[h])
                              ? (ratio[h] > 1.0 ? 10.0 * logRatio[h] : 0.0)
                              : (before > tinyPower ? 60.0 : 0.0);
        subtractedDb[h] =
            static_cast<float> (static_cast<double> (subtractedDb[h]) +
                                (std::min (db, 60.0) - static_cast<double> (subtractedDb[h])) * meterCoef);
    }

    ++blockIndex;
    synthesiseNextBlock();
}

void GridSubtractor::synthesiseNextBlock() noexcept
{
    // Each line's correction moves linearly from where it ended to its new value across the next
    // block: comb(n) = sum_h Re((D_old + (i + 1) / B (D_new - D_old)) e^{j w_h n}), n = n0 + i.
    const auto b = static_cast<std::size_t> (blockLength);
    std::fill (sumA.begin(), sumA.end(), 0.0f);
    std::fill (sumB.begin(), sumB.end(), 0.0f);
    float* al = sumA.data();
    float* ar = sumA.data() + b;
    float* bl = sumB.data();
    float* br = sumB.data() + b;
    // By transform, two real signals u + j v = sum_h Re (p_h e^{j w_h i}) + j Re (q_h e^{j w_h i}) at
    // once: their spectrum S has (p + j q) / 2 at bin k and (conj p + j conj q) / 2 at N - k, and with
    // the forward transform only, u + j v = conj (FFT (conj S)). The a parts fill the first N values,
    // the b parts the next N, each value at its bit-reversed place for the transform.
    const auto n = static_cast<std::size_t> (period);
    float* sr = transformRe.data();
    float* si = transformIm.data();
    if (transform != nullptr)
    {
        std::fill_n (sr, 2 * n, 0.0f);
        std::fill_n (si, 2 * n, 0.0f);
    }
    const auto place =
        [] (float* re, float* im, std::size_t k, std::size_t mirror, std::complex<double> p, std::complex<double> q)
    {
        // conj S: (conj p - j conj q) / 2 at k, (p - j q) / 2 at N - k.
        re[k] = static_cast<float> (0.5 * (p.real() - q.imag()));
        im[k] = static_cast<float> (0.5 * (-p.imag() - q.real()));
        re[mirror] = static_cast<float> (0.5 * (p.real() + q.imag()));
        im[mirror] = static_cast<float> (0.5 * (p.imag() - q.real()));
    };
    // The lines' phases first (a lookup per band), then every band's products lane-wide, written
    // out as the complex products take them: (a + j b) (c + j d) = (a c - b d) + j (a d + b c).
    const auto bands = static_cast<std::size_t> (bandCount);
    auto& [turnRe, turnIm] = scratch.bands;
    for (std::size_t h = 0; h < bands; ++h)
    {
        cycles[h] += stepCycles[h];
        cycles[h] -= std::floor (cycles[h]);
        const auto start = blockTurns > 0 ? turnPerBlockPhase[static_cast<std::size_t> (cycles[h] * blockTurns)]
                                          : comb::turn (cycles[h]);
        startRe[h] = static_cast<float> (start.real());
        startIm[h] = static_cast<float> (start.imag());
        turnRe[h] = start.real();
        turnIm[h] = start.imag();
    }
    auto& products = scratch.eight; // p and q of each channel, real and imaginary parts
    for (std::size_t h = 0; h < bands; ++h)
    {
        std::array<double, 4> old, step;
        for (std::size_t p = 0; p < 4; ++p)
        {
            old[p] = static_cast<double> (applied[p][h]);
            applied[p][h] = static_cast<float> (wanted[p][h]);
            step[p] = static_cast<double> (applied[p][h]) - old[p];
        }
        const double c = turnRe[h], d = turnIm[h];
        for (std::size_t channel = 0; channel < 2; ++channel)
        {
            products[2 * channel][h] = old[2 * channel] * c - old[2 * channel + 1] * d;
            products[2 * channel + 1][h] = old[2 * channel] * d + old[2 * channel + 1] * c;
            products[4 + 2 * channel][h] = step[2 * channel] * c - step[2 * channel + 1] * d;
            products[4 + 2 * channel + 1][h] = step[2 * channel] * d + step[2 * channel + 1] * c;
        }
    }
    for (std::size_t h = 0; h < bands; ++h)
    {
        const std::complex<double> pl (products[0][h], products[1][h]), pr (products[2][h], products[3][h]),
            ql (products[4][h], products[5][h]), qr (products[6][h], products[7][h]);
        if (pl == 0.0 && pr == 0.0 && ql == 0.0 && qr == 0.0)
            continue;
        if (transform != nullptr)
        {
            const auto k = firstHarmonic + static_cast<std::int32_t> (h);
            const auto at = static_cast<std::size_t> (transform->reversed (k)),
                       mirror = static_cast<std::size_t> (transform->reversed (period - k));
            place (sr, si, at, mirror, pl, pr);
            place (sr + n, si + n, at, mirror, ql, qr);
            continue;
        }
        const std::array<float, 8> c { static_cast<float> (pl.real()), static_cast<float> (pl.imag()),
                                       static_cast<float> (pr.real()), static_cast<float> (pr.imag()),
                                       static_cast<float> (ql.real()), static_cast<float> (ql.imag()),
                                       static_cast<float> (qr.real()), static_cast<float> (qr.imag()) };
        addLine (al, ar, bl, br, &tableRe[h * b], &tableIm[h * b], b, c);
    }
    if (transform != nullptr)
    {
        transform->transformReversed (sr, si);
        transform->transformReversed (sr + n, si + n);
        for (std::size_t i = 0; i < b; ++i)
        {
            al[i] = sr[i];
            ar[i] = -si[i];
            bl[i] = sr[n + i];
            br[i] = -si[n + i];
        }
    }
    ramped (combL.data(), al, bl, ramp.data(), b);
    ramped (combR.data(), ar, br, ramp.data(), b);
}

double GridSubtractor::meanDriftShare() const noexcept
{
    double total = 0.0;
    for (std::size_t h = 0; h < static_cast<std::size_t> (bandCount); ++h)
        total += driftShare[h];
    return bandCount > 0 ? total / bandCount : 0.0;
}

float GridSubtractor::bandSubtractedDb (std::int32_t index) const noexcept
{
    return index >= 0 && index < bandCount ? subtractedDb[static_cast<std::size_t> (index)] : 0.0f;
}

} // namespace vmcwm
