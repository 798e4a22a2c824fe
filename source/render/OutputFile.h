#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vmcwm::render
{

// A file written under a hidden temporary name beside its target and moved over the target in
// one step only when every byte is on disk: a reader (or a crash, or a full disk) never sees a
// half-written file, and an old file of the same name survives any failure.
//
// Every write is checked; commit() flushes, fsyncs, closes and renames (rename(2) replaces the
// target atomically within a file system), then fsyncs the directory so the new name is durable.
// Without a successful commit the temporary is removed when the object goes.
//
// A target that exists and is not a regular file (a FIFO, a device, /dev/stdout) is never replaced:
// with SpecialTargets::streamInto (reports, plots) it is written into as a stream, sequentially;
// with SpecialTargets::refuse (audio, whose writers seek back to their headers) it is an error.
//
// The temporary is named ".NAME.part-PID" (a long NAME shortened and tagged with a hash, so the name
// stays within the file system's 255 bytes). Creating one first removes the temporaries of the
// same target left by a process that no longer runs (killed, or the machine lost power).
enum class SpecialTargets
{
    refuse,
    streamInto
};

class OutputFile
{
public:
    // Creates the temporary beside `target`; null with `error` set when it cannot be created.
    static std::unique_ptr<OutputFile> create (const juce::File& target, juce::String& error,
                                               SpecialTargets special = SpecialTargets::refuse);
    ~OutputFile();

    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    // A stream into the temporary, for a writer that takes ownership of its stream. It must be
    // destroyed before commit(); it records the first failed write, which commit() reports.
    std::unique_ptr<juce::OutputStream> createStream();

    bool write (const void* data, size_t bytes);
    bool commit (juce::String& error);

    const juce::File& target() const noexcept { return targetFile; }
    // The file being written: the temporary, or the target itself when streaming into it.
    const juce::File& temporary() const noexcept { return temporaryFile; }
    bool streaming() const noexcept { return streamingTarget; }

    // The temporary's name for `target` without the ".part-PID" suffix: ".NAME", or for a long NAME
    // its first bytes, '~' and a hash of the whole name.
    static juce::String temporaryStem (const juce::File& target);

    // Tests only: every write past this many bytes fails as a full disk does (ENOSPC); -1 is off.
    static void failWritesAfterForTesting (long long bytes) noexcept;

private:
    OutputFile (const juce::File& target, const juce::File& temporary, int descriptor, bool streaming);
    class Stream;
    bool writeAt (long long position, const void* data, size_t bytes);
    void fail (const juce::String& what, int errorNumber);
    void discard() noexcept;

    juce::File targetFile, temporaryFile;
    int fd = -1;
    long long position = 0;
    long long streamedBytes = 0; // written so far into a streamed target, which cannot seek
    juce::String firstError;
    bool streamOpen = false, committed = false, streamingTarget = false;
};

// Writes `bytes` to `target` through an OutputFile: the old file stays unless this succeeds.
bool writeFileAtomically (const juce::File& target, const void* data, size_t bytes, juce::String& error,
                          SpecialTargets special = SpecialTargets::refuse);
bool writeFileAtomically (const juce::File& target, const juce::String& text, juce::String& error,
                          SpecialTargets special = SpecialTargets::refuse);

} // namespace vmcwm::render
