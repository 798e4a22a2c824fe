#pragma once

// Offline repair of a grid comb: the lines a neural codec leaves on every harmonic of a known grid
// frequency f0, taken out of a whole file by subtraction rather than by cutting, so the music under
// and beside each line stays.
//
// The comb is modelled as c(n) = g(n) Re sum_h C_h(n) e^{j w_h n}, w_h = 2 pi h f0 / fs: per harmonic
// a complex amplitude C_h that drifts slowly (seconds), under one gain g shared by every harmonic and
// both channels that may move fast (a comb gated by the music). In an STFT (Hann, hop N/4) each
// frame m's bins around harmonic h are turned back by e^{-j w_h m H}, which holds a line still while
// the music beside it turns: then
//     C_h(m)  = the triangle-weighted mean of the turned-back bins over averagingSeconds,
//     g(m)    = sum_h Re(conj C_h Y_h) / s_h  /  sum_h |C_h|^2 / s_h   (least squares, s_h the music's
//               power at h from the half-way bins), clamped to [0, maximumGain],
// and amount g C_h is subtracted from those bins, limited per bin so a bin's magnitude never grows.
// Only the subtracted part goes through the inverse transform: out = in - correction, so where
// there is nothing to subtract the output is the input exactly.
//
// A file joined from pieces off the codec's frame grid has a splice where every line jumps to
// another phase at once: a mean across it fits neither side. Each frame is tested as the start of
// a splice from the turned-back bins of the 1.5 s before it (a) and after it (b), each element
// scaled to unit music noise (1 / the half-way power) and each side's mean by sqrt(its frames):
// without a splice a = g_a C + noise and b = g_b C + noise, two gains >= 0 on one set of lines.
// The residual of that fit is the smaller eigenvalue of the Gram matrix
// [[|a|^2, <a,b>+], [<a,b>+, |b|^2]], and its ratio to the number of elements, about 1 on music
// alone whatever the comb and its gain, is the splice score. Lines that drift leave a residual
// too as the comb gets louder, but a few per cent of the weaker side's energy where a splice
// leaves most of it: a frame scores only where the residual net of the noise is over half of
// that. A local peak of the score (over 3 frames either side) above spliceThreshold is a splice:
// each side's averages take that side's frames only, and the 8 frames around it, which hold some
// of both sides' lines, enter neither and are fitted with a gain per side.
//
// Streaming with a look-ahead of latencySamples() (finding splices adds 1.5 s and 7 hops to it):
// memory is a few frames and the harmonics' bins over the averaging span (once more per side
// while a splice passes), whatever the file's length. JUCE-free; 1 or 2 channels.

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <vector>

#include "Fft.h"

namespace vmcwm::repair
{

struct RepairOptions
{
    double amount = 1.0; // 0 .. 1: the share of the estimated comb removed (0 = output equals input)
    // Chosen on generated music (benchmarks/RepairQuality.cpp): longer frames and shorter spans
    // suit steady lines (they drift), shorter frames and longer spans a comb gated by the music.
    double averagingSeconds = 6.0; // full span of the triangular weighting over frames
    double frameSeconds = 0.1;     // STFT frame, rounded up to a power of two, at least 8 bins per f0
    bool trackGain = true;         // follow g(m); false holds g = 1 (steady lines only)
    double maximumGain = 4.0;
    double topHz = 0.0; // highest harmonic repaired; 0 = up to 0.48 fs
    // Splice score a splice must pass (music alone scores about 1); 0 turns splice finding off.
    double spliceThreshold = 4.0;
};

struct RepairStats
{
    double inputEnergy = 0.0;   // sum of squares of the input (all channels)
    double removedEnergy = 0.0; // sum of squares of the correction subtracted
    std::int64_t nonFiniteSamples = 0;
    int harmonics = 0;
    int frameSize = 0;
    int splices = 0; // splices found; the first few's input sample (the frame's centre) in order
    std::array<std::int64_t, 4> spliceSamples { -1, -1, -1, -1 };
    double largestSpliceScore = 0.0; // the largest score of any frame whose lines changed shape

    // 10 log10 (removed / input), or -inf when nothing was removed
    double removedDb() const;
};

class GridRepair
{
public:
    // totalFrames: the file's length when known (frames past it count as absent, not as silence in
    // the averages); < 0 when unknown.
    GridRepair (double sampleRate, int numChannels, double gridHz, std::int64_t totalFrames,
                const RepairOptions& options = {});

    // The output runs this many frames behind the input. To get a file back aligned, drop the first
    // latencySamples() output frames and push that many frames of silence after the last.
    std::int64_t latencySamples() const noexcept { return latency; }

    // In place is allowed (out == in). Samples that are not finite enter as 0.
    void process (const float* const* in, float* const* out, int frames);

    // The largest sample magnitude this repair takes: its transforms run in float, where a frame of
    // N samples sums to at most N |x| (FLT_MAX = 3.4e38), so 1e38 / N: 2.4e34 for 4096 points.
    // Louder input would overflow into silence; the caller refuses it instead.
    float maximumInputMagnitude() const noexcept { return 1.0e38f / static_cast<float> (std::max (size, 1)); }

    const RepairStats& stats() const noexcept { return statistics; }
    bool active() const noexcept { return enabled; }

private:
    struct Harmonic
    {
        std::int32_t firstBin = 0;   // bins firstBin .. firstBin + binsPerHarmonic - 1
        std::int32_t halfWayBin = 0; // the bin half-way to the next harmonic up
        double cyclesPerHop = 0.0;   // h f0 H / fs, reduced mod 1
    };

    // The averages of one stretch between splices: a box of boxFrames frames run twice (a triangle
    // of 2 boxFrames - 1), over the frames of that stretch only, as running sums in double, the box
    // sums kept over the last boxFrames + 1 frames.
    struct Stretch
    {
        std::int64_t id = -1;          // -1: free
        std::int64_t last = INT64_MAX; // its last frame, once the splice after it is found
        std::vector<std::complex<double>> box1, runBins, triBins;
        std::vector<double> box1Power, runPower, triPower, box1Present;
        double runPresent = 0.0, triPresent = 0.0;
    };

    void analyseFrame (std::int64_t m);
    void findSplice (std::int64_t m);
    void accumulateFrame (std::int64_t j);
    void repairFrame (std::int64_t m);
    std::size_t slot (std::int64_t m) const noexcept;
    std::size_t boxSlot (std::int64_t m) const noexcept;
    bool frameExists (std::int64_t m) const noexcept;
    void startStretch (Stretch& x, std::int64_t id);
    Stretch* stretch (std::int64_t id) noexcept;

    double rate;
    int channels;
    double f0;
    std::int64_t total;
    RepairOptions opts;
    bool enabled = false;

    std::int32_t size = 0, hop = 0, span = 0; // span: frames each side in the averages
    std::int64_t latency = 0;
    Fft fft;
    std::vector<float> window, re, im;
    std::vector<Harmonic> harmonics;
    static constexpr std::int32_t binsPerHarmonic = 5;

    // Input history and the correction being overlap-added, both circular over ringSize frames.
    std::vector<std::vector<float>> input, correction;
    std::size_t ringSize = 0;
    std::int64_t pushed = 0; // input frames received
    std::int64_t firstFrame = 0;

    // Per frame, over the last historySlots frames: the turned-back harmonic bins
    // [channel][harmonic][bin], the half-way power per harmonic, whether the frame enters the
    // averages, the stretch it belongs to and, for a frame beside a splice, the stretch after it.
    std::int32_t boxFrames = 1;
    std::size_t perFrame = 0, historySlots = 0, boxSlots = 0;
    std::vector<std::complex<float>> turned;
    std::vector<double> halfWay, present;
    std::vector<std::int64_t> stretchOf, nextStretchOf;

    // Splice finding, `sideFrames` each side of the frame tested, which runs `searchDelay` frames
    // behind the newest; the averages take frame j in `accumulateDelay` frames after it, once any
    // splice near j is known. Frames within `besideFrames` of a splice enter no average.
    static constexpr std::int32_t peakFrames = 3, besideFrames = 4;
    static constexpr double shapeChange = 0.5;
    std::int32_t sideFrames = 0, fewestSideFrames = 0, searchDelay = 0, accumulateDelay = 0;
    std::vector<std::complex<double>> beforeSum, afterSum;
    std::vector<double> bothPower, spliceWeight;
    double beforeCount = 0.0, afterCount = 0.0, bothCount = 0.0;
    std::int64_t beforeFrom = INT64_MIN; // the before side stops at the last splice
    std::array<double, 2 * peakFrames + 1> recentScores {};

    // Stretches: one while no splice is near, one per side while one passes; at most four alive.
    std::array<Stretch, 4> stretches;
    std::int64_t stretchCount = 0, openStretch = 0, accumulating = 0;
    struct Splice
    {
        std::int64_t at = 0, next = 0; // the first frame after it; the stretch that starts there
    };
    std::array<Splice, 4> pending {}; // found, not yet reached by accumulateFrame
    std::size_t pendingCount = 0;

    RepairStats statistics;
};

// A whole signal repaired with its timeline kept, as the renderer feeds the repair: primed with
// latencySamples() frames, then fed one block ahead of each block it gives back, silence past the
// end, in blocks of `blockSize`. `out` (numChannels x frames) may be `in`. The statistics of the
// run; frameSize 0 when the signal is shorter than one frame and passes unrepaired.
RepairStats repairSignal (const float* const* in, float* const* out, int numChannels, std::int64_t frames,
                          double sampleRate, double gridHz, const RepairOptions& options, int blockSize = 512);

} // namespace vmcwm::repair
