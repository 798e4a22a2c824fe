/*
 * Writes bytes to a temporary beside the target and renames it into place, or sends them straight
 * into a FIFO or device. The calls run create(), then write() or a stream from createStream(),
 * then commit(); the stream must be gone before commit(). Both ways of writing end in writeAt(),
 * which keeps the first error and refuses further writes, so a caller may ignore single results
 * and rely on commit(). An object destroyed without a successful commit removes its temporary.
 */
#include "OutputFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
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
    // Shared by all OutputFiles of the process; a negative value means no limit.
    std::atomic<long long> failAfterBytes { -1 };

    juce::String describe (int errorNumber) { return std::strerror (errorNumber); }

    constexpr std::size_t maximumNameBytes = 255; // NAME_MAX of every file system we write to
    // ".part-" + a pid (at most 10 digits) + "-NN" for a retry.
    constexpr std::size_t suffixBytes = 6 + 10 + 3;

    // 32-bit FNV-1a over the bytes up to the terminating zero. It tells apart long names that
    // share the part temporaryStem() keeps.
    std::uint32_t fnv1a (const char* text)
    {
        std::uint32_t h = 2166136261u;
        for (; *text != 0; ++text)
            h = (h ^ static_cast<unsigned char> (*text)) * 16777619u;
        return h;
    }

    // Whether `name` is `stem` + ".part-PID" or ".part-PID-N"; the PID when it is.
    bool parseTemporaryName (const char* name, const std::string& stem, long& pid)
    {
        // The whole rest of the name must fit the pattern. For the stem ".a", ".a.part-12-3" gives
        // 12, while ".a.part-5.part-77", a temporary of the target "a.part-5", is rejected at the
        // dot after the 5.
        const auto prefix = stem + ".part-";
        if (std::strncmp (name, prefix.c_str(), prefix.size()) != 0)
            return false;
        const char* p = name + prefix.size();
        char* end = nullptr;
        // strtol would skip white space and accept a sign, so the first character must be a digit.
        if (*p < '0' || *p > '9')
            return false;
        pid = std::strtol (p, &end, 10);
        if (*end == '-')
        {
            const char* n = end + 1;
            if (*n < '0' || *n > '9')
                return false;
            std::strtol (n, &end, 10);
        }
        // kill() takes zero and negative numbers as process groups, so only a positive PID may
        // reach the caller.
        return *end == 0 && pid > 0;
    }

    // Temporaries of this target whose writer has gone: a process killed outright (or a power cut)
    // leaves its ".NAME.part-PID" behind; a live writer's, this process's included, stays.
    void sweepStaleTemporaries (const juce::File& target, const juce::String& stem)
    {
        const auto directory = target.getParentDirectory().getFullPathName();
        DIR* d = ::opendir (directory.toRawUTF8());
        // Sweeping is best effort: if the directory cannot be read, create() goes on and reports
        // its own error when it cannot open the temporary.
        if (d == nullptr)
            return;
        const auto stemText = stem.toStdString();
        const long self = static_cast<long> (::getpid());
        while (const dirent* entry = ::readdir (d))
        {
            long pid = 0;
            if (! parseTemporaryName (entry->d_name, stemText, pid) || pid == self)
                continue;
            // Signal 0 only asks whether the process exists. Success or EPERM means it does, so
            // ESRCH alone marks the file as stale. A PID since reused by another process keeps the
            // file until a later sweep.
            if (::kill (static_cast<pid_t> (pid), 0) == 0 || errno != ESRCH)
                continue;
            const auto path = directory + "/" + entry->d_name;
            struct stat st;
            // lstat does not follow links, so a symbolic link or a directory with a matching name
            // is left alone.
            if (::lstat (path.toRawUTF8(), &st) == 0 && S_ISREG (st.st_mode))
                ::unlink (path.toRawUTF8());
        }
        ::closedir (d);
    }
} // namespace

juce::String OutputFile::temporaryStem (const juce::File& target)
{
    const auto name = target.getFileName();
    const std::string utf8 = name.toStdString();
    // The dot, the name and the 19 suffix bytes must fit into 255, so names of up to 235 bytes are
    // used whole. Longer ones keep at most 226: 1 + 226 + 9 + 19 = 255.
    if (1 + utf8.size() + suffixBytes <= maximumNameBytes)
        return "." + name;
    // Keep whole UTF-8 characters: cut before a continuation byte.
    std::size_t keep = maximumNameBytes - suffixBytes - 1 - 9; // '.', then '~' and 8 hex digits
    while (keep > 0 && (static_cast<unsigned char> (utf8[keep]) & 0xC0) == 0x80)
        --keep;
    return "." + juce::String::fromUTF8 (utf8.data(), static_cast<int> (keep)) + "~" +
           juce::String::toHexString (static_cast<juce::int64> (fnv1a (utf8.c_str()))).paddedLeft ('0', 8);
}

// Buffers a writer's small writes (headers, frames) into large ones; a seek writes the buffer out
// first, so the writer may come back to patch its header.
class OutputFile::Stream : public juce::OutputStream
{
public:
    // The buffered bytes belong at file offset bufferStart onwards. The buffer never outgrows the
    // reserved capacity, because write() flushes first or bypasses it.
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
        // Advances even after a failed write, so getPosition() stays consistent for the writer;
        // the failure itself is kept in the file's firstError.
        bufferStart += static_cast<long long> (buffer.size());
        buffer.clear();
    }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        // The pending bytes belong to the old position and must go out before bufferStart changes.
        // The seek itself touches no file: on a streamed target a jump shows up as an error at the
        // next write.
        flush();
        bufferStart = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return bufferStart + static_cast<long long> (buffer.size()); }

    bool write (const void* data, size_t bytes) override
    {
        // A block of 64 KiB or more goes straight to the file, after the older buffered bytes so
        // that the order holds.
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
        // True means only that nothing has failed so far; an error in the bytes just buffered
        // appears at a later flush and in commit().
        return file.firstError.isEmpty();
    }

private:
    static constexpr size_t capacity = 1 << 16;
    OutputFile& file;
    std::vector<char> buffer;
    long long bufferStart = 0;
};

std::unique_ptr<OutputFile> OutputFile::create (const juce::File& target, juce::String& error, SpecialTargets special)
{
    // stat follows links, so a path such as /dev/stdout is judged by what it leads to. A failing
    // stat falls through to the temporary, whose open then reports a missing or unwritable
    // directory.
    struct stat st;
    if (::stat (target.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode))
    {
        if (S_ISDIR (st.st_mode))
        {
            error = "cannot write " + target.getFullPathName() + ": it is a directory";
            return nullptr;
        }
        if (special == SpecialTargets::refuse)
        {
            error = "cannot write " + target.getFullPathName() +
                    ": it is not a regular file (a FIFO or a device); audio is written to regular files only";
            return nullptr;
        }
        // Without O_CREAT or O_TRUNC, as the target exists already. Opening a FIFO this way waits
        // until it has a reader.
        const int fd = ::open (target.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
        {
            error = "cannot write " + target.getFullPathName() + ": " + describe (errno);
            return nullptr;
        }
        return std::unique_ptr<OutputFile> (new OutputFile (target, target, fd, true));
    }

    const auto stem = temporaryStem (target);
    sweepStaleTemporaries (target, stem);
    const auto base = stem + ".part-" + juce::String (static_cast<int> (::getpid()));
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto temporary = target.getSiblingFile (attempt == 0 ? base : base + "-" + juce::String (attempt));
        // O_EXCL makes the open fail if the name exists, so two writers of one target in this
        // process get separate files: the second moves on to "-1", up to "-99", which is the most
        // suffixBytes allows for.
        const int fd = ::open (temporary.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::unique_ptr<OutputFile> (new OutputFile (target, temporary, fd, false));
        if (errno != EEXIST)
        {
            error = "cannot write " + target.getFullPathName() + ": " + describe (errno);
            return nullptr;
        }
    }
    error = "cannot write " + target.getFullPathName() + ": no free temporary name beside it";
    return nullptr;
}

OutputFile::OutputFile (const juce::File& target, const juce::File& temporary, int descriptor, bool streaming)
    : targetFile (target), temporaryFile (temporary), fd (descriptor), streamingTarget (streaming)
{
}

OutputFile::~OutputFile()
{
    jassert (! streamOpen); // a stream must not outlive its file
    if (! committed)
        discard();
}

// Can run twice, from a failed commit() and then from the destructor; resetting fd keeps the
// descriptor from being closed again, by when its number may belong to another file.
void OutputFile::discard() noexcept
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (! streamingTarget) // never the FIFO or device itself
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
    // Later failures often just follow from the first, so the first one is kept.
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
        // The limit applies to the end offset, not to a running total: with a limit of 1000, 200
        // bytes at offset 900 are refused whole.
        if (limit >= 0 && at + static_cast<long long> (bytes) > limit)
        {
            fail ("cannot write", ENOSPC);
            return false;
        }
        if (streamingTarget && at != streamedBytes)
        {
            fail ("cannot seek in", ESPIPE);
            return false;
        }
        // pwrite takes its own offset, so a header can be patched after later data was written.
        // Both calls may write fewer bytes than asked, and the loop then continues with the rest.
        const auto n = streamingTarget ? ::write (fd, p, bytes) : ::pwrite (fd, p, bytes, static_cast<off_t> (at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A result of 0 sets no errno, so it is reported as a full disk instead of being
            // retried without end.
            fail ("cannot write", n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        at += n;
        bytes -= static_cast<size_t> (n);
        if (streamingTarget)
            streamedBytes = at;
    }
    return true;
}

// Keeps its own position, separate from a Stream's. Both begin at 0, so using both on one file
// would overwrite data.
bool OutputFile::write (const void* data, size_t bytes)
{
    const bool ok = writeAt (position, data, bytes);
    position += static_cast<long long> (bytes);
    return ok;
}

bool OutputFile::commit (juce::String& error)
{
    jassert (! streamOpen && ! committed);
    if (streamingTarget)
    {
        // Bytes already sent cannot be taken back, so there is nothing to rename or remove;
        // closing can still reveal an error.
        if (::close (fd) != 0)
            fail ("cannot write", errno);
        fd = -1;
        committed = firstError.isEmpty();
        if (! committed)
            error = firstError;
        return committed;
    }
    // The data must be on disk before the rename, or a crash could leave the new name on
    // incomplete contents. After an earlier error the sync and the rename are skipped, but the
    // descriptor is still closed.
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
    // From here the destructor leaves the file alone. The directory sync below cannot change the
    // result, since the target has already been replaced.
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

bool writeFileAtomically (const juce::File& target, const void* data, size_t bytes, juce::String& error,
                          SpecialTargets special)
{
    auto file = OutputFile::create (target, error, special);
    if (file == nullptr)
        return false;
    // The result can be ignored because commit() fails with the same first error.
    file->write (data, bytes);
    return file->commit (error);
}

bool writeFileAtomically (const juce::File& target, const juce::String& text, juce::String& error,
                          SpecialTargets special)
{
    const char* utf8 = text.toRawUTF8();
    return writeFileAtomically (target, utf8, std::strlen (utf8), error, special);
}

} // namespace vmcwm::render
