#pragma once

#include "Biquad.h"
#include "Fft.h"
#include "Smoothing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vmcwm
{

// Peak (falling 20 dB per second) and 300 ms mean-square followers of one stereo tap.
class LevelFollower
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void process (float left, float right) noexcept;
    void processBlock (const float* left, const float* right, int frames) noexcept;
    // Peaks in dB (-140 at or below 1e-7), mean squares in dB (-200 at or below 1e-20).
    void read (std::array<float, 2>& peakDb, std::array<float, 2>& rmsDb) const noexcept;

    std::array<float, 2> peak {};
    std::array<double, 2> meanSquare {};

private:
    float peakDecay = 0.0f, meanSquareCoef = 0.0f;
};

// Momentary loudness (ITU-R BS.1770 K-weighting, 400 ms as four 100 ms blocks) of a stereo tap.
class LoudnessMeter
{
public:
    void prepare (double sampleRate);
    void reset() noexcept;
    void process (float left, float right) noexcept;
    void processBlock (const float* left, const float* right, int frames) noexcept;
    // LUFS; -120 before the first block and for silence.
    float readingLufs() const noexcept;

    // K-weighting for any rate: the BS.1770 pre-filter (high shelf) and RLB high-pass.
    static BiquadCoefficients preFilter (double sampleRate) noexcept;
    static BiquadCoefficients rlbHighPass (double sampleRate) noexcept;

private:
    // One sample: process() and the block loop share it, inlined into both.
    [[gnu::always_inline]] inline void step (float left, float right) noexcept;
    BiquadCoefficients pre, highPass;
    std::array<BiquadState, 2> preState {}, highPassState {};
    std::int32_t blockSize = 4800, samplesInBlock = 0;
    double blockSum = 0.0;
    std::array<double, 4> blockPowers {};
    std::int32_t ringPos = 0, blocksFilled = 0;
};

// Of the signal the chain removed (the mono delta), how much lay on the grid harmonics: every
// 4096 frames the latest 8192 are analysed between 2 kHz and min(0.45 fs, 20 kHz), and the share
// of power within a few bins of each harmonic, smoothed, is the purity in percent.
class ArtifactAnalysis
{
public:
    static constexpr std::int32_t size = 8192;
    static constexpr std::int32_t hop = 4096;

    void prepare (double newSampleRate);
    void reset() noexcept;
    void process (float delta, double gridFundamentalHz) noexcept;
    void setSimdLevel (SimdLevel level) noexcept { fft.setSimdLevel (level); } // the same bits either way
    void processBlock (const float* delta, int frames, double gridFundamentalHz) noexcept;

    // Share of the analysed frame's 2-20 kHz power near the harmonics, 0 to 100, unsmoothed.
    float rawPurity() const noexcept { return lastRaw; }

    float purity = 0.0f; // smoothed, percent

private:
    void analyse() noexcept;

    double sampleRate = 48000.0;
    float fundamentalHz = 344.53125f;
    std::vector<float> ring, window, re, power;
    std::int32_t writePos = 0, hopCount = 0;
    Fft fft;
    float lastRaw = 0.0f;
};

// The per-sample parts here, so that a caller's loop that runs other stages alongside inlines them.
inline void LevelFollower::process (float left, float right) noexcept
{
    const float x[2] = { left, right };
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        const float magnitude = std::abs (x[ch]);
        peak[ch] = flushTiny (magnitude > peak[ch] ? magnitude : peak[ch] * peakDecay);
        const double square = static_cast<double> (x[ch]) * static_cast<double> (x[ch]);
        meanSquare[ch] += (square - meanSquare[ch]) * static_cast<double> (meanSquareCoef);
    }
}

inline void LoudnessMeter::step (float left, float right) noexcept
{
    const StereoLanes y = processBiquadPair (highPass, highPassState[0], highPassState[1],
                                             processBiquadPair (pre, preState[0], preState[1], toLanes (left, right)));
    const double yL = y[0], yR = y[1];
    blockSum += yL * yL + yR * yR;
    if (++samplesInBlock == blockSize)
    {
        blockPowers[static_cast<std::size_t> (ringPos)] = blockSum / blockSize;
        ringPos = (ringPos + 1) % 4;
        blockSum = 0.0;
        samplesInBlock = 0;
        blocksFilled = std::min (blocksFilled + 1, 4);
    }
}

inline void LoudnessMeter::process (float left, float right) noexcept { step (left, right); }

} // namespace vmcwm
