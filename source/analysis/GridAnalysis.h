#pragma once

// Which grid a file carries, and how strong its comb is: a streaming measurement over a whole file,
// at any sample rate, free of JUCE.
//
// The mid channel (the mean of the channels) is cut into Hann frames of N samples, N the smallest
// power of two with a bin under 3 Hz (16384 at 44.1 and 48 kHz, 32768 at 88.2 and 96 kHz), hop N/4.
// Each frame's power spectrum is divided by the frame's power between 20 Hz and the top of the
// analysed band, so every frame of the file counts alike, loud or quiet, and frames under
// silenceFloorDb count not at all. Summed over the file, it is read at each candidate's harmonics
// h f0 and half-way between them, (h +- 1/2) f0, each position the sum of the three bins around it.
// For every harmonic under min(18 kHz, 0.45 fs):
//     d(h) = 10 log10 On(h) - (10 log10 Off(h - 1/2) + 10 log10 Off(h + 1/2)) / 2
// which is 10 log10 (1 + comb/music) at that harmonic, and symmetric about 0 dB where there is no
// comb (On and Off are then alike), whatever the music's spectral tilt. A candidate's score is the
// median of d(h) over its harmonics, so partials that happen to sit on the grid (a held chord, a
// steady bass note) move it little. The 86.13 Hz score takes only the harmonics that are not
// multiples of 4: those are the 344.53 Hz grid's. A 344.53 Hz score needs no such care: its
// half-way positions are 86.13 Hz harmonics, so an 86.13 Hz comb raises On and Off alike.
//
// Measured on the synthetic music of tests/support/SyntheticMusic.h (6 s files, levels per comb
// line re the music's RMS): clean music scores -1.0 .. +0.5 dB at 44.1, 48 and 96 kHz, a chord held
// on 86.13 Hz harmonics over a bass note on one up to +0.9 dB. Steady comb lines with slow drift
// are detected down to -50 dB (-55 dB at 96 kHz) and missed from -55 dB (-60 dB); a frame-periodic
// click train gated by the music's envelope is detected down to -45 dB everywhere, -50 dB in most
// cases, and missed from -55 dB. Short files and low rates (8 kHz: harmonics only to 3.6 kHz, 9 of
// them for 375 Hz) measure less surely: their larger uncertainty raises the score required.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "AlignedVector.h"
#include "Fft.h"

namespace vmcwm::analysis
{

struct GridCandidate
{
    const char* name;   // "344.53 Hz", "375 Hz", "86.13 Hz"
    const char* origin; // "44100/128", "48000/128", "44100/512"
    double frequencyHz;
};

// In the order of the plug-in's gridF0 parameter choices (index 0, 1, 2).
inline constexpr std::array<GridCandidate, 3> gridCandidates { {
    { "344.53 Hz", "44100/128", 44100.0 / 128.0 },
    { "375 Hz", "48000/128", 48000.0 / 128.0 },
    { "86.13 Hz", "44100/512", 44100.0 / 512.0 },
} };
inline constexpr int noGrid = -1;

// A candidate is detected when its score reaches detectionThresholdDb (the comb at the median
// harmonic at 41 % of the music's power there) and minimumSignificance standard errors; of several,
// the highest score. Clean synthetic music stays under 2.7 standard errors at 22.05 kHz and above,
// under 3.7 at 8 kHz.
inline constexpr double detectionThresholdDb = 1.5;
inline constexpr double minimumSignificance = 4.0;
inline constexpr double requiredScoreDb (double uncertaintyDb)
{
    return detectionThresholdDb > minimumSignificance * uncertaintyDb ? detectionThresholdDb
                                                                      : minimumSignificance * uncertaintyDb;
}

struct GridAnalysisResult
{
    // Per candidate, the comb score: the median over its harmonics of 10 log10 (1 + comb/music).
    // 0 dB = no comb, higher = more comb.
    std::array<double, 3> scoreDb {};
    int detected = noGrid; // index into gridCandidates, or noGrid
    int runnerUp = noGrid; // the best candidate the decision did not pick
    // How far the decision is from changing, >= 0. With a grid detected, the lesser of its score
    // minus its required score (requiredScoreDb) and its score minus the runner-up's; with none,
    // the least by which a candidate falls short of its required score (that candidate is the
    // runner-up). 0 when there was no measurement (note not empty).
    double marginDb = 0.0;
    double analysedSeconds = 0.0; // the input's duration, frames pushed / sample rate
    std::string note;             // empty, or why the answer is "none" without a real measurement

    // Per candidate, the standard error of the score: 1.25 x 1.4826 x the median absolute deviation
    // of d(h) over the square root of the number of harmonics.
    std::array<double, 3> uncertaintyDb {};
    std::array<int, 3> harmonics {}; // how many harmonics each score is the median of
    int spectra = 0;                 // frames measured (not silent, no NaN or Inf in them)
};

class GridAnalyser
{
public:
    static constexpr double minimumSeconds = 1.0;
    // Frames whose power in the analysed band is under this (dB re a full-scale sine) are skipped.
    static constexpr double silenceFloorDb = -120.0;
    static constexpr double maximumHarmonicHz = 18000.0;

    // Any rate 8 kHz .. 768 kHz (outside it, the frame size is that of the nearest end), 1 or more
    // channels (their mean is analysed).
    GridAnalyser (double sampleRate, int numChannels);

    // Streaming: the file passes through once and is never held whole. Does not allocate.
    void push (const float* const* channels, int frames);
    GridAnalysisResult finish(); // after the last push

    int frameSize() const noexcept { return size; }

private:
    void analyseFrame();

    struct Position
    {
        std::int32_t bin; // the nearest bin; the position reads bins bin-1 .. bin+1
        double sum = 0.0; // over the file, of the frame-normalised three-bin power
    };
    struct Harmonic
    {
        std::size_t on, below, above; // into positions
    };

    double rate;
    int channels;
    std::int32_t size = 0, hop = 0, bandLow = 1, bandHigh = 1;
    Fft fft;
    AlignedVector<float> window, ring, frame, power;
    std::size_t ringPos = 0;
    std::int64_t pushed = 0, lastNonFinite = -1;
    std::int32_t sinceFrame = 0;
    double silencePower = 0.0;
    int spectra = 0;
    std::vector<Position> positions;
    std::array<std::vector<Harmonic>, 3> harmonics;
};

} // namespace vmcwm::analysis
