// The grid through the whole plug-in: broadband music-like noise carrying a weak comb on the
// 344.53125 Hz harmonics. The comb must come down by about the maximum cut while the music
// between the harmonics is left alone.

#include "Fft.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace
{

constexpr double fs = 48000.0;
constexpr double pi = 3.141592653589793;
constexpr double f0 = 44100.0 / 128.0;
constexpr int harmonics = 58; // below 20 kHz
constexpr int latency = 128;

struct Material
{
    std::vector<float> left, right;
};

// Noise with a falling spectrum (a strong low-passed part over a little white noise), and the same
// comb on both channels, about 19 dB below the noise overall but well above it per bin up high.
// The comb's phases are random: with aligned phases it would be a pulse train, which the
// detector rightly reads as a stream of transients.
Material makeMaterial (int frames, double combAmplitude)
{
    std::mt19937 rng (11);
    std::normal_distribution<double> noise (0.0, 1.0);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    double phases[harmonics + 1];
    for (auto& p : phases)
        p = phase (rng);
    Material m { std::vector<float> (static_cast<std::size_t> (frames)),
                 std::vector<float> (static_cast<std::size_t> (frames)) };
    double lowL = 0.0, lowR = 0.0;
    const double lowCoef = 1.0 - std::exp (-2.0 * pi * 400.0 / fs);
    for (int n = 0; n < frames; ++n)
    {
        double comb = 0.0;
        for (int k = 1; k <= harmonics; ++k)
            comb += std::sin (2.0 * pi * k * f0 * n / fs + phases[k]);
        const double wl = noise (rng), wr = noise (rng);
        lowL += (wl - lowL) * lowCoef;
        lowR += (wr - lowR) * lowCoef;
        m.left[static_cast<std::size_t> (n)] = static_cast<float> (0.005 * wl + 0.6 * lowL + combAmplitude * comb);
        m.right[static_cast<std::size_t> (n)] = static_cast<float> (0.005 * wr + 0.6 * lowR + combAmplitude * comb);
    }
    return m;
}

// Amplitude of the component at `frequency` over x[start, start + length), Hann-weighted.
double toneAmplitude (const std::vector<float>& x, int start, int length, double frequency)
{
    std::complex<double> sum, phasor (1.0, 0.0);
    const auto step = std::polar (1.0, -2.0 * pi * frequency / fs);
    double windowSum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * pi * n / length);
        sum += w * static_cast<double> (x[static_cast<std::size_t> (start + n)]) * phasor;
        phasor *= step;
        windowSum += w;
    }
    return 2.0 * std::abs (sum) / windowSum;
}

// Averaged power spectrum (8192-point Hann frames, half overlap) of x[start, end).
std::vector<double> averagePower (const std::vector<float>& x, int start, int end)
{
    constexpr int size = 8192;
    vmcwm::Fft fft;
    fft.setup (size);
    std::vector<double> power (size / 2, 0.0);
    std::vector<float> re (size), im (size);
    for (int frame = start; frame + size <= end; frame += size / 2)
    {
        for (int i = 0; i < size; ++i)
        {
            re[static_cast<std::size_t> (i)] = x[static_cast<std::size_t> (frame + i)] *
                                               static_cast<float> (0.5 - 0.5 * std::cos (2.0 * pi * i / size));
            im[static_cast<std::size_t> (i)] = 0.0f;
        }
        fft.transform (re.data(), im.data());
        for (std::size_t k = 0; k < power.size(); ++k)
            power[k] += static_cast<double> (re[k]) * re[k] + static_cast<double> (im[k]) * im[k];
    }
    return power;
}

} // namespace

TEST (GridEndToEnd, CombComesDownWhileTheMusicBetweenItsHarmonicsStays)
{
    VerimountClearweaverMasteringProcessor processor;
    for (const char* id : { "deEssOn", "lpfOn", "transformerOn", "tapeOn", "eqOn" })
        processor.setParameterPlain (id, 0.0f);      // only the grid shapes the sound here
    processor.setParameterPlain ("totalCap", 24.0f); // the cap has its own tests
    processor.prepareToPlay (fs, 512);
    const auto& grid = processor.engine.grid;

    const int frames = static_cast<int> (fs) * 7;
    // The last four seconds, long after the detector has settled.
    const int length = 4 * static_cast<int> (fs), start = frames - length - latency;
    const auto input = makeMaterial (frames, 0.004);
    juce::AudioBuffer<float> buffer (2, frames);
    buffer.copyFrom (0, 0, input.left.data(), frames);
    buffer.copyFrom (1, 0, input.right.data(), frames);
    juce::MidiBuffer midi;
    std::vector<double> meanCut (harmonics, 0.0);
    int cutSamples = 0;
    for (int pos = 0; pos < frames; pos += 512)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, pos, std::min (512, frames - pos));
        processor.processBlock (block, midi);
        if (pos >= start + latency)
        {
            for (int k = 0; k < harmonics; ++k)
                meanCut[static_cast<std::size_t> (k)] += grid.bandCut (k);
            ++cutSamples;
        }
    }
    std::vector<float> output (buffer.getReadPointer (0) + latency, buffer.getReadPointer (0) + frames);

    const float maxCut = processor.parameters.getRawParameterValue ("gridMaxCut")->load();
    double sumDrop = 0.0, largestDrop = 0.0, worstTracking = 0.0;
    int fullCuts = 0;
    for (int k = 1; k <= harmonics; ++k)
    {
        const double drop = 20.0 * std::log10 (toneAmplitude (input.left, start, length, k * f0) /
                                               toneAmplitude (output, start, length, k * f0));
        const double cut = meanCut[static_cast<std::size_t> (k - 1)] / cutSamples;
        // What is heard at each harmonic is the cut the detector asked for.
        EXPECT_NEAR (drop, cut, 0.5) << "harmonic " << k;
        // Up high the comb stands far above the music and is cut by about the maximum; the lowest
        // harmonics are buried in the music and are left alone.
        if (k > 40)
        {
            EXPECT_GT (drop, maxCut - 1.5) << "harmonic " << k;
        }
        if (k <= 4)
        {
            EXPECT_LT (drop, 0.5) << "harmonic " << k;
        }
        worstTracking = std::max (worstTracking, std::abs (drop - cut));
        sumDrop += drop;
        largestDrop = std::max (largestDrop, drop);
        fullCuts += drop > maxCut - 0.5 ? 1 : 0;
    }

    // Between the harmonics: the middle third of every gap, averaged over all gaps.
    const auto inPower = averagePower (input.left, start, start + length);
    const auto outPower = averagePower (output, start, start + length);
    const double binHz = fs / 8192.0;
    double inGap = 0.0, outGap = 0.0, worstGapDb = 0.0;
    for (int k = 1; k < harmonics; ++k)
    {
        double inThis = 0.0, outThis = 0.0;
        for (auto bin = static_cast<std::size_t> (std::ceil ((k + 1.0 / 3.0) * f0 / binHz));
             bin <= static_cast<std::size_t> ((k + 2.0 / 3.0) * f0 / binHz); ++bin)
        {
            inThis += inPower[bin];
            outThis += outPower[bin];
        }
        inGap += inThis;
        outGap += outThis;
        worstGapDb = std::max (worstGapDb, std::abs (10.0 * std::log10 (outThis / inThis)));
    }
    const double gapChangeDb = 10.0 * std::log10 (outGap / inGap);

    std::printf ("comb drop: mean %.2f dB, largest %.2f dB, %d of %d harmonics within 0.5 dB of the %.1f dB maximum;"
                 " drop vs. cut within %.2f dB; between harmonics %.3f dB overall, worst gap %.3f dB\n",
                 sumDrop / harmonics, largestDrop, fullCuts, harmonics, static_cast<double> (maxCut), worstTracking,
                 gapChangeDb, worstGapDb);

    EXPECT_LT (largestDrop, maxCut + 0.2);
    EXPECT_LT (std::abs (gapChangeDb), 0.1);
    EXPECT_LT (worstGapDb, 0.3);
}
