#pragma once

// Uncompressed audio files (WAV, RF64, AIFF, AIFF-C): what a header says the file holds, checked
// against the file's size, and the decoding of its sample frames. Plain C++, no framework, so the
// parser can be fuzzed and tested on its own.
//
// Integer samples of any depth up to 32 bits sit left-justified in a container of whole bytes
// (12-bit audio in 16-bit words, 20-bit in 24-bit); floating-point samples are 32- or 64-bit IEEE.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vmcwm::audiofile
{

enum class Container
{
    wav,
    aiff
};

enum class Encoding
{
    signedInt,
    unsignedInt, // 8-bit WAV: 128 is silence
    floatingPoint
};

struct PcmLayout
{
    Container container = Container::wav;
    Encoding encoding = Encoding::signedInt;
    bool bigEndian = false;
    int channels = 0;
    int containerBytes = 0; // bytes per sample
    int validBits = 0;      // significant bits per sample, <= 8 * containerBytes
    double sampleRate = 0.0;
    std::uint64_t frames = 0;
    std::uint64_t dataOffset = 0; // byte offset of the first frame

    int frameBytes() const noexcept { return channels * containerBytes; }
};

// Reads up to `bytes` bytes at `offset` of the file; returns how many it read.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t size() = 0;
    virtual std::size_t readAt (std::uint64_t offset, void* into, std::size_t bytes) = 0;
};

struct PcmProbe
{
    // The file starts as a WAV or AIFF file does; when false the file is some other format.
    bool recognised = false;
    // The layout is complete and every frame it announces is in the file.
    bool ok = false;
    PcmLayout layout;
    // When not ok: what the file holds or what is wrong, as the end of a sentence that begins with
    // the file's name ("holds 16-bit floating-point audio; ...").
    std::string error;
    // When ok: something the reader should be told (a streamed file without a length).
    std::string note;
};

PcmProbe probePcm (ByteSource& source);

// Decodes `frames` frames starting at `bytes` into per-channel outputs: integers as int32 with the
// sample's most significant bit at bit 31 (the bits below the valid ones cleared), floating point as
// float (integers scaled by 2^-31). `destinations[c]` receives channel c for c < channels of the layout; null entries
// are skipped.
void decodeToInt32 (const PcmLayout& layout, const unsigned char* bytes, std::size_t frames,
                    std::int32_t* const* destinations, int numDestinations) noexcept;
void decodeToFloat (const PcmLayout& layout, const unsigned char* bytes, std::size_t frames, float* const* destinations,
                    int numDestinations) noexcept;

} // namespace vmcwm::audiofile
