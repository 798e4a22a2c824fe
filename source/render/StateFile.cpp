#include "StateFile.h"

#include "StateGuard.h"
#include "StateReader.h"

namespace vmcwm::render
{

StateLoad parseState (const juce::MemoryBlock& bytes)
{
    StateLoad r;
    const auto reading = readStateAnyForm (bytes.getData(), bytes.getSize(), r.block);
    r.ok = reading.ok;
    r.error = reading.error;
    if (! r.ok)
        r.block.reset();
    return r;
}

StateLoad loadStateFile (const juce::File& file)
{
    StateLoad r;
    juce::MemoryBlock bytes;
    juce::FileInputStream in (file);
    const bool readable = ! file.isDirectory() && in.openedOk();
    // One byte past the limit is enough to refuse a larger file, however large (or endless) it is.
    if (readable)
        in.readIntoMemoryBlock (bytes, static_cast<ssize_t> (stateguard::maxStateBytes + 1));
    if (! readable || in.getStatus().failed())
    {
        r.error = "cannot read " + file.getFullPathName();
        return r;
    }
    r = parseState (bytes);
    if (! r.ok)
        r.error = file.getFullPathName() + ": " + r.error;
    return r;
}

} // namespace vmcwm::render
