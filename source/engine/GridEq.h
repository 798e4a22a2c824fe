#pragma once

#include "AlignedVector.h"
#include "Biquad.h"
#include "EngineMeters.h"
#include "EngineSettings.h"
#include "Fft.h"
#include "MathsPath.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vmcwm
{

// One narrow peaking cut on a harmonic of the grid fundamental: what the layout and the
// detector keep, touched once per analysis. The per-sample part lives in GridEq's band arrays.
struct GridBand
{
    float centreHz = 0.0f;
    float q = 40.0f;
    float holdSeconds = 0.0f; // how long the excess has stayed above the threshold
    float excessDb = 0.0f;    // smoothed peak-over-local-median excess
};

// Grid dynamic EQ. Every `hop` samples a windowed FFT of the mid signal measures, per band,
// how far the band's peak stands above the median of its neighbourhood; an excess that stays
// above the threshold for the hold time becomes a cut (1 dB per dB, up to the maximum).
// Cuts follow their targets with a fast attack and a slow release, freeze while a transient
// is passing, and are applied by one peaking filter per band in series on both channels.
class GridEq
{
    // Every element `value`: for the band arrays whose rest state is not zero.
    template <typename T> static constexpr std::array<T, maxGridBands> filledWith (T value) noexcept
    {
        std::array<T, maxGridBands> a {};
        for (auto& x : a)
            x = value;
        return a;
    }

public:
    static constexpr std::int32_t maxBands = maxGridBands;
    static constexpr std::int32_t scratchRoom = 512;

    // Grid fundamentals by choice index; any index outside 0..2 gives the first one.
    static double fundamentalFor (std::int32_t index) noexcept;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const GridSettings& newSettings) noexcept;
    void setCapScale (float scale) noexcept { capScale = scale < 0.0f ? 0.0f : (scale > 1.0f ? 1.0f : scale); }

    // Detection, smoothing and the band filters for one stereo sample, in place.
    void process (float& left, float& right) noexcept;

    // process() in two parts: the detection (envelopes, transient, the analysis every hop) of one
    // sample, then processBands on it. The detection never reads what the bands write except the
    // cuts at an analysis, which runs as the first thing of its frame.
    void detect (float left, float right) noexcept;
    // Frames, from the next one, that can pass detect() before the bands must run: the run ends
    // before the next analysis, except when the next frame itself analyses. At least 1.
    std::int32_t framesToNextAnalysis() const noexcept { return hopCounter == hop - 1 ? hop : hop - 1 - hopCounter; }

    // processBands over `frames` frames whose detection has run (transient flags given per frame),
    // each frame at the cap scale `scales` expects of it, on the assumption that no band starts or
    // stops: each band's cut then follows its frames' targets, and its section changes design on the
    // frames where that scale would redesign it, so the cascade runs as a band/frame wavefront.
    // Writes each frame's output and highCut, and returns `frames`. When a band starts or stops at
    // some frame (or the run holds more redesigns than it has room for), returns that frame's index
    // with every band as it was (the frames before it can then run ahead on their own). The cap
    // scales of the frames are not known yet: a frame whose scale turns out as expected is exact,
    // and so is a frame before aheadRedesignFrame() at any scale in the range aheadScales() gives,
    // under which no band would have been redesigned on any of the frames with the designs the run
    // began with; at the first frame that is neither, undoAhead() puts the bands back, the frames
    // before it run ahead again and that frame runs with processBands.
    std::int32_t runBandsAhead (const float* inL, const float* inR, float* outL, float* outR, const bool* transients,
                                const float* scales, float* highCuts, std::int32_t frames) noexcept;
    void aheadScales (double& lowest, double& highest) const noexcept;
    std::int32_t aheadRedesignFrame() const noexcept { return wave.firstRedesign; }
    void undoAhead() noexcept;

    // The band filter stage alone: smoothing and filtering of every band, then the readings.
    void processBands (float& left, float& right) noexcept;

    // The fast path runs the band sections with fused multiply-adds where the machine has them; the
    // detector's FFT takes `simd` on both paths (its AVX2 form gives the same bits).
    void setMathsPath (MathsPath path, SimdLevel simd) noexcept;
    bool usesFusedBands() const noexcept { return fusedBands; }

    // Band `index`'s section and one channel's memory of it (0 left, 1 right).
    BiquadCoefficients coefficients (std::int32_t index) const noexcept;
    BiquadState filterState (std::int32_t index, int channel) const noexcept;
    void setFilterState (std::int32_t index, int channel, const BiquadState& state) noexcept;

    // Cut of band `index` as heard (cutDb x capScale), 0 outside the laid-out bands.
    float bandCut (std::int32_t index) const noexcept;

    // The band loop visits only bands that are not at rest (some cut, some target or a running
    // filter); the list is refreshed after every analysis, layout and reset. Code that writes band
    // state directly (tests) calls this afterwards.
    void refreshLiveBands() noexcept;
    std::int32_t liveBandCount() const noexcept { return liveCount; }

    const GridSettings& getSettings() const noexcept { return settings; }

    double sampleRate = 48000.0;
    double f0 = 344.53125;
    double upperLimit = 20000.0; // no band centre reaches it
    double binWidth = 48000.0 / 8192.0;
    std::int32_t firstHarmonic = 1;
    std::int32_t bandCount = 0;
    float capScale = 1.0f;

    std::int32_t fftSize = 8192, hop = 1024, binCount = 4096;
    double hopSeconds = 1024.0 / 48000.0;

    std::array<GridBand, maxBands> bands {};

    // What the band loop reads on every sample, one array per field, by band index.
    std::array<float, maxBands> cutDb {};                               // current cut, smoothed towards targetDb
    std::array<float, maxBands> targetDb {};                            // cut the detector asks for
    std::array<float, maxBands> designedGainDb = filledWith (-1000.0f); // gain of the current design; -1000: none
    std::array<bool, maxBands> active {};                               // the band's filter is running

    float attackCoef = 0.0f, releaseCoef = 0.0f, excessCoef = 0.0f;
    float fastEnv = 0.0f, fastAttack = 0.0f, fastRelease = 0.0f, slowEnv = 0.0f, slowCoef = 0.0f;
    bool transient = false;

    float highCutShown = 0.0f; // highCut x capScale: the deepest high-band cut as heard
    float highCut = 0.0f;      // deepest unscaled cut among running bands at or above 4 kHz

private:
    void layout() noexcept;
    void updateSpeedCoefficients() noexcept;
    void analyse() noexcept;
    float localFloor (std::int32_t centreBin, std::int32_t halfWidth) noexcept;

    GridSettings settings;
    Fft fft;
    AlignedVector<float> ring, window, re, power, scratch; // re: the windowed frame
    std::int32_t ringPos = 0, hopCounter = 0;
    std::array<std::int16_t, maxBands> liveBands {}; // ascending band indices
    std::int32_t liveCount = 0;

    // The parts of each band's peaking design that only the layout changes: cos w and
    // sin w / 2Q. A redesign then costs one power of ten instead of three transcendentals.
    struct DesignTerms
    {
        double cosW = 1.0, alpha = 0.0;
    };
    std::array<DesignTerms, maxBands> designTerms {};

    // Each band's section with every coefficient in both lanes, as the band loop multiplies it,
    // and its memory with left in lane 0 and right in lane 1.
    struct BandFilters
    {
        std::array<StereoLanes, maxBands> b0 = filledWith (StereoLanes { 1.0, 1.0 }), b1 {}, b2 {}, a1 {}, a2 {};
        std::array<StereoLanes, maxBands> z1 {}, z2 {};
    };
    BandFilters filters {};
    std::array<bool, maxBands> highBand {}; // centre at or above 4 kHz: counts for highCut

    // A band's peaking section for a gain, from the layout's terms.
    struct PeakDesign
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };
    [[gnu::always_inline]] inline PeakDesign designFor (std::size_t index, float gainDb) const noexcept;
    PeakDesign designPlain (std::size_t index, float gainDb) const noexcept;
#if defined(__GNUC__) && defined(__x86_64__)
    [[gnu::target ("avx2,fma")]] PeakDesign designFused (std::size_t index, float gainDb) const noexcept;
#endif
    void silenceFilter (std::size_t index) noexcept;
    void redesign (std::size_t index, float gainDb) noexcept;
    void setDesign (std::size_t index, const PeakDesign& d, float gainDb) noexcept;

    template <bool fused> [[gnu::always_inline]] inline void runBands (float& left, float& right) noexcept;
#if defined(__GNUC__) && defined(__x86_64__)
    [[gnu::target ("avx2,fma")]] void runFusedBands (float& left, float& right) noexcept;
#endif
    bool fusedBands = false;
    bool wideCompare = false; // the detector's medians with AVX2 comparisons (on either path: the same values)

    // The running bands of a wavefront, in cascade order, with their sections packed two bands to
    // 32 bytes (element 2k + channel), the cuts' range over the frames and what undoAhead restores.
    // Every array on its own cache line: the wavefront's 32-byte loads and stores then never split
    // a line, wherever the engine happens to be allocated (unaligned, a default render ran ~15 %
    // slower in the wavefront, moved by an unrelated allocation elsewhere).
    struct alignas (64) Wave
    {
        static constexpr std::size_t room = 2 * maxBands + 4;
        alignas (64) std::array<double, room> b0 {};
        alignas (64) std::array<double, room> b1 {};
        alignas (64) std::array<double, room> b2 {};
        alignas (64) std::array<double, room> a1 {};
        alignas (64) std::array<double, room> a2 {};
        alignas (64) std::array<double, room> z1 {};
        alignas (64) std::array<double, room> z2 {};
        alignas (64) std::array<double, room> y {};
        std::array<std::int16_t, maxBands> running {};
        std::int32_t count = 0;
        std::array<StereoLanes, maxBands> savedZ1 {}, savedZ2 {};

        // The live bands packed in list order for the cuts' smoothing, in groups of 16 lanes, with
        // lane masks (all ones: the band runs; runs at or above 4 kHz), the cuts' range and the gain
        // each band's section has at the end of the frames planned so far.
        static constexpr std::size_t planRoom = maxBands + 16;
        std::int32_t live = 0;
        alignas (64) std::array<float, planRoom> cut {};
        alignas (64) std::array<float, planRoom> target {};
        alignas (64) std::array<float, planRoom> minCut {};
        alignas (64) std::array<float, planRoom> maxCut {};
        alignas (64) std::array<float, planRoom> designed {};
        alignas (64) std::array<float, planRoom> startDesigned {};
        alignas (64) std::array<float, planRoom> savedCut {};
        alignas (64) std::array<std::uint32_t, planRoom> runs {};
        alignas (64) std::array<std::uint32_t, planRoom> runsHigh {};
        std::array<std::int16_t, planRoom> slot {}; // a running band's place in the cascade

        // The redesigns on the way: band `slot` takes `design` from frame `frame` on, which the
        // wavefront reaches at step frame + slot. Sorted by step before the run.
        struct Redesign
        {
            std::int32_t step = 0, frame = 0, live = 0, slot = 0;
            float gainDb = 0.0f;
            PeakDesign design {};
        };
        static constexpr std::size_t redesignRoom = 1024;
        std::array<Redesign, redesignRoom> redesigns {};
        std::int32_t redesignCount = 0, firstRedesign = 0; // the earliest frame redesigned (frames: none)
        // The sections the redesigns replaced, by the live bands they touched, for undoAhead.
        std::array<std::int16_t, maxBands> touched {};
        std::array<bool, maxBands> isTouched {}; // by slot, while the run's redesigns are committed
        std::int32_t touchedCount = 0;
        std::array<PeakDesign, maxBands> savedDesign {};
        std::array<float, maxBands> savedGainDb {};
    };
    Wave wave {};

    [[gnu::always_inline]] inline std::int32_t planCuts (const bool* transients, const float* scales, float* highCuts,
                                                         std::int32_t frames) noexcept;
    bool noteRedesign (std::int32_t frame, std::size_t live, float gainDb) noexcept;
    void keepRedesignsBefore (std::int32_t frame) noexcept;
    void applyRedesigns (std::int32_t step, std::int32_t& next) noexcept;
    [[gnu::always_inline]] inline void smoothCut (std::size_t index, float maxCut, const float* coefs,
                                                  float& cut) noexcept;
    // The wavefront over at least one running band.
    void runWave (const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames) noexcept;
    std::int32_t planCutsPlain (const bool* transients, const float* scales, float* highCuts,
                                std::int32_t frames) noexcept;
#if defined(__GNUC__) && defined(__x86_64__)
    [[gnu::target ("avx2,fma")]] std::int32_t planCutsFused (const bool* transients, const float* scales,
                                                             float* highCuts, std::int32_t frames) noexcept;
    [[gnu::target ("avx2,fma")]] void runWaveFused (const float* inL, const float* inR, float* outL, float* outR,
                                                    std::int32_t frames) noexcept;
    template <std::size_t vectors>
    [[gnu::target ("avx2,fma")]] void runWaveHeld (const float* inL, const float* inR, float* outL, float* outR,
                                                   std::int32_t frames) noexcept;
#endif
};

} // namespace vmcwm
