#include "OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace vmcwm::render
{
namespace
{
    std::atomic<long long> failAfterBytes { -1 };

    juce::String describe (int errorNumber) { return std::strerror (errorNumber); }
} // namespace

// Buffers a writer's small writes (headers, frames) into large ones; a seek writes the buffer out
// first, so the writer may come back to patch its header.
class OutputFile::Stream : public juce::OutputStream
{
public:
    explicit Stream (OutputFile& f) : file (f) { buffer.reserve (capacity); }
    ~Stream() override
    {
        flush();
        file.streamOpen = false;
    }

    void flush() override
    {
        if (! buffer.empty())
            file.writeAt (bufferStart, buffer.data(), buffer.size());
        bufferStart += static_cast<long long> (buffer.size());
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        flush();
        bufferStart = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return bufferStart + static_cast<long long> (buffer.size()); }

    bool write (const void* data, size_t bytes) override
    {
        if (bytes >= capacity)
        {
            flush();
            const bool ok = file.writeAt (bufferStart, data, bytes);
            bufferStart += static_cast<long long> (bytes);
            return ok;
        }
        if (buffer.size() + bytes > capacity)
            flush();
        const auto* p = static_cast<const char*> (data);
        buffer.insert (buffer.end(), p, p + bytes);
        return file.firstError.isEmpty();
    }

private:
    static constexpr size_t capacity = 1 << 16;
    OutputFile& file;
    std::vector<char> buffer;
    long long bufferStart = 0;
};

std::unique_ptr<OutputFile> OutputFile::create (const juce::File& target, juce::String& error)
{
    const auto base = "." + target.getFileName() + ".part-" + juce::String (static_cast<int> (::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto temporary = target.getSiblingFile (attempt == 0 ? base : base + "-" + juce::String (attempt));
        const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::unique_ptr<OutputFile> (new OutputFile (target, temporary, fd));
        if (errno != EEXIST)
        {
            error = "cannot write " + target.getFullPathName() + ": " + describe (errno);
            return nullptr;
        }
    }
    error = "cannot write " + target.getFullPathName() + ": no free temporary name beside it";
    return nullptr;
}

OutputFile::OutputFile (const juce::File& target, const juce::File& temporary, int descriptor)
    : targetFile (target), temporaryFile (temporary), fd (descriptor)
{
}

OutputFile::~OutputFile()
{
    jassert (! streamOpen); // a stream must not outlive its file
    if (! committed)
        discard();
}

void OutputFile::discard() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    ::unlink (temporaryFile.getFullPathName().toRawUTF8());
}

std::unique_ptr<juce::OutputStream> OutputFile::createStream()
{
    jassert (! streamOpen);
    streamOpen = true;
    return std::make_unique<Stream> (*this);
}

void OutputFile::fail (const juce::String& what, int errorNumber)
{
    if (firstError.isEmpty())
        firstError = what + " " + targetFile.getFullPathName() + ": " + describe (errorNumber);
}

bool OutputFile::writeAt (long long at, const void* data, size_t bytes)
{
    if (firstError.isNotEmpty() || fd < 0)
        return false;
    const auto limit = failAfterBytes.load();
    const auto* p = static_cast<const char*> (data);
    while (bytes > 0)
    {
        if (limit >= 0 && at + static_cast<long long> (bytes) > limit)
        {
            fail ("cannot write", ENOSPC);
            return false;
        }
        const auto n = ::pwrite (fd, p, bytes, static_cast<off_t> (at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            fail ("cannot write", n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        at += n;
        bytes -= static_cast<size_t> (n);
    }
    return true;
}

bool OutputFile::write (const void* data, size_t bytes)
{
    const bool ok = writeAt (position, data, bytes);
    position += static_cast<long long> (bytes);
    return ok;
}

bool OutputFile::commit (juce::String& error)
{
    jassert (! streamOpen && ! committed);
    if (firstError.isEmpty() && ::fsync (fd) != 0)
        fail ("cannot write", errno);
    if (fd >= 0 && ::close (fd) != 0)
        fail ("cannot write", errno);
    fd = -1;
    if (firstError.isEmpty() &&
        ::rename (temporaryFile.getFullPathName().toRawUTF8(), targetFile.getFullPathName().toRawUTF8()) != 0)
        fail ("cannot replace", errno);
    if (firstError.isNotEmpty())
    {
        error = firstError;
        discard();
        return false;
    }
    committed = true;

    // The rename itself is durable only once the directory is on disk.
    const int dir =
        ::open (targetFile.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        ::fsync (dir);
        ::close (dir);
    }
    return true;
}

void OutputFile::failWritesAfterForTesting (long long bytes) noexcept { failAfterBytes.store (bytes); }

bool writeFileAtomically (const juce::File& target, const void* data, size_t bytes, juce::String& error)
{
    auto file = OutputFile::create (target, error);
    if (file == nullptr)
        return false;
    file->write (data, bytes);
    return file->commit (error);
}

bool writeFileAtomically (const juce::File& target, const juce::String& text, juce::String& error)
{
    const char* utf8 = text.toRawUTF8();
    return writeFileAtomically (target, utf8, std::strlen (utf8), error);
}

} // namespace vmcwm::render
