#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vmcwm::test
{

// A mouse event as the main mouse source delivers it to `component`: at `position` now, pressed
// at `downPosition`, dragged when the two differ. For calling a component's handlers directly.
inline juce::MouseEvent syntheticMouseEvent (juce::Component& component, juce::Point<float> position,
                                             juce::Point<float> downPosition, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             mods,
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &component,
             &component,
             now,
             downPosition,
             now,
             1,
             position != downPosition };
}

} // namespace vmcwm::test
