/*
 * Turns the bytes of a saved state into a SavedState or an error message, keeping nothing between
 * calls. readStateAnyForm recognises the form by its first bytes, unwraps a preset and hands a
 * block to readStateBlock, while bare XML it parses itself. Both routes pass through parseGuarded,
 * then a check of the root tag, then decode, and set `ok` only after that.
 */
#include "StateReader.h"

#include "ParameterTable.h"
#include "StateGuard.h"

#include <cmath>
#include <limits>
#include <string_view>

namespace vmcwm
{
namespace
{
    const juce::Identifier stateType ("PARAMETERS"), abType ("AB"), activeId ("active"), indexId ("index"),
        validId ("valid"), uiExpandedId ("uiExpanded"), valueId ("value"), idId ("id"), normalisedId ("normalised");

    // Null data gives an empty view whatever `size` says, so callers can search and slice the
    // result without a null check.
    std::string_view bytesOf (const void* data, std::size_t size)
    {
        return data != nullptr ? std::string_view (static_cast<const char*> (data), size) : std::string_view();
    }

    // The result points into parameterTable itself; null means an ID the table lacks.
    const ParamDef* findParameter (const juce::String& id)
    {
        for (const auto& p : parameterTable)
            if (id == p.id)
                return &p;
        return nullptr;
    }

    // The XML is read only once the guard has passed it; `problem` is then what JUCE's reader says.
    std::unique_ptr<juce::XmlElement> parseGuarded (std::string_view text, juce::String& problem)
    {
        const auto check = stateguard::checkXml (text);
        if (check.problem != nullptr)
        {
            problem = check.problem;
            return {};
        }
        // The cast to int cannot overflow: checkXml has already refused text larger than
        // maxStateBytes, 1 MiB.
        juce::XmlDocument document (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
        auto xml = document.getDocumentElement();
        if (xml == nullptr)
            problem = "does not read";
        return xml;
    }

    // A value past what a float holds would make the conversion to float undefined.
    float toFloat (double value)
    {
        constexpr auto largest = static_cast<double> (std::numeric_limits<float>::max());
        // 1e300 becomes the largest float, about 3.4e38. NaN and the infinities skip the clamp
        // because float can represent them.
        return static_cast<float> (std::isfinite (value) ? juce::jlimit (-largest, largest, value) : value);
    }

    // Has no way to report failure: absent properties fall back to defaults, and the callers must
    // have checked the root tag.
    SavedState decode (const juce::XmlElement& xml)
    {
        SavedState s;
        auto tree = juce::ValueTree::fromXml (xml);
        // Without an AB child this is an invalid tree, which the isValid test below takes as "no
        // slots".
        const auto ab = tree.getChildWithName (abType).createCopy();
        s.uiExpanded = static_cast<bool> (tree.getProperty (uiExpandedId, false));
        // Done before the loop so that AB is not treated as a parameter. Without an AB child it
        // does nothing.
        tree.removeChild (tree.getChildWithName (abType), nullptr);

        // A value that is not a finite number would pass the parameters' own clamping as NaN and
        // silence the engine: it is dropped and the parameter takes its default. The tree finds a
        // parameter's child by its "id" alone, whatever the element is called.
        for (auto child : tree)
        {
            // The normalised value a host set between steps: kept only if it is one.
            if (child.hasProperty (normalisedId))
            {
                const auto set = static_cast<double> (child.getProperty (normalisedId));
                // Written as a negated range test so that NaN, which fails every comparison, is
                // removed along with values such as 1.2.
                if (! (set >= 0.0 && set <= 1.0))
                    child.removeProperty (normalisedId, nullptr);
            }
            if (! child.hasProperty (valueId))
                continue;
            // With a range of 0 to 12, a value of 20 is rewritten as 12 and 5 stays as written. An
            // unknown ID keeps any finite value.
            const auto value = static_cast<double> (child.getProperty (valueId));
            if (! std::isfinite (value))
                child.removeProperty (valueId, nullptr);
            else if (const auto* def = findParameter (child.getProperty (idId).toString()))
                if (value < static_cast<double> (def->start) || value > static_cast<double> (def->end))
                    child.setProperty (
                        valueId, juce::jlimit (static_cast<double> (def->start), static_cast<double> (def->end), value),
                        nullptr);
        }
        s.parameters = tree;

        if (ab.isValid())
        {
            s.hasSlots = true;
            s.activeSlot = juce::jlimit (0, 1, static_cast<int> (ab.getProperty (activeId, 0)));
            for (const auto& child : ab)
            {
                // The clamp keeps the index inside the two-element arrays: 5 becomes 1, and a
                // missing index means slot 0.
                const auto index =
                    static_cast<std::size_t> (juce::jlimit (0, 1, static_cast<int> (child.getProperty (indexId, 0))));
                s.slotGiven[index] = true;
                s.slotValid[index] = static_cast<bool> (child.getProperty (validId, false));
                auto& slot = s.slots[index];
                // If two children name the same slot, the later one replaces the earlier instead
                // of adding to it.
                slot.clear();
                for (int i = 0; i < child.getNumProperties(); ++i)
                {
                    const auto name = child.getPropertyName (i);
                    // Every other attribute is taken as a parameter ID with its value, known to
                    // the table or not.
                    if (name != indexId && name != validId)
                        slot.push_back ({ name.toString(), toFloat (static_cast<double> (child.getProperty (name))) });
                }
            }
        }
        return s;
    }
} // namespace

StateReading readStateBlock (const void* data, std::size_t size, bool refuseCutBlock)
{
    StateReading r;
    const auto block = stateguard::blockText (bytesOf (data, size));
    if (block.problem != nullptr)
        r.error = block.problem;
    else if (refuseCutBlock && block.cutShort)
        r.error = "the state block is cut short";
    else
    {
        juce::String problem;
        const auto xml = parseGuarded (block.xml, problem);
        if (xml == nullptr)
            r.error = "the state block is damaged (its XML " + problem + ")";
        else if (! xml->hasTagName (stateType.toString()))
            r.error = "the state block belongs to another plug-in (root <" + xml->getTagName() + ">)";
        else
        {
            r.state = decode (*xml);
            r.ok = true;
        }
    }
    return r;
}

// `block` is written only on success; after a refusal it still holds what the caller had in it.
StateReading readStateAnyForm (const void* data, std::size_t size, juce::MemoryBlock& block)
{
    StateReading r;
    auto bytes = bytesOf (data, size);
    // Applies to the whole input, a preset's wrapper included, before any of it is searched.
    if (bytes.size() > stateguard::maxStateBytes)
    {
        r.error = "the state is larger than 1 MiB";
        return r;
    }

    // substr stops at the end of the data, so input shorter than four bytes simply fails to match.
    if (bytes.substr (0, 4) == "VST3")
    {
        const auto chunk = stateguard::findComponentChunk (bytes);
        // Must come before the slice below, since substr throws when the offset lies past the end.
        if (chunk.problem != nullptr)
        {
            r.error = chunk.problem;
            return r;
        }
        // Unwrapped once: what the chunk holds must be the block itself.
        bytes = bytes.substr (chunk.offset, chunk.size);
        if (bytes.substr (0, 4) != "VC2!")
        {
            r.error = "the VST3 preset's component state is not a Clearweaver state block";
            return r;
        }
    }

    if (bytes.substr (0, 4) == "VC2!")
    {
        // Passing true makes the length binding: a field claiming 500 bytes of XML with 400
        // present is refused.
        r = readStateBlock (bytes.data(), bytes.size(), true);
        if (r.ok)
            block.replaceAll (bytes.data(), bytes.size()); // with the VST3 wrapper's trailer, if any
        return r;
    }

    // Leading whitespace is skipped only to recognise XML; the parser gets the text untrimmed.
    // Empty or blank input gives npos and falls through to the last error.
    const auto start = bytes.find_first_not_of (" \t\r\n");
    if (start != std::string_view::npos && bytes[start] == '<')
    {
        juce::String problem;
        const auto xml = parseGuarded (bytes, problem);
        if (xml == nullptr)
            r.error = "the state's XML " + problem;
        else if (! xml->hasTagName (stateType.toString()))
            r.error = "the XML is not a Clearweaver state (root <" + xml->getTagName() + ">, not <PARAMETERS>)";
        else
        {
            r.state = decode (*xml);
            r.ok = true;
            // Built from the parsed XML, not the decoded state, so it still has the AB element and
            // the values as they were before clamping.
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        }
        return r;
    }

    r.error = "not a Clearweaver state: expected a VST3 preset, a state block or its XML";
    return r;
}

} // namespace vmcwm
