// A saved state in each form a user or host can hand over (VST3 preset, state block, XML text), on
// arbitrary bytes: the checks must stay inside the bytes, and whatever they let through must be
// read by JUCE's XML reader without running out of stack or time.

#include "StateGuard.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace
{
void readXml (std::string_view text)
{
    const auto check = vmcwm::stateguard::checkXml (text);
    if (check.problem != nullptr)
        return;
    if (check.depth > vmcwm::stateguard::maxXmlDepth || check.names > vmcwm::stateguard::maxXmlNames)
        __builtin_trap();
    juce::XmlDocument::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
}

bool inside (std::string_view part, std::string_view whole)
{
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void readBlock (std::string_view block)
{
    const auto text = vmcwm::stateguard::blockText (block);
    if (text.problem != nullptr)
        return;
    if (! inside (text.xml, block))
        __builtin_trap();
    readXml (text.xml);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const unsigned char* data, std::size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    if (const auto chunk = vmcwm::stateguard::findComponentChunk (bytes); chunk.problem == nullptr)
    {
        if (chunk.offset > bytes.size() || chunk.size > bytes.size() - chunk.offset)
            __builtin_trap();
        readBlock (bytes.substr (chunk.offset, chunk.size));
    }
    readBlock (bytes);
    readXml (bytes);
    return 0;
}
