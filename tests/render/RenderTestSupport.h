#pragma once

#include "AudioFiles.h"
#include "PluginProcessor.h"
#include "SyntheticMusic.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>

namespace vmcwm::render::test
{

struct Audio
{
    double sampleRate = 44100.0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::String formatName;
    juce::AudioBuffer<float> samples;
};

// Seeded noise and two tones per channel, peaking near -6 dBFS.
juce::AudioBuffer<float> music (int channels, int frames, double sampleRate, unsigned seed = 3);

// The generated stereo material as a JUCE buffer: both channels, or the left alone for mono.
juce::AudioBuffer<float> toBuffer (const vmcwm::test::StereoBuffer& stereo, int channels = 2);

// Writes `samples` with JUCE's own writer for the format the extension names.
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits);

// Writes a WAV that JUCE's writer cannot: integer samples of `validBits` left-justified in
// `containerBytes` (12 in 2, 20 in 3), or 64-bit floating point (`floatingPoint`, 8 bytes).
// Returns the samples as they are stored (quantised), for comparison.
juce::AudioBuffer<float> writeWavLayout (const juce::File& file, const juce::AudioBuffer<float>& samples,
                                         double sampleRate, int validBits, int containerBytes, bool floatingPoint);

// Reads a whole file back with JUCE's readers; an empty buffer if it does not open.
Audio readAudio (const juce::File& file);

struct RunResult
{
    int exitCode = -1;
    juce::String output; // stdout and stderr together
};

// Runs another program (lame, ffmpeg, ffprobe: paths absolute) and waits for it.
RunResult runProgram (const juce::StringArray& args);

// Runs the built clearweaver-render with these arguments and waits for it. With a file size
// limit (in KiB) every write past it fails as on a full disk: the process's RLIMIT_FSIZE, with
// SIGXFSZ ignored so that write(2) returns the error instead of the signal ending the process.
RunResult runRenderer (const juce::StringArray& args, const juce::File& workingDirectory, int fileSizeLimitKiB = 0);

// The processor as a host drives it, written here without the renderer's code: `configure` sets it
// up, then blocks of `blockSize` run the stereo input followed by 128 frames of silence and the
// first 128 output frames are dropped.
juce::AudioBuffer<float>
processDirectly (const juce::AudioBuffer<float>& stereo, double sampleRate, int blockSize,
                 const std::function<void (VerimountClearweaverMasteringProcessor&)>& configure);

// Sets one parameter from its plain value through the host's route (normalised, with a notification).
void setPlain (VerimountClearweaverMasteringProcessor& p, const juce::String& id, float plainValue);

// Number of samples at which two buffers differ in their bits, over all channels; -1 if the shapes differ.
long long bitDifferences (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

// A fresh directory for one test, removed afterwards.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    juce::File file (const juce::String& name) const { return dir.getChildFile (name); }
    // Names of every file in the directory, hidden ones included.
    juce::StringArray listing() const;

    juce::File dir;
};

} // namespace vmcwm::render::test
