#include "GridEq.h"

#include "Smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vmcwm
{

namespace
{
    constexpr double twoPi = 6.283185307179586;
    constexpr float tiny = 1.0e-20f;

    // Two samples, left and right, in one SSE2 register: the cascade is bound by the latency of
    // each band's multiply-add chain, so running both channels side by side halves its cost.
    // Every lane operation is the scalar IEEE operation, so the result is identical.
    using Lanes = StereoLanes;

    // Both lanes rounded to float and widened back: each band hands on a float sample. The
    // intrinsics keep the pair to the two conversions on the band chain's critical path (the
    // generic vector form adds a move that clears the upper half first).
    inline Lanes throughFloat (Lanes y) noexcept
    {
#if defined(__SSE2__)
        return reinterpret_cast<Lanes> (_mm_cvtps_pd (_mm_cvtpd_ps (reinterpret_cast<__m128d> (y))));
#else
        using FloatLanes = float __attribute__ ((vector_size (8)));
        return __builtin_convertvector(__builtin_convertvector(y, FloatLanes), Lanes);
#endif
    }
    // Whether the mean of the n >= 1 powers (>= 0) lies below 1e-10, with the sum taken in order in
    // double. Eight partial sums find it without the in-order sum's chain of n dependent additions:
    // for non-negative terms any order of summation is within n 2^-53 (relative) of the exact sum,
    // under 1e-12 for any spectrum here, so a mean more than 1e-9 (relative) from the threshold is
    // on the same side whichever order adds it; only a mean closer than that takes the ordered sum.
    bool quiet (const float* power, std::int32_t n) noexcept
    {
        constexpr double threshold = 1.0e-10;
        double partial[8] = {};
        std::int32_t i = 0;
        for (; i + 8 <= n; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
                partial[k] += static_cast<double> (power[static_cast<std::size_t> (i) + k]);
        double sum = ((partial[0] + partial[1]) + (partial[2] + partial[3])) +
                     ((partial[4] + partial[5]) + (partial[6] + partial[7]));
        for (; i < n; ++i)
            sum += static_cast<double> (power[static_cast<std::size_t> (i)]);
        const double mean = sum / n;
        if (mean < threshold * (1.0 - 1.0e-9))
            return true;
        if (mean > threshold * (1.0 + 1.0e-9) && std::isfinite (mean))
            return false;
        double total = 0.0;
        for (std::size_t k = 0; k < static_cast<std::size_t> (n); ++k)
            total += static_cast<double> (power[k]);
        return total / n < threshold;
    }

    // The (n/2 - 1)th and (n/2)th smallest of n >= 2 values, by rank: x is the kth smallest when
    // fewer than k + 1 values lie below it and at least k + 1 lie at or below it. For the few
    // dozen values of a band's neighbourhood the branch-free counting loops beat a selection
    // algorithm's unpredictable branches by about two to one; the values found are the same.
    [[gnu::always_inline]] inline void middleValues (const float* v, std::size_t n, float& lower, float& upper) noexcept
    {
        const std::size_t k = n / 2;
        bool haveLower = false, haveUpper = false;
        for (std::size_t i = 0; i < n && ! (haveLower && haveUpper); ++i)
        {
            const float x = v[i];
            std::int32_t less = 0, lessOrEqual = 0;
            for (std::size_t j = 0; j < n; ++j)
            {
                less += v[j] < x ? 1 : 0;
                lessOrEqual += v[j] <= x ? 1 : 0;
            }
            const auto below = static_cast<std::size_t> (less), atOrBelow = static_cast<std::size_t> (lessOrEqual);
            if (below <= k && k < atOrBelow)
            {
                upper = x;
                haveUpper = true;
            }
            if (below <= k - 1 && k - 1 < atOrBelow)
            {
                lower = x;
                haveLower = true;
            }
        }
    }

    void middleValuesPlain (const float* v, std::size_t n, float& lower, float& upper) noexcept
    {
        middleValues (v, n, lower, upper);
    }

#if defined(__GNUC__) && defined(__x86_64__)
    // The lanes whose candidate has rank r: below <= r < atOrBelow, among the lanes inside.
    [[gnu::target ("avx2")]] inline int rankedLanes (__m256i below, __m256i atOrBelow, __m256i inside,
                                                     __m256i r) noexcept
    {
        const __m256i notAbove = _mm256_andnot_si256 (_mm256_cmpgt_epi32 (below, r), inside);
        return _mm256_movemask_ps (
            _mm256_castsi256_ps (_mm256_and_si256 (notAbove, _mm256_cmpgt_epi32 (atOrBelow, r))));
    }

    // The same counting, eight candidates at a time: lane by lane each value of v is compared with
    // that lane's candidate (the same comparisons, so the same counts: no sum across lanes), and the
    // candidates go in order until both ranks are found. Values of equal rank are equal, so the
    // values found are the same. Reads v up to the next multiple of eight past n.
    [[gnu::target ("avx2")]] void middleValuesWide (const float* v, std::size_t n, float& lower, float& upper) noexcept
    {
        const auto k = static_cast<std::int32_t> (n / 2);
        const __m256i kUpper = _mm256_set1_epi32 (k), kLower = _mm256_set1_epi32 (k - 1);
        const __m256i lane = _mm256_setr_epi32 (0, 1, 2, 3, 4, 5, 6, 7);
        bool haveLower = false, haveUpper = false;
        for (std::size_t i = 0; i < n && ! (haveLower && haveUpper); i += 8)
        {
            const __m256 x = _mm256_loadu_ps (v + i);
            __m256i less = _mm256_setzero_si256(), lessOrEqual = _mm256_setzero_si256();
            for (std::size_t j = 0; j < n; ++j)
            {
                const __m256 y = _mm256_broadcast_ss (v + j);
                less = _mm256_sub_epi32 (less, _mm256_castps_si256 (_mm256_cmp_ps (y, x, _CMP_LT_OQ)));
                lessOrEqual = _mm256_sub_epi32 (lessOrEqual, _mm256_castps_si256 (_mm256_cmp_ps (y, x, _CMP_LE_OQ)));
            }
            const __m256i inside = _mm256_cmpgt_epi32 (_mm256_set1_epi32 (static_cast<std::int32_t> (n - i)), lane);
            if (const int found = rankedLanes (less, lessOrEqual, inside, kUpper); found != 0 && ! haveUpper)
            {
                upper = v[i + static_cast<std::size_t> (__builtin_ctz (static_cast<unsigned> (found)))];
                haveUpper = true;
            }
            if (const int found = rankedLanes (less, lessOrEqual, inside, kLower); found != 0 && ! haveLower)
            {
                lower = v[i + static_cast<std::size_t> (__builtin_ctz (static_cast<unsigned> (found)))];
                haveLower = true;
            }
        }
    }
#endif
} // namespace

void GridEq::silenceFilter (std::size_t index) noexcept
{
    designedGainDb[index] = -1000.0f;
    active[index] = false;
    filters.z1[index] = Lanes {};
    filters.z2[index] = Lanes {};
}

double GridEq::fundamentalFor (std::int32_t index) noexcept
{
    switch (index)
    {
    case 1:
        return 48000.0 / 128.0;
    case 2:
        return 44100.0 / 512.0;
    default:
        return 44100.0 / 128.0;
    }
}

void GridEq::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);

    fastAttack = onePoleCoefficient (0.001, sampleRate);
    fastRelease = onePoleCoefficient (0.06, sampleRate);
    slowCoef = onePoleCoefficient (0.12, sampleRate);

    fft.setup (sampleRate <= 64000.0 ? 8192 : 16384);
    fftSize = fft.size();
    hop = fftSize / 8;
    binCount = fftSize / 2;
    binWidth = sampleRate / fftSize;
    hopSeconds = hop / sampleRate;
    updateSpeedCoefficients();

    const auto size = static_cast<std::size_t> (fftSize);
    ring.assign (size, 0.0f);
    re.assign (size, 0.0f);
    power.assign (static_cast<std::size_t> (binCount), 0.0f);
    scratch.assign (static_cast<std::size_t> (scratchRoom), 0.0f);

    // Symmetric Hann window.
    window.resize (size);
    for (std::size_t i = 0; i < size; ++i)
        window[i] = static_cast<float> (0.5 - 0.5 * std::cos (twoPi * static_cast<double> (i) / (fftSize - 1)));

    layout();
    reset();
}

void GridEq::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    ringPos = 0;
    hopCounter = 0;
    for (std::size_t i = 0; i < bands.size(); ++i)
    {
        cutDb[i] = 0.0f;
        targetDb[i] = 0.0f;
        bands[i].holdSeconds = 0.0f;
        bands[i].excessDb = 0.0f;
        silenceFilter (i);
    }
    fastEnv = 0.0f;
    slowEnv = 0.0f;
    transient = false;
    highCut = 0.0f;
    highCutShown = 0.0f;
    refreshLiveBands();
}

void GridEq::refreshLiveBands() noexcept
{
    liveCount = 0;
    for (std::int32_t i = 0; i < bandCount; ++i)
    {
        const auto b = static_cast<std::size_t> (i);
        if (cutDb[b] != 0.0f || targetDb[b] != 0.0f || active[b])
            liveBands[static_cast<std::size_t> (liveCount++)] = static_cast<std::int16_t> (i);
    }
}

BiquadCoefficients GridEq::coefficients (std::int32_t index) const noexcept
{
    const auto b = static_cast<std::size_t> (std::clamp (index, 0, maxBands - 1));
    return { filters.b0[b][0], filters.b1[b][0], filters.b2[b][0], filters.a1[b][0], filters.a2[b][0] };
}

BiquadState GridEq::filterState (std::int32_t index, int channel) const noexcept
{
    const auto b = static_cast<std::size_t> (std::clamp (index, 0, maxBands - 1));
    const int lane = channel == 0 ? 0 : 1;
    return { filters.z1[b][lane], filters.z2[b][lane] };
}

void GridEq::setFilterState (std::int32_t index, int channel, const BiquadState& state) noexcept
{
    const auto b = static_cast<std::size_t> (std::clamp (index, 0, maxBands - 1));
    const int lane = channel == 0 ? 0 : 1;
    filters.z1[b][lane] = state.z1;
    filters.z2[b][lane] = state.z2;
}

void GridEq::setSettings (const GridSettings& newSettings) noexcept
{
    const auto old = settings;
    settings = newSettings;

    if (settings.gridF0 != old.gridF0 || std::abs (settings.gridStart - old.gridStart) > 0.01f ||
        settings.gridFixedBandwidth != old.gridFixedBandwidth ||
        std::abs (settings.gridBandwidth - old.gridBandwidth) > 0.001f ||
        std::abs (settings.gridQ - old.gridQ) > 0.001f)
        layout();

    updateSpeedCoefficients();
}

void GridEq::updateSpeedCoefficients() noexcept
{
    const double r = std::clamp (static_cast<double> (settings.gridSpeed), 0.1, 10.0);
    attackCoef = onePoleCoefficient (0.01 / r, sampleRate);
    releaseCoef = onePoleCoefficient (0.15 / r, sampleRate);
    // Applied once per analysis: 1 - exp(-hop time / t).
    const double excessTime = 0.12 / r;
    excessCoef =
        excessTime > 0.0 && hopSeconds > 0.0 ? static_cast<float> (1.0 - std::exp (-hopSeconds / excessTime)) : 1.0f;
}

void GridEq::layout() noexcept
{
    f0 = fundamentalFor (settings.gridF0);
    upperLimit = std::min (0.45 * sampleRate, 20000.0);
    firstHarmonic = static_cast<std::int32_t> (std::clamp (std::round (settings.gridStart), 1.0f, 20.0f));

    bandCount = 0;
    for (std::int32_t k = firstHarmonic; k * f0 < upperLimit && bandCount < maxBands; ++k)
    {
        const auto b = static_cast<std::size_t> (bandCount);
        auto& band = bands[b];
        const double centre = k * f0;
        const double q = settings.gridFixedBandwidth
                             ? centre / std::max (static_cast<double> (settings.gridBandwidth), 0.5)
                             : static_cast<double> (settings.gridQ);
        band.centreHz = static_cast<float> (centre);
        band.q = static_cast<float> (std::clamp (q, 0.5, 8000.0));
        const double w = 2.0 * 3.141592653589793 * clampDesignFrequency (sampleRate, band.centreHz) / sampleRate;
        designTerms[b] = { std::cos (w), std::sin (w) / (2.0 * std::max (static_cast<double> (band.q), 0.05)) };
        highBand[b] = band.centreHz >= 4000.0f;
        silenceFilter (b); // detector state stays with the band index
        ++bandCount;
    }

    for (auto i = static_cast<std::size_t> (bandCount); i < bands.size(); ++i)
    {
        cutDb[i] = 0.0f;
        targetDb[i] = 0.0f;
        highBand[i] = false;
        silenceFilter (i);
    }
    refreshLiveBands();
}

void GridEq::process (float& left, float& right) noexcept
{
    if (! settings.gridOn)
    {
        highCut = 0.0f;
        highCutShown = 0.0f;
        return;
    }

    detect (left, right);
    processBands (left, right);
}

void GridEq::detect (float left, float right) noexcept
{
    const float mid = (left + right) * 0.5f;
    const float e = std::abs (mid);
    fastEnv = flushTiny (fastEnv + (e - fastEnv) * (e > fastEnv ? fastAttack : fastRelease));
    slowEnv = flushTiny (slowEnv + (e - slowEnv) * slowCoef);

    // Transient: the fast envelope more than 8 dB above the slow one. Clear ratios are decided
    // without logarithms; only the narrow band around 8 dB (ratio 2.51189) takes the exact test.
    // The band's edges lie 0.003 dB either side of 8 dB; the float logarithms' difference is off
    // by less than 4e-4 dB (2 ulp of log10f up to 1e38, times 20, and three roundings), so outside
    // the band the exact test could not decide otherwise.
    const float quick = std::max (fastEnv, 1.0e-6f);
    const float slow = std::max (slowEnv, 1.0e-6f);
    if (quick > slow * 2.5128f)
        transient = true;
    else if (quick < slow * 2.5110f)
        transient = false;
    else
        transient = 20.0f * std::log10 (quick) - 20.0f * std::log10 (slow) > 8.0f;

    ring[static_cast<std::size_t> (ringPos)] = mid;
    ringPos = ringPos + 1 == fftSize ? 0 : ringPos + 1;
    if (++hopCounter == hop)
    {
        hopCounter = 0;
        analyse();
    }
}

void GridEq::setMathsPath (MathsPath path, SimdLevel simd) noexcept
{
    fusedBands = path == MathsPath::fast && usableSimdLevel (simd) == SimdLevel::avx2Fma;
    wideCompare = usableSimdLevel (simd) == SimdLevel::avx2Fma;
    fft.setSimdLevel (simd);
}

void GridEq::processBands (float& left, float& right) noexcept
{
#if defined(__GNUC__) && defined(__x86_64__)
    if (fusedBands)
    {
        runFusedBands (left, right);
        return;
    }
#endif
    runBands<false> (left, right);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loop compiled for AVX2 + FMA: the compiler contracts each multiply and add into one
// fused operation, which takes the section's b0 x + z1 off the band chain's critical path in one
// rounding instead of two.
void GridEq::runFusedBands (float& left, float& right) noexcept { runBands<true> (left, right); }
#endif

inline void GridEq::smoothCut (std::size_t index, float maxCut, const float* coefs, float& cut) noexcept
{
    cut = cutDb[index];
    const float target = targetDb[index];

    // Rising cuts follow with the attack, falling ones release; picked by index rather than by
    // a branch, as neighbouring bands rise and fall in no pattern a predictor could learn.
    cut += (target - cut) * coefs[target > cut ? 1 : 0];
    cut = std::max (flushTiny (cut), 0.0f);
    if (cut > maxCut)
        cut = maxCut;
    cutDb[index] = cut;
}

template <bool fused> inline void GridEq::runBands (float& left, float& right) noexcept
{
    const float maxCut = settings.gridMaxCut;
    // A passing transient freezes rising cuts: a rise coefficient of 0 adds exactly 0.
    const float coefs[2] = { releaseCoef, transient ? 0.0f : attackCoef }; // falling, rising
    const float scale = capScale;
    float deepestHighCut = 0.0f;
    auto& f = filters;
    Lanes x = { static_cast<double> (left), static_cast<double> (right) };

    // Bands at rest (no cut, no target, filter stopped) would stay exactly as they are: only the
    // live ones are visited, in index order. A band's cut does not depend on the audio, so the
    // processor works ahead on the cuts of the next bands while each section waits for the
    // previous one's output: the loop costs about the sections' latency chain alone.
    for (std::int32_t k = 0; k < liveCount; ++k)
    {
        const auto index = static_cast<std::size_t> (liveBands[static_cast<std::size_t> (k)]);
        float cut;
        smoothCut (index, maxCut, coefs, cut);

        // Hysteresis: a band starts above 0.001 dB and stops below 0.0005 dB.
        if (cut <= 0.001f)
        {
            if (! active[index])
                continue;
            if (cut < 0.0005f)
            {
                active[index] = false;
                f.z1[index] = Lanes {};
                f.z2[index] = Lanes {};
                designedGainDb[index] = 0.0f;
                continue;
            }
        }

        // Redesign only when the applied gain has moved more than 0.1 dB.
        const float gain = -cut * scale;
        if (std::abs (gain - designedGainDb[index]) > 0.1f) [[unlikely]]
        {
#if defined(__GNUC__) && defined(__x86_64__)
            setDesign (index, fused ? designFused (index, gain) : designPlain (index, gain), gain);
#else
            redesign (index, gain);
#endif
        }
        active[index] = true;

        // y = b0 x + z1; z1 = b1 x - a1 y + z2; z2 = b2 x - a2 y, both channels in the lanes.
        const Lanes y = f.b0[index] * x + f.z1[index];
        f.z1[index] = f.b1[index] * x - f.a1[index] * y + f.z2[index];
        f.z2[index] = f.b2[index] * x - f.a2[index] * y;
        x = throughFloat (y);

        // Only bands at or above 4 kHz count; a lower band offers 0, which never wins (cuts are >= 0).
        deepestHighCut = std::max (deepestHighCut, highBand[index] ? cut : 0.0f);
    }

    left = static_cast<float> (x[0]);
    right = static_cast<float> (x[1]);
    highCut = deepestHighCut;
    highCutShown = capScale * highCut;
}

std::int32_t GridEq::runBandsAhead (const float* inL, const float* inR, float* outL, float* outR,
                                    const bool* transients, const float* scales, float* highCuts,
                                    std::int32_t frames) noexcept
{
    auto& w = wave;
    w.count = 0;
    w.live = liveCount;
    w.redesignCount = 0;
    w.touchedCount = 0;
    for (std::int32_t k = 0; k < liveCount; ++k)
    {
        const auto index = static_cast<std::size_t> (liveBands[static_cast<std::size_t> (k)]);
        const auto p = static_cast<std::size_t> (k);
        w.cut[p] = w.minCut[p] = w.maxCut[p] = w.savedCut[p] = cutDb[index];
        w.target[p] = targetDb[index];
        w.designed[p] = w.startDesigned[p] = designedGainDb[index];
        w.runs[p] = active[index] ? ~0u : 0u;
        w.runsHigh[p] = active[index] && highBand[index] ? ~0u : 0u;
        if (active[index])
        {
            w.slot[p] = static_cast<std::int16_t> (w.count);
            w.running[static_cast<std::size_t> (w.count++)] = static_cast<std::int16_t> (index);
        }
    }
    // Spare lanes rest at 0 and never start.
    for (auto p = static_cast<std::size_t> (liveCount); p < static_cast<std::size_t> (liveCount) + 16; ++p)
    {
        w.cut[p] = w.target[p] = w.minCut[p] = w.maxCut[p] = w.designed[p] = 0.0f;
        w.runs[p] = w.runsHigh[p] = 0u;
    }

#if defined(__GNUC__) && defined(__x86_64__)
    const std::int32_t planned = fusedBands ? planCutsFused (transients, scales, highCuts, frames)
                                            : planCutsPlain (transients, scales, highCuts, frames);
#else
    const std::int32_t planned = planCutsPlain (transients, scales, highCuts, frames);
#endif
    if (planned < frames)
        return planned;
    for (std::int32_t k = 0; k < liveCount; ++k)
        cutDb[static_cast<std::size_t> (liveBands[static_cast<std::size_t> (k)])] = w.cut[static_cast<std::size_t> (k)];

    // The redesigns' sections, as the bands in order would make them, in the order the wavefront
    // meets them.
    const auto redesigns = static_cast<std::size_t> (w.redesignCount);
    for (std::size_t r = 0; r < redesigns; ++r)
    {
        auto& d = w.redesigns[r];
        const auto index = static_cast<std::size_t> (liveBands[static_cast<std::size_t> (d.live)]);
        d.slot = w.slot[static_cast<std::size_t> (d.live)];
        d.step = d.frame + d.slot;
#if defined(__GNUC__) && defined(__x86_64__)
        d.design = fusedBands ? designFused (index, d.gainDb) : designPlain (index, d.gainDb);
#else
        d.design = designPlain (index, d.gainDb);
#endif
    }
    std::sort (w.redesigns.begin(), w.redesigns.begin() + w.redesignCount,
               [] (const Wave::Redesign& a, const Wave::Redesign& b) { return a.step < b.step; });
    w.firstRedesign = frames;
    for (std::size_t r = 0; r < redesigns; ++r)
        w.firstRedesign = std::min (w.firstRedesign, w.redesigns[r].frame);

    // The running sections packed in cascade order; a spare slot after an odd count stays silent.
    const auto n = static_cast<std::size_t> (w.count);
    for (std::size_t k = 0; k < n; ++k)
    {
        const auto index = static_cast<std::size_t> (w.running[k]);
        w.savedZ1[k] = filters.z1[index];
        w.savedZ2[k] = filters.z2[index];
        for (std::size_t lane = 0; lane < 2; ++lane)
        {
            const std::size_t e = 2 * k + lane;
            w.b0[e] = filters.b0[index][lane];
            w.b1[e] = filters.b1[index][lane];
            w.b2[e] = filters.b2[index][lane];
            w.a1[e] = filters.a1[index][lane];
            w.a2[e] = filters.a2[index][lane];
            w.z1[e] = filters.z1[index][lane];
            w.z2[e] = filters.z2[index][lane];
        }
    }
    for (std::size_t e = 2 * n; e < 2 * n + 4 && e < Wave::room; ++e)
        w.b0[e] = w.b1[e] = w.b2[e] = w.a1[e] = w.a2[e] = w.z1[e] = w.z2[e] = 0.0;
    std::fill_n (w.y.begin(), std::min (2 * n + 4, Wave::room), 0.0); // the outputs the wavefront reads

    if (n == 0)
    {
        std::copy_n (inL, frames, outL);
        std::copy_n (inR, frames, outR);
    }
#if defined(__GNUC__) && defined(__x86_64__)
    else if (fusedBands)
        runWaveFused (inL, inR, outL, outR, frames);
#endif
    else
        runWave (inL, inR, outL, outR, frames);

    for (std::size_t k = 0; k < n; ++k)
    {
        const auto index = static_cast<std::size_t> (w.running[k]);
        filters.z1[index] = Lanes { w.z1[2 * k], w.z1[2 * k + 1] };
        filters.z2[index] = Lanes { w.z2[2 * k], w.z2[2 * k + 1] };
    }
    // The redesigned bands keep their last sections; undoAhead puts back the ones they had.
    for (std::size_t r = 0; r < redesigns; ++r)
    {
        const auto& d = w.redesigns[r];
        const auto p = static_cast<std::size_t> (d.live);
        const auto index = static_cast<std::size_t> (liveBands[p]);
        if (w.isTouched[static_cast<std::size_t> (d.slot)])
            continue;
        w.isTouched[static_cast<std::size_t> (d.slot)] = true;
        const auto t = static_cast<std::size_t> (w.touchedCount++);
        w.touched[t] = static_cast<std::int16_t> (index);
        w.savedGainDb[t] = designedGainDb[index];
        w.savedDesign[t] = { filters.b0[index][0], filters.b1[index][0], filters.b2[index][0], filters.a1[index][0],
                             filters.a2[index][0] };
        const auto e = 2 * static_cast<std::size_t> (d.slot);
        setDesign (index, { w.b0[e], w.b1[e], w.b2[e], w.a1[e], w.a2[e] }, w.designed[p]);
    }
    for (std::size_t r = 0; r < redesigns; ++r)
        w.isTouched[static_cast<std::size_t> (w.redesigns[r].slot)] = false;
    highCut = highCuts[frames - 1];
    return frames;
}

bool GridEq::noteRedesign (std::int32_t frame, std::size_t live, float gainDb) noexcept
{
    auto& w = wave;
    if (w.redesignCount == static_cast<std::int32_t> (Wave::redesignRoom))
        return false;
    auto& d = w.redesigns[static_cast<std::size_t> (w.redesignCount++)];
    d.frame = frame;
    d.live = static_cast<std::int32_t> (live);
    d.gainDb = gainDb;
    return true;
}

void GridEq::keepRedesignsBefore (std::int32_t frame) noexcept
{
    auto& w = wave;
    std::int32_t kept = 0;
    for (std::int32_t r = 0; r < w.redesignCount; ++r)
        if (w.redesigns[static_cast<std::size_t> (r)].frame < frame)
            w.redesigns[static_cast<std::size_t> (kept++)] = w.redesigns[static_cast<std::size_t> (r)];
    w.redesignCount = kept;
}

inline void GridEq::applyRedesigns (std::int32_t step, std::int32_t& next) noexcept
{
    auto& w = wave;
    for (; next < w.redesignCount && w.redesigns[static_cast<std::size_t> (next)].step == step; ++next)
    {
        const auto& d = w.redesigns[static_cast<std::size_t> (next)];
        const auto e = 2 * static_cast<std::size_t> (d.slot);
        w.b0[e] = w.b0[e + 1] = d.design.b0;
        w.b1[e] = w.b1[e + 1] = d.design.b1;
        w.b2[e] = w.b2[e + 1] = d.design.b2;
        w.a1[e] = w.a1[e + 1] = d.design.a1;
        w.a2[e] = w.a2[e + 1] = d.design.a2;
    }
}

void GridEq::aheadScales (double& lowest, double& highest) const noexcept
{
    // A running band is redesigned when |-cut x scale - designed| passes 0.1 dB. With the cut
    // anywhere in its range over the frames (all >= 0), the exact value stays within 0.1 dB less
    // 1e-5 while cutMin x scale >= -designed - limit and cutMax x scale <= -designed + limit; the
    // spare 1e-5 dB covers the roundings of either form (fused or not: under 1e-6 dB for cuts up
    // to 48 dB), and the bounds are pulled in by far more than the divisions' rounding.
    constexpr double limit = 0.1 - 1.0e-5, inwards = 1.0e-12;
    const auto& w = wave;
    lowest = 0.0;
    highest = 2.0;
    for (std::int32_t k = 0; k < w.live; ++k)
    {
        const auto p = static_cast<std::size_t> (k);
        if (w.runs[p] == 0u)
            continue;
        const auto designed = static_cast<double> (w.startDesigned[p]);
        const double below = -designed - limit, above = -designed + limit;
        const auto cutMin = static_cast<double> (w.minCut[p]), cutMax = static_cast<double> (w.maxCut[p]);
        if (above < 0.0 || (below > 0.0 && ! (cutMin > 0.0)))
        {
            lowest = 1.0;
            highest = -1.0;
            return;
        }
        if (cutMax > 0.0)
            highest = std::min (highest, above / cutMax * (1.0 - inwards));
        if (below > 0.0)
            lowest = std::max (lowest, below / cutMin * (1.0 + inwards));
    }
}

void GridEq::undoAhead() noexcept
{
    // The cuts and the running sections' memories moved ahead.
    for (std::int32_t k = 0; k < wave.live; ++k)
    {
        const auto index = static_cast<std::size_t> (liveBands[static_cast<std::size_t> (k)]);
        cutDb[index] = wave.savedCut[static_cast<std::size_t> (k)];
    }
    for (std::int32_t k = 0; k < wave.count; ++k)
    {
        const auto index = static_cast<std::size_t> (wave.running[static_cast<std::size_t> (k)]);
        filters.z1[index] = wave.savedZ1[static_cast<std::size_t> (k)];
        filters.z2[index] = wave.savedZ2[static_cast<std::size_t> (k)];
    }
    for (std::int32_t t = 0; t < wave.touchedCount; ++t)
    {
        const auto u = static_cast<std::size_t> (t);
        setDesign (static_cast<std::size_t> (wave.touched[u]), wave.savedDesign[u], wave.savedGainDb[u]);
    }
}

#if ! defined(__SSE2__)
inline std::int32_t GridEq::planCuts (const bool* transients, const float* scales, float* highCuts,
                                      std::int32_t frames) noexcept
{
    // runBands' smoothing, start/stop and redesign decisions frame by frame, with the sections
    // left out.
    const float maxCut = settings.gridMaxCut;
    auto& w = wave;
    for (std::int32_t j = 0; j < frames; ++j)
    {
        const float coefs[2] = { releaseCoef, transients[j] ? 0.0f : attackCoef };
        float deepestHighCut = 0.0f;
        for (std::size_t p = 0; p < static_cast<std::size_t> (w.live); ++p)
        {
            float cut = w.cut[p];
            const float target = w.target[p];
            cut += (target - cut) * coefs[target > cut ? 1 : 0];
            cut = std::max (flushTiny (cut), 0.0f);
            if (cut > maxCut)
                cut = maxCut;
            w.cut[p] = cut;
            if (w.runs[p] == 0u)
            {
                if (! (cut <= 0.001f))
                    return j; // starts
                continue;
            }
            if ((cut <= 0.001f && cut < 0.0005f) || cut != cut)
                return j; // stops
            const float gain = -cut * scales[j];
            if (std::abs (gain - w.designed[p]) > 0.1f)
            {
                if (! noteRedesign (j, p, gain))
                    return j;
                w.designed[p] = gain;
            }
            w.minCut[p] = std::min (w.minCut[p], cut);
            w.maxCut[p] = std::max (w.maxCut[p], cut);
            if (w.runsHigh[p] != 0u)
                deepestHighCut = std::max (deepestHighCut, cut);
        }
        highCuts[j] = deepestHighCut;
    }
    return frames;
}
#endif

std::int32_t GridEq::planCutsPlain (const bool* transients, const float* scales, float* highCuts,
                                    std::int32_t frames) noexcept
{
#if defined(__SSE2__)
    // smoothCut on four bands to a register, in the same IEEE operations: std::max (x, 0) is
    // max_ps (0, x) and the clamp to the maximum min_ps (maximum, x). Sixteen bands at a time stay
    // in registers over all the frames, so the cuts' recurrence never waits on memory; the deepest
    // high cut (every candidate >= 0, none -0) is the same whatever order its maxima are taken in.
    auto& w = wave;
    constexpr int group = 4;
    const __m128 maxCut = _mm_set1_ps (settings.gridMaxCut), fall = _mm_set1_ps (releaseCoef);
    const __m128 zero = _mm_setzero_ps(), tinyLevel = _mm_set1_ps (1.0e-20f);
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 startLevel = _mm_set1_ps (0.001f), stopLevel = _mm_set1_ps (0.0005f);
    const __m128 sign = _mm_castsi128_ps (_mm_set1_epi32 (static_cast<int> (0x80000000u)));
    const __m128 redesignLevel = _mm_set1_ps (0.1f);
    std::fill_n (highCuts, frames, 0.0f);
    std::int32_t planned = frames;
    for (std::size_t first = 0; first < static_cast<std::size_t> (w.live); first += 4 * group)
    {
        __m128 cut[group], target[group], runs[group], high[group], lowest[group], highest[group], designed[group];
        for (std::size_t v = 0; v < group; ++v)
        {
            const std::size_t p = first + 4 * v;
            cut[v] = _mm_loadu_ps (w.cut.data() + p);
            target[v] = _mm_loadu_ps (w.target.data() + p);
            runs[v] = _mm_loadu_ps (reinterpret_cast<const float*> (w.runs.data() + p));
            high[v] = _mm_loadu_ps (reinterpret_cast<const float*> (w.runsHigh.data() + p));
            designed[v] = _mm_loadu_ps (w.designed.data() + p);
            lowest[v] = highest[v] = cut[v];
        }
        for (std::int32_t j = 0; j < planned; ++j)
        {
            const __m128 rise = _mm_set1_ps (transients[j] ? 0.0f : attackCoef);
            const __m128 scale = _mm_set1_ps (scales[j]);
            __m128 deepest = zero, wrong = zero;
            bool full = false;
            for (std::size_t v = 0; v < group; ++v)
            {
                const __m128 rising = _mm_cmpgt_ps (target[v], cut[v]);
                const __m128 coef = _mm_or_ps (_mm_and_ps (rising, rise), _mm_andnot_ps (rising, fall));
                __m128 c = _mm_add_ps (cut[v], _mm_mul_ps (_mm_sub_ps (target[v], cut[v]), coef));
                c = _mm_andnot_ps (_mm_cmplt_ps (_mm_and_ps (c, magnitude), tinyLevel), c);
                c = _mm_min_ps (maxCut, _mm_max_ps (zero, c));
                cut[v] = c;
                const __m128 stops = _mm_or_ps (_mm_and_ps (_mm_cmple_ps (c, startLevel), _mm_cmplt_ps (c, stopLevel)),
                                                _mm_cmpunord_ps (c, c));
                const __m128 starts = _mm_andnot_ps (runs[v], _mm_cmpnle_ps (c, startLevel));
                wrong = _mm_or_ps (wrong, _mm_or_ps (_mm_and_ps (runs[v], stops), starts));
                // A running band is redesigned where |-cut x scale - designed| > 0.1 dB.
                const __m128 gain = _mm_xor_ps (_mm_mul_ps (c, scale), sign);
                const __m128 moved = _mm_and_ps (
                    runs[v], _mm_cmpgt_ps (_mm_and_ps (_mm_sub_ps (gain, designed[v]), magnitude), redesignLevel));
                if (const int lanes = _mm_movemask_ps (moved); lanes != 0) [[unlikely]]
                {
                    alignas (16) float gains[4];
                    _mm_store_ps (gains, gain);
                    for (int b = 0; b < 4; ++b)
                        if ((lanes >> b) & 1)
                            full = full || ! noteRedesign (j, first + 4 * v + static_cast<std::size_t> (b), gains[b]);
                    designed[v] = _mm_or_ps (_mm_and_ps (moved, gain), _mm_andnot_ps (moved, designed[v]));
                }
                lowest[v] = _mm_min_ps (lowest[v], c);
                highest[v] = _mm_max_ps (highest[v], c);
                deepest = _mm_max_ps (_mm_and_ps (c, high[v]), deepest);
            }
            if (_mm_movemask_ps (wrong) != 0 || full)
            {
                planned = j; // a band starts or stops, or no room for a redesign: nothing from here on is kept
                break;
            }
            deepest = _mm_max_ps (deepest, _mm_movehl_ps (deepest, deepest));
            deepest = _mm_max_ss (deepest, _mm_shuffle_ps (deepest, deepest, 1));
            highCuts[j] = std::max (highCuts[j], _mm_cvtss_f32 (deepest));
        }
        for (std::size_t v = 0; v < group; ++v)
        {
            const std::size_t p = first + 4 * v;
            _mm_storeu_ps (w.cut.data() + p, cut[v]);
            _mm_storeu_ps (w.minCut.data() + p, lowest[v]);
            _mm_storeu_ps (w.maxCut.data() + p, highest[v]);
            _mm_storeu_ps (w.designed.data() + p, designed[v]);
        }
        keepRedesignsBefore (planned); // the next groups have the room the frames cut off held
    }
    return planned;
#else
    return planCuts (transients, scales, highCuts, frames);
#endif
}

void GridEq::runWave (const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames) noexcept
{
    // At step t band k works on frame t - k: each band's input is the previous step's output of
    // the band before it, so the bands of one step are independent. Bands run from the last one
    // down, so the outputs of the previous step are read before they are overwritten. Each band
    // does runBands' operations on its frames in their order.
    auto& w = wave;
    const std::int32_t count = w.count;
    auto at = [] (const std::array<double, Wave::room>& a, std::int32_t k)
    {
        const auto e = static_cast<std::size_t> (2 * k);
        return Lanes { a[e], a[e + 1] };
    };
    auto put = [] (std::array<double, Wave::room>& a, std::int32_t k, Lanes v)
    {
        const auto e = static_cast<std::size_t> (2 * k);
        a[e] = v[0];
        a[e + 1] = v[1];
    };
    const std::int32_t last = count - 1;
    std::int32_t next = 0;
    for (std::int32_t t = 0; t < frames + last; ++t)
    {
        applyRedesigns (t, next);
        const std::int32_t lo = std::max (0, t - frames + 1), hi = std::min (last, t);
        for (std::int32_t k = hi; k >= lo; --k)
        {
            const Lanes x =
                k > 0 ? at (w.y, k - 1) : Lanes { static_cast<double> (inL[t]), static_cast<double> (inR[t]) };
            const Lanes y = at (w.b0, k) * x + at (w.z1, k);
            put (w.z1, k, at (w.b1, k) * x - at (w.a1, k) * y + at (w.z2, k));
            put (w.z2, k, at (w.b2, k) * x - at (w.a2, k) * y);
            put (w.y, k, throughFloat (y));
        }
        if (t >= last)
        {
            const Lanes y = at (w.y, last);
            outL[t - last] = static_cast<float> (y[0]);
            outR[t - last] = static_cast<float> (y[1]);
        }
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
std::int32_t GridEq::planCutsFused (const bool* transients, const float* scales, float* highCuts,
                                    std::int32_t frames) noexcept
{
    // planCutsPlain eight bands to a register, with runFusedBands' smoothing: cut = fma (target -
    // cut, coef, cut). Frame by frame over every band, so that the bands' recurrences overlap
    // rather than one group's waiting on itself; a band that is not running has a design of NaN,
    // which no gain is ever more than 0.1 dB from. A stop is cut < 0.0005 or NaN (a cut under
    // 0.0005 is under 0.001 too), a start a cut not <= 0.001 on a band not running.
    auto& w = wave;
    const auto lanes = static_cast<std::size_t> ((w.live + 7) / 8 * 8);
    const __m256 maxCut = _mm256_set1_ps (settings.gridMaxCut), fall = _mm256_set1_ps (releaseCoef);
    const __m256 zero = _mm256_setzero_ps(), tinyLevel = _mm256_set1_ps (1.0e-20f);
    const __m256 magnitude = _mm256_castsi256_ps (_mm256_set1_epi32 (0x7fffffff));
    const __m256 startLevel = _mm256_set1_ps (0.001f), stopLevel = _mm256_set1_ps (0.0005f);
    const __m256 sign = _mm256_castsi256_ps (_mm256_set1_epi32 (static_cast<int> (0x80000000u)));
    const __m256 redesignLevel = _mm256_set1_ps (0.1f);
    const __m256 none = _mm256_set1_ps (std::numeric_limits<float>::quiet_NaN());
    for (std::size_t p = 0; p < lanes; p += 8)
    {
        const __m256 runs = _mm256_loadu_ps (reinterpret_cast<const float*> (w.runs.data() + p));
        _mm256_storeu_ps (w.designed.data() + p,
                          _mm256_blendv_ps (none, _mm256_loadu_ps (w.designed.data() + p), runs));
    }
    for (std::int32_t j = 0; j < frames; ++j)
    {
        const __m256 rise = _mm256_set1_ps (transients[j] ? 0.0f : attackCoef);
        const __m256 scale = _mm256_set1_ps (scales[j]);
        __m256 deepest = zero, wrong = zero;
        bool full = false;
        for (std::size_t p = 0; p < lanes; p += 8)
        {
            const __m256 cut = _mm256_loadu_ps (w.cut.data() + p), target = _mm256_loadu_ps (w.target.data() + p);
            const __m256 coef = _mm256_blendv_ps (fall, rise, _mm256_cmp_ps (target, cut, _CMP_GT_OQ));
            __m256 c = _mm256_fmadd_ps (_mm256_sub_ps (target, cut), coef, cut);
            c = _mm256_andnot_ps (_mm256_cmp_ps (_mm256_and_ps (c, magnitude), tinyLevel, _CMP_LT_OQ), c);
            c = _mm256_min_ps (maxCut, _mm256_max_ps (zero, c));
            _mm256_storeu_ps (w.cut.data() + p, c);
            const __m256 runs = _mm256_loadu_ps (reinterpret_cast<const float*> (w.runs.data() + p));
            wrong = _mm256_or_ps (wrong, _mm256_blendv_ps (_mm256_cmp_ps (c, startLevel, _CMP_NLE_UQ),
                                                           _mm256_cmp_ps (c, stopLevel, _CMP_NGE_UQ), runs));
            // A running band is redesigned where |-cut x scale - designed| > 0.1 dB (the sign flipped
            // by a bit operation, so that nothing contracts the product into the difference).
            const __m256 gain = _mm256_xor_ps (_mm256_mul_ps (c, scale), sign);
            const __m256 designed = _mm256_loadu_ps (w.designed.data() + p);
            const __m256 moved =
                _mm256_cmp_ps (_mm256_and_ps (_mm256_sub_ps (gain, designed), magnitude), redesignLevel, _CMP_GT_OQ);
            if (const int movedLanes = _mm256_movemask_ps (moved); movedLanes != 0) [[unlikely]]
            {
                float gains[8];
                _mm256_storeu_ps (gains, gain);
                for (int b = 0; b < 8; ++b)
                    if ((movedLanes >> b) & 1)
                        full = full || ! noteRedesign (j, p + static_cast<std::size_t> (b), gains[b]);
                _mm256_storeu_ps (w.designed.data() + p, _mm256_blendv_ps (designed, gain, moved));
            }
            _mm256_storeu_ps (w.minCut.data() + p, _mm256_min_ps (_mm256_loadu_ps (w.minCut.data() + p), c));
            _mm256_storeu_ps (w.maxCut.data() + p, _mm256_max_ps (_mm256_loadu_ps (w.maxCut.data() + p), c));
            deepest = _mm256_max_ps (
                _mm256_and_ps (c, _mm256_loadu_ps (reinterpret_cast<const float*> (w.runsHigh.data() + p))), deepest);
        }
        if (_mm256_movemask_ps (wrong) != 0 || full)
            return j; // a band starts or stops, or no room for a redesign: nothing from here on is kept
        __m128 d = _mm_max_ps (_mm256_castps256_ps128 (deepest), _mm256_extractf128_ps (deepest, 1));
        d = _mm_max_ps (d, _mm_movehl_ps (d, d));
        d = _mm_max_ss (d, _mm_shuffle_ps (d, d, 1));
        highCuts[j] = _mm_cvtss_f32 (d);
    }
    return frames;
}

template <std::size_t vectors>
void GridEq::runWaveHeld (const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames) noexcept
{
    // runWaveFused for up to twelve bands with every band's memory and output held in registers
    // across the steps, so that no step's recurrence passes through memory; the coefficients are
    // read where they are used.
    auto& w = wave;
    const std::int32_t last = w.count - 1;
    const bool lastHigh = (last & 1) != 0;
    __m256d z1[vectors], z2[vectors], y[vectors];
    for (std::size_t v = 0; v < vectors; ++v)
    {
        const std::size_t e = 4 * v;
        z1[v] = _mm256_loadu_pd (w.z1.data() + e);
        z2[v] = _mm256_loadu_pd (w.z2.data() + e);
        y[v] = _mm256_setzero_pd();
    }
    std::int32_t next = 0;
    for (std::int32_t t = 0; t < frames + last; ++t)
    {
        applyRedesigns (t, next);
        const std::int32_t lo = std::max (0, t - frames + 1), hi = std::min (last, t);
        const std::int32_t vLo = lo / 2, vHi = hi / 2;
        const __m128d in =
            t < frames ? _mm_set_pd (static_cast<double> (inR[t]), static_cast<double> (inL[t])) : _mm_setzero_pd();
#pragma GCC unroll 8
        for (std::size_t u = 0; u < vectors; ++u)
        {
            const std::size_t v = vectors - 1 - u; // the last band first
            const auto at = static_cast<std::int32_t> (v);
            if (at > vHi || at < vLo)
                continue;
            const std::size_t e = 4 * v;
            const __m256d x =
                v > 0 ? _mm256_permute2f128_pd (y[v > 0 ? v - 1 : 0], y[v], 0x21)
                      : _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), _mm256_castpd256_pd128 (y[v]), 1);
            const __m256d yn = _mm256_fmadd_pd (_mm256_loadu_pd (w.b0.data() + e), x, z1[v]);
            __m256d nz1 = _mm256_add_pd (_mm256_fmsub_pd (_mm256_loadu_pd (w.b1.data() + e), x,
                                                          _mm256_mul_pd (_mm256_loadu_pd (w.a1.data() + e), yn)),
                                         z2[v]);
            __m256d nz2 = _mm256_fmsub_pd (_mm256_loadu_pd (w.b2.data() + e), x,
                                           _mm256_mul_pd (_mm256_loadu_pd (w.a2.data() + e), yn));
            if (at == vLo && (lo & 1) != 0)
            {
                nz1 = _mm256_blend_pd (nz1, z1[v], 0x3);
                nz2 = _mm256_blend_pd (nz2, z2[v], 0x3);
            }
            if (at == vHi && (hi & 1) == 0)
            {
                nz1 = _mm256_blend_pd (nz1, z1[v], 0xc);
                nz2 = _mm256_blend_pd (nz2, z2[v], 0xc);
            }
            z1[v] = nz1;
            z2[v] = nz2;
            y[v] = _mm256_cvtps_pd (_mm256_cvtpd_ps (yn));
        }
        if (t >= last)
        {
            const __m256d out = y[vectors - 1];
            const __m128d pair = lastHigh ? _mm256_extractf128_pd (out, 1) : _mm256_castpd256_pd128 (out);
            outL[t - last] = static_cast<float> (_mm_cvtsd_f64 (pair));
            outR[t - last] = static_cast<float> (_mm_cvtsd_f64 (_mm_unpackhi_pd (pair, pair)));
        }
    }
    for (std::size_t v = 0; v < vectors; ++v)
    {
        const std::size_t e = 4 * v;
        _mm256_storeu_pd (w.z1.data() + e, z1[v]);
        _mm256_storeu_pd (w.z2.data() + e, z2[v]);
    }
}

void GridEq::runWaveFused (const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames) noexcept
{
    // runWave two bands to a 256-bit register, with the fused section of runFusedBands:
    // y = fma (b0, x, z1), z1 = fms (b1, x, a1 y) + z2, z2 = fms (b2, x, a2 y). Band k's input
    // is the upper half of the register before it and the lower half of its own.
    auto& w = wave;
    const std::int32_t count = w.count;
    switch ((count + 1) / 2)
    {
    case 1:
        return runWaveHeld<1> (inL, inR, outL, outR, frames);
    case 2:
        return runWaveHeld<2> (inL, inR, outL, outR, frames);
    case 3:
        return runWaveHeld<3> (inL, inR, outL, outR, frames);
    case 4:
        return runWaveHeld<4> (inL, inR, outL, outR, frames);
    case 5:
        return runWaveHeld<5> (inL, inR, outL, outR, frames);
    case 6:
        return runWaveHeld<6> (inL, inR, outL, outR, frames);
    default:
        break;
    }
    const std::int32_t last = count - 1;
    double* const yv = w.y.data();
    std::int32_t next = 0;
    for (std::int32_t t = 0; t < frames + last; ++t)
    {
        applyRedesigns (t, next);
        const std::int32_t lo = std::max (0, t - frames + 1), hi = std::min (last, t);
        const std::int32_t vLo = lo / 2, vHi = hi / 2;
        const __m128d in =
            t < frames ? _mm_set_pd (static_cast<double> (inR[t]), static_cast<double> (inL[t])) : _mm_setzero_pd();
        for (std::int32_t v = vHi; v >= vLo; --v)
        {
            const auto e = static_cast<std::size_t> (4 * v);
            const __m256d own = _mm256_loadu_pd (yv + e);
            const __m256d x = v > 0
                                  ? _mm256_permute2f128_pd (_mm256_loadu_pd (yv + e - 4), own, 0x21)
                                  : _mm256_insertf128_pd (_mm256_castpd128_pd256 (in), _mm256_castpd256_pd128 (own), 1);
            const __m256d z1 = _mm256_loadu_pd (w.z1.data() + e), z2 = _mm256_loadu_pd (w.z2.data() + e);
            const __m256d y = _mm256_fmadd_pd (_mm256_loadu_pd (w.b0.data() + e), x, z1);
            __m256d nz1 = _mm256_add_pd (_mm256_fmsub_pd (_mm256_loadu_pd (w.b1.data() + e), x,
                                                          _mm256_mul_pd (_mm256_loadu_pd (w.a1.data() + e), y)),
                                         z2);
            __m256d nz2 = _mm256_fmsub_pd (_mm256_loadu_pd (w.b2.data() + e), x,
                                           _mm256_mul_pd (_mm256_loadu_pd (w.a2.data() + e), y));
            // A band outside [lo, hi] keeps its memory: the first band of the pair before it starts
            // or after it ends, the second likewise (or the spare slot).
            if (v == vLo && (lo & 1) != 0)
            {
                nz1 = _mm256_blend_pd (nz1, z1, 0x3);
                nz2 = _mm256_blend_pd (nz2, z2, 0x3);
            }
            if (v == vHi && (hi & 1) == 0)
            {
                nz1 = _mm256_blend_pd (nz1, z1, 0xc);
                nz2 = _mm256_blend_pd (nz2, z2, 0xc);
            }
            _mm256_storeu_pd (w.z1.data() + e, nz1);
            _mm256_storeu_pd (w.z2.data() + e, nz2);
            _mm256_storeu_pd (yv + e, _mm256_cvtps_pd (_mm256_cvtpd_ps (y)));
        }
        if (t >= last)
        {
            const auto e = static_cast<std::size_t> (2 * last);
            outL[t - last] = static_cast<float> (yv[e]);
            outR[t - last] = static_cast<float> (yv[e + 1]);
        }
    }
}
#endif

inline GridEq::PeakDesign GridEq::designFor (std::size_t index, float gainDb) const noexcept
{
    // designPeak with the layout's terms: the same operations in the same order.
    const auto& terms = designTerms[index];
    const double a = std::pow (10.0, static_cast<double> (gainDb) / 40.0);
    const double a0 = 1.0 + terms.alpha / a;
    const double b1 = -2.0 * terms.cosW / a0;
    return { (1.0 + terms.alpha * a) / a0, b1, (1.0 - terms.alpha * a) / a0, b1, (1.0 - terms.alpha / a) / a0 };
}

GridEq::PeakDesign GridEq::designPlain (std::size_t index, float gainDb) const noexcept
{
    return designFor (index, gainDb);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The fused path's design: the compiler contracts 1 +- alpha a into fused multiply-adds.
GridEq::PeakDesign GridEq::designFused (std::size_t index, float gainDb) const noexcept
{
    return designFor (index, gainDb);
}
#endif

void GridEq::setDesign (std::size_t index, const PeakDesign& d, float gainDb) noexcept
{
    const auto lanes = [] (double v) { return Lanes { v, v }; };
    filters.b0[index] = lanes (d.b0);
    filters.b1[index] = lanes (d.b1);
    filters.b2[index] = lanes (d.b2);
    filters.a1[index] = lanes (d.a1);
    filters.a2[index] = lanes (d.a2);
    designedGainDb[index] = gainDb;
}

void GridEq::redesign (std::size_t index, float gainDb) noexcept
{
    setDesign (index, designPlain (index, gainDb), gainDb);
}

void GridEq::analyse() noexcept
{
    // The latest fftSize samples, oldest first, windowed: the ring from ringPos to its end, then
    // from its start to ringPos.
    const auto size = static_cast<std::size_t> (fftSize);
    const auto start = static_cast<std::size_t> (ringPos);
    const float* w = window.data();
    float* frame = re.data();
    for (std::size_t i = 0; i < size - start; ++i)
        frame[i] = ring[start + i] * w[i];
    for (std::size_t i = size - start; i < size; ++i)
        frame[i] = ring[i - (size - start)] * w[i];
    fft.powerSpectrum (frame, power.data());

    const bool silent = quiet (power.data(), binCount);

    const auto halfWidth = std::max<std::int32_t> (4, static_cast<std::int32_t> (std::lround (f0 * 0.3 / binWidth)));
    const float neededHold = std::max (settings.gridHold * 0.001f / std::max (settings.gridSpeed, 0.25f), 0.002f);
    const auto holdStep = static_cast<float> (hopSeconds);

    for (std::int32_t i = 0; i < bandCount; ++i)
    {
        const auto b = static_cast<std::size_t> (i);
        auto& band = bands[b];
        const auto cb = static_cast<std::int32_t> (std::lround (static_cast<double> (band.centreHz) / binWidth));

        if (silent || cb < 4 || cb >= binCount - 4)
        {
            band.holdSeconds = 0.0f;
            targetDb[b] = 0.0f;
            continue;
        }

        const auto p = static_cast<std::size_t> (cb);
        const float peak = std::max ({ power[p - 1], power[p], power[p + 1] });
        const float floor = localFloor (cb, halfWidth);

        const auto rawExcess = static_cast<float> (10.0 * std::log10 (std::max (static_cast<double> (peak), 1.0e-20) /
                                                                      static_cast<double> (floor))) -
                               5.0f;
        band.excessDb += (rawExcess - band.excessDb) * excessCoef;

        if (band.excessDb > settings.gridThreshold)
            band.holdSeconds += holdStep;
        else
            band.holdSeconds = 0.0f;

        float target = band.holdSeconds >= neededHold
                           ? std::min (std::max (band.excessDb - settings.gridThreshold, 0.0f), settings.gridMaxCut)
                           : 0.0f;
        if (transient)
            target = std::min (target, cutDb[b]);
        targetDb[b] = target;
    }
    refreshLiveBands();
}

float GridEq::localFloor (std::int32_t centreBin, std::int32_t halfWidth) noexcept
{
    constexpr std::size_t maxValues = 400;

    // Bins around the centre, skipping the centre and three neighbours each side, widened to
    // three times the span when too few are found.
    auto gather = [&] (std::int32_t span)
    {
        std::size_t count = 0;
        for (std::int32_t l = centreBin - span; l <= centreBin + span && count < maxValues; ++l)
            if (l >= 1 && l <= binCount - 2 && std::abs (l - centreBin) > 3)
                scratch[count++] = power[static_cast<std::size_t> (l)];
        return count;
    };

    std::size_t n = gather (halfWidth);
    if (n < 8)
        n = gather (3 * halfWidth);
    if (n < 4)
        return tiny;

    // The median: the (n/2)th smallest value, averaged with the one below it for even n.
    float upper = 0.0f, lower = 0.0f;
    if (n <= 64)
    {
#if defined(__GNUC__) && defined(__x86_64__)
        if (wideCompare)
            middleValuesWide (scratch.data(), n, lower, upper);
        else
#endif
            middleValuesPlain (scratch.data(), n, lower, upper);
    }
    else
    {
        const auto first = scratch.begin();
        const auto middle = first + static_cast<std::ptrdiff_t> (n / 2);
        std::nth_element (first, middle, first + static_cast<std::ptrdiff_t> (n));
        upper = *middle;
        lower = *std::max_element (first, middle);
    }
    const float median = n % 2 == 0 ? (lower + upper) * 0.5f : upper;
    return std::max (median, tiny);
}

float GridEq::bandCut (std::int32_t index) const noexcept
{
    return index >= 0 && index < bandCount ? cutDb[static_cast<std::size_t> (index)] * capScale : 0.0f;
}

} // namespace vmcwm
