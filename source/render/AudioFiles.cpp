/*
 * Opens audio files for reading and creates writers for output, reporting problems as text.
 * Opening tries the PCM header parser first, then FLAC, and leaves the rest to FFmpeg's libraries;
 * each route ends in a JUCE reader, so later passes read them alike. PCM and FLAC bytes pass
 * through a stream wrapper that remembers short reads, so that a failed read can later be
 * explained as truncation, while the compressed reader keeps its own message. The reader owns that
 * wrapper and InputFile merely points to it, so the pointer is good while the reader lives.
 */
#include "AudioFiles.h"

#include "CompressedFile.h"
#include "PcmFile.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <limits>
#include <vector>

namespace vmcwm::render
{

// The switch has no default, so a compiler can warn when a new format is not handled. FLAC leaves
// the switch and takes the final return.
juce::String formatName (FileFormat format)
{
    switch (format)
    {
    case FileFormat::wav:
        return "WAV";
    case FileFormat::aiff:
        return "AIFF";
    case FileFormat::compressed:
        return "compressed";
    case FileFormat::flac:
        break;
    }
    return "FLAC";
}

// Compressed input shares .wav with WAV, so a name built from this doesn't repeat the compressed
// file's own extension.
juce::String formatExtension (FileFormat format)
{
    switch (format)
    {
    case FileFormat::wav:
    case FileFormat::compressed:
        return ".wav";
    case FileFormat::aiff:
        return ".aiff";
    case FileFormat::flac:
        break;
    }
    return ".flac";
}

// Ignores case. `format` is written on success alone, so a caller's default survives a false
// result. The name "compressed" is refused, although formatName can return it.
bool formatForName (const juce::String& name, FileFormat& format)
{
    const auto n = name.toLowerCase();
    if (n == "wav")
        format = FileFormat::wav;
    else if (n == "aiff")
        format = FileFormat::aiff;
    else if (n == "flac")
        format = FileFormat::flac;
    else
        return false;
    return true;
}

// Judges by the extension without opening the file: "take.WAVE" gives wav and "take.aifc" gives
// aiff. As above, `format` keeps its value when the result is false.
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

// Takes ownership of the source. The forwarding methods use it without a test, so it must not be
// null.
CheckedInputStream::CheckedInputStream (std::unique_ptr<juce::InputStream> source) : input (std::move (source)) {}
juce::int64 CheckedInputStream::getTotalLength() { return input->getTotalLength(); }
bool CheckedInputStream::isExhausted() { return input->isExhausted(); }
juce::int64 CheckedInputStream::getPosition() { return input->getPosition(); }
bool CheckedInputStream::setPosition (juce::int64 newPosition) { return input->setPosition (newPosition); }

int CheckedInputStream::read (void* destBuffer, int maxBytesToRead)
{
    const int n = input->read (destBuffer, maxBytesToRead);
    // A request that reaches past the end sets the flag even if the caller can live with it:
    // asking for 4 bytes of a 2-byte file returns 2 and sets it. Later full reads don't clear it;
    // clearShortRead does.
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
        case FileFormat::flac:
        case FileFormat::compressed:
            break;
        }
        return std::make_unique<juce::FlacAudioFormat>();
    }

    // A compressed file through FFmpeg's libraries, as a JUCE reader of float frames. The renderer
    // reads each pass front to back; a read that goes back starts the decoder again.
    class CompressedFormatReader : public juce::AudioFormatReader
    {
    public:
        // The base gets no stream, because the decoder opens the file itself. Bases are
        // initialised before members, so the format name is read from `r` before `r` is moved into
        // `decoder`.
        explicit CompressedFormatReader (std::unique_ptr<audiofile::CompressedReader> r)
            : juce::AudioFormatReader (nullptr, juce::String (r->info().formatName)), decoder (std::move (r))
        {
            const auto& info = decoder->info();
            sampleRate = info.sampleRate;
            bitsPerSample = 32;
            // Tells JUCE that the int buffers handed to readSamples are to be filled with, and
            // read as, 32-bit floats.
            usesFloatingPointData = true;
            lengthInSamples = static_cast<juce::int64> (info.frames);
            numChannels = static_cast<unsigned int> (info.channels);
        }

        // Brings the decoder to the requested frame, by rewinding or by decoding and dropping,
        // then decodes straight into the caller's buffers. Reading in order costs no extra
        // decoding; a step backwards costs everything from the start up to the new position.
        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            // This JUCE helper takes numSamples by reference. If the range passes the end, it
            // clears the destination and lowers the count to what is left, possibly to zero or
            // below: 100 frames from 950 in a file of 1000 leave 50.
            clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                               startSampleInFile, numSamples, lengthInSamples);
            if (numSamples <= 0)
                return true;
            std::string error;
            const auto start = static_cast<std::uint64_t> (startSampleInFile);
            // Going back needs the rewind first; without it the unsigned subtraction below would
            // wrap to a huge skip.
            if (start < decoder->position() && ! decoder->rewind (error))
                return failed (error);
            std::vector<float*> dest (static_cast<std::size_t> (numDestChannels));
            // Frames before `start` are decoded and dropped: a forward seek that lands exactly.
            for (std::uint64_t skip = start - decoder->position(); skip > 0;)
            {
                // Going from frame 1000 to 10000 drops 9000 frames, in steps of 4096, 4096 and
                // 808.
                const auto n = static_cast<std::size_t> (std::min<std::uint64_t> (skip, scratchFrames));
                scratch.resize (scratchFrames);
                // One channel is enough, as these frames are thrown away.
                float* into[] = { scratch.data() };
                const auto got = decoder->read (into, 1, n, error);
                if (got != n)
                    return failed (error);
                skip -= got;
            }
            // JUCE may pass null for a channel the caller doesn't want, and the null is handed on
            // without adding the offset to it. The cast matches the float flag set in the
            // constructor.
            for (int c = 0; c < numDestChannels; ++c)
                dest[static_cast<std::size_t> (c)] =
                    destChannels[c] != nullptr ? reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer
                                               : nullptr;
            const auto got = decoder->read (dest.data(), numDestChannels, static_cast<std::size_t> (numSamples), error);
            // The request was already trimmed to the length announced at opening, so fewer frames
            // mean a failure and not a normal end.
            if (got != static_cast<std::size_t> (numSamples))
                return failed (error);
            return true;
        }

        juce::String problem; // why the last read failed

    private:
        // An empty error means the decoder stopped without naming a fault, so the message says
        // that the audio ended early. Returns false so that readSamples can pass it straight on.
        bool failed (const std::string& error)
        {
            problem = error.empty() ? juce::String ("ends before the audio it held when it was opened")
                                    : juce::String (error);
            return false;
        }

        static constexpr std::size_t scratchFrames = 4096;
        std::unique_ptr<audiofile::CompressedReader> decoder;
        std::vector<float> scratch;
    };

    // Positions and reads of a JUCE stream, for the header parser.
    class StreamSource : public audiofile::ByteSource
    {
    public:
        // Borrows the stream, which must outlive this object.
        explicit StreamSource (juce::InputStream& s) : stream (s) {}
        std::uint64_t size() override
        {
            // A JUCE stream can report a negative length when it doesn't know it; cast directly,
            // that would become an enormous size.
            return static_cast<std::uint64_t> (std::max<juce::int64> (stream.getTotalLength(), 0));
        }
        // Returns how many bytes arrived, with 0 for an offset the stream can't reach or a failed
        // read. The offset is compared before the cast, as JUCE positions are signed.
        std::size_t readAt (std::uint64_t offset, void* into, std::size_t bytes) override
        {
            if (offset > static_cast<std::uint64_t> (std::numeric_limits<juce::int64>::max()) ||
                ! stream.setPosition (static_cast<juce::int64> (offset)))
                return 0;
            // JUCE counts bytes in an int, so a request is capped at 2^30; a larger one comes back
            // short.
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
        // The base class takes ownership of `source` and deletes it with the reader.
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

        // Reads raw frames into `scratch` a piece at a time and decodes them into the caller's
        // channels, as float or int32 according to the layout.
        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer,
                                               startSampleInFile, numSamples, lengthInSamples);
            if (numSamples <= 0)
                return true;

            const auto frameBytes = static_cast<std::size_t> (layout.frameBytes());
            // Whole frames that fit into 65536 bytes: at 6 bytes per frame that is 10922 frames,
            // or 65532 bytes. The lower bound of 1 keeps the loop moving if a single frame is
            // larger than that.
            const auto framesPerRead = std::max<std::size_t> (1, (1 << 16) / frameBytes);
            scratch.resize (framesPerRead * frameBytes);
            std::vector<int*> dest (static_cast<std::size_t> (numDestChannels));
            int done = 0;
            while (done < numSamples)
            {
                const auto n = std::min<std::size_t> (framesPerRead, static_cast<std::size_t> (numSamples - done));
                // Computed from the start of the file in 64 bits, so long files don't overflow.
                // With data at byte 44 and 6-byte frames, frame 1000 lies at 6044.
                const auto at = static_cast<juce::int64> (layout.dataOffset) +
                                (startSampleInFile + done) * static_cast<juce::int64> (frameBytes);
                const auto bytes = static_cast<int> (n * frameBytes);
                // The position is set for each piece, so it doesn't matter where an earlier read
                // left the stream. A short read fails the whole call, and the wrapper has noted it
                // for readProblem.
                if (! input->setPosition (at) || input->read (scratch.data(), bytes) != bytes)
                    return false;
                // `done` moves the destination on, so each piece lands behind the one before.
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

// Callers have to look at `error`: the channel, rate and length checks at the end set it with the
// reader already in place, so a reader that isn't null doesn't mean the file was accepted.
InputFile openInput (const juce::File& file)
{
    InputFile in;
    in.file = file;
    const auto name = file.getFullPathName();

    // Tested ahead of existsAsFile, which is false for a directory as well and would report it as
    // missing.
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
    // A plain pointer kept for later, because ownership moves on to whichever reader is built
    // below.
    auto* stream = checked.get();

    StreamSource source (*stream);
    const auto probe = audiofile::probePcm (source);
    std::unique_ptr<juce::AudioFormatReader> reader;
    // A PCM file the parser knows but refuses stops here with the parser's reason, and isn't
    // offered to the FLAC or FFmpeg routes.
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
        // FLAC by its signature (or extension); anything else is for FFmpeg's libraries to recognise.
        char head[4] = {};
        // The header parser has moved the position. It is set back to the start again after the
        // signature is read, because the FLAC reader begins where the stream stands.
        stream->setPosition (0);
        const int got = stream->read (head, sizeof (head));
        stream->setPosition (0);
        // The extension counts too, so a .flac file with a damaged start is reported as a damaged
        // FLAC instead of going to FFmpeg.
        if ((got == 4 && std::memcmp (head, "fLaC", 4) == 0) || file.getFileExtension().toLowerCase() == ".flac")
        {
            in.format = FileFormat::flac;
            reader.reset (makeFormat (in.format)->createReaderFor (checked.release(), true));
            if (reader == nullptr) // createReaderFor has deleted the stream
            {
                in.error = name + ": not a readable FLAC file (it may be damaged)";
                return in;
            }
            // JUCE's reader pads a cut file with silence: a full decode now, so that a damaged FLAC
            // fails here, as a damaged WAV or MP3 does, before any pass measures it.
            if (const auto problem = verifyFlac (file); problem.isNotEmpty())
            {
                in.error = name + ": " + problem;
                return in;
            }
        }
        else
        {
            // The decoder opens the file by name, so this handle is closed first. `stream` is
            // cleared with it, as it would otherwise dangle in the result.
            checked.reset();
            stream = nullptr;
            std::string problem;
            auto decoder = audiofile::CompressedReader::open (name.toStdString(), problem);
            if (decoder == nullptr)
            {
                in.error = name + ": " + juce::String (problem);
                return in;
            }
            in.format = FileFormat::compressed;
            in.formatLabel = juce::String (decoder->info().formatName);
            in.note = juce::String (decoder->info().note);
            reader = std::make_unique<CompressedFormatReader> (std::move (decoder));
        }
    }

    if (in.formatLabel.isEmpty())
        in.formatLabel = formatName (in.format);
    // Probing may have asked for more bytes than a small file holds. Clearing the flag here keeps
    // that from being taken for truncation when a later read fails.
    if (stream != nullptr)
        stream->clearShortRead();
    in.sampleRate = reader->sampleRate;
    in.numChannels = static_cast<int> (reader->numChannels);
    in.bitsPerSample = static_cast<int> (reader->bitsPerSample);
    in.floatingPoint = reader->usesFloatingPointData;
    in.lengthInSamples = reader->lengthInSamples;
    // Moved after its properties have been copied, since `reader` is null from here on.
    in.reader = std::move (reader);
    in.stream = stream;

    // The first failed check gives the message. The rate test is written as a negated range so
    // that NaN, which fails both comparisons, is refused too.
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

// Meant to be asked after a read has failed. Compressed input comes first because it has no stream
// to consult; for the others a recorded short read is reported as truncation, and anything else
// gets the general message.
juce::String InputFile::readProblem() const
{
    if (auto* compressed = dynamic_cast<CompressedFormatReader*> (reader.get()); compressed != nullptr)
        return compressed->problem.isNotEmpty() ? compressed->problem : juce::String ("cannot be read");
    if (stream != nullptr && stream->hadShortRead())
        return "is truncated: the file ends before the audio its header announces";
    return "cannot be read";
}

namespace
{
    // Passed to both libFLAC callbacks through their data pointer.
    struct FlacCheck
    {
        FLAC__uint64 decoded = 0;
        bool streamError = false;
    };

    // Adds up block sizes and ignores the samples themselves. A block size counts samples per
    // channel, the same unit as the stream's total, so the two can be compared directly for
    // stereo.
    FLAC__StreamDecoderWriteStatus countFrames (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const[], void* data)
    {
        static_cast<FlacCheck*> (data)->decoded += frame->header.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // libFLAC can find the next frame after an error and go on to the end, so the flag is needed
    // to remember that something was wrong on the way.
    void noteError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    {
        static_cast<FlacCheck*> (data)->streamError = true;
    }
} // namespace

// Decodes the file from start to end with a decoder of its own, which leaves the position of a
// reader already open on it alone. An empty result means that no problem was found.
juce::String verifyFlac (const juce::File& file)
{
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return "out of memory";

    FlacCheck check;
    // Has to be set before the decoder is initialised; libFLAC refuses the change afterwards.
    FLAC__stream_decoder_set_md5_checking (decoder, true);
    juce::String problem;
    if (FLAC__stream_decoder_init_file (decoder, file.getFullPathName().toRawUTF8(), countFrames, nullptr, noteError,
                                        &check) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        problem = "cannot be decoded";
    else
    {
        const bool decodedToEnd = FLAC__stream_decoder_process_until_end_of_stream (decoder) != 0;
        // Taken while the decoder is still running, because finish ends the decoding; finish is
        // also the call that delivers the MD5 result.
        const auto expected = FLAC__stream_decoder_get_total_samples (decoder);
        const bool md5Matches = FLAC__stream_decoder_finish (decoder) != 0;
        // A total of 0 means the header doesn't state the length, so there is nothing to compare.
        // Truncation goes first because a cut file can fail the other tests too, and this message
        // says more: 40960 decoded of 44100 is reported with both numbers.
        if (expected != 0 && check.decoded < expected)
            problem = "is truncated: " + juce::String (static_cast<juce::int64> (check.decoded)) + " of " +
                      juce::String (static_cast<juce::int64> (expected)) + " samples are present";
        else if (! decodedToEnd || check.streamError)
            problem = "is damaged (the FLAC stream does not decode cleanly)";
        else if (! md5Matches)
            problem = "is damaged (its MD5 signature does not match the audio)";
    }
    // Reached from the failed initialisation as well, so the decoder is freed on both paths.
    FLAC__stream_decoder_delete (decoder);
    return problem;
}

// Returns null with `error` set if the format can't hold the requested audio; otherwise the writer
// owns the output stream.
std::unique_ptr<juce::AudioFormatWriter> createWriter (const OutputSpec& spec, OutputFile& file, double sampleRate,
                                                       int numChannels, juce::String& error)
{
    auto format = makeFormat (spec.format);
    // Asked before the stream is created, so an impossible depth, such as 32-bit FLAC, is refused
    // without touching the output.
    if (! format->getPossibleBitDepths().contains (spec.bitsPerSample))
    {
        error = formatName (spec.format) + " cannot hold " + juce::String (spec.bitsPerSample) + "-bit audio";
        return nullptr;
    }

    auto stream = file.createStream();
    const int flacQuality = 5; // libFLAC's default compression level
    // createWriterFor gets a plain pointer and takes over the stream only if it succeeds. Until
    // then `stream` keeps ownership, so the failure path below closes it on return.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), spec.bitsPerSample,
                                 {}, spec.format == FileFormat::flac ? flacQuality : 0));
    if (writer == nullptr)
    {
        error = formatName (spec.format) + " cannot be written at " + juce::String (sampleRate) + " Hz, " +
                juce::String (spec.bitsPerSample) + " bits, " + juce::String (numChannels) + " channel(s)";
        return nullptr;
    }
    // Without this the stream would be deleted twice, once here and once by the writer.
    stream.release(); // the writer owns it now
    return writer;
}

} // namespace vmcwm::render
