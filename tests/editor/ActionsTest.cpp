// What the top bar's A, B and COPY, the RETURN TO OUTPUT button and the shared knobs do to the parameters.

#include "EditorTestSupport.h"

using namespace vmcwm::test;

namespace
{

// Counts what a parameter tells its host: value changes and gesture begins and ends.
struct HostSide : juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor, so the parameter must
    // outlive this object. What it did before construction is not recorded.
    explicit HostSide (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~HostSide() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float newValue) override { values.push_back (newValue); }
    // The conditional yields the counter itself, not a copy, so one increment serves both cases.
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& parameter;
    // Normalised values in order of arrival, from 0 to 1, not in the parameter's plain units.
    std::vector<float> values;
    int begins = 0, ends = 0;
};

} // namespace

using EditorActions = EditorFixture;

TEST_F (EditorActions, SlotButtonsRecallAndLightTheirSlot)
{
    auto& bar = topBar();
    EXPECT_TRUE (bar.slotA.getToggleState());
    EXPECT_FALSE (bar.slotB.getToggleState());

    setPlain ("gridThreshold", 9.0f);
    click (bar.slotB); // B starts as a copy of A
    EXPECT_EQ (processor.abSlots.active, 1);
    EXPECT_FALSE (bar.slotA.getToggleState());
    EXPECT_TRUE (bar.slotB.getToggleState());
    EXPECT_FLOAT_EQ (plain ("gridThreshold"), 9.0f);

    // This edit belongs to B. The click on A has to store 20 in B before it recalls A's 9, or the
    // last check below would not find 20 again.
    setPlain ("gridThreshold", 20.0f);
    click (bar.slotA);
    EXPECT_EQ (processor.abSlots.active, 0);
    EXPECT_TRUE (bar.slotA.getToggleState());
    EXPECT_FALSE (bar.slotB.getToggleState());
    EXPECT_FLOAT_EQ (plain ("gridThreshold"), 9.0f);

    click (bar.slotB);
    EXPECT_FLOAT_EQ (plain ("gridThreshold"), 20.0f);
}

TEST_F (EditorActions, CopyKeepsTheLitSlot)
{
    auto& bar = topBar();
    // The second pass starts from what the first left: both slots hold 3, then B is edited to 14
    // and copied over A. Both directions of the copy are covered this way.
    for (const int slot : { 0, 1 })
    {
        SCOPED_TRACE (slot == 0 ? "on A" : "on B");
        click (slot == 0 ? bar.slotA : bar.slotB);
        setPlain ("deEssDepth", slot == 0 ? 3.0f : 14.0f);
        click (bar.copy);

        EXPECT_EQ (processor.abSlots.active, slot);
        EXPECT_EQ (bar.slotA.getToggleState(), slot == 0);
        EXPECT_EQ (bar.slotB.getToggleState(), slot == 1);
        // Copying writes to the other slot only. The live value stays as it was just set.
        EXPECT_FLOAT_EQ (plain ("deEssDepth"), slot == 0 ? 3.0f : 14.0f);

        const auto& active = processor.abSlots.slots[static_cast<std::size_t> (slot)];
        const auto& other = processor.abSlots.slots[static_cast<std::size_t> (1 - slot)];
        // Stops the test on unequal sizes, since the loop below indexes both slots with one
        // counter.
        ASSERT_EQ (active.size(), other.size());
        for (std::size_t i = 0; i < active.size(); ++i)
            EXPECT_EQ (other[i].value, active[i].value) << active[i].paramId;
    }
}

TEST_F (EditorActions, SlotLightsFollowTheProcessorOnTheNextRefresh)
{
    // A slot chosen elsewhere (a restored state) lights up without a click.
    processor.abSlots.active = 1;
    // Writing the field directly tells no button anything. The refresh is what carries the
    // processor's slot to the lights.
    editor->refreshDisplay();
    EXPECT_FALSE (topBar().slotA.getToggleState());
    EXPECT_TRUE (topBar().slotB.getToggleState());

    // And a new window opens with the processor's slot lit.
    openEditor();
    // Calls topBar() afresh because openEditor() has destroyed the earlier window, and a reference
    // into it would dangle.
    EXPECT_TRUE (topBar().slotB.getToggleState());
}

TEST_F (EditorActions, ReturnToOutputWritesZeroEveryTime)
{
    auto* delta = processor.parameters.getParameter ("deltaListen");
    setPlain ("deltaListen", 1.0f);
    // Created after the parameter is switched on, so that write is not among the recorded values.
    HostSide host (*delta);

    auto& button = find<juce::TextButton> ("returnToOutputButton");
    click (button);
    EXPECT_EQ (delta->getValue(), 0.0f);
    EXPECT_FALSE (find<vmui::Toggle> ("deltaToggle").getToggleState());

    click (button); // already off: written and sent again
    EXPECT_EQ (host.values, (std::vector<float> { 0.0f, 0.0f }));
    // Each click is a complete gesture of its own, including the one that leaves the value
    // unchanged.
    EXPECT_EQ (host.begins, 2);
    EXPECT_EQ (host.ends, 2);
}

TEST_F (EditorActions, CompactAndDetailKnobsOfOneParameterMoveTogether)
{
    editor->setExpanded (true);
    const std::tuple<const char*, const char*, const char*, double> pairs[] = {
        { "thresholdKnob", "detailKnobs[3]", "gridThreshold", 17.3 },
        { "maxCutKnob", "detailKnobs[4]", "gridMaxCut", 21.5 },
        { "totalCapKnob", "detailKnobs[5]", "totalCap", 6.4 },
    };
    for (const auto& [compactId, detailId, parameterId, value] : pairs)
    {
        SCOPED_TRACE (parameterId);
        auto& compactKnob = find<vmui::Knob> (compactId);
        auto& detailKnob = find<vmui::Knob> (detailId);

        // The synchronous notification runs the listeners before setValue returns, so the
        // parameter and the other knob can be checked at once.
        detailKnob.slider.setValue (value, juce::sendNotificationSync);
        EXPECT_NEAR (plain (parameterId), value, 1.0e-4);
        EXPECT_NEAR (compactKnob.slider.getValue(), value, 1.0e-4);

        // Goes the other way with a different value, 8.65 for the first pair. The knobs are
        // compared with each other rather than with the half, so rounding to a slider step would
        // not matter.
        compactKnob.slider.setValue (value / 2.0, juce::sendNotificationSync);
        EXPECT_NEAR (detailKnob.slider.getValue(), compactKnob.slider.getValue(), 1.0e-4);
    }
}
