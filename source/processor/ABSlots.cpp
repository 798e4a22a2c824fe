/*
 * Keeps two sets of normalised parameter values and swaps between them. The parameters themselves
 * are the live copy: both select() and copyActiveToOther() call captureActive() first, so edits
 * made since the last switch reach the active slot before it is left or copied.
 */
#include "ABSlots.h"

#include <cmath>

namespace vmcwm
{

ABSlots::ABSlots() : excludedIds ("bypass") {}

void ABSlots::captureActive (juce::AudioProcessorValueTreeState& parameters)
{
    auto& slot = slots[static_cast<std::size_t> (active)];
    slot.clear();
    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (! excludedIds.contains (ranged->getParameterID()))
                slot.push_back ({ ranged->getParameterID(), ranged->getValue() });
    valid[static_cast<std::size_t> (active)] = true;
}

void ABSlots::select (int index, juce::AudioProcessorValueTreeState& parameters)
{
    index = juce::jlimit (0, 1, index);
    if (index == active)
        return;

    // Has to run while active still names the slot being left, since captureActive() writes to
    // slots[active].
    captureActive (parameters);
    const auto target = static_cast<std::size_t> (index);
    if (! valid[target])
    {
        slots[target] = slots[static_cast<std::size_t> (active)];
        valid[target] = true;
    }
    // Set before the loop, so a listener called from setValueNotifyingHost() already sees the new
    // slot as active.
    active = index;

    for (const auto& entry : slots[target])
    {
        auto* p = parameters.getParameter (entry.paramId);
        // A value that is not a number (from a damaged state) would reach the parameter unclamped.
        if (p == nullptr || ! std::isfinite (entry.value))
            continue;
        const float value = juce::jlimit (0.0f, 1.0f, entry.value); // not every parameter type clamps
        // Differences up to 1e-6 count as unchanged: 0.5 against 0.5000005 sends the host nothing.
        if (std::abs (p->getValue() - value) > 1.0e-6f)
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (value);
            p->endChangeGesture();
        }
    }
}

void ABSlots::copyActiveToOther (juce::AudioProcessorValueTreeState& parameters)
{
    captureActive (parameters);
    const auto other = static_cast<std::size_t> (1 - active);
    slots[other] = slots[static_cast<std::size_t> (active)];
    valid[other] = true;
}

} // namespace vmcwm
