// Saved plug-in states in the forms a user has them: the block, a VST3 preset, the XML text.

#include "RenderTestSupport.h"
#include "StateFile.h"

#include <gtest/gtest.h>

namespace
{
using namespace vmcwm::render;

juce::MemoryBlock savedState()
{
    VerimountClearweaverMasteringProcessor p;
    test::setPlain (p, "gridThreshold", 9.0f);
    test::setPlain (p, "lpfSlope", 0.0f);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A VST3 preset file as the VST3 SDK lays it out: header (magic, version, class ID, list offset),
// the chunks' data, then the chunk list.
juce::MemoryBlock vstPreset (const juce::MemoryBlock& component)
{
    juce::MemoryOutputStream out;
    out.write ("VST3", 4);
    out.writeInt (1);
    out.write ("ABCDEF0123456789ABCDEF0123456789", 32);
    const juce::int64 listOffset = 48 + static_cast<juce::int64> (component.getSize()) + 4;
    out.writeInt64 (listOffset);
    out.write (component.getData(), component.getSize());
    out.write ("ctrl", 4); // a controller chunk's data
    out.write ("List", 4);
    out.writeInt (2);
    out.write ("Cont", 4);
    out.writeInt64 (48 + static_cast<juce::int64> (component.getSize()));
    out.writeInt64 (4);
    out.write ("Comp", 4);
    out.writeInt64 (48);
    out.writeInt64 (static_cast<juce::int64> (component.getSize()));
    return out.getMemoryBlock();
}

float restoredThreshold (const juce::MemoryBlock& block)
{
    VerimountClearweaverMasteringProcessor p;
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    return p.parameters.getRawParameterValue ("gridThreshold")->load();
}

TEST (StateFile, ReadsTheBlockTheVst3PresetAndTheXml)
{
    const auto block = savedState();

    auto r = parseState (block);
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.block, block);

    // What the VST3 wrapper stores: the block, then its own trailer.
    juce::MemoryBlock wrapped (block);
    const char trailer[] = "\0\0\0\0\0\0\0\0private-dataJUCEPrivateData";
    wrapped.append (trailer, sizeof trailer);
    r = parseState (vstPreset (wrapped));
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_EQ (r.block, wrapped);
    EXPECT_FLOAT_EQ (restoredThreshold (r.block), 9.0f);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock text;
    text.append (xml->toString().toRawUTF8(), xml->toString().getNumBytesAsUTF8());
    r = parseState (text);
    ASSERT_TRUE (r.ok) << r.error;
    EXPECT_FLOAT_EQ (restoredThreshold (r.block), 9.0f);
}

TEST (StateFile, RefusesWhatIsNotAClearweaverState)
{
    const auto block = savedState();
    const auto expectRefused = [] (const juce::MemoryBlock& bytes, const char* part) {
        SCOPED_TRACE (part);
        const auto r = parseState (bytes);
        EXPECT_FALSE (r.ok);
        EXPECT_TRUE (r.error.contains (part)) << r.error;
    };

    expectRefused (juce::MemoryBlock ("hello", 5), "not a Clearweaver state");
    expectRefused (juce::MemoryBlock ("<OTHER a=\"1\"/>", 14), "not a Clearweaver state");
    expectRefused (juce::MemoryBlock ("<?xml version=\"1.0\"?>", 21), "does not read");

    juce::MemoryBlock cut (block.getData(), block.getSize() / 2);
    expectRefused (cut, "cut short");

    juce::MemoryBlock other;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING"), other);
    expectRefused (other, "another plug-in");

    auto preset = vstPreset (block);
    expectRefused (juce::MemoryBlock (preset.getData(), 40), "too short");
    expectRefused (juce::MemoryBlock (preset.getData(), preset.getSize() - 30), "no component state");
    expectRefused (juce::MemoryBlock (preset.getData(), preset.getSize() - 50), "no chunk list");
}

} // namespace
