#include "RestorationEngine.h"

#include "FloatEnvironment.h"

#include <algorithm>
#include <cmath>

namespace vmcwm
{

namespace
{
    // Frames the grid's bands run ahead of the cap at most: the shorter the run, the narrower the
    // cap's range over it and the fewer runs a redesign sends back to frame-by-frame order.
    constexpr int aheadRun = 64;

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
    subtractor.setSimdLevel (simdLevel);
    transformer.setMathsPath (path, simdLevel);
    tape.setMathsPath (path, simdLevel);
    analysis.setSimdLevel (simdLevel);
}

void RestorationEngine::prepare (double hostSampleRate, int)
{
    const ScopedFloatEnvironment environment;

    // !(x >= min) also catches NaN.
    sampleRate = hostSampleRate >= minimumSampleRate ? hostSampleRate : minimumSampleRate;

    deClipper.prepare (sampleRate);
    grid.prepare (sampleRate);
    subtractor.prepare (sampleRate);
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
    // A change of grid mode crossfades over 20 ms.
    modeFadeStep = static_cast<float> (1.0 / (0.02 * sampleRate));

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
    subtractor.reset();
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
    capOver = false;
    framesInOrder = 0;
    aheadBackOff = 0;
    subtractMix = subtractTarget();
    freshStart = true;
    meters = EngineMeters {};
}

float RestorationEngine::subtractTarget() const noexcept
{
    return settings.grid.gridOn && settings.grid.gridMode == gridModeSubtract ? 1.0f : 0.0f;
}

void RestorationEngine::setSettings (const EngineSettings& newSettings) noexcept
{
    const ScopedFloatEnvironment environment;
    settings = newSettings;
    applySettingsToStages();
    // Settings given before the first frame are where the stream starts: no fade from elsewhere.
    if (freshStart)
        subtractMix = subtractTarget();
}

void RestorationEngine::applySettingsToStages() noexcept
{
    deClipper.setSettings (settings.deClipper);
    grid.setSettings (settings.grid);
    subtractor.setSettings (settings.grid);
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
    freshStart = false;

    // The trim is computed once per call, so a change lands in one step at a block boundary.
    outputGain = static_cast<float> (std::pow (10.0, static_cast<double> (settings.outputTrim) / 20.0));
    const float capLimit = std::max (settings.totalCap, 0.5f);
    const bool bypass = settings.bypass;
    const bool deltaListen = settings.deltaListen;

    // In chunks, stage by stage: the de-clipper, the grid and the de-esser run frame by frame, as
    // the cap couples them (each frame's cut depends on the previous frame's reductions); every
    // later stage then runs over the whole chunk in its own loop. Each stage sees the same samples
    // in the same order as frame-by-frame processing, so the output is identical; the processor
    // overlaps the independent work of neighbouring frames within a stage's loop.
    for (int start = 0; start < numFrames; start += chunkFrames)
    {
        const int n = std::min (chunkFrames, numFrames - start);
        float* left = channels[0] + start;
        float* right = channels[1] + start;
        auto& c = chunk;

        if (! bypass && (subtractMix > 0.0f || subtractTarget() > 0.0f))
            runModeFrames (n, left, right, capLimit);
        else
            runCutFrames (n, left, right, capLimit, bypass);

        if (bypass)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto j = static_cast<std::size_t> (i);
                left[i] = c.dryL[j] * outputGain;
                right[i] = c.dryR[j] * outputGain;
            }
            if (levelMeters)
            {
                inputLevel.processBlock (c.inL.data(), c.inR.data(), n);
                inputLoudness.processBlock (c.inL.data(), c.inR.data(), n);
                outputLevel.processBlock (left, right, n);
                outputLoudness.processBlock (left, right, n);
            }
        }
        else
            runChainEnd (n, left, right, deltaListen);
    }

    publishMeters();
}

void RestorationEngine::runChainEnd (int n, float* left, float* right, bool deltaListen) noexcept
{
    // The stages after the de-esser, each as it would run over the chunk on its own, with the
    // stages that neither feed nor read one another sharing a loop: the recurrences of the
    // low-pass and the input meters (and of the EQ, the restore and the output meters) are
    // independent, so the processor overlaps them. Every memory sees its own samples in order.
    auto& c = chunk;
    float* wetL = c.wetL.data();
    float* wetR = c.wetR.data();
    if (levelMeters)
        for (int i = 0; i < n; ++i)
        {
            const auto j = static_cast<std::size_t> (i);
            lowPass.process (wetL[j], wetR[j]);
            inputLevel.process (c.inL[j], c.inR[j]);
            inputLoudness.process (c.inL[j], c.inR[j]);
        }
    else
        lowPass.processBlock (wetL, wetR, n);

    // The transformer's sections and the tape's head bump likewise share a loop.
    const bool transformerOn = transformer.isOn(), tapeOn = tape.isOn();
    if (transformerOn)
    {
        transformer.saturateOverBlock (wetL, wetR, n);
        if (tapeOn)
            for (std::size_t j = 0; j < static_cast<std::size_t> (n); ++j)
            {
                transformer.sections (wetL[j], wetR[j]);
                tape.headBumpStep (wetL[j], wetR[j]);
            }
        else
            for (std::size_t j = 0; j < static_cast<std::size_t> (n); ++j)
                transformer.sections (wetL[j], wetR[j]);
    }
    else if (tapeOn)
        for (std::size_t j = 0; j < static_cast<std::size_t> (n); ++j)
            tape.headBumpStep (wetL[j], wetR[j]);
    tape.processBumped (wetL, wetR, n);

    const bool restoring = ! restore.resting();
    const double f0 = grid.f0;
    for (int i = 0; i < n; ++i)
    {
        const auto j = static_cast<std::size_t> (i);
        eq.process (wetL[j], wetR[j]);
        c.delta[j] = ((c.dryL[j] - wetL[j]) + (c.dryR[j] - wetR[j])) * 0.5f;
        analysis.process (c.delta[j], f0);
        if (restoring)
            restore.process (wetL[j], wetR[j]);
        left[i] = (deltaListen ? c.dryL[j] - wetL[j] : wetL[j]) * outputGain;
        right[i] = (deltaListen ? c.dryR[j] - wetR[j] : wetR[j]) * outputGain;
        if (levelMeters)
        {
            outputLevel.process (left[i], right[i]);
            outputLoudness.process (left[i], right[i]);
        }
    }
}

void RestorationEngine::enterFrame (std::size_t j, float left, float right, float& wetL, float& wetR) noexcept
{
    auto& c = chunk;
    const float inL = finiteOrZero (left);
    const float inR = finiteOrZero (right);
    c.inL[j] = inL;
    c.inR[j] = inR;
    wetL = inL;
    wetR = inR;
    deClipper.process (wetL, wetR);

    const auto d = static_cast<std::size_t> (dryIndex);
    c.dryL[j] = dryDelayLeft[d];
    c.dryR[j] = dryDelayRight[d];
    dryDelayLeft[d] = inL;
    dryDelayRight[d] = inR;
    dryIndex = dryIndex + 1 == latencySamples ? 0 : dryIndex + 1;
}

void RestorationEngine::runCutFrames (int n, const float* left, const float* right, float capLimit,
                                      bool bypass) noexcept
{
    auto& c = chunk;
    if (! bypass && settings.grid.gridOn)
    {
        // Runs that end before each analysis, so that every run's targets stay as they are.
        for (int begin = 0; begin < n;)
        {
            const int end = begin + std::min ({ n - begin, static_cast<int> (grid.framesToNextAnalysis()), aheadRun });
            runCutAhead (begin, end, left, right, capLimit);
            begin = end;
        }
        return;
    }

    for (int i = 0; i < n; ++i)
    {
        const auto j = static_cast<std::size_t> (i);
        float wetL, wetR;
        enterFrame (j, left[i], right[i], wetL, wetR);

        if (! bypass)
        {
            const float scale = std::clamp (capScale, 0.0f, 1.0f);
            grid.setCapScale (scale);
            grid.process (wetL, wetR);
            deEsser.setCapScale (scale);
            deEsser.process (wetL, wetR);
            updateCap (capLimit, grid.highCut);
        }
        c.wetL[j] = wetL;
        c.wetR[j] = wetR;
    }
}

void RestorationEngine::runCutAhead (int begin, int end, const float* left, const float* right, float capLimit) noexcept
{
    auto& c = chunk;

    // The entry and the grid's detection depend on nothing the bands or the cap do (an analysis,
    // which reads the cuts, can only be the first frame's).
    for (int i = begin; i < end; ++i)
    {
        const auto j = static_cast<std::size_t> (i);
        enterFrame (j, left[i], right[i], c.gridInL[j], c.gridInR[j]);
        grid.detect (c.gridInL[j], c.gridInR[j]);
        c.transient[j] = grid.transient;
    }
    const bool lastTransient = grid.transient;

    // The bands ahead over as many frames as they can go, then the de-esser and the cap frame by
    // frame while each frame's scale keeps every band's design; the first frame that would redesign
    // or start or stop a band runs in order on its own, and the bands go ahead again after it.
    auto inOrder = [&] (std::size_t k)
    {
        float wetL = c.gridInL[k], wetR = c.gridInR[k];
        const float scale = std::clamp (capScale, 0.0f, 1.0f);
        grid.setCapScale (scale);
        grid.transient = c.transient[k];
        grid.processBands (wetL, wetR);
        deEsser.setCapScale (scale);
        deEsser.process (wetL, wetR);
        updateCap (capLimit, grid.highCut);
        c.wetL[k] = wetL;
        c.wetR[k] = wetR;
    };

    int attempt = end - begin;
    for (int i = begin; i < end;)
    {
        if (framesInOrder > 0)
        {
            inOrder (static_cast<std::size_t> (i++));
            --framesInOrder;
            continue;
        }

        const auto j = static_cast<std::size_t> (i);
        const int wanted = std::min (attempt, end - i);

        // The scales the frames are expected to run at: once the de-esser and the grid's high cut
        // are back within the cap, each a release of the one before towards 1; while they are over
        // it, the scale follows the de-esser, and the likeliest is that it stays where it is.
        c.scale[j] = std::clamp (capScale, 0.0f, 1.0f);
        for (std::size_t k = 1; k < static_cast<std::size_t> (wanted); ++k)
            c.scale[j + k] = capOver ? c.scale[j] : movedCap (c.scale[j + k - 1], 1.0f);
        auto ahead = [&] (int count)
        {
            return static_cast<int> (grid.runBandsAhead (
                c.gridInL.data() + j, c.gridInR.data() + j, c.gridOutL.data() + j, c.gridOutR.data() + j,
                c.transient.data() + j, c.scale.data() + j, c.highCut.data() + j, count));
        };
        // Each try short of its frames changed nothing: the frames before the one where a band
        // starts or stops (or the redesigns run out of room) go again.
        int frames = ahead (wanted);
        for (int asked = wanted; frames > 0 && frames < asked;)
        {
            asked = frames;
            frames = ahead (asked);
        }
        int held = 0;
        if (frames > 0)
        {
            double lowest = 0.0, highest = 0.0;
            grid.aheadScales (lowest, highest);
            const int unchanged = grid.aheadRedesignFrame();
            float scale = capScale;
            for (; held < frames; ++held)
            {
                const auto h = static_cast<std::size_t> (i + held);
                const float s = std::clamp (capScale, 0.0f, 1.0f);
                const bool inRange = static_cast<double> (s) >= lowest && static_cast<double> (s) <= highest;
                if (! (s == c.scale[h] || (held < unchanged && inRange)))
                    break;
                scale = s;
                float wetL = c.gridOutL[h], wetR = c.gridOutR[h];
                deEsser.setCapScale (s);
                deEsser.process (wetL, wetR);
                updateCap (capLimit, c.highCut[h]);
                c.wetL[h] = wetL;
                c.wetR[h] = wetR;
            }
            if (held < frames)
            {
                grid.undoAhead();
                if (held > 0)
                    ahead (held); // the same frames again: the same results, and the bands where they were
            }
            if (held > 0)
            {
                grid.setCapScale (scale);
                grid.highCutShown = grid.capScale * grid.highCut;
            }
        }
        i += held;
        if (held == wanted)
        {
            attempt = 2 * held;
            aheadBackOff = 0;
            continue;
        }

        // The frame the bands could not run ahead over, in order. A scale on the move redesigns
        // often: the next try is short and grows while it holds, and tries that hold next to
        // nothing wait for twice as many frames in order each time.
        inOrder (static_cast<std::size_t> (i++));
        attempt = std::max (8, 2 * held);
        if (held < 4)
        {
            aheadBackOff = std::min (aheadBackOff + 1, 8);
            framesInOrder = (1 << aheadBackOff) - 1;
        }
        else
            aheadBackOff = 0;
    }
    grid.transient = lastTransient;
}

void RestorationEngine::runModeFrames (int n, const float* left, const float* right, float capLimit) noexcept
{
    auto& c = chunk;

    // The de-clipper and the dry delay depend on nothing later in the frame: all frames first.
    for (int i = 0; i < n; ++i)
    {
        const auto j = static_cast<std::size_t> (i);
        enterFrame (j, left[i], right[i], c.wetL[j], c.wetR[j]);
    }

    // The subtraction is not under the cap (it takes out the comb, not the music's top): it runs
    // over the whole chunk, and the cap then shares its budget between the de-esser and whatever
    // the cuts still do during a crossfade.
    std::copy_n (c.wetL.begin(), n, c.subL.begin());
    std::copy_n (c.wetR.begin(), n, c.subR.begin());
    subtractor.processBlock (c.subL.data(), c.subR.data(), n);

    const float target = subtractTarget();
    for (int i = 0; i < n; ++i)
    {
        const auto j = static_cast<std::size_t> (i);
        if (subtractMix != target)
        {
            subtractMix = target > subtractMix ? std::min (target, subtractMix + modeFadeStep)
                                               : std::max (target, subtractMix - modeFadeStep);
            // The mode left behind starts afresh the next time it comes in: neither holds a picture of
            // music long gone.
            if (subtractMix == 1.0f)
                grid.reset();
            else if (subtractMix == 0.0f)
                subtractor.reset();
        }

        const float scale = std::clamp (capScale, 0.0f, 1.0f);
        float wetL = c.wetL[j], wetR = c.wetR[j];
        float gridHighCut = 0.0f;
        if (subtractMix < 1.0f)
        {
            grid.setCapScale (scale);
            grid.process (wetL, wetR);
            gridHighCut = grid.highCut * (1.0f - subtractMix);
            wetL += (c.subL[j] - wetL) * subtractMix;
            wetR += (c.subR[j] - wetR) * subtractMix;
        }
        else
        {
            wetL = c.subL[j];
            wetR = c.subR[j];
        }
        deEsser.setCapScale (scale);
        deEsser.process (wetL, wetR);
        updateCap (capLimit, gridHighCut);
        c.wetL[j] = wetL;
        c.wetR[j] = wetR;
    }
}

void RestorationEngine::updateCap (float capLimit, float gridHighCut) noexcept
{
    // The grid's deepest high-band cut and the de-esser share capLimit dB: both are scaled by
    // one factor that falls at once and rises with 250 ms.
    const float sum = deEsser.reductionDb + gridHighCut;
    capOver = sum > capLimit;
    const float ratio = capOver ? capLimit / sum : 1.0f;
    capScale = movedCap (capScale, ratio);
}

float RestorationEngine::movedCap (float scale, float ratio) const noexcept
{
    if (scale > ratio)
        scale = ratio;
    else
        scale += (ratio - scale) * capRelease;

    if (scale < 1.0e-20f)
        scale = 0.0f;
    return std::clamp (scale, 0.0f, 1.0f);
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
        meters.gridHfReductionDb = subtractMix < 0.5f ? grid.highCutShown : 0.0f;
        meters.deEsserReductionDb = deEsser.reductionDb * deEsser.appliedCapScale();
        meters.totalHfReductionDb = meters.gridHfReductionDb + meters.deEsserReductionDb;
    }

    meters.totalCapDb = settings.totalCap;

    const bool subtracting = subtractMix >= 0.5f;
    for (std::int32_t i = 0; i < maxGridBands; ++i)
        meters.bandReductionDb[static_cast<std::size_t> (i)] =
            subtracting ? subtractor.bandSubtractedDb (i) : grid.bandCut (i);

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
