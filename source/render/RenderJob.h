#pragma once

#include "AudioFiles.h"
#include "ParameterText.h"

#include <atomic>
#include <vector>

class VerimountClearweaverMasteringProcessor;

namespace vmcwm::render
{

// Frames per processBlock call: a host's usual buffer. The output does not depend on it.
inline constexpr int blockSize = 512;

// What the command line asks of the processor, applied in this order: the saved state, the
// factory preset, the single parameters.
struct ProcessorSetup
{
    bool hasState = false;
    juce::MemoryBlock state;
    int presetIndex = -1;
    std::vector<ParameterAssignment> assignments;
};

// Brings a processor to the setup the way the plug-in gets there: setStateInformation for the
// state, the preset tracker's own step for a preset (the `preset` parameter, then applyPreset),
// setParameterPlain for each parameter.
void configureProcessor (VerimountClearweaverMasteringProcessor& processor, const ProcessorSetup& setup);

// Per-band attenuation over time: `columns` slices of `framesPerColumn` output frames, each the
// deepest cut (dB) any block in it showed, band by band.
struct BandHistory
{
    int columns = 0;
    int bands = 0;
    juce::int64 framesPerColumn = 0;
    std::vector<float> cutDb; // column-major: cutDb[column * bands + band]

    float at (int column, int band) const noexcept { return cutDb[static_cast<std::size_t> (column * bands + band)]; }
};

struct BandStats
{
    int harmonic = 0;
    float frequencyHz = 0.0f;
    float maxCutDb = 0.0f;
    float meanCutDb = 0.0f;
};

struct FileReport
{
    bool ok = false;
    juce::String error;

    juce::File input, output;
    FileFormat inputFormat = FileFormat::wav, outputFormat = FileFormat::wav;
    int inputBits = 0, outputBits = 0;
    bool inputFloat = false;
    double sampleRate = 0.0;
    int channels = 0;
    juce::int64 frames = 0;
    double durationSeconds = 0.0;

    float inputPeakDb = -140.0f, outputPeakDb = -140.0f;
    double inputLufs = 0.0, outputLufs = 0.0; // -inf for silence
    juce::int64 samplesOverFullScale = 0;     // output samples beyond +-1, clipped by an integer format

    float gridFundamentalHz = 0.0f;
    int bandCount = 0;
    std::vector<BandStats> bands;
    double capEngagedSeconds = 0.0;
    float finalPurityPercent = 0.0f, meanPurityPercent = 0.0f;

    BandHistory history;
};

// Live counters of one job for the progress display.
struct JobProgress
{
    std::atomic<juce::int64> framesDone { 0 };
    std::atomic<juce::int64> framesTotal { 0 };
    std::atomic<bool> running { false }, finished { false };
};

// Renders one opened input into `output` through a processor of its own, as a host would drive it:
// prepareToPlay, processBlock in blocks of blockSize, releaseResources. The 128-sample latency is
// taken off the front and flushed out with silence at the end, so the output has the input's
// length and lines up with it. Written under a temporary name and renamed when complete; on any
// failure nothing is left behind. `cancel` stops it between blocks.
FileReport renderFile (InputFile& input, const OutputSpec& output, const ProcessorSetup& setup, JobProgress& progress,
                       const std::atomic<bool>& cancel);

struct OutputPlan
{
    std::vector<OutputSpec> outputs;    // one per input, in order
    std::vector<juce::String> problems; // per input: why it cannot be written (empty when it can)
    juce::String error;                 // the -o argument itself is unusable: nothing renders
    juce::File directory;               // the output directory, created by createOutputDirectory
};

// Names and formats the outputs. No `outputArgument`: NAME.clearweaver.EXT beside each input. A
// directory (existing, ending in '/', a name without extension, or any argument for several
// inputs): the input's file name in it. Otherwise a file, whose extension may pick another format.
// The input's format is kept, at the smallest bit depth it offers that holds the input's samples,
// unless `floatOutput` asks for 32-bit float WAV. Touches nothing on disk; whether an output
// replaces an input or another output is for findClash.
OutputPlan planOutputs (const std::vector<InputFile>& inputs, const juce::String& outputArgument, bool floatOutput);

// Creates plan.directory if it is missing (`created` says whether it did); false with `error` set
// when it cannot.
bool createOutputDirectory (const OutputPlan& plan, bool& created, juce::String& error);

} // namespace vmcwm::render
