/*
 * Stores interleaved float frames either in a vector or in a nameless temporary file, and plays
 * them back in blocks. The choice is made once, when the take is opened, and from then on a valid
 * descriptor means the file and -1 means memory. Takes share one process-wide byte count, from
 * which each gives back its own share on release. Frames are appended in order after opening, and
 * a replay reads only what has been appended so far.
 */
#include "ChainTake.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <type_traits>
#include <unistd.h>

namespace vmcwm::render
{

namespace
{
    std::atomic<std::int64_t> bytesInMemory { 0 };
    std::atomic<long long> failAfterForTesting { -1 };
    std::atomic<bool> alwaysInFile { false };

    // An unnamed file in `directory`: O_TMPFILE where the file system has it, otherwise a named one
    // unlinked at once. -1 with errno set when neither can be made.
    int unnamedFile (const juce::File& directory)
    {
        const auto dir = directory.getFullPathName();
#ifdef O_TMPFILE
        // A failure here is not final: a file system without O_TMPFILE falls through to the named
        // file below.
        if (const int fd = ::open (dir.toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); fd >= 0)
            return fd;
#endif
        // mkostemp writes the chosen name back into this string, so it must be a modifiable copy.
        // Once unlinked, the file lives only as long as its descriptor.
        auto pattern = (dir + "/.clearweaver-take-XXXXXX").toStdString();
        const int fd = ::mkostemp (pattern.data(), O_CLOEXEC);
        if (fd >= 0)
            ::unlink (pattern.c_str());
        return fd;
    }

    // All `bytes` at offset `at` through pwrite or pread, resuming after short transfers and EINTR.
    // A transfer of nothing is a full disk when writing and a file cut short when reading.
    template <typename Buffer, typename Transfer>
    bool transferAll (Transfer transfer, int fd, Buffer* data, std::size_t bytes, off_t at, int nothingMeans)
    {
        // The byte pointer is const when the buffer is, so one template serves both pwrite and
        // pread.
        auto* p = reinterpret_cast<std::conditional_t<std::is_const_v<Buffer>, const char, char>*> (data);
        while (bytes > 0)
        {
            const auto n = transfer (fd, p, bytes, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // A transfer of zero bytes sets no errno, so one is supplied for the callers,
                // which build their message from it.
                if (n == 0)
                    errno = nothingMeans;
                return false;
            }
            p += n;
            at += n;
            bytes -= static_cast<std::size_t> (n);
        }
        return true;
    }

    bool writeAll (int fd, const void* data, std::size_t bytes, off_t at)
    {
        return transferAll (::pwrite, fd, data, bytes, at, ENOSPC);
    }

    bool readAll (int fd, void* data, std::size_t bytes, off_t at)
    {
        return transferAll (::pread, fd, data, bytes, at, EIO);
    }
} // namespace

void ChainTake::failWritesAfterForTesting (long long bytes) noexcept { failAfterForTesting = bytes; }
void ChainTake::keepInFileForTesting (bool always) noexcept { alwaysInFile = always; }

ChainTake::~ChainTake() { release(); }

// Can be called repeatedly: the descriptor and the reservation are reset once given back, so the
// destructor does not close or subtract a second time.
void ChainTake::release() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    bytesInMemory -= reservedBytes;
    reservedBytes = 0;
    memory = {};
    kept = capacity = 0;
}

bool ChainTake::open (int numChannels, juce::int64 frames, double sampleRate, const juce::File& directory,
                      juce::String& error)
{
    release();
    channels = numChannels;
    capacity = std::max<juce::int64> (frames, 0);
    const auto bytes = static_cast<std::int64_t> (capacity) * channels * static_cast<std::int64_t> (sizeof (float));
    const bool shortEnough = static_cast<double> (capacity) <= memorySeconds * sampleRate && ! alwaysInFile.load();
    // The bytes are added before the comparison, so two threads opening takes cannot both claim
    // the same remaining room. Ten minutes of stereo at 48 kHz is 230,400,000 bytes: three such
    // takes fit the budget of 805,306,368, and a fourth goes to a file.
    if (shortEnough && bytesInMemory.fetch_add (bytes) + bytes <= memoryBudgetBytes)
    {
        reservedBytes = bytes;
        memory.resize (static_cast<std::size_t> (capacity) * static_cast<std::size_t> (channels));
        return true;
    }
    // Only a take that was short enough added its bytes above, so only that one takes them back.
    if (shortEnough)
        bytesInMemory -= bytes;

    directoryUsed = directory;
    fd = unnamedFile (directory);
    if (fd < 0)
    {
        error = "cannot make a temporary file in " + directory.getFullPathName() +
                " for the chain's output (the loudness search replays it): " + juce::String (std::strerror (errno));
        return false;
    }
    return true;
}

juce::String ChainTake::append (const juce::AudioBuffer<float>& block, int frames)
{
    if (frames <= 0)
        return {};
    // Checked for both kinds of storage; in memory it is also what keeps the copy below inside the
    // vector.
    if (kept + frames > capacity)
        return "the chain gave more frames than the file holds";
    const auto width = static_cast<std::size_t> (channels);
    float* dst = nullptr;
    if (fd < 0)
        dst = memory.data() + static_cast<std::size_t> (kept) * width;
    else
    {
        // Sized to exactly this block, because the byte count of the write is taken from the
        // vector's size.
        scratch.resize (static_cast<std::size_t> (frames) * width);
        dst = scratch.data();
    }
    for (int c = 0; c < channels; ++c)
    {
        const float* src = block.getReadPointer (c);
        for (int i = 0; i < frames; ++i)
            dst[static_cast<std::size_t> (i) * width + static_cast<std::size_t> (c)] = src[i];
    }
    if (fd >= 0)
    {
        // The position follows from the frames kept so far: after 1000 stereo frames the next
        // block starts at byte 8000.
        const auto at = static_cast<off_t> (kept) * static_cast<off_t> (width * sizeof (float));
        const auto bytes = scratch.size() * sizeof (float);
        const auto limit = failAfterForTesting.load();
        // The simulated full disk refuses the whole block before anything is written, and sets the
        // errno a real one would.
        const bool refused = limit >= 0 && at + static_cast<off_t> (bytes) > limit;
        if (refused)
            errno = ENOSPC;
        if (refused || ! writeAll (fd, scratch.data(), bytes, at))
        {
            // The reason is read before release, because closing the file may change errno.
            // Afterwards the capacity is zero, so a further append of any frames is refused.
            const juce::String why = juce::String (std::strerror (errno));
            release(); // the blocks already on disk go with the file
            return "cannot keep the chain's output in a temporary file in " + directoryUsed.getFullPathName() +
                   " (the loudness search replays it): " + why;
        }
    }
    kept += frames;
    return {};
}

// Reading from a file goes through the shared scratch buffer even though the method is const, so
// one take must not be replayed on two threads at once.
juce::String ChainTake::replay (const Sink& sink, const std::atomic<bool>& cancel,
                                const std::function<void (juce::int64)>& afterBlock) const
{
    const auto width = static_cast<std::size_t> (channels);
    juce::AudioBuffer<float> block (channels, blockSize);
    for (juce::int64 pos = 0; pos < kept; pos += blockSize)
    {
        if (cancel.load())
            return "interrupted";
        const int n = static_cast<int> (std::min<juce::int64> (blockSize, kept - pos));
        const float* src = nullptr;
        if (fd < 0)
            src = memory.data() + static_cast<std::size_t> (pos) * width;
        else
        {
            scratch.resize (static_cast<std::size_t> (n) * width);
            const auto at = static_cast<off_t> (pos) * static_cast<off_t> (width * sizeof (float));
            if (! readAll (fd, scratch.data(), scratch.size() * sizeof (float), at))
                return "cannot read back the chain's output from its temporary file in " +
                       directoryUsed.getFullPathName() + ": " + juce::String (std::strerror (errno));
            src = scratch.data();
        }
        block.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
        {
            float* dst = block.getWritePointer (c);
            for (int i = 0; i < n; ++i)
                dst[i] = src[static_cast<std::size_t> (i) * width + static_cast<std::size_t> (c)];
        }
        if (auto problem = sink (block, n); problem.isNotEmpty())
            return problem;
        // Called only once the sink has accepted the block, so the figure never counts refused
        // frames.
        if (afterBlock)
            afterBlock (pos + n);
    }
    return {};
}

} // namespace vmcwm::render
