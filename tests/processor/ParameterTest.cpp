/*
 * Checks the parameter set a freshly constructed processor shows to a host against literal values
 * written out in the tests. One test walks the parameters in host order beside an expected table;
 * others look parameters up by ID to check names, units, value text and range shape. Hosts talk in
 * normalised 0 to 1 values while the literals are plain ones, so the tests convert between the two
 * through the parameter's own range. The last test needs no processor and checks the ID lookup on
 * the static table, partly at compile time.
 */
#include "ParameterLayout.h"
#include "ParameterTable.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

using vmcwm::parameterTable;

namespace
{

struct ExpectedParameter
{
    const char* id;
    const char* type; // "float", "bool" or "choice"
    // In the parameter's own units; a bool is 0 or 1 and a choice is the zero-based index of its
    // entry, so 1 for "lpfSlope" means its second entry.
    float defaultPlain;
};

// Host order, IDs and defaults as hosts and saved states know them.
const ExpectedParameter expectedParameters[] = {
    { "preset", "choice", 0 },
    { "deClip", "bool", 0 },
    { "gridOn", "bool", 1 },
    { "gridF0", "choice", 0 },
    { "gridStart", "float", 1 },
    { "gridWidthMode", "choice", 0 },
    { "gridBandwidth", "float", 10 },
    { "gridQ", "float", 40 },
    { "gridThreshold", "float", 4 },
    { "gridMaxCut", "float", 12 },
    { "gridSpeed", "float", 1 },
    { "gridHold", "float", 60 },
    { "deEssOn", "bool", 1 },
    { "deEssThreshold", "float", -24 },
    { "deEssFreq", "float", 7000 },
    { "deEssDepth", "float", 5 },
    { "lpfOn", "bool", 1 },
    { "lpfFreq", "float", 16000 },
    { "lpfSlope", "choice", 1 },
    { "transformerOn", "bool", 1 },
    { "transformerType", "choice", 1 },
    { "transformerDrive", "float", 25 },
    { "tapeOn", "bool", 1 },
    { "tapeSpeed", "choice", 0 },
    { "tapeDrive", "float", 20 },
    { "eqOn", "bool", 1 },
    { "eqLowFreq", "float", 100 },
    { "eqLowGain", "float", 0 },
    { "eqHighFreq", "float", 10000 },
    { "eqHighGain", "float", 0 },
    { "restoreOn", "bool", 0 },
    { "restoreAmount", "float", 35 },
    { "totalCap", "float", 10 },
    { "outputTrim", "float", 0 },
    { "bypass", "bool", 0 },
    { "deltaListen", "bool", 0 },
    { "gridMode", "choice", 0 },
};

// Tries the three JUCE parameter classes in turn. Another class, or a null pointer, ends in "?",
// which matches no expected type and so fails the comparison.
const char* typeOf (juce::AudioProcessorParameter* p)
{
    if (dynamic_cast<juce::AudioParameterFloat*> (p) != nullptr)
        return "float";
    if (dynamic_cast<juce::AudioParameterBool*> (p) != nullptr)
        return "bool";
    if (dynamic_cast<juce::AudioParameterChoice*> (p) != nullptr)
        return "choice";
    return "?";
}

} // namespace

TEST (Parameters, OrderIdsVersionHintsTypesAndDefaults)
{
    VerimountClearweaverMasteringProcessor processor;
    const auto& params = processor.getParameters();
    // Fatal on purpose: the loop below indexes expectedParameters by host position, and a longer
    // list would read past its end.
    ASSERT_EQ (params.size(), 37);

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        SCOPED_TRACE (expected.id);
        EXPECT_EQ (p->getParameterID(), expected.id);
        // "deltaListen" at index 35 is the last with hint 1, and "gridMode" at index 36 is the
        // first with hint 2.
        EXPECT_EQ (p->getVersionHint(), i < 36 ? 1 : 2); // the first release's 36, then those added since
        EXPECT_STREQ (typeOf (p), expected.type);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        // getDefaultValue() is normalised, so it goes through the range first; the raw value on
        // the next line is already plain and must agree with it.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected.defaultPlain);
        EXPECT_FLOAT_EQ (processor.parameters.getRawParameterValue (expected.id)->load(), expected.defaultPlain);
    }
}

TEST (Parameters, NamesLabelsAndChoiceEntries)
{
    VerimountClearweaverMasteringProcessor processor;
    auto* gridF0 = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("gridF0"));
    ASSERT_NE (gridF0, nullptr);
    EXPECT_EQ (gridF0->choices.joinIntoString ("|"), "344.53 Hz (44.1k/128)|375.00 Hz (48k/128)|86.13 Hz (44.1k/512)");
    EXPECT_EQ (gridF0->getName (100), "Grid Fundamental");

    auto* preset = dynamic_cast<juce::AudioParameterChoice*> (processor.parameters.getParameter ("preset"));
    ASSERT_NE (preset, nullptr);
    EXPECT_EQ (preset->choices, vmcwm::presetNames());
    // The order counts as much as the words, since the parameter's value is an index into this
    // list: 2 is "Sibilance Focus". Comparing with presetNames() alone would let both change
    // together unnoticed.
    EXPECT_EQ (preset->choices.joinIntoString ("|"),
               "AI Stream Ready|Suno Grid Clean|Sibilance Focus|Analog Master|Custom");
    EXPECT_STREQ (vmcwm::presetName (2), "Sibilance Focus");
    // Valid indices run from 0 to 4; one below or above that range yields "Custom" instead of
    // reading outside the list.
    EXPECT_STREQ (vmcwm::presetName (-1), "Custom");
    EXPECT_STREQ (vmcwm::presetName (9), "Custom");

    EXPECT_EQ (processor.parameters.getParameter ("deEssFreq")->getName (100), "De-Esser Center");
    EXPECT_EQ (processor.parameters.getParameter ("restoreAmount")->getName (100), "Harmonic Restore Amount");
    EXPECT_EQ (processor.parameters.getParameter ("gridBandwidth")->getLabel(), "Hz");
    EXPECT_EQ (processor.parameters.getParameter ("gridQ")->getLabel(), "");
    EXPECT_EQ (processor.parameters.getParameter ("bypass")->getLabel(), "");
}

TEST (Parameters, ValueToTextAndBack)
{
    VerimountClearweaverMasteringProcessor processor;
    struct Case
    {
        const char* id;
        float plain;
        const char* text;
    };
    for (const auto& c : { Case { "eqLowGain", -6.0f, "-6.0 dB" }, Case { "deEssFreq", 4500.0f, "4500 Hz" },
                           Case { "lpfFreq", 16000.0f, "16000 Hz" }, Case { "gridSpeed", 1.2f, "1.20 x" },
                           Case { "gridHold", 60.0f, "60 ms" }, Case { "gridQ", 40.0f, "40.0" },
                           Case { "gridStart", 3.0f, "3" }, Case { "gridBandwidth", 10.0f, "10.0 Hz" },
                           Case { "transformerDrive", 25.0f, "25 %" }, Case { "outputTrim", 0.0f, "0.0 dB" } })
    {
        auto* p = processor.parameters.getParameter (c.id);
        ASSERT_NE (p, nullptr) << c.id;
        // getText takes a normalised value, so the plain one makes a round trip through the range
        // before it is formatted. The expected text fixes the decimals and the unit: 1.2 becomes
        // "1.20 x", while 60 becomes "60 ms".
        EXPECT_EQ (p->getText (p->convertTo0to1 (c.plain), 100), c.text) << c.id;
    }

    // Typed text with its unit: the default text-to-value reads the leading number.
    auto* freq = processor.parameters.getParameter ("deEssFreq");
    EXPECT_FLOAT_EQ (freq->convertFrom0to1 (freq->getValueForText ("7000 Hz")), 7000.0f);
}

TEST (Parameters, SkewedRangesPutTheirCentreAtMidTravel)
{
    VerimountClearweaverMasteringProcessor processor;
    struct Case
    {
        const char* id;
        float atHalf;
        float skew;
    };
    // JUCE maps position p to p^(1/skew) of the range. With skew 0.5, mid travel gives 0.5^2 =
    // 0.25, so 100 Hz lies a quarter of the way up; 0.87912 gives about 0.45. With skew 1 the
    // centre is simply the middle of the range.
    for (const auto& c : { Case { "deEssFreq", 7000.0f, 0.87912f }, Case { "eqLowFreq", 100.0f, 0.5f },
                           Case { "lpfFreq", 16000.0f, 1.0f }, Case { "eqHighFreq", 10000.0f, 1.0f },
                           Case { "gridThreshold", 20.0f, 1.0f } })
    {
        auto* p = processor.parameters.getParameter (c.id);
        ASSERT_NE (p, nullptr);
        EXPECT_NEAR (p->convertFrom0to1 (0.5f), c.atHalf, 1.0e-3f) << c.id;
        EXPECT_NEAR (p->getNormalisableRange().skew, c.skew, 1.0e-5f) << c.id;
        // A symmetric skew would bend the range around its middle, and the formula above would no
        // longer hold.
        EXPECT_FALSE (p->getNormalisableRange().symmetricSkew);
    }
}

TEST (Parameters, TableIndexLookupFindsEveryIdAndRejectsUnknownOnes)
{
    // These are evaluated by the compiler, so a moved ID breaks the build rather than a test run.
    static_assert (vmcwm::paramIndex ("preset") == 0);
    static_assert (vmcwm::paramIndex ("deltaListen") == 35);
    static_assert (vmcwm::paramIndex ("nope") == -1);
    // Also catches a duplicated ID: both rows would look up to the same index, and one of them
    // would fail.
    for (int i = 0; i < vmcwm::numParameters; ++i)
        EXPECT_EQ (vmcwm::paramIndex (parameterTable[static_cast<std::size_t> (i)].id), i);
}
