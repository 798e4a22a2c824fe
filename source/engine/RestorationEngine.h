#pragma once

#include "BaxandallEq.h"
#include "DeClipper.h"
#include "DeEsser.h"
#include "EngineMeters.h"
#include "EngineSettings.h"
#include "GridEq.h"
#include "GridSubtractor.h"
#include "HarmonicRestore.h"
#include "MathsPath.h"
#include "Metering.h"
#include "NaturalLowPass.h"
#include "TapeColour.h"
#include "TransformerColour.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vmcwm
{

// The whole signal chain, one stereo frame at a time, in place. The wet path runs
// 128 samples behind the input (the de-clipper's look-ahead); the dry path is delayed by
// the same amount, so bypass and delta listening line up with it and the latency never
// depends on the settings. prepare, setSettings and process compute in the engine's own
// floating-point environment (FloatEnvironment.h), whatever the calling thread holds.
class RestorationEngine
{
public:
    static constexpr std::int32_t latencySamples = DeClipper::lookAhead;
    static constexpr double minimumSampleRate = 8000.0;

    RestorationEngine();

    // Sizes every buffer, re-applies the stored settings and ends in reset().
    void prepare (double hostSampleRate, int maximumBlockSize);
    void reset() noexcept;
    void setSettings (const EngineSettings& newSettings) noexcept;

    // The fast path (the default) or the exact reference arithmetic, and the instruction set the
    // fast kernels may use (lowered to what the machine has). Call it outside process().
    void setMathsPath (MathsPath path, SimdLevel simd = detectedSimdLevel()) noexcept;
    MathsPath getMathsPath() const noexcept { return mathsPath; }
    SimdLevel getSimdLevel() const noexcept { return simdLevel; }

    // Channels 0 and 1 in place, then the meters are written. Does nothing (and publishes
    // nothing) for a null channel array or fewer than one frame.
    void process (float* const* channels, int numFrames) noexcept;

    // The level and loudness meters are for a display: an offline render that shows none switches
    // them off (their readings then stay where they were). Nothing else depends on them.
    void setLevelMeters (bool on) noexcept { levelMeters = on; }

    const EngineMeters& getMeters() const noexcept { return meters; }
    const EngineSettings& getSettings() const noexcept { return settings; }
    double getSampleRate() const noexcept { return sampleRate; }
    float getCapScale() const noexcept { return capScale; }

    // The stages, in chain order. Readable from outside (meters, tests); only the engine runs them.
    DeClipper deClipper;
    GridEq grid;
    GridSubtractor subtractor; // the grid stage in Subtract mode
    DeEsser deEsser;
    NaturalLowPass lowPass;
    TransformerColour transformer;
    TapeColour tape;
    BaxandallEq eq;
    HarmonicRestore restore;

    LevelFollower inputLevel, outputLevel;
    LoudnessMeter inputLoudness, outputLoudness;
    ArtifactAnalysis analysis;

private:
    bool levelMeters = true;
    void applySettingsToStages() noexcept;
    void updateCap (float capLimit, float gridHighCut) noexcept;
    // The cap's scale after one frame that asks for `ratio`: down at once, up with the release.
    float movedCap (float scale, float ratio) const noexcept;
    // One chunk's frames up to the de-esser: in Cut mode (and in bypass), or with Subtract in or fading.
    void runCutFrames (int n, const float* left, const float* right, float capLimit, bool bypass) noexcept;
    void runModeFrames (int n, const float* left, const float* right, float capLimit) noexcept;
    // Frames [begin, end) of the Cut mode with the grid on and no analysis after the first frame:
    // the grid's bands run ahead of the de-esser and the cap while the cap keeps their designs.
    void runCutAhead (int begin, int end, const float* left, const float* right, float capLimit) noexcept;
    // Frame j's input sanitised and kept, its dry sample taken from the delay, and the de-clipped wet pair.
    [[gnu::always_inline]] inline void enterFrame (std::size_t j, float left, float right, float& wetL,
                                                   float& wetR) noexcept;
    // One chunk's wet frames from the low-pass to the output and its meters (not in bypass).
    void runChainEnd (int n, float* left, float* right, bool deltaListen) noexcept;
    void publishMeters() noexcept;

    EngineSettings settings;
    EngineMeters meters;
    double sampleRate = 48000.0;

    // One chunk's samples between the passes: the sanitised input, the delayed dry signal, the wet
    // signal and the mono delta the artefact analysis reads.
    static constexpr int chunkFrames = 256;
    struct Chunk
    {
        std::array<float, chunkFrames> inL {}, inR {}, dryL {}, dryR {}, wetL {}, wetR {}, delta {};
        std::array<float, chunkFrames> subL {}, subR {}; // the grid stage's Subtract output
        // The Cut mode's frames ahead: the grid's input and output, each frame's transient flag,
        // the grid's deepest high-band cut and the cap scale each frame is expected to run at.
        std::array<float, chunkFrames> gridInL {}, gridInR {}, gridOutL {}, gridOutR {}, highCut {}, scale {};
        std::array<bool, chunkFrames> transient {};
    };
    Chunk chunk;

    std::vector<float> dryDelayLeft, dryDelayRight;
    std::int32_t dryIndex = 0;

    MathsPath mathsPath = MathsPath::fast;
    SimdLevel simdLevel = SimdLevel::sse2;

    float capScale = 1.0f;
    float capRelease = 0.0f;
    bool capOver = false; // the last frame asked the cap to scale down
    // Frames the grid's bands run in order before they try to run ahead again, and how many
    // tries in a row have held next to nothing.
    int framesInOrder = 0, aheadBackOff = 0;

    // Share of the Subtract mode's output in the grid stage's: 0 Cut, 1 Subtract, in between for
    // the crossfade that follows a change of mode.
    float subtractMix = 0.0f;
    float modeFadeStep = 0.0f;
    bool freshStart = true; // nothing processed since the last reset
    float subtractTarget() const noexcept;
    float outputGain = 1.0f;
};

} // namespace vmcwm
