#include "RestorationEngine.h"

#include "FloatEnvironment.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

namespace
{
    // A non-finite host sample would poison every recursive filter for good; it enters as 0.
    inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }
} // namespace

RestorationEngine::RestorationEngine()
{
    setMathsPath (MathsPath::fast);
    prepare (48000.0, 0);
}

void RestorationEngine::setMathsPath (MathsPath path, SimdLevel simd) noexcept
{
    mathsPath = path;
    simdLevel = usableSimdLevel (simd);
    grid.setMathsPath (path, simdLevel);
    deEsser.setMathsPath (path);
    transformer.setMathsPath (path);
    tape.setMathsPath (path);
}

void RestorationEngine::prepare (double hostSampleRate, int)
{
    const ScopedFloatEnvironment environment;

    // !(x >= min) also catches NaN.
    sampleRate = hostSampleRate >= minimumSampleRate ? hostSampleRate : minimumSampleRate;

    deClipper.prepare (sampleRate);
    grid.prepare (sampleRate);
    deEsser.prepare (sampleRate);
    lowPass.prepare (sampleRate);
    transformer.prepare (sampleRate);
    tape.prepare (sampleRate);
    eq.prepare (sampleRate);
    restore.prepare (sampleRate);

    inputLevel.prepare (sampleRate);
    outputLevel.prepare (sampleRate);
    inputLoudness.prepare (sampleRate);
    outputLoudness.prepare (sampleRate);
    analysis.prepare (sampleRate);

    // 250 ms one-pole rise of the cap factor.
    capRelease = static_cast<float> (1.0 - std::exp (-1.0 / (0.25 * sampleRate)));

    dryDelayLeft.assign (static_cast<std::size_t> (latencySamples), 0.0f);
    dryDelayRight.assign (static_cast<std::size_t> (latencySamples), 0.0f);
    dryIndex = 0;

    applySettingsToStages();
    reset();
}

void RestorationEngine::reset() noexcept
{
    deClipper.reset();
    grid.reset();
    deEsser.reset();
    lowPass.reset();
    transformer.reset();
    tape.reset();
    eq.reset();
    restore.reset();

    inputLevel.reset();
    outputLevel.reset();
    inputLoudness.reset();
    outputLoudness.reset();
    analysis.reset();

    std::fill (dryDelayLeft.begin(), dryDelayLeft.end(), 0.0f);
    std::fill (dryDelayRight.begin(), dryDelayRight.end(), 0.0f);
    dryIndex = 0;
    capScale = 1.0f;
    meters = EngineMeters {};
}

void RestorationEngine::setSettings (const EngineSettings& newSettings) noexcept
{
    const ScopedFloatEnvironment environment;
    settings = newSettings;
    applySettingsToStages();
}

void RestorationEngine::applySettingsToStages() noexcept
{
    deClipper.setSettings (settings.deClipper);
    grid.setSettings (settings.grid);
    deEsser.setSettings (settings.deEsser);
    lowPass.setSettings (settings.lowPass);
    transformer.setSettings (settings.transformer);
    tape.setSettings (settings.tape);
    eq.setSettings (settings.eq);
    restore.setSettings (settings.restore);
}

void RestorationEngine::process (float* const* channels, int numFrames) noexcept
{
    if (channels == nullptr || channels[0] == nullptr || channels[1] == nullptr || numFrames < 1)
        return;

    const ScopedFloatEnvironment environment;

    // The trim is computed once per call, so a change lands in one step at a block boundary.
    outputGain = static_cast<float> (std::pow (10.0, static_cast<double> (settings.outputTrim) / 20.0));
    const float capLimit = std::max (settings.totalCap, 0.5f);
    const bool bypass = settings.bypass;
    const bool deltaListen = settings.deltaListen;

    float* left = channels[0];
    float* right = channels[1];

    for (int i = 0; i < numFrames; ++i)
    {
        const float inL = finiteOrZero (left[i]);
        const float inR = finiteOrZero (right[i]);

        inputLevel.process (inL, inR);
        inputLoudness.process (inL, inR);

        float wetL = inL, wetR = inR;
        deClipper.process (wetL, wetR);

        const auto d = static_cast<std::size_t> (dryIndex);
        const float dryL = dryDelayLeft[d];
        const float dryR = dryDelayRight[d];
        dryDelayLeft[d] = inL;
        dryDelayRight[d] = inR;
        dryIndex = dryIndex + 1 == latencySamples ? 0 : dryIndex + 1;

        float outL = dryL, outR = dryR;

        if (! bypass)
        {
            const float scale = std::clamp (capScale, 0.0f, 1.0f);
            grid.setCapScale (scale);
            grid.process (wetL, wetR);
            deEsser.setCapScale (scale);
            deEsser.process (wetL, wetR);
            updateCap (capLimit);

            lowPass.process (wetL, wetR);
            transformer.process (wetL, wetR);
            tape.process (wetL, wetR);
            eq.process (wetL, wetR);

            analysis.process (((dryL - wetL) + (dryR - wetR)) * 0.5f, grid.f0);
            restore.process (wetL, wetR);

            outL = deltaListen ? dryL - wetL : wetL;
            outR = deltaListen ? dryR - wetR : wetR;
        }

        outL *= outputGain;
        outR *= outputGain;
        left[i] = outL;
        right[i] = outR;

        outputLevel.process (outL, outR);
        outputLoudness.process (outL, outR);
    }

    publishMeters();
}

void RestorationEngine::updateCap (float capLimit) noexcept
{
    // The grid's deepest high-band cut and the de-esser share capLimit dB: both are scaled by
    // one factor that falls at once and rises with 250 ms.
    const float sum = deEsser.reductionDb + grid.highCut;
    const float ratio = sum > capLimit ? capLimit / sum : 1.0f;

    if (capScale > ratio)
        capScale = ratio;
    else
        capScale += (ratio - capScale) * capRelease;

    if (capScale < 1.0e-20f)
        capScale = 0.0f;
    capScale = std::clamp (capScale, 0.0f, 1.0f);
}

void RestorationEngine::publishMeters() noexcept
{
    const bool bypass = settings.bypass;

    inputLevel.read (meters.inputPeakDb, meters.inputRmsDb);
    outputLevel.read (meters.outputPeakDb, meters.outputRmsDb);
    meters.inputLoudnessLufs = inputLoudness.readingLufs();
    meters.outputLoudnessLufs = outputLoudness.readingLufs();

    if (bypass)
    {
        meters.gridHfReductionDb = 0.0f;
        meters.deEsserReductionDb = 0.0f;
        meters.totalHfReductionDb = 0.0f;
    }
    else
    {
        meters.gridHfReductionDb = grid.highCutShown;
        meters.deEsserReductionDb = deEsser.reductionDb * deEsser.appliedCapScale();
        meters.totalHfReductionDb = meters.gridHfReductionDb + meters.deEsserReductionDb;
    }

    meters.totalCapDb = settings.totalCap;

    for (std::int32_t i = 0; i < maxGridBands; ++i)
        meters.bandReductionDb[static_cast<std::size_t> (i)] = grid.bandCut (i);

    meters.bandCount = grid.bandCount;
    meters.gridFundamentalHz = static_cast<float> (grid.f0);
    meters.transientDetected = grid.transient;
    meters.capEngaged = capScale < 0.999f;

    const auto& restoreSettings = settings.restore;
    meters.restoreAmountPercent = ! bypass && restoreSettings.restoreOn && restoreSettings.restoreAmount > 0.5f
                                      ? restoreSettings.restoreAmount
                                      : 0.0f;
    meters.purityPercent = bypass ? 0.0f : analysis.purity;
}

} // namespace vmcwm
