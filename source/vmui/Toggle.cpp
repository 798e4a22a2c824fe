/*
 * Ties buttons to plugin parameters looked up by ID; an unknown ID still gives a visible control,
 * just without an attachment. Toggle leaves both directions to JUCE's button attachment.
 * ChoiceSegment makes a round trip instead: a click sets the parameter to the button's index, and
 * the parameter's callback then lights the matching button, so host automation and clicks take the
 * same path.
 */
#include "Toggle.h"

#include "LookAndFeel.h"

#include <vector>

namespace vmui
{

Toggle::Toggle (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                const juce::String& buttonText, const juce::String& role)
{
    setButtonText (buttonText);
    setRole (*this, role);

    auto* parameter = state.getParameter (parameterId);
    setTooltip (buttonText + "  |  " + (parameter != nullptr ? parameter->getName (80) : juce::String()));
    if (parameter != nullptr)
        attachment = std::make_unique<juce::ButtonParameterAttachment> (*parameter, *this, nullptr);
}

ChoiceSegment::ChoiceSegment (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                              const juce::StringArray& labels)
{
    auto* parameter = state.getParameter (parameterId);
    auto names = labels;
    // Given labels win over the parameter's own names. With no labels and a parameter that is
    // missing or not a choice, the row stays empty.
    if (names.isEmpty())
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
            names = choice->choices;

    const auto parameterName = parameter != nullptr ? parameter->getName (80) : juce::String();
    for (int i = 0; i < names.size(); ++i)
    {
        auto* button = buttons.add (std::make_unique<juce::TextButton> (names[i].toUpperCase()));
        setRole (*button, "accent");
        // Lit only by the parameter (below), never by the click itself.
        button->setClickingTogglesState (false);
        button->setTooltip (parameterName + "  |  " + names[i]);
        button->onClick = [this, i]
        {
            // The index is the plain value, so the third button sends 2. The attachment is created
            // after the buttons, hence the test at click time.
            if (attachment != nullptr)
                attachment->setValueAsCompleteGesture (static_cast<float> (i));
        };
        addAndMakeVisible (button);
    }

    if (parameter != nullptr)
    {
        attachment = std::make_unique<juce::ParameterAttachment> (
            *parameter,
            [this] (float plainValue)
            {
                // A value with no matching button leaves them all unlit.
                const auto selected = juce::roundToInt (plainValue);
                for (int i = 0; i < buttons.size(); ++i)
                    buttons.getUnchecked (i)->setToggleState (i == selected, juce::dontSendNotification);
            },
            nullptr);
        // The attachment does not report the current value on its own; without this call nothing
        // is lit until the parameter first changes.
        attachment->sendInitialUpdate();
    }
}

void ChoiceSegment::resized()
{
    // Each button's share grows with its text: 8.2 px per character (code point) plus 22 px.
    std::vector<double> weights;
    double sum = 0.0;
    for (auto* button : buttons)
    {
        weights.push_back (8.2 * static_cast<double> (button->getButtonText().length()) + 22.0);
        sum += weights.back();
    }
    const auto scale = sum > 0.0 ? static_cast<double> (getWidth()) / sum : 1.0;

    // One pixel wider than the share, except the last, so neighbouring outlines merge into one line.
    double total = 0.0;
    for (int i = 0; i < buttons.size(); ++i)
    {
        // Rounding the running total, not each width, leaves no gaps and ends the last button at
        // the full width. Labels of 2 and 4 characters weigh 38.4 and 54.8; at 200 px the edge
        // falls at 82.4, giving 0 to 83 and 82 to 200.
        const auto left = juce::roundToInt (total);
        total += weights[static_cast<size_t> (i)] * scale;
        const auto right = juce::roundToInt (total);
        const auto overlap = i + 1 < buttons.size() ? 1 : 0;
        buttons.getUnchecked (i)->setBounds (left, 0, right - left + overlap, getHeight());
    }
}

} // namespace vmui
