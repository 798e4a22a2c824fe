#pragma once

#include "EngineMeters.h"
#include "EngineSettings.h"
#include "Fft.h"

#include <array>
#include <complex>
#include <cstdint>
#include <vector>

namespace vmcwm
{

// The grid stage's subtractive mode: each grid line is estimated from the past and subtracted,
// so the music under and beside a line stays. Causal, no latency of its own.
//
// Per band (the same harmonics, in the same order, as GridEq's layout: Start Harmonic up to
// min (0.45 fs, 20 kHz)) and channel, a complex amplitude is measured on every block and averaged
// over the past, each block taken at most a few spreads from the average and each line held near
// its neighbours' level; one gain per block shared by every band and both channels follows a comb
// gated by the music, with its trend; a per-band limit keeps a line from ever being raised; a short
// average beside the long one, and the recent blocks the long one cannot explain, restart the
// estimate at a splice. The subtracted waveform moves smoothly from block to block.
//
// Fewer than two bands (very low rates) leave the signal untouched. Samples must be finite (the
// engine sanitises its input). No allocation or lock outside prepare().
class GridSubtractor
{
public:
    static constexpr std::int32_t maxBands = maxGridBands;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void setSettings (const GridSettings& newSettings) noexcept; // gridF0 and gridStart; gridOn is the engine's

    // Both channels in place.
    void processBlock (float* left, float* right, int numFrames) noexcept;

    // Level taken out of band `index` (dB, >= 0): the line's level before over after subtraction,
    // on the band's recent signal. 0 outside the laid-out bands.
    float bandSubtractedDb (std::int32_t index) const noexcept;

    std::int32_t getBandCount() const noexcept { return bandCount; }
    double getFundamental() const noexcept { return f0; }

    // With AVX2 (the machine's, unless lowered here) the per-block analysis and its transforms run
    // lanes twice as wide. Without fused multiply-adds every lane does the same IEEE operations in
    // the same order: the same bits.
    void setSimdLevel (SimdLevel level) noexcept;

    // Read-only views of the estimator, for tests and measurements.
    std::int32_t getBlockLength() const noexcept { return blockLength; }
    float currentGain() const noexcept { return static_cast<float> (gain); }
    std::int64_t restartCount() const noexcept { return restarts; }
    // The mean over the bands of the share of the medium box the templates take in: the lines' drift.
    double meanDriftShare() const noexcept;

private:
    void layout() noexcept;
    void analyseBlock() noexcept;
#if defined(__GNUC__) && defined(__x86_64__)
    [[gnu::target ("avx2"), gnu::flatten]] void analyseBlockWide() noexcept;
#endif
    void measureBlock() noexcept;
    void updateSums() noexcept;
    void detectSplice() noexcept;
    void testRecent() noexcept;
    void restartAt (std::int64_t block) noexcept;
    void rebuildSums (std::size_t band) noexcept;
    void weighYoungBlock (std::int64_t block) noexcept;
    void closeChunk() noexcept;
    void measureNearPower() noexcept;
    void weighOuterBox() noexcept;
    void fitTemplates() noexcept;
    double followDrift (std::int64_t valid) noexcept;
    void fitGain() noexcept;
    void synthesiseNextBlock() noexcept;
    void measureBlockByTransform() noexcept;

    std::size_t slotOf (std::int64_t block) const noexcept
    {
        return static_cast<std::size_t> (block % ringBlocks) * slotStride;
    }

    GridSettings settings;
    bool wide = detectedSimdLevel() == SimdLevel::avx2Fma;
    double sampleRate = 48000.0;
    double f0 = 344.53125;
    std::int32_t firstHarmonic = 1;
    std::int32_t bandCount = 0;
    std::array<float, maxBands> subtractedDb {};

    // Block layout: all estimates are per block of blockLength samples on the absolute sample index.
    // The lines' average is a trapezoid, a box of innerBlocks blocks summed over rampBlocks ends.
    std::int32_t blockLength = 128;
    std::int32_t innerBlocks = 1, rampBlocks = 1, ringBlocks = 2;
    std::int32_t shortBlocks = 1, limitBlocks = 1, meterBlocks = 1, gainBlocks = 2, searchBlocks = 1, mediumBlocks = 1;
    std::int32_t chunkBlocks = 1;
    std::int64_t rebuildEvery = 1;
    double fullEffectiveBlocks = 1.0; // (sum w)^2 / sum w^2 of the whole trapezoid
    double limitCoef = 1.0, meterCoef = 1.0;
    std::vector<float> gainWindow; // Hann weights over the gain fit's blocks, oldest first, summing to 1

    // e^{j w_h i}, i < blockLength, per band: [band][i], real and imaginary parts apart.
    std::vector<float> tableRe, tableIm;

    // Where the grid's period is a whole power of two of samples N (344.53 Hz at 44.1 kHz: 128;
    // 375 Hz at 48 kHz: 128; 86.13 Hz at 44.1 kHz: 512; their multiples), every line is a bin of an
    // N-point transform of the block padded with zeros, and one transform measures or synthesises
    // all of them. Set up in prepare for each grid the rate aligns; `period` 0 uses the tables.
    std::array<Fft, 3> periodTransforms;
    std::array<std::int32_t, 3> periodOfGrid {};
    std::int32_t period = 0;
    const Fft* transform = nullptr;
    static constexpr std::int32_t maxBlockTurns = 64;
    std::int32_t blockTurns = 0; // q where every block starts a line at j / q turns, else 0
    std::array<std::complex<double>, maxBlockTurns> turnPerBlockPhase {};
    std::vector<float> transformRe, transformIm;
    std::vector<float> ramp; // (i + 1) / blockLength

    // The block being filled: its input, and the line sum subtracted from it (already computed).
    std::vector<float> inputL, inputR, combL, combR;
    std::vector<float> sumA, sumB; // scratch for the synthesis, 2 channels each
    std::int32_t position = 0;

    // Per block, the bands' turned-back amplitudes: a ring of ringBlocks blocks laid out
    // [slot][part][band], part = 2 channel + (0 real, 1 imaginary). The inner box's sums per block
    // ride a ring of rampBlocks slots alike; the chunk means (for the music's power beside the
    // lines) a ring of chunksKept slots.
    static constexpr std::int32_t chunksKept = 8;
    std::vector<float> history, innerHistory, chunkMeans;
    std::vector<float> robust;     // the blocks as the lines' average takes them, laid out like `history`
    std::vector<float> silentSlot; // zeros: what leaves a box that is not yet full
    std::size_t partStride = maxBands, slotStride = 4 * maxBands;
    std::int64_t blockIndex = 0, restartBlock = 0, chunksDone = 0;
    bool spliceFound = false;
    double spliceSum = 0.0; // the short template's cumulative advantage
    std::int32_t recentBlocks = 2, recentHoldBlocks = 1, recentRun = 0, strongHoldBlocks = 1, strongRun = 0;
    double recentBase = 0.0, recentBaseCoef = 1.0; // the recent blocks' usual unexplained share, smoothed
    std::int64_t restarts = 0;

    // Per band state, structure of arrays. Channel c's real and imaginary parts at [2 c], [2 c + 1].
    using BandDoubles = std::array<double, maxBands>;
    using BandFloats = std::array<float, maxBands>;
    BandDoubles stepCycles {}, cycles {}; // phase advance per block and phase at the block start, in cycles
    BandFloats startRe {}, startIm {};    // e^{j 2 pi cycles}
    std::array<BandFloats, 4> latest {}, window {}, slope {}; // slope: the gain window weighted by q - q0
    std::array<BandDoubles, 4> innerSum {}, outerSum {}, shortSum {}, limitSum {}, mediumSum {}, meterSum {},
        recentSum {}, chunkSum {};
    std::array<BandDoubles, 4> scan {};      // the splice search's running sums
    std::array<BandDoubles, 4> templates {}; // the lines' amplitudes C, shrunk by their reliability
    std::array<BandDoubles, 4> wanted {};    // the correction D = a g C the next block ramps to
    BandDoubles shrunkPower {};              // |C|^2 of the templates once shrunk
    BandDoubles priorPower {};               // shrunkPower when the estimate last restarted
    BandDoubles powerSum {};                 // sum of |y|^2 over the inner box, both channels
    BandDoubles widePower {};                // spread of the block amplitudes about the inner average
    BandDoubles nearPower {};                // the same from the chunk means: the music right beside the line
    std::array<BandFloats, 4> applied {};    // the correction reached at the end of the current block
    std::array<BandDoubles, 2> share {};     // the never-raise share per channel, smoothed
    std::vector<double> gainHistory;         // g per block, ring like `history`
    double gain = 0.0, gainSum = 0.0, outerWeight = 0.0, effectiveBlocks = 1.0;

    // Per-band working arrays of the block's analysis, here rather than on the audio thread's stack
    // (over 40 KB of it); every step writes what it reads first.
    struct Scratch
    {
        std::array<std::array<BandDoubles, 4>, 2> parts;
        std::array<std::array<BandDoubles, 2>, 5> terms;
        std::array<BandDoubles, 8> eight;
        std::array<BandDoubles, 2> bands;
    } scratch;
    bool averageReady = false; // scratch.parts[0] holds this block's outerSum / outerWeight

    // The power sum of a band's next rebuild, run ahead block by block (lane-wide over the bands)
    // from the block its window starts: the one chain a rebuild cannot split, as its order is fixed.
    BandDoubles aheadPower {};
    std::array<std::int64_t, maxBands> aheadFrom {}, aheadFor {};

    // Young after a restart: the blocks since, each weighed by its music (w), and sum w, sum w^2 s.
    std::array<BandDoubles, 4> youngSum {};
    BandDoubles youngWeight {}, youngSquares {};

    // The lines' drift: every mediumBlocks blocks the medium box's departure from the long average
    // (its scale fitted out), Delta; sum Re (Delta conj (Delta one box earlier)) and |Delta|^2 smoothed.
    // Music leaves successive boxes apart uncorrelated, a drift does not: their ratio is the share
    // of the departure the long average lags by.
    std::array<BandDoubles, 4> lastDelta {};
    BandDoubles driftCorrelation {}, driftPower {}, driftShare {};
    bool lastDeltaValid = false;
    double driftCoef = 1.0;
};

} // namespace vmcwm
