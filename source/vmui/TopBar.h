#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vmui
{

// The strip above a window's content: a left slot (preset box), A/B, COPY, a status message,
// a right slot (bypass) and DETAIL at the right edge. The owner sets the buttons' onClick.
class TopBar : public juce::Component
{
public:
    TopBar();

    // Lays out, but does not own, the given component; it must outlive the bar's use of it.
    void setLeftComponent (juce::Component* component);
    void setRightComponent (juce::Component* component);

    // Repaints only when the text or the flag changes; an empty text shows nothing.
    void setStatus (const juce::String& text, bool highlighted);
    // 0 lights A, 1 lights B, anything else neither; no click is sent.
    void setSelectedSlot (int slot);

    juce::Rectangle<int> getStatusArea() const noexcept { return statusArea; }
    const juce::String& getStatusText() const noexcept { return statusText; }
    bool isStatusHighlighted() const noexcept { return statusHighlighted; }

    void resized() override;
    void paint (juce::Graphics& g) override;

    juce::TextButton slotA { "A" };
    juce::TextButton slotB { "B" };
    juce::TextButton copy { "COPY" };
    juce::TextButton detail { "DETAIL" };

private:
    juce::Component* leftComponent = nullptr;
    juce::Component* rightComponent = nullptr;
    juce::String statusText;
    bool statusHighlighted = false;
    juce::Rectangle<int> statusArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TopBar)
};

} // namespace vmui
