// The compressed-audio reader on arbitrary bytes, through FFmpeg's demuxers and decoders: it must
// refuse or decode, never crash or hang; a file it accepts reads to exactly the length it
// announced, in the shape it announced, and reads the same again after a rewind.

#include "CompressedFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const unsigned char* data, std::size_t size)
{
    using namespace vmcwm::audiofile;
    DecodeLimits limits;
    limits.maximumFrames = 1u << 22; // a minute and a half at 44.1 kHz: bounded time per input
    std::string error;
    const auto reader = CompressedReader::openMemory (data, size, error, limits);
    if (reader == nullptr)
    {
        if (error.empty())
            __builtin_trap(); // refused without a reason
        return 0;
    }
    const auto& info = reader->info();
    if (info.channels < 1 || info.channels > limits.maximumChannels || ! (info.sampleRate > 0.0) || info.frames == 0 ||
        info.frames > limits.maximumFrames || info.formatName.empty())
        __builtin_trap();

    constexpr std::size_t chunk = 4096;
    std::vector<float> left (chunk), right (chunk), first (chunk);
    float* out[] = { left.data(), right.data() };
    std::uint64_t total = 0;
    for (;;)
    {
        const auto n = reader->read (out, 2, chunk, error);
        if (! error.empty() || n > chunk || reader->position() != total + n)
            __builtin_trap(); // a stream that decoded at open failed on the second pass
        if (total == 0)
            std::copy (left.begin(), left.begin() + static_cast<std::ptrdiff_t> (n), first.begin());
        total += n;
        if (n < chunk)
            break;
    }
    if (total != info.frames)
        __builtin_trap();

    if (! reader->rewind (error))
        __builtin_trap();
    const auto n = reader->read (out, 2, chunk, error);
    if (n != std::min<std::uint64_t> (chunk, info.frames) ||
        std::memcmp (left.data(), first.data(), n * sizeof (float)) != 0)
        __builtin_trap();
    return 0;
}
