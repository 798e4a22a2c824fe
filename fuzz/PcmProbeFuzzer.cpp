// The WAV/AIFF header parser on arbitrary bytes: it must never read outside the file, and a layout
// it accepts must describe frames that lie inside the file, which are then decoded.

#include "PcmFile.h"

#include <cstring>
#include <vector>

namespace
{
class MemorySource : public vmcwm::audiofile::ByteSource
{
public:
    MemorySource (const unsigned char* d, std::size_t n) : data (d), bytes (n) {}
    std::uint64_t size() override { return bytes; }
    std::size_t readAt (std::uint64_t offset, void* into, std::size_t n) override
    {
        if (offset >= bytes)
            return 0;
        n = std::min<std::size_t> (n, bytes - static_cast<std::size_t> (offset));
        std::memcpy (into, data + offset, n);
        return n;
    }

private:
    const unsigned char* data;
    std::size_t bytes;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const unsigned char* data, std::size_t size)
{
    using namespace vmcwm::audiofile;
    MemorySource source (data, size);
    const auto probe = probePcm (source);
    if (! probe.ok)
        return 0;

    const auto& l = probe.layout;
    const auto frameBytes = static_cast<std::uint64_t> (l.frameBytes());
    if (l.channels < 1 || l.containerBytes < 1 || l.containerBytes > 8 || l.validBits < 1 ||
        l.validBits > 8 * l.containerBytes || ! (l.sampleRate > 0.0) || l.dataOffset > size ||
        l.frames > (size - l.dataOffset) / frameBytes)
        __builtin_trap(); // an accepted layout that does not fit the file

    const auto frames = static_cast<std::size_t> (std::min<std::uint64_t> (l.frames, 64));
    std::vector<std::vector<float>> out (static_cast<std::size_t> (l.channels), std::vector<float> (frames));
    std::vector<float*> channels;
    for (auto& c : out)
        channels.push_back (c.data());
    decodeToFloat (l, data + l.dataOffset, frames, channels.data(), l.channels);
    std::vector<std::int32_t> ints (frames);
    std::int32_t* first[] = { ints.data() };
    decodeToInt32 (l, data + l.dataOffset, frames, first, 1);
    return 0;
}
