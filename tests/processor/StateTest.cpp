#include "FactoryPresets.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"
#include "StateReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

using namespace vmcwm;

namespace
{

juce::MemoryBlock saved (VerimountClearweaverMasteringProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

void restore (VerimountClearweaverMasteringProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

float raw (VerimountClearweaverMasteringProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

// Everything a restore may touch, for "nothing changed" comparisons.
struct Snapshot
{
    std::vector<float> values;
    std::array<std::vector<std::pair<juce::String, float>>, 2> slots;
    std::array<bool, 2> valid;
    int active;
    bool uiExpanded;
    int lastPresetIndex;

    explicit Snapshot (VerimountClearweaverMasteringProcessor& p)
    {
        for (auto* param : p.getParameters())
            values.push_back (param->getValue());
        for (std::size_t s = 0; s < 2; ++s)
            for (const auto& e : p.abSlots.slots[s])
                slots[s].emplace_back (e.paramId, e.value);
        valid = p.abSlots.valid;
        active = p.abSlots.active;
        uiExpanded = p.uiExpanded;
        lastPresetIndex = p.lastPresetIndex;
    }

    // Slot values may hold NaN from a damaged state; compare them bit for bit.
    static bool same (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

    bool operator== (const Snapshot& o) const
    {
        for (std::size_t s = 0; s < 2; ++s)
        {
            if (slots[s].size() != o.slots[s].size())
                return false;
            for (std::size_t i = 0; i < slots[s].size(); ++i)
                if (slots[s][i].first != o.slots[s][i].first || ! same (slots[s][i].second, o.slots[s][i].second))
                    return false;
        }
        return values == o.values && valid == o.valid && active == o.active && uiExpanded == o.uiExpanded &&
               lastPresetIndex == o.lastPresetIndex;
    }
};

// A processor with non-default parameters, B visited and the detail view on.
void makeInteresting (VerimountClearweaverMasteringProcessor& p)
{
    p.setParameterPlain ("gridThreshold", 7.5f);
    p.setParameterPlain ("lpfSlope", 0.0f);
    p.abSlots.select (1, p.parameters);
    p.setParameterPlain ("deEssFreq", 8123.0f);
    p.setParameterPlain ("bypass", 1.0f);
    p.uiExpanded = true;
}

// A state block around `xml`: "VC2!", little-endian length, the text, a zero byte.
juce::MemoryBlock blockOf (const std::string& xml)
{
    juce::MemoryOutputStream out;
    out.write ("VC2!", 4);
    out.writeInt (static_cast<int> (xml.size()));
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

std::string xmlOf (const juce::MemoryBlock& block)
{
    return std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}

// `inner` placed as the first child of the state's root element.
std::string withChild (const std::string& xml, const std::string& inner)
{
    const auto rootEnd = xml.find ('>', xml.find ("<PARAMETERS")) + 1;
    return xml.substr (0, rootEnd) + inner + xml.substr (rootEnd);
}

std::string nested (int levels)
{
    std::string s;
    for (int i = 0; i < levels; ++i)
        s += "<x>";
    for (int i = 0; i < levels; ++i)
        s += "</x>";
    return s;
}

} // namespace

TEST (State, ByteLayoutOfADefaultInstance)
{
    VerimountClearweaverMasteringProcessor processor;
    const auto block = saved (processor);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56); // "VC2!", 0x21324356 little-endian
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string text (reinterpret_cast<const char*> (bytes + 8), length);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.find ('\0'), std::string::npos);

    auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));
    EXPECT_EQ (xml->getStringAttribute ("uiExpanded"), "0");
    ASSERT_EQ (xml->getNumChildElements(), 38);
    juce::StringArray ids; // in whatever order the parameter tree keeps them
    for (int i = 0; i < 37; ++i)
    {
        const auto* param = xml->getChildElement (i);
        EXPECT_TRUE (param->hasTagName ("PARAM"));
        ids.add (param->getStringAttribute ("id"));
    }
    for (const auto& def : parameterTable)
        EXPECT_TRUE (ids.contains (def.id)) << def.id;
    EXPECT_EQ (xml->getChildByAttribute ("id", "gridThreshold")->getDoubleAttribute ("value"), 4.0);

    const auto* ab = xml->getChildElement (37);
    ASSERT_TRUE (ab->hasTagName ("AB"));
    EXPECT_EQ (ab->getIntAttribute ("active", -1), 0);
    ASSERT_EQ (ab->getNumChildElements(), 2);
    const auto* a = ab->getChildElement (0);
    const auto* b = ab->getChildElement (1);
    EXPECT_TRUE (a->hasTagName ("SLOT") && b->hasTagName ("SLOT"));
    EXPECT_EQ (a->getIntAttribute ("index", -1), 0);
    EXPECT_TRUE (a->getBoolAttribute ("valid"));
    ASSERT_EQ (a->getNumAttributes(), 2 + 36);
    int entry = 0;
    for (const auto& def : parameterTable)
    {
        if (juce::String (def.id) == "bypass")
            continue;
        EXPECT_EQ (a->getAttributeName (2 + entry++), juce::String (def.id));
    }
    EXPECT_FLOAT_EQ (static_cast<float> (a->getDoubleAttribute ("gridThreshold")), 0.1f);
    EXPECT_EQ (a->getDoubleAttribute ("lpfSlope"), 1.0);
    EXPECT_EQ (a->getDoubleAttribute ("preset"), 0.0);
    EXPECT_EQ (b->getIntAttribute ("index", -1), 1);
    EXPECT_FALSE (b->getBoolAttribute ("valid", true));
    EXPECT_EQ (b->getNumAttributes(), 2);
}

TEST (State, SaveAndRestoreBringsEverythingBack)
{
    VerimountClearweaverMasteringProcessor original;
    makeInteresting (original);
    const auto block = saved (original);
    const Snapshot before (original);

    VerimountClearweaverMasteringProcessor restored;
    restore (restored, block);
    EXPECT_TRUE (Snapshot (restored) == before);
    EXPECT_TRUE (restored.uiExpanded);
    EXPECT_EQ (restored.abSlots.active, 1);
    EXPECT_EQ (raw (restored, "bypass"), 1.0f);

    // The timer compares the restored preset rather than writing it again: one step off the
    // "Sibilance Focus" threshold survives the tick.
    VerimountClearweaverMasteringProcessor sibilant;
    sibilant.setParameterPlain ("preset", 2.0f);
    sibilant.timerCallback();
    sibilant.setParameterPlain ("gridThreshold", 8.1f);
    const auto sibilantBlock = saved (sibilant);
    VerimountClearweaverMasteringProcessor fresh;
    restore (fresh, sibilantBlock);
    EXPECT_EQ (fresh.lastPresetIndex, 2);
    fresh.timerCallback();
    EXPECT_FLOAT_EQ (raw (fresh, "gridThreshold"), 8.1f);
    EXPECT_EQ (raw (fresh, "preset"), 2.0f);
}

TEST (State, StateWithoutSlotsSelectsAAndCapturesIt)
{
    VerimountClearweaverMasteringProcessor original;
    makeInteresting (original);
    auto xml = original.parameters.copyState().createXml();
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block); // the bare tree, no AB element

    VerimountClearweaverMasteringProcessor restored;
    restored.abSlots.select (1, restored.parameters);
    restore (restored, block);
    EXPECT_EQ (restored.abSlots.active, 0);
    EXPECT_TRUE (restored.abSlots.valid[0]);
    EXPECT_FALSE (restored.abSlots.valid[1]);
    EXPECT_FLOAT_EQ (raw (restored, "deEssFreq"), 8123.0f);
    EXPECT_FALSE (restored.uiExpanded);
    EXPECT_EQ (restored.abSlots.slots[0].size(), 36u);
}

// Grid Mode came after the first release: a state saved before it (no such parameter in it) loads
// in Cut, the mode every state had then, whatever the instance was set to; one that has it keeps it.
TEST (State, AStateFromBeforeGridModeLoadsInCut)
{
    VerimountClearweaverMasteringProcessor original;
    makeInteresting (original);
    auto tree = original.parameters.copyState();
    tree.removeChild (tree.getChildWithProperty ("id", "gridMode"), nullptr);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), old);

    VerimountClearweaverMasteringProcessor restored;
    restored.setParameterPlain ("gridMode", 1.0f);
    restore (restored, old);
    EXPECT_EQ (raw (restored, "gridMode"), 0.0f);
    EXPECT_FLOAT_EQ (raw (restored, "deEssFreq"), 8123.0f);
    EXPECT_EQ (restored.buildEngineSettings().grid.gridMode, gridModeCut);

    original.setParameterPlain ("gridMode", 1.0f);
    restored.setParameterPlain ("gridMode", 0.0f);
    restore (restored, saved (original));
    EXPECT_EQ (raw (restored, "gridMode"), 1.0f);
}

TEST (State, MalformedBlocksChangeNothing)
{
    VerimountClearweaverMasteringProcessor source;
    makeInteresting (source);
    const auto good = saved (source);
    const auto* goodBytes = static_cast<const char*> (good.getData());

    auto withLength = [&] (juce::uint32 length)
    {
        juce::MemoryBlock b (good);
        juce::ByteOrder::littleEndianInt (b.getData());
        auto* p = static_cast<unsigned char*> (b.getData());
        for (int i = 0; i < 4; ++i)
            p[4 + i] = static_cast<unsigned char> (length >> (8 * i));
        return b;
    };
    auto otherRoot = []
    {
        juce::XmlElement xml ("SOMETHING");
        xml.setAttribute ("uiExpanded", 1);
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (xml, b);
        return b;
    };
    juce::MemoryBlock wrongMagic (good);
    static_cast<char*> (wrongMagic.getData())[0] = 'X';
    juce::MemoryBlock notXml (good);
    std::memset (static_cast<char*> (notXml.getData()) + 8, '#', notXml.getSize() - 9);

    const std::vector<std::pair<const char*, juce::MemoryBlock>> blocks {
        { "empty", juce::MemoryBlock() },
        { "eight bytes", juce::MemoryBlock (goodBytes, 8) },
        { "wrong magic", wrongMagic },
        { "zero length", withLength (0) },
        { "negative length", withLength (0x80000000u) },
        { "cut in half", juce::MemoryBlock (goodBytes, good.getSize() / 2) },
        { "not XML", notXml },
        { "other root", otherRoot() },
    };
    for (const auto& [name, block] : blocks)
    {
        VerimountClearweaverMasteringProcessor target;
        target.setParameterPlain ("gridQ", 55.0f);
        target.abSlots.select (1, target.parameters);
        const Snapshot before (target);
        restore (target, block);
        EXPECT_TRUE (Snapshot (target) == before) << name;
    }

    // A length past the end is cut to the block: the state still loads.
    VerimountClearweaverMasteringProcessor target;
    restore (target, withLength (static_cast<juce::uint32> (good.getSize() * 4)));
    EXPECT_FLOAT_EQ (raw (target, "deEssFreq"), 8123.0f);
}

TEST (State, SlotDetailsOnRestore)
{
    // Two slots both claiming index 1 (the later wins), an entry naming no parameter, and
    // a value that is not a number: the restore and the later recall skip what makes no sense.
    VerimountClearweaverMasteringProcessor processor;
    auto state = processor.parameters.copyState();
    juce::ValueTree ab ("AB");
    ab.setProperty ("active", 0, nullptr);
    juce::ValueTree first ("SLOT"), second ("SLOT");
    first.setProperty ("index", 1, nullptr);
    first.setProperty ("valid", true, nullptr);
    first.setProperty ("gridQ", 0.9, nullptr);
    second.setProperty ("index", 1, nullptr);
    second.setProperty ("valid", true, nullptr);
    second.setProperty ("noSuchParameter", 0.5, nullptr);
    second.setProperty ("gridHold", 0.5, nullptr);
    second.setProperty ("eqLowGain", "nan", nullptr);
    ab.appendChild (first, nullptr);
    ab.appendChild (second, nullptr);
    state.appendChild (ab, nullptr);
    auto xml = state.createXml();
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);

    restore (processor, block);
    // A slot saved before Grid Mode existed compares settings in which it was Cut.
    ASSERT_EQ (processor.abSlots.slots[1].size(), 4u);
    EXPECT_EQ (processor.abSlots.slots[1][0].paramId, "noSuchParameter");
    EXPECT_EQ (processor.abSlots.slots[1][3].paramId, "gridMode");
    EXPECT_EQ (processor.abSlots.slots[1][3].value, 0.0f);

    processor.abSlots.select (1, processor.parameters);
    EXPECT_FLOAT_EQ (raw (processor, "gridQ"), 40.0f); // from the first, overridden slot: not applied
    EXPECT_FLOAT_EQ (processor.parameters.getParameter ("gridHold")->getValue(), 0.5f);
    EXPECT_EQ (raw (processor, "eqLowGain"), 0.0f);
}

TEST (State, NonFiniteParameterValuesFallBackToDefaults)
{
    VerimountClearweaverMasteringProcessor processor;
    auto state = processor.parameters.copyState();
    state.getChildWithProperty ("id", "outputTrim").setProperty ("value", "nan", nullptr);
    state.getChildWithProperty ("id", "gridQ").setProperty ("value", "-inf", nullptr);
    state.getChildWithProperty ("id", "totalCap").setProperty ("value", 1.0e300, nullptr);
    auto xml = state.createXml();
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*xml, block);
    processor.setParameterPlain ("outputTrim", 5.0f);
    restore (processor, block);
    EXPECT_EQ (raw (processor, "outputTrim"), 0.0f);
    EXPECT_EQ (raw (processor, "gridQ"), 40.0f);
    EXPECT_EQ (raw (processor, "totalCap"), 24.0f);
}

TEST (ABSlots, CompareTwoSettings)
{
    VerimountClearweaverMasteringProcessor processor;
    const Snapshot fresh (processor);

    // B on a fresh instance: A is captured, B becomes its copy, nothing changes.
    processor.abSlots.select (1, processor.parameters);
    EXPECT_EQ (processor.abSlots.active, 1);
    EXPECT_TRUE (processor.abSlots.valid[0] && processor.abSlots.valid[1]);
    EXPECT_EQ (Snapshot (processor).values, fresh.values);
    ASSERT_EQ (processor.abSlots.slots[0].size(), 36u);
    EXPECT_EQ (processor.abSlots.slots[0].front().paramId, "preset");
    EXPECT_EQ (processor.abSlots.slots[0].back().paramId, "gridMode");

    // Change two parameters and bypass on B, then back to A: one gesture per changed parameter,
    // bypass stays where it is.
    processor.setParameterPlain ("gridThreshold", 9.0f);
    processor.setParameterPlain ("tapeDrive", 50.0f);
    processor.setParameterPlain ("bypass", 1.0f);
    struct GestureCount : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++begins; }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }
        int changes = 0, begins = 0, ends = 0;
    } count;
    processor.addListener (&count);
    processor.abSlots.select (0, processor.parameters);
    EXPECT_EQ (count.begins, 2);
    EXPECT_EQ (count.ends, 2);
    EXPECT_EQ (count.changes, 2);
    EXPECT_EQ (raw (processor, "gridThreshold"), 4.0f);
    EXPECT_EQ (raw (processor, "bypass"), 1.0f);

    // A again: nothing at all.
    processor.abSlots.select (0, processor.parameters);
    EXPECT_EQ (count.changes, 2);
    processor.removeListener (&count);

    // COPY on A: B takes the current settings, A stays lit.
    processor.setParameterPlain ("eqHighGain", -3.0f);
    processor.abSlots.copyActiveToOther (processor.parameters);
    EXPECT_EQ (processor.abSlots.active, 0);
    processor.abSlots.select (1, processor.parameters);
    EXPECT_FLOAT_EQ (raw (processor, "eqHighGain"), -3.0f);
    EXPECT_EQ (raw (processor, "gridThreshold"), 4.0f);
}

TEST (ABSlots, RecallingAnotherPresetIndexWritesThatPresetOnTheNextTick)
{
    VerimountClearweaverMasteringProcessor processor;
    processor.abSlots.select (1, processor.parameters); // B starts as a copy of "AI Stream Ready"
    processor.setParameterPlain ("preset", 3.0f);
    processor.timerCallback(); // "Analog Master" written on B
    ASSERT_EQ (raw (processor, "gridOn"), 0.0f);
    ASSERT_EQ (processor.lastPresetIndex, 3);

    processor.abSlots.select (0, processor.parameters);  // A holds preset 0 ...
    processor.setParameterPlain ("gridThreshold", 6.0f); // ... and, before any tick, a drifted threshold
    processor.abSlots.select (1, processor.parameters);
    processor.timerCallback(); // B is "Analog Master" as the timer last saw: nothing written
    EXPECT_EQ (raw (processor, "gridOn"), 0.0f);

    processor.abSlots.select (0, processor.parameters);
    EXPECT_EQ (raw (processor, "gridThreshold"), 6.0f); // recalled as stored
    processor.timerCallback(); // the preset index moved from 3 to 0: preset 0 is written over it
    EXPECT_EQ (processor.lastPresetIndex, 0);
    EXPECT_EQ (raw (processor, "gridThreshold"), 4.0f);
    EXPECT_EQ (processor.buildEngineSettings(), presetSettings (0));
}

TEST (State, HostileBlocksAreRefusedWholeAndChangeNothing)
{
    // JUCE's XML reader recurses once per level (60 000 levels overflow the stack, 20 000 take
    // seconds in the value tree), loops forever on a processing instruction followed by text inside
    // an element, and follows entities of a document type that may refer to themselves; one element
    // with thousands of attributes grows the value tree quadratically.
    VerimountClearweaverMasteringProcessor source;
    makeInteresting (source);
    const auto good = xmlOf (saved (source));

    std::string manyAttributes = "<SLOT index=\"1\" valid=\"1\"";
    for (int i = 0; i < 9000; ++i)
        manyAttributes += " p" + std::to_string (i) + "=\"0.5\"";
    manyAttributes += "/>";
    std::string selfReferring = good;
    selfReferring.insert (selfReferring.find ("<PARAMETERS"), "<!DOCTYPE PARAMETERS [<!ENTITY e \"&e;\">]>");
    selfReferring.insert (selfReferring.find ("value=\"") + 7, "&e;");

    const std::pair<const char*, std::string> hostile[] = {
        { "60 000 levels (420 KB)", withChild (good, nested (60000)) },
        { "20 000 levels", withChild (good, nested (20000)) },
        { "33 levels in all", withChild (good, nested (32)) },
        { "an entity that refers to itself", selfReferring },
        { "9000 attributes on one slot", withChild (good, "<AB>" + manyAttributes + "</AB>") },
        { "2 MiB", withChild (good, "<x v=\"" + std::string (2 << 20, 'v') + "\"/>") },
        { "an instruction before text (JUCE's reader loops forever)", withChild (good, "<?pi?>text") },
    };
    for (const auto& [name, xml] : hostile)
    {
        VerimountClearweaverMasteringProcessor target;
        target.setParameterPlain ("gridQ", 55.0f);
        target.abSlots.select (1, target.parameters);
        const Snapshot before (target);
        const auto block = blockOf (xml);
        restore (target, block);
        EXPECT_TRUE (Snapshot (target) == before) << name;
    }

    // Nesting far above our own (three levels) still loads.
    VerimountClearweaverMasteringProcessor target;
    restore (target, blockOf (withChild (good, nested (31))));
    EXPECT_FLOAT_EQ (raw (target, "deEssFreq"), 8123.0f);
}

TEST (State, RestoreGivesEveryParameterItsSavedValueExactly)
{
    // A host reads back the normalised value: restored, a switch that a host had left at 0.75 must
    // read 1 again, a stepped parameter its step's own value. The restoring instance starts from
    // random values, in half the rounds each one nudged off the saved value inside the same step,
    // where only the normalised value tells them apart.
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    VerimountClearweaverMasteringProcessor saver;
    for (const auto& def : parameterTable)
        saver.setParameterPlain (def.id, def.start + unit (rng) * (def.end - def.start));
    const auto block = saved (saver);
    const auto& expected = saver.getParameters();

    for (int round = 0; round < 8; ++round)
    {
        VerimountClearweaverMasteringProcessor restored;
        const auto& params = restored.getParameters();
        ASSERT_EQ (params.size(), expected.size());
        for (int i = 0; i < params.size(); ++i)
        {
            auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
            const auto target = expected[i]->getValue();
            float start = unit (rng);
            if (round % 2 == 1)
                for (float nudge = 0.3f; nudge > 1.0e-6f; nudge *= 0.5f)
                {
                    const auto v = juce::jlimit (0.0f, 1.0f, target + (unit (rng) < 0.5f ? -nudge : nudge));
                    if (v != target && p->convertFrom0to1 (v) == p->convertFrom0to1 (target))
                    {
                        start = v;
                        break;
                    }
                }
            p->setValueNotifyingHost (start);
        }
        restore (restored, block);
        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ (params[i]->getValue(), expected[i]->getValue())
                << parameterTable[static_cast<std::size_t> (i)].id << " in round " << round;
    }
}

TEST (State, AValueSetBetweenStepsIsRestoredAsSet)
{
    // A host may leave any parameter anywhere in 0..1 and reads back what it set: the state brings
    // that value back, not its step's, into an instance whose values are random. Values on their step
    // save nothing beyond the step, so such states read as they always have.
    std::mt19937 rng (17);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    VerimountClearweaverMasteringProcessor saver;
    for (auto* p : saver.getParameters())
        p->setValueNotifyingHost (unit (rng));
    const auto block = saved (saver);
    VerimountClearweaverMasteringProcessor restored;
    for (auto* p : restored.getParameters())
        p->setValueNotifyingHost (unit (rng));
    restore (restored, block);
    int between = 0;
    for (int i = 0; i < saver.getParameters().size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (saver.getParameters()[i]);
        const auto set = p->getValue();
        between += set != p->convertTo0to1 (p->convertFrom0to1 (set)) ? 1 : 0;
        EXPECT_EQ (restored.getParameters()[i]->getValue(), set) << p->paramID;
        EXPECT_EQ (raw (restored, p->paramID.toRawUTF8()), raw (saver, p->paramID.toRawUTF8())) << p->paramID;
    }
    EXPECT_GT (between, 30);
    VerimountClearweaverMasteringProcessor fresh;
    const auto xml = xmlOf (saved (fresh));
    EXPECT_EQ (xml.find ("normalised"), std::string::npos);

    // What the state says of the value set is believed only where it is a normalised value on the
    // saved step; otherwise the step's own value is restored.
    const auto at = xml.find ("id=\"gridF0\" value=\"0");
    ASSERT_NE (at, std::string::npos);
    const auto end = xml.find ("/>", at);
    for (const auto& [normalised, expected] :
         std::initializer_list<std::pair<const char*, float>> { { "0.2", 0.2f },
                                                                { "0.25", 0.25f },
                                                                { "0.0", 0.0f },
                                                                { "0.3", 0.0f }, // the next step's value
                                                                { "-0.1", 0.0f },
                                                                { "1.5", 0.0f },
                                                                { "nan", 0.0f },
                                                                { "inf", 0.0f },
                                                                { "", 0.0f },
                                                                { "x", 0.0f } })
    {
        SCOPED_TRACE (normalised);
        auto damaged = xml;
        damaged.insert (end, std::string (" normalised=\"") + normalised + "\"");
        VerimountClearweaverMasteringProcessor p;
        p.parameters.getParameter ("gridF0")->setValueNotifyingHost (1.0f);
        restore (p, blockOf (damaged));
        EXPECT_EQ (p.parameters.getParameter ("gridF0")->getValue(), expected);
        EXPECT_EQ (raw (p, "gridF0"), 0.0f);
    }
}

TEST (State, ATrackerTickDuringARestoreNeverUndoesIt)
{
    // On Linux, until an editor is open, JUCE's message thread (the tracker's) is not the host's:
    // a tick can fall inside a restore. The instance is on "AI Stream Ready"; the state is "Sibilance
    // Focus" one step off its threshold. A tick that saw the restored preset index before the
    // restore was done would write the whole preset over the restored threshold.
    VerimountClearweaverMasteringProcessor sibilant;
    sibilant.setParameterPlain ("preset", 2.0f);
    sibilant.timerCallback();
    sibilant.setParameterPlain ("gridThreshold", 8.1f);
    const auto target = saved (sibilant);
    VerimountClearweaverMasteringProcessor plain;
    const auto start = saved (plain);

    VerimountClearweaverMasteringProcessor processor;
    for (int round = 0; round < 300; ++round)
    {
        restore (processor, start);
        std::atomic<bool> done { false };
        std::thread host (
            [&]
            {
                restore (processor, target);
                done = true;
            });
        while (! done)
            processor.timerCallback();
        host.join();
        processor.timerCallback();
        ASSERT_FLOAT_EQ (raw (processor, "gridThreshold"), 8.1f) << "round " << round;
        ASSERT_EQ (raw (processor, "preset"), 2.0f) << "round " << round;
    }
}

TEST (State, FuzzedBlocksNeverCrashOrLeaveParametersOutOfRange)
{
    // Mutated valid blocks and random bytes. A refused block must change nothing; an accepted one
    // must leave every parameter finite and inside its range, also after recalling the slots.
    VerimountClearweaverMasteringProcessor processor;
    makeInteresting (processor);
    std::vector<juce::MemoryBlock> seeds { saved (processor) };
    {
        VerimountClearweaverMasteringProcessor plain;
        seeds.push_back (saved (plain));
    }

    std::mt19937 rng (2026);
    auto pick = [&] (std::size_t n) { return static_cast<std::size_t> (rng() % std::max<std::size_t> (n, 1)); };
    const char* nasty[] = { "nan", "-inf", "1e39", "-1e300", "9999999", "", "<", "\"", "AB", "SLOT", "PARAM" };

    const auto start = std::chrono::steady_clock::now();
    long inputs = 0, accepted = 0;
    while (inputs < 60000 && std::chrono::steady_clock::now() - start < std::chrono::seconds (30))
    {
        std::string bytes;
        if (inputs % 8 == 7)
        {
            bytes.resize (pick (600));
            for (auto& c : bytes)
                c = static_cast<char> (rng());
        }
        else
        {
            const auto& seed = seeds[pick (seeds.size())];
            bytes.assign (static_cast<const char*> (seed.getData()), seed.getSize());
            for (int m = 0, count = 1 + static_cast<int> (pick (4)); m < count; ++m)
            {
                const auto at = 8 + pick (bytes.size() - 8);
                switch (pick (5))
                {
                case 0:
                    bytes[at] = static_cast<char> (rng());
                    break;
                case 1:
                    bytes.erase (at, pick (20));
                    break;
                case 2:
                    bytes.insert (at, nasty[pick (std::size (nasty))]);
                    break;
                case 3: // replace a number with something nasty
                {
                    const auto q = bytes.find ("=\"", at);
                    if (q != std::string::npos)
                        bytes.replace (q + 2, std::min<std::size_t> (3, bytes.size() - q - 2),
                                       nasty[pick (std::size (nasty))]);
                    break;
                }
                default:
                    bytes.resize (8 + pick (bytes.size() - 8));
                    break;
                }
            }
        }

        const Snapshot before (processor);
        // Refused as the processor's guarded reader refuses: JUCE's own reader, asked directly, reads
        // past the end of a cut block whose last quote is unmatched.
        const bool refused = ! vmcwm::readStateBlock (bytes.data(), bytes.size()).ok;
        processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size()));
        if (refused)
        {
            ASSERT_TRUE (Snapshot (processor) == before) << "input " << inputs;
        }
        else
        {
            ++accepted;
            processor.abSlots.select (1 - processor.abSlots.active, processor.parameters);
        }
        for (const auto& def : parameterTable)
        {
            const float value = raw (processor, def.id);
            ASSERT_TRUE (std::isfinite (value) && value >= def.start && value <= def.end)
                << def.id << " = " << value << " after input " << inputs;
        }
        for (auto* p : processor.getParameters())
            ASSERT_TRUE (p->getValue() >= 0.0f && p->getValue() <= 1.0f) << "input " << inputs;
        ++inputs;
    }
    std::printf ("state fuzz: %ld inputs, %ld accepted\n", inputs, accepted);
    RecordProperty ("inputs", static_cast<int> (inputs));
    EXPECT_GT (inputs, 1000);
    EXPECT_GT (accepted, 100);
}
