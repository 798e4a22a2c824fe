#include "AudioFiles.h"

#include "PcmFile.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <limits>
#include <vector>

namespace vmcwm::render
{

juce::String formatName (FileFormat format)
{
    switch (format)
    {
    case FileFormat::wav:
        return "WAV";
    case FileFormat::aiff:
        return "AIFF";
    case FileFormat::mp3:
        return "MP3";
    case FileFormat::ogg:
        return "Ogg Vorbis";
    case FileFormat::flac:
        break;
    }
    return "FLAC";
}

juce::String formatExtension (FileFormat format)
{
    switch (format)
    {
    case FileFormat::wav:
        return ".wav";
    case FileFormat::aiff:
        return ".aiff";
    case FileFormat::mp3:
        return ".mp3";
    case FileFormat::ogg:
        return ".ogg";
    case FileFormat::flac:
        break;
    }
    return ".flac";
}

bool formatForExtension (const juce::File& file, FileFormat& format)
{
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav" || ext == ".wave")
        format = FileFormat::wav;
    else if (ext == ".aif" || ext == ".aiff" || ext == ".aifc")
        format = FileFormat::aiff;
    else if (ext == ".flac")
        format = FileFormat::flac;
    else
        return false;
    return true;
}

CheckedInputStream::CheckedInputStream (std::unique_ptr<juce::InputStream> source) : input (std::move (source)) {}
juce::int64 CheckedInputStream::getTotalLength() { return input->getTotalLength(); }
bool CheckedInputStream::isExhausted() { return input->isExhausted(); }
juce::int64 CheckedInputStream::getPosition() { return input->getPosition(); }
bool CheckedInputStream::setPosition (juce::int64 newPosition) { return input->setPosition (newPosition); }

int CheckedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const int n = input->read (destBuffer, maxBytesToRead);
    if (n < maxBytesToRead)
        shortRead = true;
    return n;
}

namespace
{
    std::unique_ptr<juce::AudioFormat> makeFormat (FileFormat format)
    {
        switch (format)
        {
        case FileFormat::wav:
            return std::make_unique<juce::WavAudioFormat>();
        case FileFormat::aiff:
            return std::make_unique<juce::AiffAudioFormat>();
        case FileFormat::mp3:
            return std::make_unique<juce::MP3AudioFormat>();
        case FileFormat::ogg:
            return std::make_unique<juce::OggVorbisAudioFormat>();
        case FileFormat::flac:
            break;
        }
        return std::make_unique<juce::FlacAudioFormat>();
    }

    // Positions and reads of a JUCE stream, for the header parser.
    class StreamSource : public audiofile::ByteSource
    {
    public:
        explicit StreamSource (juce::InputStream& s) : stream (s) {}
        std::uint64_t size() override
        {
            return static_cast<std::uint64_t> (std::max<juce::int64> (stream.getTotalLength(), 0));
        }
        std::size_t readAt (std::uint64_t offset, void* into, std::size_t bytes) override
        {
            if (offset > static_cast<std::uint64_t> (std::numeric_limits<juce::int64>::max()) ||
                ! stream.setPosition (static_cast<juce::int64> (offset)))
                return 0;
            const int n = stream.read (into, static_cast<int> (std::min<std::size_t> (bytes, 1 << 30)));
            return n > 0 ? static_cast<std::size_t> (n) : 0;
        }

    private:
        juce::InputStream& stream;
    };

    // Every uncompressed WAV and AIFF layout the header parser accepts, frames decoded by it: integers
    // handed to JUCE left-justified in 32 bits (so they convert to float exactly as JUCE's own readers
    // convert them), floating point as float.
    class PcmReader : public juce::AudioFormatReader
    {
    public:
        PcmReader (juce::InputStream* source, const audiofile::PcmLayout& l)
            : juce::AudioFormatReader (source, l.container == audiofile::Container::wav ? "WAV file" : "AIFF file"),
              layout (l)
        {
            sampleRate = layout.sampleRate;
            bitsPerSample = static_cast<unsigned int> (layout.validBits);
            lengthInSamples = static_cast<juce::int64> (layout.frames);
            numChannels = static_cast<unsigned int> (layout.channels);
            usesFloatingPointData = layout.encoding == audiofile::Encoding::floatingPoint;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                               startSampleInFile, numSamples, lengthInSamples);
            if (numSamples <= 0)
                return true;

            const auto frameBytes = static_cast<std::size_t> (layout.frameBytes());
            const auto framesPerRead = std::max<std::size_t> (1, (1 << 16) / frameBytes);
            scratch.resize (framesPerRead * frameBytes);
            std::vector<int*> dest (static_cast<std::size_t> (numDestChannels));
            int done = 0;
            while (done < numSamples)
            {
                const auto n = std::min<std::size_t> (framesPerRead, static_cast<std::size_t> (numSamples - done));
                const auto at = static_cast<juce::int64> (layout.dataOffset) +
                                (startSampleInFile + done) * static_cast<juce::int64> (frameBytes);
                const auto bytes = static_cast<int> (n * frameBytes);
                if (! input->setPosition (at) || input->read (scratch.data(), bytes) != bytes)
                    return false;
                for (int c = 0; c < numDestChannels; ++c)
                    dest[static_cast<std::size_t> (c)] =
                        destChannels[c] != nullptr ? destChannels[c] + startOffsetInDestBuffer + done : nullptr;
                if (usesFloatingPointData)
                    audiofile::decodeToFloat (layout, scratch.data(), n, reinterpret_cast<float* const*> (dest.data()),
                                              numDestChannels);
                else
                    audiofile::decodeToInt32 (layout, scratch.data(), n, dest.data(), numDestChannels);
                done += static_cast<int> (n);
            }
            return true;
        }

    private:
        audiofile::PcmLayout layout;
        std::vector<unsigned char> scratch;
    };
} // namespace

InputFile openInput (const juce::File& file)
{
    InputFile in;
    in.file = file;
    const auto name = file.getFullPathName();

    if (file.isDirectory())
    {
        in.error = name + ": is a directory";
        return in;
    }
    if (! file.existsAsFile())
    {
        in.error = name + ": no such file";
        return in;
    }

    auto fileStream = file.createInputStream();
    if (fileStream == nullptr || ! fileStream->openedOk())
    {
        in.error = name + ": cannot be opened for reading";
        return in;
    }
    auto checked = std::make_unique<CheckedInputStream> (std::move (fileStream));
    auto* stream = checked.get();

    StreamSource source (*stream);
    const auto probe = audiofile::probePcm (source);
    std::unique_ptr<juce::AudioFormatReader> reader;
    if (probe.recognised && ! probe.ok)
    {
        in.error = name + ": " + juce::String (probe.error);
        return in;
    }
    if (probe.ok)
    {
        in.format = probe.layout.container == audiofile::Container::wav ? FileFormat::wav : FileFormat::aiff;
        in.note = juce::String (probe.note);
        reader = std::make_unique<PcmReader> (checked.release(), probe.layout);
    }
    else
    {
        // Compressed formats by their signature; MP3 (whose frame sync is too weak a signature to
        // guess from) by an ID3 tag or its extension.
        char head[12] = {};
        stream->setPosition (0);
        const int got = stream->read (head, sizeof (head));
        stream->setPosition (0);
        const auto startsWith = [&] (const char* magic, int at = 0)
        {
            const auto length = static_cast<int> (std::strlen (magic));
            return got >= at + length && std::memcmp (head + at, magic, static_cast<std::size_t> (length)) == 0;
        };
        const auto ext = file.getFileExtension().toLowerCase();
        if (startsWith ("ftyp", 4))
        {
            in.error = name + ": is an MP4/M4A file (AAC or ALAC), which is not read; convert it to WAV or FLAC "
                              "first (for example: ffmpeg -i IN.m4a OUT.wav)";
            return in;
        }
        if (startsWith ("fLaC") || ext == ".flac")
            in.format = FileFormat::flac;
        else if (startsWith ("OggS"))
            in.format = FileFormat::ogg;
        else if (startsWith ("ID3") || ext == ".mp3")
            in.format = FileFormat::mp3;
        else
        {
            in.error = name + ": not a WAV, AIFF, FLAC, MP3 or Ogg Vorbis file (or its header is damaged)";
            return in;
        }
        reader.reset (makeFormat (in.format)->createReaderFor (checked.release(), true));
        if (reader == nullptr) // createReaderFor has deleted the stream
        {
            in.error = name + ": not a readable " + formatName (in.format) + " file (" +
                       (in.format == FileFormat::ogg ? "Ogg files are read when they hold Vorbis audio; " : "") +
                       "it may be damaged)";
            return in;
        }
    }

    stream->clearShortRead();
    in.sampleRate = reader->sampleRate;
    in.numChannels = static_cast<int> (reader->numChannels);
    in.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    in.floatingPoint = reader->usesFloatingPointData;
    in.lengthInSamples = reader->lengthInSamples;
    in.reader = std::move (reader);
    in.stream = stream;

    if (in.numChannels < 1 || in.numChannels > 2)
        in.error = name + ": has " + juce::String (in.numChannels) + " channels; only mono and stereo are rendered";
    else if (! (in.sampleRate >= minimumSampleRate && in.sampleRate <= maximumSampleRate))
        in.error = name + ": sample rate " + juce::String (in.sampleRate) + " Hz is outside the " +
                   juce::String (minimumSampleRate) + " to " + juce::String (maximumSampleRate) +
                   " Hz the processor runs at";
    else if (in.lengthInSamples <= 0)
        in.error = name + ": holds no audio";
    return in;
}

namespace
{
    struct FlacCheck
    {
        FLAC__uint64 decoded = 0;
        bool streamError = false;
    };

    FLAC__StreamDecoderWriteStatus countFrames (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const[], void* data)
    {
        static_cast<FlacCheck*> (data)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    {
        static_cast<FlacCheck*> (data)->streamError = true;
    }
} // namespace

juce::String verifyFlac (const juce::File& file)
{
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "out of memory";

    FlacCheck check;
    FLAC__stream_decoder_set_md5_checking (decoder, true);
    juce::String problem;
    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), countFrames, nullptr, noteError,
                                        &check) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        problem = "cannot be decoded";
    else
    {
        const bool decodedToEnd = FLAC__stream_decoder_process_until_end_of_stream (decoder) != 0;
        const auto expected = FLAC__stream_decoder_get_total_samples (decoder);
        const bool md5Matches = FLAC__stream_decoder_finish (decoder) != 0;
        if (expected != 0 && check.decoded < expected)
            problem = "is truncated: " + juce::String (static_cast<juce::int64> (check.decoded)) + " of " +
                      juce::String (static_cast<juce::int64> (expected)) + " samples are present";
        else if (! decodedToEnd || check.streamError)
            problem = "is damaged (the FLAC stream does not decode cleanly)";
        else if (! md5Matches)
            problem = "is damaged (its MD5 signature does not match the audio)";
    }
    FLAC__stream_decoder_delete (decoder);
    return problem;
}

std::unique_ptr<juce::AudioFormatWriter> createWriter (const OutputSpec& spec, OutputFile& file, double sampleRate,
                                                       int numChannels, juce::String& error)
{
    auto format = makeFormat (spec.format);
    if (! format->getPossibleBitDepths().contains (spec.bitsPerSample))
    {
        error = formatName (spec.format) + " cannot hold " + juce::String (spec.bitsPerSample) + "-bit audio";
        return nullptr;
    }

    auto stream = file.createStream();
    const int flacQuality = 5; // libFLAC's default compression level
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), spec.bitsPerSample,
                                 {}, spec.format == FileFormat::flac ? flacQuality : 0));
    if (writer == nullptr)
    {
        error = formatName (spec.format) + " cannot be written at " + juce::String (sampleRate) + " Hz, " +
                juce::String (spec.bitsPerSample) + " bits, " + juce::String (numChannels) + " channel(s)";
        return nullptr;
    }
    stream.release(); // the writer owns it now
    return writer;
}

} // namespace vmcwm::render
