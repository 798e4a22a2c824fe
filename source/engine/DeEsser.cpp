#include "DeEsser.h"

#include "Smoothing.h"
#include "Transcendentals.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

namespace
{
    constexpr double pi = 3.141592653589793;

    // Cookbook band-pass with a constant 0 dB peak, Q = 1.1.
    BiquadCoefficients designDetector (double fs, double frequency) noexcept
    {
        const double w0 = 2.0 * pi * std::clamp (frequency, 10.0, 0.49 * fs) / fs;
        const double alpha = std::sin (w0) / 2.2;
        const double a0 = 1.0 + alpha;
        return { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w0) / a0, (1.0 - alpha) / a0 };
    }

    double crossoverStep (double stage[4], double input, double coef) noexcept
    {
        for (int i = 0; i < 4; ++i)
        {
            stage[i] += (input - stage[i]) * coef;
            input = stage[i];
        }
        return input;
    }
} // namespace

void DeEsser::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    envAttack = onePoleCoefficient (0.001, sampleRate);
    envRelease = onePoleCoefficient (0.06, sampleRate);
    gainAttack = onePoleCoefficient (0.002, sampleRate);
    gainRelease = onePoleCoefficient (0.07, sampleRate);
    updateCoefficients (true);
    reset();
}

void DeEsser::reset() noexcept
{
    lowL = {};
    lowR = {};
    detectorL = {};
    detectorR = {};
    envelope = 0.0f;
    reductionDb = 0.0f;
}

void DeEsser::setSettings (const DeEssSettings& newSettings) noexcept
{
    settings = newSettings;
    updateCoefficients (false);
}

void DeEsser::updateCoefficients (bool preparing) noexcept
{
    // The detector's trigonometry only runs when the frequency has moved more than 0.5 Hz from
    // the one it was designed for (measured from the design, so a slow sweep in small steps
    // still carries the detector along).
    if (preparing || detector == BiquadCoefficients {} || std::abs (settings.deEssFreq - designedFreq) > 0.5f)
    {
        detector = designDetector (sampleRate, settings.deEssFreq);
        designedFreq = settings.deEssFreq;
    }

    thresholdLinear = std::pow (10.0f, settings.deEssThreshold / 20.0f);

    const double crossover = std::max (0.5 * static_cast<double> (settings.deEssFreq), 150.0);
    splitCoef = 1.0 - std::exp (-2.0 * pi * crossover / sampleRate);
}

void DeEsser::process (float& left, float& right) noexcept
{
    if (! settings.deEssOn)
    {
        reductionDb = 0.0f;
        return;
    }

    const double x = left, y = right;
    const double lowBandL = crossoverStep (lowL.data(), x, splitCoef);
    const double lowBandR = crossoverStep (lowR.data(), y, splitCoef);

    const StereoLanes band = processBiquadPair (detector, detectorL, detectorR, StereoLanes { x, y });
    const auto detected = static_cast<float> (std::max (std::abs (band[0]), std::abs (band[1])));
    envelope = flushTiny (envelope + (detected - envelope) * (envelope < detected ? envAttack : envRelease));

    // Target: the depth times the excess over the threshold, reaching the full depth 10 dB over.
    // The logarithm is only needed between the threshold and 10 dB above it.
    const float depth = settings.deEssDepth;
    float target = 0.0f;
    if (envelope > 1.0e-7f && envelope > thresholdLinear * 0.999f)
    {
        if (envelope > thresholdLinear * 3.1663f) // 10.01 dB over
            target = depth;
        else
        {
            const float over = 20.0f * std::log10 (envelope) - settings.deEssThreshold;
            if (over > 0.0f)
                target = depth * std::clamp (over / 10.0f, 0.0f, 1.0f);
        }
    }

    const float g =
        flushTiny (reductionDb + (target - reductionDb) * (target > reductionDb ? gainAttack : gainRelease));
    reductionDb = g < 0.0f ? 0.0f : std::min (g, depth);

    // Unity gain leaves the samples exactly as they came (the split would only add rounding).
    const float applied = reductionDb * capScale;
    if (applied == 0.0f)
        return;
    if (applied != lastApplied) // a steady reduction keeps its gain without another power
    {
        lastApplied = applied;
        lastGain = static_cast<double> (static_cast<float> (gainFromDb (static_cast<double> (-applied))));
    }
    const double gain = lastGain;
    left = static_cast<float> (lowBandL + (x - lowBandL) * gain);
    right = static_cast<float> (lowBandR + (y - lowBandR) * gain);
}

} // namespace vmcwm
