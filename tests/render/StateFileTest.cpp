// Saved plug-in states in the forms a user has them: the block, a VST3 preset, the XML text.

#include "StateFile.h"
#include "RenderTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace
{
using namespace vmcwm::render;

// The threshold of 9 is the value restoredThreshold looks for after a round trip.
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
    // The header takes 4 + 4 + 32 + 8 = 48 bytes and the controller data 4, so a component of 100
    // bytes puts the list at 152.
    const juce::int64 listOffset = 48 + static_cast<juce::int64> (component.getSize()) + 4;
    out.writeInt64 (listOffset);
    out.write (component.getData(), component.getSize());
    out.write ("ctrl", 4); // a controller chunk's data
    out.write ("List", 4);
    out.writeInt (2);
    out.write ("Cont", 4);
    out.writeInt64 (48 + static_cast<juce::int64> (component.getSize()));
    out.writeInt64 (4);
    // This entry must stay last, because withComponentChunkAt patches the final 16 bytes. Each
    // entry has 20 bytes, which makes the whole list 48.
    out.write ("Comp", 4);
    out.writeInt64 (48);
    out.writeInt64 (static_cast<juce::int64> (component.getSize()));
    return out.getMemoryBlock();
}

// The preset's component chunk entry (the last in its list) pointed elsewhere.
juce::MemoryBlock withComponentChunkAt (juce::MemoryBlock preset, juce::uint64 offset, juce::uint64 size)
{
    // `preset` is a copy, so the caller's block stays intact. Its last 16 bytes are the
    // component's offset and size, 8 bytes each.
    auto* end = static_cast<char*> (preset.getData()) + preset.getSize();
    for (auto [at, value] : { std::pair { end - 16, offset }, std::pair { end - 8, size } })
    {
        // Preset numbers are little-endian, and memcpy is used because the position need not be
        // aligned for a 64-bit write.
        const auto le = juce::ByteOrder::swapIfBigEndian (value);
        std::memcpy (at, &le, sizeof le);
    }
    return preset;
}

// `levels` counts the elements below the root. At 60 000 levels the text has 12 + 60 000 * 7 + 13
// = 420 025 bytes, under the 1 MiB limit, so it is the depth that gets it refused.
std::string nestedXml (int levels)
{
    std::string s = "<PARAMETERS>";
    for (int i = 0; i < levels; ++i)
        s += "<x>";
    for (int i = 0; i < levels; ++i)
        s += "</x>";
    return s + "</PARAMETERS>";
}

juce::MemoryBlock bytesOf (const std::string& s) { return juce::MemoryBlock (s.data(), s.size()); }

// A new processor is used each time, so a value set elsewhere cannot carry over into the result.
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
    // The size comes from the array, since the leading zeros would end a C string at once; it
    // includes the literal's closing zero.
    wrapped.append (trailer, sizeof trailer);
    r = parseState (vstPreset (wrapped));
    ASSERT_TRUE (r.ok) << r.error;
    // The component chunk comes back whole, trailer included, and the next check shows that the
    // processor still restores from it.
    EXPECT_EQ (r.block, wrapped);
    EXPECT_FLOAT_EQ (restoredThreshold (r.block), 9.0f);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock text;
    text.append (xml->toString().toRawUTF8(), xml->toString().getNumBytesAsUTF8());
    r = parseState (text);
    ASSERT_TRUE (r.ok) << r.error;
    // Checked by the restored value and not by bytes, since the input here was text and not a
    // block.
    EXPECT_FLOAT_EQ (restoredThreshold (r.block), 9.0f);
}

TEST (StateFile, RefusesWhatIsNotAClearweaverState)
{
    const auto block = savedState();
    // `part` names the case in the trace and is also the text its error must contain, so a refusal
    // for another reason fails.
    const auto expectRefused = [] (const juce::MemoryBlock& bytes, const char* part)
    {
        SCOPED_TRACE (part);
        const auto r = parseState (bytes);
        EXPECT_FALSE (r.ok);
        EXPECT_TRUE (r.error.contains (part)) << r.error;
    };

    expectRefused (juce::MemoryBlock ("hello", 5), "not a Clearweaver state");
    expectRefused (juce::MemoryBlock ("<OTHER a=\"1\"/>", 14), "not a Clearweaver state");
    expectRefused (juce::MemoryBlock ("<?xml version=\"1.0\"?>", 21), "does not read");

    // The header survives and still gives the full text length, which the remaining half cannot
    // supply.
    juce::MemoryBlock cut (block.getData(), block.getSize() / 2);
    expectRefused (cut, "cut short");

    juce::MemoryBlock other;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SOMETHING"), other);
    expectRefused (other, "another plug-in");

    auto preset = vstPreset (block);
    // Forty bytes end inside the 48-byte header.
    expectRefused (juce::MemoryBlock (preset.getData(), 40), "too short");
    // Removes the component's 20-byte entry and half of the controller's, leaving the start of the
    // list in place.
    expectRefused (juce::MemoryBlock (preset.getData(), preset.getSize() - 30), "no component state");
    // Removes the 48-byte list and 2 bytes before it, so the header's list offset points past the
    // end.
    expectRefused (juce::MemoryBlock (preset.getData(), preset.getSize() - 50), "no chunk list");
}

TEST (StateFile, RefusesHostileStatesWithoutFollowingThem)
{
    const auto preset = vstPreset (savedState());
    // A binary block built by hand: magic, text length, text, closing zero. The inner scope
    // matters, because the stream trims the block to its final size when destroyed.
    juce::MemoryBlock deepBlock;
    {
        const auto xml = nestedXml (60000);
        juce::MemoryOutputStream out (deepBlock, false);
        out.write ("VC2!", 4);
        out.writeInt (static_cast<int> (xml.size()));
        out.write (xml.data(), xml.size());
        out.writeByte (0);
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* part;
    };
    // The two offset cases defeat a plain sum. 0x7fffffffffffffff is the largest signed 64-bit
    // value, so adding 2 overflows it, and 48 + (2^64 - 1) wraps to 47, which would seem to lie
    // within the file. The text cases should be refused by their own check, so each names the
    // message it expects.
    const Case cases[] = {
        // Followed, this chunk recursed until the stack overflowed.
        { "a preset whose component chunk is the whole file", withComponentChunkAt (preset, 0, preset.getSize()),
          "not a Clearweaver state block" },
        { "a chunk offset whose sum with the size overflows", withComponentChunkAt (preset, 0x7fffffffffffffffu, 2),
          "outside the file" },
        { "a chunk size that wraps", withComponentChunkAt (preset, 48, ~juce::uint64 {}), "outside the file" },
        { "XML 60 000 levels deep", bytesOf (nestedXml (60000)), "nests deeper than 32 levels" },
        { "a block 60 000 levels deep", deepBlock, "nests deeper than 32 levels" },
        { "an instruction before text in an element", bytesOf ("<PARAMETERS><?pi?>text</PARAMETERS>"),
          "processing instruction" },
        { "an entity that refers to itself",
          bytesOf ("<!DOCTYPE PARAMETERS [<!ENTITY e \"&e;\">]><PARAMETERS x=\"&e;\"/>"), "document type" },
        { "2 MiB", bytesOf ("<PARAMETERS x=\"" + std::string (2 << 20, 'x') + "\"/>"), "larger than 1 MiB" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = parseState (c.bytes);
        EXPECT_FALSE (r.ok);
        EXPECT_TRUE (r.error.contains (c.part)) << r.error;
        // A refused state must not hand back bytes that a caller could load.
        EXPECT_EQ (r.block.getSize(), 0u);
    }
}

class StateFileOnDisk : public test::TempDirTest
{
};

TEST_F (StateFileOnDisk, AFileLargerThanAnyStateIsRefusedWithoutBeingReadInFull)
{
    // 5 GB that occupy no disk (a sparse file), and an endless one.
    const auto big = file ("big.vstpreset");
    // Creates the file; the temporary stream closes at the end of the statement, before the
    // resize.
    std::ofstream (big.getFullPathName().toStdString()).put ('V');
    std::error_code error;
    std::filesystem::resize_file (big.getFullPathName().toStdString(), 5'000'000'000u, error);
    if (error)
        GTEST_SKIP() << "no sparse file here: " << error.message();

    // The device gives no useful length, so refusing it depends on a limit while reading, whereas
    // the sparse file has a true size of 5 GB.
    for (const auto& f : { big, juce::File ("/dev/zero") })
    {
        const auto r = loadStateFile (f);
        EXPECT_FALSE (r.ok);
        EXPECT_TRUE (r.error.startsWith (f.getFullPathName() + ": ")) << r.error;
        EXPECT_TRUE (r.error.contains ("larger than 1 MiB")) << r.error;
    }
}

TEST_F (StateFileOnDisk, TheRendererExitsWith2NamingARefusedStateFile)
{
    // The audio is valid, so the exit code can be put down to the state file.
    test::writeAudio (file ("in.wav"), test::music (2, 4410, 44100.0), 44100.0, 16);
    ASSERT_TRUE (file ("deep.xml").replaceWithText (nestedXml (60000)));
    const auto run = test::runRenderer ({ "in.wav", "--state", "deep.xml" }, dir);
    EXPECT_EQ (run.exitCode, 2) << run.output;
    // The state was given by a relative name, yet the message must show the full path.
    EXPECT_TRUE (run.output.contains (file ("deep.xml").getFullPathName())) << run.output;
    EXPECT_TRUE (run.output.contains ("nests deeper than 32 levels")) << run.output;
    // The refusal has to leave no rendered file beside the input.
    EXPECT_FALSE (file ("in.clearweaver.wav").exists());
}

} // namespace
