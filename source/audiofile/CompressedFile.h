#pragma once

// Compressed audio (MP3, AAC in MP4/M4A, Opus, Ogg Vorbis and whatever else FFmpeg's libraries read)
// decoded to float at the file's own rate, with the encoder's delay and padding removed as the
// stream declares them (LAME/Xing and iTunSMPB headers, MP4 edit lists, Opus pre-skip), so a decoded
// file has the source's length and lines up with it. Plain C++ over libavformat/libavcodec, no
// framework, so it can be tested and fuzzed on its own.
//
// Opening decodes the whole stream once: the length a header announces is not trusted (a lying Ogg
// granule or Xing frame count), so `frames` is what the file really holds, and a file that does not
// decode cleanly, ends early or changes its rate or channel count part way is refused before
// anything is rendered.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vmcwm::audiofile
{

struct CompressedInfo
{
    std::string formatName; // for people: "MP3", "AAC (M4A)", "Opus", "Ogg Vorbis", ...
    std::string codecName;  // FFmpeg's short codec name: "mp3", "aac", "opus", "vorbis", ...
    double sampleRate = 0.0;
    int channels = 0;
    std::uint64_t frames = 0; // decoded sample frames, delay and padding removed
    // Something to tell the user about the file (a header whose length disagrees with the audio
    // it holds, and what was done about it); empty when there is nothing to say.
    std::string note;
};

struct DecodeLimits
{
    // More channels than this are refused at open (the renderer takes mono and stereo).
    int maximumChannels = 2;
    // A stream longer than this is refused rather than decoded for ever (24 h at 768 kHz).
    std::uint64_t maximumFrames = 24ull * 3600ull * 768000ull;
};

class CompressedReader
{
public:
    ~CompressedReader();
    CompressedReader (const CompressedReader&) = delete;
    CompressedReader& operator= (const CompressedReader&) = delete;

    // Opens a file and checks it by decoding it once. Null when it cannot be rendered, with `error`
    // the end of a sentence that begins with the file's name ("holds no audio stream", "is
    // truncated: ...", "changes its sample rate from 44100 to 48000 Hz part way (a chained Ogg
    // stream)"). Never throws; never crashes on a hostile file.
    static std::unique_ptr<CompressedReader> open (const std::string& path, std::string& error,
                                                   const DecodeLimits& limits = {});
    // The same over bytes in memory (kept by the caller while the reader lives): for fuzzing.
    static std::unique_ptr<CompressedReader> openMemory (const unsigned char* data, std::size_t size,
                                                         std::string& error, const DecodeLimits& limits = {});

    const CompressedInfo& info() const noexcept;

    // Frame position of the next read(); 0 after open() and rewind().
    std::uint64_t position() const noexcept;
    // Back to frame 0 (reopens the stream). False with `error` set if that fails.
    bool rewind (std::string& error);
    // Decodes the next `frames` frames (fewer only at the end of the stream) into per-channel
    // outputs: `destinations[c]` receives channel c for c < min (numDestinations, channels); null
    // entries are skipped. Returns the frames written; sets `error` (and returns what was written
    // before it) when the stream fails to decode where it decoded at open.
    std::size_t read (float* const* destinations, int numDestinations, std::size_t frames, std::string& error);

private:
    struct State;
    explicit CompressedReader (std::unique_ptr<State>);
    std::unique_ptr<State> state;
};

} // namespace vmcwm::audiofile
