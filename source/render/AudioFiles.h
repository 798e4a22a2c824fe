#pragma once

#include "OutputFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace vmcwm::render
{

enum class FileFormat
{
    wav,
    aiff,
    flac,
    compressed // MP3, AAC, Opus, Vorbis...: read through FFmpeg's libraries, never written
};

juce::String formatName (FileFormat format);
// The usual extension: ".wav", ".aiff", ".flac" (compressed input has none of ours).
juce::String formatExtension (FileFormat format);
// The format an output's extension names (.wav, .wave, .aif, .aiff, .aifc, .flac), if any: only
// formats the renderer writes.
bool formatForExtension (const juce::File& file, FileFormat& format);
// The format --format names (wav, flac, aiff).
bool formatForName (const juce::String& name, FileFormat& format);
// Compressed input is decoded to float; its output is lossless.
inline bool isLossy (FileFormat format) noexcept { return format == FileFormat::compressed; }

// Rates the processor runs at as asked: the engine treats anything below its minimum as that minimum.
inline constexpr double minimumSampleRate = 8000.0;
inline constexpr double maximumSampleRate = 768000.0; // higher than any host runs: a damaged header

// Passes reads through and remembers a read that came back short. WAV and AIFF readers ask for
// exactly the audio their header announces and fill what is missing with silence, so a short
// read means the file ends before its audio does. (libFLAC reads ahead past the end of any
// file, so FLAC is checked by verifyFlac instead.)
class CheckedInputStream : public juce::InputStream
{
public:
    explicit CheckedInputStream (std::unique_ptr<juce::InputStream> source);
    juce::int64 getTotalLength() override;
    bool isExhausted() override;
    int read (void* destBuffer, int maxBytesToRead) override;
    juce::int64 getPosition() override;
    bool setPosition (juce::int64 newPosition) override;

    bool hadShortRead() const noexcept { return shortRead; }
    void clearShortRead() noexcept { shortRead = false; }

private:
    std::unique_ptr<juce::InputStream> input;
    bool shortRead = false;
};

struct InputFile
{
    juce::File file;
    FileFormat format = FileFormat::wav;
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool floatingPoint = false;
    juce::int64 lengthInSamples = 0;

    juce::String formatLabel; // for people: "WAV", "FLAC", "MP3", "AAC (M4A)", "Opus", ...

    std::unique_ptr<juce::AudioFormatReader> reader;
    CheckedInputStream* stream = nullptr; // owned by reader (WAV and AIFF)
    juce::String error;                   // empty when the file can be rendered
    juce::String note;                    // something to tell the user about the file, if any

    // Why the last read failed, as the end of a sentence that begins with the file's name.
    juce::String readProblem() const;
};

// Opens an audio file and checks what the renderer needs: mono or stereo, a rate the processor runs
// at, some audio, all of it there. WAV and AIFF by our own parser (header against file size), FLAC
// by libFLAC (decoded once here, MD5 and sample count checked), anything else through FFmpeg's
// libraries (decoded once here, so its length is what it holds, not what its header claims).
InputFile openInput (const juce::File& file);

// Decodes a whole FLAC file with libFLAC, checking its MD5 signature and its sample count:
// an empty string when it is complete, else what is wrong. JUCE's FLAC reader pads a file that
// ends early with silence and says nothing.
juce::String verifyFlac (const juce::File& file);

struct OutputSpec
{
    juce::File file;
    FileFormat format = FileFormat::wav;
    int bitsPerSample = 16;
    bool writeTags = true; // the input's tags and cover art carried over (--no-tags: none)
};

// A writer into `file`'s temporary, or null with `error` set. Destroy the writer (which finishes
// the header) before committing `file`.
std::unique_ptr<juce::AudioFormatWriter> createWriter (const OutputSpec& spec, OutputFile& file, double sampleRate,
                                                       int numChannels, juce::String& error);

} // namespace vmcwm::render
