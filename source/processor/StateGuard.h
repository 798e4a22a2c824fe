#pragma once

// Checks on a saved state's raw bytes, made before anything is built from them: JUCE's XML reader
// recurses once per nesting level and its value tree grows quadratically with nesting and with the
// number of attributes of one element, so a hostile state could overflow the stack or hang the host.
// Free of JUCE, so that a fuzzer can drive it on its own.

#include <cstddef>
#include <string_view>

namespace vmcwm::stateguard
{

// Far above any real state: ours is a few KB.
inline constexpr std::size_t maxStateBytes = std::size_t { 1 } << 20;
// Ours nests three deep (PARAMETERS, AB, SLOT).
inline constexpr int maxXmlDepth = 32;
// Elements plus attributes; ours has fewer than 200.
inline constexpr int maxXmlNames = 8192;

struct XmlCheck
{
    const char* problem = nullptr; // null: fit for JUCE's reader; else a phrase that follows "its XML"
    int depth = 0;                 // deepest element nesting reached
    int names = 0;                 // elements and attributes seen
};

// Reads `text` as JUCE's XmlDocument would (the text ends at its first zero byte, as the string
// JUCE parses does) and refuses it when it is larger than maxStateBytes, is not well-formed UTF-8,
// declares a document type, uses an entity other than the five predefined ones or a character
// number, nests deeper than maxXmlDepth, has more than maxXmlNames names, or has a character
// outside ASCII inside markup. What passes cannot make JUCE's reader recurse deeper than `depth`.
XmlCheck checkXml (std::string_view text) noexcept;

struct BlockText
{
    const char* problem = nullptr;
    std::string_view xml;  // the text JUCE's getXmlFromBinary would parse
    bool cutShort = false; // the length field claims more than the block holds
};

// The plug-in's state block: "VC2!", a little-endian 32-bit length, the XML, a zero byte. A length
// beyond the data leaves the text that is there, as AudioProcessor::getXmlFromBinary reads it.
BlockText blockText (std::string_view block) noexcept;

struct Chunk
{
    const char* problem = nullptr;
    std::size_t offset = 0, size = 0;
};

// The component state ("Comp" chunk) of a VST3 preset file: "VST3", version, a 32-character class
// ID and the chunk list's offset; the list is "List", a count and per chunk an ID, offset and size.
Chunk findComponentChunk (std::string_view preset) noexcept;

} // namespace vmcwm::stateguard
