#include "StateFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstring>

namespace vmcwm::render
{
namespace
{
const juce::String stateType ("PARAMETERS");

bool startsWith (const juce::MemoryBlock& bytes, const char* magic)
{
    const auto n = std::strlen (magic);
    return bytes.getSize() >= n && std::memcmp (bytes.getData(), magic, n) == 0;
}

juce::int64 readInt64 (const juce::MemoryBlock& bytes, std::size_t at)
{
    juce::int64 v = 0;
    std::memcpy (&v, static_cast<const char*> (bytes.getData()) + at, sizeof v);
    return static_cast<juce::int64> (juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint64> (v)));
}

juce::int32 readInt32 (const juce::MemoryBlock& bytes, std::size_t at)
{
    juce::int32 v = 0;
    std::memcpy (&v, static_cast<const char*> (bytes.getData()) + at, sizeof v);
    return static_cast<juce::int32> (juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (v)));
}

// A VST3 preset: "VST3", version, 32-character class ID, offset of the chunk list; the list is
// "List", a count, and per chunk a four-character ID, offset and size. "Comp" is the component's state.
StateLoad componentChunk (const juce::MemoryBlock& bytes)
{
    StateLoad r;
    constexpr std::size_t headerSize = 48, entrySize = 20;
    const auto size = bytes.getSize();
    if (size < headerSize)
    {
        r.error = "the VST3 preset is too short";
        return r;
    }
    const auto listOffset = readInt64 (bytes, 40);
    if (listOffset < static_cast<juce::int64> (headerSize) || static_cast<std::size_t> (listOffset) + 8 > size
        || std::memcmp (static_cast<const char*> (bytes.getData()) + listOffset, "List", 4) != 0)
    {
        r.error = "the VST3 preset has no chunk list";
        return r;
    }
    const auto list = static_cast<std::size_t> (listOffset);
    const auto count = readInt32 (bytes, list + 4);
    for (juce::int32 i = 0; i >= 0 && i < count; ++i)
    {
        const auto entry = list + 8 + static_cast<std::size_t> (i) * entrySize;
        if (entry + entrySize > size)
            break;
        if (std::memcmp (static_cast<const char*> (bytes.getData()) + entry, "Comp", 4) != 0)
            continue;
        const auto offset = readInt64 (bytes, entry + 4), length = readInt64 (bytes, entry + 12);
        if (offset < 0 || length <= 0 || static_cast<std::size_t> (offset + length) > size)
            break;
        r.ok = true;
        r.block = juce::MemoryBlock (static_cast<const char*> (bytes.getData()) + offset, static_cast<std::size_t> (length));
        return r;
    }
    r.error = "the VST3 preset holds no component state";
    return r;
}
} // namespace

StateLoad parseState (const juce::MemoryBlock& bytes)
{
    StateLoad r;
    if (startsWith (bytes, "VST3"))
    {
        r = componentChunk (bytes);
        if (! r.ok)
            return r;
        return parseState (r.block);
    }

    if (startsWith (bytes, "VC2!"))
    {
        // The block's own length field: the plug-in would read whatever part of a cut block parses.
        if (bytes.getSize() < 8
            || static_cast<std::size_t> (static_cast<juce::uint32> (readInt32 (bytes, 4))) + 8 > bytes.getSize())
        {
            r.error = "the state block is cut short";
            return r;
        }
        const auto xml = juce::AudioProcessor::getXmlFromBinary (bytes.getData(), static_cast<int> (bytes.getSize()));
        if (xml == nullptr)
            r.error = "the state block is damaged (its XML does not read)";
        else if (! xml->hasTagName (stateType))
            r.error = "the state block belongs to another plug-in (root <" + xml->getTagName() + ">)";
        else
        {
            r.ok = true;
            r.block = bytes;
        }
        return r;
    }

    const auto text = bytes.toString().trimStart();
    if (text.startsWithChar ('<'))
    {
        const auto xml = juce::parseXML (text);
        if (xml == nullptr)
            r.error = "the state's XML does not read";
        else if (! xml->hasTagName (stateType))
            r.error = "the XML is not a Clearweaver state (root <" + xml->getTagName() + ">, not <PARAMETERS>)";
        else
        {
            r.ok = true;
            juce::AudioProcessor::copyXmlToBinary (*xml, r.block);
        }
        return r;
    }

    r.error = "not a Clearweaver state: expected a VST3 preset, a state block or its XML";
    return r;
}

StateLoad loadStateFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
    {
        StateLoad r;
        r.error = "cannot read " + file.getFullPathName();
        return r;
    }
    auto r = parseState (bytes);
    if (! r.ok)
        r.error = file.getFullPathName() + ": " + r.error;
    return r;
}

} // namespace vmcwm::render
