#pragma once

#include "AudioFiles.h"
#include "GridAnalysis.h"
#include "LoudnessMeter.h"
#include "ParameterText.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VerimountClearweaverMasteringProcessor;

namespace vmcwm::render
{
class ChainTake;

// Frames per processBlock call: a host's usual buffer. The output does not depend on it.
inline constexpr int blockSize = 512;

// --repair: the offline repair of a grid comb, run on the input ahead of the processor.
struct RepairPlan
{
    bool requested = false;
    int candidate = analysis::noGrid; // the grid repaired (index into gridCandidates); none: nothing to repair
    double amount = 1.0;              // 0 .. 1
    juce::String note;                // why nothing is repaired, when the plan already knows

    bool active() const { return requested && candidate != analysis::noGrid && amount > 0.0; }
};

// What the command line asks of the processor, applied in this order: the saved state, the
// factory preset, the single parameters; and the repair that feeds it.
struct ProcessorSetup
{
    bool hasState = false;
    juce::MemoryBlock state;
    int presetIndex = -1;
    std::vector<ParameterAssignment> assignments;
    RepairPlan repair;
};

// Construction, set-up and destruction of processors are what a host does on its message thread;
// processors on parallel threads take turns at them under this lock, and only the audio runs side by side.
std::mutex& messageThreadRole();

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

// BS.1770 figures of one signal: -inf loudness and peak for silence.
struct LoudnessFigures
{
    double integratedLufs = -HUGE_VAL;
    double rangeLu = 0.0;
    double truePeakDbtp = -HUGE_VAL;
};

// What follows the chain: one gain, a true-peak ceiling that a look-ahead limiter holds where the
// gain would break it, and the quantisation of integer output.
struct Finishing
{
    bool active = false; // a gain and a ceiling (--normalize, --true-peak); otherwise the chain's output as it is
    double gainDb = 0.0;
    double ceilingDbtp = -1.0;
    bool dither = true;
};

struct FinishingReport
{
    bool active = false;
    LoudnessFigures before, after; // the chain's output, the written file
    double gainDb = 0.0, ceilingDbtp = 0.0;
    double limiterMaxReductionDb = 0.0, limiterSeconds = 0.0;
    juce::String note; // e.g. why no gain was applied
};

struct RepairReport
{
    bool requested = false, applied = false;
    int candidate = analysis::noGrid;
    double amount = 1.0;
    juce::String note;                            // why the file passed unrepaired
    double combBeforeDb = 0.0, combAfterDb = 0.0; // the comb score on the repaired grid: input, repaired input
    double removedDb = -HUGE_VAL;                 // energy subtracted re the input's, dB
    juce::int64 nonFiniteSamples = 0;             // entered the repair as 0
    int splices = 0;                              // where every line jumped at once (a file joined from pieces)
    std::vector<double> spliceSeconds;            // the first few, from the file's start
};

// What became of the input's tags and cover art.
struct TagReport
{
    bool written = false;
    juce::StringArray fields;      // "title", "artist", ..., "cover"
    bool levelTagsDropped = false; // ReplayGain/iTunNORM left out: the run changed the level
    juce::StringArray warnings;    // fields or pictures skipped, and why
};

struct FileReport
{
    bool ok = false;
    bool skipped = false; // --skip-existing: the output was there already
    juce::String error;
    juce::String inputFormatLabel; // "WAV", "MP3", "AAC (M4A)", ...
    TagReport tags;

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

    // The comb before and after: the grid analysis of the input and of the written output. The
    // compared score is that of `combGrid`, the grid the file was rendered with.
    analysis::GridAnalysisResult inputGrid, outputGrid;
    int combGrid = analysis::noGrid;
    juce::String gridNote; // --grid auto's decision, in words; empty when the settings chose the grid

    RepairReport repair;
    FinishingReport finishing;
    bool dithered = false;
    std::shared_ptr<const finishing::LoudnessMeter> outputMeter; // the written file's, for an album's figures
};

// Live counters of one job for the progress display.
struct JobProgress
{
    std::atomic<juce::int64> framesDone { 0 };
    std::atomic<juce::int64> framesTotal { 0 };
    std::atomic<bool> running { false }, finished { false };
};

// Reads the whole input through the grid analysis. Frames read are added to `progress` from
// `progressBase` on. An empty `error` when it read to the end.
analysis::GridAnalysisResult analyseInput (InputFile& input, JobProgress& progress, juce::int64 progressBase,
                                           const std::atomic<bool>& cancel, juce::String& error);

// Whether a --set assignment names gridOn: the grid stage is then as set, whatever --grid says.
bool setsGridOn (const ProcessorSetup& setup);

// The grid the settings give, or with --grid auto what the analysis found: the setup extended by
// gridF0 and gridOn (off when the file carries no grid; left as set when setsGridOn), and the
// repair's grid. `note` says what was decided.
ProcessorSetup setupForGrid (const ProcessorSetup& setup, int candidate, juce::String& note);

// The chain's output measured: what one gain needs to bring it to a loudness.
struct ChainMeasurement
{
    juce::String error;
    LoudnessFigures figures;
    std::shared_ptr<const finishing::LoudnessMeter> meter; // for the album's loudness (albumFigures)
};
// The output is kept in `keep` (opened for the input's frames) with the chain's figures and its
// loudness, and the input's grid analysis unless `knownInputGrid` gives it.
ChainMeasurement measureChain (InputFile& input, const ProcessorSetup& setup, ChainTake& keep, JobProgress& progress,
                               juce::int64 progressBase, const std::atomic<bool>& cancel,
                               const analysis::GridAnalysisResult* knownInputGrid = nullptr);
// A trial of `finishing` (active) over a kept output: its gain and limiter, measured.
ChainMeasurement measureTake (const ChainTake& take, double sampleRate, const Finishing& finishing,
                              const std::atomic<bool>& cancel);
// The album's figures over every file's meter, as one programme (the true peak: the highest).
LoudnessFigures albumFigures (const std::vector<const finishing::LoudnessMeter*>& meters);

// Renders one opened input into `output` through a processor of its own, as a host would drive it
// (after the repair, when the setup asks for one, which keeps the input's timeline):
// prepareToPlay, processBlock in blocks of blockSize, releaseResources. The 128-sample latency is
// taken off the front and flushed out with silence at the end, so the output has the input's
// length and lines up with it. Then `finishing`, the comb score of the output, and integer output
// quantised (rounded, or with TPDF dither). Written under a temporary name and renamed when
// complete; on any failure nothing is left behind. `cancel` stops it between blocks. With
// `knownInputGrid` the input is not analysed again. With `take` (kept by measureChain with the same
// setup) the chain does not run again: its output and figures are the take's.
FileReport renderFile (InputFile& input, const OutputSpec& output, const ProcessorSetup& setup,
                       const Finishing& finishing, JobProgress& progress, juce::int64 progressBase,
                       const std::atomic<bool>& cancel, const analysis::GridAnalysisResult* knownInputGrid = nullptr,
                       const ChainTake* take = nullptr);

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
// The input's format is kept (24-bit WAV for compressed input), at the smallest bit depth it offers
// that holds the input's samples, unless the choice names a format, a depth or 32-bit float WAV. Touches nothing on
// disk; whether an output replaces an input or another output is for findClash.
struct OutputChoice
{
    bool floatOutput = false; // --float: 32-bit float WAV
    bool formatGiven = false; // --format
    FileFormat format = FileFormat::wav;
    int bits = 0;          // --bits 16|24; 0: the smallest depth that holds the input
    bool writeTags = true; // --no-tags: false
};
OutputPlan planOutputs (const std::vector<InputFile>& inputs, const juce::String& outputArgument,
                        const OutputChoice& choice);
inline OutputPlan planOutputs (const std::vector<InputFile>& inputs, const juce::String& outputArgument,
                               bool floatOutput)
{
    OutputChoice choice;
    choice.floatOutput = floatOutput;
    return planOutputs (inputs, outputArgument, choice);
}

// Creates plan.directory and any missing parent (`created` lists what it made, outermost first);
// false with `error` set, and nothing left made, when it cannot.
bool createOutputDirectory (const OutputPlan& plan, std::vector<juce::File>& created, juce::String& error);
// Removes the directories createOutputDirectory made that are still empty, innermost first.
void removeCreatedDirectories (std::vector<juce::File>& created);

} // namespace vmcwm::render
