#pragma once

#include "PluginEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace vmcwm::test
{

// A processor and its editor, built the way a host builds them; no display needed.
struct EditorFixture : ::testing::Test
{
    VerimountClearweaverMasteringProcessor processor;
    std::unique_ptr<VerimountClearweaverMasteringEditor> editor;

    void SetUp() override { openEditor(); }
    void TearDown() override { editor.reset(); }

    // Closes the open editor, if any, and asks the processor for a new one, as a host does.
    void openEditor();

    // A control found by its member name, at any depth; fails the test when it is missing or of another type.
    template <typename T> T& find (const juce::String& id) const
    {
        auto* component = dynamic_cast<T*> (findDeep (*editor, id));
        if (component == nullptr)
        {
            ADD_FAILURE() << "no control " << id;
            throw std::runtime_error ("missing control");
        }
        return *component;
    }

    static juce::Component* findDeep (juce::Component& parent, const juce::String& id);

    vmui::TopBar& topBar() const { return find<vmui::TopBar> ("topBar"); }
    vmui::Readout& readout (const juce::String& id) const { return find<vmui::Readout> (id); }

    // Sets a parameter from its plain value, notifying the host as a control would.
    void setPlain (const juce::String& id, float value);
    float plain (const juce::String& id) const;

    // What the editor shows, children included, at one pixel per point.
    juce::Image render() const;
};

::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance = 2);
// Pixels in the area (clipped to the image) within tolerance of the colour.
int countColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 2);
// Pixels in the area that are visibly darker than paper: text or rules in ink or inkSoft.
int countInk (const juce::Image& image, juce::Rectangle<int> area);

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position);
// A press and release in the middle of the button, delivered synchronously.
void click (juce::Button& button);

bool writePng (const juce::Image& image, const juce::File& file);

} // namespace vmcwm::test
