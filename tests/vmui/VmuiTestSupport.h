#pragma once

#include "Vmui.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace vmui::test
{

// A processor with just the parameters the widgets are bound to in these tests.
class TestProcessor : public juce::AudioProcessor
{
public:
    TestProcessor();

    const juce::String getName() const override { return "vmui test"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // "amount" 0..100 (default 25), "power" bool, "fundamental" (3 choices), "widthMode" (2 choices).
    juce::AudioProcessorValueTreeState state;

    float plain (const juce::String& id) const;
    void setPlain (const juce::String& id, float value);
};

// Widgets are drawn with the editor's look-and-feel: ochre accent, ink on ochre.
struct KitFixture : ::testing::Test
{
    LookAndFeel lookAndFeel { Palette::ochre, Palette::ink };
    TestProcessor processor;

    // The component's own pixels, transparent where it draws nothing; it keeps the look-and-feel.
    juce::Image render (juce::Component& component);
};

struct Probe
{
    int x, y;
    juce::Colour expected;
    const char* what;
};

// Every channel within tolerance (8-bit steps), reported with both colours.
::testing::AssertionResult sameColour (juce::Colour actual, juce::Colour expected, int tolerance = 2);
void expectProbes (const juce::Image& image, std::initializer_list<Probe> probes, int tolerance = 2);

// Pixels in the area for which the predicate holds.
int countPixels (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test);
bool containsColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 2);
bool isBlank (const juce::Image& image, juce::Rectangle<int> area);
// Text of that colour drawn on nothing: mostly covered pixels of its RGB.
bool containsText (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour);

juce::MouseEvent mouseEvent (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                             juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier);
void click (juce::Button& button);

// Counts the repaints of a visible component from now on (through a cached-image hook it owns).
std::shared_ptr<int> countRepaints (juce::Component& component);

} // namespace vmui::test
