/*
 * Measures audio in three ways: peak and mean-square followers, loudness averaged over the last
 * four blocks, and the share of spectral power lying near multiples of a given fundamental. Each
 * class needs prepare() first, because its coefficients, block length or buffers are set there.
 * Samples then advance the running state one by one, and the reading methods turn that state into
 * decibels without changing it. The spectral analysis runs inside the process() call that
 * completes a hop, so that one call costs far more than its neighbours.
 */
#include "Metering.h"

#include "Smoothing.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

namespace
{
    constexpr double pi = 3.141592653589793;

    // The floor keeps log10 away from zero and joins the curve without a jump, as 20 log10 (1e-7)
    // is -140. A NaN fails the comparison and reads as the floor too.
    float amplitudeDb (float x) noexcept { return x > 1.0e-7f ? 20.0f * std::log10 (x) : -140.0f; }
    float powerDb (double x) noexcept { return x > 1.0e-20 ? static_cast<float> (10.0 * std::log10 (x)) : -200.0f; }
} // namespace

//==============================================================================
void LevelFollower::prepare (double sampleRate)
{
    // Applied sampleRate times, this factor gives exp (-ln 10) = 0.1, a tenth of the amplitude.
    peakDecay = static_cast<float> (std::exp (-std::log (10.0) / sampleRate)); // -20 dB per second
    meanSquareCoef = onePoleCoefficient (0.3, sampleRate);
    reset();
}

void LevelFollower::reset() noexcept
{
    peak = {};
    meanSquare = {};
}

void LevelFollower::read (std::array<float, 2>& peakDb, std::array<float, 2>& rmsDb) const noexcept
{
    for (std::size_t ch = 0; ch < 2; ++ch)
    {
        peakDb[ch] = amplitudeDb (peak[ch]);
        rmsDb[ch] = powerDb (meanSquare[ch]);
    }
}

//==============================================================================
BiquadCoefficients LoudnessMeter::preFilter (double fs) noexcept
{
    constexpr double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan (pi * f0 / fs);
    const double vh = std::pow (10.0, gainDb / 20.0);
    const double vb = std::pow (vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    return { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
             2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
}

BiquadCoefficients LoudnessMeter::rlbHighPass (double fs) noexcept
{
    constexpr double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan (pi * f0 / fs);
    const double a0 = 1.0 + k / q + k * k;
    // The numerator is not divided by a0, unlike the one in preFilter(). Normalising it would
    // lower the readings by about 0.04 dB at 48 kHz.
    return { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
}

void LoudnessMeter::prepare (double sampleRate)
{
    pre = preFilter (sampleRate);
    highPass = rlbHighPass (sampleRate);
    // Rounded to the nearest sample: 11025 Hz gives 1102.5, so 1103. It is at least 1 because
    // step() waits for its counter to equal this length after an increment.
    blockSize = std::max<std::int32_t> (1, static_cast<std::int32_t> (std::floor (0.1 * sampleRate + 0.5)));
    reset();
}

void LoudnessMeter::reset() noexcept
{
    preState = {};
    highPassState = {};
    samplesInBlock = 0;
    blockSum = 0.0;
    blockPowers = {};
    ringPos = 0;
    blocksFilled = 0;
}

float LoudnessMeter::readingLufs() const noexcept
{
    if (blocksFilled == 0)
        return -120.0f;
    double mean = 0.0;
    // Blocks fill from slot 0 after a reset, so the first blocksFilled slots are the valid ones.
    // Once all four are in use their order no longer matters to the mean.
    for (std::int32_t i = 0; i < blocksFilled; ++i)
        mean += blockPowers[static_cast<std::size_t> (i)];
    mean /= blocksFilled;
    return mean > 1.0e-20 ? static_cast<float> (10.0 * std::log10 (mean) - 0.691) : -120.0f;
}

//==============================================================================
void ArtifactAnalysis::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 48000.0;
    fft.setup (size);
    ring.assign (size, 0.0f);
    re.assign (size, 0.0f);
    power.assign (size / 2, 0.0f);
    window.resize (size);
    // Hann window whose last sample is also 0, in single precision.
    for (std::int32_t i = 0; i < size; ++i)
        window[static_cast<std::size_t> (i)] =
            0.5f -
            0.5f * std::cos (2.0f * static_cast<float> (pi) * static_cast<float> (i) / static_cast<float> (size - 1));
    reset();
}

void ArtifactAnalysis::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    hopCount = 0;
    purity = 0.0f;
    lastRaw = 0.0f;
}

void ArtifactAnalysis::process (float delta, double gridFundamentalHz) noexcept
{
    // Stored on every sample, so analyse() uses the value that came with the last sample of the
    // hop for the whole frame.
    fundamentalHz = gridFundamentalHz > 20.0 ? static_cast<float> (gridFundamentalHz) : 344.53125f;
    ring[static_cast<std::size_t> (writePos)] = delta;
    writePos = (writePos + 1) % size;
    if (++hopCount == hop)
    {
        hopCount = 0;
        analyse();
    }
}

void ArtifactAnalysis::analyse() noexcept
{
    // The latest 8192 deltas, oldest first, windowed.
    const auto frameSize = static_cast<std::size_t> (size);
    // writePos has already moved on, so it points at the oldest sample. With start = 4096,
    // ring[4096..8191] fills the first half of re and ring[0..4095] the second.
    const auto start = static_cast<std::size_t> (writePos);
    for (std::size_t i = 0; i < frameSize - start; ++i)
        re[i] = ring[start + i] * window[i];
    for (std::size_t i = frameSize - start; i < frameSize; ++i)
        re[i] = ring[i - (frameSize - start)] * window[i];
    fft.powerSpectrum (re.data(), power.data());

    const double binHz = sampleRate / size;
    // At 48 kHz a bin is 5.859 Hz wide, so the band runs from bin 342 to bin 3413.
    const auto lowBin = static_cast<std::int32_t> (std::ceil (2000.0 / binHz));
    const auto highBin =
        std::min<std::int32_t> (4095, static_cast<std::int32_t> (std::min (0.45 * sampleRate, 20000.0) / binHz));
    auto binPower = [this] (std::int32_t bin) { return static_cast<double> (power[static_cast<std::size_t> (bin)]); };

    double total = 0.0, fullBand = 0.0;
    for (std::int32_t bin = 0; bin < size / 2; ++bin)
    {
        const double p = binPower (bin);
        fullBand += p;
        if (bin >= lowBin && bin <= highBin)
            total += p;
    }
    // A single-precision transform leaves a noise floor about 90 dB under the strongest bins;
    // a removed signal that lies wholly below 2 kHz must read as nothing here, not as that noise.
    if (total <= 1.0e-9 * fullBand)
        total = 0.0;

    double harmonic = 0.0;
    const auto f0 = static_cast<double> (fundamentalHz);
    if (f0 > 20.0 && total > 1.0e-9)
    {
        // The same half-width for every harmonic: 0.2 % of the fundamental, at least two bins.
        const auto halfWidth = std::max<std::int32_t> (
            1, static_cast<std::int32_t> (std::ceil (std::max (0.002 * f0, 2.0 * binHz) / binHz)));
        // With f0 = 344.53 Hz at 48 kHz, n = 6 (2067 Hz) is the first harmonic in the band. It
        // centres on bin 353 and, with a half-width of 2, sums bins 351 to 355.
        for (int n = 1; n * f0 <= highBin * binHz; ++n)
        {
            if (n * f0 < lowBin * binHz)
                continue;
            const auto centre = static_cast<std::int32_t> (std::lround (n * f0 / binHz));
            for (std::int32_t bin = std::max (centre - halfWidth, lowBin);
                 bin <= std::min (centre + halfWidth, highBin); ++bin)
                harmonic += binPower (bin);
        }
    }

    // Windows of neighbouring harmonics overlap when the fundamental spans only a few bins, and
    // shared bins are then added twice, so the ratio is held to 100.
    lastRaw = static_cast<float> (total) > 1.0e-9f
                  ? static_cast<float> (std::clamp (100.0 * harmonic / total, 0.0, 100.0))
                  : 0.0f;
    // Moves a quarter of the way once per hop: from 0 with a steady raw value of 80 it reads 20,
    // 35, then 46.25. Silent frames pull it back towards 0.
    purity += (lastRaw - purity) * 0.25f;
}

void LevelFollower::processBlock (const float* left, const float* right, int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
        process (left[i], right[i]);
}

void LoudnessMeter::processBlock (const float* left, const float* right, int frames) noexcept
{
    for (int i = 0; i < frames; ++i)
        step (left[i], right[i]);
}

// The hop counter carries over between calls, so the analyses fall on the same samples however the
// stream is cut into blocks.
void ArtifactAnalysis::processBlock (const float* delta, int frames, double gridFundamentalHz) noexcept
{
    for (int i = 0; i < frames; ++i)
        process (delta[i], gridFundamentalHz);
}

} // namespace vmcwm
